#pragma once

#include <QObject>

#include <QString>

#include <functional>

namespace tessimor {

// The one object the console's channel publishes, and only to the scripts'
// own world: it takes message bodies and the links the user activated, and
// answers nothing.
//
// Which frame posted a body is decided before it gets here. The channel's
// transport exists only in the main frame, and so do the handler and the
// listener (ConsoleScripts): a cross-origin subframe can reach none of them.
// A same-origin subframe can call the main frame's handler, but the engine
// then names the subframe's window as the message's source, and the listener
// drops it. What remains: a same-origin subframe may run code inside the main
// frame itself (as its own script could), which no page-level rule can tell
// apart from the main frame.
class ConsoleBridge : public QObject {
    Q_OBJECT

public:
    // A body the main frame's page posted, with the address its document was
    // loaded from.
    using MessageReceiver = std::function<void(const QString& documentURL, const QString& bodyJson)>;
    // The address of a link the user activated in the main frame.
    using LinkReceiver = std::function<void(const QString& url)>;

    ConsoleBridge(MessageReceiver messages, LinkReceiver links, QObject* parent = nullptr);

    Q_INVOKABLE void postMessage(const QString& documentURL, const QString& bodyJson);
    Q_INVOKABLE void linkActivated(const QString& url);

private:
    MessageReceiver messages_;
    LinkReceiver links_;
};

} // namespace tessimor
