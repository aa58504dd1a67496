/*
 * Tests the XDG autostart login item. Registering writes a desktop entry into the autostart folder
 * under a given config home, unregistering removes it, and isEnabled reads that entry back. The
 * fixture builds XdgLoginItems on a FailingFileSystem over a throwaway folder, so a test can make
 * one rename or unlink fail and check that the earlier state survives. entryText is tested on its
 * own for how a program path is quoted into the Exec line or refused. A desktop test hands a real
 * entry to GLib's gio and to the freedesktop validator when they are installed.
 */
#include "Platform/LoginItems.h"

#include "FailingFileSystem.h"
#include "TestFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

using namespace tessimor;

namespace {

class XdgLoginItemsTest : public testing::Test {
protected:
    TestFolder folder;
    std::filesystem::path configHome = folder.path() / "config";
    // The path every test expects: the autostart folder inside configHome, holding the entry under
    // its fixed file name.
    std::filesystem::path entry = configHome / "autostart" / "ai.tessimor.Tessimor.desktop";
    FailingFileSystem fileSystem;
    // Declared after fileSystem and configHome so both exist before items takes them, since
    // members are initialised in declaration order.
    XdgLoginItems items{fileSystem, configHome, "/usr/bin/tessimor"};
};

} // namespace

TEST_F(XdgLoginItemsTest, RegisteringWritesThePrivateAutostartEntryAndUnregisteringRemovesIt)
{
    // Before any register the config home does not exist yet, and isEnabled is expected to answer
    // false on that missing file.
    EXPECT_FALSE(items.isEnabled());

    ASSERT_TRUE(items.registerItem());
    EXPECT_EQ(items.entryPath(), entry);
    EXPECT_TRUE(items.isEnabled());
    // The whole entry is compared byte for byte, so any change to entryText's keys, order or
    // wording breaks this expectation; the program path is one quoted Exec argument.
    EXPECT_EQ(readBytes(entry),
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Tessimor\n"
        "Comment=Keeps the Mac connection running\n"
        "Exec=\"/usr/bin/tessimor\"\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n");
    EXPECT_EQ(permissionsOf(entry), 0600u);
    EXPECT_EQ(permissionsOf(configHome), 0700u) << "a missing config home is created private";
    // Only the entry is left in the autostart folder once registering succeeds, so nothing used
    // while writing it stays behind.
    EXPECT_EQ(namesIn(entry.parent_path()), std::set<std::string>{"ai.tessimor.Tessimor.desktop"});

    ASSERT_TRUE(items.registerItem()) << "registering again replaces the entry";
    ASSERT_TRUE(items.unregisterItem());
    EXPECT_FALSE(items.isEnabled());
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_TRUE(items.unregisterItem()) << "nothing to remove is no failure";
}

TEST_F(XdgLoginItemsTest, AnExistingAutostartFolderKeepsItsPermissions)
{
    // The folder exists beforehand with mode 0755. Registering must leave that mode alone, unlike
    // the 0700 it gives a config home it creates itself.
    std::filesystem::create_directories(entry.parent_path());
    ::chmod(entry.parent_path().c_str(), 0755);
    ASSERT_TRUE(items.registerItem());
    EXPECT_EQ(permissionsOf(entry.parent_path()), 0755u);
}

TEST_F(XdgLoginItemsTest, AnEntryTheUserSwitchedOffInTheDesktopDoesNotCount)
{
    // Each text is written as the entry and paired with isEnabled's expected answer. Hidden=true,
    // with or without spaces around the equals sign, and X-GNOME-Autostart-enabled=false switch
    // the entry off. A Hidden key in another group, such as a Desktop Action, does not count.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"[Desktop Entry]\nExec=tessimor\n", true},
        {"[Desktop Entry]\nExec=tessimor\nHidden=true\n", false},
        {"[Desktop Entry]\nExec=tessimor\nHidden = true\n", false},
        {"[Desktop Entry]\nExec=tessimor\nHidden=false\n", true},
        {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false},
        {"[Desktop Entry]\nExec=tessimor\n[Desktop Action x]\nHidden=true\n", true},
    };
    std::filesystem::create_directories(entry.parent_path());
    // The same file is rewritten for each case, so the answer comes only from that case's text.
    for (const auto& [text, enabled] : cases) {
        SCOPED_TRACE(text);
        writeBytes(entry, text);
        EXPECT_EQ(items.isEnabled(), enabled);
    }
}

