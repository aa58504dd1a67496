#include "DefaultBrowserSession.h"

#include "Clock.h"
#include "NativeAuth.h"
#include "UrlOpener.h"

#include <QPointer>
#include <QUrl>

namespace tessimor {

DefaultBrowserSession::DefaultBrowserSession(UrlOpener& opener, Clock& clock, QObject* parent)
    : QObject(parent)
    , opener_(opener)
    , clock_(clock)
{
}

DefaultBrowserSession::~DefaultBrowserSession()
{
    end();
}

QCoro::Task<bool> DefaultBrowserSession::start(QString url, QString callbackScheme, Completion completion)
{
    end();
    const uint64_t session = ++session_;
    // Taken from now on: a browser already signed in may answer before the
    // opener has heard that it took the URL.
    callbackScheme_ = callbackScheme;
    completion_ = std::move(completion);
    const QPointer<DefaultBrowserSession> self(this);
    const bool opened = co_await opener_.open(url);
    // Cancelled or replaced while the browser was being opened.
    if (!self || session != session_)
        co_return false;
    if (!opened) {
        end();
        co_return false;
    }
    if (completion_) {
        waiting_ = std::stop_source();
        // The task runs on by itself and frees itself when it ends.
        endAfterWaitLimit(session, waiting_.get_token());
    }
    co_return true;
}

QCoro::Task<> DefaultBrowserSession::endAfterWaitLimit(uint64_t session, std::stop_token cancellation)
{
    const QPointer<DefaultBrowserSession> self(this);
    co_await clock_.sleep(waitLimit, cancellation);
    if (!self || cancellation.stop_requested() || session != session_ || !completion_)
        co_return;
    auto completion = std::move(completion_);
    end();
    completion(Outcome{std::nullopt, Outcome::failed});
}

void DefaultBrowserSession::cancel()
{
    end();
    ++session_;
}

void DefaultBrowserSession::end()
{
    completion_ = nullptr;
    waiting_.request_stop();
}

void DefaultBrowserSession::callbackReceived(const QString& url)
{
    // The desktop hands this application every `tessimor:` URL, from any
    // program; only one addressed to the sign-in is the browser's answer.
    if (!completion_ || QUrl(url).scheme() != callbackScheme_ || !NativeAuthCallback::isForSignIn(url.toStdString()))
        return;
    auto completion = std::move(completion_);
    end();
    completion(Outcome{url, Outcome::none});
}

} // namespace tessimor
