#include "DefaultBrowserSession.h"

#include "InstanceChannel.h"
#include "UrlOpener.h"

#include <QUrl>

namespace tessimor {

DefaultBrowserSession::DefaultBrowserSession(UrlOpener& opener, InstanceChannel& channel, QObject* parent)
    : QObject(parent)
    , opener_(opener)
{
    QObject::connect(&channel, &InstanceChannel::urlReceived, this, &DefaultBrowserSession::received);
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

void DefaultBrowserSession::received(const QString& url)
{
    if (!completion_ || QUrl(url).scheme() != callbackScheme_)
        return;
    auto completion = std::move(completion_);
    completion_ = nullptr;
    completion(Outcome{url, Outcome::none});
}

} // namespace tessimor
