// tessimor-console itself, offscreen, with the web engine's only proxy a
// closed local port: what the application relies on when it starts one.
#include "ConsoleProcessMessage.h"
#include "Eventually.h"
#include "ProcessTree.h"
#include "TestFolder.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>

using namespace tessimor;
using namespace std::chrono_literals;

namespace {

TEST(ConsoleProgram, ReportsItsWindowTakesRequestsAndEndsWithItsEngineWhenItsInputEnds)
{
    ProcessTree::adoptOrphans();
    TestFolder home;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), QString::fromStdString(home.path().string()));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString((home.path() / "data").string()));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess console;
    console.setProcessEnvironment(environment);
    console.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    console.start(QStringLiteral(TESSIMOR_CONSOLE_PROGRAM), {QStringLiteral("--path"), QStringLiteral("/twin/outbox")});

    ConsoleProcessReader reader;
    std::vector<ConsoleProcessMessage> reports;
    while (reports.empty() && console.waitForReadyRead(60'000)) {
        const QByteArray bytes = console.readAllStandardOutput();
        reports = reader.read(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
    }
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports.front().kind, ConsoleProcessMessage::windowReady);
    EXPECT_NE(reports.front().window, 0u);
    EXPECT_FALSE(ProcessTree::descendants(static_cast<pid_t>(console.processId())).empty())
        << "the console started no web engine process";

    // Requests it takes without a sign-in running, and a line it drops.
    for (const auto& line : {ConsoleProcessMessage{ConsoleProcessMessage::open, "/twin/verovovir", 0}.encoded(),
             ConsoleProcessMessage{ConsoleProcessMessage::callback, "tessimor://auth?code=a&state=b", 0}.encoded(),
             std::string("{\"open\":\n")})
        console.write(line.data(), static_cast<qint64>(line.size()));
    console.closeWriteChannel();

    ASSERT_TRUE(console.waitForFinished(60'000));
    EXPECT_EQ(console.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(console.exitCode(), 0);
    EXPECT_TRUE(within(30s, [] {
        ProcessTree::reapEnded();
        return ProcessTree::descendants(getpid()).empty();
    })) << "a web engine process outlived the console";
}

} // namespace
