#include "Platform/InstanceChannel.h"
#include "TestFolder.h"

#include <QCoreApplication>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

using namespace tessimor;

namespace {

const QString callback = QStringLiteral("tessimor://auth?code=abc&state=def");

// Sends raw bytes the way a client of any kind might, then closes.
void sendRaw(const QString& path, const QByteArray& bytes)
{
    QLocalSocket socket;
    socket.connectToServer(path);
    ASSERT_TRUE(socket.waitForConnected(1000));
    socket.write(bytes);
    socket.waitForBytesWritten(1000);
    socket.disconnectFromServer();
}

sockaddr_un addressOf(const QString& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.toLocal8Bit().constData(), sizeof address.sun_path - 1);
    return address;
}

// Runs `body` in a child process, which ends with its answer. The child only
// makes system calls, as is safe after fork().
template <typename Body>
pid_t inChild(Body body)
{
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(body());
    return pid;
}

// Lets the event loop run, in real time, until `condition` holds or `time`
// has passed: the channel serves other processes, and its own deadlines and
// retries are real timers. Whether `condition` held.
template <typename Condition>
bool runEventsUntil(Condition condition, std::chrono::milliseconds time = std::chrono::seconds(30))
{
    const auto end = std::chrono::steady_clock::now() + time;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ::usleep(1000);
    }
    return true;
}

void runEventsFor(std::chrono::milliseconds time)
{
    runEventsUntil([] { return false; }, time);
}

// Lets the event loop run until the child ends; its exit status, or -1 when
// it did not end in time (it is then killed).
int exitStatusOf(pid_t child)
{
    int status = 0;
    if (runEventsUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }))
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return -1;
}

// Becomes another user, as a process of someone else on this computer.
bool becomeNobody()
{
    return ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0;
}

// This process's limit of open descriptors, lowered for one test.
class DescriptorLimit {
public:
    explicit DescriptorLimit(rlim_t soft)
    {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = soft;
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    // What a child needs to undo in itself.
    const rlimit& saved() const { return saved_; }

private:
    rlimit saved_{};
};

class InstanceChannelTest : public ::testing::Test {
protected:
    // Lets every connection made so far reach its end on the listener's side.
    void settle(QSignalSpy& spy, int expected)
    {
        for (int round = 0; round < 200 && spy.count() < expected; ++round)
            spy.wait(10);
        QCoreApplication::processEvents();
    }

    TestFolder runtime;
    QString path = QString::fromStdString((runtime.path() / "tessimor-instance").string());
    InstanceChannel channel{path};
    QSignalSpy urls{&channel, &InstanceChannel::urlReceived};
    QSignalSpy shows{&channel, &InstanceChannel::showRequested};
};

} // namespace

TEST_F(InstanceChannelTest, HandsAUrlOrAShowRequestToTheListeningInstance)
{
    ASSERT_TRUE(channel.listen());

    EXPECT_TRUE(InstanceChannel::handOverToRunningInstance({InstanceHandOver::url, callback.toStdString()}, path));
    settle(urls, 1);
    EXPECT_TRUE(InstanceChannel::handOverToRunningInstance({}, path));
    settle(shows, 1);

    ASSERT_EQ(urls.count(), 1);
    EXPECT_EQ(urls.at(0).at(0).toString(), callback);
    EXPECT_EQ(shows.count(), 1);
}

TEST_F(InstanceChannelTest, NoInstanceListeningMeansNothingWasHandedOver)
{
    EXPECT_FALSE(InstanceChannel::handOverToRunningInstance({}, path));
}

TEST_F(InstanceChannelTest, DropsEverythingButOneWellFormedLine)
{
    ASSERT_TRUE(channel.listen());
    const QByteArray garbage[] = {
        QByteArray(),
        QByteArray("tessimor://auth?code=a"), // no line feed: the sender ended early
        QByteArray("https://example.com/\n"),
        QByteArray("tessimor://a\ntessimor://b\n"),
        QByteArray("\xff\xfe\x00\x01\n", 5),
        QByteArray("tessimor://auth?x=") + QByteArray(1 << 20, 'a') + "\n",
    };
    for (const auto& bytes : garbage)
        sendRaw(path, bytes);
    sendRaw(path, callback.toUtf8() + "\n"); // the marker that all the rest was read
    settle(urls, 1);

    ASSERT_EQ(urls.count(), 1);
    EXPECT_EQ(urls.at(0).at(0).toString(), callback);
    EXPECT_EQ(shows.count(), 0);
}

