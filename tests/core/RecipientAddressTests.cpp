// RecipientAddress: the one address normaliser, for phone numbers and e-mail
// addresses, with and without the phone-only flag.
#include "RecipientAddress.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace tessimor;

namespace {

// An e-mail address of exactly `length` characters.
std::string emailOfLength(size_t length)
{
    // length must be at least the domain's 12 characters, or the size_t subtraction wraps. For
    // example, 254 gives 242 'a's followed by the domain.
    const std::string domain = "@example.com";
    return std::string(length - domain.size(), 'a') + domain;
}

// One table row. name becomes the gtest case name through the suffix lambda, so it must be unique
// within a suite and use only letters, digits and underscores.
struct RecipientCase {
    std::string name;
    std::string raw;
    bool phoneOnly;
    // nullopt means normalized must refuse the input.
    std::optional<std::string> expected;
};

// Lets gtest print a failing parameter by its name instead of its raw bytes. It is found by
// argument-dependent lookup because it shares RecipientCase's namespace.
void PrintTo(const RecipientCase& recipientCase, std::ostream* out)
{
    *out << recipientCase.name;
}

} // namespace

TEST(RecipientAddressConstants, LimitsAnEmailAddressTo254Characters)
{
    // The limit is inclusive: the Emails table accepts 254 characters and refuses 255.
    EXPECT_EQ(RecipientAddress::emailLimit, 254u);
}

class RecipientAddressTable : public testing::TestWithParam<RecipientCase> { };

TEST_P(RecipientAddressTable, GivesTheNormalisedAddressOrNothing)
{
    const auto& recipientCase = GetParam();
    EXPECT_EQ(RecipientAddress::normalized(recipientCase.raw, recipientCase.phoneOnly), recipientCase.expected);
}

namespace {

// Shorthand for rows whose input must be refused.
const std::optional<std::string> none = std::nullopt;
// The normalised forms that most phone and email rows expect.
const std::string phone = "+14155550100";
const std::string email = "john.doe@example.com";

} // namespace

