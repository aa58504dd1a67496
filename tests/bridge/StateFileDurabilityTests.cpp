/*
 * Proves that a failure at any single file-system call during save or open leaves the disk
 * consistent. Each test first runs the operation once without faults, with a CallCounter recording
 * every call it made. It then repeats the operation in a fresh folder once for each call
 * occurrence and each of EIO and ENOSPC. Each run checks what is left on disk and that the object
 * refuses to write afterwards.
 */
#include "Bridge/MacBridgeStateFile.h"
#include "FailingFileSystem.h"
#include "JsonFields.h"
#include "StateFileSamples.h"
#include "TestFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

using namespace tessimor;
using Saved = MacBridgeStateFile::Saved;

namespace {

// The only names the bridge folder may hold after any save, failed or not.
const std::set<std::string> expectedNames = {"companion.lock", "settings-and-receipts.json"};

// One planned failure: the occurrence-th call of the given kind, counted from 1, fails with error.
struct Fault {
    FileSystemCall call;
    int occurrence;
    int error;
};

// Labels a fault by call kind, occurrence and the error's strerror text, so a failing case can be
// told apart in the trace.
std::string describe(const Fault& fault)
{
    return std::string(nameOf(fault.call)) + " #" + std::to_string(fault.occurrence) + ": "
        + std::strerror(fault.error);
}

// Counts the calls made from its creation on, so that each of them can be made
// to fail in turn, with each error that a full or broken disk gives.
class CallCounter {
public:
    explicit CallCounter(const FailingFileSystem& fileSystem)
        : fileSystem_(fileSystem)
    {
        for (const auto call : allFileSystemCalls)
            start_[call] = fileSystem.calls(call);
    }

    // If five writes were counted since creation, this gives ten write faults: occurrences 1 to 5,
    // each with EIO and with ENOSPC.
    std::vector<Fault> everyFault() const
    {
        std::vector<Fault> faults;
        for (const auto call : allFileSystemCalls)
            for (int occurrence = 1; occurrence <= fileSystem_.calls(call) - start_.at(call); ++occurrence)
                for (const int error : {EIO, ENOSPC})
                    faults.push_back({call, occurrence, error});
        return faults;
    }

private:
    const FailingFileSystem& fileSystem_;
    std::map<FileSystemCall, int> start_;
};

// Writes go in small pieces, so that a failure can strike in the middle of the bytes.
constexpr size_t writePiece = 64;

// A state file holding version 1, written and closed by an earlier run.
void placeVersionOne(FailingFileSystem& fileSystem, const std::filesystem::path& dataHome)
{
    MacBridgeStateFile earlier(fileSystem, dataHome);
    ASSERT_TRUE(earlier.open());
    ASSERT_TRUE(earlier.save(sampleSaved(1)));
}

} // namespace

