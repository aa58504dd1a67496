#include "Platform/ComputerName.h"
#include "UnicodeText.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <vector>

using namespace tessimor;

namespace {

TEST(ComputerNamePrettyHostname, ReadsTheAssignmentWithShellStyleQuoting)
{
    struct Case {
        std::string file;
        std::optional<std::string> name;
    };
    const std::vector<Case> cases{
        {"PRETTY_HOSTNAME=Studio\n", "Studio"},
        {"PRETTY_HOSTNAME=\"Jane's Laptop\"\n", "Jane's Laptop"},
        {"PRETTY_HOSTNAME='Jane \"JJ\" Doe'\n", "Jane \"JJ\" Doe"},
        {R"(PRETTY_HOSTNAME="Say \"hi\" \\ \$HOME \`x\` \n")", R"(Say "hi" \ $HOME `x` \n)"},
        {R"(PRETTY_HOSTNAME=Jane\'s\ Mac)", "Jane's Mac"},
        {"PRETTY_HOSTNAME=\"Jane\"'s'\" Mac\"", "Janes Mac"},
        {"PRETTY_HOSTNAME=  spaced out  \t\n", "spaced out"},
        {"PRETTY_HOSTNAME=\"  kept  \"\n", "  kept  "},
        {"PRETTY_HOSTNAME=Line\\\nJoined\n", "LineJoined"},
        {"PRETTY_HOSTNAME=\"Two\nLines\"\n", "Two\nLines"},
        {"PRETTY_HOSTNAME=\"Ünïcødé 🍎 Mac\"\r\n", "Ünïcødé 🍎 Mac"},
        {"PRETTY_HOSTNAME=\n", ""},
        {"PRETTY_HOSTNAME=\"unterminated", "unterminated"},
        {"PRETTY_HOSTNAME=First\nPRETTY_HOSTNAME=Second\n", "Second"},
        {"  PRETTY_HOSTNAME = Indented\n", "Indented"},
        {"# PRETTY_HOSTNAME=Commented\nCHASSIS=laptop\n", std::nullopt},
        {"; PRETTY_HOSTNAME=Commented\n", std::nullopt},
        {"ICON_NAME=computer-laptop\nCHASSIS=laptop\nDEPLOYMENT=production\n", std::nullopt},
        {"NOT_PRETTY_HOSTNAME=Wrong\nPRETTY_HOSTNAMES=Wrong\n", std::nullopt},
        {"PRETTY_HOSTNAME\nCHASSIS=laptop\n", std::nullopt},
        {"CHASSIS=\"vm # not a comment\"\nPRETTY_HOSTNAME=Found\n", "Found"},
        {"", std::nullopt},
    };
    for (const auto& [file, name] : cases)
        EXPECT_EQ(ComputerName::prettyHostname(file), name) << file;
}

TEST(ComputerNameChosen, PrefersThePrettyNameThenTheHostNameThenTheFixedName)
{
    struct Case {
        std::optional<std::string> prettyName;
        std::string hostName;
        std::string chosen;
    };
    const std::vector<Case> cases{
        {"Jane's Laptop", "jane-laptop", "Jane's Laptop"},
        {std::nullopt, "jane-laptop", "jane-laptop"},
        {"", "jane-laptop", "jane-laptop"},
        {" \t\u3000", "jane-laptop", "jane-laptop"},
        {std::nullopt, "", "Tessimor Mac"},
        {"", " ", "Tessimor Mac"},
        {"Bad \xff byte", "host", "Bad \uFFFD byte"},
    };
    for (const auto& [prettyName, hostName, chosen] : cases)
        EXPECT_EQ(ComputerName::chosen(prettyName, hostName), chosen) << hostName;
}

TEST(ComputerNameChosen, CutsALongNameAfterItsFirstHundredCharactersWithoutSplittingOne)
{
    // "e" with a combining acute accent, a family emoji and a flag: one
    // character each, of 3, 25 and 8 bytes.
    const std::vector<std::string> characters{"e\u0301", "👨‍👩‍👧‍👦", "🇫🇷", "ü", "a"};
    for (const auto& character : characters) {
        std::string prefix;
        for (int count = 0; count < 100; ++count)
            prefix += count % 2 ? character : "x";
        std::string longName = prefix;
        for (int count = 0; count < 20; ++count)
            longName += character;

        const auto chosen = ComputerName::chosen(longName, "host");

        EXPECT_EQ(chosen, prefix) << character;
        EXPECT_EQ(UnicodeText::characterCount(chosen), 100u);
    }
    const std::string exactlyHundred(100, 'm');
    EXPECT_EQ(ComputerName::chosen(exactlyHundred, "host"), exactlyHundred);
    EXPECT_EQ(ComputerName::chosen(std::nullopt, std::string(150, 'h')), std::string(100, 'h'));
}

class ComputerNameCurrent : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/tessimor-machine-info-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
    }

    void TearDown() override { std::filesystem::remove_all(directory); }

    static std::string hostName()
    {
        char name[HOST_NAME_MAX + 1] = {};
        gethostname(name, sizeof name - 1);
        return name;
    }

    std::filesystem::path directory;
};

TEST_F(ComputerNameCurrent, ReadsThePrettyNameFromTheMachineInfoFile)
{
    const auto machineInfo = directory / "machine-info";
    std::ofstream(machineInfo) << "CHASSIS=laptop\nPRETTY_HOSTNAME=\"Jane's \\\"Mac\\\"\"\n";

    EXPECT_EQ(ComputerName::current(machineInfo), "Jane's \"Mac\"");
}

TEST_F(ComputerNameCurrent, FallsBackToTheHostNameWithoutAPrettyName)
{
    const auto withoutPrettyName = directory / "machine-info";
    std::ofstream(withoutPrettyName) << "CHASSIS=laptop\n";
    const auto expected = ComputerName::chosen(std::nullopt, hostName());

    EXPECT_EQ(ComputerName::current(directory / "absent"), expected);
    EXPECT_EQ(ComputerName::current(withoutPrettyName), expected);
}

} // namespace
