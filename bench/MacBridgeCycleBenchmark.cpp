// One full poll cycle of the bridge store (status, claim, dispatch, the save
// before the send, delivery through the real runner process, the save after
// it, ack and the save of the confirmation) with a ledger of 100,000 receipts
// already on disk, and of 1,000 and 10,000 to show how the cost grows with the
// ledger.
// Real parts wherever the cycle's time goes: libcurl over TLS to the fake
// cloud service on loopback, the real file system in a temporary data home,
// the real `tessimor-messages` runner. Only the keychain (in memory) and the
// clock (virtual, to start each cycle at once) are doubles.
//
// Each cycle is split into the time spent in the file system (the atomic
// writes of the state file), waiting on the network, waiting on the runner,
// and the rest: the main thread's own work (encoding the ledger, finding the
// unconfirmed receipts, decoding answers).
//
// The state file on its own: a save next to the floor of writing the same
// bytes durably with plain POSIX calls, an opening next to the floor of
// reading the same bytes, and the peak memory of both; each also as the
// application did it before (nlohmann/json's tree, kept in the tests as the
// reference coder), in the same run. Then the parts: encoding, decoding and
// finding the unconfirmed receipts.
//
// Set TMPDIR to choose the disk the data home lives on; tmpfs makes every
// fsync free and the figures meaningless.

