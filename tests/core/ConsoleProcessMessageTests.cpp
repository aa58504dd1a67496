/*
 * Tests the line protocol between the application and its console process: each message is one
 * JSON object with a single known member, encoded on one line and decoded back only when every
 * part is well formed. A reader splits a byte stream into such messages, and the console's
 * command-line arguments are parsed strictly. Session cookies reported by the console are refused
 * as a whole when any cookie is unsound.
 */
#include "ConsoleProcessMessage.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace tessimor;

namespace {

using Message = ConsoleProcessMessage;

} // namespace

TEST(ConsoleProcessMessage, EveryKindEncodesToOneLineThatDecodesToItself)
{
    // Round trips cover the largest 64-bit window number, escapes and emoji in a draft, an empty
    // draft, and cookie lists from empty up to maximumCount cookies, each one byte under the value
    // limit.
    const Message messages[] = {
        {Message::windowReady, {}, 0},
        {Message::windowReady, {}, 18446744073709551615u},
        {Message::draft, "Line one\nline two \"quoted\" \\ ✓ 👋", 0},
        {Message::draft, "", 0},
        {Message::pairing, "Tq4Wm8Zp2Xc6Vb0Nr5Ks9Lh3Jd7Fg1A_", 0},
        {Message::open, "/twin/verovovir?channel=imessage#imessage-autopilot", 0},
        {Message::callback, "tessimor://auth?code=a&state=b", 0},
        {Message::sessionCookies, {}, 0, {}},
        {Message::sessionCookies, {}, 0,
            {{"__Secure-tessimor.session_token", "s3ss10n", "/", true}, {"__Host-csrf", "a=b\"c", "/", false},
                {"theme", "", "/twin", false}}},
        {Message::sessionCookies, {}, 0,
            std::vector<ConsoleSessionCookie>(ConsoleSessionCookie::maximumCount,
                {"n", std::string(ConsoleSessionCookie::maximumBytes - 1, 'v'), "/", false})},
    };
    for (const auto& message : messages) {
        const std::string line = message.encoded();
        ASSERT_TRUE(line.ends_with('\n'));
        EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line: " << line;
        // decode takes the line without its newline.
        EXPECT_EQ(Message::decode(std::string_view(line).substr(0, line.size() - 1)), message) << line;
    }
}

TEST(ConsoleProcessMessage, RefusesAnythingButOneKnownMemberOfTheRightType)
{
    // Refused: no object, no member or two, a wrong type or null, a window number that is a
    // string, negative or fractional, a number on windowReady, a member name in another case, text
    // after the object, invalid UTF-8, and a line over maximumLineBytes.
    const std::string refused[] = {
        "",
        "{}",
        "[]",
        "\"draft\"",
        R"({"draft":"a","pairing":"b"})",
        R"({"draft":1})",
        R"({"draft":null})",
        R"({"window":"12"})",
        R"({"window":-1})",
        R"({"window":1.5})",
        R"({"windowReady":12})",
        R"({"Draft":"a"})",
        R"({"draft":"a"} x)",
        "{\"draft\":\"\xff\"}",
        "{\"draft\":\"" + std::string(Message::maximumLineBytes, 'a') + "\"}",
    };
    for (const auto& line : refused)
        EXPECT_EQ(Message::decode(line), std::nullopt) << line.substr(0, 60);
}

// What the console reports of its session cookies comes from web content: the
// application keeps only cookies that a store takes back as they are and
// that cannot say more in a Cookie header than themselves, within the bounds.
TEST(ConsoleProcessMessage, SessionCookiesAreRefusedWholeUnlessEveryCookieIsSound)
{
    // Wraps a cookie array in a sessionCookies message; one builds a single cookie with all four
    // members.
    const auto line = [](const std::string& cookies) { return R"({"sessionCookies":)" + cookies + "}"; };
    const auto one = [&](const std::string& name, const std::string& value, const std::string& path) {
        return line(
            nlohmann::json::array({{{"name", name}, {"value", value}, {"path", path}, {"httpOnly", false}}}).dump());
    };
    EXPECT_TRUE(Message::decode(one("a", "1", "/")));
    // Refused: a non-array, a missing or extra member, a member of the wrong type, a bare string;
    // a name empty or holding = or a space; a value holding a semicolon, a comma, CR LF or
    // non-ASCII; a path empty, relative or holding a semicolon; a __Host- cookie off the root
    // path; a value or path at or past the byte limit; one cookie too many.
    const std::string refused[] = {
        line("{}"),
        line("null"),
        line(R"([{"name":"a","value":"1","path":"/"}])"),
        line(R"([{"name":"a","value":"1","path":"/","httpOnly":false,"domain":"evil.example"}])"),
        line(R"([{"name":"a","value":1,"path":"/","httpOnly":false}])"),
        line(R"([{"name":"a","value":"1","path":"/","httpOnly":"no"}])"),
        line(R"(["a=1"])"),
        one("", "1", "/"),
        one("a=b", "1", "/"),
        one("a", "1; admin=1", "/"),
        one("a", "1,2", "/"),
        one("a b", "1", "/"),
        one("a", "1\r\nSet-Cookie: x=y", "/"),
        one("a", "\u00e9", "/"),
        one("a", "1", ""),
        one("a", "1", "twin"),
        one("a", "1", "/;x"),
        one("__Host-a", "1", "/twin"),
        one("a", std::string(ConsoleSessionCookie::maximumBytes, 'v'), "/"),
        one("a", "1", "/" + std::string(ConsoleSessionCookie::maximumBytes, 'p')),
        Message{Message::sessionCookies, {}, 0,
            std::vector<ConsoleSessionCookie>(ConsoleSessionCookie::maximumCount + 1, {"a", "1", "/", false})}
            .encoded(),
    };
    for (auto text : refused) {
        // Encoded messages end in a newline that decode does not take.
        if (text.ends_with('\n'))
            text.pop_back();
        EXPECT_EQ(Message::decode(text), std::nullopt) << text.substr(0, 120);
    }
}

