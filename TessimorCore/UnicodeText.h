#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

// Text measures and tests over UTF-8, through ICU. Bytes that are not valid
// UTF-8 count as U+FFFD and are never white space, so any input is safe.
namespace tessimor::UnicodeText {

// User-perceived characters: extended grapheme clusters.
size_t characterCount(std::string_view text);

size_t utf16Length(std::string_view text);

// The first `limit` user-perceived characters of the text (all of it when it
// has fewer), as valid UTF-8.
std::string leadingCharacters(std::string_view text, size_t limit);

bool isValidUtf8(std::string_view text);

// The Unicode White_Space set, which holds every line break as well.
bool isWhiteSpaceOrNewline(char32_t codePoint);

std::string_view trimmingWhiteSpaceAndNewlines(std::string_view text);

bool containsNul(std::string_view text);

// ASCII letters only; every other byte is kept.
std::string asciiLowercased(std::string_view text);

// True when the ICU regular expression matches the whole text.
class WholeTextPattern {
public:
    explicit WholeTextPattern(std::string_view pattern);
    ~WholeTextPattern();
    WholeTextPattern(const WholeTextPattern&) = delete;
    WholeTextPattern& operator=(const WholeTextPattern&) = delete;

    bool matches(std::string_view text) const;

private:
    struct Compiled;
    std::unique_ptr<Compiled> compiled_;
};

} // namespace tessimor::UnicodeText
