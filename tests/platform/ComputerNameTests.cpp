// This computer's name. The rules run anywhere; the tests that ask
// systemd-hostnamed run only in the private D-Bus daemon of their CTest entry,
// which stands in for the system bus, and start python-dbusmock there with a
// small hostnamed template.
#include "Eventually.h"
#include "Platform/ComputerName.h"
#include "UnicodeText.h"

#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <thread>
#include <vector>

using namespace tessimor;
using namespace std::chrono_literals;

namespace {

// The bus name of systemd-hostnamed, which the mock and the silent owner take over on the private
// bus.
const QString hostnamedService = QStringLiteral("org.freedesktop.hostname1");

std::string hostName()
{
    // The buffer is zero-filled, and gethostname is given one byte less than its size, so the
    // result stays terminated even if the name is cut short.
    char name[HOST_NAME_MAX + 1] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

// Expected answer whenever no pretty name is available: the same rule applied to this machine's
// host name, so the tests hold on any machine.
std::string nameFromHostName()
{
    return ComputerName::chosen(std::nullopt, hostName());
}

} // namespace

TEST(ComputerNameChosen, PrefersThePrettyNameThenTheHostNameThenTheFixedName)
{
    struct Case {
        std::optional<std::string> prettyName;
        std::string hostName;
        std::string chosen;
    };
    // A pretty name counts as absent when it is empty or only whitespace, including tab and the
    // ideographic space U+3000. A blank host name falls back to "Tessimor Mac". An invalid UTF-8
    // byte becomes U+FFFD.
    const std::vector<Case> cases{
        {"Jane's Laptop", "jane-laptop", "Jane's Laptop"},
        {std::nullopt, "jane-laptop", "jane-laptop"},
        {"", "jane-laptop", "jane-laptop"},
        {" \t\u3000", "jane-laptop", "jane-laptop"},
        {std::nullopt, "", "Tessimor Mac"},
        {"", " ", "Tessimor Mac"},
        {"Bad \xff byte", "host", "Bad \uFFFD byte"},
    };
    // The host name is printed with each failure to tell the cases apart.
    for (const auto& [prettyName, hostName, chosen] : cases)
        EXPECT_EQ(ComputerName::chosen(prettyName, hostName), chosen) << hostName;
}

TEST(ComputerNameChosen, CutsALongNameAfterItsFirstHundredCharactersWithoutSplittingOne)
{
    // "e" with a combining acute accent, a family emoji and a flag: one
    // character each, of 3, 25 and 8 bytes.
    const std::vector<std::string> characters{"e\u0301", "👨‍👩‍👧‍👦", "🇫🇷", "ü", "a"};
    for (const auto& character : characters) {
        // The prefix alternates "x" with the test character, 100 characters in all and 50 of each.
        // For multi-byte characters its byte length is well over 100.
        std::string prefix;
        for (int count = 0; count < 100; ++count)
            prefix += count % 2 ? character : "x";
        // Twenty more copies put a multi-byte character right where the cut falls, so a cut by
        // bytes or code points would split it.
        std::string longName = prefix;
        for (int count = 0; count < 20; ++count)
            longName += character;

        const auto chosen = ComputerName::chosen(longName, "host");

        EXPECT_EQ(chosen, prefix) << character;
        EXPECT_EQ(UnicodeText::characterCount(chosen), 100u);
    }
    // A name of exactly 100 characters is kept whole. A 150-character host name is cut to 100 just
    // like a pretty name.
    const std::string exactlyHundred(100, 'm');
    EXPECT_EQ(ComputerName::chosen(exactlyHundred, "host"), exactlyHundred);
    EXPECT_EQ(ComputerName::chosen(std::nullopt, std::string(150, 'h')), std::string(100, 'h'));
}

TEST(ComputerNameWithoutBus, IsTheHostName)
{
    // Connecting to a socket path that does not exist yields an unconnected connection, and
    // current must then fall back to the host name.
    const auto noBus = QDBusConnection::connectToBus(
        QStringLiteral("unix:path=/nonexistent/tessimor-no-bus"), QStringLiteral("tessimor-no-bus"));
    ASSERT_FALSE(noBus.isConnected());

    EXPECT_EQ(ComputerName::current(noBus), nameFromHostName());
}

namespace {

// An invalid reply, for example when the bus cannot be reached, counts as no owner.
bool hostnamedHasOwner()
{
    const auto reply = QDBusConnection::systemBus().interface()->isServiceRegistered(hostnamedService);
    return reply.isValid() && reply.value();
}

class ComputerNameFromHostnamed : public testing::Test {
protected:
    void SetUp() override
    {
        // Without the private daemon these tests would reach the real system bus and its real
        // hostnamed, so they are skipped.
        if (!std::getenv("TESSIMOR_TEST_PRIVATE_BUS"))
            GTEST_SKIP() << "runs only on the private bus of its CTest entry";
    }

