// The runner's two routes, run as the application runs it (the request on
// standard input), against a stand-in for KDE Connect's daemon: python-dbusmock
// with a template of kdeconnectd's interfaces, on the private session bus of
// this test's CTest entry.
#include "Eventually.h"
#include "KdeConnectStandIn.h"
#include "Messages/MacMessages.h"
#include "Messages/MessagesRouteFile.h"
#include "MessagesRoute.h"
#include "Platform/ProcessScriptHost.h"
#include "TestFolder.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

using namespace tessimor;
using namespace std::chrono_literals;

namespace {

// The runner's path comes from the build definition, held as a QString for QProcess.
const QString runnerPath = QStringLiteral(TESSIMOR_MESSAGES_RUNNER);
const std::string phoneId = "a1b2c3d4e5f60718";
const std::string phoneName = "Pixel 7";
// Settings bytes for the kdeconnect route, naming the same id and name as readyPhone. The failure
// sentences quote the name from these settings, even when the daemon does not know the phone.
const std::string chosenPhone = R"({"route":"kdeconnect","device":"a1b2c3d4e5f60718","deviceName":"Pixel 7"})";

using Phone = KdeConnectStandInPhone;

// Judging by the failure cases below, the three flags are paired, reachable and SMS plugin on.
const Phone readyPhone{phoneId, phoneName, true, true, true};
const Phone otherPhone{"f0e1d2c3b4a59687", "Other phone", true, true, true};

bool daemonHasName()
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.kde.kdeconnect"));
}

class MessagesRouteRunnerTest : public ::testing::Test {
protected:
    // Stopping the daemon here keeps a failed test from leaving it on the bus for the next test.
    ~MessagesRouteRunnerTest() override { stopDaemon(); }

    void stopDaemon()
    {
        if (daemon_.state() == QProcess::NotRunning)
            return;
        daemon_.kill();
        daemon_.waitForFinished();
        // Waiting until the bus drops the name keeps the next startDaemon from mistaking the old
        // registration for the new daemon.
        EXPECT_TRUE(eventually([] { return !daemonHasName(); }));
    }

    enum class Answer { accept, refuse, vanish };

    void startDaemon(const std::vector<Phone>& phones, Answer answer = Answer::accept)
    {
        startKdeConnectStandIn(daemon_, phones,
            {{"calls", callsFile().string()}, {"refuse", answer == Answer::refuse},
                {"vanish", answer == Answer::vanish}});
        ASSERT_TRUE(daemon_.waitForStarted());
        // The process having started does not mean it already owns its name, so this waits for the
        // name as well.
        ASSERT_TRUE(eventually(daemonHasName)) << "the stand-in for kdeconnectd did not take its name";
    }

    std::filesystem::path configHome() const { return folder.path() / "config"; }
    std::filesystem::path settingsFile() const { return configHome() / "TessimorMessages/settings.json"; }
    std::filesystem::path recordFile() const { return folder.path() / "data/TessimorMessages/sent.jsonl"; }
    std::filesystem::path callsFile() const { return folder.path() / "calls.jsonl"; }

    void writeSettings(const std::string& bytes) const
    {
        std::filesystem::create_directories(settingsFile().parent_path());
        // Mode 0600, written into a folder that the line above creates when missing.
        folder.write("config/TessimorMessages/settings.json", bytes, 0600);
    }

    std::vector<nlohmann::json> calls() const
    {
        std::vector<nlohmann::json> parsed;
        if (std::filesystem::exists(callsFile()))
            for (const auto& line : readLines(callsFile()))
                parsed.push_back(nlohmann::json::parse(line));
        return parsed;
    }

    // The runner started as the script host starts it, with its standard
    // error kept to compare the sentence.
    struct Exit {
        int status;
        std::string output;
        std::string error;
    };
    // Builds the same JSON request the host would send. The XDG homes are set only in the child's
    // environment. The status is -1 if the runner crashed or was killed.
    Exit run(const std::string& recipient, const std::string& body) const
    {
        const nlohmann::json request{
            {"source", MacMessages::handlerText}, {"handler", "deliver"}, {"arguments", {recipient, body}}};
        QProcess runner;
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString(configHome().string()));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString((folder.path() / "data").string()));
        runner.setProcessEnvironment(environment);
        runner.start(runnerPath, {});
        runner.write(QByteArray::fromStdString(request.dump()));
        // Closing the write channel gives the runner end of input, so it can finish reading the
        // request.
        runner.closeWriteChannel();
        // Waits at most 30000 ms for the runner to exit.
        EXPECT_TRUE(runner.waitForFinished(30'000));
        return {runner.exitStatus() == QProcess::NormalExit ? runner.exitCode() : -1,
            runner.readAllStandardOutput().toStdString(), runner.readAllStandardError().toStdString()};
    }

    TestFolder folder;

private:
    QProcess daemon_;
};

