#pragma once

#include "Platform/Clock.h"

#include <coroutine>
#include <map>
#include <optional>
#include <stop_token>
#include <utility>

namespace tessimor {

// Time that moves only when a test says so. Sleepers resume, in deadline
// order, when `advance` passes their deadline, or at once when their sleep is
// cancelled; nothing waits for real.
class VirtualClock final : public Clock {
public:
    explicit VirtualClock(Instant start = {800000000.0})
        : now_(start)
    {
    }

    Instant now() const override { return now_; }

    QCoro::Task<> sleep(std::chrono::milliseconds duration, std::stop_token cancellation) override
    {
        Sleeper sleeper(this, monotonic_ + duration, std::move(cancellation));
        co_await Sleeper::Awaiter{&sleeper};
    }

    // Moves both clocks forward, resuming each sleeper whose deadline is reached
    // at its own moment, so that work it starts sees the time it woke at.
    void advance(std::chrono::milliseconds duration)
    {
        const auto end = monotonic_ + duration;
        while (!sleepers_.empty() && sleepers_.begin()->first.first <= end) {
            const auto node = sleepers_.extract(sleepers_.begin());
            moveTo(node.key().first);
            node.mapped()->wake();
        }
        moveTo(end);
    }

    // Moves only the wall clock, as a clock change or a time-zone correction does.
    void setWallTime(Instant instant) { now_ = instant; }
    size_t sleeperCount() const { return sleepers_.size(); }

private:
    using Key = std::pair<std::chrono::milliseconds, uint64_t>; // deadline, then order of arrival

    struct Sleeper {
        Sleeper(VirtualClock* owner, std::chrono::milliseconds wakeAt, std::stop_token token)
            : clock(owner)
            , deadline(wakeAt)
            , cancellation(std::move(token))
        {
        }
        Sleeper(const Sleeper&) = delete;
        Sleeper& operator=(const Sleeper&) = delete;

        VirtualClock* clock;
        std::chrono::milliseconds deadline;
        std::stop_token cancellation;
        std::coroutine_handle<> waiting;
        std::optional<Key> key;
        bool registering = false;
        bool woken = false;

        struct Cancel {
            Sleeper* sleeper;
            void operator()() const noexcept
            {
                if (sleeper->key)
                    sleeper->clock->sleepers_.erase(*sleeper->key);
                sleeper->wake();
            }
        };
        std::optional<std::stop_callback<Cancel>> onStop;

        // What `co_await` takes: a handle, as the sleeper itself never moves.
        struct Awaiter {
            Sleeper* sleeper;
            bool await_ready() const noexcept { return sleeper->ready(); }
            bool await_suspend(std::coroutine_handle<> handle) { return sleeper->suspend(handle); }
            void await_resume() const noexcept { }
        };

        bool ready() const noexcept { return deadline <= clock->monotonic_ || cancellation.stop_requested(); }
        bool suspend(std::coroutine_handle<> handle)
        {
            waiting = handle;
            registering = true;
            onStop.emplace(cancellation, Cancel{this});
            registering = false;
            if (woken)
                return false;
            key = Key{deadline, clock->nextOrder_++};
            clock->sleepers_.emplace(*key, this);
            return true;
        }

        void wake()
        {
            if (std::exchange(woken, true))
                return;
            key.reset();
            if (!registering)
                waiting.resume();
        }
    };

    void moveTo(std::chrono::milliseconds monotonic)
    {
        now_ = now_.advanced(std::chrono::duration<double>(monotonic - monotonic_).count());
        monotonic_ = monotonic;
    }

    Instant now_;
    std::chrono::milliseconds monotonic_{0};
    uint64_t nextOrder_ = 0;
    std::map<Key, Sleeper*> sleepers_;
};

} // namespace tessimor
