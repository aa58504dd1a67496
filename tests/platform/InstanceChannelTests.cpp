#include "Platform/InstanceChannel.h"
#include "TestFolder.h"

#include <QCoreApplication>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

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
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.toLocal8Bit().constData(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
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
