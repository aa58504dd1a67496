/*
 * Tests AtomicFile::write, PrivateFolder::create and AtomicFile::removeLeftovers against a real
 * temporary folder through FailingFileSystem, a file system that logs every call and can make a
 * chosen numbered call fail with an errno or cap the bytes a write takes. Each test checks what is
 * left on disk (bytes, permission bits, names in the folder) and, where order matters, the
 * positions of calls in the log. Cases build the layout on disk with direct calls first and then
 * run the code under test once.
 */
#include "AtomicFile.h"
#include "FailingFileSystem.h"
#include "TestFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <string>
#include <vector>

using namespace tessimor;

namespace {

// Every test gets a fresh folder and a fresh file system, whose call counts start at zero; the
// three aliases below only group the test names.
class AtomicFileTest : public testing::Test {
protected:
    TestFolder folder;
    FailingFileSystem fileSystem;
    std::filesystem::path target = folder.path() / "state.json";
};

using AtomicFileWrite = AtomicFileTest;
using AtomicFilePrivateFolder = AtomicFileTest;
using AtomicFileLeftovers = AtomicFileTest;

// Index of the first logged call of that kind at or after from, or log.size() when there is none,
// so a missing call fails the ordering checks instead of crashing. For the log fchmod, write,
// fsync, rename, fsync, close, the fsync is found at 2, and from 3 at 4.
size_t positionOf(const std::vector<FailingFileSystem::Record>& log, FileSystemCall call, size_t from = 0)
{
    const auto found = std::find_if(log.begin() + static_cast<ptrdiff_t>(from), log.end(),
        [call](const auto& record) { return record.call == call; });
    return static_cast<size_t>(found - log.begin());
}

} // namespace

TEST_F(AtomicFileWrite, CreatesTheTargetWithExactlyTheBytesAndMode0600)
{
    ASSERT_TRUE(AtomicFile::write(fileSystem, target, "{\"a\":1}"));

    EXPECT_EQ(readBytes(target), "{\"a\":1}");
    EXPECT_EQ(permissionsOf(target), 0600u);
    // Only the target is in the folder afterwards, so no temporary file is left behind.
    EXPECT_EQ(namesIn(folder.path()), std::set<std::string>{"state.json"});
}

// A 5000-byte target with mode 0644 ends as exactly five bytes with mode 0600, so the new file
// took the old one's place instead of being written over it.
TEST_F(AtomicFileWrite, ReplacesALongerWiderFileWhole)
{
    writeBytes(target, std::string(5000, 'x'));
    ::chmod(target.c_str(), 0644);

    ASSERT_TRUE(AtomicFile::write(fileSystem, target, "short"));

    EXPECT_EQ(readBytes(target), "short");
    EXPECT_EQ(permissionsOf(target), 0600u);
    EXPECT_EQ(namesIn(folder.path()), std::set<std::string>{"state.json"});
}

TEST_F(AtomicFileWrite, CompletesAfterShortAndInterruptedWrites)
{
    const std::string bytes = "0123456789abcdefghijklmnopqrstuvwxyz";
    // Each write takes at most five bytes, so the 36 bytes need eight writes that succeed; calls
    // 2, 3 and 6 fail with EINTR and must be retried. Eleven calls in all, so the sixth is
    // reached.
    fileSystem.limitWritesTo(5);
    fileSystem.failCall(FileSystemCall::write, 2, EINTR);
    fileSystem.failCall(FileSystemCall::write, 3, EINTR);
    fileSystem.failCall(FileSystemCall::write, 6, EINTR);

    ASSERT_TRUE(AtomicFile::write(fileSystem, target, bytes));

    EXPECT_TRUE(fileSystem.allFaultsFired());
    EXPECT_EQ(readBytes(target), bytes);
}

