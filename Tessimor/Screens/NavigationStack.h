#pragma once

#include <QWidget>

class QPushButton;
class QStackedWidget;

namespace tessimor {

// Pages pushed on top of a root page, with a back button above them. A page
// that is popped is destroyed at once, and with it whatever it held unsaved;
// so a page never pops itself.
class NavigationStack final : public QWidget {
    Q_OBJECT

public:
    explicit NavigationStack(QWidget* root, QWidget* parent = nullptr);

    // Shows `page` on top; the stack owns it. Its window title names it on
    // the back button of the page pushed after it.
    void push(QWidget* page);
    // Back to the page below; nothing at the root.
    void pop();
    int depth() const;
    QWidget* top() const;

private:
    void showBackButton();

    QPushButton* back_;
    QStackedWidget* pages_;
};

} // namespace tessimor
