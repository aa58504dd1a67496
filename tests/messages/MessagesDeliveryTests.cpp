/*
 * Tests check MacMessages without any process, using a RecordingScriptHost that keeps each call
 * and answers with a preset result. They pin the handler's text, its name and the numbering of the
 * Failure cases. Valid recipients and bodies must reach the host once and unchanged, recipient
 * first. Invalid ones must fail with Failure::invalid before any host call. Every answer other
 * than exactly "submitted" must become Failure::script.
 */
#include "Messages/MacMessages.h"
#include "RecordingScriptHost.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace tessimor;
using namespace std::string_literals;

namespace {

// Builds bodies at and just past the length limit out of one repeated sequence.
std::string repeated(const std::string& text, size_t count)
{
    std::string result;
    for (size_t index = 0; index < count; ++index)
        result += text;
    return result;
}

const std::string accentedE = "e\xCC\x81"; // "e" + U+0301: one character, three bytes
// With accentedE, 4000 repetitions pass and 4001 fail. The limit therefore counts each repetition
// as one character, not as its three bytes.
const std::string familyEmoji = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
const std::string frenchFlag = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";

// The same as the helper in the process tests, but with the recipient and body chosen by each
// case.
std::optional<MacMessages::Failure::Case> deliveryFailure(
    ScriptHost& host, const std::string& recipient, const std::string& body)
{
    try {
        MacMessages::deliver(host, recipient, body);
        return std::nullopt;
    } catch (const MacMessages::Failure& failure) {
        return failure.failureCase();
    }
}

} // namespace

// The exact text and its 302-byte size are pinned, so any edit, even to whitespace, fails here.
// The handler name must match the word after "on".
TEST(MacMessagesHandler, IsTheEightLineDeliverHandlerOf302Bytes)
{
    const std::string expected = R"(on deliver(recipientAddress, messageBody)
    tell application "Messages"
        set targetService to first service whose service type is iMessage
        set targetBuddy to buddy recipientAddress of targetService
        send messageBody to targetBuddy
    end tell
    return "submitted"
end deliver)";
    EXPECT_EQ(MacMessages::handlerText.size(), 302u);
    EXPECT_EQ(MacMessages::handlerText, expected);
    EXPECT_EQ(MacMessages::handlerName, "deliver");
}

// Pins invalid as 0 and script as 1, so reordering the enum fails this test.
TEST(MacMessagesFailure, HasTheCasesInvalidThenScript)
{
    EXPECT_EQ(MacMessages::Failure::invalid, 0);
    EXPECT_EQ(MacMessages::Failure::script, 1);
    EXPECT_NE(MacMessages::Failure(MacMessages::Failure::invalid), MacMessages::Failure(MacMessages::Failure::script));
}

TEST(MacMessagesDeliver, HandsValidMessagesOverUnchangedRecipientFirstBodySecond)
{
    struct Case {
        const char* name;
        std::string recipient;
        std::string body;
    };
    // Blanks, brackets, surrounding whitespace and capitals are all accepted here and passed on as
    // they were. deliver checks the values but does not rewrite them.
    const std::vector<Case> cases{
        {"phone with blanks, brackets and a hyphen", "+1 (415) 555-0100", "Hello"},
        {"phone with white space around it", " +14155550100\n", "Hello"},
        {"e-mail in capitals", "Ada.Lovelace@Example.COM", "Hello"},
        {"body with white space and line breaks around it", "+14155550100", "  Hi,\nsee you at 6.  \n"},
        {"4000 characters of three bytes each", "+14155550100", repeated(accentedE, 4000)},
        {"4000 family emoji", "+14155550100", repeated(familyEmoji, 4000)},
        {"4000 flags", "+14155550100", repeated(frenchFlag, 4000)},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        RecordingScriptHost host;
        EXPECT_EQ(deliveryFailure(host, testCase.recipient, testCase.body), std::nullopt);
        ASSERT_EQ(host.calls.size(), 1u);
        EXPECT_EQ(host.calls[0].source, MacMessages::handlerText);
        EXPECT_EQ(host.calls[0].handler, "deliver");
        EXPECT_EQ(host.calls[0].arguments, (std::vector<std::string>{testCase.recipient, testCase.body}));
    }
}

TEST(MacMessagesDeliver, RejectsInvalidMessagesWithoutReachingTheHost)
{
    struct Case {
        const char* name;
        std::string recipient;
        std::string body;
    };
    // The cases cover a body past the limit, an empty or blank body, a NUL at the start, middle or
    // end, invalid UTF-8 or an encoded surrogate, and a malformed, empty or unrecognised
    // recipient.
    const std::vector<Case> cases{
        {"4001 characters", "+14155550100", repeated(accentedE, 4001)},
        {"4001 flags", "+14155550100", repeated(frenchFlag, 4001)},
        {"empty body", "+14155550100", ""},
        {"blank body", "+14155550100", " \n\t\r\n\xE3\x80\x80 "},
        {"NUL first", "+14155550100", "\0Hello"s},
        {"NUL inside", "+14155550100", "Hel\0lo"s},
        {"NUL last", "+14155550100", "Hello\0"s},
        {"body that is not UTF-8", "+14155550100", "caf\xC3"},
        {"surrogate encoded as UTF-8", "+14155550100", "x\xED\xA0\x80y"},
        {"phone without plus", "4155550100", "Hello"},
        {"phone with dots", "+1.415.555.0100", "Hello"},
        {"phone starting with 0", "+04155550100", "Hello"},
        {"empty recipient", "", "Hello"},
        {"neither phone nor e-mail", "ada lovelace", "Hello"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        RecordingScriptHost host;
        EXPECT_EQ(deliveryFailure(host, testCase.recipient, testCase.body), MacMessages::Failure::invalid);
        // No call recorded means validation finishes before the host is reached.
        EXPECT_TRUE(host.calls.empty());
    }
}

TEST(MacMessagesDeliver, FailsWithScriptUnlessTheHandlerAnswersExactlySubmitted)
{
    // The answers differ only in case, blanks, a line break, a trailing NUL or emptiness, plus
    // each host failure. All of them must give script.
    const std::vector<ScriptHost::Result> answers{
        "Submitted"s,
        "SUBMITTED"s,
        "submitted "s,
        " submitted"s,
        "submitted\n"s,
        "submitted\0"s,
        ""s,
        ScriptHost::Failure::cannotStart,
        ScriptHost::Failure::error,
        ScriptHost::Failure::killed,
        ScriptHost::Failure::timedOut,
    };
    for (size_t index = 0; index < answers.size(); ++index) {
        SCOPED_TRACE(index);
        RecordingScriptHost host(answers[index]);
        EXPECT_EQ(deliveryFailure(host, "+14155550100", "Hello"), MacMessages::Failure::script);
        // Exactly one call: a wrong answer is not retried.
        EXPECT_EQ(host.calls.size(), 1u);
    }
}
