/*
 * Keeps pages in a QStackedWidget whose last widget is the one shown, with a back bar above it.
 * push appends and shows a page, and pop removes and deletes the top page. After each change,
 * showBackButton hides the bar at the root or labels it with the window title of the page that
 * back returns to.
 */
#include "Screens/NavigationStack.h"

#include "Screens/FormParts.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tessimor {

NavigationStack::NavigationStack(QWidget* root, QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The text starts empty; showBackButton fills it once there is a page below.
    back_ = FormParts::button({}, QStringLiteral("backButton"), FormParts::ButtonRole::link);
    back_->setShortcut(QKeySequence::Back);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(12, 6, 12, 0);
    bar->addWidget(back_);
    bar->addStretch();
    layout->addLayout(bar);

    pages_ = new QStackedWidget;
    pages_->addWidget(root);
    layout->addWidget(pages_);
    connect(back_, &QPushButton::clicked, this, &NavigationStack::pop);
    showBackButton();
}

void NavigationStack::push(QWidget* page)
{
    pages_->addWidget(page);
    pages_->setCurrentWidget(page);
    showBackButton();
    page->setFocus();
}

void NavigationStack::pop()
{
    // The root is never removed, so pop cannot empty the stack.
    if (depth() == 1)
        return;
    QWidget* page = top();
    pages_->removeWidget(page);
    pages_->setCurrentIndex(pages_->count() - 1);
    // Pages never pop themselves, so the page can go at once, and its work
    // and unsaved edits with it.
    delete page;
    showBackButton();
}

int NavigationStack::depth() const
{
    return pages_->count();
}

QWidget* NavigationStack::top() const
{
    return pages_->widget(pages_->count() - 1);
}

void NavigationStack::showBackButton()
{
    const bool nested = depth() > 1;
    back_->setVisible(nested);
    if (nested) {
        // The widget at count - 2 sits under the top one, which is where pop returns.
        const QString below = pages_->widget(pages_->count() - 2)->windowTitle();
        back_->setText(QStringLiteral("\u2039 ") + below);
        back_->setAccessibleName(QStringLiteral("Back to ") + below);
    }
}

} // namespace tessimor
