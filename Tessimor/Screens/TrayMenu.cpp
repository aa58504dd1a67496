/*
 * Builds the tray icon's menu from the Mac bridge store: a disabled status line, an open item, a
 * pause-or-resume item and a quit item. Open and quit only emit signals for the owner to act on,
 * and a plain click on the icon also asks to open. A change to online, paired or paused reruns
 * showState, which rewrites the status text and the toggle item.
 */
#include "Screens/TrayMenu.h"

#include "Bridge/MacBridgeStore.h"

#include <QAction>
#include <QGuiApplication>

namespace tessimor {

TrayMenu::TrayMenu(MacBridgeStore& bridge, QObject* parent)
    : QObject(parent)
    , bridge_(bridge)
    , status_(menu_.addAction(QString()))
    , toggle_(nullptr)
{
    status_->setObjectName(QStringLiteral("trayStatus"));
    status_->setEnabled(false);
    QAction* open = menu_.addAction(openTessimor);
    open->setObjectName(QStringLiteral("trayOpen"));
    connect(open, &QAction::triggered, this, &TrayMenu::openRequested);
    toggle_ = menu_.addAction(QString());
    toggle_->setObjectName(QStringLiteral("trayToggle"));
    connect(toggle_, &QAction::triggered, this, [this] { togglePause(bridge_); });
    menu_.addSeparator();
    QAction* quit = menu_.addAction(quitTessimor);
    quit->setObjectName(QStringLiteral("trayQuit"));
    connect(quit, &QAction::triggered, this, &TrayMenu::quitRequested);

    icon_.setIcon(QGuiApplication::windowIcon());
    icon_.setToolTip(QStringLiteral("Tessimor"));
    icon_.setContextMenu(&menu_);
    connect(&icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            Q_EMIT openRequested();
    });

    connect(&bridge_, &MacBridgeStore::onlineChanged, this, &TrayMenu::showState);
    connect(&bridge_, &MacBridgeStore::pairedChanged, this, &TrayMenu::showState);
    connect(&bridge_, &MacBridgeStore::pausedChanged, this, &TrayMenu::showState);
    showState();
}

void TrayMenu::togglePause(MacBridgeStore& bridge)
{
    if (bridge.paused())
        bridge.resume();
    else
        bridge.pause();
}

QString TrayMenu::statusLine(const MacBridgeStore& bridge)
{
    // Online is checked first. A paired bridge that is not online reads as paused or offline, and
    // an unpaired one as not paired.
    return bridge.online() ? online : bridge.paired() ? pausedOrOffline : notPaired;
}

void TrayMenu::showState()
{
    status_->setText(statusLine(bridge_));
    // The pause or resume item is shown only while the Mac is paired.
    toggle_->setVisible(bridge_.paired());
    toggle_->setText(bridge_.paused() ? resumeConnection : pauseConnection);
}

} // namespace tessimor
