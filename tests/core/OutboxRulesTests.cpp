// OutboxRules: validity, automatic sending and the WhatsApp review link.
#include "MessageDraft.h"
#include "OutboxRules.h"
#include "Url.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace tessimor;

namespace {

std::string repeated(std::string_view piece, size_t count)
{
    std::string text;
    text.reserve(piece.size() * count);
    for (size_t index = 0; index < count; ++index)
        text += piece;
    return text;
}

// An e-mail address of exactly `length` characters.
std::string emailOfLength(size_t length)
{
    const std::string domain = "@example.com";
    return repeated("a", length - domain.size()) + domain;
}

// A tiny independent percent-decoder: "%XY" becomes the byte XY, everything else stays.
std::optional<std::string> percentDecoded(std::string_view text)
{
    const auto hexValue = [](char digit) -> int {
        if (digit >= '0' && digit <= '9')
            return digit - '0';
        if (digit >= 'A' && digit <= 'F')
            return digit - 'A' + 10;
        if (digit >= 'a' && digit <= 'f')
            return digit - 'a' + 10;
        return -1;
    };
    std::string decoded;
    for (size_t index = 0; index < text.size(); ++index) {
        if (text[index] != '%') {
            decoded += text[index];
            continue;
        }
        if (index + 2 >= text.size())
            return std::nullopt;
        const int high = hexValue(text[index + 1]);
        const int low = hexValue(text[index + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        decoded += static_cast<char>(high * 16 + low);
        index += 2;
    }
    return decoded;
}

// The RFC 3986 characters that may stand for themselves in a query value read
// by a form decoder: unreserved ones only (no "+", which a form decoder turns into a blank).
bool isUnreservedOrPercent(char character)
{
    return (character >= 'A' && character <= 'Z') || (character >= 'a' && character <= 'z')
        || (character >= '0' && character <= '9') || character == '-' || character == '.' || character == '_'
        || character == '~' || character == '%';
}

} // namespace

// ================================================================ constants

TEST(OutboxRulesConstants, HoldTheOutboxLimitsAndDelays)
{
    EXPECT_EQ(OutboxRules::headsUpDelay, 300);
    EXPECT_EQ(OutboxRules::sendWindow, 1800);
    EXPECT_EQ(OutboxRules::bodyLimit, 4000u);
    EXPECT_EQ(OutboxRules::minimumDailyLimit, 1);
    EXPECT_EQ(OutboxRules::maximumDailyLimit, 10);
    EXPECT_EQ(OutboxRules::dailyWindow, 86400);
}

// ================================================================ isValid

namespace {

MessageDraft draftWith(MessageChannel channel, std::string recipient, std::string body)
{
    return MessageDraft::make(channel, std::move(recipient), std::move(body), Uuid::random(), Instant{0});
}

bool isValidMessage(std::string body)
{
    return OutboxRules::isValid(draftWith(MessageChannel::messages, "+14155550100", std::move(body)));
}

} // namespace

TEST(OutboxRulesIsValid, AcceptsAPlainDraft)
{
    EXPECT_TRUE(isValidMessage("Hello"));
    EXPECT_TRUE(OutboxRules::isValid(draftWith(MessageChannel::messages, " John@Example.com ", "Hi")));
    EXPECT_TRUE(OutboxRules::isValid(draftWith(MessageChannel::whatsapp, "+1 (415) 555-0100", "Hi")));
}

TEST(OutboxRulesIsValid, NeedsANormalisableRecipient)
{
    EXPECT_FALSE(OutboxRules::isValid(draftWith(MessageChannel::messages, "", "Hi")));
    EXPECT_FALSE(OutboxRules::isValid(draftWith(MessageChannel::messages, "14155550100", "Hi")));
    EXPECT_FALSE(OutboxRules::isValid(draftWith(MessageChannel::messages, "john@example", "Hi")));
    EXPECT_FALSE(OutboxRules::isValid(draftWith(MessageChannel::messages, emailOfLength(255), "Hi")));
}

TEST(OutboxRulesIsValid, WhatsAppNeedsAPhoneNumber)
{
    EXPECT_TRUE(OutboxRules::isValid(draftWith(MessageChannel::messages, "john@example.com", "Hi")));
    EXPECT_FALSE(OutboxRules::isValid(draftWith(MessageChannel::whatsapp, "john@example.com", "Hi")));
    EXPECT_TRUE(OutboxRules::isValid(draftWith(MessageChannel::whatsapp, "+14155550100", "Hi")));
}

TEST(OutboxRulesIsValid, CountsBodyLimitInGraphemeClusters)
{
    // Each piece is one user-perceived character of growing size in bytes and code points.
    const std::vector<std::pair<std::string, std::string>> pieces{
        {"ascii", "a"},
        {"eWithCombiningAcute", "e\u0301"}, // 2 code points, 3 bytes
        {"flag", "\U0001F1EB\U0001F1F7"}, // 2 code points, 8 bytes
        {"family", "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466"}, // 7 code points, 25 bytes
        {"hangulSyllableFromJamo", "\u1100\u1161\u11A8"},
    };
    for (const auto& [name, piece] : pieces) {
        EXPECT_TRUE(isValidMessage(repeated(piece, 4000))) << name;
        EXPECT_FALSE(isValidMessage(repeated(piece, 4001))) << name;
        EXPECT_TRUE(isValidMessage("x" + repeated(piece, 3999))) << name;
    }
    // A line break written as CR LF is one character.
    EXPECT_TRUE(isValidMessage(repeated("a\r\n", 2000)));
    EXPECT_FALSE(isValidMessage(repeated("a\r\n", 2000) + "a"));
}

TEST(OutboxRulesIsValid, CountsTheUntrimmedBody)
{
    EXPECT_TRUE(isValidMessage(repeated("a", 3999) + "\n"));
    EXPECT_FALSE(isValidMessage(repeated("a", 4000) + "\n"));
    EXPECT_FALSE(isValidMessage(" " + repeated("a", 4000)));
}

TEST(OutboxRulesIsValid, RejectsABlankBody)
{
    for (const auto* body : {"", " ", "\n", " \n\t\r\n ", "\u00A0\u2028\u3000\u2029\u0085", "\v\f"})
        EXPECT_FALSE(isValidMessage(body)) << testing::PrintToString(std::string(body));
    // Characters outside the Unicode white-space set are content.
    EXPECT_TRUE(isValidMessage("\u200B"));
    EXPECT_TRUE(isValidMessage(" . "));
    EXPECT_TRUE(isValidMessage("\n\U0001F600\n"));
}

TEST(OutboxRulesIsValid, RejectsANulAnywhere)
{
    const std::string body = "Hello there";
    for (size_t at = 0; at <= body.size(); ++at) {
        auto withNul = body;
        withNul.insert(at, 1, '\0');
        EXPECT_FALSE(isValidMessage(withNul)) << at;
    }
    EXPECT_FALSE(isValidMessage(std::string(1, '\0')));
    EXPECT_FALSE(isValidMessage(std::string(" \0 ", 3)));
}

TEST(OutboxRulesIsValid, IgnoresStateAndTimes)
{
    auto draft = draftWith(MessageChannel::messages, "+14155550100", "Hi");
    for (auto state : {MessageState::queued, MessageState::uncertain, MessageState::handedOff}) {
        draft.state = state;
        draft.sendAfter = Instant{-1e12};
        EXPECT_TRUE(OutboxRules::isValid(draft));
    }
}

// ================================================================ canSendAutomatically

namespace {

const Instant now{760000000};

struct SendSituation {
    MessageDraft draft;
    bool automatic = true;
    std::set<std::string> allowed{"+14155550100", "john@example.com"};
    int dailyLimit = 3;
    std::vector<MessageDraft> drafts;

    SendSituation()
        : draft(
            MessageDraft::make(MessageChannel::messages, "+14155550100", "Hello", Uuid::random(), now.advanced(-3600)))
    {
        draft.state = MessageState::queued;
        draft.sendAfter = now.advanced(-60);
        drafts.push_back(draft);
    }

    bool canSend(Instant at = now) const
    {
        return OutboxRules::canSendAutomatically(draft, automatic, allowed, dailyLimit, drafts, at);
    }
};

// A draft that counts toward (or, in other states, is measured against) the daily limit.
MessageDraft committedDraft(MessageState state, std::optional<Instant> submittedAt)
{
    auto draft
        = MessageDraft::make(MessageChannel::messages, "+14155550100", "Earlier", Uuid::random(), now.advanced(-90000));
    draft.state = state;
    draft.sendAfter = submittedAt;
    draft.submittedAt = submittedAt;
    return draft;
}

} // namespace

TEST(OutboxRulesCanSendAutomatically, AllowsADueQueuedDraftWhenEveryTestPasses)
{
    EXPECT_TRUE(SendSituation().canSend());
}

TEST(OutboxRulesCanSendAutomatically, Test1NeedsAutomaticSendingOn)
{
    SendSituation situation;
    situation.automatic = false;
    EXPECT_FALSE(situation.canSend());
}

TEST(OutboxRulesCanSendAutomatically, Test2NeedsTheMessagesChannel)
{
    SendSituation situation;
    situation.draft.channel = MessageChannel::whatsapp;
    ASSERT_TRUE(OutboxRules::isValid(situation.draft));
    EXPECT_FALSE(situation.canSend());
}

TEST(OutboxRulesCanSendAutomatically, Test2NeedsTheQueuedState)
{
    for (auto state : {MessageState::draft, MessageState::sending, MessageState::submitted, MessageState::handedOff,
             MessageState::cancelled, MessageState::failed, MessageState::uncertain}) {
        SendSituation situation;
        situation.draft.state = state;
        EXPECT_FALSE(situation.canSend()) << textValue(state);
    }
}

TEST(OutboxRulesCanSendAutomatically, Test3NeedsAValidDraft)
{
    for (const auto& body : {std::string(" \n "), repeated("a", 4001), std::string("Hi\0", 3), std::string()}) {
        SendSituation situation;
        situation.draft.body = body;
        EXPECT_FALSE(situation.canSend()) << body.size();
    }
    SendSituation badRecipient;
    badRecipient.draft.recipient = "not an address";
    badRecipient.allowed.insert("not an address");
    EXPECT_FALSE(badRecipient.canSend());
}

TEST(OutboxRulesCanSendAutomatically, Test4NeedsTheNormalisedRecipientAmongTheAllowed)
{
    SendSituation notAllowed;
    notAllowed.allowed = {"+14155550199", "jane@example.com"};
    EXPECT_FALSE(notAllowed.canSend());

    SendSituation noneAllowed;
    noneAllowed.allowed.clear();
    EXPECT_FALSE(noneAllowed.canSend());

    // The recipient is normalised before it is looked up.
    SendSituation typed;
    typed.draft.recipient = " +1 (415) 555-0100\n";
    EXPECT_TRUE(typed.canSend());

    SendSituation email;
    email.draft.recipient = "  John@Example.COM ";
    EXPECT_TRUE(email.canSend());

    // The allowed set holds normalised addresses; a raw entry does not match.
    SendSituation rawAllowed;
    rawAllowed.allowed = {"+1 (415) 555-0100"};
    EXPECT_FALSE(rawAllowed.canSend());
    rawAllowed.draft.recipient = "+1 (415) 555-0100";
    EXPECT_FALSE(rawAllowed.canSend());
}

TEST(OutboxRulesCanSendAutomatically, Test5NeedsAPlannedTime)
{
    SendSituation situation;
    situation.draft.sendAfter.reset();
    EXPECT_FALSE(situation.canSend());
}

TEST(OutboxRulesCanSendAutomatically, Test5SendWindowEdges)
{
    const std::vector<std::pair<double, bool>> cases{
        {-1800, true}, // planned exactly 1800 s ago: still sendable
        {-1800.001, false}, {-1801, false}, // missed the window
        {-1799, true}, {-300, true}, {0, true}, // planned now
        {0.001, false}, {1, false}, {300, false}, // not yet due
    };
    for (const auto& [offset, expected] : cases) {
        SendSituation situation;
        situation.draft.sendAfter = now.advanced(offset);
        EXPECT_EQ(situation.canSend(), expected) << "planned at now " << offset;
    }
}

TEST(OutboxRulesCanSendAutomatically, Test5RejectsANonFinitePlannedTimeOrNow)
{
    for (double value : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
             -std::numeric_limits<double>::infinity()}) {
        SendSituation situation;
        situation.draft.sendAfter = Instant{value};
        EXPECT_FALSE(situation.canSend()) << value;
    }
    SendSituation situation;
    EXPECT_FALSE(situation.canSend(Instant{std::numeric_limits<double>::quiet_NaN()}));
}

TEST(OutboxRulesCanSendAutomatically, Test6NeedsADailyLimitFromOneToTen)
{
    const std::vector<std::pair<int, bool>> cases{
        {-1, false},
        {0, false},
        {1, true},
        {2, true},
        {10, true},
        {11, false},
        {std::numeric_limits<int>::min(), false},
        {std::numeric_limits<int>::max(), false},
    };
    for (const auto& [limit, expected] : cases) {
        SendSituation situation;
        situation.dailyLimit = limit;
        situation.drafts.clear();
        EXPECT_EQ(situation.canSend(), expected) << "limit " << limit;
    }
}

TEST(OutboxRulesCanSendAutomatically, Test7DailyLimitCountsSendingSubmittedAndUncertain)
{
    SendSituation situation;
    situation.drafts.push_back(committedDraft(MessageState::submitted, now.advanced(-3600)));
    situation.drafts.push_back(committedDraft(MessageState::uncertain, now.advanced(-86399)));
    EXPECT_TRUE(situation.canSend()); // two of three

    situation.drafts.push_back(committedDraft(MessageState::sending, now.advanced(-1)));
    EXPECT_FALSE(situation.canSend()); // three of three

    situation.dailyLimit = 4;
    EXPECT_TRUE(situation.canSend());
}

TEST(OutboxRulesCanSendAutomatically, Test7EachCommittedStateCounts)
{
    for (auto state : {MessageState::sending, MessageState::submitted, MessageState::uncertain}) {
        SendSituation situation;
        situation.dailyLimit = 1;
        situation.drafts.push_back(committedDraft(state, now.advanced(-10)));
        EXPECT_FALSE(situation.canSend()) << textValue(state);
    }
}

TEST(OutboxRulesCanSendAutomatically, Test7ADraftSubmittedExactlyADayAgoNoLongerCounts)
{
    SendSituation situation;
    situation.drafts.push_back(committedDraft(MessageState::submitted, now.advanced(-86400)));
    situation.drafts.push_back(committedDraft(MessageState::uncertain, now.advanced(-100)));
    situation.drafts.push_back(committedDraft(MessageState::sending, now.advanced(-100)));
    EXPECT_TRUE(situation.canSend());

    situation.drafts[1].submittedAt = now.advanced(-86399.999);
    situation.drafts.back() = committedDraft(MessageState::submitted, now.advanced(-86399.5));
    EXPECT_FALSE(situation.canSend());
}

TEST(OutboxRulesCanSendAutomatically, Test7OtherStatesDoNotCount)
{
    SendSituation situation;
    for (auto state : {MessageState::handedOff, MessageState::draft, MessageState::queued, MessageState::cancelled,
             MessageState::failed}) {
        for (int copy = 0; copy < 3; ++copy)
            situation.drafts.push_back(committedDraft(state, now.advanced(-60)));
    }
    EXPECT_TRUE(situation.canSend());
}

TEST(OutboxRulesCanSendAutomatically, Test7AnAbsentSubmittedAtDoesNotCount)
{
    SendSituation situation;
    for (auto state : {MessageState::sending, MessageState::submitted, MessageState::uncertain})
        situation.drafts.push_back(committedDraft(state, std::nullopt));
    EXPECT_TRUE(situation.canSend());
    situation.drafts.push_back(committedDraft(MessageState::submitted, now.advanced(-5)));
    situation.dailyLimit = 1;
    EXPECT_FALSE(situation.canSend());
}

TEST(OutboxRulesCanSendAutomatically, Test7CountsASubmittedAtLaterThanNow)
{
    // A clock set back still sees the commits it made "in the future".
    SendSituation situation;
    situation.dailyLimit = 1;
    situation.drafts.push_back(committedDraft(MessageState::submitted, now.advanced(3600)));
    EXPECT_FALSE(situation.canSend());
}

TEST(OutboxRulesCanSendAutomatically, Test7CountsOnlyTheGivenList)
{
    SendSituation situation;
    situation.dailyLimit = 1;
    situation.drafts.clear();
    EXPECT_TRUE(situation.canSend());
    // The queued draft itself, listed, does not count.
    situation.drafts.push_back(situation.draft);
    EXPECT_TRUE(situation.canSend());
}

TEST(OutboxRulesCanSendAutomatically, IsPureAndLeavesItsArgumentsAlone)
{
    SendSituation situation;
    situation.drafts.push_back(committedDraft(MessageState::submitted, now.advanced(-10)));
    const auto draftBefore = situation.draft;
    const auto draftsBefore = situation.drafts;
    const auto allowedBefore = situation.allowed;
    const bool first = situation.canSend();
    EXPECT_EQ(situation.canSend(), first);
    EXPECT_EQ(situation.draft, draftBefore);
    EXPECT_EQ(situation.drafts, draftsBefore);
    EXPECT_EQ(situation.allowed, allowedBefore);
}

// ================================================================ whatsAppReviewURL

namespace {

struct ReviewLink {
    Url url;
    std::string text; // the `text` query value, decoded
};

// Parses the link, checks its fixed parts, and gives the decoded `text` value.
std::optional<ReviewLink> reviewLink(std::string_view recipient, std::string_view body)
{
    const auto link = OutboxRules::whatsAppReviewURL(recipient, body);
    if (!link)
        return std::nullopt;
    const auto url = Url::parse(*link);
    EXPECT_TRUE(url.has_value()) << *link;
    if (!url)
        return std::nullopt;
    EXPECT_EQ(url->scheme, "https");
    EXPECT_EQ(url->host, "wa.me");
    EXPECT_FALSE(url->port.has_value());
    EXPECT_FALSE(url->user.has_value());
    EXPECT_FALSE(url->fragment.has_value()) << *link;
    EXPECT_TRUE(url->query.has_value()) << *link;
    if (!url->query)
        return std::nullopt;
    for (const char character : *url->query)
        EXPECT_TRUE(isUnreservedOrPercent(character) || character == '=')
            << "raw '" << character << "' in query " << *url->query;

    // Exactly one item, named `text`.
    const auto items = urlQueryItems(*url->query);
    EXPECT_EQ(items.size(), 1u) << *url->query;
    if (items.size() != 1 || !items[0].value)
        return std::nullopt;
    EXPECT_EQ(items[0].name, "text");
    const auto rawValue = url->query->substr(url->query->find('=') + 1);
    const auto decoded = percentDecoded(rawValue);
    EXPECT_TRUE(decoded.has_value()) << rawValue;
    // The project's own decoder agrees with the independent one.
    EXPECT_EQ(items[0].value, decoded);
    return ReviewLink{*url, decoded.value_or("")};
}

} // namespace

TEST(OutboxRulesWhatsAppReviewUrl, LinksTheNumberWithoutItsPlusAndTheBodyAsText)
{
    const auto link = reviewLink("+14155550100", "Hello");
    ASSERT_TRUE(link);
    EXPECT_EQ(link->url.path, "/14155550100");
    EXPECT_EQ(link->text, "Hello");
    EXPECT_EQ(OutboxRules::whatsAppReviewURL("+14155550100", "Hello"), "https://wa.me/14155550100?text=Hello");
}

TEST(OutboxRulesWhatsAppReviewUrl, NormalisesTheTypedNumber)
{
    const auto link = reviewLink(" +1 (415) 555-0100\n", "Hi");
    ASSERT_TRUE(link);
    EXPECT_EQ(link->url.path, "/14155550100");
    const auto longest = reviewLink("+123 456 789 012 345", "Hi");
    ASSERT_TRUE(longest);
    EXPECT_EQ(longest->url.path, "/123456789012345");
}

TEST(OutboxRulesWhatsAppReviewUrl, NeedsAPhoneNumber)
{
    for (const auto* recipient : {"john@example.com", "14155550100", "+1.415.555.0100", "+04155550100", "", "+"})
        EXPECT_EQ(OutboxRules::whatsAppReviewURL(recipient, "Hello"), std::nullopt) << recipient;
}

TEST(OutboxRulesWhatsAppReviewUrl, BodyDecodesBackUnchanged)
{
    const std::vector<std::string> bodies{
        "a+b=c&d=e#f",
        "1 + 1 = 2 & 3 # 4",
        "50% off: %20 is not a blank, %zz is not an escape",
        "Line one\nLine two\r\nLine three\rend",
        "\tTabs\tand  double  blanks ",
        "Emoji \U0001F600 flag \U0001F1EB\U0001F1F7 family \U0001F468\u200D\U0001F469\u200D\U0001F467",
        "Caf\u00E9 e\u0301 \u4F60\u597D \u0645\u0631\u062D\u0628\u0627",
        "?query=inside&and/slashes/:@!$'()*,;[]",
        "quotes \" ' ` and <tags> {braces} |pipe| \\backslash^",
        "~-._ unreserved",
        " ",
        "\n",
        "+",
        "%",
        "&",
        "=",
        "#",
    };
    for (const auto& body : bodies) {
        const auto link = reviewLink("+14155550100", body);
        ASSERT_TRUE(link) << body;
        EXPECT_EQ(link->text, body);
        EXPECT_EQ(link->url.path, "/14155550100");
    }
}

TEST(OutboxRulesWhatsAppReviewUrl, DoesNotApplyTheNulAndBlankTests)
{
    const std::string withNul("before\0after", 12);
    const auto nulLink = reviewLink("+14155550100", withNul);
    ASSERT_TRUE(nulLink);
    EXPECT_EQ(nulLink->text, withNul);

    const auto blankLink = reviewLink("+14155550100", " \n\t ");
    ASSERT_TRUE(blankLink);
    EXPECT_EQ(blankLink->text, " \n\t ");
}

TEST(OutboxRulesWhatsAppReviewUrl, NeedsABodyOfOneTo4000Characters)
{
    EXPECT_EQ(OutboxRules::whatsAppReviewURL("+14155550100", ""), std::nullopt);

    const auto longest = repeated("a", 4000);
    const auto link = reviewLink("+14155550100", longest);
    ASSERT_TRUE(link);
    EXPECT_EQ(link->text, longest);
    EXPECT_EQ(OutboxRules::whatsAppReviewURL("+14155550100", repeated("a", 4001)), std::nullopt);

    // Characters, not bytes: 4000 flags are 32000 bytes.
    const auto flags = repeated("\U0001F1EB\U0001F1F7", 4000);
    const auto flagLink = reviewLink("+14155550100", flags);
    ASSERT_TRUE(flagLink);
    EXPECT_EQ(flagLink->text, flags);
    EXPECT_EQ(OutboxRules::whatsAppReviewURL("+14155550100", flags + "\U0001F1EB\U0001F1F7"), std::nullopt);
    EXPECT_EQ(OutboxRules::whatsAppReviewURL("+14155550100", repeated("e\u0301", 4001)), std::nullopt);
    EXPECT_TRUE(OutboxRules::whatsAppReviewURL("+14155550100", repeated("e\u0301", 4000)).has_value());
}
