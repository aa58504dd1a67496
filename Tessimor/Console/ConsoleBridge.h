#pragma once

#include <QObject>

#include <QString>

#include <functional>

namespace tessimor {

// The one object the console's channel publishes, and only to the scripts'
// own world: it takes message bodies and answers nothing.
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
    using Receiver = std::function<void(const QString& bodyJson)>;

    explicit ConsoleBridge(Receiver receiver, QObject* parent = nullptr);

    Q_INVOKABLE void postMessage(const QString& bodyJson);

private:
    Receiver receiver_;
};

} // namespace tessimor
