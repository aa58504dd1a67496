// Tessimor: one instance per data folder. A later start hands its `tessimor:`
// URL, or a request to show the window, to the running instance and ends
// before it opens any store, keychain or window.
#include "App/CommandLine.h"
#include "App/ConsoleProcess.h"
#include "App/InstanceLock.h"
#include "App/TessimorApp.h"
#include "Messages/MessagesRouteFile.h"
#include "Platform/Clock.h"
#include "Platform/ComputerName.h"
#include "Platform/CurlHttpTransport.h"
#include "Platform/FileSystem.h"
#include "Platform/FreedesktopNotificationCenter.h"
#include "Platform/InstanceChannel.h"
#include "Platform/KdeConnectPhones.h"
#include "Platform/LoginItems.h"
#include "Platform/ProcessScriptHost.h"
#include "Platform/RuntimeFolder.h"
#include "Platform/SecretServiceKeychain.h"
#include "Platform/TrayHost.h"
#include "Platform/UrlOpener.h"
#include "Screens/FormParts.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QStyleFactory>

#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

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

enum class Start { instance, handedOver, refused };

// Decides, before any store opens, what this start is. The instance is the
// process that holds its data folder's lock; a start that cannot take it
// hands over to the instance when it can reach it. The holder may still be
// starting, before it listens, so a start waits a few seconds for it.
Start startFor(const InstanceHandOver& handOver, const QString& socketPath, InstanceLock& lock,
    const std::filesystem::path& dataFolder)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        if (InstanceChannel::handOverToRunningInstance(handOver, socketPath))
            return Start::handedOver;
        switch (lock.take()) {
        case InstanceLock::Outcome::taken:
            return Start::instance;
        case InstanceLock::Outcome::failed:
            std::fprintf(stderr,
                "tessimor: the data folder %s cannot be used: it must be a writable folder of this user, not a link.\n",
                dataFolder.c_str());
            return Start::refused;
        case InstanceLock::Outcome::heldElsewhere:
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            std::fprintf(stderr,
                "tessimor: another Tessimor is running on the data folder %s and this start cannot reach it (it "
                "listens in another runtime folder, or is still starting); nothing was opened.\n",
                dataFolder.c_str());
            return Start::refused;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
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
    const auto runtime = RuntimeFolder::find();
    if (runtime.path.empty()) {
        std::fprintf(stderr, "tessimor: %s\n", runtime.problem.c_str());
        return 1;
    }
    const QString socketPath = InstanceChannel::socketPathIn(runtime.path);
    const std::filesystem::path dataHome
        = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toStdString();
    PosixFileSystem fileSystem;
    InstanceLock lock(fileSystem, dataHome / "Tessimor");
    switch (startFor(InstanceChannel::handOverFor(argc, argv), socketPath, lock, dataHome / "Tessimor")) {
    case Start::handedOver:
        return 0;
    case Start::refused:
        return 1;
    case Start::instance:
        break;
    }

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

    // The lock is held, so a socket there is another data folder's instance.
    InstanceChannel channel(socketPath);
    if (!channel.listen()) {
        std::fprintf(stderr,
            "tessimor: cannot listen at %s; another Tessimor, on another data folder, may be running in this "
            "session.\n",
            socketPath.toLocal8Bit().constData());
        return 1;
    }

    SecretServiceKeychain keychain;
    CurlHttpTransport transport;
    ProcessScriptHost scriptHost;
    FreedesktopNotificationCenter notifications;
    SystemClock clock;
    XdgUrlOpener opener;
    XdgLoginItems loginItems(
        fileSystem, XdgLoginItems::userConfigHome(), QApplication::applicationFilePath().toStdString());
    DesktopTrayHost trayHost;
    // The console runs beside this executable, in a process of its own.
    const QString consoleProgram = QApplication::applicationDirPath() + QStringLiteral("/tessimor-console");
    DBusKdeConnectPhones phones;
    // The console's session cookies, kept from one window to the next until the application ends.
    std::vector<ConsoleSessionCookie> consoleSessionCookies;
    TessimorApp app(AppServices{fileSystem, keychain, transport, scriptHost, notifications, clock, opener, loginItems,
        trayHost, phones,
        [&](const QString& firstPath) { return new ConsoleProcess(consoleProgram, firstPath, consoleSessionCookies); },
        dataHome, ComputerName::current(), MessagesRouteFile::userFile()});

    QObject::connect(&channel, &InstanceChannel::showRequested, &app, &TessimorApp::showHomeWindow);
    QObject::connect(&channel, &InstanceChannel::urlReceived, &app, &TessimorApp::callbackReceived);
    QObject::connect(&app, &TessimorApp::quitRequested, &application, &QApplication::quit);
    QSocketNotifier signalNotifier(signals, QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &application, &QApplication::quit);

    // Shown also without a tray host: the icon appears when one starts later.
    app.tray().icon().show();
    if (!trayHost.available())
        std::fprintf(stderr,
            "tessimor: this desktop shows no tray icons; the window offers Quit Tessimor, and running tessimor again "
            "opens the window.\n");
    app.showHomeWindow();
    const int status = QApplication::exec();
    ::close(signals);
    return status;
}
