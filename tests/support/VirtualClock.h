#pragma once

#include "Platform/Clock.h"

#include <coroutine>
#include <map>
#include <utility>

namespace tessimor {

// Time that moves only when a test says so. Sleepers resume, in deadline
// order, when `advance` passes their deadline; nothing waits for real.
class VirtualClock final : public Clock {
public:
    explicit VirtualClock(Instant start = {800000000.0})
        : now_(start)
    {
    }

    Instant now() const override { return now_; }

    QCoro::Task<> sleep(std::chrono::milliseconds duration) override { co_await Sleeper{this, monotonic_ + duration}; }

    // Moves both clocks forward, resuming each sleeper whose deadline is reached
    // at its own moment, so that work it starts sees the time it woke at.
    void advance(std::chrono::milliseconds duration)
    {
        const auto end = monotonic_ + duration;
        while (!sleepers_.empty() && sleepers_.begin()->first.first <= end) {
            const auto node = sleepers_.extract(sleepers_.begin());
            moveTo(node.key().first);
            node.mapped().resume();
        }
        moveTo(end);
    }

    void setWallTime(Instant instant) { now_ = instant; }
    size_t sleeperCount() const { return sleepers_.size(); }

private:
    struct Sleeper {
        VirtualClock* clock;
        std::chrono::milliseconds deadline;
        bool await_ready() const noexcept { return deadline <= clock->monotonic_; }
        void await_suspend(std::coroutine_handle<> handle)
        {
            clock->sleepers_.emplace(std::pair{deadline, clock->nextOrder_++}, handle);
        }
        void await_resume() const noexcept { }
    };

    void moveTo(std::chrono::milliseconds monotonic)
    {
        now_ = now_.advanced(std::chrono::duration<double>(monotonic - monotonic_).count());
        monotonic_ = monotonic;
    }

    Instant now_;
    std::chrono::milliseconds monotonic_{0};
    uint64_t nextOrder_ = 0;
    // Keyed by deadline, then by order of arrival.
    std::map<std::pair<std::chrono::milliseconds, uint64_t>, std::coroutine_handle<>> sleepers_;
};

} // namespace tessimor
