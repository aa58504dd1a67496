/*
 * Checks the one-line message that InstanceHandOver::decode accepts: either an empty line or a
 * single URL in the app's lowercase scheme, ended by exactly one newline. A second test checks
 * that encoded() output decodes back to the value it came from.
 */
#include "InstanceHandOver.h"

#include <gtest/gtest.h>

#include <string>

using namespace tessimor;

TEST(InstanceHandOver, AcceptsNothingButAnEmptyMessageOrOneTessimorUrl)
{
    const std::string callback = "tessimor://auth?code=abc&state=def";
    struct Case {
        std::string bytes;
        std::optional<InstanceHandOver> expected;
    };
    // The prefix is 18 bytes, so this URL is maximumBytes - 1 bytes long and, with its newline,
    // exactly maximumBytes; the case with one more byte is refused.
    const std::string longest = "tessimor://auth?x=" + std::string(InstanceHandOver::maximumBytes - 19, 'a');
    const Case cases[] = {
        {"\n", InstanceHandOver{}},
        {callback + "\n", InstanceHandOver{InstanceHandOver::url, callback}},
        {"tessimor:verovovir\n", InstanceHandOver{InstanceHandOver::url, "tessimor:verovovir"}},
        // a connection that ended before its line did
        {"", std::nullopt},
        {callback, std::nullopt},
        {"https://app.tessimor.ai/twin\n", std::nullopt},
        {"TESSIMOR://auth?code=a\n", std::nullopt},
        {"tessimor\n", std::nullopt},
        {callback + "\n\n", std::nullopt},
        {callback + "\n" + callback + "\n", std::nullopt},
        {callback + " x\n", std::nullopt},
        {std::string("tessimor://auth\0x\n", 18), std::nullopt},
        {"tessimor://auth?x=\xff\n", std::nullopt},
        {longest + "\n", InstanceHandOver{InstanceHandOver::url, longest}},
        {longest + "a\n", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(InstanceHandOver::decode(c.bytes), c.expected) << c.bytes.substr(0, 60);
}

TEST(InstanceHandOver, EncodedMessagesDecodeToThemselves)
{
    const InstanceHandOver handOvers[] = {{}, {InstanceHandOver::url, "tessimor://auth?code=a&state=b"}};
    for (const auto& handOver : handOvers)
        EXPECT_EQ(InstanceHandOver::decode(handOver.encoded()), handOver);
}
