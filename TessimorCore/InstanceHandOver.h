#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tessimor {

// What a second start of the application hands to the running one: nothing
// (show your window) or the one `tessimor:` URL it was started with.
struct InstanceHandOver {
    static constexpr size_t maximumBytes = 4096;

    enum Kind { show, url };

    Kind kind = show;
    std::string text; // the URL, for `url`

    bool operator==(const InstanceHandOver&) const = default;

    // The bytes one connection carries: empty for `show`, else the URL.
    std::string encoded() const { return kind == url ? text : std::string(); }

    // The hand-over a connection's bytes carry, or nothing for anything but
    // an empty message or one well-formed `tessimor:` URL within the limit.
    static std::optional<InstanceHandOver> decode(std::string_view bytes);
};

} // namespace tessimor