    // Killing the service and waiting until its name is released leaves the bus empty for the next
    // test. IsTheHostNameWithoutTheService asserts exactly that.
    void TearDown() override
    {
        if (service_.state() == QProcess::NotRunning)
            return;
        service_.kill();
        service_.waitForFinished();
        EXPECT_TRUE(eventually([] { return !hostnamedHasOwner(); }));
    }

    // The mock service, serving `prettyName` as the pretty host name.
    void startHostnamed(const QString& prettyName)
    {
        // The dbusmock template takes its parameters as one compact JSON object passed after -p.
        const QJsonObject parameters{{QStringLiteral("PrettyHostname"), prettyName}};
        start({QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--system"),
            QStringLiteral("--template"), QStringLiteral(TESSIMOR_HOSTNAMED_TEMPLATE), QStringLiteral("-p"),
            QString::fromUtf8(QJsonDocument(parameters).toJson(QJsonDocument::Compact))});
    }

    // A process that owns the service's name but never reads a request.
    void startSilentOwner()
    {
        // The script takes the name and then blocks in signal.pause without running a main loop,
        // so method calls to the name are never answered.
        start({QStringLiteral("-c"),
            QStringLiteral("import dbus, signal\n"
                           "dbus.SystemBus().request_name('org.freedesktop.hostname1')\n"
                           "signal.pause()\n")});
    }

private:
    void start(const QStringList& arguments)
    {
        // Python's error output goes to the test's own stderr, so a failing mock shows its
        // traceback.
        service_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        service_.start(QStringLiteral("/usr/bin/python3"), arguments);
        // A started process has not necessarily claimed its bus name yet, so the helper also waits
        // until hostnamedHasOwner holds.
        ASSERT_TRUE(service_.waitForStarted());
        ASSERT_TRUE(eventually(hostnamedHasOwner)) << "the stand-in for hostnamed did not take its name";
    }

    QProcess service_;
};

} // namespace

TEST_F(ComputerNameFromHostnamed, IsThePrettyNameTheServiceServes)
{
    // Quotes, a non-ASCII letter and an emoji must come through the bus round trip unchanged.
    startHostnamed(QStringLiteral("Jane's \"Mac\" \u00FCber \U0001F34E"));

    EXPECT_EQ(ComputerName::current(), "Jane's \"Mac\" \u00FCber \U0001F34E");
}

TEST_F(ComputerNameFromHostnamed, IsTheHostNameWhenThePrettyNameIsBlank)
{
    // Only whitespace, so the rule drops the pretty name and falls back to the host name.
    startHostnamed(QStringLiteral(" \t"));

    EXPECT_EQ(ComputerName::current(), nameFromHostName());
}

TEST_F(ComputerNameFromHostnamed, IsTheHostNameWithoutTheService)
{
    ASSERT_FALSE(hostnamedHasOwner());

    EXPECT_EQ(ComputerName::current(), nameFromHostName());
}

// The call to the silent owner can only end by timing out, so the elapsed time shows that current
// uses its own short timeout.
TEST_F(ComputerNameFromHostnamed, IsTheHostNameSoonWhenTheServiceNeverAnswers)
{
    startSilentOwner();
    QElapsedTimer timer;
    timer.start();

    EXPECT_EQ(ComputerName::current(), nameFromHostName());
    // Well below the 25 s that D-Bus calls wait by default.
    EXPECT_LT(timer.elapsed(), 10000);
}