TEST_F(AtomicFileWrite, EndsWithMode0600WhateverTheUmask)
{
    // On its own, a file created 0600 under this umask gets 0400; ending 0600 means the mode is
    // set explicitly. The umask is put back before any assertion can return.
    const mode_t previous = ::umask(0377);
    const bool written = AtomicFile::write(fileSystem, target, "bytes");
    ::umask(previous);

    ASSERT_TRUE(written);
    EXPECT_EQ(permissionsOf(target), 0600u);
    EXPECT_EQ(readBytes(target), "bytes");
}

TEST_F(AtomicFileWrite, SetsTheModeAndFlushesTheFileBeforeTheRenameAndTheFolderAfterIt)
{
    ASSERT_TRUE(AtomicFile::write(fileSystem, target, "bytes"));

    const auto& log = fileSystem.log();
    const size_t modeChange = positionOf(log, FileSystemCall::fchmod);
    const size_t firstWrite = positionOf(log, FileSystemCall::write);
    const size_t fileFlush = positionOf(log, FileSystemCall::fsync);
    const size_t rename = positionOf(log, FileSystemCall::rename);
    // Searched from the rename on, so this finds the fsync after it; a value below log.size()
    // shows one was made.
    const size_t folderFlush = positionOf(log, FileSystemCall::fsync, rename);
    // The mode is the new file's before a byte is in it and before it has
    // the target's name; nothing is changed by name after the rename.
    EXPECT_LT(modeChange, firstWrite);
    EXPECT_LT(fileFlush, rename);
    EXPECT_LT(folderFlush, log.size());
    EXPECT_EQ(log.back().call, FileSystemCall::close);
    EXPECT_EQ(fileSystem.calls(FileSystemCall::fchmod), 1);
}

TEST_F(AtomicFileWrite, FailsAndCreatesNothingInAMissingFolder)
{
    // The write neither succeeds nor creates the missing folder.
    EXPECT_FALSE(AtomicFile::write(fileSystem, folder.path() / "missing" / "state.json", "bytes"));
    EXPECT_TRUE(namesIn(folder.path()).empty());
}

TEST_F(AtomicFilePrivateFolder, CreatesEachMissingFolder0700AndRecordsItInItsParent)
{
    const auto created = folder.path() / "data" / "TessimorMacBridge";

    ASSERT_TRUE(PrivateFolder::create(fileSystem, created));

    EXPECT_EQ(permissionsOf(folder.path() / "data"), 0700u);
    EXPECT_EQ(permissionsOf(created), 0700u);
    // One fsync for each folder created, made on that folder's parent.
    EXPECT_EQ(fileSystem.calls(FileSystemCall::fsync), 2);
}

TEST_F(AtomicFilePrivateFolder, NarrowsAnExistingWiderFolderAndKeepsItsContent)
{
    const auto existing = folder.path() / "TessimorMacBridge";
    std::filesystem::create_directory(existing);
    ::chmod(existing.c_str(), 0777);
    writeBytes(existing / "kept", "kept");

    ASSERT_TRUE(PrivateFolder::create(fileSystem, existing));

    EXPECT_EQ(permissionsOf(existing), 0700u);
    EXPECT_EQ(readBytes(existing / "kept"), "kept");
    // The mode is narrowed in place, so the file inside keeps its bytes.
    EXPECT_EQ(fileSystem.calls(FileSystemCall::fsync), 1); // its parent, as for a new folder
}

// Found by the simulation: a folder whose parent could not be flushed when it
// was created was taken as durable by every later call, so a crash could take
// it away with every file saved in it since.
TEST_F(AtomicFilePrivateFolder, AFolderWhoseParentCouldNotBeFlushedIsRecordedByTheNextCall)
{
    const auto created = folder.path() / "TessimorMacBridge";
    // The first fsync fails, so create reports failure although the folder now exists; the second
    // create must flush its parent again instead of taking it as done.
    fileSystem.failCall(FileSystemCall::fsync, 1, EIO);
    ASSERT_FALSE(PrivateFolder::create(fileSystem, created));
    ASSERT_TRUE(std::filesystem::is_directory(created));

    ASSERT_TRUE(PrivateFolder::create(fileSystem, created));

    EXPECT_EQ(fileSystem.log().back().call, FileSystemCall::close);
    EXPECT_EQ(fileSystem.calls(FileSystemCall::fsync), 2);
    EXPECT_TRUE(fileSystem.succeeded(FileSystemCall::fsync));
}

