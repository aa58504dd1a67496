#include "App/TessimorApp.h"
#include "Bridge/MacBridgeCredential.h"
#include "FailingFileSystem.h"
#include "FakeConsolePane.h"
#include "FakeKdeConnectPhones.h"
#include "FakeKeychain.h"
#include "FakeLoginItems.h"
#include "FakeTrayHost.h"
#include "HeldHttpTransport.h"
#include "HeldNotificationCenter.h"
#include "RecordingScriptHost.h"
#include "RecordingUrlOpener.h"
#include "TestFolder.h"
#include "VirtualClock.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace tessimor;

namespace {

// The application over test doubles and a temporary data home.
class TessimorAppTest : public testing::Test {
protected:
    TestFolder folder;
    FailingFileSystem fileSystem;
    FakeKeychain keychain;
    HeldHttpTransport transport;
    RecordingScriptHost messages;
    HeldNotificationCenter notifications;
    VirtualClock clock;
    RecordingUrlOpener opener;
    FakeLoginItems loginItems;
    FakeTrayHost trayHost;
    FakeKdeConnectPhones phones;
    std::unique_ptr<TessimorApp> app;

    void TearDown() override
    {
        // The app goes first, so nothing in it is alive when the held requests are cancelled.
        app.reset();
        transport.cancelAllHeld();
    }

    TessimorApp& start()
    {
        // The factory gives every console the app builds a FakeConsolePane, which is why tests can
        // cast console() to it.
        app = std::make_unique<TessimorApp>(AppServices{fileSystem, keychain, transport, messages, notifications, clock,
            opener, loginItems, trayHost, phones, [](const QString& firstPath) { return new FakeConsolePane(firstPath); },
            folder.path() / "data", "Test Computer", folder.path() / "config/TessimorMessages/settings.json"});
        return *app;
    }

    // A usable pairing in the keychain and a paused connection on disk.
    void pairedAndPaused()
    {
        // 3'600'000 ms is one hour, so the credential expires an hour after the virtual clock's
        // now.
        const int64_t inAnHour = clock.nowMilliseconds() + 3'600'000;
        saveCredential(keychain,
            {"https://app.tessimor.ai", "ts_im_" + std::string(43, 'A'), "0123456789abcdef0123456789abcdef", inAnHour});
        const auto folderPath = folder.path() / "data" / "TessimorMacBridge";
        std::filesystem::create_directories(folderPath);
        // Allowed list empty, paused true, no receipts. Call this before start(), as the tests do,
        // so the app finds both the credential and this file when it is built.
        writeBytes(
            folderPath / "settings-and-receipts.json", R"({"allowed":[],"paused":true,"ledger":{"receipts":{}}})");
    }

    QAction* trayAction(const char* name) const
    {
        // Returns null when no action in the tray menu has that object name.
        return app->tray().menu().findChild<QAction*>(QString::fromLatin1(name));
    }

    // The open home window, active, as the user sees it.
    HomeWindow& shownWindow()
    {
        app->showHomeWindow();
        HomeWindow& window = *app->homeWindow();
        // Keyboard tests such as Ctrl+Q need the window to be active, not only shown.
        QApplication::setActiveWindow(&window);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        return window;
    }

    template <typename Widget>
    static Widget* visibleChild(const QWidget& window, const char* name)
    {
        auto* child = window.findChild<Widget*>(QString::fromLatin1(name));
        // A hidden widget counts as absent, so the tests see only what the user could see.
        return child && child->isVisible() ? child : nullptr;
    }

