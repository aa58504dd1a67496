#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessimor {

// A UUID, written in its canonical 8-4-4-4-12 form with capital letters and
// read in either case.
struct Uuid {
    static constexpr size_t textLength = 36;

    std::array<uint8_t, 16> bytes{};

    static Uuid random();
    // The UUID in exactly the canonical form: 36 characters, hyphens after
    // the 8th, 12th, 16th and 20th hexadecimal digit; nothing otherwise.
    static std::optional<Uuid> parse(std::string_view text);
    std::string text() const;
    // The canonical form without a string, for writers of many identifiers.
    std::array<char, textLength> characters() const;

    bool operator==(const Uuid&) const = default;
    auto operator<=>(const Uuid&) const = default;
};

} // namespace tessimor
