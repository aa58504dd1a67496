/*
 * Adapts the engine's view to the sign-in. Cookies go through the shared cookie jar. Each real
 * load starts a single-shot one-minute deadline that stops the page unless loadFinished stops the
 * timer first. While loads are held, only the latest URL is kept, and it is loaded on release.
 */
#include "ConsoleWebView.h"

#include "ConsoleCookieJar.h"

#include <QWebEnginePage>

#include <utility>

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
    if (holding_) {
        held_ = url;
        return;
    }
    QWebEngineView::load(url);
    loadDeadline_.start();
}

void ConsoleWebView::releaseLoads()
{
    // Cleared before the held load runs, so load below starts it instead of holding it again.
    holding_ = false;
    // std::exchange empties held_ first, so a second release loads nothing.
    if (!held_.isEmpty())
        load(std::exchange(held_, QUrl()));
}

} // namespace tessimor
