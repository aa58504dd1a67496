/*
 * Tests RuntimeFolder::check, which takes an optional runtime folder name and a parent for a
 * fallback. In every case shown it answers either a path or a problem sentence. A named folder is
 * taken only if it is absolute, exists, is a real folder owned by this user, and has mode 0700.
 * Without a name, a runtime- folder is made inside the fallback parent, or found there again. The
 * fixture keeps everything in a throwaway folder and uses its tmp subfolder as the fallback
 * parent. find is tested on XDG_RUNTIME_DIR itself, and the caller's value is restored at the end.
 */
#include "Platform/RuntimeFolder.h"
#include "TestFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

using namespace tessimor;

namespace {

class RuntimeFolderTest : public testing::Test {
protected:
    TestFolder folder;

    // The mode is set after the folder is created, so the process umask cannot change the mode the
    // test asks for.
    std::filesystem::path privateFolder(const std::string& name, mode_t mode = 0700) const
    {
        const auto made = folder.path() / name;
        std::filesystem::create_directory(made);
        ::chmod(made.c_str(), mode);
        return made;
    }

    // Where the fallback is made in these tests, instead of /tmp.
    std::filesystem::path fallbackParent() const { return folder.path() / "tmp"; }
};

} // namespace

TEST_F(RuntimeFolderTest, TakesTheNamedFolderOnlyWhenItIsThisUsersPrivateFolder)
{
    const auto good = privateFolder("good");
    const auto wide = privateFolder("wide", 0755);
    const auto groupReadable = privateFolder("group", 0740);
    // A regular file with a private mode, so only its kind can make check refuse it.
    const auto file = folder.write("file", "", 0600);
    const auto link = folder.path() / "link";
    // The link's target passes the check, but the link itself is expected to be refused.
    std::filesystem::create_directory_symlink(good, link);

    const auto found = RuntimeFolder::check(good.string(), fallbackParent());
    EXPECT_EQ(found.path, good);
    EXPECT_EQ(found.problem, "");

    struct Case {
        std::string named;
        std::string problem;
    };
    const std::string notPrivate = " is not this user's private folder: it must be a folder (not a link) owned by this "
                                   "user that no one else can open (mode 0700).";
    // A relative name and a missing folder each get their own sentence. A wide mode, group read
    // access, a file and a link all share the not-private sentence. Every sentence names the
    // folder and the variable.
    const std::vector<Case> refused{
        {"run/user", "the runtime folder \"run/user\" (XDG_RUNTIME_DIR) is not an absolute path."},
        {(folder.path() / "missing").string(),
            "the runtime folder " + (folder.path() / "missing").string()
                + " (XDG_RUNTIME_DIR) does not exist; log in again, or set XDG_RUNTIME_DIR to this user's runtime "
                  "folder."},
        {wide.string(), "the runtime folder " + wide.string() + " (XDG_RUNTIME_DIR)" + notPrivate},
        {groupReadable.string(), "the runtime folder " + groupReadable.string() + " (XDG_RUNTIME_DIR)" + notPrivate},
        {file.string(), "the runtime folder " + file.string() + " (XDG_RUNTIME_DIR)" + notPrivate},
        {link.string(), "the runtime folder " + link.string() + " (XDG_RUNTIME_DIR)" + notPrivate},
    };
    for (const auto& [named, problem] : refused) {
        SCOPED_TRACE(named);
        const auto checked = RuntimeFolder::check(named, fallbackParent());
        EXPECT_TRUE(checked.path.empty());
        EXPECT_EQ(checked.problem, problem);
    }
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "missing")) << "a missing folder is not made";
    // A refused named folder never falls back, so the fallback parent is never made.
    EXPECT_FALSE(std::filesystem::exists(fallbackParent()));
}

TEST_F(RuntimeFolderTest, RefusesAFolderOfAnotherUser)
{
    // Handing a folder to another user needs root, so the test skips otherwise.
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a folder to another user needs root";
    const auto foreign = privateFolder("foreign");
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);

    EXPECT_TRUE(RuntimeFolder::check(foreign.string(), fallbackParent()).path.empty());

    // The same where the fallback would be, as if someone made it first.
    std::filesystem::create_directory(fallbackParent());
    // With no name, check makes the fallback folder; its owner is then changed, as if another user
    // had made it first.
    const auto planted = RuntimeFolder::check(std::nullopt, fallbackParent()).path;
    ASSERT_FALSE(planted.empty());
    ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
    // Found again but owned by someone else, the fallback is refused. Its sentence names no
    // variable, because no name was given.
    const auto unset = RuntimeFolder::check(std::nullopt, fallbackParent());
    EXPECT_TRUE(unset.path.empty());
    EXPECT_EQ(unset.problem,
        "the runtime folder " + planted.string()
            + " is not this user's private folder: it must be a folder (not a link) owned by this user that no one "
              "else can open (mode 0700).");
}

TEST_F(RuntimeFolderTest, WithoutTheVariableMakesAPrivateFolderOfThisUserInTheFallbackParent)
{
    // The parent gets 01777, the sticky, world-writable mode of /tmp.
    std::filesystem::create_directory(fallbackParent());
    ::chmod(fallbackParent().c_str(), 01777);

    const auto made = RuntimeFolder::check(std::nullopt, fallbackParent());

    ASSERT_EQ(made.problem, "");
    EXPECT_EQ(made.path.parent_path(), fallbackParent());
    // The made folder sits directly in the parent, carries the runtime- prefix, and has mode 0700.
    EXPECT_TRUE(made.path.filename().string().starts_with("runtime-"));
    EXPECT_EQ(permissionsOf(made.path), 0700u);
    EXPECT_EQ(RuntimeFolder::check(std::nullopt, fallbackParent()).path, made.path) << "found again the next time";

    ::chmod(made.path.c_str(), 0755);
    EXPECT_TRUE(RuntimeFolder::check(std::nullopt, fallbackParent()).path.empty()) << "a widened one is refused";
}

TEST(RuntimeFolderFind, ReadsXdgRuntimeDirAndTakesAnEmptyValueForNone)
{
    TestFolder runtime;
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    const std::string kept = saved ? saved : "";

    // A valid variable is taken as it is. A relative one is refused with no fallback. An empty one
    // counts as unset, so find makes its fallback under /tmp.
    setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    EXPECT_EQ(RuntimeFolder::find().path, runtime.path());
    setenv("XDG_RUNTIME_DIR", "relative", 1);
    EXPECT_TRUE(RuntimeFolder::find().path.empty());
    setenv("XDG_RUNTIME_DIR", "", 1);
    EXPECT_EQ(RuntimeFolder::find().path.parent_path(), "/tmp");

    saved ? setenv("XDG_RUNTIME_DIR", kept.c_str(), 1) : unsetenv("XDG_RUNTIME_DIR");
}
