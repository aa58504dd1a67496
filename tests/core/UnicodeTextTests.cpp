// The text measures and tests that the outbox rules rely on: grapheme
// clusters, UTF-16 units, the Unicode white-space set and whole-text patterns.
#include "UnicodeText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

using namespace tessimor;

namespace {

// Concatenates count copies of piece, to build long inputs for the counters.
std::string repeated(std::string_view piece, size_t count)
{
    std::string text;
    for (size_t index = 0; index < count; ++index)
        text += piece;
    return text;
}

// Expected counts for one text: characters counts grapheme clusters, and utf16Units counts UTF-16
// code units.
struct Measure {
    const char* name;
    std::string text;
    size_t characters;
    size_t utf16Units;
};

} // namespace

// ================================================================ counting

TEST(UnicodeTextCount, CountsGraphemeClustersAndUtf16Units)
{
    // Worked examples follow. In family, four emoji outside the basic plane (2 units each) joined
    // by three zero-width joiners (1 unit each) give 11 units but one cluster. crlf is a single
    // cluster, while lfcr is two. An embedded NUL counts like any other character.
    const std::vector<Measure> cases{
        {"empty", "", 0, 0},
        {"ascii", "Hello", 5, 5},
        {"twoByteLetter", "caf\u00E9", 4, 4},
        {"eWithCombiningAcute", "e\u0301", 1, 2},
        {"twoCombiningMarks", "a\u0308\u0301", 1, 3},
        {"flag", "\U0001F1EB\U0001F1F7", 1, 4},
        {"twoFlags", "\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA", 2, 8},
        {"family", "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466", 1, 11},
        {"skinTone", "\U0001F44D\U0001F3FD", 1, 4},
        {"emojiWithVariationSelector", "\u2764\uFE0F", 1, 2},
        {"keycap", "1\uFE0F\u20E3", 1, 3},
        {"outsideBasicPlane", "\U0001F600", 1, 2},
        {"crlf", "\r\n", 1, 2},
        {"lfcr", "\n\r", 2, 2},
        {"hangulJamo", "\u1100\u1161\u11A8", 1, 3},
        {"nul", std::string("a\0b", 3), 3, 3},
        {"zeroWidthJoinerAlone", "\u200D", 1, 1},
    };
    for (const auto& measure : cases) {
        EXPECT_EQ(UnicodeText::characterCount(measure.text), measure.characters) << measure.name;
        EXPECT_EQ(UnicodeText::utf16Length(measure.text), measure.utf16Units) << measure.name;
    }
}

TEST(UnicodeTextCount, CountsLongTexts)
{
    // 8002 regional indicators must still pair from the start, giving 4001 clusters.
    EXPECT_EQ(UnicodeText::characterCount(repeated("\U0001F1EB\U0001F1F7", 4001)), 4001u);
    EXPECT_EQ(UnicodeText::characterCount(repeated("e\u0301", 4000)), 4000u);
    // 1000 emoji outside the basic plane take 2 UTF-16 units each.
    EXPECT_EQ(UnicodeText::utf16Length(repeated("\U0001F600", 1000)), 2000u);
}

TEST(UnicodeTextCount, InvalidUtf8CountsAsReplacementCharacters)
{
    // An invalid byte counts as one character and one UTF-16 unit, so 'a', the bad byte and 'b'
    // give 3 for both measures.
    EXPECT_EQ(UnicodeText::characterCount("\xff"), 1u);
    EXPECT_EQ(UnicodeText::characterCount("a\xff"
                                          "b"),
        3u);
    EXPECT_EQ(UnicodeText::utf16Length("a\xff"
                                       "b"),
        3u);
    EXPECT_EQ(UnicodeText::characterCount("\xc3"), 1u);
    // An encoded surrogate must give equal character and UTF-16 counts, without fixing how many
    // replacements it becomes.
    EXPECT_EQ(UnicodeText::characterCount("\xed\xa0\x80"), UnicodeText::utf16Length("\xed\xa0\x80"));
}

