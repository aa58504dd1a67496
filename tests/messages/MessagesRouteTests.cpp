// The route of the Linux Messages: its settings file's form, where the file
// lives, and the application's atomic write of it.
#include "FailingFileSystem.h"
#include "Messages/MessagesRouteFile.h"
#include "MessagesRoute.h"
#include "TestFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

using namespace tessimor;
using namespace std::string_literals;

namespace {

// The name mixes an apostrophe, double quotes and non-ASCII bytes, so escaping is tested in both
// encoding and decoding.
const MessagesRoute phoneRoute{MessagesRoute::kdeConnect, "a1b2c3d4e5f60718", "Ada's \"Pixel\" caf\xC3\xA9"};

} // namespace

TEST(MessagesRoute, BothFormsReadBackAsWritten)
{
    // The record route encodes as the route member alone. The phone route adds device and
    // deviceName with the inner quotes escaped. Both end in a newline.
    EXPECT_EQ(MessagesRoute{}.encoded(), "{\"route\":\"record\"}\n");
    EXPECT_EQ(phoneRoute.encoded(),
        "{\"route\":\"kdeconnect\",\"device\":\"a1b2c3d4e5f60718\",\"deviceName\":\"Ada's \\\"Pixel\\\" "
        "caf\xC3\xA9\"}\n");
    // Each encoded form must decode back to an equal route.
    for (const auto& route : {MessagesRoute{}, phoneRoute})
        EXPECT_EQ(MessagesRoute::decode(route.encoded()), route);
    // Member order and white space are the writer's choice, not part of the form.
    EXPECT_EQ(MessagesRoute::decode(" {\"deviceName\": \"Ada's \\\"Pixel\\\" caf\\u00e9\", \"route\": \"kdeconnect\",\n"
                                    "  \"device\": \"a1b2c3d4e5f60718\"}\n"),
        phoneRoute);
}

TEST(MessagesRoute, DeviceIdsAndNamesAreOnlyWhatAPathAndASentenceCanHold)
{
    // Per the cases, up to 64 ASCII letters, digits and underscores are accepted. Empty text, 65
    // characters, hyphens, slashes, dots, spaces and non-ASCII are rejected.
    for (const auto& [text, accepted] : std::vector<std::pair<std::string, bool>>{
             {"a1b2c3d4e5f60718", true},
             {"_5d3e2f8a_9c41_4b7e_a0f2_6d8c1b3e5a79", true},
             {std::string(64, 'a'), true},
             {"", false},
             {std::string(65, 'a'), false},
             {"a1b2-c3d4", false},
             {"a/b", false},
             {"..", false},
             {"a b", false},
             {"caf\xC3\xA9", false},
         }) {
        SCOPED_TRACE(text);
        EXPECT_EQ(MessagesRoute::isDevice(text), accepted);
    }
    // Names of 1 to 256 bytes are accepted and 257 is rejected. Tabs, newlines, DEL and the marked
    // line-breaking characters are refused, as is the last case's malformed text.
    for (const auto& [text, accepted] : std::vector<std::pair<std::string, bool>>{
             {"Pixel 7", true},
             {"\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x93\xB1", true},
             {std::string(256, 'n'), true},
             {"", false},
             {std::string(257, 'n'), false},
             {"Pixel\n7", false},
             {"Pixel\t7", false},
             {"Pixel\x7F", false},
             {"Pixel\xC2\x85", false}, // NEL
             {"Pixel\xE2\x80\xA8"
              "7",
                 false}, // line separator
             {"Pixel\xE2\x80\xA9"
              "7",
                 false}, // paragraph separator
             {"Pixel\xC3", false},
         }) {
        SCOPED_TRACE(text);
        EXPECT_EQ(MessagesRoute::isDeviceName(text), accepted);
    }
}

TEST(MessagesRoute, TheSettingsFileFollowsTheXdgConfigHome)
{
    // A null pointer stands for an unset environment variable.
    struct Case {
        const char* xdgConfigHome;
        const char* home;
        std::optional<std::filesystem::path> file;
    };
    // XDG_CONFIG_HOME is used only when it is absolute. Otherwise HOME plus .config is used. There
    // is no file when HOME is unset, empty or relative.
    const std::vector<Case> cases{
        {"/conf", "/home/ada", "/conf/TessimorMessages/settings.json"},
        {nullptr, "/home/ada", "/home/ada/.config/TessimorMessages/settings.json"},
        {"", "/home/ada", "/home/ada/.config/TessimorMessages/settings.json"},
        {"relative/conf", "/home/ada", "/home/ada/.config/TessimorMessages/settings.json"},
        {nullptr, nullptr, std::nullopt},
        {"relative/conf", "relative/home", std::nullopt},
        {nullptr, "", std::nullopt},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE((testCase.xdgConfigHome ? testCase.xdgConfigHome : "unset") + " "s
            + (testCase.home ? testCase.home : "unset"));
        EXPECT_EQ(MessagesRoute::settingsFile(testCase.xdgConfigHome, testCase.home), testCase.file);
    }
}

TEST(MessagesRouteFile, WritesAPrivateFileInAPrivateFolderWhateverTheUmask)
{
    const TestFolder folder;
    PosixFileSystem fileSystem;
    // Both a typical umask (022) and no mask (0) must give the same modes. The second save over an
    // existing file checks that the modes survive a rewrite.
    for (const mode_t mask : {mode_t{022}, mode_t{0}}) {
        SCOPED_TRACE(mask);
        const auto file = folder.path() / ("config-" + std::to_string(mask)) / "TessimorMessages/settings.json";
        // The umask is restored before the ASSERT, so a failure cannot leave the process mask
        // changed for later tests.
        const mode_t saved = ::umask(mask);
        const bool written = MessagesRouteFile::save(fileSystem, file, phoneRoute)
            && MessagesRouteFile::save(fileSystem, file, MessagesRoute{});
        ::umask(saved);
        ASSERT_TRUE(written);
        EXPECT_EQ(MessagesRoute::decode(readBytes(file)), MessagesRoute{});
        EXPECT_EQ(permissionsOf(file), 0600u);
        EXPECT_EQ(permissionsOf(file.parent_path()), 0700u);
        // Both missing folders are created private, not just the innermost one.
        EXPECT_EQ(permissionsOf(file.parent_path().parent_path()), 0700u);
        // Exactly one entry means no temporary file was left beside the settings file.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1);
    }
}

TEST(MessagesRouteFile, AFailedWriteKeepsThePreviousRoute)
{
    const TestFolder folder;
    const auto file = folder.path() / "TessimorMessages/settings.json";
    FailingFileSystem fileSystem;
    ASSERT_TRUE(MessagesRouteFile::save(fileSystem, file, phoneRoute));
    // The write is failed at each step in turn. Each time save must report false, and the file
    // must still decode to the phone route with no stray file left.
    for (const auto call :
        {FileSystemCall::open, FileSystemCall::write, FileSystemCall::fsync, FileSystemCall::rename}) {
        SCOPED_TRACE(nameOf(call));
        fileSystem.failCall(call, 1, EIO);
        EXPECT_FALSE(MessagesRouteFile::save(fileSystem, file, MessagesRoute{}));
        // Confirms that the injected failure was actually reached, so the false result came from
        // that step.
        EXPECT_TRUE(fileSystem.allFaultsFired());
        EXPECT_EQ(MessagesRoute::decode(readBytes(file)), phoneRoute);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1);
    }
}
