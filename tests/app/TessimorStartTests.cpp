// tessimor itself, started where it must not become the instance: it says why
// in one sentence and ends with a failure before it opens any store, makes
// any lock or listens anywhere. No display is needed; a start that wrongly
// went on would run offscreen until the test ends it.
#include "TestFolder.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace tessimor;

namespace {

struct Outcome {
    int exitCode = -1; // -1: still running after the time allowed, then killed
    // Holds all of standard error, read after the process has ended.
    std::string errors;
};

class TessimorStart : public testing::Test {
protected:
    // Home holds every folder a start could touch, so each check below can look inside it.
    TestFolder home;
    std::filesystem::path dataHome = home.path() / "data";
    std::filesystem::path workingFolder = home.path() / "work";
    std::filesystem::path runtime = home.path() / "runtime";

    void SetUp() override
    {
        // The working folder exists from the start so that tests can check it stays empty.
        std::filesystem::create_directories(workingFolder);
        // The test's own runtime folder is made private, with mode 0700, so that it passes the
        // runtime folder checks.
        std::filesystem::create_directories(runtime);
        ::chmod(runtime.c_str(), 0700);
    }

    Outcome start(const std::string& runtimeFolder, int seconds = 10)
    {
        // The real environment is copied, then every folder tessimor could write to is pointed
        // into home.
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), QString::fromStdString(home.path().string()));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString(dataHome.string()));
        environment.insert(
            QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString((home.path() / "config").string()));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(runtimeFolder));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // The session bus address names a socket under home that is never created, so no session
        // bus is reached.
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
            QString::fromStdString("unix:path=" + (home.path() / "no-bus").string()));
        QProcess tessimor;
        tessimor.setProcessEnvironment(environment);
        tessimor.setWorkingDirectory(QString::fromStdString(workingFolder.string()));
        // A callback URL is passed so that the start would try to hand it over to an instance.
        tessimor.start(QStringLiteral(TESSIMOR_EXECUTABLE), {QStringLiteral("tessimor://auth?code=a&state=b")});
        Outcome outcome;
        // A crash also leaves exitCode at -1, because only a normal exit within the time is
        // recorded.
        if (tessimor.waitForFinished(seconds * 1000) && tessimor.exitStatus() == QProcess::NormalExit)
            outcome.exitCode = tessimor.exitCode();
        // Killing covers a start that is still running; the second wait then reaps the process
        // before its standard error is read.
        tessimor.kill();
        tessimor.waitForFinished();
        outcome.errors = tessimor.readAllStandardError().toStdString();
        return outcome;
    }
};

} // namespace

TEST_F(TessimorStart, WithoutAUsableRuntimeFolderItSaysWhyAndOpensNothing)
{
    const auto widened = home.path() / "widened";
    // Mode 0755 lets others open the folder, which the private-folder rule forbids.
    std::filesystem::create_directories(widened);
    ::chmod(widened.c_str(), 0755);
    struct Case {
        std::string runtimeFolder;
        std::string sentence;
    };
    // The three cases are a folder that does not exist, a relative path and a folder that others
    // can open. Each case must produce its own sentence.
    const std::vector<Case> cases{
        {(home.path() / "missing").string(),
            "tessimor: the runtime folder " + (home.path() / "missing").string()
                + " (XDG_RUNTIME_DIR) does not exist; log in again, or set XDG_RUNTIME_DIR to this user's runtime "
                  "folder.\n"},
        {"runtime", "tessimor: the runtime folder \"runtime\" (XDG_RUNTIME_DIR) is not an absolute path.\n"},
        {widened.string(),
            "tessimor: the runtime folder " + widened.string()
                + " (XDG_RUNTIME_DIR) is not this user's private folder: it must be a folder (not a link) owned by "
                  "this user that no one else can open (mode 0700).\n"},
    };
    for (const auto& [runtimeFolder, sentence] : cases) {
        SCOPED_TRACE(runtimeFolder);
        const auto outcome = start(runtimeFolder);

        EXPECT_EQ(outcome.exitCode, 1);
        EXPECT_NE(outcome.errors.find(sentence), std::string::npos) << outcome.errors;
        // The working folder, the widened folder and the data home must all stay untouched in
        // every case.
        EXPECT_TRUE(std::filesystem::is_empty(workingFolder)) << "something was made in the working folder";
        EXPECT_TRUE(std::filesystem::is_empty(widened));
        EXPECT_FALSE(std::filesystem::exists(home.path() / "missing")) << "the missing runtime folder was made";
        EXPECT_FALSE(std::filesystem::exists(dataHome)) << "the data home was touched";
    }
}

TEST_F(TessimorStart, ADataFolderHeldByAnInstanceItCannotReachIsLeftAlone)
{
    // The instance of this data folder holds its lock and listens in a
    // runtime folder this start does not see.
    const auto folder = dataHome / "Tessimor";
    std::filesystem::create_directories(folder);
    ::chmod(dataHome.c_str(), 0700);
    ::chmod(folder.c_str(), 0700);
    writeBytes(folder / "outbox.json", "kept as it is");
    // This test process holds the lock itself and listens nowhere, standing in for an instance
    // that the start cannot reach.
    const int lock = ::open((folder / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    // Snapshot of the data folder, taken to prove that the start leaves the outbox file and the
    // lock as they were.
    const auto before = snapshotOf(folder);

    // Thirty seconds gives the start time to wait on the lock before it gives up.
    const auto outcome = start(runtime.string(), 30);

    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_NE(outcome.errors.find("tessimor: another Tessimor is running on the data folder " + folder.string()
                  + " and this start cannot reach it (it listens in another runtime folder, or is still starting); "
                    "nothing was opened.\n"),
        std::string::npos)
        << outcome.errors;
    EXPECT_EQ(snapshotOf(folder), before);
    // No other entry may appear beside the data folder.
    EXPECT_EQ(namesIn(dataHome), std::set<std::string>{"Tessimor"});
    // An empty runtime folder shows that no socket was opened for listening.
    EXPECT_TRUE(std::filesystem::is_empty(runtime)) << "it listened although another process is the instance";
    ::close(lock);
}

TEST_F(TessimorStart, ALinkInPlaceOfItsDataFolderIsRefused)
{
    const auto elsewhere = home.path() / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    std::filesystem::create_directories(dataHome);
    // The data folder path is a link to another folder, which the start must refuse.
    std::filesystem::create_directory_symlink(elsewhere, dataHome / "Tessimor");

    const auto outcome = start(runtime.string());

    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_NE(outcome.errors.find("tessimor: the data folder " + (dataHome / "Tessimor").string()
                  + " cannot be used: it must be a writable folder of this user, not a link.\n"),
        std::string::npos)
        << outcome.errors;
    // Nothing may be written through the link into its target.
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    EXPECT_TRUE(std::filesystem::is_empty(runtime));
}