TEST(UnicodeTextCount, IsRepeatableAcrossCalls)
{
    // The break iterator is kept between calls; each call sees only its own text.
    EXPECT_EQ(UnicodeText::characterCount(repeated("x", 100)), 100u);
    // A shorter text after a longer one must not count characters left over from the earlier call.
    EXPECT_EQ(UnicodeText::characterCount("ab"), 2u);
    EXPECT_EQ(UnicodeText::characterCount(""), 0u);
    EXPECT_EQ(UnicodeText::characterCount("\U0001F1EB\U0001F1F7"), 1u);
}

// ================================================================ white space

TEST(UnicodeTextWhiteSpace, HoldsExactlyTheUnicodeWhiteSpaceSet)
{
    // The 25 code points of the set. Every other code point from 0 to 0x3100 must test false.
    const std::vector<char32_t> whiteSpace{0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2001,
        0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    for (char32_t codePoint = 0; codePoint <= 0x3100; ++codePoint) {
        const bool expected = std::find(whiteSpace.begin(), whiteSpace.end(), codePoint) != whiteSpace.end();
        EXPECT_EQ(UnicodeText::isWhiteSpaceOrNewline(codePoint), expected)
            << std::hex << static_cast<uint32_t>(codePoint);
    }
    // Format characters, ASCII control separators and NUL must stay outside the set.
    for (char32_t codePoint : {0x180Eu, 0x200Bu, 0x200Cu, 0x200Du, 0x2060u, 0xFEFFu, 0x1Fu, 0x1Cu, 0x00u})
        EXPECT_FALSE(UnicodeText::isWhiteSpaceOrNewline(codePoint)) << std::hex << static_cast<uint32_t>(codePoint);
}

TEST(UnicodeTextTrim, TrimsBothEndsOnly)
{
    // Only code points of the white-space set are removed, and only at the two ends. Inner white
    // space, NUL and invalid bytes stay. An invalid or truncated sequence at an end stops the trim
    // there, while a whole U+2028 before a truncated one is removed.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", ""},
        {"abc", "abc"},
        {"  abc  ", "abc"},
        {"\n\t abc \r\n", "abc"},
        {"a b\n c", "a b\n c"},
        {" a b ", "a b"},
        {"   ", ""},
        {"\n", ""},
        {"\u2028+14155550100\u00A0", "+14155550100"},
        {"\u3000mail@example.com\u3000", "mail@example.com"},
        {"\u0085\u1680\u2000\u200A\u2029\u202F\u205Fx\u205F\u202F\u2029\u200A\u2000\u1680\u0085", "x"},
        {"\u00A0\u00A0", ""},
        {"\u200Bx\u200B", "\u200Bx\u200B"},
        {"\uFEFFx", "\uFEFFx"},
        // A combining mark after a blank stays: trimming works on code points.
        {" \u0301x", "\u0301x"},
        {std::string("\0 x \0", 5), std::string("\0 x \0", 5)},
        {" \xff ", "\xff"},
        {"\xff \xff", "\xff \xff"},
        {" \xe2\x80", "\xe2\x80"}, // a U+2028 cut short is not white space
        {"\xe2\x80\xa8\xe2\x80", "\xe2\x80"}, // the whole one before it is
        {"\x80 ", "\x80"},
        {" \xc3", "\xc3"},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(UnicodeText::trimmingWhiteSpaceAndNewlines(input), expected) << testing::PrintToString(input);
}

TEST(UnicodeTextTrim, GivesAViewIntoTheInput)
{
    const std::string text = "  word  ";
    const auto trimmed = UnicodeText::trimmingWhiteSpaceAndNewlines(text);
    // The result points into the input's storage at offset 2, so it must not outlive text.
    EXPECT_EQ(trimmed.data(), text.data() + 2);
    EXPECT_EQ(trimmed.size(), 4u);
}

// ================================================================ small helpers

TEST(UnicodeTextContainsNul, FindsANulAnywhere)
{
    EXPECT_FALSE(UnicodeText::containsNul(""));
    EXPECT_FALSE(UnicodeText::containsNul("abc"));
    EXPECT_TRUE(UnicodeText::containsNul(std::string(1, '\0')));
    EXPECT_TRUE(UnicodeText::containsNul(std::string("\0ab", 3)));
    EXPECT_TRUE(UnicodeText::containsNul(std::string("a\0b", 3)));
    EXPECT_TRUE(UnicodeText::containsNul(std::string("ab\0", 3)));
    // An overlong NUL is not a NUL.
    EXPECT_FALSE(UnicodeText::containsNul("\xc0\x80"));
}

TEST(UnicodeTextAsciiLowercased, LowersAsciiLettersOnly)
{
    // Only A to Z change. Other ASCII symbols, NUL, invalid bytes and non-ASCII capitals pass
    // through unchanged.
    EXPECT_EQ(UnicodeText::asciiLowercased("John.DOE@Example.COM"), "john.doe@example.com");
    EXPECT_EQ(UnicodeText::asciiLowercased("AZaz09@[`{"), "azaz09@[`{");
    EXPECT_EQ(UnicodeText::asciiLowercased("\u00C9\u00C0"), "\u00C9\u00C0");
    EXPECT_EQ(UnicodeText::asciiLowercased(std::string("A\0B\xff", 4)), std::string("a\0b\xff", 4));
}

// ================================================================ whole-text patterns

TEST(UnicodeTextPattern, MatchesTheWholeTextOnly)
{
    // A pattern must match the whole text, so any text before or after the number fails.
    const UnicodeText::WholeTextPattern pattern("^\\+[1-9][0-9]{7,14}$");
    EXPECT_TRUE(pattern.matches("+14155550100"));
    EXPECT_FALSE(pattern.matches("x+14155550100"));
    EXPECT_FALSE(pattern.matches("+14155550100x"));
    // "$" must not match before a final line break, nor "^" after a leading one.
    EXPECT_FALSE(pattern.matches("+14155550100\n"));
    EXPECT_FALSE(pattern.matches("+14155550100\r\n"));
    EXPECT_FALSE(pattern.matches("+14155550100\u2028"));
    EXPECT_FALSE(pattern.matches("+14155550100\u0085"));
    EXPECT_FALSE(pattern.matches("\n+14155550100"));
    EXPECT_FALSE(pattern.matches("+1415\n5550100"));
    EXPECT_FALSE(pattern.matches(""));

    // Without ^ and $, the match must still cover the whole text.
    const UnicodeText::WholeTextPattern unanchored("[a-z]+");
    EXPECT_TRUE(unanchored.matches("abc"));
    EXPECT_FALSE(unanchored.matches("abc1"));
    EXPECT_FALSE(unanchored.matches("1abc"));
}

TEST(UnicodeTextPattern, IsCaseSensitiveAndAsciiInRanges)
{
    // Ranges stay ASCII: accented and fullwidth letters fall outside [A-Za-z].
    const UnicodeText::WholeTextPattern letters("^[A-Za-z]{2,}$");
    EXPECT_TRUE(letters.matches("Co"));
    EXPECT_FALSE(letters.matches("c\u00F6"));
    EXPECT_FALSE(letters.matches("\uFF43\uFF4F")); // fullwidth letters

    const UnicodeText::WholeTextPattern lower("^[a-z]+$");
    EXPECT_FALSE(lower.matches("ABC"));
    EXPECT_FALSE(lower.matches("\u212A")); // Kelvin sign folds to "k" only without case sensitivity

    const UnicodeText::WholeTextPattern digits("^[0-9]+$");
    // Digits from other scripts are not in [0-9].
    EXPECT_FALSE(digits.matches("\uFF11\uFF12"));
    EXPECT_FALSE(digits.matches("\u0661\u0662"));
}

TEST(UnicodeTextPattern, TheRemovalSetHoldsBlankBracketsAndHyphenOnly)
{
    // The phone-number removal set "[ ()\-]": the backslash escapes only the hyphen.
    const UnicodeText::WholeTextPattern removal("[ ()\\-]");
    // Each of the four set members matches as a one-character text.
    for (const auto* text : {" ", "(", ")", "-"})
        EXPECT_TRUE(removal.matches(text)) << text;
    for (const auto* text : {"\\", "\t", "\u00A0", ".", "/", "+", "\u2011", "*"})
        EXPECT_FALSE(removal.matches(text)) << text;
}

TEST(UnicodeTextPattern, CountsCodePointsNotBytes)
{
    // A dot takes one code point. Three characters of 2, 3 and 4 UTF-8 bytes, 9 bytes in all,
    // match .{3}, while four ASCII letters do not.
    const UnicodeText::WholeTextPattern three("^.{3}$");
    EXPECT_TRUE(three.matches("\u00E9\u4F60\U0001F600"));
    EXPECT_FALSE(three.matches("abcd"));
}

TEST(UnicodeTextPattern, NeverMatchesInvalidUtf8OrNul)
{
    // A pattern that accepts plain printable ASCII must still fail once the text holds an invalid
    // byte, a truncated sequence or a NUL.
    const UnicodeText::WholeTextPattern ascii("^[ -~]+$");
    EXPECT_TRUE(ascii.matches("plain text"));
    EXPECT_FALSE(ascii.matches("plain\xff"
                               "text"));
    EXPECT_FALSE(ascii.matches("\xc3"));
    EXPECT_FALSE(ascii.matches(std::string("a\0b", 3)));
}

TEST(UnicodeTextPattern, RejectsAnInvalidPattern)
{
    // A pattern that cannot compile throws std::logic_error from the constructor, not when
    // matching.
    EXPECT_THROW(UnicodeText::WholeTextPattern("[a-"), std::logic_error);
    EXPECT_THROW(UnicodeText::WholeTextPattern("a{2,1}"), std::logic_error);
    EXPECT_THROW(UnicodeText::WholeTextPattern("("), std::logic_error);
}

TEST(UnicodeTextLeadingCharacters, KeepsWholeClustersAndRepairsBrokenBytes)
{
    struct Case {
        std::string text;
        size_t limit;
        std::string expected;
    };
    // At most limit grapheme clusters are kept, and a cluster is never split. With limit 1, two
    // flags keep the first flag's two indicators, and a joined family stays whole. An invalid byte
    // comes back as U+FFFD and counts as one character.
    const std::vector<Case> cases{
        {"abc", 2, "ab"},
        {"abc", 5, "abc"},
        {"", 3, ""},
        {"e\u0301e\u0301e\u0301", 2, "e\u0301e\u0301"},
        {"\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA", 1, "\U0001F1EB\U0001F1F7"},
        {"\U0001F468\u200D\U0001F469\u200D\U0001F467x", 1, "\U0001F468\u200D\U0001F469\u200D\U0001F467"},
        {"a\xFF" "b", 3, "a\uFFFD" "b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UnicodeText::leadingCharacters(c.text, c.limit), c.expected) << c.text;
}

TEST(UnicodeTextIsValidUtf8, RefusesEveryIllFormedSequence)
{
    EXPECT_TRUE(UnicodeText::isValidUtf8(""));
    EXPECT_TRUE(UnicodeText::isValidUtf8("plain \u00E9 \U0001F600"));
    // NUL is well-formed UTF-8, unlike in containsNul's overlong case.
    EXPECT_TRUE(UnicodeText::isValidUtf8(std::string("nul\0inside", 10)));
    // A stray byte, a truncated lead, an overlong form, an encoded surrogate, a code point above
    // U+10FFFF and a lone continuation byte. The size is printed because the raw bytes cannot be
    // shown.
    for (const std::string bad : {"\xFF", "\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "a\x80"})
        EXPECT_FALSE(UnicodeText::isValidUtf8(bad)) << bad.size();
}
