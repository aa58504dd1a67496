#pragma once

#include <array>
#include <string_view>

namespace tessimor {

// The cloud service this application talks to. Built in on purpose: nothing on
// this machine can point the bridge or the sign-in at another server.
struct ServiceOrigin {
    static constexpr std::string_view baseURL = "https://app.tessimor.ai";
    static constexpr std::string_view host = "app.tessimor.ai";
    static constexpr std::string_view marketingHost = "tessimor.ai";
    // The only hosts a bridge grant may name, compared exactly and case-sensitively.
    static constexpr std::array<std::string_view, 2> bridgeHosts{host, marketingHost};
};

} // namespace tessimor
