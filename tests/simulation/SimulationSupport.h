#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessimor {

// splitmix64: spreads one world seed over independent streams, so that a
// change in how often one part of the world decides does not move the others.
inline uint64_t mixedSeed(uint64_t seed, uint64_t stream)
{
    uint64_t z = seed + 0x9E3779B97F4A7C15ull * (stream + 1);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// One stream of decisions. Only the engine's raw output is used, never a
// standard distribution (whose algorithm each library chooses), so a seed
// gives the same world on every machine.
class Random {
public:
    explicit Random(uint64_t seed)
        : engine_(seed)
    {
    }

    uint64_t next() { return engine_(); }
    // Uniform in [0, bound); bound is at least 1.
    uint64_t below(uint64_t bound) { return next() % bound; }
    // Uniform in [low, high].
    int64_t between(int64_t low, int64_t high)
    {
        return low + static_cast<int64_t>(below(static_cast<uint64_t>(high - low) + 1));
    }
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    bool chance(double probability) { return unit() < probability; }

    template <typename T>
    const T& pick(const std::vector<T>& items)
    {
        return items[below(items.size())];
    }

    // An index chosen with the given weights (at least one positive).
    size_t weighted(const std::vector<double>& weights)
    {
        double total = 0;
        for (const double weight : weights)
            total += weight;
        double point = unit() * total;
        for (size_t index = 0; index < weights.size(); ++index) {
            if (point < weights[index])
                return index;
            point -= weights[index];
        }
        return weights.size() - 1;
    }

private:
    std::mt19937_64 engine_;
};

// Everything the world can do wrong, each in one group that a replay can switch off.
enum class Fault {
    diskError,
    diskShortWrite,
    crash,
    deathInDiskCall,
    deathInMessages,
    deathInKeychain,
    requestLost,
    answerLost,
    requestTimedOut,
    unauthorized,
    serverError,
    redirect,
    malformedAnswer,
    oversizedAnswer,
    wrongAnswer,
    claimRepeated,
    claimOtherAccount,
    ackRefused,
    credentialRevoked,
    keychainFailure,
    messagesFailure,
    messagesHang,
    notificationFailure,
    suspend,
    wallClockJump,
    count
};

enum class FaultGroup { disk, crash, network, http, service, keychain, messages, notifications, clock, count };

inline constexpr size_t faultCount = static_cast<size_t>(Fault::count);
inline constexpr size_t faultGroupCount = static_cast<size_t>(FaultGroup::count);

std::string_view nameOf(Fault fault);
std::string_view nameOf(FaultGroup group);
FaultGroup groupOf(Fault fault);
std::optional<FaultGroup> faultGroupNamed(std::string_view name);

// How likely each fault is in one world, which groups a replay switched off,
// and how many of each were injected. A calm world injects nothing: the
// fault-free tail.
class Faults {
public:
    std::array<double, faultCount> rates{};
    std::array<bool, faultGroupCount> disabled{};
    std::array<uint64_t, faultCount> injected{};
    bool calm = false;

    // Draws once from `random` whatever the outcome, so that switching a group
    // off leaves the stream's later draws where they were. A world may raise
    // the rate where the fault meets a rare state.
    bool inject(Fault fault, Random& random, std::optional<double> rate = std::nullopt)
    {
        const bool drawn = random.chance(rate.value_or(rates[static_cast<size_t>(fault)]));
        if (!drawn || calm || disabled[static_cast<size_t>(groupOf(fault))])
            return false;
        ++injected[static_cast<size_t>(fault)];
        return true;
    }

    bool enabled(Fault fault) const { return !calm && !disabled[static_cast<size_t>(groupOf(fault))]; }
};

// The step-by-step account of one world, printed as it happens when asked for.
class Trace {
public:
    bool enabled = false;

    void add(const std::string& line) const
    {
        if (enabled)
            std::printf("%s\n", line.c_str());
    }
};

// The first broken promise of a world; later ones follow from it and are not kept.
class Violations {
public:
    void report(std::string what)
    {
        if (!first_)
            first_ = std::move(what);
    }
    const std::optional<std::string>& first() const { return first_; }

private:
    std::optional<std::string> first_;
};

// One run of the application, from its start to its end. A process that dies
// inside a call is `dying`: the rest of that step runs in a void, where no
// call reaches the world any more; then its stores are destroyed and it has `ended`.
struct Process {
    enum class State { running, dying, ended };

    int number = 0;
    State state = State::running;

    bool running() const { return state == State::running; }
};

} // namespace tessimor
