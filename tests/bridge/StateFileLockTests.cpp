/*
 * Checks the lock that MacBridgeStateFile takes on open against other would-be holders. These are
 * a second object in the same process, a separate process running the lock probe, and a child
 * spawned while the lock is held. A refused opener must change nothing on disk, and the lock must
 * be free again once the holder is closed or destroyed.
 */
#include "Bridge/MacBridgeStateFile.h"
#include "StateFileSamples.h"
#include "TestFolder.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tessimor;

namespace {

// Runs a program to its end and answers its exit status, or -1.
int runToEnd(const std::vector<std::string>& arguments)
{
    // Returns -1 in three cases: spawning fails, waitpid reports another process, or the child
    // ended by a signal rather than by exiting.
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    // posix_spawn takes argv[0] as a path and does not search PATH.
    if (posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// Opens the state file of `dataHome` in a second process: 0 when it could, 1 when refused.
int openInAnotherProcess(const std::filesystem::path& dataHome)
{
    // STATE_FILE_LOCK_PROBE names the probe program; its exit status is the answer.
    return runToEnd({STATE_FILE_LOCK_PROBE, dataHome.string()});
}

// Uses PosixFileSystem rather than a fake, because the lock has to be visible to a real second
// process.
class MacBridgeStateFileLock : public testing::Test {
protected:
    TestFolder folder;
    PosixFileSystem fileSystem;
    std::filesystem::path dataHome = folder.path();
    std::filesystem::path bridgeFolder = dataHome / "TessimorMacBridge";
};

} // namespace

TEST_F(MacBridgeStateFileLock, AnotherProcessIsRefusedWhileItIsHeldChangesNothingAndSucceedsAfterClose)
{
    MacBridgeStateFile first(fileSystem, dataHome);
    ASSERT_TRUE(first.open());
    ASSERT_TRUE(first.save(sampleSaved(2)));
    const auto onDisk = snapshotOf(bridgeFolder);

    EXPECT_EQ(openInAnotherProcess(dataHome), 1);
    EXPECT_EQ(snapshotOf(bridgeFolder), onDisk);

    first.close();
    EXPECT_EQ(openInAnotherProcess(dataHome), 0);
    EXPECT_EQ(snapshotOf(bridgeFolder), onDisk);
}

// Refusal also works within one process: the first object keeps saving meanwhile, and once it is
// destroyed a third object reads the first's last save.
TEST_F(MacBridgeStateFileLock, ASecondObjectInTheSameProcessIsRefusedUntilTheFirstGoesAway)
{
    auto first = std::make_unique<MacBridgeStateFile>(fileSystem, dataHome);
    ASSERT_TRUE(first->open());
    ASSERT_TRUE(first->save(sampleSaved(1)));

    MacBridgeStateFile second(fileSystem, dataHome);
    EXPECT_EQ(second.open(), std::nullopt);
    EXPECT_FALSE(second.save(sampleSaved(2)));
    EXPECT_TRUE(first->save(sampleSaved(3)));

    first.reset();
    MacBridgeStateFile third(fileSystem, dataHome);
    EXPECT_EQ(third.open(), sampleSaved(3));
}

// A temporary file of the holder's save in progress must survive openers that are refused; only
// the next object to get the lock removes it.
TEST_F(MacBridgeStateFileLock, OnlyTheHolderRemovesTheTemporaryFilesOfSaves)
{
    auto holder = std::make_unique<MacBridgeStateFile>(fileSystem, dataHome);
    ASSERT_TRUE(holder->open());
    // Stands for a save of the holder that is under way.
    const auto underWay = bridgeFolder / ".settings-and-receipts.json.0F3C2A4E-1B2D-4C5E-8F90-A1B2C3D4E5F6.tmp";
    writeBytes(underWay, "partial");

    MacBridgeStateFile second(fileSystem, dataHome);
    EXPECT_EQ(second.open(), std::nullopt);
    EXPECT_EQ(openInAnotherProcess(dataHome), 1);
    EXPECT_TRUE(std::filesystem::exists(underWay));

    holder.reset();
    MacBridgeStateFile next(fileSystem, dataHome);
    ASSERT_TRUE(next.open());
    EXPECT_FALSE(std::filesystem::exists(underWay));
}

// cat is spawned while the lock is held and kept alive by its open stdin pipe. The lock must still
// be free once the holder is destroyed, so the child must not have inherited it.
TEST_F(MacBridgeStateFileLock, AChildProcessStartedWhileItIsHeldDoesNotKeepIt)
{
    auto first = std::make_unique<MacBridgeStateFile>(fileSystem, dataHome);
    ASSERT_TRUE(first->open());
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    // The child keeps only the read end, so cat sees end of input once the parent closes its write
    // end.
    posix_spawn_file_actions_addclose(&actions, input[1]);
    char cat[] = "/bin/cat";
    char* argv[] = {cat, nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, cat, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its read end; only cat reads from the pipe.
    close(input[0]);

    first.reset();
    MacBridgeStateFile second(fileSystem, dataHome);
    const bool opened = second.open().has_value();

    // Closing the write end ends cat's input, so waitpid returns.
    close(input[1]);
    waitpid(child, nullptr, 0);
    EXPECT_TRUE(opened);
}
