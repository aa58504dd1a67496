#include "ConsoleBridge.h"

namespace tessimor {

ConsoleBridge::ConsoleBridge(Receiver receiver, QObject* parent)
    : QObject(parent)
    , receiver_(std::move(receiver))
{
}

void ConsoleBridge::postMessage(const QString& bodyJson)
{
    receiver_(bodyJson);
}

} // namespace tessimor