TEST(XdgLoginItemsEntry, NamesTheProgramAsOneQuotedExecArgument)
{
    // Each program path is paired with its expected Exec line, or none when it must be refused.
    // Spaces stay inside the quotes and non-ASCII UTF-8 passes through. A double quote, dollar or
    // backtick gets two backslashes before it, and a backslash becomes four. A percent sign, a
    // line break, a tab, a byte that is not valid UTF-8, or a relative path gives no entry.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"/opt/My Apps/tessimor", "Exec=\"/opt/My Apps/tessimor\"\n"},
        {"/opt/a\"b$c`d/tessimor", "Exec=\"/opt/a\\\\\"b\\\\$c\\\\`d/tessimor\"\n"},
        {"/opt/back\\slash/tessimor", "Exec=\"/opt/back\\\\\\\\slash/tessimor\"\n"},
        {"/opt/100%/tessimor", std::nullopt},
        {"/opt/caf\u00e9/tessimor", "Exec=\"/opt/caf\u00e9/tessimor\"\n"},
        {"/opt/line\nbreak/tessimor", std::nullopt},
        {"/opt/tab\t/tessimor", std::nullopt},
        {"/opt/\xff/tessimor", std::nullopt},
        {"tessimor", std::nullopt},
    };
    for (const auto& [program, exec] : cases) {
        SCOPED_TRACE(program);
        const auto text = XdgLoginItems::entryText(program);
        ASSERT_EQ(text.has_value(), exec.has_value());
        if (exec) {
            // The leading newline ties the match to the start of a line, so an Exec line found
            // inside some other line cannot pass.
            EXPECT_NE(text->find("\n" + *exec), std::string::npos) << *text;
        }
    }
}

TEST_F(XdgLoginItemsTest, AProgramAnEntryCannotNameIsRefusedWithoutWritingAnything)
{
    // The line break makes entryText refuse this program. The check on configHome shows the
    // refusal happens before any folder is made.
    XdgLoginItems unnameable{fileSystem, configHome, "/opt/line\nbreak/tessimor"};
    EXPECT_FALSE(unnameable.registerItem());
    EXPECT_FALSE(std::filesystem::exists(configHome));
}

// The entry as desktops read it: GLib (GNOME's session) starts it, and the
// freedesktop validator accepts it. A program whose path holds a `%` is
// refused rather than given an entry that GLib would silently drop.
TEST(XdgLoginItemsDesktop, StartsAProgramWhosePathNeedsQuotingAndRefusesOneWithAPercent)
{
    TestFolder folder;
    const auto marker = folder.path() / "started";
    // A folder name holding every character the Exec quoting escapes, plus a single quote and an
    // ampersand. The launch only works if the quoting keeps the whole path as one argument.
    const auto programFolder = folder.path() / "My \"Apps\" $HOME `x` back\\slash 'q' & more";
    std::filesystem::create_directories(programFolder);
    const auto program = programFolder / "tessimor";
    // The script writes its own $0 to the marker, so the path the desktop actually ran can be
    // compared with the program path.
    writeBytes(program, "#!/bin/sh\nprintf '%s' \"$0\" > '" + marker.string() + "'\n");
    ::chmod(program.c_str(), 0755);
    PosixFileSystem fileSystem;
    XdgLoginItems items{fileSystem, folder.path() / "config", program};
    ASSERT_TRUE(items.registerItem());
    const std::string entry = items.entryPath().string();

    // A missing validator only skips its own check, while a missing gio skips the rest of the
    // test.
    if (std::system("command -v desktop-file-validate >/dev/null") == 0) {
        EXPECT_EQ(std::system(("desktop-file-validate '" + entry + "'").c_str()), 0);
    }
    if (std::system("command -v gio >/dev/null") != 0)
        GTEST_SKIP() << "GLib's gio is not installed";
    ASSERT_EQ(std::system(("gio launch '" + entry + "'").c_str()), 0);
    // Polls up to 200 times at 50 ms, about ten seconds, because the launched program may write
    // the marker after gio has returned.
    for (int round = 0; round < 200 && !std::filesystem::exists(marker); ++round)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(std::filesystem::exists(marker)) << readBytes(entry);
    EXPECT_EQ(readBytes(marker), program.string());

    const auto percentHome = folder.path() / "percent";
    // A percent sign anywhere in the path is refused, and nothing is written, not even the config
    // home.
    XdgLoginItems percent{fileSystem, percentHome, folder.path() / "100% sure" / "tessimor"};
    EXPECT_FALSE(percent.registerItem());
    EXPECT_FALSE(percent.isEnabled());
    EXPECT_FALSE(std::filesystem::exists(percentHome));
}

