#include "Uuid.h"

#include <uuid/uuid.h>

namespace tessimor {
namespace {

constexpr bool isHyphenAt(size_t position)
{
    return position == 8 || position == 13 || position == 18 || position == 23;
}

// The value of a hexadecimal digit in either case, or -1.
constexpr int digitValue(char digit)
{
    if (digit >= '0' && digit <= '9')
        return digit - '0';
    if (digit >= 'a' && digit <= 'f')
        return digit - 'a' + 10;
    if (digit >= 'A' && digit <= 'F')
        return digit - 'A' + 10;
    return -1;
}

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
    if (text.size() != textLength)
        return std::nullopt;
    Uuid uuid;
    size_t digits = 0;
    for (size_t position = 0; position < textLength; ++position) {
        if (isHyphenAt(position)) {
            if (text[position] != '-')
                return std::nullopt;
            continue;
        }
        const int value = digitValue(text[position]);
        if (value < 0)
            return std::nullopt;
        auto& byte = uuid.bytes[digits / 2];
        byte = static_cast<uint8_t>(digits % 2 == 0 ? value << 4 : byte | value);
        ++digits;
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