    void closeWindow()
    {
        app->homeWindow()->close();
        // Delivering the posted DeferredDelete events completes the window's deletion, after which
        // homeWindow() must read null.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_EQ(app->homeWindow(), nullptr);
    }
};

TEST_F(TessimorAppTest, AHandedOverDraftLandsInTheOutboxAndShowsTheMacConnectionTab)
{
    start().showHomeWindow();
    HomeWindow& window = *app->homeWindow();
    ASSERT_EQ(window.tab(), HomeWindow::consoleTab);

    // The signal is emitted directly, as the console itself would emit it.
    Q_EMIT window.console().draftHandedOver(QStringLiteral("See you at six."));

    EXPECT_EQ(window.tab(), HomeWindow::macConnectionTab);
    ASSERT_EQ(app->outbox().drafts().size(), 1u);
    EXPECT_EQ(app->outbox().drafts().front().body, "See you at six.");
    // A handed-over draft has no recipient yet.
    EXPECT_EQ(app->outbox().drafts().front().recipient, "");
    // The outbox list behind "Local drafts & manual scheduling" shows it.
    window.findChild<QAbstractButton*>(QStringLiteral("outboxLink"))->click();
    const auto rows = window.findChildren<QWidget*>(QStringLiteral("draftRow"));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_TRUE(rows.front()->isVisible());
}

TEST_F(TessimorAppTest, AHandedOverPairingShowsTheMacConnectionTabBeforeThePairingEnds)
{
    start().showHomeWindow();
    HomeWindow& window = *app->homeWindow();
    int tabWhenPairingStarted = -1;
    // The tab is recorded at the moment busy turns true, which proves the switch to the Mac
    // connection tab happens before the pairing starts.
    QObject::connect(&app->bridge(), &MacBridgeStore::busyChanged, &window, [&] {
        if (app->bridge().busy())
            tabWhenPairingStarted = window.tab();
    });

    Q_EMIT window.console().pairingHandedOver(QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEF"));

    EXPECT_EQ(tabWhenPairingStarted, HomeWindow::macConnectionTab);
    EXPECT_TRUE(app->bridge().busy()) << "the pairing waits for the service";
    // HeldHttpTransport keeps the one request unanswered, so the pairing stays busy.
    EXPECT_EQ(transport.requests().size(), 1u);
}

TEST_F(TessimorAppTest, TheOutboxErrorShowsAnAlertThatOkClearsAndALaterErrorShowsAgain)
{
    start().showHomeWindow();
    HomeWindow& window = *app->homeWindow();
    EXPECT_EQ(window.alert(), nullptr);

    // The second pass checks that a new error shows an alert again after OK cleared the first one.
    for (const std::string& error : {std::string("Could not open WhatsApp."), std::string(OutboxStore::saveFailed)}) {
        app->outbox().setError(error);
        QMessageBox* alert = window.alert();
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->windowTitle(), QStringLiteral("Tessimor"));
        EXPECT_EQ(alert->text().toStdString(), error);
        alert->button(QMessageBox::Ok)->click();
        QApplication::processEvents();
        EXPECT_EQ(app->outbox().error(), std::nullopt);
        EXPECT_EQ(window.alert(), nullptr);
    }
}

TEST_F(TessimorAppTest, TheTrayMenuFollowsTheConnection)
{
    start();
    EXPECT_EQ(trayAction("trayStatus")->text(), TrayMenu::notPaired);
    EXPECT_FALSE(trayAction("trayToggle")->isVisible()) << "nothing to pause without a pairing";
    EXPECT_EQ(trayAction("trayOpen")->text(), QStringLiteral("Open Tessimor"));
    EXPECT_EQ(trayAction("trayQuit")->text(), QStringLiteral("Quit Tessimor"));
    // The app is rebuilt so that the next start() reads the pairing and paused state written by
    // pairedAndPaused.
    app.reset();

    pairedAndPaused();
    start();
    EXPECT_EQ(trayAction("trayStatus")->text(), QStringLiteral("Mac connection paused or offline"));
    ASSERT_TRUE(trayAction("trayToggle")->isVisible());
    EXPECT_EQ(trayAction("trayToggle")->text(), QStringLiteral("Resume Mac connection"));

    // One trigger resumes and the next pauses again; the action's text follows each change.
    trayAction("trayToggle")->trigger();
    EXPECT_FALSE(app->bridge().paused());
    EXPECT_EQ(trayAction("trayToggle")->text(), QStringLiteral("Pause Mac connection"));
    trayAction("trayToggle")->trigger();
    EXPECT_TRUE(app->bridge().paused());
}

TEST_F(TessimorAppTest, ClosingTheWindowLeavesTheStoresAndTheTrayAndOpenBringsAFreshOne)
{
    start().showHomeWindow();
    // The console path set here must outlive the window and be restored in the window that the
    // tray later opens.
    app->homeWindow()->openVerovovir();
    app->outbox().addDraft("Kept.");

    app->homeWindow()->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(app->homeWindow(), nullptr);
    EXPECT_EQ(app->outbox().drafts().size(), 1u);

    trayAction("trayOpen")->trigger();
    ASSERT_NE(app->homeWindow(), nullptr);
    EXPECT_TRUE(app->homeWindow()->isVisible());
    EXPECT_EQ(app->homeWindow()->tab(), HomeWindow::consoleTab);
    EXPECT_EQ(app->homeWindow()->console().workspacePath(), QStringLiteral("/twin/verovovir"));
}

TEST_F(TessimorAppTest, QuitComesOnlyFromTheTrayMenu)
{
    start().showHomeWindow();
    QSignalSpy quit(app.get(), &TessimorApp::quitRequested);
    app->homeWindow()->close();
    EXPECT_EQ(quit.count(), 0);

    trayAction("trayQuit")->trigger();
    EXPECT_EQ(quit.count(), 1);
}

TEST_F(TessimorAppTest, WithoutATrayTheWindowShowsTheTraysStatusLineAndQuitsFromItsButtonAndCtrlQ)
{
    pairedAndPaused();
    trayHost.setAvailable(false);
    start();
    HomeWindow& window = shownWindow();
    QSignalSpy quit(app.get(), &TessimorApp::quitRequested);

    ASSERT_TRUE(window.showsTrayStandIn());
    auto* status = visibleChild<QLabel>(window, "trayStatus");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text(), QStringLiteral("Mac connection paused or offline"));
    // The label is updated in place when the pairing is forgotten, not only when the window is
    // built.
    app->bridge().forgetPairing();
    EXPECT_EQ(status->text(), TrayMenu::notPaired) << "the line follows the connection";

