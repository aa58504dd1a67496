#include "Uuid.h"

#include <uuid/uuid.h>

#include <array>
#include <cstdint>

namespace tessimor {
namespace {

constexpr bool isHyphenAt(size_t position)
{
    return position == 8 || position == 13 || position == 18 || position == 23;
}

// The value of each byte as a hexadecimal digit in either case; 0xFF for
// every byte that is not one.
constexpr std::array<uint8_t, 256> digitValues = [] {
    std::array<uint8_t, 256> values{};
    values.fill(0xFF);
    for (int digit = 0; digit < 10; ++digit)
        values['0' + digit] = static_cast<uint8_t>(digit);
    for (int digit = 0; digit < 6; ++digit) {
        values['a' + digit] = static_cast<uint8_t>(10 + digit);
        values['A' + digit] = static_cast<uint8_t>(10 + digit);
    }
    return values;
}();

// Where the two digits of each byte start in the text.
constexpr std::array<size_t, 16> bytePositions{0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};

} // namespace

Uuid Uuid::random()
{
    Uuid uuid;
    uuid_generate_random(uuid.bytes.data());
    return uuid;
}

// Outbox files hold one identifier per draft, so this is read by hand rather
// than through the C library's number parsing.
std::optional<Uuid> Uuid::parse(std::string_view text)
{
    if (text.size() != textLength || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
        return std::nullopt;
    Uuid uuid;
    for (size_t index = 0; index < bytePositions.size(); ++index) {
        const uint8_t high = digitValues[static_cast<unsigned char>(text[bytePositions[index]])];
        const uint8_t low = digitValues[static_cast<unsigned char>(text[bytePositions[index] + 1])];
        if ((high | low) > 0x0F)
            return std::nullopt;
        uuid.bytes[index] = static_cast<uint8_t>(high << 4 | low);
    }
    return uuid;
}

std::array<char, Uuid::textLength> Uuid::characters() const
{
    constexpr std::string_view hexadecimal = "0123456789ABCDEF";
    std::array<char, textLength> text{};
    size_t digits = 0;
    for (size_t position = 0; position < textLength; ++position) {
        if (isHyphenAt(position)) {
            text[position] = '-';
            continue;
        }
        const uint8_t byte = bytes[digits / 2];
        text[position] = hexadecimal[digits % 2 == 0 ? byte >> 4 : byte & 0x0F];
        ++digits;
    }
    return text;
}

std::string Uuid::text() const
{
    const auto text = characters();
    return {text.data(), text.size()};
}

} // namespace tessimor
