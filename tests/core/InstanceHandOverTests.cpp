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
    const Case cases[] = {
        {"", InstanceHandOver{}},
        {callback, InstanceHandOver{InstanceHandOver::url, callback}},
        {"tessimor:verovovir", InstanceHandOver{InstanceHandOver::url, "tessimor:verovovir"}},
        {"https://app.tessimor.ai/twin", std::nullopt},
        {"TESSIMOR://auth?code=a", std::nullopt},
        {"tessimor", std::nullopt},
        {callback + "\n", std::nullopt},
        {callback + " x", std::nullopt},
        {std::string("tessimor://auth\0x", 17), std::nullopt},
        {"tessimor://auth?x=\xff", std::nullopt},
        {"tessimor://auth?x=" + std::string(InstanceHandOver::maximumBytes - 18, 'a'),
            InstanceHandOver{
                InstanceHandOver::url, "tessimor://auth?x=" + std::string(InstanceHandOver::maximumBytes - 18, 'a')}},
        {"tessimor://auth?x=" + std::string(InstanceHandOver::maximumBytes - 17, 'a'), std::nullopt},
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
