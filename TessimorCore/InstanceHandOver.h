#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tessimor {

// What a second start of the application hands to the running one: nothing
// (show your window) or the one `tessimor:` URL it was started with. On the
// wire it is one line: the URL or nothing, then a line feed, so that a
// connection that ends early carries no message at all.
struct InstanceHandOver {
    static constexpr size_t maximumBytes = 4096; // line feed included

    enum Kind { show, url };

    Kind kind = show;
    std::string text; // the URL, for `url`

    bool operator==(const InstanceHandOver&) const = default;

    // The bytes one connection carries.
    std::string encoded() const { return (kind == url ? text : std::string()) + "\n"; }

    // The hand-over a connection's bytes carry, or nothing for anything but
    // one line that is empty or one well-formed `tessimor:` URL, within the limit.
    static std::optional<InstanceHandOver> decode(std::string_view bytes);
};

} // namespace tessimor
