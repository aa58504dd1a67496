#include "AtomicFile.h"
#include "FailingFileSystem.h"
#include "TestFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

using namespace tessimor;

namespace {

class AtomicFileTest : public testing::Test {
protected:
    TestFolder folder;
    FailingFileSystem fileSystem;
    std::filesystem::path target = folder.path() / "state.json";
};

using AtomicFileWrite = AtomicFileTest;
using AtomicFilePrivateFolder = AtomicFileTest;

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
    EXPECT_EQ(namesIn(folder.path()), std::set<std::string>{"state.json"});
}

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
    const mode_t previous = ::umask(0377);
    const bool written = AtomicFile::write(fileSystem, target, "bytes");
    ::umask(previous);

    ASSERT_TRUE(written);
    EXPECT_EQ(permissionsOf(target), 0600u);
    EXPECT_EQ(readBytes(target), "bytes");
}

TEST_F(AtomicFileWrite, FlushesTheFileBeforeTheRenameAndTheFolderAfterIt)
{
    ASSERT_TRUE(AtomicFile::write(fileSystem, target, "bytes"));

    const auto& log = fileSystem.log();
    const size_t fileFlush = positionOf(log, FileSystemCall::fsync);
    const size_t rename = positionOf(log, FileSystemCall::rename);
    const size_t folderFlush = positionOf(log, FileSystemCall::fsync, rename);
    const size_t modeChange = positionOf(log, FileSystemCall::chmod);
    EXPECT_LT(fileFlush, rename);
    EXPECT_LT(folderFlush, log.size());
    EXPECT_LT(folderFlush, modeChange);
    EXPECT_LT(modeChange, log.size());
}

TEST_F(AtomicFileWrite, FailsAndCreatesNothingInAMissingFolder)
{
    EXPECT_FALSE(AtomicFile::write(fileSystem, folder.path() / "missing" / "state.json", "bytes"));
    EXPECT_TRUE(namesIn(folder.path()).empty());
}

TEST_F(AtomicFilePrivateFolder, CreatesEachMissingFolder0700AndRecordsItInItsParent)
{
    const auto created = folder.path() / "data" / "TessimorMacBridge";

    ASSERT_TRUE(AtomicFile::createPrivateFolder(fileSystem, created));

    EXPECT_EQ(permissionsOf(folder.path() / "data"), 0700u);
    EXPECT_EQ(permissionsOf(created), 0700u);
    EXPECT_EQ(fileSystem.calls(FileSystemCall::fsync), 2);
}

TEST_F(AtomicFilePrivateFolder, NarrowsAnExistingWiderFolderAndKeepsItsContent)
{
    const auto existing = folder.path() / "TessimorMacBridge";
    std::filesystem::create_directory(existing);
    ::chmod(existing.c_str(), 0777);
    writeBytes(existing / "kept", "kept");

    ASSERT_TRUE(AtomicFile::createPrivateFolder(fileSystem, existing));

    EXPECT_EQ(permissionsOf(existing), 0700u);
    EXPECT_EQ(readBytes(existing / "kept"), "kept");
    EXPECT_EQ(fileSystem.calls(FileSystemCall::fsync), 0);
}

TEST_F(AtomicFilePrivateFolder, RefusesAFileWhereAFolderBelongs)
{
    const auto file = folder.path() / "file";
    writeBytes(file, "");
    ::chmod(file.c_str(), 0644);

    EXPECT_FALSE(AtomicFile::createPrivateFolder(fileSystem, file));
    EXPECT_FALSE(AtomicFile::createPrivateFolder(fileSystem, file / "below"));
    EXPECT_EQ(permissionsOf(file), 0644u);
}
