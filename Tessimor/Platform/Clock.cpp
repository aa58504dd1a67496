#include "Platform/Clock.h"

#include <QSocketNotifier>
#include <QTimer>

#include <sys/timerfd.h>
#include <unistd.h>

#include <coroutine>
#include <optional>
#include <utility>

namespace tessimor {
namespace {

// Awaits a one-shot timer on CLOCK_BOOTTIME, or the stop of `cancellation`.
// Should the kernel refuse the timer, a Qt timer on the monotonic clock
// stands in, so that a pause is never skipped.
class BootTimeSleep {
public:
    BootTimeSleep(std::chrono::milliseconds duration, std::stop_token cancellation)
        : duration_(duration)
        , cancellation_(std::move(cancellation))
        , timer_(timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC))
    {
    }

    ~BootTimeSleep()
    {
        notifier_.reset();
        if (timer_ >= 0)
            ::close(timer_);
    }

    BootTimeSleep(const BootTimeSleep&) = delete;
    BootTimeSleep& operator=(const BootTimeSleep&) = delete;

    // What `co_await` takes: a handle, as the sleep itself never moves.
    struct Awaiter {
        BootTimeSleep* sleep;
        bool await_ready() const { return sleep->ready(); }
        bool await_suspend(std::coroutine_handle<> waiting) { return sleep->suspend(waiting); }
        void await_resume() const noexcept { }
    };
    Awaiter wait() { return {this}; }

private:
    bool ready() const { return duration_.count() <= 0 || cancellation_.stop_requested(); }

    // A stop requested while this registers resumes nothing here: the caller
    // goes on without suspending.
    bool suspend(std::coroutine_handle<> waiting)
    {
        waiting_ = waiting;
        registering_ = true;
        onStop_.emplace(cancellation_, Wake{this});
        registering_ = false;
        if (woken_)
            return false;
        if (!armBootTimer()) {
            fallback_.emplace();
            fallback_->setSingleShot(true);
            QObject::connect(&*fallback_, &QTimer::timeout, &*fallback_, [this] { wake(); });
            fallback_->start(duration_);
        }
        return true;
    }

    struct Wake {
        BootTimeSleep* sleep;
        void operator()() const noexcept { sleep->wake(); }
    };

    bool armBootTimer()
    {
        if (timer_ < 0)
            return false;
        itimerspec deadline{};
        deadline.it_value.tv_sec = static_cast<time_t>(duration_.count() / 1000);
        deadline.it_value.tv_nsec = static_cast<long>(duration_.count() % 1000) * 1000000L;
        if (timerfd_settime(timer_, 0, &deadline, nullptr) != 0)
            return false;
        notifier_.emplace(timer_, QSocketNotifier::Read);
        QObject::connect(&*notifier_, &QSocketNotifier::activated, &*notifier_, [this] { wake(); });
        return true;
    }

    // Runs once, from the timer or from the stop; resuming the caller ends
    // this object's life, so nothing touches it afterwards.
    void wake()
    {
        if (std::exchange(woken_, true))
            return;
        if (notifier_)
            notifier_->setEnabled(false);
        if (fallback_)
            fallback_->stop();
        if (!registering_)
            waiting_.resume();
    }

    std::chrono::milliseconds duration_;
    std::stop_token cancellation_;
    int timer_;
    std::coroutine_handle<> waiting_;
    bool registering_ = false;
    bool woken_ = false;
    std::optional<QSocketNotifier> notifier_;
    std::optional<QTimer> fallback_;
    std::optional<std::stop_callback<Wake>> onStop_;
};

} // namespace

Instant SystemClock::now() const
{
    return Instant::now();
}

QCoro::Task<> SystemClock::sleep(std::chrono::milliseconds duration, std::stop_token cancellation)
{
    BootTimeSleep sleeping(duration, std::move(cancellation));
    co_await sleeping.wait();
}

} // namespace tessimor