// A save is cut short at each call in turn. Afterwards the state file decodes as version 2 if the
// rename succeeded, otherwise as version 1; no temporary file remains, and a further save does
// nothing.
TEST(MacBridgeStateFileDurability, AFailedSaveAtAnySystemCallLeavesOneCompleteVersionAndNoTemporaryFile)
{
    std::vector<Fault> faults;
    {
        TestFolder folder;
        FailingFileSystem fileSystem;
        fileSystem.limitWritesTo(writePiece);
        placeVersionOne(fileSystem, folder.path());
        MacBridgeStateFile storage(fileSystem, folder.path());
        ASSERT_TRUE(storage.open());
        const CallCounter counter(fileSystem);
        ASSERT_TRUE(storage.save(sampleSaved(2)));
        faults = counter.everyFault();
    }
    const auto writeFaults
        = std::ranges::count_if(faults, [](const Fault& fault) { return fault.call == FileSystemCall::write; });
    // Each write occurrence yields two faults, so six write faults mean at least three 64-byte
    // writes. This ensures some failures land in the middle of the file.
    ASSERT_GE(writeFaults, 2 * 3) << "the new version must take several writes";

    for (const auto& fault : faults) {
        SCOPED_TRACE(describe(fault));
        TestFolder folder;
        const auto bridgeFolder = folder.path() / "TessimorMacBridge";
        FailingFileSystem fileSystem;
        fileSystem.limitWritesTo(writePiece);
        placeVersionOne(fileSystem, folder.path());
        MacBridgeStateFile storage(fileSystem, folder.path());
        ASSERT_EQ(storage.open(), sampleSaved(1));
        fileSystem.clearLog();
        fileSystem.failCall(fault.call, fault.occurrence, fault.error);

        EXPECT_FALSE(storage.save(sampleSaved(2)));

        // Confirms the planned fault was actually reached, so no case passes by never failing.
        ASSERT_TRUE(fileSystem.allFaultsFired());
        const bool replaced = fileSystem.succeeded(FileSystemCall::rename);
        EXPECT_EQ(decodeJson<Saved>(readBytes(bridgeFolder / "settings-and-receipts.json")),
            replaced ? sampleSaved(2) : sampleSaved(1));
        EXPECT_EQ(namesIn(bridgeFolder), expectedNames);
        EXPECT_FALSE(storage.healthy());

        const auto onDisk = snapshotOf(bridgeFolder);
        fileSystem.clearLog();
        EXPECT_FALSE(storage.save(sampleSaved(3)));
        EXPECT_TRUE(fileSystem.log().empty());
        EXPECT_EQ(snapshotOf(bridgeFolder), onDisk);
    }
}

// Opening is cut short at each call, both on a first start where even the data home is missing and
// over an existing file. open() must return nullopt, leave the object unhealthy and refusing
// saves, and create or change no state file.
TEST(MacBridgeStateFileDurability, AFailedOpeningAtAnySystemCallChangesNoFileAndNeverWrites)
{
    using Prepare = std::function<void(FailingFileSystem&, const std::filesystem::path& dataHome)>;
    struct Start {
        std::string name;
        Prepare prepare;
    };
    const std::vector<Start> starts = {
        {"first start, data home created too", [](FailingFileSystem&, const std::filesystem::path&) {}},
        {"existing state file", placeVersionOne},
    };
    for (const auto& start : starts) {
        std::vector<Fault> faults;
        {
            TestFolder folder;
            FailingFileSystem fileSystem;
            const auto dataHome = folder.path() / "share";
            start.prepare(fileSystem, dataHome);
            MacBridgeStateFile storage(fileSystem, dataHome);
            const CallCounter counter(fileSystem);
            ASSERT_TRUE(storage.open());
            faults = counter.everyFault();
        }
        // Requires at least six call occurrences, each counted twice for the two errors.
        ASSERT_GE(faults.size(), 2u * 6) << start.name;

        for (const auto& fault : faults) {
            SCOPED_TRACE(start.name + ", " + describe(fault));
            TestFolder folder;
            const auto dataHome = folder.path() / "share";
            const auto bridgeFolder = dataHome / "TessimorMacBridge";
            FailingFileSystem fileSystem;
            start.prepare(fileSystem, dataHome);
            // On a first start there is no folder yet; the empty snapshot marks that case for the
            // check below.
            const auto before = std::filesystem::exists(bridgeFolder) ? snapshotOf(bridgeFolder) : FolderSnapshot{};
            MacBridgeStateFile storage(fileSystem, dataHome);
            fileSystem.failCall(fault.call, fault.occurrence, fault.error);

            EXPECT_EQ(storage.open(), std::nullopt);

            ASSERT_TRUE(fileSystem.allFaultsFired());
            EXPECT_FALSE(storage.healthy());
            EXPECT_FALSE(storage.save(sampleSaved(2)));
            if (before.empty())
                EXPECT_FALSE(std::filesystem::exists(bridgeFolder / "settings-and-receipts.json"));
            else
                EXPECT_EQ(snapshotOf(bridgeFolder), before);
        }
    }
}
