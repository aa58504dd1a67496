#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tessimor {

// What the Linux Messages runner reads from its standard input:
// {"source": handler text, "handler": "deliver", "arguments": [recipient, body]}.
// The source is required but not interpreted; deliver is the only handler.
struct MessagesDeliverRequest {
    static constexpr size_t maximumBytes = 16 * 1024 * 1024;

    std::string recipient;
    std::string body;

    bool operator==(const MessagesDeliverRequest&) const = default;

    // The delivery a request asks for, or nothing for anything but one JSON
    // object with a text source, the deliver handler and exactly two texts,
    // within the size limit.
    static std::optional<MessagesDeliverRequest> decode(std::string_view bytes);
};

} // namespace tessimor
