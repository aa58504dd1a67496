#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessimor {

// A UUID, written in its canonical 8-4-4-4-12 form with capital letters and
// read in either case (libuuid).
struct Uuid {
    std::array<uint8_t, 16> bytes{};

    static Uuid random();
    static std::optional<Uuid> parse(std::string_view text);
    std::string text() const;

    bool operator==(const Uuid&) const = default;
    auto operator<=>(const Uuid&) const = default;
};

} // namespace tessimor