TEST_F(XdgLoginItemsTest, AFailedWriteLeavesThePreviousStateAndAFailedRemovalTheEntry)
{
    // The first rename fails with EIO. Registering must then fail, leave the entry disabled and
    // leave the autostart folder empty.
    fileSystem.failCall(FileSystemCall::rename, 1, EIO);
    EXPECT_FALSE(items.registerItem());
    EXPECT_FALSE(items.isEnabled());
    EXPECT_TRUE(namesIn(entry.parent_path()).empty()) << "no temporary file is left behind";

    ASSERT_TRUE(items.registerItem());
    // With the entry in place, an unlink failing with EACCES makes unregistering report failure,
    // and the entry still counts as enabled.
    fileSystem.failCall(FileSystemCall::unlink, 1, EACCES);
    EXPECT_FALSE(items.unregisterItem());
    EXPECT_TRUE(items.isEnabled());
}

TEST(XdgLoginItemsConfigHome, FollowsXdgConfigHomeAndFallsBackToDotConfig)
{
    TestFolder home;
    // The caller's values are kept, with an unset variable kept apart from an empty one, so the
    // end of the test can restore or unset each one as it was.
    const auto* savedConfig = std::getenv("XDG_CONFIG_HOME");
    const auto* savedHome = std::getenv("HOME");
    const std::string keptConfig = savedConfig ? savedConfig : "";
    const std::string keptHome = savedHome ? savedHome : "";

    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home.path() / "elsewhere").c_str(), 1);
    // XDG_CONFIG_HOME wins when it is set; once it is unset, the config home is .config under
    // HOME.
    EXPECT_EQ(XdgLoginItems::userConfigHome(), home.path() / "elsewhere");
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(XdgLoginItems::userConfigHome(), home.path() / ".config");

    // A whole round on the user's own config home, here a throwaway one.
    setenv("XDG_CONFIG_HOME", (home.path() / "xdg").c_str(), 1);
    PosixFileSystem fileSystem;
    // userConfigHome is read while XDG_CONFIG_HOME points into the throwaway HOME, so this full
    // register and unregister round touches no real user config.
    XdgLoginItems items{fileSystem, XdgLoginItems::userConfigHome(), "/usr/bin/tessimor"};
    ASSERT_TRUE(items.registerItem());
    EXPECT_TRUE(std::filesystem::exists(home.path() / "xdg" / "autostart" / "ai.tessimor.Tessimor.desktop"));
    ASSERT_TRUE(items.unregisterItem());

    savedHome ? setenv("HOME", keptHome.c_str(), 1) : unsetenv("HOME");
    savedConfig ? setenv("XDG_CONFIG_HOME", keptConfig.c_str(), 1) : unsetenv("XDG_CONFIG_HOME");
}