TEST(ConsoleProcessMessage, TheReaderJoinsLinesAcrossReadsAndDropsOnlyTheBadOnes)
{
    ConsoleProcessReader reader;
    // A line that is not JSON and an empty line sit between good ones; the reader drops them and
    // keeps the order of the rest.
    const std::string stream = Message{Message::open, "/twin/a", 0}.encoded() + "not json\n"
        + Message{Message::draft, "Hello", 0}.encoded() + "\n" + Message{Message::pairing, "code", 0}.encoded();

    // Byte by byte, so that every line arrives in pieces.
    std::vector<Message> received;
    for (char byte : stream) {
        for (auto& message : reader.read(std::string_view(&byte, 1)))
            received.push_back(std::move(message));
    }

    const std::vector<Message> expected
        = {{Message::open, "/twin/a", 0}, {Message::draft, "Hello", 0}, {Message::pairing, "code", 0}};
    EXPECT_EQ(received, expected);
}

TEST(ConsoleProcessMessage, TheReaderDropsALineThatGrowsPastTheLimitAndKeepsTheNext)
{
    ConsoleProcessReader reader;
    const std::string chunk(64 * 1024, 'a');
    std::vector<Message> received;
    // Sends more than maximumLineBytes with no newline, and the reader returns nothing while the
    // line grows.
    for (size_t sent = 0; sent <= Message::maximumLineBytes; sent += chunk.size())
        EXPECT_TRUE(reader.read(chunk).empty());
    // The closing quote and brace end the overlong line, which is dropped; the next line decodes.
    received = reader.read("\"}\n" + Message{Message::draft, "after", 0}.encoded());

    EXPECT_EQ(received, (std::vector<Message>{{Message::draft, "after", 0}}));
}

TEST(ConsoleProcessArguments, TakesOnlyTheChannelThePathAndEmbedding)
{
    using Arguments = ConsoleProcessArguments;
    // --channel is required and must be a plain decimal that is not too large, with 2 refused;
    // --path takes the next argument as it is, even one that looks like a flag; each option may
    // appear once; any other argument, a positional one or the --channel=3 form is refused.
    const std::pair<std::vector<std::string_view>, std::optional<Arguments>> cases[] = {
        {{"--channel", "3"}, Arguments{3, std::nullopt, false}},
        {{"--channel", "17", "--path", "/twin/outbox", "--embedded"}, Arguments{17, "/twin/outbox", true}},
        {{"--embedded", "--path", "--embedded", "--channel", "4"}, Arguments{4, "--embedded", true}},
        {{}, std::nullopt},
        {{"--path", "/twin"}, std::nullopt},
        {{"--channel"}, std::nullopt},
        {{"--channel", "2"}, std::nullopt},
        {{"--channel", "-5"}, std::nullopt},
        {{"--channel", "3x"}, std::nullopt},
        {{"--channel", ""}, std::nullopt},
        {{"--channel", "99999999999"}, std::nullopt},
        {{"--channel", "3", "--channel", "4"}, std::nullopt},
        {{"--channel", "3", "--path", "/a", "--path", "/b"}, std::nullopt},
        {{"--channel", "3", "--embedded", "--embedded"}, std::nullopt},
        {{"--channel", "3", "--path"}, std::nullopt},
        {{"--channel", "3", "--remote-debugging-port=9222"}, std::nullopt},
        {{"--channel", "3", "--no-sandbox"}, std::nullopt},
        {{"--channel", "3", "--ignore-certificate-errors"}, std::nullopt},
        {{"--channel", "3", "/twin"}, std::nullopt},
        {{"--channel=3"}, std::nullopt},
    };
    for (const auto& [given, expected] : cases) {
        std::string shown;
        for (const auto argument : given)
            shown += std::string(argument) + ' ';
        EXPECT_EQ(Arguments::parse(given), expected) << shown;
        if (expected) {
            // encoded gives back arguments that parse to the same value.
            const auto encoded = expected->encoded();
            EXPECT_EQ(Arguments::parse(std::vector<std::string_view>(encoded.begin(), encoded.end())), expected)
                << shown;
        }
    }
}
