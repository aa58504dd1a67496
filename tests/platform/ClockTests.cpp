/*
 * Tests the Clock interface through two implementations: VirtualClock, whose time moves only when
 * a test calls advance, and SystemClock, which sleeps on the Qt event loop. A coroutine helper
 * sleeps on a clock, then appends its name and the clock's time to a shared vector, so each test
 * reads both the wake-up order and the wake-up instant from that vector. Cancellation goes through
 * std::stop_token. A stop resumes the sleeper at once, and a sleep begun under a token that is
 * already stopped does not suspend at all.
 */
#include "Platform/Clock.h"
#include "VirtualClock.h"

#include <QCoreApplication>
#include <QCoroTask>

#include <gtest/gtest.h>

#include <stop_token>
#include <string>
#include <vector>

using namespace tessimor;
using namespace std::chrono_literals;

namespace {

// The tests rely on the coroutine running up to its first suspension as soon as it is called,
// which is why the task objects are only held and never awaited. The default token can never be
// stopped.
QCoro::Task<> sleepThenRecord(Clock& clock, std::chrono::milliseconds duration, std::string name,
    std::vector<std::pair<std::string, Instant>>& woke, std::stop_token cancellation = {})
{
    co_await clock.sleep(duration, cancellation);
    // The time is read when the coroutine resumes, so under VirtualClock it shows the instant the
    // sleeper was woken, not the time the clock reached by the end of advance.
    woke.emplace_back(name, clock.now());
}

} // namespace

TEST(VirtualClock, ResumesSleepersInDeadlineOrderAtTheirOwnTime)
{
    VirtualClock clock(Instant{1000});
    std::vector<std::pair<std::string, Instant>> woke;
    auto late = sleepThenRecord(clock, 20s, "late", woke);
    auto early = sleepThenRecord(clock, 10s, "early", woke);
    auto alsoEarly = sleepThenRecord(clock, 10s, "alsoEarly", woke);

    // 9999 ms moves the clock to 1009.999, one millisecond short of the earliest deadline at 1010,
    // so no sleeper may wake yet.
    clock.advance(9999ms);
    EXPECT_TRUE(woke.empty());
    // One advance crosses all three deadlines. The clock ends at 1009.999 + 30 = 1039.999, yet
    // each sleeper must see its own deadline as the time.
    clock.advance(30s);

    ASSERT_EQ(woke.size(), 3u);
    // Both ten-second sleepers share the deadline 1010 and wake in the order they began sleeping.
    EXPECT_EQ(woke[0], (std::pair<std::string, Instant>{"early", Instant{1010}}));
    EXPECT_EQ(woke[1], (std::pair<std::string, Instant>{"alsoEarly", Instant{1010}}));
    EXPECT_EQ(woke[2], (std::pair<std::string, Instant>{"late", Instant{1020}}));
    EXPECT_DOUBLE_EQ(clock.now().secondsSinceReferenceDate, 1039.999);
    EXPECT_EQ(clock.sleeperCount(), 0u);
}

TEST(VirtualClock, AnswersTheBridgesMillisecondsWithTheFractionDropped)
{
    // 2001-01-01 is 978307200 s after the Unix epoch.
    VirtualClock clock(Instant{1.2345});
    // 978307200 s + 1.2345 s = 978307201.2345 s, which is 978307201234.5 ms; the half millisecond
    // is dropped, not rounded.
    EXPECT_EQ(clock.nowMilliseconds(), 978307201234);
}

TEST(VirtualClock, ACancelledSleepEndsAtOnceAndLeavesTheOthersAsleep)
{
    VirtualClock clock(Instant{1000});
    std::vector<std::pair<std::string, Instant>> woke;
    std::stop_source stop;
    auto cancelled = sleepThenRecord(clock, 20s, "cancelled", woke, stop.get_token());
    auto other = sleepThenRecord(clock, 20s, "other", woke);
    ASSERT_EQ(clock.sleeperCount(), 2u);

    // The stop resumes the sleeper inside request_stop itself, at 1000, because the clock never
    // moved.
    stop.request_stop();
    ASSERT_EQ(woke.size(), 1u);
    EXPECT_EQ(woke[0], (std::pair<std::string, Instant>{"cancelled", Instant{1000}}));
    EXPECT_EQ(clock.sleeperCount(), 1u);

    // The stop source stays stopped, so this sleep ends at once and records 1000 again.
    auto alreadyCancelled = sleepThenRecord(clock, 20s, "alreadyCancelled", woke, stop.get_token());
    EXPECT_EQ(woke.size(), 2u) << "a sleep under a stopped token does not suspend";
    // Only "other" is still asleep; it wakes at 1020, which leaves no sleepers.
    clock.advance(20s);
    EXPECT_EQ(woke.size(), 3u);
    EXPECT_EQ(clock.sleeperCount(), 0u);
}

// QCoreApplication keeps a reference to argc and uses argv, so both are members declared before
// it. Members are built in declaration order, so they exist before the application and outlive it.
// The array holds "ClockTests" plus its terminator.
class SystemClockTest : public testing::Test {
protected:
    int argc = 1;
    char name[11] = "ClockTests";
    char* argv[1] = {name};
    QCoreApplication application{argc, argv};
    SystemClock clock;
};

TEST_F(SystemClockTest, SleepsOnTheEventLoop)
{
    const auto before = clock.now();
    // waitFor runs the event loop until the sleep's task completes.
    QCoro::waitFor(clock.sleep(20ms, {}));
    // The 15 ms bound leaves room for a timer that fires a little before the requested 20 ms.
    EXPECT_GE(clock.now().secondsSince(before), 0.015);
}

TEST_F(SystemClockTest, ACancelledSleepEndsAtOnce)
{
    std::vector<std::pair<std::string, Instant>> woke;
    std::stop_source stop;
    // An hour-long sleep never ends by itself within the test.
    auto sleeping = sleepThenRecord(clock, 1h, "cancelled", woke, stop.get_token());
    // Running pending events shows the sleep did not end on the first pass of the loop.
    QCoreApplication::processEvents();
    EXPECT_TRUE(woke.empty());

    stop.request_stop();
    EXPECT_EQ(woke.size(), 1u) << "the sleeper resumes inside the stop, without waiting for the event loop";

    // A sleep under the already-stopped token completes during the call itself, with no event-loop
    // turn.
    auto alreadyCancelled = sleepThenRecord(clock, 1h, "alreadyCancelled", woke, stop.get_token());
    EXPECT_EQ(woke.size(), 2u);
}
