// One full poll cycle of the bridge store (status, claim, dispatch, the save
// before the send, delivery through the real runner process, the save after
// it, ack and the save of the confirmation) with a ledger of 100,000 receipts
// already on disk, and of 10,000 to show how the cost grows with the ledger.
// Real parts wherever the cycle's time goes: libcurl over TLS to the fake
// cloud service on loopback, the real file system in a temporary data home,
// the real `tessimor-messages` runner. Only the keychain (in memory) and the
// clock (virtual, to start each cycle at once) are doubles.
//
// Each cycle is split into the time spent in the file system (the atomic
// writes of the state file), waiting on the network, waiting on the runner,
// and the rest: the main thread's own work (copying and encoding the ledger,
// scanning it for unconfirmed receipts, decoding answers).
//
// The parts of one save are measured on their own as well (copying the record,
// building the JSON tree, writing it out as text, and the same text written
// without a tree), next to the floor of writing the same bytes durably with
// plain POSIX calls.
//
// Set TMPDIR to choose the disk the data home lives on; tmpfs makes every
// fsync free and the figures meaningless.

#include "BenchmarkSupport.h"
#include "Bridge/MacBridgeCredential.h"
#include "Bridge/MacBridgeStateFile.h"
#include "Bridge/MacBridgeStore.h"
#include "FakeCloudService.h"
#include "FakeKeychain.h"
#include "JsonFields.h"
#include "Platform/CurlHttpTransport.h"
#include "Platform/FileSystem.h"
#include "Platform/ProcessScriptHost.h"
#include "QtText.h"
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
    int chmod(const std::filesystem::path& path, mode_t mode) override
    {
        const TimedSpan span(spent);
        return real_.chmod(path, mode);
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
    MacBridgeStateFile::Saved saved{{recipient}, false, {}};
    for (int number = 0; number < receipts; ++number) {
        // Mostly sent, some refused recipients, a few unconfirmed sends; all
        // confirmed by the service, as a long-used ledger is.
        const auto state = number % 50 == 0 ? MacReceiptState::rejected
            : number % 97 == 0              ? MacReceiptState::uncertain
                                            : MacReceiptState::sent;
        auto id = Uuid::random().text();
        saved.ledger.receipts.emplace(id, MacBridgeReceipt{id, accountId, state, true});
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
        writeBytes(stateFile, encodeJson(seededState(receipts)));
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
        if (store->ledger().receipts.size() != receiptsBefore + 1)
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
        const auto receiptsBefore = world.store->ledger().receipts.size();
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
    ->Arg(ledgerSize / 10)
    ->Arg(ledgerSize)
    ->Iterations(8)
    ->Repetitions(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The parts of one save of the state file with a long ledger, each on its own:
// the copy of the record the store hands over, its JSON encoding, the whole
// save through the state file, and the floor of writing those bytes durably.
class StateFileParts {
public:
    TestFolder folder;
    PosixFileSystem fileSystem;
    MacBridgeStateFile stateFile{fileSystem, folder.path()};
    MacBridgeStateFile::Saved saved;
    std::string bytes;

    explicit StateFileParts(int receipts)
        : saved(seededState(receipts))
        , bytes(encodeJson(saved))
    {
        if (!stateFile.open())
            throw std::runtime_error("cannot open the state file");
    }

    std::filesystem::path floorTarget() const { return stateFile.folder() / "floor.json"; }
};

void BM_BridgeSaveCopyRecord(benchmark::State& state)
{
    const StateFileParts parts(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        MacBridgeStateFile::Saved copy{parts.saved.allowed, parts.saved.paused, parts.saved.ledger};
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_BridgeSaveCopyRecord)->Arg(ledgerSize)->Repetitions(5)->Unit(benchmark::kMillisecond);

void BM_BridgeSaveEncode(benchmark::State& state)
{
    const StateFileParts parts(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto bytes = encodeJson(parts.saved);
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["bytes"] = static_cast<double>(parts.bytes.size());
}
BENCHMARK(BM_BridgeSaveEncode)->Arg(ledgerSize)->Repetitions(5)->Unit(benchmark::kMillisecond);

// The encoding split in two: building the JSON tree from the record, and
// writing the tree out as text.
void BM_BridgeSaveEncodeTree(benchmark::State& state)
{
    const StateFileParts parts(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        nlohmann::json tree(parts.saved);
        benchmark::DoNotOptimize(tree);
    }
}
BENCHMARK(BM_BridgeSaveEncodeTree)->Arg(ledgerSize)->Repetitions(5)->Unit(benchmark::kMillisecond);

void BM_BridgeSaveEncodeDump(benchmark::State& state)
{
    const StateFileParts parts(static_cast<int>(state.range(0)));
    const nlohmann::json tree(parts.saved);
    for (auto _ : state) {
        auto bytes = tree.dump();
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_BridgeSaveEncodeDump)->Arg(ledgerSize)->Repetitions(5)->Unit(benchmark::kMillisecond);

// What the same bytes cost when written straight from the record, without
// the intermediate tree: the gap to BM_BridgeSaveEncode is what the tree costs.
// Keys in the order the tree writes them (sorted), each text escaped by the
// JSON library; the result is checked against the library's encoding.
void appendText(std::string& out, const std::string& text)
{
    // Printable ASCII without quote or backslash needs no escaping; anything
    // else goes through the library, which also refuses invalid UTF-8.
    const bool plain = std::ranges::all_of(text, [](char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; });
    if (!plain) {
        out += nlohmann::json(text).dump();
        return;
    }
    out += '"';
    out += text;
    out += '"';
}

std::string encodedWithoutTree(const MacBridgeStateFile::Saved& saved)
{
    std::string out = "{\"allowed\":[";
    const char* separator = "";
    for (const auto& contact : saved.allowed) {
        out += std::exchange(separator, ",");
        appendText(out, contact);
    }
    out += "],\"ledger\":{\"receipts\":{";
    separator = "";
    for (const auto& [id, receipt] : saved.ledger.receipts) {
        out += std::exchange(separator, ",");
        appendText(out, id);
        out += ":{\"accountId\":";
        appendText(out, receipt.accountId);
        out += receipt.acknowledged ? ",\"acknowledged\":true,\"id\":" : ",\"acknowledged\":false,\"id\":";
        appendText(out, receipt.id);
        out += ",\"state\":\"";
        out += textValue(receipt.state);
        out += "\"}";
    }
    out += saved.paused ? "}},\"paused\":true}" : "}},\"paused\":false}";
    return out;
}

void BM_BridgeSaveEncodeWithoutTree(benchmark::State& state)
{
    const StateFileParts parts(static_cast<int>(state.range(0)));
    if (encodedWithoutTree(parts.saved) != parts.bytes) {
        state.SkipWithError("the direct encoding differs from the library's");
        return;
    }
    for (auto _ : state) {
        auto bytes = encodedWithoutTree(parts.saved);
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_BridgeSaveEncodeWithoutTree)->Arg(ledgerSize)->Repetitions(5)->Unit(benchmark::kMillisecond);

void BM_BridgePendingScan(benchmark::State& state)
{
    const StateFileParts parts(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto pending = parts.saved.ledger.pendingAcknowledgements(accountId);
        benchmark::DoNotOptimize(pending);
    }
}
BENCHMARK(BM_BridgePendingScan)->Arg(ledgerSize)->Repetitions(5)->Unit(benchmark::kMillisecond);

// A whole save (encode and atomic write) interleaved with the floor, so that
// both see the same load of the shared machine.
void BM_BridgeStateFileSave(benchmark::State& state)
{
    StateFileParts parts(static_cast<int>(state.range(0)));
    Stopwatch::duration saving{}, floor{};
    for (auto _ : state) {
        const auto started = Stopwatch::now();
        if (!parts.stateFile.save(parts.saved)) {
            state.SkipWithError("the state file was not saved");
            return;
        }
        const auto saved = Stopwatch::now();
        writeDurablyFloor(parts.floorTarget(), parts.bytes);
        floor += Stopwatch::now() - saved;
        saving += saved - started;
        state.SetIterationTime(secondsOf(saved - started));
    }
    using benchmark::Counter;
    state.counters["bytes"] = static_cast<double>(parts.bytes.size());
    state.counters["saveMs"] = Counter(millisecondsOf(saving), Counter::kAvgIterations);
    state.counters["floorMs"] = Counter(millisecondsOf(floor), Counter::kAvgIterations);
    state.counters["ratioToFloor"] = secondsOf(saving) / secondsOf(floor);
}
BENCHMARK(BM_BridgeStateFileSave)
    ->Arg(ledgerSize)
    ->Iterations(10)
    ->Repetitions(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace tessimor::bench

int main(int argc, char** argv)
{
    return tessimor::bench::runBenchmarks(argc, argv);
}
