/*
 * Measures, trims and matches UTF-8 text through ICU. Grapheme counting and truncation convert to
 * a UTF-16 UnicodeString and walk it with a per-thread character break iterator, which each call
 * resets with setText. Trimming works on the raw bytes with ICU's UTF-8 macros and returns a view
 * into the input. WholeTextPattern keeps a compiled ICU pattern behind an opaque struct and builds
 * a fresh matcher on each call.
 */
#include "UnicodeText.h"

#include <simdjson.h>
#include <unicode/brkiter.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace tessimor::UnicodeText {
namespace {

icu::UnicodeString fromUtf8(std::string_view text)
{
    // The length is narrowed to int32_t, which is what ICU takes.
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

// The code point that starts at `offset`, and where the next one starts;
// an invalid sequence yields a negative code point.
UChar32 codePointAt(std::string_view text, size_t& offset)
{
    UChar32 codePoint = 0;
    int32_t index = static_cast<int32_t>(offset);
    // U8_NEXT moves index past the whole sequence, or past the bad bytes when the sequence is
    // invalid.
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), index, static_cast<int32_t>(text.size()), codePoint);
    offset = static_cast<size_t>(index);
    return codePoint;
}

// The code point that ends at `end`, and where it starts.
UChar32 codePointBefore(std::string_view text, size_t& end)
{
    UChar32 codePoint = 0;
    int32_t index = static_cast<int32_t>(end);
    // U8_PREV moves index back to where the code point starts, never below 0.
    U8_PREV(reinterpret_cast<const uint8_t*>(text.data()), 0, index, codePoint);
    end = static_cast<size_t>(index);
    return codePoint;
}

// Creating a break iterator loads rule data; one per thread is kept.
icu::BreakIterator& characterBreaks()
{
    // A thread_local whose initialiser throws is not considered initialised, so a later call on
    // the same thread tries again.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> created(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status))
            throw std::runtime_error("ICU character break iterator is unavailable");
        return created;
    }();
    return *iterator;
}

} // namespace

size_t characterCount(std::string_view text)
{
    // Returns before touching ICU, so empty text never needs a break iterator.
    if (text.empty())
        return 0;
    const auto unicode = fromUtf8(text);
    auto& iterator = characterBreaks();
    iterator.setText(unicode);
    size_t count = 0;
    // setText places the iterator at the start, so each later boundary ends one grapheme cluster:
    // "e" followed by a combining acute accent gives one boundary and counts 1.
    for (auto boundary = iterator.next(); boundary != icu::BreakIterator::DONE; boundary = iterator.next())
        ++count;
    return count;
}

std::string leadingCharacters(std::string_view text, size_t limit)
{
    const auto unicode = fromUtf8(text);
    auto& iterator = characterBreaks();
    iterator.setText(unicode);
    // Stays 0 when the limit is 0 or the text is empty, which gives an empty result.
    int32_t end = 0;
    for (size_t count = 0; count < limit; ++count) {
        const auto boundary = iterator.next();
        if (boundary == icu::BreakIterator::DONE)
            break;
        // Boundaries are UTF-16 offsets, so the cut is made on the UnicodeString rather than on
        // the UTF-8 bytes.
        end = boundary;
    }
    std::string leading;
    unicode.tempSubString(0, end).toUTF8String(leading);
    return leading;
}

bool isValidUtf8(std::string_view text)
{
    // simdjson's validator checks the whole text at the speed of the widest
    // vector instructions this processor has: the state files are checked
    // whole on every save.
    return simdjson::validate_utf8(text.data(), text.size());
}

size_t utf16Length(std::string_view text)
{
    // Counts UTF-16 code units: a character outside the Basic Multilingual Plane counts 2.
    return static_cast<size_t>(fromUtf8(text).length());
}

bool isWhiteSpaceOrNewline(char32_t codePoint)
{
    return u_hasBinaryProperty(static_cast<UChar32>(codePoint), UCHAR_WHITE_SPACE);
}

std::string_view trimmingWhiteSpaceAndNewlines(std::string_view text)
{
    size_t start = 0;
    while (start < text.size()) {
        size_t next = start;
        const auto codePoint = codePointAt(text, next);
        // An invalid sequence ends the leading trim, so undecodable bytes are always kept.
        if (codePoint < 0 || !isWhiteSpaceOrNewline(static_cast<char32_t>(codePoint)))
            break;
        start = next;
    }
    size_t end = text.size();
    while (end > start) {
        size_t previous = end;
        const auto codePoint = codePointBefore(text, previous);
        // The previous < start test keeps end from moving before start, so end - start below
        // cannot wrap.
        if (codePoint < 0 || !isWhiteSpaceOrNewline(static_cast<char32_t>(codePoint)) || previous < start)
            break;
        end = previous;
    }
    // The result points into the caller's text and lives only as long as that text.
    return text.substr(start, end - start);
}

bool containsNul(std::string_view text)
{
    return text.find('\0') != std::string_view::npos;
}

std::string asciiLowercased(std::string_view text)
{
    std::string lowered(text);
    for (auto& byte : lowered)
        if (byte >= 'A' && byte <= 'Z')
            byte = static_cast<char>(byte - 'A' + 'a');
    return lowered;
}

// Keeps ICU types out of the header.
struct WholeTextPattern::Compiled {
    std::unique_ptr<icu::RegexPattern> pattern;
};

WholeTextPattern::WholeTextPattern(std::string_view pattern)
    : compiled_(std::make_unique<Compiled>())
{
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    // Options are 0, so matching is case-sensitive.
    compiled_->pattern.reset(icu::RegexPattern::compile(fromUtf8(pattern), 0, parseError, status));
    // A logic_error, because a pattern that fails to compile is a fault in the calling code, not
    // in user input.
    if (U_FAILURE(status))
        throw std::logic_error("invalid regular expression");
}

WholeTextPattern::~WholeTextPattern() = default;

bool WholeTextPattern::matches(std::string_view text) const
{
    UErrorCode status = U_ZERO_ERROR;
    const auto subject = fromUtf8(text);
    // A fresh matcher per call leaves the shared compiled pattern unchanged, so one const instance
    // can serve concurrent callers.
    std::unique_ptr<icu::RegexMatcher> matcher(compiled_->pattern->matcher(subject, status));
    if (U_FAILURE(status))
        return false;
    // matches() requires the whole subject to match, with or without ^ and $ in the pattern.
    const bool matched = matcher->matches(status);
    // An ICU error counts as no match.
    return U_SUCCESS(status) && matched;
}

} // namespace tessimor::UnicodeText