TEST_F(InstanceChannelTest, TheSocketIsTheOwnersAlone)
{
    ASSERT_TRUE(channel.listen());
    struct stat status { };
    ASSERT_EQ(::stat(path.toLocal8Bit().constData(), &status), 0);
    EXPECT_TRUE(S_ISSOCK(status.st_mode));
    EXPECT_EQ(status.st_mode & 077, 0u);
}

TEST_F(InstanceChannelTest, ASecondInstanceCannotListenWhileTheFirstDoes)
{
    ASSERT_TRUE(channel.listen());
    InstanceChannel second{path};
    EXPECT_FALSE(second.listen());

    EXPECT_TRUE(InstanceChannel::handOverToRunningInstance({}, path));
    settle(shows, 1);
    EXPECT_EQ(shows.count(), 1);
    EXPECT_EQ(urls.count(), 0);
}

TEST_F(InstanceChannelTest, ReplacesTheSocketOfAnInstanceThatEndedWithoutClosingIt)
{
    // A socket file with nobody behind it, as a killed instance leaves it.
    const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const auto address = addressOf(path);
    ASSERT_EQ(::bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(stale);

    ASSERT_TRUE(channel.listen());
    EXPECT_TRUE(InstanceChannel::handOverToRunningInstance({InstanceHandOver::url, callback.toStdString()}, path));
    settle(urls, 1);
    EXPECT_EQ(urls.count(), 1);
}

TEST_F(InstanceChannelTest, ASecondProcessHandsItsArgumentOverAndEnds)
{
    qputenv("XDG_RUNTIME_DIR", runtime.path().c_str());
    InstanceChannel running{InstanceChannel::socketPathIn(runtime.path())};
    QSignalSpy received{&running, &InstanceChannel::urlReceived};
    ASSERT_TRUE(running.listen());

    QProcess second;
    second.start(QStringLiteral(TESSIMOR_SECOND_START), {callback});
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitCode(), 0);
    settle(received, 1);
    ASSERT_EQ(received.count(), 1);
    EXPECT_EQ(received.at(0).at(0).toString(), callback);
}

TEST_F(InstanceChannelTest, AFloodOfIdleConnectionsNeitherClosesTheChannelNorKeepsAHandOverOut)
{
    // Few descriptors, so that a listener holding every connection runs out
    // long before the flood ends, as one with the usual limit of 1024 does.
    const DescriptorLimit limit(128);
    constexpr int flood = 1000;
    InstanceChannel flooded{path, {8, std::chrono::milliseconds(200)}};
    QSignalSpy received{&flooded, &InstanceChannel::urlReceived};
    ASSERT_TRUE(flooded.listen());

    // Another process opens the connections, sends nothing and keeps them.
    int done[2];
    ASSERT_EQ(::pipe2(done, O_CLOEXEC), 0);
    const auto address = addressOf(path);
    const pid_t flooder = inChild([&] {
        rlimit room = limit.saved();
        room.rlim_cur = std::min<rlim_t>(room.rlim_max, flood + 64);
        ::setrlimit(RLIMIT_NOFILE, &room);
        for (int count = 0; count < flood; ++count) {
            const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            ::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        }
        ::write(done[1], "x", 1);
        ::pause();
        return 0;
    });
    ::close(done[1]);
    pollfd finished{done[0], POLLIN, 0};
    EXPECT_TRUE(runEventsUntil([&] { return ::poll(&finished, 1, 0) == 1; })) << "the flood did not end";
    ::close(done[0]);
    // The flood's last connections hold their places until their deadline.
    runEventsFor(std::chrono::milliseconds(500));

    EXPECT_TRUE(InstanceChannel::handOverToRunningInstance({InstanceHandOver::url, callback.toStdString()}, path));
    settle(received, 1);
    ::kill(flooder, SIGKILL);
    ::waitpid(flooder, nullptr, 0);
    ASSERT_EQ(received.count(), 1);
    EXPECT_EQ(received.at(0).at(0).toString(), callback);
}

