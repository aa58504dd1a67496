/*
 * Passes every call from the page's channel straight to the receiver given at construction, with
 * no checks of its own.
 */
#include "ConsoleBridge.h"

namespace tessimor {

ConsoleBridge::ConsoleBridge(MessageReceiver messages, LinkReceiver links, QObject* parent)
    : QObject(parent)
    , messages_(std::move(messages))
    , links_(std::move(links))
{
}

void ConsoleBridge::postMessage(const QString& documentURL, const QString& bodyJson)
{
    messages_(documentURL, bodyJson);
}

void ConsoleBridge::linkActivated(const QString& url)
{
    links_(url);
}

} // namespace tessimor
