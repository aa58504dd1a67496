// KDE Connect's paired phones as the screens see them, read from a stand-in
// for its daemon (python-dbusmock with a template of kdeconnectd's
// interfaces) on the private session bus of this test's CTest entry: the
// device list, its changes on the daemon's signals, and the daemon coming and
// going.
#include "KdeConnectStandIn.h"
#include "Platform/KdeConnectPhones.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

using namespace tessimor;

namespace tessimor {
// GoogleTest finds this by argument-dependent lookup in namespace tessimor. `reads` prints each
// phone with it through `PrintToString` when a list does not match.
void PrintTo(const KdeConnectPhone& phone, std::ostream* out)
{
    *out << phone.id.toStdString() << " \"" << phone.name.toStdString() << "\""
         << (phone.reachable ? " reachable" : " unreachable") << (phone.offersSms ? " sms" : "");
}
} // namespace tessimor

namespace {

const QString service = QStringLiteral("org.kde.kdeconnect");
const QString mockInterface = QStringLiteral("org.freedesktop.DBus.Mock");
const QString daemonPath = QStringLiteral("/modules/kdeconnect");
const QString deviceInterface = QStringLiteral("org.kde.kdeconnect.device");

using Device = KdeConnectStandInPhone;

// The expectations below read the three flags as paired, reachable and offering SMS, in that
// order.
const Device pixel{"a1b2c3d4e5f60718", "Pixel 7", true, true, true};
const Device tablet{"f0e1d2c3b4a59687", "Tablet", true, false, true};
const Device noSms{"0a0b0c0d0e0f1011", "Work phone", true, true, false};
const Device stranger{"1234567890abcdef", "Not paired", false, true, true};

// The device's object path is the daemon path, then `/devices/`, then its id.
QString pathOf(const Device& device)
{
    return daemonPath + QStringLiteral("/devices/") + QString::fromStdString(device.id);
}

bool daemonHasName()
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(service);
}

class KdeConnectPhonesTest : public testing::Test {
protected:
    ~KdeConnectPhonesTest() override { stopDaemon(); }