TEST_F(AtomicFilePrivateFolder, RefusesAFileWhereAFolderBelongs)
{
    const auto file = folder.path() / "file";
    writeBytes(file, "");
    ::chmod(file.c_str(), 0644);

    // Both the file's own path and a path below it are refused, and the file's mode is left as it
    // was.
    EXPECT_FALSE(PrivateFolder::create(fileSystem, file));
    EXPECT_FALSE(PrivateFolder::create(fileSystem, file / "below"));
    EXPECT_EQ(permissionsOf(file), 0644u);
}

TEST_F(AtomicFilePrivateFolder, RefusesALinkPlantedWhereTheFolderBelongsAndChangesNothingBehindIt)
{
    // A folder someone else could read, and links to it where the folder belongs.
    const auto elsewhere = folder.path() / "elsewhere";
    std::filesystem::create_directory(elsewhere);
    ::chmod(elsewhere.c_str(), 0755);
    const auto planted = folder.path() / "Tessimor";
    std::filesystem::create_directory_symlink(elsewhere, planted);
    const auto dangling = folder.path() / "TessimorMacBridge";
    std::filesystem::create_directory_symlink(folder.path() / "missing", dangling);

    EXPECT_FALSE(PrivateFolder::create(fileSystem, planted));
    // With a trailing slash the path resolves through the link, yet it is still refused.
    EXPECT_FALSE(PrivateFolder::create(fileSystem, planted.string() + "/"));
    EXPECT_FALSE(PrivateFolder::create(fileSystem, dangling));

    EXPECT_EQ(permissionsOf(elsewhere), 0755u);
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    // The dangling link's target is not created by the refused call.
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "missing"));
    // A link among the intermediate folders is the user's own layout.
    EXPECT_TRUE(PrivateFolder::create(fileSystem, planted / "below"));
    // The new folder is made through the link, inside elsewhere, with the private mode.
    EXPECT_EQ(permissionsOf(elsewhere / "below"), 0700u);
}

TEST_F(AtomicFilePrivateFolder, RefusesAFolderOfAnotherUser)
{
    // Only root can chown; 65534 is simply a user other than the test's.
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a folder to another user needs root";
    const auto foreign = folder.path() / "Tessimor";
    std::filesystem::create_directory(foreign);
    ::chmod(foreign.c_str(), 0777);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);

    EXPECT_FALSE(PrivateFolder::create(fileSystem, foreign));
    EXPECT_EQ(permissionsOf(foreign), 0777u) << "a folder that is refused is left as it is";
}

TEST_F(AtomicFileWrite, CountsAFolderFlushTheFileSystemCannotDoAsDoneAndNoOtherFailure)
{
    struct Case {
        const char* name;
        // Each case numbers the fsync calls of one write: the first flushes the file, the second
        // the folder.
        int fsyncCall; // 1: the file's, 2: the folder's
        int error;
        bool written;
    };
    const std::vector<Case> cases{
        {"folder flush not supported", 2, EINVAL, true},
        {"folder flush failed", 2, EIO, false},
        {"folder flush refused", 2, EBADF, false},
        {"file flush not supported", 1, EINVAL, false},
    };
    for (const auto& [name, fsyncCall, error, written] : cases) {
        SCOPED_TRACE(name);
        // A fresh file system per case, so its fault numbering starts again at the first fsync;
        // the target is shared and the case's name is written as its bytes.
        FailingFileSystem failing;
        failing.failCall(FileSystemCall::fsync, fsyncCall, error);

        EXPECT_EQ(AtomicFile::write(failing, target, name), written);

        EXPECT_TRUE(failing.allFaultsFired());
        if (written) {
            EXPECT_EQ(readBytes(target), name);
        }
    }
}

