// Runs the stores through simulated worlds and checks every promise after
// every step. One world per seed; a failing world is shrunk to fewer steps and
// fewer kinds of fault, and printed with the command that replays it.
//
//   tessimor-simulation --ci                    fixed seeds and a few fresh ones, which
//                                               must meet every decision of the ledger
//   tessimor-simulation --worlds 100000         consecutive seeds from a fresh base
//   tessimor-simulation --seed S --trace        one world, step by step
//   options: --seed S (first seed), --worlds N, --steps N, --without GROUP[,GROUP],
//            --trace, --no-shrink

#include "World.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace tessimor {
namespace {

// The seeds CI runs every time, and how many fresh ones it adds; fewer under
// the address sanitizer, which makes a world many times slower. Those few
// worlds cannot meet every decision of the ledger: only the full share is
// held to it.
#if defined(__SANITIZE_ADDRESS__)
constexpr uint64_t ciFixedSeeds = 40;
constexpr uint64_t ciFreshSeeds = 10;
constexpr bool ciMeetsEveryDecision = false;
#else
constexpr uint64_t ciFixedSeeds = 300;
constexpr uint64_t ciFreshSeeds = 50;
constexpr bool ciMeetsEveryDecision = true;
#endif

struct Options {
    std::optional<uint64_t> seed;
    uint64_t worlds = 1;
    bool ci = false;
    std::optional<int> steps;
    std::array<bool, faultGroupCount> disabled{};
    bool trace = false;
    bool shrink = true;
};

std::string hex(uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(value));
    return text;
}

std::optional<Options> parse(int argc, char** argv)
{
    Options options;
    for (int index = 1; index < argc; ++index) {
        const std::string_view argument = argv[index];
        const auto value = [&]() -> std::optional<std::string> {
            if (index + 1 >= argc)
                return std::nullopt;
            return std::string(argv[++index]);
        };
        if (argument == "--ci") {
            options.ci = true;
        } else if (argument == "--trace") {
            options.trace = true;
        } else if (argument == "--no-shrink") {
            options.shrink = false;
        } else if (argument == "--seed" || argument == "--worlds" || argument == "--steps") {
            const auto text = value();
            if (!text)
                return std::nullopt;
            const auto number = std::strtoull(text->c_str(), nullptr, 0);
            if (argument == "--seed")
                options.seed = number;
            else if (argument == "--worlds")
                options.worlds = number;
            else
                options.steps = static_cast<int>(number);
        } else if (argument == "--without") {
            auto text = value();
            if (!text)
                return std::nullopt;
            for (size_t start = 0; start <= text->size();) {
                const auto end = std::min(text->find(',', start), text->size());
                const auto group = faultGroupNamed(std::string_view(*text).substr(start, end - start));
                if (!group)
                    return std::nullopt;
                options.disabled[static_cast<size_t>(*group)] = true;
                start = end + 1;
            }
        } else {
            return std::nullopt;
        }
    }
    return options;
}

std::string replayCommand(const char* program, const WorldSettings& settings)
{
    std::string command = std::string(program) + " --seed " + hex(settings.seed);
    if (settings.steps)
        command += " --steps " + std::to_string(*settings.steps);
    std::string without;
    for (size_t group = 0; group < faultGroupCount; ++group)
        if (settings.disabled[group])
            without += (without.empty() ? "" : ",") + std::string(nameOf(static_cast<FaultGroup>(group)));
    if (!without.empty())
        command += " --without " + without;
    return command + " --trace";
}

bool fails(const WorldSettings& settings)
{
    return runWorld(settings).violation.has_value();
}

// A smaller world that still breaks a promise: no more steps than needed,
// and without every group of faults it does not need.
WorldSettings shrunk(WorldSettings settings, const WorldResult& result)
{
    const auto fewestSteps = [&](int most) {
        int low = 0;
        int high = most;
        while (low < high) {
            const int middle = (low + high) / 2;
            auto attempt = settings;
            attempt.steps = middle;
            if (fails(attempt))
                high = middle;
            else
                low = middle + 1;
        }
        settings.steps = high;
    };
    settings.steps = result.failedAt > 0 ? result.failedAt : result.plannedSteps;
    if (result.failedAt == 0)
        fewestSteps(*settings.steps);
    for (size_t group = 0; group < faultGroupCount; ++group) {
        if (settings.disabled[group])
            continue;
        auto attempt = settings;
        attempt.disabled[group] = true;
        if (fails(attempt))
            settings = attempt;
    }
    fewestSteps(*settings.steps);
    return settings;
}

struct Totals {
    uint64_t worlds = 0;
    uint64_t steps = 0;
    uint64_t bridgeDeliveries = 0;
    uint64_t outboxDeliveries = 0;
    uint64_t processes = 0;
    std::array<uint64_t, faultCount> faults{};
    LedgerCoverageCounts coverage;

