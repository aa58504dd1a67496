#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QString>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

class QScrollArea;

// The building blocks every screen is made of, so that the screens share one
// look: grouped forms of sections on the dark colour scheme.
namespace tessimor::FormParts {

// The dark colour scheme's colours.
inline const QColor windowColor{0x1e, 0x1e, 0x1e};
inline const QColor panelColor{0x2c, 0x2c, 0x2e};
inline const QColor primaryColor{0xf2, 0xf2, 0xf7};
inline const QColor secondaryColor{0x98, 0x98, 0x9f};
inline const QColor tintColor = QColor::fromRgbF(0.4f, 0.74f, 1.0f);
inline const QColor cyanColor{0x64, 0xd2, 0xff};
inline const QColor blueColor{0x0a, 0x84, 0xff};
inline const QColor orangeColor{0xff, 0x9f, 0x0a};
inline const QColor destructiveColor{0xff, 0x45, 0x3a};

// The palette of the whole application: dark, tinted.
QPalette darkPalette();

// Small grey text: footnote size in the secondary colour, wrapped.
QLabel* footnote(const QString& text = {});
// Text in the secondary colour, wrapped.
QLabel* secondaryText(const QString& text = {});
// Caption-size text in `color`.
QLabel* caption(const QString& text, const QColor& color);
// Title-2 size text, in medium weight when asked.
QLabel* title2(const QString& text, bool medium);
// A screen's title at the top of its page.
QLabel* largeTitle(const QString& text);

// A button as a grouped form shows it: plain, filled with the tint
// (prominent), red text (destructive) or without a border (borderless).
enum class ButtonRole { plain, prominent, destructive, borderless, link };
QPushButton* button(const QString& text, const QString& objectName, ButtonRole role = ButtonRole::plain);

// A label on the left and its value on the right, as one row; both are plain
// text.
QWidget* labelledValue(const QString& label, QLabel* value);

// The symbols the screens draw, in a colour.
enum class Symbol { checkmarkCircle, desktopComputer, bubble, plus };
QPixmap symbol(Symbol symbol, const QColor& color, int size);

// Widgets made after the rest of a page (rows of a list rebuilt on a change)
// join the keyboard's tab order at the end of the window; this puts `chain`
// right after `first`, in its order, where the page shows them.
void placeInTabOrder(QWidget* first, const QList<QWidget*>& chain);

// A page that scrolls vertically and holds `content` at its natural height.
QScrollArea* scrollingPage(QWidget* content);

// One section of a grouped form: an optional header above a rounded panel
// whose rows are added to `rows()`.
class FormSection final : public QWidget {
public:
    explicit FormSection(const QString& header = {}, QWidget* parent = nullptr);

    QVBoxLayout* rows() const { return rows_; }
    void addRow(QWidget* row) { rows_->addWidget(row); }
    void addRow(QLayout* row) { rows_->addLayout(row); }

private:
    QVBoxLayout* rows_;
};

// A collapsed group that the user opens and closes with its title button.
class Disclosure final : public QWidget {
public:
    Disclosure(const QString& title, const QString& objectName, QWidget* parent = nullptr);

    QVBoxLayout* content() const { return content_; }
    QToolButton* toggle() const { return toggle_; }
    bool isExpanded() const { return toggle_->isChecked(); }

private:
    QToolButton* toggle_;
    QWidget* body_;
    QVBoxLayout* content_;
};

// A row that opens something, like a navigation link: focusable, activated by
// a click, Space or Enter, and drawn highlighted while it has the focus.
class LinkRow : public QAbstractButton {
public:
    explicit LinkRow(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

} // namespace tessimor::FormParts
