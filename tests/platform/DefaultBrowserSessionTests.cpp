#include "Platform/DefaultBrowserSession.h"
#include "Platform/InstanceChannel.h"
#include "RecordingUrlOpener.h"
#include "TaskResult.h"
#include "TestFolder.h"
#include "VirtualClock.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <vector>

using namespace tessimor;

namespace {

const QString startURL = QStringLiteral("https://app.tessimor.ai/native/start?flow=x");
const QString callback = QStringLiteral("tessimor://auth?code=abc&state=def");

class DefaultBrowserSessionTest : public ::testing::Test {
protected:
    // Hands `url` over as a second start would and lets it arrive.
    void handOver(const QString& url)
    {
        QSignalSpy arrived{&channel, &InstanceChannel::urlReceived};
        ASSERT_TRUE(InstanceChannel::handOverToRunningInstance({InstanceHandOver::url, url.toStdString()}, path));
        ASSERT_TRUE(arrived.wait(2000));
    }

    SecureBrowserSession::Completion recording()
    {
        return [this](SecureBrowserSession::Outcome outcome) { outcomes.push_back(std::move(outcome)); };
    }

    TestFolder runtime;
    QString path = QString::fromStdString((runtime.path() / "tessimor-instance").string());
    InstanceChannel channel{path};
    // Starts a session that records its outcomes; answers whether it started.
    bool start() { return waitForResult(session.start(startURL, QStringLiteral("tessimor"), recording())); }

    RecordingUrlOpener opener;
    VirtualClock clock;
    DefaultBrowserSession session{opener, clock};
    std::vector<SecureBrowserSession::Outcome> outcomes;

    void SetUp() override
    {
        ASSERT_TRUE(channel.listen());
        QObject::connect(&channel, &InstanceChannel::urlReceived, &session, &DefaultBrowserSession::callbackReceived);
    }
};

} // namespace

TEST_F(DefaultBrowserSessionTest, OpensTheDefaultBrowserAndCompletesWithTheHandedOverCallbackOnce)
{
    ASSERT_TRUE(start());
    EXPECT_EQ(opener.opened, QStringList{startURL});

    handOver(callback);
    handOver(QStringLiteral("tessimor://auth?code=late&state=def"));

    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].callbackURL, callback);
    EXPECT_EQ(outcomes[0].error, SecureBrowserSession::Outcome::none);
}

TEST_F(DefaultBrowserSessionTest, DropsCallbacksWhileNoSessionRunsAndAfterACancel)
{
    handOver(callback);
    ASSERT_TRUE(start());
    session.cancel();
    handOver(callback);

    EXPECT_TRUE(outcomes.empty());
}

TEST_F(DefaultBrowserSessionTest, ABrowserThatCannotStartIsNoSession)
{
    opener.succeeds = false;
    EXPECT_FALSE(start());
    handOver(callback);
    EXPECT_TRUE(outcomes.empty());
}

TEST_F(DefaultBrowserSessionTest, AStrayTessimorURLDuringASessionLeavesItRunning)
{
    ASSERT_TRUE(start());

    handOver(QStringLiteral("tessimor://phone?to=x"));
    handOver(QStringLiteral("tessimor://outbox?code=abc&state=def"));
    EXPECT_TRUE(outcomes.empty());

    handOver(callback);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].callbackURL, callback);
}

// The browser never says that its tab was closed: a session that hears nothing
// ends as failed once the wait limit has passed, and not a moment before.
TEST_F(DefaultBrowserSessionTest, ASessionThatHearsNothingEndsAsFailedAfterTheWaitLimit)
{
    ASSERT_TRUE(start());
    clock.advance(DefaultBrowserSession::waitLimit - std::chrono::milliseconds(1));
    EXPECT_TRUE(outcomes.empty());

    clock.advance(std::chrono::milliseconds(1));
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].callbackURL, std::nullopt);
    EXPECT_EQ(outcomes[0].error, SecureBrowserSession::Outcome::failed);

    // Over for good: a late callback and more time change nothing.
    handOver(callback);
    clock.advance(DefaultBrowserSession::waitLimit);
    EXPECT_EQ(outcomes.size(), 1u);
}

// A session that ended by its callback, by a cancel or by a newer session
// leaves no wait behind that could end a later one early.
TEST_F(DefaultBrowserSessionTest, OnlyTheRunningSessionsWaitCounts)
{
    ASSERT_TRUE(start());
    handOver(callback);
    ASSERT_TRUE(start());
    session.cancel();
    clock.advance(DefaultBrowserSession::waitLimit / 2);
    ASSERT_TRUE(start());
    clock.advance(DefaultBrowserSession::waitLimit / 2);
    ASSERT_TRUE(start());
    EXPECT_EQ(clock.sleeperCount(), 1u);

    clock.advance(DefaultBrowserSession::waitLimit - std::chrono::milliseconds(1));
    ASSERT_EQ(outcomes.size(), 1u); // the first session's callback
    clock.advance(std::chrono::milliseconds(1));
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[1].error, SecureBrowserSession::Outcome::failed);
}

// A browser already signed in may answer before the opener has heard that it
// took the URL: the answer counts. A cancel while the browser opens ends the
// session before it starts.
TEST_F(DefaultBrowserSessionTest, TakesTheCallbackWhileTheBrowserIsStillOpeningAndACancelThenEndsIt)
{
    opener.holding = true;
    std::optional<bool> started;
    QCoro::connect(session.start(startURL, QStringLiteral("tessimor"), recording()), &session,
        [&](bool result) { started = result; });
    handOver(callback);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].callbackURL, callback);
    opener.answer(true);
    EXPECT_EQ(started, true);
    EXPECT_EQ(clock.sleeperCount(), 0u) << "a session that has ended waits for nothing";

    started.reset();
    QCoro::connect(session.start(startURL, QStringLiteral("tessimor"), recording()), &session,
        [&](bool result) { started = result; });
    session.cancel();
    opener.answer(true);
    EXPECT_EQ(started, false);
    handOver(callback);
    EXPECT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(clock.sleeperCount(), 0u);
}
