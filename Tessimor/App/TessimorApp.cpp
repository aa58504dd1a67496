#include "App/TessimorApp.h"

#include "App/ConsoleProcess.h"
#include "NativeAuth.h"
#include "Platform/NotificationCenter.h"
#include "Platform/TrayHost.h"
#include "Screens/ConsolePane.h"

#include <QCoreApplication>
#include <QCoroTask>

#include <malloc.h>

#include <utility>

namespace tessimor {

TessimorApp::TessimorApp(AppServices services, QObject* parent)
    : QObject(parent)
    , services_(std::move(services))
    , outbox_(services_.dataHome, services_.fileSystem, services_.scriptHost, services_.notifications, services_.clock)
    , bridge_(services_.dataHome, services_.fileSystem, services_.keychain, services_.transport, services_.scriptHost,
          services_.clock, services_.computerName)
    , route_(services_.fileSystem, services_.messagesSettings,
          services_.dataHome / MessagesRoute::folderName / MessagesRoute::recordFileName, services_.phones)
    , tray_(bridge_)
{
    connect(&tray_, &TrayMenu::openRequested, this, &TessimorApp::showHomeWindow);
    connect(&tray_, &TrayMenu::quitRequested, this, &TessimorApp::quitRequested);
    connect(&services_.trayHost, &TrayHost::availableChanged, this, &TessimorApp::trayAvailabilityChanged);
}

// The window goes first: its console and screens hold the stores.
TessimorApp::~TessimorApp()
{
    delete window_;
    ConsoleProcess::waitForEndingConsoles();
}

void TessimorApp::showHomeWindow()
{
    if (!window_) {
        window_ = new HomeWindow(outbox_, bridge_, route_, services_.loginItems, services_.opener, services_.clock,
            services_.makeConsole(HomeWindow::firstConsolePath));
        // What the window held goes back to the system once it is gone, since
        // the process may now stay in the tray for days.
        connect(window_, &QObject::destroyed, this, [] {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [] { malloc_trim(0); }, Qt::QueuedConnection);
        });
        window_->setTrayAvailable(services_.trayHost.available());
        connect(window_, &HomeWindow::quitRequested, this, &TessimorApp::quitRequested);
        connect(window_, &HomeWindow::closedByUser, this, [this] {
            if (!services_.trayHost.available())
                tellKeepsRunning();
        });
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
}

// A tray that goes away while the window is closed leaves nothing of Tessimor
// on the screen, as closing the window without a tray does.
void TessimorApp::trayAvailabilityChanged(bool available)
{
    if (window_)
        window_->setTrayAvailable(available);
    else if (!available)
        tellKeepsRunning();
}

void TessimorApp::tellKeepsRunning()
{
    if (toldKeepsRunning_)
        return;
    toldKeepsRunning_ = true;
    // Where no notification service answers, the line printed at start is what is left.
    QCoro::connect(
        services_.notifications.add(keepsRunningIdentifier, keepsRunningTitle, keepsRunningBody), this, [](bool) {});
}

void TessimorApp::callbackReceived(const QString& url)
{
    // Any program of the user can start `tessimor` with any `tessimor:` URL;
    // only one addressed to the sign-in may reach it.
    if (!window_ || !NativeAuthCallback::isForSignIn(url.toStdString()))
        return;
    window_->console().deliverCallback(url);
    // The user comes back from the browser to finish here. X11 lets a program
    // raise and activate its own window; Wayland would want the activation
    // token of the start that brought the URL.
    window_->showNormal();
    window_->raise();
    window_->activateWindow();
}

} // namespace tessimor
