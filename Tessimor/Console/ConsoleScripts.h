#pragma once

#include <QString>

namespace tessimor {

// The scripts the console puts into its pages. All run at document start in
// the main frame only; no subframe ever gets any of them.
struct ConsoleScripts {
    // Tells the page that the native bridge is present (the page's world).
    static QString marker();
    // `window.webkit.messageHandlers.tessimor.postMessage(body)` for the
    // page's world (see ConsoleBridge for how a body reaches the application).
    static QString messageHandler();
    // The channel's client and the listeners that carry bodies and the links
    // the user activates to the application, in a world of their own that
    // the page cannot reach.
    static QString channelListener();
};

} // namespace tessimor
