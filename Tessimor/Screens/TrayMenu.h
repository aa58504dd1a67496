#pragma once

#include <QObject>

#include <QMenu>
#include <QSystemTrayIcon>

class QAction;

namespace tessimor {

class MacBridgeStore;

// The tray icon and its menu: the Mac connection's state, the way back to
// the home window, pausing or resuming the connection, and quitting.
class TrayMenu : public QObject {
    Q_OBJECT

public:
    static inline const QString online = QStringLiteral("Mac connection online");
    static inline const QString pausedOrOffline = QStringLiteral("Mac connection paused or offline");
    static inline const QString notPaired = QStringLiteral("Mac not paired");
    static inline const QString openTessimor = QStringLiteral("Open Tessimor");
    static inline const QString resumeConnection = QStringLiteral("Resume Mac connection");
    static inline const QString pauseConnection = QStringLiteral("Pause Mac connection");
    static inline const QString quitTessimor = QStringLiteral("Quit Tessimor");

    explicit TrayMenu(MacBridgeStore& bridge, QObject* parent = nullptr);

    // The connection's state in one line, as the menu's first item shows it.
    static QString statusLine(const MacBridgeStore& bridge);

    QMenu& menu() { return menu_; }
    QSystemTrayIcon& icon() { return icon_; }

    // The pause item and the Mac connection screen's pause button: reads `paused`
    // at the moment of the click and resumes or pauses.
    static void togglePause(MacBridgeStore& bridge);

Q_SIGNALS:
    void openRequested();
    void quitRequested();

private:
    void showState();

    MacBridgeStore& bridge_;
    QMenu menu_;
    QSystemTrayIcon icon_;
    QAction* status_;
    QAction* toggle_;
};

} // namespace tessimor