// Phone rows. After outer white space is trimmed and blanks, brackets and hyphens are removed, the
// text must be '+', a non-zero digit, then 7 to 14 more ASCII digits. SevenDigits is refused and
// EightDigits accepted, FifteenDigits accepted and SixteenDigits refused. Inside the number only
// the plain blank is removed, so tabs, line breaks, dots, slashes and non-ASCII spaces, hyphens or
// digits make the input refused. Zero-width space and the byte order mark are not white space, so
// they are not trimmed either.
INSTANTIATE_TEST_SUITE_P(Phones, RecipientAddressTable,
    testing::Values(RecipientCase{"Plain", "+14155550100", false, phone},
        RecipientCase{"PlainPhoneOnly", "+14155550100", true, phone},
        RecipientCase{"BlanksBracketsHyphen", "+1 (415) 555-0100", false, phone},
        RecipientCase{"LeadingBlankTrailingLineBreak", " +1 (415) 555-0100\n", false, phone},
        RecipientCase{"LeadingBlankTrailingLineBreakPhoneOnly", " +1 (415) 555-0100\n", true, phone},
        RecipientCase{"HyphensOnly", "+1-415-555-0100", true, phone},
        RecipientCase{"BlankBetweenEveryDigit", "+ 1 4 1 5 5 5 5 0 1 0 0", false, phone},
        RecipientCase{"BracketsAroundCountryCode", "(+1) 415 555 0100", false, phone},
        RecipientCase{"Dots", "+1.415.555.0100", false, none}, RecipientCase{"Slash", "+1 415/555 0100", false, none},
        RecipientCase{"Letters", "+1 415 555 CALL", false, none},
        RecipientCase{"NoPlus", "1 (415) 555-0100", false, none},
        RecipientCase{"NoPlusDigitsOnly", "14155550100", false, none},
        RecipientCase{"DoublePlus", "++14155550100", false, none},
        RecipientCase{"PlusInside", "+1415+5550100", false, none},
        RecipientCase{"LeadingZero", "+04155550100", false, none},
        RecipientCase{"LeadingZeroAfterBlank", "+ 0 415 555 0100", false, none},
        RecipientCase{"SevenDigits", "+1234567", false, none},
        RecipientCase{"EightDigits", "+12345678", false, "+12345678"},
        RecipientCase{"FifteenDigits", "+123456789012345", false, "+123456789012345"},
        RecipientCase{"FifteenDigitsWithBlanks", "+123 456 789 012 345", true, "+123456789012345"},
        RecipientCase{"SixteenDigits", "+1234567890123456", false, none}, RecipientCase{"PlusAlone", "+", false, none},
        RecipientCase{"Empty", "", false, none}, RecipientCase{"OnlyBlanks", "   \n\t ", false, none},
        RecipientCase{"TabInside", "+1415\t5550100", false, none},
        RecipientCase{"TabBetweenGroups", "+1 415\t555 0100", false, none},
        RecipientCase{"TabsAroundAreTrimmed", "\t+14155550100\t", false, phone},
        RecipientCase{"LineBreakInside", "+1415\n5550100", false, none},
        RecipientCase{"TrailingCrLf", "+14155550100\r\n", false, phone},
        RecipientCase{"NoBreakSpaceInsideIsNotABlank", "+1\u00A0415 555 0100", false, none},
        RecipientCase{"IdeographicSpaceInsideIsNotABlank", "+1\u3000415 555 0100", false, none},
        RecipientCase{"NonAsciiHyphen", "+1 415\u2011555\u20110100", false, none},
        RecipientCase{
            "FullwidthDigits", "+\uFF11\uFF14\uFF11\uFF15\uFF15\uFF15\uFF15\uFF10\uFF11\uFF10\uFF10", false, none},
        RecipientCase{
            "ArabicIndicDigits", "+\u0661\u0664\u0661\u0665\u0665\u0665\u0665\u0660\u0661\u0660\u0660", false, none},
        RecipientCase{"LineSeparatorAndNoBreakSpaceAround", "\u2028+14155550100\u00A0", false, phone},
        RecipientCase{"IdeographicSpaceAround", "\u3000+1 (415) 555-0100\u3000", true, phone},
        RecipientCase{"EveryWhiteSpaceAround",
            "\t\n\v\f\r \u0085\u00A0\u1680\u2000\u2005\u200A\u2028\u2029\u202F\u205F\u3000"
            "+14155550100"
            "\u3000\u205F\u202F\u2029\u2028\u200A\u2001\u1680\u00A0\u0085 \r\f\v\n\t",
            true, phone},
        RecipientCase{"ZeroWidthSpaceIsNotWhiteSpace", "\u200B+14155550100", false, none},
        RecipientCase{"ByteOrderMarkIsNotWhiteSpace", "\uFEFF+14155550100", false, none}),
    [](const testing::TestParamInfo<RecipientCase>& param) { return param.param.name; });

