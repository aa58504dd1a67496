// tessimor-console: the web console in a process of its own, which the
// application starts for as long as its home window is open. It reports on
// standard output and takes requests on standard input, one
// ConsoleProcessMessage per line, and ends when its input ends: when the
// window closes, or however the application ends.
//     tessimor-console [--path CONSOLE-PATH] [--embedded]
#include "Console/ConsoleSandbox.h"
#include "Console/TwinConsole.h"
#include "ConsoleProcessMessage.h"
#include "Platform/CurlHttpTransport.h"
#include "Platform/DefaultBrowserSession.h"
#include "Platform/UrlOpener.h"
#include "QtText.h"
#include "Screens/FormParts.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QSocketNotifier>
#include <QStyleFactory>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

using namespace tessimor;

namespace {

void report(const ConsoleProcessMessage& message)
{
    const std::string line = message.encoded();
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    applyWebEngineSandboxPolicy(geteuid(), std::cerr);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tessimor"));
    QApplication::setDesktopFileName(QStringLiteral("ai.tessimor.Tessimor"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("ai.tessimor.Tessimor")));
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(FormParts::darkPalette());

    QCommandLineParser parser;
    const QCommandLineOption pathOption(
        QStringLiteral("path"), QStringLiteral("The console path to show first."), QStringLiteral("path"));
    const QCommandLineOption embeddedOption(
        QStringLiteral("embedded"), QStringLiteral("Wait to be embedded in the application's window."));
    parser.addOptions({pathOption, embeddedOption});
    parser.process(application);

    CurlHttpTransport transport;
    XdgUrlOpener opener;
    DefaultBrowserSession browser(opener);
    TwinConsole console(
        [](const QString& body) {
            report({ConsoleProcessMessage::draft, stdText(body), 0});
        },
        [](const QString& code) {
            report({ConsoleProcessMessage::pairing, stdText(code), 0});
        },
        ConsoleServices{transport, browser, opener});
    if (parser.isSet(pathOption))
        console.setWorkspacePath(parser.value(pathOption));

    ConsoleProcessReader reader;
    QSocketNotifier requests(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&requests, &QSocketNotifier::activated, &application, [&] {
        char buffer[64 * 1024];
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count < 0 && (errno == EINTR || errno == EAGAIN))
            return;
        if (count <= 0) {
            requests.setEnabled(false);
            QApplication::quit();
            return;
        }
        for (const auto& message : reader.read(std::string_view(buffer, static_cast<size_t>(count)))) {
            if (message.kind == ConsoleProcessMessage::open)
                console.setWorkspacePath(qtText(message.text));
            else if (message.kind == ConsoleProcessMessage::callback)
                browser.callbackReceived(qtText(message.text));
        }
    });

    if (parser.isSet(embeddedOption)) {
        // Mapped away from the screen and out of the window manager's hands
        // until the application takes the window into its own.
        console.setWindowFlags(Qt::Window | Qt::BypassWindowManagerHint);
        console.move(-10000, -10000);
    } else {
        console.setWindowTitle(QStringLiteral("Verovovir"));
        console.resize(800, 660);
    }
    console.show();
    report({ConsoleProcessMessage::windowReady, {}, static_cast<uint64_t>(console.winId())});
    return QApplication::exec();
}