    auto* button = visibleChild<QAbstractButton>(window, "quitButton");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QStringLiteral("Quit Tessimor"));
    button->click();
    EXPECT_EQ(quit.count(), 1);
    // With no tray, Ctrl+Q quits from the window, giving a second quit request.
    QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quit.count(), 2);
}

TEST_F(TessimorAppTest, WithATrayTheWindowLeavesStatusAndQuitToTheTray)
{
    start();
    HomeWindow& window = shownWindow();
    QSignalSpy quit(app.get(), &TessimorApp::quitRequested);

    EXPECT_FALSE(window.showsTrayStandIn());
    EXPECT_EQ(visibleChild<QAbstractButton>(window, "quitButton"), nullptr);
    EXPECT_EQ(visibleChild<QLabel>(window, "trayStatus"), nullptr);
    // With a tray, Ctrl+Q in the window does nothing.
    QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quit.count(), 0);

    closeWindow();
    EXPECT_TRUE(notifications.added.empty()) << "the tray is the way back";
}

TEST_F(TessimorAppTest, TheWindowFollowsATrayHostThatStartsAndEnds)
{
    start();
    HomeWindow& window = shownWindow();
    QSignalSpy quit(app.get(), &TessimorApp::quitRequested);

    trayHost.setAvailable(false);
    EXPECT_TRUE(window.showsTrayStandIn());
    EXPECT_NE(visibleChild<QAbstractButton>(window, "quitButton"), nullptr);
    QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quit.count(), 1);

    trayHost.setAvailable(true);
    EXPECT_FALSE(window.showsTrayStandIn());
    EXPECT_EQ(visibleChild<QAbstractButton>(window, "quitButton"), nullptr);
    QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quit.count(), 1);
    EXPECT_TRUE(notifications.added.empty()) << "the window stayed open throughout";
}

// Nothing of Tessimor left on the screen: the user hears once a run that it
// keeps running and how to reach it, and never again in that run.
TEST_F(TessimorAppTest, WithoutATrayTheFirstCloseNotifiesOnceARun)
{
    trayHost.setAvailable(false);
    start();
    shownWindow();
    QSignalSpy quit(app.get(), &TessimorApp::quitRequested);
    closeWindow();

    ASSERT_EQ(notifications.added.size(), 1u);
    EXPECT_EQ(notifications.added[0].identifier, TessimorApp::keepsRunningIdentifier);
    EXPECT_EQ(notifications.added[0].title, "Tessimor keeps running");
    EXPECT_NE(notifications.added[0].body.find("Open Tessimor"), std::string::npos);
    EXPECT_NE(notifications.added[0].body.find("Quit Tessimor"), std::string::npos);
    EXPECT_EQ(quit.count(), 0) << "closing is not quitting";

    shownWindow();
    closeWindow();
    // Switching the tray on and off again after the one notice must not add another.
    trayHost.setAvailable(true);
    trayHost.setAvailable(false);
    EXPECT_EQ(notifications.added.size(), 1u);
}