TEST_F(InstanceChannelTest, ListensOnThroughAShortageOfDescriptors)
{
    ASSERT_TRUE(channel.listen());
    // Every descriptor this process may have is taken.
    const DescriptorLimit limit(64);
    std::vector<int> taken;
    for (int spare; (spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        taken.push_back(spare);

    // A start hands over meanwhile, from a process of its own.
    const auto address = addressOf(path);
    const std::string line = callback.toStdString() + "\n";
    const pid_t start = inChild([&] {
        ::setrlimit(RLIMIT_NOFILE, &limit.saved());
        const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (client < 0 || ::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            return 1;
        return ::write(client, line.data(), line.size()) == static_cast<ssize_t>(line.size()) ? 0 : 1;
    });
    EXPECT_EQ(exitStatusOf(start), 0);
    runEventsFor(std::chrono::milliseconds(300));
    EXPECT_EQ(urls.count(), 0);

    for (const int spare : taken)
        ::close(spare);
    settle(urls, 1);
    ASSERT_EQ(urls.count(), 1) << "the waiting start was not heard once descriptors were free again";
    EXPECT_TRUE(InstanceChannel::handOverToRunningInstance({}, path));
    settle(shows, 1);
    EXPECT_EQ(shows.count(), 1);
}

TEST_F(InstanceChannelTest, NeitherEndUsesARelativeName)
{
    // Such a name would mean the shared temporary folder for the socket and
    // the working folder for the lock.
    const QString relative = QStringLiteral("tessimor-instance-relative-test");
    InstanceChannel elsewhere{relative};

    EXPECT_FALSE(elsewhere.listen());
    EXPECT_FALSE(InstanceChannel::handOverToRunningInstance({}, relative));
    EXPECT_FALSE(QFile::exists(relative + QStringLiteral(".lock")));
    QFile::remove(relative + QStringLiteral(".lock"));
}

// Another user reaches the socket only where its folder and file let them;
// these tests open both on purpose, as a careless setup would, and need root
// to act as that other user.
TEST_F(InstanceChannelTest, AConnectionFromAnotherUserIsNotHeard)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    ASSERT_TRUE(channel.listen());
    ::chmod(runtime.path().c_str(), 0711);
    ::chmod(path.toLocal8Bit().constData(), 0666);

    const auto address = addressOf(path);
    const std::string line = callback.toStdString() + "\n";
    const pid_t stranger = inChild([&] {
        if (!becomeNobody())
            return 2;
        const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (client < 0 || ::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            return 1;
        return ::write(client, line.data(), line.size()) == static_cast<ssize_t>(line.size()) ? 0 : 1;
    });
    ASSERT_EQ(exitStatusOf(stranger), 0) << "the other user could not even connect";

    EXPECT_TRUE(InstanceChannel::handOverToRunningInstance({}, path)); // the marker that all the rest was read
    settle(shows, 1);
    EXPECT_EQ(shows.count(), 1);
    EXPECT_EQ(urls.count(), 0);
}

TEST(InstanceChannelPeer, AStartHandsNothingToAListenerOfAnotherUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    TestFolder shared;
    ::chmod(shared.path().c_str(), 0777);
    const QString path = QString::fromStdString((shared.path() / "tessimor-instance").string());
    const auto address = addressOf(path);

    // Someone else listens where this user's instance would.
    int ready[2];
    int heard[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(heard, O_CLOEXEC), 0);
    const pid_t listener = inChild([&] {
        const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (!becomeNobody() || ::bind(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
            || ::chmod(address.sun_path, 0666) != 0 || ::listen(server, 4) != 0)
            return 1;
        ::write(ready[1], "x", 1);
        const int client = ::accept(server, nullptr, nullptr);
        char bytes[4096];
        for (ssize_t count; (count = ::read(client, bytes, sizeof bytes)) > 0;)
            ::write(heard[1], bytes, static_cast<size_t>(count));
        return 0;
    });
    ::close(ready[1]);
    ::close(heard[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the other user's listener did not start";

    EXPECT_FALSE(InstanceChannel::handOverToRunningInstance({InstanceHandOver::url, callback.toStdString()}, path));

    EXPECT_EQ(exitStatusOf(listener), 0);
    char bytes[4096];
    EXPECT_EQ(::read(heard[0], bytes, sizeof bytes), 0) << "the other user heard the callback";
    ::close(ready[0]);
    ::close(heard[0]);
}
