#pragma once

#include <QObject>

#include "Bridge/MacBridgeStore.h"
#include "Messages/MessagesRouteStore.h"
#include "Outbox/OutboxStore.h"
#include "Screens/HomeWindow.h"
#include "Screens/TrayMenu.h"

#include <QPointer>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tessimor {

class Clock;
class ConsolePane;
class FileSystem;
class HttpTransport;
class KdeConnectPhones;
class Keychain;
class LoginItems;
class NotificationCenter;
class ScriptHost;
class TrayHost;
class UrlOpener;

// The platform services of the whole process. Each must outlive the application.
struct AppServices {
    FileSystem& fileSystem;
    Keychain& keychain;
    HttpTransport& transport;
    ScriptHost& scriptHost;
    NotificationCenter& notifications;
    Clock& clock;
    UrlOpener& opener;
    LoginItems& loginItems;
    TrayHost& trayHost;
    KdeConnectPhones& phones;
    // Makes the console pane of each new home window, on its first path.
    std::function<ConsolePane*(const QString& firstPath)> makeConsole;
    std::filesystem::path dataHome;
    std::string computerName;
    // The Linux Messages' settings file; nothing without a config home.
    std::optional<std::filesystem::path> messagesSettings;
};

// The application: the process's one outbox store, one bridge store and one
// store of where messages go, shared by every screen, the tray, and the home
// window while it is open. Closing the window leaves the stores, their loops
// and the tray running; only quitting ends them. Where the desktop shows no tray, the window offers
// quitting, and the first time nothing of Tessimor is left on the screen in a
// run, one notification says that it keeps running and how to reach it.
class TessimorApp : public QObject {
    Q_OBJECT

public:
    explicit TessimorApp(AppServices services, QObject* parent = nullptr);
    ~TessimorApp() override;

    OutboxStore& outbox() { return outbox_; }
    MacBridgeStore& bridge() { return bridge_; }
    MessagesRouteStore& messagesRoute() { return route_; }
    TrayMenu& tray() { return tray_; }
    // The home window while it is open.
    HomeWindow* homeWindow() const { return window_; }

    // Makes the home window if it is closed, and brings it to the front.
    void showHomeWindow();
    // A `tessimor:` URL that reached this instance: the open console's, for
    // its sign-in, when it is addressed to the sign-in; dropped otherwise,
    // and while the window is closed, as no sign-in runs then.
    void callbackReceived(const QString& url);

    static constexpr const char* keepsRunningIdentifier = "tessimor-keeps-running";
    static constexpr const char* keepsRunningTitle = "Tessimor keeps running";
    static constexpr const char* keepsRunningBody
        = "The Mac connection and your scheduled messages go on in the background. Open Tessimor from your "
          "applications to show its window again; Quit Tessimor there ends it.";

Q_SIGNALS:
    void quitRequested();

private:
    void trayAvailabilityChanged(bool available);
    // Once a run: the user is never told twice.
    void tellKeepsRunning();

    AppServices services_;
    OutboxStore outbox_;
    MacBridgeStore bridge_;
    MessagesRouteStore route_;
    TrayMenu tray_;
    QPointer<HomeWindow> window_;
    bool toldKeepsRunning_ = false;
};

} // namespace tessimor