TEST_F(TessimorAppTest, ATrayThatEndsWhileTheWindowIsClosedNotifiesOnce)
{
    start();
    shownWindow();
    closeWindow();
    EXPECT_TRUE(notifications.added.empty());

    // The tray ends while no window is shown, so nothing of Tessimor remains on screen, and the
    // single notice is added.
    trayHost.setAvailable(false);
    ASSERT_EQ(notifications.added.size(), 1u);
    EXPECT_EQ(notifications.added[0].identifier, TessimorApp::keepsRunningIdentifier);

    // Quitting from the window is no close by the user.
    shownWindow();
    QSignalSpy quit(app.get(), &TessimorApp::quitRequested);
    // The quit button exists here because the tray is now unavailable.
    visibleChild<QAbstractButton>(*app->homeWindow(), "quitButton")->click();
    EXPECT_EQ(quit.count(), 1);
    // Destroying the app with its window open is no user close, so no second notice is added.
    app.reset();
    EXPECT_EQ(notifications.added.size(), 1u);
}

TEST_F(TessimorAppTest, ACallbackURLGoesToTheOpenConsoleAndIsDroppedWhileTheWindowIsClosed)
{
    start();
    // No window is open yet, so this callback is dropped rather than queued for later.
    app->callbackReceived(QStringLiteral("tessimor://auth?code=early"));
    app->showHomeWindow();
    app->callbackReceived(QStringLiteral("tessimor://auth?code=a&state=b"));

    const auto& console = static_cast<FakeConsolePane&>(app->homeWindow()->console());
    EXPECT_EQ(console.callbacks, QStringList{QStringLiteral("tessimor://auth?code=a&state=b")});
}

// The user comes back from the browser: the callback brings the window to
// the front, out of the task bar and active, away from whatever had the focus.
TEST_F(TessimorAppTest, TheSignInCallbackBringsTheWindowForwardActive)
{
    start().showHomeWindow();
    HomeWindow& window = *app->homeWindow();
    // The window is minimized and another widget takes the focus, as a browser would during
    // sign-in.
    window.showMinimized();
    QWidget browser;
    browser.show();
    browser.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&browser));

    app->callbackReceived(QStringLiteral("tessimor://auth?code=a&state=b"));

    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    EXPECT_FALSE(window.isMinimized());
    EXPECT_TRUE(window.isVisible());
}

// Any program can start `tessimor` with a `tessimor:` URL while a sign-in
// waits for its callback; one that is not addressed to the sign-in must not
// reach it, or it would end the sign-in.
TEST_F(TessimorAppTest, OnlyAURLAddressedToTheSignInReachesTheConsole)
{
    start().showHomeWindow();
    for (const char* stray : {"tessimor://phone?to=x", "tessimor://Auth?code=a&state=b", "tessimor:auth?code=a",
             "tessimor:///auth?code=a", "tessimor://authx?code=a", "tessimor://user@evil/?code=a"}) {
        app->callbackReceived(QString::fromUtf8(stray));
    }
    app->callbackReceived(QStringLiteral("tessimor://auth?code=a&state=b"));

    const auto& console = static_cast<FakeConsolePane&>(app->homeWindow()->console());
    EXPECT_EQ(console.callbacks, QStringList{QStringLiteral("tessimor://auth?code=a&state=b")});
}

TEST_F(TessimorAppTest, OpenVerovovirShowsTheConsoleOnTheIMessagePage)
{
    start().showHomeWindow();
    HomeWindow& window = *app->homeWindow();
    // The test starts on the Mac connection tab, so a switch back to the console can be seen.
    window.setTab(HomeWindow::macConnectionTab);

    // The Mac connection screen's own button, as the user clicks it.
    auto* button = window.findChild<QAbstractButton*>(QStringLiteral("openVerovovirButton"));
    ASSERT_NE(button, nullptr);
    button->click();

    EXPECT_EQ(window.tab(), HomeWindow::consoleTab);
    // The console page is reached with a channel query and a fragment added to the workspace path.
    EXPECT_EQ(window.console().workspacePath(), QStringLiteral("/twin/verovovir?channel=imessage#imessage-autopilot"));
}

} // namespace