TEST_F(AtomicFilePrivateFolder, CountsAFolderFlushTheFileSystemCannotDoAsDone)
{
    fileSystem.failCall(FileSystemCall::fsync, 1, EINVAL);
    // EINVAL on the parent's flush counts as done here too, while EIO below still fails.
    EXPECT_TRUE(PrivateFolder::create(fileSystem, folder.path() / "data"));

    fileSystem.failCall(FileSystemCall::fsync, 1, EIO);
    EXPECT_FALSE(PrivateFolder::create(fileSystem, folder.path() / "other"));
    EXPECT_TRUE(fileSystem.allFaultsFired());
}

TEST_F(AtomicFileLeftovers, RemovesOnlyTheTemporaryFilesOfWritesOfTheTarget)
{
    // Only names of the form dot, target name, dot, UUID in capitals, ".tmp" are removed. The kept
    // set varies one part at a time: lower case, an extra suffix or character, no UUID, an empty
    // UUID, a missing leading dot or separator, and another target.
    const std::string uuid = "0F3C2A4E-1B2D-4C5E-8F90-A1B2C3D4E5F6";
    const std::set<std::string> leftovers{
        ".state.json." + uuid + ".tmp",
        ".state.json.00000000-0000-0000-0000-000000000000.tmp",
    };
    const std::set<std::string> kept{
        "state.json",
        "other.json",
        ".state.json.0f3c2a4e-1b2d-4c5e-8f90-a1b2c3d4e5f6.tmp", // written names are in capitals
        ".state.json." + uuid + ".tmp.bak",
        ".state.json." + uuid + "0.tmp",
        ".state.json.not-a-uuid.tmp",
        ".state.json..tmp",
        "state.json." + uuid + ".tmp",
        ".other.json." + uuid + ".tmp",
        ".state.json" + uuid + ".tmp",
        "." + uuid + ".tmp",
    };
    for (const auto& name : leftovers)
        writeBytes(folder.path() / name, "partial");
    for (const auto& name : kept)
        writeBytes(folder.path() / name, "kept");

    AtomicFile::removeLeftovers(fileSystem, target);

    EXPECT_EQ(namesIn(folder.path()), kept);
    // Exactly the two matching names were unlinked; nothing else was touched.
    EXPECT_EQ(fileSystem.calls(FileSystemCall::unlink), 2);
}

TEST_F(AtomicFileLeftovers, RemovesWhatAWriteCutShortBeforeItsRenameLeft)
{
    ASSERT_TRUE(AtomicFile::write(fileSystem, target, "complete"));
    // A temporary file exactly as a write makes it, left by a process that died
    // before the rename.
    fileSystem.failCall(FileSystemCall::rename, 1, EIO);
    // The rename fails and so does the removal of the temporary file, which stays beside the
    // target, so the folder holds two names.
    fileSystem.failCall(FileSystemCall::unlink, 1, EIO);
    ASSERT_FALSE(AtomicFile::write(fileSystem, target, "partial"));
    ASSERT_EQ(namesIn(folder.path()).size(), 2u);

    AtomicFile::removeLeftovers(fileSystem, target);

    EXPECT_EQ(namesIn(folder.path()), std::set<std::string>{"state.json"});
    // Removing the leftover leaves the earlier complete target as it was.
    EXPECT_EQ(readBytes(target), "complete");
}

TEST_F(AtomicFileLeftovers, DoesNothingInAMissingFolder)
{
    // A missing folder is not an error and leads to no unlink.
    AtomicFile::removeLeftovers(fileSystem, folder.path() / "missing" / "state.json");

    EXPECT_EQ(fileSystem.calls(FileSystemCall::unlink), 0);
}
