// tessimor-console: the web console in a process of its own, which the
// application starts for as long as its home window is open. It reports and
// takes requests on its channel, a socket whose descriptor the application
// passes by number, one ConsoleProcessMessage per line, and ends when the
// channel ends: when the window closes, or however the application ends.
// No process it starts inherits the channel, and its standard input and output
// lead nowhere the application listens, so no web engine process can speak
// for it. The application's first line on the channel is the session
// cookies of the console before this one, which this one keeps; it reports
// its own whenever they change, so that they outlive the window.
//     tessimor-console --channel FD [--path CONSOLE-PATH] [--embedded]
#include "Console/ConsoleSandbox.h"
#include "Console/TwinConsole.h"
#include "ConsoleProcessMessage.h"
#include "Platform/Clock.h"
#include "Platform/CurlHttpTransport.h"
#include "Platform/DefaultBrowserSession.h"
#include "Platform/UrlOpener.h"
#include "QtText.h"
#include "Screens/FormParts.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QStyleFactory>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

using namespace tessimor;

namespace {

void report(int channel, const ConsoleProcessMessage& message)
{
    const std::string line = message.encoded();
    std::string_view rest = line;
    while (!rest.empty()) {
        const ssize_t sent = ::send(channel, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return; // the application is gone; the channel's end ends this process
        rest.remove_prefix(static_cast<size_t>(sent));
    }
}

// Keeps the channel from every process this one starts, and gives them a
// standard input of nothing and, for standard output, standard error, which
// the application reads only as this process's log.
bool sealChannel(int channel)
{
    if (::fcntl(channel, F_SETFD, FD_CLOEXEC) != 0)
        return false;
    const int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (nothing < 0)
        return false;
    const bool sealed
        = ::dup2(nothing, STDIN_FILENO) == STDIN_FILENO && ::dup2(STDERR_FILENO, STDOUT_FILENO) == STDOUT_FILENO;
    if (nothing != STDIN_FILENO)
        ::close(nothing);
    return sealed;
}

// The application's first line on the channel: the session cookies of the
// console before this one in its run, which go into the store before the
// first page loads. Waits at most `firstLineTime`; what else arrives with it
// is left in `early`. Nothing when the channel ended first.
constexpr int firstLineTime = 10'000;

std::optional<std::vector<ConsoleSessionCookie>> readSessionCookies(
    int channel, ConsoleProcessReader& reader, std::vector<ConsoleProcessMessage>& early)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(firstLineTime);
    while (early.empty()) {
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ready{channel, POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0)
            return std::vector<ConsoleSessionCookie>{}; // no word: start without them
        char buffer[64 * 1024];
        const ssize_t count = ::read(channel, buffer, sizeof buffer);
        if (count < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (count <= 0)
            return std::nullopt;
        for (auto& message : reader.read(std::string_view(buffer, static_cast<size_t>(count))))
            early.push_back(std::move(message));
    }
    if (early.front().kind != ConsoleProcessMessage::sessionCookies)
        return std::vector<ConsoleSessionCookie>{};
    auto cookies = std::move(early.front().cookies);
    early.erase(early.begin());
    return cookies;
}

} // namespace

int main(int argc, char** argv)
{
    // This process holds the session cookie: no core file may hold it, and no
    // other process may read its memory.
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
        std::cerr << "tessimor-console: cannot keep this process from core files.\n";
        return 1;
    }
    const auto arguments = ConsoleProcessArguments::parse(std::vector<std::string_view>(argv + 1, argv + argc));
    if (!arguments) {
        std::cerr << "usage: tessimor-console --channel FD [--path CONSOLE-PATH] [--embedded]\n";
        return 2;
    }
    const int channel = arguments->channel;
    if (!sealChannel(channel)) {
        std::cerr << "tessimor-console: descriptor " << channel << " is not a channel to the application.\n";
        return 2;
    }
    // The engine takes its settings from this process alone: from neither the
    // environment nor the command line, which holds none it reads.
    clearWebEngineEnvironment();
    quietWebEngineLog();
    applyWebEngineSandboxPolicy(geteuid(), std::cerr);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    int applicationArgc = 1;
    char* applicationArgv[] = {argv[0], nullptr};
    QApplication application(applicationArgc, applicationArgv);
    QApplication::setApplicationName(QStringLiteral("Tessimor"));
    QApplication::setDesktopFileName(QStringLiteral("ai.tessimor.Tessimor"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("ai.tessimor.Tessimor")));
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(FormParts::darkPalette());

    ConsoleProcessReader reader;
    std::vector<ConsoleProcessMessage> early;
    auto sessionCookies = readSessionCookies(channel, reader, early);
    if (!sessionCookies)
        return 0; // the application is gone

    CurlHttpTransport transport;
    XdgUrlOpener opener;
    SystemClock clock;
    DefaultBrowserSession browser(opener, clock);
    TwinConsole console(
        [channel](const QString& body) {
            report(channel, {ConsoleProcessMessage::draft, stdText(body), 0});
        },
        [channel](const QString& code) {
            report(channel, {ConsoleProcessMessage::pairing, stdText(code), 0});
        },
        ConsoleServices{transport, browser, opener, ConsoleServices::defaultStoragePath(), std::move(*sessionCookies)});
    if (arguments->path)
        console.setWorkspacePath(qtText(*arguments->path));
    auto& coordinator = console.coordinator();
    QObject::connect(&coordinator, &ConsoleCoordinator::sessionCookiesChanged, &coordinator, [channel, &coordinator] {
        report(channel, {ConsoleProcessMessage::sessionCookies, {}, 0, coordinator.sessionCookies()});
    });
    const auto take = [&](const ConsoleProcessMessage& message) {
        if (message.kind == ConsoleProcessMessage::open)
            console.setWorkspacePath(qtText(message.text));
        else if (message.kind == ConsoleProcessMessage::callback)
            browser.callbackReceived(qtText(message.text));
    };
    for (const auto& message : early)
        take(message);

    QSocketNotifier requests(channel, QSocketNotifier::Read);
    QObject::connect(&requests, &QSocketNotifier::activated, &application, [&] {
        char buffer[64 * 1024];
        const ssize_t count = ::read(channel, buffer, sizeof buffer);
        if (count < 0 && (errno == EINTR || errno == EAGAIN))
            return;
        if (count <= 0) {
            requests.setEnabled(false);
            QApplication::quit();
            return;
        }
        for (const auto& message : reader.read(std::string_view(buffer, static_cast<size_t>(count))))
            take(message);
    });

    if (arguments->embedded) {
        // Mapped away from the screen and out of the window manager's hands
        // until the application takes the window into its own.
        console.setWindowFlags(Qt::Window | Qt::BypassWindowManagerHint);
        console.move(-10000, -10000);
    } else {
        console.setWindowTitle(QStringLiteral("Verovovir"));
        console.resize(800, 660);
    }
    console.show();
    report(channel, {ConsoleProcessMessage::windowReady, {}, static_cast<uint64_t>(console.winId())});
    return QApplication::exec();
}
