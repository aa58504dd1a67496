// Tessimor: one process per user. A later start hands its `tessimor:` URL, or
// a request to show the window, to the running instance and ends before it
// opens any store, lock, keychain or window.
#include "App/TessimorApp.h"
#include "Console/ConsoleSandbox.h"
#include "Platform/Clock.h"
#include "Platform/ComputerName.h"
#include "Platform/CurlHttpTransport.h"
#include "Platform/DefaultBrowserSession.h"
#include "Platform/FileSystem.h"
#include "Platform/FreedesktopNotificationCenter.h"
#include "Platform/InstanceChannel.h"
#include "Platform/ProcessScriptHost.h"
#include "Platform/SecretServiceKeychain.h"
#include "Platform/UrlOpener.h"

#include <QApplication>
#include <QPalette>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QStyleFactory>

#include <sys/signalfd.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <iostream>

using namespace tessimor;

namespace {

// A dark palette on the Fusion style, which draws the same on every desktop.
void useDarkAppearance(QApplication& application)
{
    application.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette dark;
    const QColor window(0x1e, 0x1f, 0x22);
    const QColor base(0x16, 0x17, 0x19);
    const QColor text(0xe8, 0xe8, 0xea);
    const QColor secondary(0x9a, 0x9c, 0xa3);
    const QColor accent = QColor::fromRgbF(0.4f, 0.74f, 1.0f);
    dark.setColor(QPalette::Window, window);
    dark.setColor(QPalette::WindowText, text);
    dark.setColor(QPalette::Base, base);
    dark.setColor(QPalette::AlternateBase, window);
    dark.setColor(QPalette::Text, text);
    dark.setColor(QPalette::PlaceholderText, secondary);
    dark.setColor(QPalette::Button, QColor(0x2b, 0x2d, 0x31));
    dark.setColor(QPalette::ButtonText, text);
    dark.setColor(QPalette::ToolTipBase, base);
    dark.setColor(QPalette::ToolTipText, text);
    dark.setColor(QPalette::Highlight, accent);
    dark.setColor(QPalette::HighlightedText, Qt::black);
    dark.setColor(QPalette::Link, accent);
    dark.setColor(QPalette::Disabled, QPalette::Text, secondary);
    dark.setColor(QPalette::Disabled, QPalette::WindowText, secondary);
    dark.setColor(QPalette::Disabled, QPalette::ButtonText, secondary);
    application.setPalette(dark);
}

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
    if (InstanceChannel::handOverToRunningInstance(InstanceChannel::handOverFor(argc, argv)))
        return 0;

    applyWebEngineSandboxPolicy(geteuid(), std::cerr);
    const int signals = quitSignals();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tessimor"));
    QApplication::setDesktopFileName(QStringLiteral("ai.tessimor.Tessimor"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/tessimor/icon.svg")));
    QApplication::setQuitOnLastWindowClosed(false);
    useDarkAppearance(application);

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
    DefaultBrowserSession browser(opener, channel);
    TessimorApp app(AppServices{fileSystem, keychain, transport, scriptHost, notifications, clock, opener, browser,
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toStdString(),
        ComputerName::current()});

    QObject::connect(&channel, &InstanceChannel::showRequested, &app, &TessimorApp::showHomeWindow);
    QObject::connect(&app, &TessimorApp::quitRequested, &application, &QApplication::quit);
    QSocketNotifier signalNotifier(signals, QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &application, &QApplication::quit);

    app.tray().icon().show();
    app.showHomeWindow();
    const int status = QApplication::exec();
    ::close(signals);
    return status;
}
