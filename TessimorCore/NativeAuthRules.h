#pragma once

#include "Url.h"

#include <optional>
#include <string>
#include <string_view>

namespace tessimor {

// Where the web console and the native sign-in may go. Every test is an exact,
// case-sensitive comparison of parsed URL components.
struct NativeAuthRules {
    // The service's https origin, parsed once from the built-in constant.
    static const Url& serviceBaseURL();

    // https, the service host, port absent or 443, no user and no password.
    static bool isServiceURL(const Url& url);
    static bool isServiceURL(std::string_view url);

    // The service's "/native/start?flow=<token>" URL, or nothing.
    static std::optional<std::string> browserStartURL(std::string_view text);

    // The absolute console URL for a path under "/twin", "/checkout" or
    // "/developers" (query and fragment kept), or nothing.
    static std::optional<std::string> returnURL(std::string_view path);

    // The sign-in mode that a provider's authorization page (or the service's
    // own sign-in page) stands for, or nothing.
    static std::optional<std::string> signInMode(std::string_view url);

    // Whether the web console's script message may be acted on: posted by the
    // main frame of an https page of the service host on the default port, at
    // "/twin" or "/twin/verovovir". A port of 0 means the default port.
    static bool acceptsBridgeMessage(
        std::string_view protocol, std::string_view host, int port, bool isMainFrame, std::string_view requestPath);
};

} // namespace tessimor
