#include "ConsoleWebView.h"

#include "ConsoleCookieJar.h"

#include <QChildEvent>
#include <QWebEnginePage>

namespace tessimor {

ConsoleWebView::ConsoleWebView(QWebEnginePage* page, ConsoleCookieJar& cookies, QWidget* parent)
    : QWebEngineView(parent)
    , cookies_(cookies)
{
    setPage(page);
    loadDeadline_.setSingleShot(true);
    loadDeadline_.setInterval(loadTimeout);
    QObject::connect(&loadDeadline_, &QTimer::timeout, this, [this] { triggerPageAction(QWebEnginePage::Stop); });
    QObject::connect(this, &QWebEngineView::loadFinished, &loadDeadline_, &QTimer::stop);
    // The engine's input goes to a child widget it makes when it needs one.
    installEventFilter(this);
}

bool ConsoleWebView::isUserActivated() const
{
    return lastActivation_.isValid()
        && lastActivation_.elapsed() < std::chrono::milliseconds(activationLifespan).count();
}

bool ConsoleWebView::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::ChildAdded:
        if (auto* child = static_cast<QChildEvent*>(event)->child(); child->isWidgetType())
            child->installEventFilter(this);
        break;
    case QEvent::MouseButtonRelease:
    case QEvent::KeyPress:
    case QEvent::TouchEnd:
        if (watched != this)
            lastActivation_.start();
        break;
    default:
        break;
    }
    return QWebEngineView::eventFilter(watched, event);
}

bool ConsoleWebView::isInWindow() const
{
    return isVisible();
}

QCoro::Task<QList<QNetworkCookie>> ConsoleWebView::allCookies()
{
    co_return cookies_.cookies();
}

QCoro::Task<> ConsoleWebView::setCookie(QNetworkCookie cookie)
{
    co_await cookies_.set(std::move(cookie));
}

void ConsoleWebView::load(const QUrl& url)
{
    QWebEngineView::load(url);
    loadDeadline_.start();
}

} // namespace tessimor
