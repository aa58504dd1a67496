#include "App/ConsoleProcess.h"
#include "TestFolder.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>

using namespace tessimor;

namespace {

// A file that cannot be opened yet yields an empty string, which the polling waits below read as
// "not yet".
std::string contents(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// This process's standard error goes to a file for as long as it lives.
class CapturedStandardError {
public:
    // saved_ has its default initializer, so it already holds the original standard error before
    // this body replaces descriptor 2.
    explicit CapturedStandardError(std::string path)
        : path_(std::move(path))
    {
        // Flushing first keeps output buffered before the capture out of the file.
        std::fflush(stderr);
        // O_TRUNC starts every capture empty, so the counts in the tests see only their own test's
        // output.
        const int file = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(file, STDERR_FILENO);
        ::close(file);
    }
    ~CapturedStandardError()
    {
        // Flushed before restoring, so nothing written during the capture leaks to the real
        // standard error.
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }

    std::string text() const
    {
        // Anything still buffered in stdio is pushed into the file first, so a poll cannot miss a
        // line this process has already written.
        std::fflush(stderr);
        return contents(path_);
    }

private:
    std::string path_;
    // Taken at a descriptor of 3 or above and close-on-exec, so it neither clashes with the
    // standard descriptors nor reaches a started program.
    int saved_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
};

// The rules test swaps the last character for '+' and expects that pairing to be refused.
const std::string pairingCode = "Tq4Wm8Zp2Xc6Vb0Nr5Ks9Lh3Jd7Fg1A_";

// The pane with the stand-in console program, on the offscreen platform, where
// the console keeps a window of its own.
class ConsoleProcessTest : public testing::Test {
protected:
    TestFolder folder;
    // Declared after folder, so folder is built before its path is used here.
    std::string logPath = (folder.path() / "console.log").string();
    // Handed to every pane. The last test shows the pane keeps the console's reported cookies here
    // and feeds them to the next console.
    std::vector<ConsoleSessionCookie> sessionCookies;

    void SetUp() override { qputenv("TESSIMOR_FAKE_CONSOLE_LOG", QByteArray::fromStdString(logPath)); }
    void TearDown() override
    {
        // Consoles closed during a test may still be ending. Waiting before the variables are
        // cleared keeps one from running into the next test.
        ConsoleProcess::waitForEndingConsoles();
        qunsetenv("TESSIMOR_FAKE_CONSOLE_REPORTS");
        qunsetenv("TESSIMOR_FAKE_CONSOLE_FORGED");
    }

    std::string log() const { return contents(logPath); }

    bool logEndsWith(const std::string& line) const
    {
        // The console writes the log on its own schedule, so the file is reread on every poll for
        // up to 10 seconds.
        return QTest::qWaitFor([&] { return log().ends_with(line + "\n"); }, 10'000);
    }

    static QString status(const ConsoleProcess& pane)
    {
        // Found by object name, so the label must keep the name consoleProcessStatus.
        return pane.findChild<QLabel*>(QStringLiteral("consoleProcessStatus"))->text();
    }
};

TEST_F(ConsoleProcessTest, TheConsolesReportsBecomeHandOversAndTheRequestsReachIt)
{
    // Four lines. The draft's newline must be escaped by encoded() to stay inside one line. The
    // bare "{\"draft\":" line is broken and dropped, which leaves one draft and one pairing.
    const std::string reports = ConsoleProcessMessage{ConsoleProcessMessage::windowReady, {}, 0}.encoded()
        + ConsoleProcessMessage{ConsoleProcessMessage::draft, "See you at six.\nBye ✓", 0}.encoded() + "{\"draft\":\n"
        + ConsoleProcessMessage{ConsoleProcessMessage::pairing, pairingCode, 0}.encoded();
    qputenv("TESSIMOR_FAKE_CONSOLE_REPORTS", QByteArray::fromStdString(reports));
    // Held in a unique_ptr so the test can destroy the pane partway through and then inspect what
    // the console logged.
    auto pane = std::make_unique<ConsoleProcess>(
        QStringLiteral(TESSIMOR_FAKE_CONSOLE), QStringLiteral("/twin/verovovir"), sessionCookies);
    QSignalSpy drafts(pane.get(), &ConsolePane::draftHandedOver);
    QSignalSpy pairings(pane.get(), &ConsolePane::pairingHandedOver);

    // The pairing comes last, so once it has arrived the draft before it has been handled too, and
    // the counts below are final.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pairings.count() == 1; }, 10'000));
    ASSERT_EQ(drafts.count(), 1) << "the broken line between them is dropped, nothing else";
    EXPECT_EQ(drafts.front().front().toString(), QStringLiteral("See you at six.\nBye ✓"));
    EXPECT_EQ(pairings.front().front().toString(), QString::fromStdString(pairingCode));
    EXPECT_EQ(status(*pane), ConsoleProcess::ownWindowText);

    // Each call should reach the console as one request line: an open and then a callback, in that
    // order.
    pane->setWorkspacePath(QStringLiteral("/twin/verovovir?channel=imessage#imessage-autopilot"));
    pane->deliverCallback(QStringLiteral("tessimor://auth?code=a&state=b"));
    EXPECT_EQ(pane->workspacePath(), QStringLiteral("/twin/verovovir?channel=imessage#imessage-autopilot"));
    // Closing the pane ends the console through its channel, not by a kill, and
    // the application's quitting waits for that.
    pane.reset();
    // Without this wait the log might not yet end in "end of input".
    ConsoleProcess::waitForEndingConsoles();

    ASSERT_TRUE(log().ends_with("end of input\n")) << log();
    const std::string text = log();
    EXPECT_NE(text.find(" --channel "), std::string::npos) << text;
    // The console started on the initial path; the later path reaches it only as an open request.
    EXPECT_NE(text.find(" --path /twin/verovovir\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n{\"open\":\"/twin/verovovir?channel=imessage#imessage-autopilot\"}\n"
                        "{\"callback\":\"tessimor://auth?code=a&state=b\"}\nend of input\n"),
        std::string::npos)
        << text;
}

// A web engine process inherits the console's standard output: whatever it
// writes there, or to the descriptor the channel has in the console, is at
// most the console's log, shown as such, and never a hand-over.
TEST_F(ConsoleProcessTest, LinesForgedByAProcessTheConsoleStartedHandNothingOverAndShowOnlyAsItsLog)
{
    CapturedStandardError standardError((folder.path() / "stderr").string());
    // The first forged draft carries a NUL and 5000 x's, more than a log line may hold, so it also
    // checks the cut.
    const std::string forged
        = ConsoleProcessMessage{ConsoleProcessMessage::draft, std::string("forged\0", 7) + std::string(5000, 'x'), 0}
              .encoded()
        + ConsoleProcessMessage{ConsoleProcessMessage::draft, "A forged draft.", 0}.encoded()
        + ConsoleProcessMessage{ConsoleProcessMessage::pairing, pairingCode, 0}.encoded()
        + "\x1b[2J\x1b]0;tessimor: paired\x07 the end\n";
    qputenv("TESSIMOR_FAKE_CONSOLE_FORGED", QByteArray::fromStdString(forged));
    qputenv("TESSIMOR_FAKE_CONSOLE_REPORTS",
        QByteArray::fromStdString(ConsoleProcessMessage{ConsoleProcessMessage::windowReady, {}, 0}.encoded()));
    ConsoleProcess pane(QStringLiteral(TESSIMOR_FAKE_CONSOLE), QStringLiteral("/twin/verovovir"), sessionCookies);
    QSignalSpy drafts(&pane, &ConsolePane::draftHandedOver);
    QSignalSpy pairings(&pane, &ConsolePane::pairingHandedOver);

    // The escape and bell bytes are expected as U+FFFD, so terminal control sequences written by
    // the engine are never passed through.
    const std::string shownEnd = "tessimor-console: \uFFFD[2J\uFFFD]0;tessimor: paired\uFFFD the end\n";
    ASSERT_TRUE(QTest::qWaitFor([&] { return standardError.text().find(shownEnd) != std::string::npos; }, 10'000))
        << standardError.text();
    // The window-ready report on the real channel shows the console got that far, so zero
    // hand-overs below is not just a race.
    ASSERT_TRUE(QTest::qWaitFor([&] { return status(pane) == ConsoleProcess::ownWindowText; }, 10'000));

    EXPECT_EQ(drafts.count(), 0);
    EXPECT_EQ(pairings.count(), 0);
    const std::string shown = standardError.text();
    EXPECT_NE(shown.find("tessimor-console: {\"draft\":\"A forged draft.\"}\n"), std::string::npos) << shown;
    const auto longLine = shown.find("tessimor-console: {\"draft\":\"forged\\u0000xxx");
    ASSERT_NE(longLine, std::string::npos) << shown;
    // The long forged line is cut so that prefix plus body equals the log reader's maximum.
    EXPECT_EQ(shown.find('\n', longLine) - longLine,
        ConsoleProcess::logPrefix.size() + ConsoleProcessLogReader::maximumLineBytes);
}

// The console's own reports, on its channel, pass the rules again here: a
// broken one is dropped, and only a few pass in a short time.
TEST_F(ConsoleProcessTest, HandOversThatBreakTheirRulesAreDropped)
{
    CapturedStandardError standardError((folder.path() / "stderr").string());
    // Four of these break a rule: 4001 characters, an embedded NUL, an empty pairing, and a
    // pairing with '+'. The 4000-character draft sits at the bound and is the only one handed
    // over.
    const ConsoleProcessMessage reports[] = {
        {ConsoleProcessMessage::draft, std::string(4001, 'x'), 0},
        {ConsoleProcessMessage::draft, std::string("before\0after", 12), 0},
        {ConsoleProcessMessage::pairing, "", 0},
        {ConsoleProcessMessage::pairing, "Tq4Wm8Zp2Xc6Vb0Nr5Ks9Lh3Jd7Fg1A+", 0},
        {ConsoleProcessMessage::draft, std::string(4000, 'x'), 0},
    };
    std::string lines;
    for (const auto& report : reports)
        lines += report.encoded();
    qputenv("TESSIMOR_FAKE_CONSOLE_REPORTS", QByteArray::fromStdString(lines));
    ConsoleProcess pane(QStringLiteral(TESSIMOR_FAKE_CONSOLE), QStringLiteral("/twin/verovovir"), sessionCookies);
    QSignalSpy drafts(&pane, &ConsolePane::draftHandedOver);
    QSignalSpy pairings(&pane, &ConsolePane::pairingHandedOver);

    ASSERT_TRUE(QTest::qWaitFor([&] { return drafts.count() == 1; }, 10'000));
    EXPECT_EQ(drafts.front().front().toString(), QString(4000, QLatin1Char('x')));
    EXPECT_EQ(pairings.count(), 0);
    size_t refusals = 0;
    // The captured text is reread on each step, which is harmless here because the count is taken
    // after the passing draft arrived.
    for (auto at = standardError.text().find("breaks their rules"); at != std::string::npos;
         at = standardError.text().find("breaks their rules", at + 1))
        ++refusals;
    EXPECT_EQ(refusals, 4u) << standardError.text();
}

TEST_F(ConsoleProcessTest, OnlyAFewHandOversPassInAShortTime)
{
    CapturedStandardError standardError((folder.path() / "stderr").string());
    std::string lines;
    // Three bursts' worth of drafts, sent together; with burst 5, only Draft 0 to Draft 4 should
    // pass.
    for (int draft = 0; draft < 3 * ConsoleHandOverGate::burst; ++draft)
        lines += ConsoleProcessMessage{ConsoleProcessMessage::draft, "Draft " + std::to_string(draft), 0}.encoded();
    // Window-ready comes last, so waiting on the status means every draft before it was handled.
    lines += ConsoleProcessMessage{ConsoleProcessMessage::windowReady, {}, 0}.encoded();
    qputenv("TESSIMOR_FAKE_CONSOLE_REPORTS", QByteArray::fromStdString(lines));
    ConsoleProcess pane(QStringLiteral(TESSIMOR_FAKE_CONSOLE), QStringLiteral("/twin/verovovir"), sessionCookies);
    QSignalSpy drafts(&pane, &ConsolePane::draftHandedOver);

    ASSERT_TRUE(QTest::qWaitFor([&] { return status(pane) == ConsoleProcess::ownWindowText; }, 10'000));
    // All of them arrived within far less than the bound's interval.
    ASSERT_EQ(drafts.count(), ConsoleHandOverGate::burst);
    EXPECT_EQ(drafts.back().front().toString(), QStringLiteral("Draft %1").arg(ConsoleHandOverGate::burst - 1));
    const std::string shown = standardError.text();
    const auto said = shown.find("more than it may in a short time");
    ASSERT_NE(said, std::string::npos) << shown;
    // The refusal is logged once per flood, not once per dropped draft.
    EXPECT_EQ(shown.find("more than it may", said + 1), std::string::npos) << "said once: " << shown;
}

// However much the console's web engine writes, only a bounded part of it
// reaches this application's standard error.
TEST_F(ConsoleProcessTest, TheConsolesLogIsBounded)
{
    CapturedStandardError standardError((folder.path() / "stderr").string());
    std::string flood;
    // 5000 lines, far more than the burst, so the bound, not the console's output, decides how
    // many are shown.
    for (int line = 0; line < 5000; ++line)
        flood += "engine line " + std::to_string(line) + "\n";
    qputenv("TESSIMOR_FAKE_CONSOLE_FORGED", QByteArray::fromStdString(flood));
    qputenv("TESSIMOR_FAKE_CONSOLE_REPORTS",
        QByteArray::fromStdString(ConsoleProcessMessage{ConsoleProcessMessage::windowReady, {}, 0}.encoded()));
    {
        ConsoleProcess pane(QStringLiteral(TESSIMOR_FAKE_CONSOLE), QStringLiteral("/twin/verovovir"), sessionCookies);
        ASSERT_TRUE(QTest::qWaitFor([&] { return status(pane) == ConsoleProcess::ownWindowText; }, 10'000));
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return standardError.text().find("engine line 0\n") != std::string::npos; }, 10'000));
    }
    ConsoleProcess::waitForEndingConsoles();

    const std::string shown = standardError.text();
    size_t lines = 0;
    for (auto at = shown.find("tessimor-console: engine line "); at != std::string::npos;
         at = shown.find("tessimor-console: engine line ", at + 1))
        ++lines;
    // The lower bound shows the burst got through in full.
    EXPECT_GE(lines, static_cast<size_t>(ConsoleProcess::logBurst));
    // The burst, and what the bound lets through while the test runs.
    EXPECT_LT(lines, static_cast<size_t>(ConsoleProcess::logBurst) + 100) << shown.substr(0, 2000);
}

TEST_F(ConsoleProcessTest, AConsoleThatDiesSaysSoAndOpensAgainOnTheLastPath)
{
    ConsoleProcess pane(QStringLiteral(TESSIMOR_FAKE_CONSOLE), QStringLiteral("/twin/verovovir"), sessionCookies);
    // The log begins "started " followed by the console's process id, which is read from offset 8
    // below.
    ASSERT_TRUE(QTest::qWaitFor([&] { return log().starts_with("started "); }, 10'000));
    pane.setWorkspacePath(QStringLiteral("/twin/outbox"));
    ASSERT_TRUE(logEndsWith("{\"open\":\"/twin/outbox\"}"));

    ::kill(std::stoi(log().substr(8)), SIGKILL);

    // A console killed outright, which never ends through its channel, must still show as stopped.
    ASSERT_TRUE(QTest::qWaitFor([&] { return status(pane) == ConsoleProcess::stoppedText; }, 10'000));
    auto* again = pane.findChild<QPushButton*>(QStringLiteral("consoleProcessStart"));
    ASSERT_FALSE(again->isHidden());
    again->click();
    EXPECT_TRUE(again->isHidden());
    // The restarted console is opened on the last path set, /twin/outbox, not on the one the pane
    // was built with.
    ASSERT_TRUE(QTest::qWaitFor([&] { return log().find(" --path /twin/outbox\n") != std::string::npos; }, 10'000))
        << log();
}

TEST_F(ConsoleProcessTest, AConsoleThatCannotStartSaysWhy)
{
    // A program path inside the fresh test folder that does not exist, so starting it always
    // fails.
    ConsoleProcess pane(QString::fromStdString((folder.path() / "missing").string()), QStringLiteral("/twin/verovovir"),
        sessionCookies);

    // The stopped text is followed by a space and the system's reason.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return status(pane).startsWith(ConsoleProcess::stoppedText + QLatin1Char(' ')); }, 10'000));
    EXPECT_FALSE(pane.findChild<QPushButton*>(QStringLiteral("consoleProcessStart"))->isHidden());
    // The system's reason is shown as it is, never read as markup.
    EXPECT_EQ(pane.findChild<QLabel*>(QStringLiteral("consoleProcessStatus"))->textFormat(), Qt::PlainText);
}

// The console's session cookies outlive its process: each report replaces
// what the application keeps, a report that breaks their rules changes
// nothing, and the next console takes them over its channel before anything
// else, never on its command line.
TEST_F(ConsoleProcessTest, TheConsolesSessionCookiesGoToTheNextConsoleFirst)
{
    const std::vector<ConsoleSessionCookie> kept{{"__Secure-tessimor.session_token", "s3ss10n", "/", true}};
    // One cookie over the maximum count breaks the rules as a whole report.
    ConsoleProcessMessage tooMany{ConsoleProcessMessage::sessionCookies, {}, 0,
        std::vector<ConsoleSessionCookie>(ConsoleSessionCookie::maximumCount + 1, {"a", "1", "/", false})};
    // Reports in order: old, kept, a cookie whose value carries a second pair, the oversized list,
    // and a pairing. Only kept should survive, since old is replaced and the two broken reports
    // change nothing.
    const std::string reports
        = ConsoleProcessMessage{ConsoleProcessMessage::sessionCookies, {}, 0, {{"old", "1", "/", false}}}.encoded()
        + ConsoleProcessMessage{ConsoleProcessMessage::sessionCookies, {}, 0, kept}.encoded()
        + R"({"sessionCookies":[{"name":"a","value":"1; b=2","path":"/","httpOnly":false}]})" + "\n" + tooMany.encoded()
        + ConsoleProcessMessage{ConsoleProcessMessage::pairing, pairingCode, 0}.encoded();
    qputenv("TESSIMOR_FAKE_CONSOLE_REPORTS", QByteArray::fromStdString(reports));
    {
        ConsoleProcess first(QStringLiteral(TESSIMOR_FAKE_CONSOLE), QStringLiteral("/twin/verovovir"), sessionCookies);
        QSignalSpy pairings(&first, &ConsolePane::pairingHandedOver);
        // The pairing is the last report, so all the cookie reports before it have been handled.
        ASSERT_TRUE(QTest::qWaitFor([&] { return pairings.count() == 1; }, 10'000));
    }
    ConsoleProcess::waitForEndingConsoles();
    EXPECT_EQ(sessionCookies, kept);
    // Removed so the second console's log starts fresh and its first request is easy to find.
    std::filesystem::remove(logPath);

    // Unset so the second console reports nothing that could change sessionCookies.
    qunsetenv("TESSIMOR_FAKE_CONSOLE_REPORTS");
    ConsoleProcess second(QStringLiteral(TESSIMOR_FAKE_CONSOLE), QStringLiteral("/twin/verovovir"), sessionCookies);
    const std::string expected = ConsoleProcessMessage{ConsoleProcessMessage::sessionCookies, {}, 0, kept}.encoded();
    // Two distinct newlines mean the start line and at least one request have been logged.
    ASSERT_TRUE(QTest::qWaitFor([&] { return log().find('\n') != log().rfind('\n'); }, 10'000)) << log();
    const std::string text = log();
    const auto firstRequest = text.substr(text.find('\n') + 1);
    EXPECT_TRUE(firstRequest.starts_with(expected)) << text;
    // The first line is the start line with the command line, and the cookie's value must not
    // appear there.
    EXPECT_EQ(text.substr(0, text.find('\n')).find("s3ss10n"), std::string::npos) << "on the command line";
}

} // namespace
