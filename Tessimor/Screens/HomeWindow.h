#pragma once

#include <QWidget>

#include <QMessageBox>
#include <QPointer>

class QLabel;
class QShortcut;
class QTabWidget;

namespace tessimor {

class Clock;
class ConsolePane;
class LoginItems;
class MacBridgeStore;
class MacBridgeView;
class MessagesRouteStore;
class OutboxStore;
class UrlOpener;

// The home window: the web console, the Mac connection and the outbox
// controls, one tab each, over the process's two stores. It is made when
// the user opens it and goes away, console and web page included, when the
// user closes it; the stores and the tray stay. Where the desktop shows no
// tray, the window carries what the tray would: the connection's status line
// and "Quit Tessimor", with Ctrl+Q.
class HomeWindow : public QWidget {
    Q_OBJECT

public:
    enum Tab { consoleTab = 0, macConnectionTab = 1, controlsTab = 2 };

    static constexpr int minimumWidth = 800;
    static constexpr int minimumHeight = 660;
    static inline const QString alertTitle = QStringLiteral("Tessimor");
    static inline const QString firstConsolePath = QStringLiteral("/twin/verovovir");
    static inline const QString imessageConsolePath
        = QStringLiteral("/twin/verovovir?channel=imessage#imessage-autopilot");

    // The stores and services must outlive the window; it takes the console pane.
    HomeWindow(OutboxStore& outbox, MacBridgeStore& bridge, MessagesRouteStore& route, LoginItems& loginItems,
        UrlOpener& opener, Clock& clock, ConsolePane* console, QWidget* parent = nullptr);
    ~HomeWindow() override;

    int tab() const;
    void setTab(int tab);
    ConsolePane& console() { return *console_; }
    MacBridgeView& macConnection() { return *macConnection_; }
    // The outbox's alert while it is shown.
    QMessageBox* alert() const { return alert_; }

    // The Mac connection screen's way to the console's iMessage page.
    void openVerovovir();

    // The console's two hand-overs.
    void draftHandedOver(const QString& body);
    void pairingHandedOver(const QString& code);

    // Shows the tray's status line and "Quit Tessimor" only while there is no tray.
    void setTrayAvailable(bool available);
    bool showsTrayStandIn() const;

Q_SIGNALS:
    void quitRequested();
    // The user (or the desktop for the user) closed the window; quitting does not.
    void closedByUser();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* makeTrayStandIn();
    void showConnectionState();
    // Shows the outbox's error, once, whenever it becomes set.
    void showOutboxError();

    OutboxStore& outbox_;
    MacBridgeStore& bridge_;
    QTabWidget* tabs_;
    ConsolePane* console_;
    MacBridgeView* macConnection_;
    QPointer<QMessageBox> alert_;
    QLabel* trayStatus_ = nullptr;
    QShortcut* quitShortcut_ = nullptr;
    QWidget* trayStandIn_ = nullptr;
};

} // namespace tessimor
