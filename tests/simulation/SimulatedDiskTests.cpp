// The simulated disk keeps across a crash what a real disk keeps and no more;
// the simulation's verdicts on durability are only as good as this.

#include "AtomicFile.h"
#include "ProcessFileSystem.h"

#include <gtest/gtest.h>

#include <sys/file.h>

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tessimor {
namespace {

const std::filesystem::path folder = "/home/ada/data";
const std::filesystem::path target = folder / "state.json";

// Each test gets one disk, one running process numbered 1 and a file system over them; `faults`
// starts with every rate at zero, so `inject` never fires here unless a test raises a rate.
class SimulatedDiskTest : public testing::Test {
protected:
    SimulatedDisk disk;
    Process process{1};
    Faults faults;
    // A fixed seed, so the crash choices that tests leave to this stream repeat on every run.
    Random random{7};
    Trace trace;
    Violations violations;
    // Holds references to the members above, which are declared first and so are built before it.
    ProcessFileSystem files{disk, process, faults, random, trace, violations};

    void SetUp() override { disk.makeDurableFolders(folder); }

    // Writes a file with the plain calls, flushing what `flush` says.
    void writeFile(const std::filesystem::path& path, const std::string& bytes, bool flushData, bool flushFolder)
    {
        // With `O_EXCL` a path can be created only once (a second open fails with `EEXIST`, as a
        // later test checks), so each test writes every path at most once.
        const int descriptor = files.open(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(descriptor, 0);
        ASSERT_EQ(files.write(descriptor, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        if (flushData) {
            ASSERT_EQ(files.fsync(descriptor), 0);
        }
        ASSERT_EQ(files.close(descriptor), 0);
        // Syncing the folder, not the file, is what makes the file's name durable.
        if (flushFolder)
            flushFolderOf(path);
    }

    void flushFolderOf(const std::filesystem::path& path)
    {
        // Opening the parent with `O_DIRECTORY` and syncing that descriptor is the folder flush;
        // the same flags on a plain file give `ENOTDIR`.
        const int descriptor = files.open(path.parent_path(), O_RDONLY | O_DIRECTORY, 0);
        ASSERT_GE(descriptor, 0);
        ASSERT_EQ(files.fsync(descriptor), 0);
        ASSERT_EQ(files.close(descriptor), 0);
    }

    // A set, so the order and any repeats in `possibleAfterCrash` do not matter; `std::nullopt`
    // stands for the file being absent after the crash.
    std::set<std::optional<std::string>> outcomes(const std::filesystem::path& path) const
    {
        const auto possible = disk.possibleAfterCrash(path);
        return {possible.begin(), possible.end()};
    }
};

TEST_F(SimulatedDiskTest, KeepsAcrossACrashOnlyWhatWasFlushed)
{
    using Outcomes = std::set<std::optional<std::string>>;
    writeFile(target, "flushed", true, true);
    // Data and name both flushed: the crash has one outcome only.
    EXPECT_EQ(outcomes(target), (Outcomes{"flushed"}));

    // Data flushed, name not: the file may be gone.
    writeFile(folder / "new.json", "data", true, false);
    EXPECT_EQ(outcomes(folder / "new.json"), (Outcomes{std::nullopt, "data"}));

    // Name flushed, data not: the name survives, the data is not sure to.
    writeFile(folder / "unflushed.json", "data", false, true);
    // The simulated disk answers here with the empty file alone.
    EXPECT_EQ(outcomes(folder / "unflushed.json"), (Outcomes{""}));
}

TEST_F(SimulatedDiskTest, ARenameIsAllOrNothingAndDurableOnlyOnceItsFolderIsFlushed)
{
    using Outcomes = std::set<std::optional<std::string>>;
    writeFile(target, "old", true, true);
    writeFile(folder / "temporary", "new", true, false);
    ASSERT_EQ(files.rename(folder / "temporary", target), 0);
    // Before the folder flush the rename may or may not survive, but never in part: the target
    // holds the old or the new bytes.
    EXPECT_EQ(outcomes(target), (Outcomes{"old", "new"}));
    flushFolderOf(target);
    EXPECT_EQ(outcomes(target), (Outcomes{"new"}));

    // Fifty fresh disks, each crashed with a different seed, so that actual crashes and not just
    // the list of possibilities are checked.
    for (uint64_t seed = 0; seed < 50; ++seed) {
        SimulatedDisk crashed;
        crashed.makeDurableFolders(folder);
        Process writer{1};
        ProcessFileSystem writing{crashed, writer, faults, random, trace, violations};
        ASSERT_TRUE(AtomicFile::write(writing, target, "old"));
        const int descriptor = writing.open(folder / "temporary", O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_EQ(writing.write(descriptor, "new", 3), 3);
        ASSERT_EQ(writing.fsync(descriptor), 0);
        ASSERT_EQ(writing.close(descriptor), 0);
        ASSERT_EQ(writing.rename(folder / "temporary", target), 0);
        // A stream of its own per seed, so each crash draws differently while the fixture's
        // `random` is left untouched.
        Random chance(seed);
        crashed.crash(chance, trace);
        const auto content = crashed.content(target);
        EXPECT_TRUE(content == "old" || content == "new") << "seed " << seed;
    }
}

// With the process dying inside any of its calls and any crash after it,
// the file holds its previous or its new content, complete.
TEST_F(SimulatedDiskTest, AnAtomicWriteLeavesTheOldOrTheNewFileWhereverTheProcessDies)
{
    // Death inside a disk call is the only fault with a non-zero rate, at 15% per drawn call.
    faults.rates[static_cast<size_t>(Fault::deathInDiskCall)] = 0.15;
    int completed = 0;
    for (uint64_t seed = 0; seed < 300; ++seed) {
        SimulatedDisk crashed;
        crashed.makeDurableFolders(folder);
        Process writer{1};
        Random chance(seed);
        // Calm for the first write, so that "old" always lands; `inject` still draws while calm,
        // so the later draws of `chance` keep their places.
        faults.calm = true;
        ProcessFileSystem writing{crashed, writer, faults, chance, trace, violations};
        ASSERT_TRUE(AtomicFile::write(writing, target, "old"));
        faults.calm = false;
        // False when the process died inside one of the write's calls.
        const bool written = AtomicFile::write(writing, target, "new");
        completed += written ? 1 : 0;
        const auto possible = crashed.possibleAfterCrash(target);
        for (const auto& outcome : possible) {
            EXPECT_TRUE(outcome == "old" || outcome == "new") << "seed " << seed;
            // A write that reported success must be durable: no crash may bring back "old".
            if (written) {
                EXPECT_EQ(outcome, "new") << "seed " << seed;
            }
        }
        crashed.crash(chance, trace);
        EXPECT_TRUE(crashed.content(target) == "old" || crashed.content(target) == "new") << "seed " << seed;
    }
    // Both ends must occur: at a rate of 0.15 some seeds die on the way and some finish, so 0 or
    // 300 completions would mean one path went untested.
    EXPECT_GT(completed, 0);
    EXPECT_LT(completed, 300);
}

TEST_F(SimulatedDiskTest, AnswersAsTheSystemCallsDo)
{
    writeFile(target, "x", true, true);
    EXPECT_EQ(files.open(target, O_WRONLY | O_CREAT | O_EXCL, 0600), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(files.mkdir(folder, 0700), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_FALSE(files.readFile(folder / "missing"));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(files.open(target, O_RDONLY | O_DIRECTORY, 0), -1);
    EXPECT_EQ(errno, ENOTDIR);
    // With `O_CREAT`, a missing parent folder still gives `ENOENT`; only the last part of the path
    // is created.
    EXPECT_EQ(files.open(folder / "missing" / "file", O_WRONLY | O_CREAT, 0600), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(files.readFile(target), "x");
}

TEST_F(SimulatedDiskTest, ALockIsHeldUntilItsProcessEnds)
{
    const int held = files.open(folder / "lock", O_RDWR | O_CREAT, 0600);
    // `LOCK_NB` makes a taken lock fail at once with `EWOULDBLOCK` instead of waiting.
    ASSERT_EQ(files.flock(held, LOCK_EX | LOCK_NB), 0);
    Process second{2};
    ProcessFileSystem secondFiles{disk, second, faults, random, trace, violations};
    const int wanted = secondFiles.open(folder / "lock", O_RDWR | O_CREAT, 0600);
    EXPECT_EQ(secondFiles.flock(wanted, LOCK_EX | LOCK_NB), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);

    // Once the holder has ended and the disk has crashed, a new process takes the lock without
    // waiting.
    process.state = Process::State::ended;
    disk.crash(random, trace);
    Process third{3};
    ProcessFileSystem thirdFiles{disk, third, faults, random, trace, violations};
    const int taken = thirdFiles.open(folder / "lock", O_RDWR | O_CREAT, 0600);
    EXPECT_EQ(thirdFiles.flock(taken, LOCK_EX | LOCK_NB), 0);
}

TEST_F(SimulatedDiskTest, AProcessThatEndedMustNotTouchTheDisk)
{
    // A call from an ended process fails with -1, is reported as the first violation, and changes
    // nothing on the disk.
    process.state = Process::State::ended;
    EXPECT_EQ(files.mkdir(folder / "late", 0700), -1);
    EXPECT_TRUE(violations.first());
    EXPECT_FALSE(disk.exists(folder / "late"));
}

} // namespace
} // namespace tessimor