// The runner's environment for the script host's runs.
class ScopedXdgHomes {
public:
    // The variables are set in this process so that ProcessScriptHost's runners inherit them. The
    // destructor unsets them rather than restoring earlier values.
    explicit ScopedXdgHomes(const TestFolder& folder)
    {
        ::setenv("XDG_CONFIG_HOME", (folder.path() / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (folder.path() / "data").c_str(), 1);
    }
    ~ScopedXdgHomes()
    {
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("XDG_DATA_HOME");
    }
    ScopedXdgHomes(const ScopedXdgHomes&) = delete;
    ScopedXdgHomes& operator=(const ScopedXdgHomes&) = delete;
};

} // namespace

TEST_F(MessagesRouteRunnerTest, SendsTheBodyToTheNumberOnceFromTheChosenPhone)
{
    // otherPhone comes first, so the runner must pick the device by its id, not take the first one
    // listed.
    startDaemon({otherPhone, readyPhone});
    // Written as the application writes it.
    PosixFileSystem fileSystem;
    // Saving through MessagesRouteFile means the runner must accept exactly what that code writes.
    ASSERT_TRUE(MessagesRouteFile::save(
        fileSystem, settingsFile(), MessagesRoute{MessagesRoute::kdeConnect, phoneId, phoneName}));
    const std::string body = "Line one\nline \"two\" \\ {\"x\": 1} caf\xC3\xA9 \xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";
    const ScopedXdgHomes homes(folder);
    ProcessScriptHost host(runnerPath.toStdString(), 30s);

    // The recipient has blanks and punctuation, yet the call below carries "+14155550100". The
    // runner cleans the number before sending, while the body arrives unchanged.
    ASSERT_NO_THROW(MacMessages::deliver(host, " +1 (415) 555-0100 ", body));

    const auto sent = calls();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].at("device"), phoneId);
    EXPECT_EQ(sent[0].at("addresses"), nlohmann::json::array({"+14155550100"}));
    EXPECT_EQ(sent[0].at("textMessage"), body);
    EXPECT_EQ(sent[0].at("attachmentUrls"), nlohmann::json::array());
    // No attachments and a subID of -1 are sent with every message here.
    EXPECT_EQ(sent[0].at("subID"), -1);
    // The phone route sends only; it writes no record.
    EXPECT_FALSE(std::filesystem::exists(recordFile()));
}

TEST_F(MessagesRouteRunnerTest, TheRecordRouteRecordsAndNeverReachesThePhone)
{
    startDaemon({readyPhone});
    // The record route is taken both with no settings file and with an explicit record route. A
    // ready phone is available, yet no call reaches it.
    for (const bool withFile : {false, true}) {
        SCOPED_TRACE(withFile ? "record route in the file" : "no settings file");
        if (withFile)
            writeSettings(R"({"route":"record"})");
        const auto exit = run("+14155550100", "Hello");
        EXPECT_EQ(exit.status, 0);
        EXPECT_EQ(exit.output, "submitted");
        EXPECT_EQ(exit.error, "");
    }
    // Two runs give two record lines.
    EXPECT_EQ(readLines(recordFile()).size(), 2u);
    EXPECT_TRUE(calls().empty());
}

TEST_F(MessagesRouteRunnerTest, EveryFailureBeforeTheDaemonTakesTheMessageIsOneSentenceAndNothingSent)
{
    struct Case {
        const char* name;
        std::vector<Phone> phones; // no daemon when empty
        std::string recipient;
        bool refuse;
        std::string sentence;
    };
    // Each case fails before the daemon takes the message. The runner must write
    // "tessimor-messages: ", the sentence and a line break to standard error, nothing to standard
    // output, and exit non-zero.
    const std::vector<Case> cases{
        {"no daemon", {}, "+14155550100", false, "KDE Connect is not running; nothing was sent."},
        {"unknown phone", {otherPhone}, "+14155550100", false,
            "KDE Connect does not know the phone \"Pixel 7\"; nothing was sent."},
        {"unpaired", {{phoneId, phoneName, false, true, true}}, "+14155550100", false,
            "The phone \"Pixel 7\" is not paired in KDE Connect; nothing was sent."},
        {"unreachable", {{phoneId, phoneName, true, false, true}}, "+14155550100", false,
            "The phone \"Pixel 7\" is not reachable now; nothing was sent."},
        {"SMS plugin off", {{phoneId, phoneName, true, true, false}}, "+14155550100", false,
            "The phone \"Pixel 7\" does not offer SMS: its SMS plugin is off in KDE Connect; nothing was sent."},
        {"e-mail recipient", {readyPhone}, "ada@example.com", false,
            "An SMS can reach only a phone number, and the recipient is not one; nothing was sent."},
        {"daemon refuses", {readyPhone}, "+14155550100", true, "KDE Connect refused the message; nothing was sent."},
    };
    // Written once for all cases. Each case stops its daemon at the end, so the next can start
    // with its own phones, and the first case runs with none.
    writeSettings(chosenPhone);
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        if (!testCase.phones.empty())
            startDaemon(testCase.phones, testCase.refuse ? Answer::refuse : Answer::accept);
        const auto exit = run(testCase.recipient, "Hello");
        EXPECT_NE(exit.status, 0);
        EXPECT_EQ(exit.output, "");
        EXPECT_EQ(exit.error, "tessimor-messages: " + testCase.sentence + "\n");
        stopDaemon();
    }
    EXPECT_TRUE(calls().empty());
    EXPECT_FALSE(std::filesystem::exists(recordFile()));
}

