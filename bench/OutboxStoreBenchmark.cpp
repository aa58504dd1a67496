// The outbox file with a long history: the store's start-up on an existing
// `outbox.json` (read, decode, crash recovery, the start-up save) and one
// `save`, with 10,000 and 100,000 drafts of realistic length. The whole file
// is rewritten on every change, so these are what every edit costs.
//
// Each is shown next to its floor: for a save, writing the same bytes to a file
// in the same folder, fsync, rename over a target, fsync of the folder, in
// plain POSIX calls; for start-up, reading the same bytes (start-up also saves
// once, so its floor is both). And next to the same work as the application
// did it before (nlohmann/json's tree, kept in the tests as the reference
// coder). Everything runs interleaved, so that all see the same load of the
// shared machine. Then the peak memory of both and the parts: encoding and
// decoding, now and before.
//
// Set TMPDIR to choose the disk the data home lives on; tmpfs makes every
// fsync free and the figures meaningless.

#include "AtomicFile.h"
#include "BenchmarkSupport.h"
#include "HeldNotificationCenter.h"
#include "JsonFields.h"
#include "JsonWriter.h"
#include "Outbox/OutboxStore.h"
#include "Platform/FileSystem.h"
#include "RecordingScriptHost.h"
#include "ReferenceStateFilesJson.h"
#include "TestFolder.h"
#include "VirtualClock.h"

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <QCoreApplication>

#include <array>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace tessimor::bench {
namespace {

constexpr std::array<const char*, 32> words{"the", "meeting", "moved", "to", "Thursday", "at", "three", "please",
    "bring", "the", "signed", "contract", "and", "your", "laptop", "café", "on", "Rue", "Lepic", "is", "closed", "so",
    "let's", "meet", "outside", "👍", "thanks", "again", "for", "yesterday", "Grüße", "see you soon"};

std::string bodyOfAbout(std::mt19937& random, size_t length)
{
    std::uniform_int_distribution<size_t> pick(0, words.size() - 1);
    std::string body;
    while (body.size() < length) {
        if (!body.empty())
            body += ' ';
        body += words[pick(random)];
    }
    body += '.';
    return body;
}

// Newest first, as the store keeps them: mostly sent, some handed to WhatsApp,
// cancelled, still drafts or unconfirmed; bodies of 100 to 300 characters.
std::vector<MessageDraft> realisticDrafts(int count)
{
    std::mt19937 random(20261212);
    std::uniform_int_distribution<size_t> length(100, 300);
    const Instant newest{800000000.0};
    std::vector<MessageDraft> drafts;
    drafts.reserve(static_cast<size_t>(count));
    for (int number = 0; number < count; ++number) {
        const auto createdAt = newest.advanced(-600.0 * number);
        const auto kind = number % 10;
        const auto channel = kind == 6 ? MessageChannel::whatsapp : MessageChannel::messages;
        std::string recipient = number % 7 == 0 ? "friend" + std::to_string(number % 300) + "@example.com"
                                                : "+1415555" + std::to_string(1000 + number % 9000);
        auto draft = MessageDraft::make(channel, kind == 8 ? std::string() : recipient,
            bodyOfAbout(random, length(random)), std::nullopt, createdAt);
        if (kind <= 5) {
            draft.state = MessageState::submitted;
            draft.submittedAt = createdAt.advanced(300);
            draft.note = std::string(OutboxStore::submittedNote);
        } else if (kind == 6) {
            draft.state = MessageState::handedOff;
            draft.note = "Opened in WhatsApp. Send it there.";
        } else if (kind == 7) {
            draft.state = MessageState::cancelled;
            draft.note = std::string(OutboxStore::pausedNote);
        } else if (kind == 9) {
            draft.state = MessageState::uncertain;
            draft.submittedAt = createdAt.advanced(300);
            draft.note = std::string(OutboxStore::unconfirmedNote);
        }
        drafts.push_back(std::move(draft));
    }
    return drafts;
}

std::set<std::string> allowedRecipients()
{
    std::set<std::string> recipients;
    for (int number = 0; number < 20; ++number)
        recipients.insert("+1415555" + std::to_string(1000 + number));
    return recipients;
}

std::string textOf(const OutboxStore::Saved& saved)
{
    JsonWriter writer;
    OutboxFile::encode(writer, saved);
    return std::string(writer.finished().value());
}

// A data home whose outbox file holds `count` drafts, and the seams of a store.
class OutboxWorld {
public:
    TestFolder folder;
    std::filesystem::path dataHome = folder.path() / "data";
    std::filesystem::path outboxFolder = dataHome / OutboxStore::folderName;
    std::filesystem::path outboxFile = outboxFolder / OutboxStore::fileName;
    std::filesystem::path floorTarget = outboxFolder / "floor.json";
    PosixFileSystem fileSystem;
    RecordingScriptHost messages;
    HeldNotificationCenter notifications;
    VirtualClock clock;
    OutboxStore::Saved saved;
    std::string bytes;

