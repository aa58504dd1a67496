#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The bytes JSON does not take as they are between quotes (control
// characters, the quote and the backslash), found sixteen or eight at a time.
namespace tessimor::JsonBytes {

inline constexpr uint64_t everyByte = 0x0101010101010101;
inline constexpr uint64_t highBits = 0x8080808080808080;

// The high bit of each byte below `limit` (at most 0x80). The lowest marked
// byte is always one of them; a byte above it may be marked by the borrow.
constexpr uint64_t bytesBelow(uint64_t word, uint8_t limit)
{
    return (word - everyByte * limit) & ~word & highBits;
}

// The high bit of each byte that JSON escapes between quotes, with the same
// guarantee for the lowest.
constexpr uint64_t escapedBytes(uint64_t word)
{
    return bytesBelow(word, 0x20) | bytesBelow(word ^ (everyByte * '"'), 1) | bytesBelow(word ^ (everyByte * '\\'), 1);
}

constexpr bool isEscaped(char byte)
{
    return static_cast<unsigned char>(byte) < 0x20 || byte == '"' || byte == '\\';
}

static_assert(std::endian::native == std::endian::little, "the first byte of a word is its lowest");

// The bytes from `start` that JSON takes as they are between quotes: how many
// come before the first byte it escapes (or `end`), and whether they are all
// ASCII.
struct PlainBytes {
    size_t length;
    bool ascii;
};

[[gnu::always_inline]] inline PlainBytes plainBytes(const char* start, const char* end)
{
    const char* at = start;
    bool ascii = true;
#if defined(__SSE2__)
    // Sixteen at a time where every x86-64 processor can.
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i lastControl = _mm_set1_epi8(0x1F);
    for (; end - at >= 16; at += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(bytes, lastControl), lastControl);
        const __m128i escaped
            = _mm_or_si128(control, _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)));
        const auto escapedMask = static_cast<unsigned>(_mm_movemask_epi8(escaped));
        const auto highMask = static_cast<unsigned>(_mm_movemask_epi8(bytes));
        if (escapedMask != 0) {
            const int plain = std::countr_zero(escapedMask);
            ascii = ascii && (highMask & ((1u << plain) - 1)) == 0;
            return {static_cast<size_t>(at - start) + static_cast<size_t>(plain), ascii};
        }
        ascii = ascii && highMask == 0;
    }
#endif
    uint64_t seen = 0;
    for (; end - at >= static_cast<ptrdiff_t>(sizeof(uint64_t)); at += sizeof(uint64_t)) {
        uint64_t word = 0;
        std::memcpy(&word, at, sizeof word);
        if (const uint64_t escaped = escapedBytes(word)) {
            const int plain = std::countr_zero(escaped) / 8;
            seen |= plain == 0 ? 0 : word & (~uint64_t{0} >> (64 - 8 * plain));
            return {static_cast<size_t>(at - start) + static_cast<size_t>(plain), ascii && (seen & highBits) == 0};
        }
        seen |= word;
    }
    for (; at != end && !isEscaped(*at); ++at)
        seen |= static_cast<unsigned char>(*at);
    return {static_cast<size_t>(at - start), ascii && (seen & highBits) == 0};
}

} // namespace tessimor::JsonBytes