#include "AtomicFile.h"
#include "BenchmarkSupport.h"
#include "Bridge/MacBridgeCredential.h"
#include "Bridge/MacBridgeStateFile.h"
#include "Bridge/MacBridgeStore.h"
#include "FakeCloudService.h"
#include "FakeKeychain.h"
#include "JsonFields.h"
#include "JsonWriter.h"
#include "Platform/CurlHttpTransport.h"
#include "Platform/FileSystem.h"
#include "Platform/ProcessScriptHost.h"
#include "QtText.h"
#include "RecipientAddress.h"
#include "ReferenceStateFilesJson.h"
#include "StateFileSamples.h"
#include "TestFolder.h"
#include "VirtualClock.h"

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <QCoreApplication>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessimor::bench {
namespace {

constexpr int ledgerSize = 100'000;
constexpr const char* accountId = "0123456789abcdef0123456789abcdef";
constexpr const char* recipient = "+14155550100";
constexpr const char* messageBody
    = "Running ten minutes late, the train is stuck outside the station. Start without me and order the "
      "usual for me please; I will be there before the dessert arrives.";

// The file system calls of the state file's atomic writes, timed.
class TimedFileSystem final : public FileSystem {
public:
    Stopwatch::duration spent{};
    int64_t renames = 0; // one per completed atomic write

    int open(const std::filesystem::path& path, int flags, mode_t mode) override
    {
        const TimedSpan span(spent);
        return real_.open(path, flags, mode);
    }
    ssize_t write(int descriptor, const void* bytes, size_t count) override
    {
        const TimedSpan span(spent);
        return real_.write(descriptor, bytes, count);
    }
    int fsync(int descriptor) override
    {
        const TimedSpan span(spent);
        return real_.fsync(descriptor);
    }
    int close(int descriptor) override
    {
        const TimedSpan span(spent);
        return real_.close(descriptor);
    }
    int fchmod(int descriptor, mode_t mode) override
    {
        const TimedSpan span(spent);
        return real_.fchmod(descriptor, mode);
    }
    int fstat(int descriptor, struct stat& status) override
    {
        const TimedSpan span(spent);
        return real_.fstat(descriptor, status);
    }
    int mkdir(const std::filesystem::path& path, mode_t mode) override
    {
        const TimedSpan span(spent);
        return real_.mkdir(path, mode);
    }
    int rename(const std::filesystem::path& from, const std::filesystem::path& to) override
    {
        const TimedSpan span(spent);
        ++renames;
        return real_.rename(from, to);
    }
    int unlink(const std::filesystem::path& path) override
    {
        const TimedSpan span(spent);
        return real_.unlink(path);
    }
    int flock(int descriptor, int operation) override
    {
        const TimedSpan span(spent);
        return real_.flock(descriptor, operation);
    }
    std::optional<std::string> readFile(const std::filesystem::path& path) override
    {
        const TimedSpan span(spent);
        return real_.readFile(path);
    }

private:
    PosixFileSystem real_;
};

// The time from sending a request to its answer reaching the main thread.
class TimedHttpTransport final : public HttpTransport {
public:
    explicit TimedHttpTransport(HttpTransport& real)
        : real_(real)
    {
    }

    Stopwatch::duration spent{};
    int64_t requests = 0;

    QCoro::Task<HttpResponse> post(HttpRequest request) override
    {
        ++requests;
        const TimedSpan span(spent);
        co_return co_await real_.post(std::move(request));
    }

private:
    HttpTransport& real_;
};

// The time the main thread is held by the runner process.
class TimedScriptHost final : public ScriptHost {
public:
    explicit TimedScriptHost(ScriptHost& real)
        : real_(real)
    {
    }

    Stopwatch::duration spent{};
    int64_t runs = 0;

    Result run(std::string_view source, std::string_view handler, const std::vector<std::string>& arguments) override
    {
        ++runs;
        const TimedSpan span(spent);
        return real_.run(source, handler, arguments);
    }

private:
    ScriptHost& real_;
};

MacBridgeStateFile::Saved seededState(int receipts)
{
    // Restored in identifier order, as a ledger read from its file is: one at
    // a time in random order would cost a shift of the ledger per receipt.
    std::vector<std::string> ids;
    for (int number = 0; number < receipts; ++number)
        ids.push_back(Uuid::random().text());
    std::ranges::sort(ids);
    MacBridgeStateFile::Saved saved{{recipient}, false, {}};
    for (size_t number = 0; number < ids.size(); ++number) {
        // Mostly sent, some refused recipients, a few unconfirmed sends; all
        // confirmed by the service, as a long-used ledger is.
        const auto state = number % 50 == 0 ? MacReceiptState::rejected
            : number % 97 == 0              ? MacReceiptState::uncertain
                                            : MacReceiptState::sent;
        saved.ledger.restore({ids[number], accountId, state, true});
    }
    return saved;
}

nlohmann::json claimedDraft()
{
    return {{"draft", MacBridgeDraft{Uuid::random().text(), messageBody, recipient}}};
}

// A bridge store paired with the fake service over a data home that holds a
// long ledger, its first cycle run.
class BridgeWorld {
public:
    TestFolder folder;
    std::filesystem::path dataHome = folder.path() / "data";
    std::filesystem::path stateFile = dataHome / MacBridgeStateFile::folderName / MacBridgeStateFile::stateFileName;
    FakeCloudService service;
    CurlHttpTransport curl{service.routing()};
    TimedHttpTransport transport{curl};
    ProcessScriptHost runner{TESSIMOR_MESSAGES_RUNNER};
    TimedScriptHost messages{runner};
    TimedFileSystem fileSystem;
    FakeKeychain keychain;
    VirtualClock clock;
    std::unique_ptr<MacBridgeStore> store;

    explicit BridgeWorld(int receipts)
    {
        // The runner writes what it delivers into the same data home.
        ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
        std::filesystem::create_directories(stateFile.parent_path());
        std::filesystem::permissions(stateFile.parent_path(), std::filesystem::perms::owner_all);
        writeBytes(stateFile, stateFileText(seededState(receipts)));
        saveCredential(keychain,
            {"https://app.tessimor.ai", "ts_im_" + std::string(43, 'A'), accountId,
                clock.nowMilliseconds() + int64_t{10} * 365 * 24 * 3600 * 1000});

        service.answer("status",
            FakeCloudAnswer::json(
                {{"name", "Ada's account"}, {"running", true}, {"verovovirReady", true}, {"companionOnline", true}}));
        service.answer("claim", FakeCloudAnswer::json({{"draft", nullptr}}));
        service.answer("ack", FakeCloudAnswer::json({{"ok", true}}));

        // The store runs its first cycle as it starts: a warm-up.
        service.answerOnce("claim", FakeCloudAnswer::json(claimedDraft()));
        store = std::make_unique<MacBridgeStore>(
            dataHome, fileSystem, keychain, transport, messages, clock, "Benchmark Computer");
        waitForCycleEnd();
    }

    ~BridgeWorld()
    {
        // Lets the polling task wake once, see the cancellation and end.
        store.reset();
        clock.advance(MacBridgeStore::pauseBetweenCycles);
    }

    BridgeWorld(const BridgeWorld&) = delete;
    BridgeWorld& operator=(const BridgeWorld&) = delete;

    // A cycle has ended once the polling task sleeps again.
    void waitForCycleEnd()
    {
        while (clock.sleeperCount() == 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }

    // Whether the last cycle delivered and had its receipt confirmed.
    std::optional<std::string> problem(size_t receiptsBefore) const
    {
        if (store->error())
            return store->error();
        if (store->paused() || store->recentResult() != qtText(MacBridgeStore::handedToMessages))
            return "the cycle did not hand the draft to Messages";
        if (store->ledger().size() != receiptsBefore + 1)
            return "the cycle did not record a new receipt";
        if (!store->ledger().pendingAcknowledgements(accountId).empty())
            return "a receipt is left unconfirmed";
        return std::nullopt;
    }
};

void BM_BridgePollCycle(benchmark::State& state)
{
    BridgeWorld world(static_cast<int>(state.range(0)));
    if (const auto problem = world.problem(static_cast<size_t>(state.range(0)))) {
        state.SkipWithError(("warm-up cycle: " + *problem).c_str());
        return;
    }

    Stopwatch::duration saving{}, network{}, runner{}, cycles{};
    int64_t saves = 0, requests = 0, runs = 0;
    for (auto _ : state) {
        world.service.answerOnce("claim", FakeCloudAnswer::json(claimedDraft()));
        const auto receiptsBefore = world.store->ledger().size();
        const auto savingBefore = world.fileSystem.spent;
        const auto networkBefore = world.transport.spent;
        const auto runnerBefore = world.messages.spent;
        const auto savesBefore = world.fileSystem.renames;
        const auto requestsBefore = world.transport.requests;
        const auto runsBefore = world.messages.runs;

        const auto started = Stopwatch::now();
        world.clock.advance(MacBridgeStore::pauseBetweenCycles);
        world.waitForCycleEnd();
        cycles += Stopwatch::now() - started;

        saving += world.fileSystem.spent - savingBefore;
        network += world.transport.spent - networkBefore;
        runner += world.messages.spent - runnerBefore;
        saves += world.fileSystem.renames - savesBefore;
        requests += world.transport.requests - requestsBefore;
        runs += world.messages.runs - runsBefore;
        if (const auto problem = world.problem(receiptsBefore)) {
            state.SkipWithError(problem->c_str());
            return;
        }
    }

    using benchmark::Counter;
    const auto perCycle = Counter::kAvgIterations;
    state.counters["cycleMs"] = Counter(millisecondsOf(cycles), perCycle);
    state.counters["saveMs"] = Counter(millisecondsOf(saving), perCycle);
    state.counters["networkMs"] = Counter(millisecondsOf(network), perCycle);
    state.counters["runnerMs"] = Counter(millisecondsOf(runner), perCycle);
    state.counters["otherMs"] = Counter(millisecondsOf(cycles - saving - network - runner), perCycle);
    state.counters["saves"] = Counter(static_cast<double>(saves), perCycle);
    state.counters["requests"] = Counter(static_cast<double>(requests), perCycle);
    state.counters["runs"] = Counter(static_cast<double>(runs), perCycle);
    state.counters["stateFileBytes"] = static_cast<double>(std::filesystem::file_size(world.stateFile));
}
BENCHMARK(BM_BridgePollCycle)
    ->Arg(ledgerSize / 100)
    ->Arg(ledgerSize / 10)
    ->Arg(ledgerSize)
    ->Iterations(8)
    ->Repetitions(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The state file of a long ledger in a data home of its own, opened.
class StateFileParts {
public:
    TestFolder folder;
    PosixFileSystem fileSystem;
    std::optional<MacBridgeStateFile> stateFile;
    MacBridgeStateFile::Saved saved;
    std::string bytes;

    explicit StateFileParts(int receipts)
        : saved(seededState(receipts))
        , bytes(stateFileText(saved))
    {
        writeBytes(folder.path() / "seed.json", bytes);
        reopen();
    }

    // A new state file object on the same folder: the lock is taken anew.
    MacBridgeStateFile& reopen()
    {
        stateFile.reset();
        stateFile.emplace(fileSystem, folder.path());
        if (!stateFile->open())
            throw std::runtime_error("cannot open the state file");
        return *stateFile;
    }

    std::filesystem::path floorTarget() const { return stateFile->folder() / "floor.json"; }
};

// The save as the application did it before: the record built into
// nlohmann/json's tree, written out as text, and the same atomic write.
bool saveAsBefore(FileSystem& fileSystem, const std::filesystem::path& target, const MacBridgeStateFile::Saved& saved)
{
    const MacBridgeStateFile::Saved copy{saved.allowed, saved.paused, saved.ledger}; // the store's copy
    return AtomicFile::write(fileSystem, target, encodeJson(copy));
}

// The opening as the application did it before, less the lock: the file read,
// decoded through nlohmann/json's tree and its contacts checked.
bool openAsBefore(const std::filesystem::path& file)
{
    const auto saved = decodeJson<MacBridgeStateFile::Saved>(readFloor(file));
    return std::ranges::all_of(
        saved.allowed, [](const auto& contact) { return RecipientAddress::normalized(contact, false) == contact; });
}

// A whole save (encode and atomic write) and the same save as before,
// interleaved with the floor, so that all three see the same load of the
// shared machine.
void BM_BridgeStateFileSave(benchmark::State& state)
{
    StateFileParts parts(static_cast<int>(state.range(0)));
    Stopwatch::duration saving{}, before{}, floor{};
    for (auto _ : state) {
        const auto started = Stopwatch::now();
        if (!parts.stateFile->save(parts.saved)) {
            state.SkipWithError("the state file was not saved");
            return;
        }
        const auto saved = Stopwatch::now();
        writeDurablyFloor(parts.floorTarget(), parts.bytes);
        const auto floored = Stopwatch::now();
        if (!saveAsBefore(parts.fileSystem, parts.stateFile->file(), parts.saved)) {
            state.SkipWithError("the state file was not saved as before");
            return;
        }
        before += Stopwatch::now() - floored;
        floor += floored - saved;
        saving += saved - started;
        state.SetIterationTime(secondsOf(saved - started));
    }
    using benchmark::Counter;
    state.counters["bytes"] = static_cast<double>(parts.bytes.size());
    state.counters["saveMs"] = Counter(millisecondsOf(saving), Counter::kAvgIterations);
    state.counters["beforeMs"] = Counter(millisecondsOf(before), Counter::kAvgIterations);
    state.counters["floorMs"] = Counter(millisecondsOf(floor), Counter::kAvgIterations);
    state.counters["ratioToFloor"] = secondsOf(saving) / secondsOf(floor);
    state.counters["beforeRatioToFloor"] = secondsOf(before) / secondsOf(floor);
}
BENCHMARK(BM_BridgeStateFileSave)
    ->Arg(ledgerSize / 100)
    ->Arg(ledgerSize)
    ->Iterations(10)
    ->Repetitions(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Opening the state file (folder, lock, read, decode, contact checks) and the
// opening as before, interleaved with the floor of reading the same bytes.
void BM_BridgeStateFileOpen(benchmark::State& state)
{
    StateFileParts parts(static_cast<int>(state.range(0)));
    parts.stateFile->save(parts.saved);
    const auto file = parts.stateFile->file();
    Stopwatch::duration opening{}, before{}, reading{};
    for (auto _ : state) {
        parts.stateFile.reset();
        returnFreeMemory();
        const auto started = Stopwatch::now();
        parts.stateFile.emplace(parts.fileSystem, parts.folder.path());
        const auto opened = parts.stateFile->open();
        const auto ready = Stopwatch::now();
        if (!opened || opened->ledger.size() != parts.saved.ledger.size()) {
            state.SkipWithError("the state file did not open in full");
            return;
        }
        returnFreeMemory();
        const auto readStarted = Stopwatch::now();
        benchmark::DoNotOptimize(readFloor(file));
        const auto read = Stopwatch::now();
        if (!openAsBefore(file)) {
            state.SkipWithError("the state file did not open as before");
            return;
        }
        before += Stopwatch::now() - read;
        reading += read - readStarted;
        opening += ready - started;
        state.SetIterationTime(secondsOf(ready - started));
    }
    using benchmark::Counter;
    state.counters["bytes"] = static_cast<double>(parts.bytes.size());
    state.counters["openMs"] = Counter(millisecondsOf(opening), Counter::kAvgIterations);
    state.counters["beforeMs"] = Counter(millisecondsOf(before), Counter::kAvgIterations);
    state.counters["readMs"] = Counter(millisecondsOf(reading), Counter::kAvgIterations);
    state.counters["ratioToRead"] = secondsOf(opening) / secondsOf(reading);
    state.counters["beforeRatioToRead"] = secondsOf(before) / secondsOf(reading);
}
BENCHMARK(BM_BridgeStateFileOpen)
    ->Arg(ledgerSize / 100)
    ->Arg(ledgerSize)
    ->Iterations(10)
    ->Repetitions(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The most memory one save and one opening need above what the process held
// before, next to the file's size; and the same as before.
void BM_BridgeStateFileMemory(benchmark::State& state)
{
    StateFileParts parts(static_cast<int>(state.range(0)));
    const auto file = parts.stateFile->file();
    double saving = 0, opening = 0, savingBefore = 0, openingBefore = 0;
    for (auto _ : state) {
        {
            const PeakMemory peak;
            parts.stateFile->save(parts.saved);
            saving = peak.megabytesAboveIdle();
        }
        {
            const PeakMemory peak;
            saveAsBefore(parts.fileSystem, file, parts.saved);
            savingBefore = peak.megabytesAboveIdle();
        }
        parts.stateFile.reset();
        {
            const PeakMemory peak;
            parts.stateFile.emplace(parts.fileSystem, parts.folder.path());
            const auto opened = parts.stateFile->open();
            opening = peak.megabytesAboveIdle();
            benchmark::DoNotOptimize(opened);
        }
        {
            const PeakMemory peak;
            auto opened = decodeJson<MacBridgeStateFile::Saved>(readFloor(file));
            openingBefore = peak.megabytesAboveIdle();
            benchmark::DoNotOptimize(opened);
        }
    }
    const double fileMegabytes = static_cast<double>(parts.bytes.size()) / (1024.0 * 1024.0);
    state.counters["fileMB"] = fileMegabytes;
    state.counters["saveMB"] = saving;
    state.counters["openMB"] = opening;
    state.counters["saveBeforeMB"] = savingBefore;
    state.counters["openBeforeMB"] = openingBefore;
    state.counters["saveRatioToFile"] = saving / fileMegabytes;
    state.counters["openRatioToFile"] = opening / fileMegabytes;
}
BENCHMARK(BM_BridgeStateFileMemory)->Arg(ledgerSize)->Iterations(1)->Repetitions(3);

// The parts, now and as before.
void BM_BridgeEncode(benchmark::State& state)
{
    const StateFileParts parts(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        JsonWriter writer;
        MacBridgeStateFile::encode(writer, parts.saved);
        benchmark::DoNotOptimize(writer.finished());
    }
    state.counters["bytes"] = static_cast<double>(parts.bytes.size());
}
BENCHMARK(BM_BridgeEncode)->Arg(ledgerSize / 100)->Arg(ledgerSize)->Repetitions(5)->Unit(benchmark::kMillisecond);

void BM_BridgeEncodeBefore(benchmark::State& state)
{
    const StateFileParts parts(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const MacBridgeStateFile::Saved copy{parts.saved.allowed, parts.saved.paused, parts.saved.ledger};
        auto bytes = encodeJson(copy);
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_BridgeEncodeBefore)->Arg(ledgerSize / 100)->Arg(ledgerSize)->Repetitions(5)->Unit(benchmark::kMillisecond);

void BM_BridgeDecode(benchmark::State& state)
{
    const StateFileParts parts(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto saved = MacBridgeStateFile::decode(parts.bytes);
        benchmark::DoNotOptimize(saved);
    }
}
BENCHMARK(BM_BridgeDecode)->Arg(ledgerSize / 100)->Arg(ledgerSize)->Repetitions(5)->Unit(benchmark::kMillisecond);

void BM_BridgeDecodeBefore(benchmark::State& state)
{
    const StateFileParts parts(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto saved = decodeJson<MacBridgeStateFile::Saved>(parts.bytes);
        benchmark::DoNotOptimize(saved);
    }
}
BENCHMARK(BM_BridgeDecodeBefore)->Arg(ledgerSize / 100)->Arg(ledgerSize)->Repetitions(5)->Unit(benchmark::kMillisecond);

void BM_BridgePendingAcknowledgements(benchmark::State& state)
{
    const StateFileParts parts(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto pending = parts.saved.ledger.pendingAcknowledgements(accountId);
        benchmark::DoNotOptimize(pending);
    }
}
BENCHMARK(BM_BridgePendingAcknowledgements)->Arg(ledgerSize)->Repetitions(5)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace tessimor::bench

int main(int argc, char** argv)
{
    return tessimor::bench::runBenchmarks(argc, argv);
}
