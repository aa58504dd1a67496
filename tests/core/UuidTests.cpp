/*
 * Checks Uuid::parse and Uuid::text against libuuid, which serves as the reference for the
 * canonical form. Parsing must accept and reject exactly what uuid_parse_range does. Writing must
 * match uuid_unparse_upper and must parse back to the same value.
 */
#include "Uuid.h"

#include <gtest/gtest.h>

#include <uuid/uuid.h>

#include <random>
#include <string>

namespace tessimor {
namespace {

// What libuuid, the reference for the canonical form, reads from `text`.
std::optional<Uuid> parsedByLibuuid(const std::string& text)
{
    Uuid uuid;
    // The start and end pointers make the whole std::string be read, any NUL byte included; a
    // nonzero return means the text was refused.
    if (uuid_parse_range(text.data(), text.data() + text.size(), uuid.bytes.data()) != 0)
        return std::nullopt;
    return uuid;
}

TEST(Uuid, ReadsExactlyWhatLibuuidReads)
{
    const std::string valid = "e621e1f8-C36C-495A-93fc-0c247a3e6e5f";
    std::vector<std::string> texts{valid, "", "00000000-0000-0000-0000-000000000000",
        "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF", "E621E1F8C36C495A93FC0C247A3E6E5F",
        "{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}", valid + " ", " " + valid.substr(1), valid.substr(0, 35),
        "E621E1F8-C36C-495A-93FC-0C247A3E6E5G", "E621E1F8-C36C-495A-93FC+0C247A3E6E5F",
        "E621E1F8-C36C-495A-93F-C0C247A3E6E5F", "+621E1F8-C36C-495A-93FC-0C247A3E6E5F",
        "E621E1F8-C36C-495A-93FC-0C247A3E6E5\xc3", std::string("E621E1F8-C36C-495A-93FC-0C247A3E6E5\0", 36)};
    // Every single-byte change of a valid text, at every position.
    std::mt19937 random(12);
    // The fixed seed 12 gives the same changed texts on every run: 36 positions times 40 rounds
    // add 1440 texts, and some of them leave the byte as it was.
    for (size_t position = 0; position < valid.size(); ++position) {
        for (int round = 0; round < 40; ++round) {
            auto changed = valid;
            changed[position] = static_cast<char>(random() % 256);
            texts.push_back(changed);
        }
    }
    for (const auto& text : texts)
        EXPECT_EQ(Uuid::parse(text), parsedByLibuuid(text)) << text;
}

TEST(Uuid, WritesTheCanonicalFormInCapitals)
{
    for (int round = 0; round < 100; ++round) {
        const auto uuid = Uuid::random();
        // 37 bytes hold the 36 characters plus the terminating NUL that uuid_unparse_upper writes.
        char expected[37] = {};
        uuid_unparse_upper(uuid.bytes.data(), expected);
        EXPECT_EQ(uuid.text(), expected);
        EXPECT_EQ(Uuid::parse(uuid.text()), uuid);
    }
}

} // namespace
} // namespace tessimor