// Email rows. Outer white space is trimmed and ASCII letters are lowered, and the result must be
// at most 254 characters. A blank inside, a second '@', brackets, non-ASCII letters, a domain with
// no dot or a top-level domain that is not two or more letters make it refused. With phoneOnly
// set, every email is refused. The last row shows that text with an '@' is handled as an email
// even if its local part looks like a phone number.
INSTANTIATE_TEST_SUITE_P(Emails, RecipientAddressTable,
    testing::Values(RecipientCase{"Plain", "john.doe@example.com", false, email},
        RecipientCase{"BlanksAndCapitals", "  John.Doe@Example.COM  ", false, email},
        RecipientCase{"LineBreaksAndCapitals", "\nJOHN.DOE@EXAMPLE.COM\r\n", false, email},
        RecipientCase{"UnicodeWhiteSpaceAround", "\u3000\u00A0John.Doe@example.com\u2028", false, email},
        RecipientCase{"TrailingNewline", "john.doe@example.com\n", false, email},
        RecipientCase{"SpecialLocalCharacters", "A.B!#$%&'*+/=?^_`{|}~-C@Sub-Domain.Example.ORG", false,
            "a.b!#$%&'*+/=?^_`{|}~-c@sub-domain.example.org"},
        RecipientCase{
            "HyphensAndBracketsAreNotRemovedFromEmail", "first-last@my-host.io", false, "first-last@my-host.io"},
        RecipientCase{"MaximumLength", emailOfLength(254), false, emailOfLength(254)},
        RecipientCase{"MaximumLengthWithBlanksAround", "  " + emailOfLength(254) + "\n", false, emailOfLength(254)},
        RecipientCase{"TooLong", emailOfLength(255), false, none},
        RecipientCase{"PhoneOnly", "john.doe@example.com", true, none},
        RecipientCase{"PhoneOnlyWithCapitals", "  John.Doe@Example.COM  ", true, none},
        RecipientCase{"OneLetterTopLevelDomain", "john@example.c", false, none},
        RecipientCase{"DigitsInTopLevelDomain", "john@example.c0m", false, none},
        RecipientCase{"NoDot", "john@localhost", false, none},
        RecipientCase{"NoLocalPart", "@example.com", false, none},
        RecipientCase{"TwoAts", "john@doe@example.com", false, none},
        RecipientCase{"BlankInside", "john doe@example.com", false, none},
        RecipientCase{"BlankInDomain", "john@exa mple.com", false, none},
        RecipientCase{"LineBreakInside", "john@example.com\nx", false, none},
        RecipientCase{"BracketsInDomain", "john@(example).com", false, none},
        RecipientCase{"NonAsciiLocalPart", "j\u00F6rg@example.com", false, none},
        RecipientCase{"NonAsciiDomain", "jorg@b\u00FCcher.de", false, none},
        RecipientCase{
            "DigitsThatLookLikeAPhoneStayAnEmail", "+14155550100@Example.com", false, "+14155550100@example.com"}),
    [](const testing::TestParamInfo<RecipientCase>& param) { return param.param.name; });

// Stray bytes, truncated sequences, an encoded surrogate, an overlong form and a code point above
// U+10FFFF must each be refused in both modes. They appear at the ends, where trimming happens, as
// well as inside the address.
TEST(RecipientAddressNormalized, InvalidUtf8GivesNothingWithoutCrashing)
{
    const std::vector<std::string> inputs{
        "\xff",
        "\xff+14155550100",
        "+14155550100\xff",
        "+1415\xff"
        "5550100",
        "+1415\xc3"
        "5550100",
        "\xc3",
        "+14155550100\xe2\x80", // a U+2028 cut short
        "\xe2\x80+14155550100",
        "\xed\xa0\x80+14155550100", // an encoded surrogate
        "\xc0\xa0+14155550100", // an overlong blank
        "john\xff@example.com",
        "john@example.com\xf4\x90\x80\x80", // beyond U+10FFFF
        "\x80\x80\x80",
    };
    for (const auto& input : inputs) {
        EXPECT_EQ(RecipientAddress::normalized(input, false), std::nullopt) << testing::PrintToString(input);
        EXPECT_EQ(RecipientAddress::normalized(input, true), std::nullopt) << testing::PrintToString(input);
    }
}

TEST(RecipientAddressNormalized, NulGivesNothing)
{
    for (auto input : {std::string("+14155550100"), std::string("john@example.com")}) {
        // NUL is inserted at the start, inside and at the end. At either end it must not be
        // trimmed away like white space.
        for (size_t at : {size_t{0}, size_t{5}, input.size()}) {
            auto withNul = input;
            withNul.insert(at, 1, '\0');
            EXPECT_EQ(RecipientAddress::normalized(withNul, false), std::nullopt) << at;
        }
    }
}

TEST(RecipientAddressNormalized, IsIdempotent)
{
    // Normalising an already normalised result must give it back unchanged. A raw text refused in
    // one mode, such as an email with phoneOnly set, is skipped for that mode.
    for (const auto* raw : {" +1 (415) 555-0100\n", "  John.Doe@Example.COM  ", "+12345678", "\u3000a@b.io"}) {
        for (bool phoneOnly : {false, true}) {
            const auto once = RecipientAddress::normalized(raw, phoneOnly);
            if (once) {
                EXPECT_EQ(RecipientAddress::normalized(*once, phoneOnly), once) << raw;
            }
        }
    }
}