    void startDaemon(const std::vector<Device>& devices)
    {
        startKdeConnectStandIn(daemon_, devices, {{"calls", "/dev/null"}});
        ASSERT_TRUE(daemon_.waitForStarted());
        // `waitForStarted` only means the process runs; the tests need the bus name taken, for up
        // to ten seconds.
        ASSERT_TRUE(QTest::qWaitFor(daemonHasName, 10'000)) << "the stand-in for kdeconnectd did not take its name";
    }

    void stopDaemon()
    {
        if (daemon_.state() == QProcess::NotRunning)
            return;
        daemon_.kill();
        daemon_.waitForFinished();
    }

    // Calls the stand-in's own mock interface on `path`.
    static void mock(const QString& path, const QString& method, const QVariantList& arguments)
    {
        // An error reply fails the calling test through `ASSERT_EQ`. Because that only returns
        // from this helper, the caller carries on.
        auto message = QDBusMessage::createMethodCall(service, path, mockInterface, method);
        message.setArguments(arguments);
        const auto reply = QDBusConnection::sessionBus().call(message);
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    }

    // The device's property changes, and the daemon says so with `signal`.
    static void change(const Device& device, const QString& property, const QVariant& value, const QString& signal)
    {
        // The property is updated before the signal goes out, so a reader reacting to the signal
        // already sees the new value. The signal's signature is "b" for a boolean and "s" for
        // anything else, which covers the name.
        mock(pathOf(device), QStringLiteral("UpdateProperties"), {deviceInterface, QVariantMap{{property, value}}});
        mock(pathOf(device), QStringLiteral("EmitSignal"),
            {deviceInterface, signal,
                value.metaType() == QMetaType::fromType<bool>() ? QStringLiteral("b") : QStringLiteral("s"),
                QVariantList{value}});
    }

    // Waits for the phones to read `expected`, as the screens would see them.
    static testing::AssertionResult reads(
        const KdeConnectPhones& phones, bool running, const std::vector<KdeConnectPhone>& expected)
    {
        // Polls for up to ten seconds until both the running state and the whole list match, in
        // order. On failure, the message shows what was seen instead.
        if (QTest::qWaitFor([&] { return phones.isRunning() == running && phones.phones() == expected; }, 10'000))
            return testing::AssertionSuccess();
        auto failure = testing::AssertionFailure() << (phones.isRunning() ? "running with" : "not running with");
        for (const auto& phone : phones.phones())
            failure << " " << testing::PrintToString(phone);
        return failure;
    }

private:
    QProcess daemon_;
};

KdeConnectPhone phoneOf(const Device& device, bool reachable, bool offersSms)
{
    return {QString::fromStdString(device.id), QString::fromStdString(device.name), reachable, offersSms};
}

} // namespace

TEST_F(KdeConnectPhonesTest, ListsEveryPairedPhoneWithItsReachabilityAndSms)
{
    startDaemon({pixel, stranger, tablet, noSms});
    DBusKdeConnectPhones phones;
    // The stranger is unpaired and is left out. The tablet is marked as offering SMS yet reads
    // false, because it is out of reach.
    EXPECT_TRUE(
        reads(phones, true, {phoneOf(pixel, true, true), phoneOf(tablet, false, false), phoneOf(noSms, true, false)}))
        << "an unpaired device is no choice; a phone out of reach has no plugins loaded";
}

TEST_F(KdeConnectPhonesTest, FollowsTheDaemonsSignals)
{
    startDaemon({pixel, tablet});
    DBusKdeConnectPhones phones;
    ASSERT_TRUE(reads(phones, true, {phoneOf(pixel, true, true), phoneOf(tablet, false, false)}));
    QSignalSpy changed(&phones, &KdeConnectPhones::changed);

    // Losing reach also takes SMS away, since a phone out of reach has no plugins loaded.
    change(pixel, QStringLiteral("isReachable"), false, QStringLiteral("reachableChanged"));
    EXPECT_TRUE(reads(phones, true, {phoneOf(pixel, false, false), phoneOf(tablet, false, false)}));
    change(tablet, QStringLiteral("isReachable"), true, QStringLiteral("reachableChanged"));
    EXPECT_TRUE(reads(phones, true, {phoneOf(pixel, false, false), phoneOf(tablet, true, true)}));
    change(tablet, QStringLiteral("name"), QStringLiteral("Ada's tablet"), QStringLiteral("nameChanged"));
    const KdeConnectPhone renamedTablet{QString::fromStdString(tablet.id), QStringLiteral("Ada's tablet"), true, true};
    EXPECT_TRUE(reads(phones, true, {phoneOf(pixel, false, false), renamedTablet}));

    // A phone paired now: its object appears and the daemon announces it.
    auto pair = QDBusMessage::createMethodCall(
        service, daemonPath, QStringLiteral("org.kde.kdeconnect.StandIn"), QStringLiteral("PairDevice"));
    pair << QString::fromStdString(noSms.id) << QString::fromStdString(noSms.name) << true << false;
    ASSERT_EQ(QDBusConnection::sessionBus().call(pair).type(), QDBusMessage::ReplyMessage);
    EXPECT_TRUE(reads(phones, true, {phoneOf(pixel, false, false), renamedTablet, phoneOf(noSms, true, false)}));
    // Three property changes and one pairing make four notices.
    EXPECT_EQ(changed.count(), 4) << "each change notifies once";
}

TEST_F(KdeConnectPhonesTest, FollowsTheDaemonComingAndGoing)
{
    DBusKdeConnectPhones phones;
    // Lets the event loop run once, so that the first check sees the state after the object has
    // looked for the daemon.
    QTest::qWait(0);
    EXPECT_TRUE(reads(phones, false, {}));

    startDaemon({pixel});
    EXPECT_TRUE(reads(phones, true, {phoneOf(pixel, true, true)}));

    stopDaemon();
    EXPECT_TRUE(reads(phones, false, {})) << "nothing listed is left from a daemon that is gone";

    startDaemon({tablet});
    EXPECT_TRUE(reads(phones, true, {phoneOf(tablet, false, false)}));
}

// The name holds a line feed, so the device is dropped while the well-formed phone beside it stays
// listed.
TEST_F(KdeConnectPhonesTest, SkipsDevicesThatCannotBeNamedOrAddressed)
{
    const Device controlName{"abcdef0123456789", "Bad\nname", true, true, true};
    startDaemon({controlName, pixel});
    DBusKdeConnectPhones phones;
    EXPECT_TRUE(reads(phones, true, {phoneOf(pixel, true, true)}));
}
