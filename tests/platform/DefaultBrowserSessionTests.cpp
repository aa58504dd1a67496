#include "Platform/DefaultBrowserSession.h"
#include "Platform/InstanceChannel.h"
#include "RecordingUrlOpener.h"
#include "TestFolder.h"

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
    RecordingUrlOpener opener;
    DefaultBrowserSession session{opener};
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
    ASSERT_TRUE(session.start(startURL, QStringLiteral("tessimor"), recording()));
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
    ASSERT_TRUE(session.start(startURL, QStringLiteral("tessimor"), recording()));
    session.cancel();
    handOver(callback);

    EXPECT_TRUE(outcomes.empty());
}

TEST_F(DefaultBrowserSessionTest, ABrowserThatCannotStartIsNoSession)
{
    opener.succeeds = false;
    EXPECT_FALSE(session.start(startURL, QStringLiteral("tessimor"), recording()));
    handOver(callback);
    EXPECT_TRUE(outcomes.empty());
}

TEST_F(DefaultBrowserSessionTest, AStrayTessimorURLDuringASessionLeavesItRunning)
{
    ASSERT_TRUE(session.start(startURL, QStringLiteral("tessimor"), recording()));

    handOver(QStringLiteral("tessimor://phone?to=x"));
    handOver(QStringLiteral("tessimor://outbox?code=abc&state=def"));
    EXPECT_TRUE(outcomes.empty());

    handOver(callback);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].callbackURL, callback);
}
