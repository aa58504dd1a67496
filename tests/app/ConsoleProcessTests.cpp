#include "App/ConsoleProcess.h"
#include "TestFolder.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>

using namespace tessimor;

namespace {

// The pane with the stand-in console program, on the offscreen platform, where
// the console keeps a window of its own.
class ConsoleProcessTest : public testing::Test {
protected:
    TestFolder folder;
    std::string logPath = (folder.path() / "console.log").string();

    void SetUp() override { qputenv("TESSIMOR_FAKE_CONSOLE_LOG", QByteArray::fromStdString(logPath)); }
    void TearDown() override
    {
        ConsoleProcess::waitForEndingConsoles();
        qunsetenv("TESSIMOR_FAKE_CONSOLE_REPORTS");
    }

    std::string log() const
    {
        std::ifstream file(logPath);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    bool logEndsWith(const std::string& line) const
    {
        return QTest::qWaitFor([&] { return log().ends_with(line + "\n"); }, 10'000);
    }

    static QString status(const ConsoleProcess& pane)
    {
        return pane.findChild<QLabel*>(QStringLiteral("consoleProcessStatus"))->text();
    }
};

TEST_F(ConsoleProcessTest, TheConsolesReportsBecomeHandOversAndTheRequestsReachIt)
{
    const std::string reports = ConsoleProcessMessage{ConsoleProcessMessage::windowReady, {}, 0}.encoded()
        + ConsoleProcessMessage{ConsoleProcessMessage::draft, "See you at six.\nBye ✓", 0}.encoded() + "{\"draft\":\n"
        + ConsoleProcessMessage{ConsoleProcessMessage::pairing, "", 0}.encoded();
    qputenv("TESSIMOR_FAKE_CONSOLE_REPORTS", QByteArray::fromStdString(reports));
    auto pane
        = std::make_unique<ConsoleProcess>(QStringLiteral(TESSIMOR_FAKE_CONSOLE), QStringLiteral("/twin/verovovir"));
    QSignalSpy drafts(pane.get(), &ConsolePane::draftHandedOver);
    QSignalSpy pairings(pane.get(), &ConsolePane::pairingHandedOver);

    ASSERT_TRUE(QTest::qWaitFor([&] { return pairings.count() == 1; }, 10'000));
    ASSERT_EQ(drafts.count(), 1) << "the broken line between them is dropped, nothing else";
    EXPECT_EQ(drafts.front().front().toString(), QStringLiteral("See you at six.\nBye ✓"));
    EXPECT_EQ(pairings.front().front().toString(), QString());
    EXPECT_EQ(status(*pane), ConsoleProcess::ownWindowText);

    pane->setWorkspacePath(QStringLiteral("/twin/verovovir?channel=imessage#imessage-autopilot"));
    pane->deliverCallback(QStringLiteral("tessimor://auth?code=a&state=b"));
    EXPECT_EQ(pane->workspacePath(), QStringLiteral("/twin/verovovir?channel=imessage#imessage-autopilot"));
    // Closing the pane ends the console through its input, not by a kill, and
    // the application's quitting waits for that.
    pane.reset();
    ConsoleProcess::waitForEndingConsoles();

    ASSERT_TRUE(log().ends_with("end of input\n")) << log();
    const std::string text = log();
    EXPECT_NE(text.find(" --path /twin/verovovir\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n{\"open\":\"/twin/verovovir?channel=imessage#imessage-autopilot\"}\n"
                        "{\"callback\":\"tessimor://auth?code=a&state=b\"}\nend of input\n"),
        std::string::npos)
        << text;
}

TEST_F(ConsoleProcessTest, AConsoleThatDiesSaysSoAndOpensAgainOnTheLastPath)
{
    ConsoleProcess pane(QStringLiteral(TESSIMOR_FAKE_CONSOLE), QStringLiteral("/twin/verovovir"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return log().starts_with("started "); }, 10'000));
    pane.setWorkspacePath(QStringLiteral("/twin/outbox"));
    ASSERT_TRUE(logEndsWith("{\"open\":\"/twin/outbox\"}"));

    ::kill(std::stoi(log().substr(8)), SIGKILL);

    ASSERT_TRUE(QTest::qWaitFor([&] { return status(pane) == ConsoleProcess::stoppedText; }, 10'000));
    auto* again = pane.findChild<QPushButton*>(QStringLiteral("consoleProcessStart"));
    ASSERT_FALSE(again->isHidden());
    again->click();
    EXPECT_TRUE(again->isHidden());
    ASSERT_TRUE(QTest::qWaitFor([&] { return log().find(" --path /twin/outbox\n") != std::string::npos; }, 10'000))
        << log();
}

TEST_F(ConsoleProcessTest, AConsoleThatCannotStartSaysWhy)
{
    ConsoleProcess pane(
        QString::fromStdString((folder.path() / "missing").string()), QStringLiteral("/twin/verovovir"));

    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return status(pane).startsWith(ConsoleProcess::stoppedText + QLatin1Char(' ')); }, 10'000));
    EXPECT_FALSE(pane.findChild<QPushButton*>(QStringLiteral("consoleProcessStart"))->isHidden());
}

} // namespace
