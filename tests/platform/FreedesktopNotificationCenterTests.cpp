// The freedesktop notification centre against a real D-Bus session bus. Every
// test runs only on the private bus that its CTest entry starts with
// dbus-run-session, so no notification ever reaches the desktop of the person
// running the tests. With a service, the test starts python-dbusmock's
// notification daemon itself and reads back what it was called with.

#include "Eventually.h"
#include "Platform/FreedesktopNotificationCenter.h"
#include "TaskResult.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace tessimor;
using namespace std::chrono_literals;

namespace {

// The well-known bus name that the mock daemon takes; `serviceHasOwner` and `callsOfTheDaemon`
// both address it.
const QString service = QStringLiteral("org.freedesktop.Notifications");
constexpr const char* title = "Message scheduled in five minutes";

// The variable only has to be set, to any value; a null result from `getenv` is the only thing
// that counts as off the private bus.
bool onPrivateBus()
{
    return std::getenv("TESSIMOR_TEST_PRIVATE_BUS") != nullptr;
}

bool serviceHasOwner()
{
    // An invalid reply, such as a bus error, counts as no owner, the same as a clean "not
    // registered".
    const auto reply = QDBusConnection::sessionBus().interface()->isServiceRegistered(service);
    return reply.isValid() && reply.value();
}

// One call recorded by the mock daemon: the D-Bus method name and its arguments, in the order they
// were sent.
struct MockCall {
    QString method;
    QVariantList arguments;
};

// What the mock daemon was called with, in order.
std::vector<MockCall> callsOfTheDaemon()
{
    // `GetCalls` on the mock's own interface answers with an array of (timestamp, method,
    // arguments) structures, one for each call since the daemon started.
    const auto request = QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("GetCalls"));
    const auto reply = QDBusConnection::sessionBus().call(request);
    std::vector<MockCall> calls;
    if (reply.type() != QDBusMessage::ReplyMessage) {
        ADD_FAILURE() << reply.errorMessage().toStdString();
        return calls;
    }
    // Each structure's fields are read in order, and `atEnd` ends the loop; an empty array gives
    // an empty vector.
    const auto list = reply.arguments().constFirst().value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        // The timestamp is read only to get past it to the method name.
        qulonglong time = 0;
        MockCall call;
        list.beginStructure();
        list >> time >> call.method >> call.arguments;
        list.endStructure();
        calls.push_back(call);
    }
    list.endArray();
    return calls;
}

// Keeps the daemon's order, so index 0 is the earliest call of `method`.
std::vector<MockCall> callsOf(const QString& method)
{
    std::vector<MockCall> matching;
    for (const auto& call : callsOfTheDaemon())
        if (call.method == method)
            matching.push_back(call);
    return matching;
}

// Each test starts its own daemon, and `TearDown` kills it, so calls recorded in one test never
// show up in another.
class FreedesktopNotificationCenterWithService : public testing::Test {
protected:
    void SetUp() override
    {
        if (!onPrivateBus())
            GTEST_SKIP() << "runs only on the private bus of its CTest entry";
    }

    void TearDown() override
    {
        // A test that skipped or never called `startDaemon` leaves nothing to stop.
        if (daemon_.state() == QProcess::NotRunning)
            return;
        daemon_.kill();
        daemon_.waitForFinished();
        // Waits until the name is released after the kill, so that a later test never finds an
        // owner left from this one; the activatable test asserts there is none.
        EXPECT_TRUE(eventually([] { return !serviceHasOwner(); }));
    }

    // With the empty default, no `-p` parameter is passed and the template keeps its own
    // capabilities, which the markup test relies on. Passing "body" alone gives a daemon whose
    // body is shown as it is sent.
    void startDaemon(const QString& capabilities = {})
    {
        QStringList arguments = {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--session"),
            QStringLiteral("--template"), QStringLiteral("notification_daemon")};
        if (!capabilities.isEmpty())
            arguments << QStringLiteral("-p") << QStringLiteral("{\"capabilities\": \"%1\"}").arg(capabilities);
        // The daemon's error output goes to the test's own output, which helps when it fails to
        // start.
        daemon_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        daemon_.start(QStringLiteral("/usr/bin/python3"), arguments);
        ASSERT_TRUE(daemon_.waitForStarted());
        // `waitForStarted` only means the process runs; the bus name is taken later, so it is
        // polled.
        ASSERT_TRUE(eventually(serviceHasOwner)) << "the mock notification daemon did not take its name";
    }

    FreedesktopNotificationCenter center;

private:
    QProcess daemon_;
};

} // namespace

TEST_F(FreedesktopNotificationCenterWithService, GrantsPermissionWhileTheServiceRuns)
{
    startDaemon();

    EXPECT_EQ(waitForResult(center.requestPermission()), NotificationCenter::Permission::granted);
}

