#include "DefaultBrowserSession.h"

#include "NativeAuth.h"
#include "UrlOpener.h"

#include <QUrl>

namespace tessimor {

DefaultBrowserSession::DefaultBrowserSession(UrlOpener& opener, QObject* parent)
    : QObject(parent)
    , opener_(opener)
{
}

bool DefaultBrowserSession::start(const QString& url, const QString& callbackScheme, Completion completion)
{
    completion_ = nullptr;
    if (!opener_.open(url))
        return false;
    callbackScheme_ = callbackScheme;
    completion_ = std::move(completion);
    return true;
}

void DefaultBrowserSession::cancel()
{
    completion_ = nullptr;
}

void DefaultBrowserSession::callbackReceived(const QString& url)
{
    // The desktop hands this application every `tessimor:` URL, from any
    // program; only one addressed to the sign-in is the browser's answer.
    if (!completion_ || QUrl(url).scheme() != callbackScheme_ || !NativeAuthCallback::isForSignIn(url.toStdString()))
        return;
    auto completion = std::move(completion_);
    completion_ = nullptr;
    completion(Outcome{url, Outcome::none});
}

} // namespace tessimor