    void add(const WorldResult& result)
    {
        coverage.add(result.coverage);
        ++worlds;
        steps += static_cast<uint64_t>(result.stepsRun);
        bridgeDeliveries += result.bridgeDeliveries;
        outboxDeliveries += result.outboxDeliveries;
        processes += result.processes;
        for (size_t fault = 0; fault < faultCount; ++fault)
            faults[fault] += result.faults[fault];
    }

    void print(double seconds) const
    {
        std::printf("%llu worlds, %llu steps, %llu processes in %.1f s (%.0f worlds/s)\n",
            static_cast<unsigned long long>(worlds), static_cast<unsigned long long>(steps),
            static_cast<unsigned long long>(processes), seconds, static_cast<double>(worlds) / seconds);
        std::printf("Messages calls: %llu by the bridge, %llu by the outbox\nfaults injected:",
            static_cast<unsigned long long>(bridgeDeliveries), static_cast<unsigned long long>(outboxDeliveries));
        for (size_t fault = 0; fault < faultCount; ++fault)
            std::printf("%s %s %llu", fault % 4 == 0 ? "\n " : ",",
                std::string(nameOf(static_cast<Fault>(fault))).c_str(), static_cast<unsigned long long>(faults[fault]));
        std::printf("\n");
    }
};

int reportFailure(const char* program, const WorldSettings& settings, const WorldResult& result, bool shrink)
{
    std::printf("\nFAILED: seed %s, after step %d: %s\n", hex(settings.seed).c_str(), result.failedAt,
        result.violation->c_str());
    std::printf("replay: %s\n", replayCommand(program, settings).c_str());
    auto replay = settings;
    if (shrink) {
        replay = shrunk(settings, result);
        std::printf("shrunk: %s\n", replayCommand(program, replay).c_str());
    }
    replay.trace = true;
    std::printf("\n--- trace of %s ---\n", replayCommand(program, replay).c_str());
    const auto traced = runWorld(replay);
    std::printf("--- %s ---\n", traced.violation ? traced.violation->c_str() : "the replay passed");
    return 1;
}

int run(int argc, char** argv)
{
    const auto options = parse(argc, argv);
    if (!options) {
        std::fprintf(stderr,
            "usage: %s [--ci] [--seed S] [--worlds N] [--steps N] [--without GROUP,...] [--trace] [--no-shrink]\n",
            argv[0]);
        return 2;
    }
    std::vector<uint64_t> seeds;
    const uint64_t base = options->seed.value_or(std::random_device()() * 0x100000000ull + std::random_device()());
    if (options->ci) {
        for (uint64_t seed = 1; seed <= ciFixedSeeds; ++seed)
            seeds.push_back(seed);
        std::printf("fixed seeds 1 to %llu, then fresh seeds from %s\n", static_cast<unsigned long long>(ciFixedSeeds),
            hex(base).c_str());
        for (uint64_t offset = 0; offset < ciFreshSeeds; ++offset)
            seeds.push_back(base + offset);
    } else {
        if (options->worlds > 1)
            std::printf("seeds from %s\n", hex(base).c_str());
        for (uint64_t offset = 0; offset < options->worlds; ++offset)
            seeds.push_back(base + offset);
    }
    std::fflush(stdout);

    Totals totals;
    const auto started = std::chrono::steady_clock::now();
    const auto elapsed
        = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(); };
    for (const auto seed : seeds) {
        const WorldSettings settings{seed, options->steps, options->disabled, options->trace};
        const auto result = runWorld(settings);
        totals.add(result);
        if (result.violation) {
            totals.print(elapsed());
            std::printf("%s", totals.coverage.table().c_str());
            return reportFailure(argv[0], settings, result, options->shrink && !options->trace);
        }
        if (totals.worlds % 10000 == 0) {
            totals.print(elapsed());
            std::fflush(stdout);
        }
    }
    totals.print(elapsed());
    std::printf("%severy world kept every promise\n", totals.coverage.table().c_str());
    // CI also shows that its worlds still meet every decision of the ledger
    // in every state it can meet, so that a change cannot quietly narrow them.
    if (options->ci && ciMeetsEveryDecision) {
        const auto gaps = totals.coverage.gaps();
        for (const auto& gap : gaps)
            std::printf("FAILED: no world met \"%s\"\n", gap.c_str());
        if (!gaps.empty())
            return 1;
    }
    return 0;
}

} // namespace
} // namespace tessimor

int main(int argc, char** argv)
{
    // The stores are QObjects; nothing here runs the event loop.
    QCoreApplication application(argc, argv);
    return tessimor::run(argc, argv);
}