TEST_F(FreedesktopNotificationCenterWithService, ShowsTheHeadsUpWithTheBodyEscapedForAServiceThatReadsMarkup)
{
    startDaemon();

    EXPECT_TRUE(
        waitForResult(center.add("ID-1", title, "To +14155550100: <b>Hi</b> & bye \u2014 open Tessimor to cancel.")));

    // Only `Notify` calls are kept; calls such as `GetCapabilities`, which the center may make
    // first, are skipped.
    const auto notify = callsOf(QStringLiteral("Notify"));
    ASSERT_EQ(notify.size(), 1u);
    const auto& arguments = notify[0].arguments;
    // Notify takes eight arguments under the freedesktop notification spec: app name, replaces id,
    // icon, summary, body, actions, hints and timeout. Index 1 being 0 means a new notification
    // that replaces none.
    ASSERT_EQ(arguments.size(), 8);
    EXPECT_EQ(arguments[0].toString(), QStringLiteral("Tessimor"));
    EXPECT_EQ(arguments[1].toUInt(), 0u);
    EXPECT_EQ(arguments[3].toString(), QString::fromUtf8(title));
    EXPECT_EQ(arguments[4].toString().toStdString(),
        "To +14155550100: &lt;b&gt;Hi&lt;/b&gt; &amp; bye \u2014 open Tessimor to cancel.");
}

TEST_F(FreedesktopNotificationCenterWithService, SendsTheBodyAsItIsToAServiceWithoutMarkup)
{
    startDaemon(QStringLiteral("body"));

    EXPECT_TRUE(waitForResult(center.add("ID-1", title, "To a@b.example: <b>Hi</b> & bye")));

    const auto notify = callsOf(QStringLiteral("Notify"));
    ASSERT_EQ(notify.size(), 1u);
    EXPECT_EQ(notify[0].arguments[4].toString().toStdString(), "To a@b.example: <b>Hi</b> & bye");
}

TEST_F(FreedesktopNotificationCenterWithService, WithdrawingClosesTheNotificationShownUnderThatIdentifierOnce)
{
    startDaemon();
    ASSERT_TRUE(waitForResult(center.add("ID-1", title, "first")));
    ASSERT_TRUE(waitForResult(center.add("ID-2", title, "second")));

    // The second withdraw of ID-2 and the withdraw of an identifier never shown must send nothing.
    // Exactly one close goes out, for the daemon's id 2, the second notification shown.
    center.withdraw("ID-2");
    center.withdraw("ID-2");
    center.withdraw("ID-unknown");

    const auto close = callsOf(QStringLiteral("CloseNotification"));
    ASSERT_EQ(close.size(), 1u);
    EXPECT_EQ(close[0].arguments[0].toUInt(), 2u);
}

TEST_F(FreedesktopNotificationCenterWithService, ShowingAnIdentifierAgainReplacesItsEarlierNotification)
{
    startDaemon();
    ASSERT_TRUE(waitForResult(center.add("ID-1", title, "first")));
    ASSERT_TRUE(waitForResult(center.add("ID-1", title, "again")));

    const auto notify = callsOf(QStringLiteral("Notify"));
    ASSERT_EQ(notify.size(), 2u);
    // The second Notify carries the first notification's id, 1, as its replaces id, so the daemon
    // updates it instead of adding another.
    EXPECT_EQ(notify[1].arguments[1].toUInt(), 1u);
}

TEST(FreedesktopNotificationCenterWithoutService, FailsEveryRequestAndWithdrawsNothing)
{
    if (!onPrivateBus())
        GTEST_SKIP() << "runs only on the private bus of its CTest entry";
    FreedesktopNotificationCenter center;

    // No daemon is started here, so permission is `failed` and not `granted`.
    EXPECT_EQ(waitForResult(center.requestPermission()), NotificationCenter::Permission::failed);
    EXPECT_FALSE(waitForResult(center.add("ID-1", title, "body")));
    center.withdraw("ID-1");
}

TEST(FreedesktopNotificationCenterActivatable, GrantsPermissionForAServiceTheBusCanStartAndShowsThroughIt)
{
    if (!onPrivateBus())
        GTEST_SKIP() << "runs only on the private bus of its CTest entry";
    FreedesktopNotificationCenter center;
    // Nothing owns the name before the first request, so a `granted` here can only come from the
    // bus starting the service on demand.
    ASSERT_FALSE(serviceHasOwner());

    EXPECT_EQ(waitForResult(center.requestPermission()), NotificationCenter::Permission::granted);
    EXPECT_TRUE(waitForResult(center.add("ID-1", title, "started on demand")));

    const auto notify = callsOf(QStringLiteral("Notify"));
    ASSERT_EQ(notify.size(), 1u);
    EXPECT_EQ(notify[0].arguments[4].toString(), QStringLiteral("started on demand"));
}
