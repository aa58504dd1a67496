// One run of the console in a process of its own: shows the console, accepts
// the fake service's certificate, and ends normally as soon as the profile
// holds the cookie named by its second argument, the way the application ends
// at quit. Exits 1 when that cookie never comes.
//     ConsoleHost STORAGE-FOLDER COOKIE-NAME
#include "Console/ConsoleSandbox.h"
#include "Console/TwinConsole.h"
#include "Platform/CurlHttpTransport.h"
#include "RecordingUrlOpener.h"
#include "ScriptedBrowserSession.h"

#include <QApplication>
#include <QTimer>
#include <QWebEngineCertificateError>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>

#include <unistd.h>

#include <iostream>

using namespace tessimor;

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    applyWebEngineSandboxPolicy(geteuid(), std::cerr);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    const auto cookieName = QByteArray(argv[2]);
    CurlHttpTransport transport;
    ScriptedBrowserSession browser;
    RecordingUrlOpener opener;
    TwinConsole console([](const QString&) {}, [](const QString&) {},
        ConsoleServices{transport, browser, opener, QString::fromLocal8Bit(argv[1])});
    console.show();
    auto* page = console.coordinator().webView()->page();
    QObject::connect(page, &QWebEnginePage::certificateError, page, [](const QWebEngineCertificateError& error) {
        auto accepted = error;
        accepted.acceptCertificate();
    });
    QObject::connect(console.coordinator().profile().cookieStore(), &QWebEngineCookieStore::cookieAdded, &application,
        [&](const QNetworkCookie& cookie) {
            if (cookie.name() == cookieName)
                application.exit(0);
        });
    QTimer::singleShot(30000, &application, [&] { application.exit(1); });
    return application.exec();
}