    explicit OutboxWorld(int count)
        : saved{realisticDrafts(count), allowedRecipients(), 3}
        , bytes(textOf(saved))
    {
        std::filesystem::create_directories(outboxFolder);
        std::filesystem::permissions(outboxFolder, std::filesystem::perms::owner_all);
        writeBytes(outboxFile, bytes);
        std::filesystem::permissions(
            outboxFile, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }

    std::unique_ptr<OutboxStore> start()
    {
        return std::make_unique<OutboxStore>(dataHome, fileSystem, messages, notifications, clock);
    }

    // Lets the send loop wake once, see that the store is gone, and end.
    void stop(std::unique_ptr<OutboxStore>& store)
    {
        store.reset();
        clock.advance(OutboxStore::sendLoopInterval);
    }

    bool loadedInFull(const OutboxStore& store) const
    {
        return !store.error() && store.drafts().size() == saved.drafts.size();
    }
};

void reportAgainstFloor(benchmark::State& state, const OutboxWorld& world, Stopwatch::duration measured,
    Stopwatch::duration floor, const char* measuredName)
{
    using benchmark::Counter;
    state.counters["bytes"] = static_cast<double>(world.bytes.size());
    state.counters[measuredName] = Counter(millisecondsOf(measured), Counter::kAvgIterations);
    state.counters["floorMs"] = Counter(millisecondsOf(floor), Counter::kAvgIterations);
    state.counters["ratioToFloor"] = secondsOf(measured) / secondsOf(floor);
}

// The save as the application did it before: a copy of the published state,
// built into nlohmann/json's tree, written out as text, the same atomic write.
bool saveAsBefore(OutboxWorld& world, const OutboxStore::Saved& saved)
{
    const OutboxStore::Saved copy{saved.drafts, saved.recipients, saved.limit};
    return AtomicFile::write(world.fileSystem, world.outboxFile, encodeJson(copy));
}

// Start-up as the application did it before, less the send loop: the file
// read and decoded through the tree, the crash recovery, the start-up save.
bool startAsBefore(OutboxWorld& world)
{
    auto saved = decodeJson<OutboxStore::Saved>(readFloor(world.outboxFile));
    for (auto& draft : saved.drafts)
        if (draft.state == MessageState::sending)
            draft.state = MessageState::uncertain;
    return saveAsBefore(world, saved);
}

// Start-up on an existing file: the store is ready with every draft loaded
// and the file saved again.
void BM_OutboxStartUp(benchmark::State& state)
{
    OutboxWorld world(static_cast<int>(state.range(0)));
    Stopwatch::duration starting{}, before{}, reading{}, floor{};
    for (auto _ : state) {
        returnFreeMemory();
        const auto started = Stopwatch::now();
        auto store = world.start();
        const auto ready = Stopwatch::now();
        if (!world.loadedInFull(*store)) {
            state.SkipWithError("the outbox did not load in full");
            return;
        }
        world.stop(store);

        returnFreeMemory();
        const auto readStarted = Stopwatch::now();
        benchmark::DoNotOptimize(readFloor(world.outboxFile));
        const auto floorStarted = Stopwatch::now();
        writeDurablyFloor(world.floorTarget, world.bytes);
        const auto beforeStarted = Stopwatch::now();
        if (!startAsBefore(world)) {
            state.SkipWithError("the outbox did not start as before");
            return;
        }
        before += Stopwatch::now() - beforeStarted;
        floor += beforeStarted - floorStarted;
        reading += floorStarted - readStarted;
        starting += ready - started;
        state.SetIterationTime(secondsOf(ready - started));
    }
    using benchmark::Counter;
    reportAgainstFloor(state, world, starting, floor, "startUpMs");
    state.counters["beforeMs"] = Counter(millisecondsOf(before), Counter::kAvgIterations);
    state.counters["readMs"] = Counter(millisecondsOf(reading), Counter::kAvgIterations);
    state.counters["ratioToRead"] = secondsOf(starting) / secondsOf(reading);
    state.counters["ratioToReadAndFloor"] = secondsOf(starting) / secondsOf(reading + floor);
    state.counters["beforeRatioToRead"] = secondsOf(before) / secondsOf(reading);
}
BENCHMARK(BM_OutboxStartUp)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Iterations(10)
    ->Repetitions(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OutboxStartUp)
    ->Arg(100'000)
    ->Iterations(3)
    ->Repetitions(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// One save of the whole outbox, as every edit makes.
void BM_OutboxSave(benchmark::State& state)
{
    OutboxWorld world(static_cast<int>(state.range(0)));
    auto store = world.start();
    if (!world.loadedInFull(*store)) {
        state.SkipWithError("the outbox did not load in full");
        return;
    }
    Stopwatch::duration saving{}, before{}, floor{};
    for (auto _ : state) {
        const auto started = Stopwatch::now();
        if (!store->save()) {
            state.SkipWithError("the outbox was not saved");
            break;
        }
        const auto saved = Stopwatch::now();
        writeDurablyFloor(world.floorTarget, world.bytes);
        const auto floored = Stopwatch::now();
        if (!saveAsBefore(world, world.saved)) {
            state.SkipWithError("the outbox was not saved as before");
            break;
        }
        before += Stopwatch::now() - floored;
        floor += floored - saved;
        saving += saved - started;
        state.SetIterationTime(secondsOf(saved - started));
    }
    world.stop(store);
    reportAgainstFloor(state, world, saving, floor, "saveMs");
    state.counters["beforeMs"] = benchmark::Counter(millisecondsOf(before), benchmark::Counter::kAvgIterations);
    state.counters["beforeRatioToFloor"] = secondsOf(before) / secondsOf(floor);
}
BENCHMARK(BM_OutboxSave)->Arg(1'000)->Iterations(20)->Repetitions(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OutboxSave)->Arg(10'000)->Iterations(20)->Repetitions(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OutboxSave)->Arg(100'000)->Iterations(5)->Repetitions(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// The most memory one start-up and one save need above what the process held
// before, next to the file's size; and the same as before.
void BM_OutboxMemory(benchmark::State& state)
{
    OutboxWorld world(static_cast<int>(state.range(0)));
    double starting = 0, saving = 0;
    for (auto _ : state) {
        std::unique_ptr<OutboxStore> store;
        {
            const PeakMemory peak;
            store = world.start();
            starting = peak.megabytesAboveIdle();
        }
        {
            const PeakMemory peak;
            store->save();
            saving = peak.megabytesAboveIdle();
        }
        world.stop(store);
    }
    const double fileMegabytes = static_cast<double>(world.bytes.size()) / (1024.0 * 1024.0);
    state.counters["fileMB"] = fileMegabytes;
    state.counters["startUpMB"] = starting;
    state.counters["saveMB"] = saving;
    state.counters["startUpRatioToFile"] = starting / fileMegabytes;
    state.counters["saveRatioToFile"] = saving / fileMegabytes;
}
BENCHMARK(BM_OutboxMemory)->Arg(100'000)->Iterations(1)->Repetitions(3);

// The same as before, apart: what the reference path leaves in the
// allocator's free lists would change where the buffers measured after it land.
void BM_OutboxMemoryBefore(benchmark::State& state)
{
    OutboxWorld world(static_cast<int>(state.range(0)));
    double startingBefore = 0, savingBefore = 0;
    for (auto _ : state) {
        {
            const PeakMemory peak;
            startAsBefore(world);
            startingBefore = peak.megabytesAboveIdle();
        }
        {
            const PeakMemory peak;
            saveAsBefore(world, world.saved);
            savingBefore = peak.megabytesAboveIdle();
        }
    }
    state.counters["startUpBeforeMB"] = startingBefore;
    state.counters["saveBeforeMB"] = savingBefore;
}
BENCHMARK(BM_OutboxMemoryBefore)->Arg(100'000)->Iterations(1)->Repetitions(3);

// The parts, now and as before.
void BM_OutboxEncode(benchmark::State& state)
{
    const OutboxWorld world(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        JsonWriter writer;
        OutboxFile::encode(writer, world.saved);
        benchmark::DoNotOptimize(writer.finished());
    }
    state.counters["bytes"] = static_cast<double>(world.bytes.size());
}
BENCHMARK(BM_OutboxEncode)->Arg(1'000)->Arg(100'000)->Repetitions(5)->Unit(benchmark::kMillisecond);

void BM_OutboxEncodeBefore(benchmark::State& state)
{
    const OutboxWorld world(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const OutboxStore::Saved copy{world.saved.drafts, world.saved.recipients, world.saved.limit};
        auto bytes = encodeJson(copy);
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_OutboxEncodeBefore)->Arg(1'000)->Arg(100'000)->Repetitions(5)->Unit(benchmark::kMillisecond);

void BM_OutboxDecode(benchmark::State& state)
{
    const OutboxWorld world(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto saved = OutboxFile::decode(world.bytes);
        benchmark::DoNotOptimize(saved);
    }
}
BENCHMARK(BM_OutboxDecode)->Arg(1'000)->Arg(100'000)->Repetitions(5)->Unit(benchmark::kMillisecond);

void BM_OutboxDecodeBefore(benchmark::State& state)
{
    const OutboxWorld world(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto saved = decodeJson<OutboxStore::Saved>(world.bytes);
        benchmark::DoNotOptimize(saved);
    }
}
BENCHMARK(BM_OutboxDecodeBefore)->Arg(1'000)->Arg(100'000)->Repetitions(5)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace tessimor::bench

int main(int argc, char** argv)
{
    return tessimor::bench::runBenchmarks(argc, argv);
}