TEST_F(MessagesRouteRunnerTest, ADaemonThatEndsWithoutAnsweringMayHaveSentTheMessage)
{
    startDaemon({readyPhone}, Answer::vanish);
    writeSettings(chosenPhone);

    const auto exit = run("+14155550100", "Hello");

    EXPECT_NE(exit.status, 0);
    EXPECT_EQ(exit.output, "");
    EXPECT_EQ(exit.error, "tessimor-messages: KDE Connect did not confirm the message; it may have been sent.\n");
    EXPECT_EQ(calls().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(recordFile()));
}

TEST_F(MessagesRouteRunnerTest, ASettingsFileThatCannotBeReadOrHoldsNoRouteIsAFailureNeverARecord)
{
    startDaemon({readyPhone});
    // Two sentence forms: content that is not valid, and a file that cannot be read, with the
    // reason in brackets.
    const auto notValid
        = "The delivery settings file " + settingsFile().string() + " is not valid; nothing was sent or recorded.";
    const auto cannotRead = [&](const std::string& reason) {
        return "The delivery settings file " + settingsFile().string() + " cannot be read (" + reason
            + "); nothing was sent or recorded.";
    };
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::string sentence;
    };
    // Each call returns a preparer that holds its own copy of the bytes, so the lambda stays
    // usable after the argument is gone.
    const auto settings = [&](std::string bytes) { return [this, bytes] { writeSettings(bytes); }; };
    // The route name is case-sensitive. Extra members, a device id with path parts, a line break
    // in the name, invalid UTF-8, trailing text and more than maximumBytes all make the file
    // invalid. A link is refused rather than followed, even to a valid file.
    const std::vector<Case> cases{
        {"empty", settings(""), notValid},
        {"not JSON", settings("route=kdeconnect"), notValid},
        {"an array", settings(R"(["record"])"), notValid},
        {"unknown route", settings(R"({"route":"whatsapp"})"), notValid},
        {"route of another case", settings(R"({"route":"Record"})"), notValid},
        {"no route", settings(R"({"device":"a1b2c3d4e5f60718","deviceName":"Pixel 7"})"), notValid},
        {"record with a device", settings(R"({"route":"record","device":"a1b2c3d4e5f60718"})"), notValid},
        {"phone without its name", settings(R"({"route":"kdeconnect","device":"a1b2c3d4e5f60718"})"), notValid},
        {"phone with an unknown member",
            settings(R"({"route":"kdeconnect","device":"a1b2c3d4e5f60718",)"
                     R"("deviceName":"Pixel 7","subID":2})"),
            notValid},
        {"device id that leaves its path",
            settings(R"({"route":"kdeconnect","device":"../a1b2c3d4e5f60718","deviceName":"Pixel 7"})"), notValid},
        {"name with a line break",
            settings(R"({"route":"kdeconnect","device":"a1b2c3d4e5f60718","deviceName":"Pixel\n7"})"), notValid},
        {"not UTF-8", settings("{\"route\":\"kdeconnect\",\"device\":\"a1b2c3d4e5f60718\",\"deviceName\":\"P\xC3\"}"),
            notValid},
        {"trailing text", settings(chosenPhone + " x"), notValid},
        {"too long", settings(chosenPhone + std::string(MessagesRoute::maximumBytes, ' ')), notValid},
        {"a folder", [&] { std::filesystem::create_directories(settingsFile()); },
            cannotRead("it is not a regular file")},
        {"a link to a valid file",
            [&] {
                folder.write("elsewhere.json", chosenPhone);
                std::filesystem::create_directories(settingsFile().parent_path());
                std::filesystem::create_symlink(folder.path() / "elsewhere.json", settingsFile());
            },
            cannotRead("Too many levels of symbolic links")},
        {"its folder is a file", [&] { folder.write("config/TessimorMessages", chosenPhone); },
            cannotRead("Not a directory")},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // A fresh, empty config home for each case, so no earlier case's file is left behind.
        std::filesystem::remove_all(configHome());
        std::filesystem::create_directories(configHome());
        testCase.prepare();
        const auto exit = run("+14155550100", "Hello");
        EXPECT_NE(exit.status, 0);
        EXPECT_EQ(exit.output, "");
        EXPECT_EQ(exit.error, "tessimor-messages: " + testCase.sentence + "\n");
    }
    // Across all cases nothing was sent or recorded, so a bad settings file never falls back to
    // the record route.
    EXPECT_TRUE(calls().empty());
    EXPECT_FALSE(std::filesystem::exists(recordFile()));
}
