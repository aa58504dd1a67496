#include "ConsoleScripts.h"

#include <QFile>

namespace tessimor {

QString ConsoleScripts::marker()
{
    return QStringLiteral("Object.defineProperty(window, 'tessimorMacBridge', { value: true });");
}

// The handler is the engine's own window.postMessage bound to this window,
// not a function of ours: the engine then records the caller's window as the
// message's source, even when a same-origin subframe reaches up and calls it.
QString ConsoleScripts::messageHandler()
{
    return QStringLiteral(R"((function () {
    'use strict';
    var handler = Object.freeze({ postMessage: window.postMessage.bind(window) });
    var handlers = Object.freeze({ tessimor: handler });
    Object.defineProperty(window, 'webkit', { value: Object.freeze({ messageHandlers: handlers }) });
})();)");
}

// Only a message the engine itself dispatched (trusted) whose source is this
// very window is carried on: one posted by the main frame's own scripts. It
// goes with the address this document was loaded from, read before any script
// of the page runs: history.pushState changes document.URL, never this copy,
// which lives in a world the page cannot reach. A body that JSON cannot
// express arrives as a non-text value, so the application drops it; a date
// stays an object rather than becoming text.
//
// The user's own activation of a link (a click, a tap, Enter on a focused
// link) is the one click event on a link that the engine alone dispatches as
// trusted. The listener hears of it first (it captures at the window and was
// added before any script of the page) and reports the link's address before
// the engine asks where the link may go; the channel keeps that order, as the
// engine's own navigation message travels behind it. A click before the
// channel is ready is not reported: its link then opens nothing.
QString ConsoleScripts::channelListener()
{
    QFile client(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    client.open(QIODevice::ReadOnly);
    return QString::fromUtf8(client.readAll()) + QStringLiteral(R"(
(function () {
    'use strict';
    var documentURL = document.URL;
    var bridge = null;
    var waiting = [];
    function encoded(body) {
        try {
            return JSON.stringify(body, function (key, value) {
                return this[key] instanceof Date ? {} : value;
            });
        } catch (error) {
            return undefined;
        }
    }
    window.addEventListener('message', function (event) {
        if (!event.isTrusted || event.source !== window)
            return;
        var body = encoded(event.data);
        if (typeof body !== 'string')
            return;
        if (bridge)
            bridge.postMessage(documentURL, body);
        else if (waiting.length < 64)
            waiting.push(body);
    });
    window.addEventListener('click', function (event) {
        if (!event.isTrusted || !bridge)
            return;
        var path = event.composedPath();
        for (var i = 0; i < path.length; ++i) {
            var node = path[i];
            if ((node instanceof HTMLAnchorElement || node instanceof HTMLAreaElement) && node.hasAttribute('href')) {
                bridge.linkActivated(node.href);
                return;
            }
        }
    }, true);
    new QWebChannel(qt.webChannelTransport, function (channel) {
        bridge = channel.objects.tessimorBridge;
        waiting.splice(0).forEach(function (body) { bridge.postMessage(documentURL, body); });
    });
})();
)");
}

} // namespace tessimor
