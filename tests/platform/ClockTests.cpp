#include "Platform/Clock.h"
#include "VirtualClock.h"

#include <QCoreApplication>
#include <QCoroTask>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tessimor;
using namespace std::chrono_literals;

namespace {

QCoro::Task<> sleepThenRecord(Clock& clock, std::chrono::milliseconds duration, std::string name,
    std::vector<std::pair<std::string, Instant>>& woke)
{
    co_await clock.sleep(duration);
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

    clock.advance(9999ms);
    EXPECT_TRUE(woke.empty());
    clock.advance(30s);

    ASSERT_EQ(woke.size(), 3u);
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
    EXPECT_EQ(clock.nowMilliseconds(), 978307201234);
}

TEST(SystemClock, SleepsOnTheEventLoop)
{
    int argc = 1;
    char name[] = "ClockTests";
    char* argv[] = {name};
    QCoreApplication application(argc, argv);
    SystemClock clock;
    const auto before = clock.now();
    QCoro::waitFor(clock.sleep(20ms));
    EXPECT_GE(clock.now().secondsSince(before), 0.015);
}
