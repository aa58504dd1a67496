// Tessimor: one process per user. A later start hands its `tessimor:` URL, or
// a request to show the window, to the running instance and ends before it
// opens any store, lock, keychain or window.
#include "App/CommandLine.h"
#include "App/ConsoleProcess.h"
#include "App/TessimorApp.h"
#include "Platform/Clock.h"
#include "Platform/ComputerName.h"
#include "Platform/CurlHttpTransport.h"
#include "Platform/FileSystem.h"
#include "Platform/FreedesktopNotificationCenter.h"
#include "Platform/InstanceChannel.h"
#include "Platform/LoginItems.h"
#include "Platform/ProcessScriptHost.h"
#include "Platform/SecretServiceKeychain.h"
#include "Platform/UrlOpener.h"
#include "Screens/FormParts.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QStyleFactory>
#include <QSystemTrayIcon>

#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

using namespace tessimor;

namespace {

// SIGTERM and SIGINT end the event loop like "Quit Tessimor", so the stores go
// away through their destructors. The signals are blocked before any thread
// starts and read from a descriptor on the main thread.
int quitSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    return signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
}

} // namespace

int main(int argc, char** argv)
{
    // This process holds the bearer credential: no core file may hold it, and
    // no other process may read its memory.
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
        std::fprintf(stderr, "tessimor: cannot keep this process from core files.\n");
        return 1;
    }
    if (const auto answer = commandLineAnswer(argc, argv)) {
        std::fputs(answer->c_str(), stdout);
        return 0;
    }
    if (InstanceChannel::handOverToRunningInstance(InstanceChannel::handOverFor(argc, argv)))
        return 0;

    // The console's window is embedded in the home window through X11, which
    // Wayland desktops also offer (XWayland).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    const int signals = quitSignals();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tessimor"));
    QApplication::setDesktopFileName(QStringLiteral("ai.tessimor.Tessimor"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/tessimor/icon.svg")));
    QApplication::setQuitOnLastWindowClosed(false);
    // Fusion draws the same on every desktop, under the application's dark palette.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(FormParts::darkPalette());

    InstanceChannel channel;
    if (!channel.listen()) {
        std::fprintf(stderr, "tessimor: another Tessimor is starting or running for this user.\n");
        return 1;
    }

    PosixFileSystem fileSystem;
    SecretServiceKeychain keychain;
    CurlHttpTransport transport;
    ProcessScriptHost scriptHost;
    FreedesktopNotificationCenter notifications;
    SystemClock clock;
    XdgUrlOpener opener;
    XdgLoginItems loginItems(
        fileSystem, XdgLoginItems::userConfigHome(), QApplication::applicationFilePath().toStdString());
    // The console runs beside this executable, in a process of its own.
    const QString consoleProgram = QApplication::applicationDirPath() + QStringLiteral("/tessimor-console");
    TessimorApp app(AppServices{fileSystem, keychain, transport, scriptHost, notifications, clock, opener, loginItems,
        [&](const QString& firstPath) { return new ConsoleProcess(consoleProgram, firstPath); },
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toStdString(), ComputerName::current()});

    QObject::connect(&channel, &InstanceChannel::showRequested, &app, &TessimorApp::showHomeWindow);
    QObject::connect(&channel, &InstanceChannel::urlReceived, &app, &TessimorApp::callbackReceived);
    QObject::connect(&app, &TessimorApp::quitRequested, &application, &QApplication::quit);
    QSocketNotifier signalNotifier(signals, QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &application, &QApplication::quit);

    // Shown also without a tray host: the icon appears when one starts later.
    app.tray().icon().show();
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        std::fprintf(stderr, "tessimor: this desktop shows no tray icons; run tessimor again to open the window.\n");
    app.showHomeWindow();
    const int status = QApplication::exec();
    ::close(signals);
    return status;
}
