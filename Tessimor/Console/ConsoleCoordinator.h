#pragma once

#include <QObject>

#include "ConsoleProcessMessage.h"
#include "ConsoleRules.h"
#include "ConsoleWebView.h"
#include "NativeSignIn.h"

#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <vector>

class QWebChannel;
class QWebEngineProfile;

namespace tessimor {

class ConsoleBridge;
class ConsoleCookieJar;
class HttpTransport;
class SecureBrowserSession;
class UrlOpener;

// The platform services the console works with.
struct ConsoleServices {
    HttpTransport& transport;
    SecureBrowserSession& browser;
    UrlOpener& opener;
    // The persistent profile's folder: cookies, storage and cache.
    QString storagePath = defaultStoragePath();
    // The session cookies an earlier console of this application run held,
    // in the store before the first page loads.
    std::vector<ConsoleSessionCookie> sessionCookies = {};

    // "Tessimor/WebConsole" in the data home.
    static QString defaultStoragePath();
};

// The web console: makes its web view, decides where each navigation goes,
// carries the page's two hand-overs to the native side and runs the native
// sign-in. Every decision is a rule of ConsoleRules applied to what the
// engine reports.
class ConsoleCoordinator : public QObject {
    Q_OBJECT

public:
    // Hands a draft body to the local outbox.
    using DraftHandOver = std::function<void(const QString& body)>;
    // Hands a pairing code to the Mac bridge; may be empty.
    using PairingHandOver = std::function<void(const QString& code)>;

    static constexpr std::string_view firstPath = "/twin/verovovir";
    static inline const QString userAgentAddition = QStringLiteral("TessimorNative/2");

    ConsoleCoordinator(
        DraftHandOver draft, PairingHandOver macPair, ConsoleServices services, QObject* parent = nullptr);
    ~ConsoleCoordinator() override;

    NativeSignIn& signIn() { return signIn_; }
    QWebEngineProfile& profile() { return *profile_; }

    // The console's web view, made once, showing the first page. The caller
    // places it in its widgets; the coordinator keeps only a weak reference.
    ConsoleWebView* makeWebView();
    // The web view once made, while it exists.
    ConsoleWebView* webView() const { return web_; }

    // Loads a console path if the return-path rule allows it.
    void open(const QString& path);
    void connect(const ConsoleSignIn& request) { signIn_.connect(request); }
    void cancel() { signIn_.cancel(); }

    // What the engine reports. A navigation the engine calls a link click
    // may still be a script's; see linkActivated.
    bool navigationRequested(const QUrl& url, bool linkClicked, bool isMainFrame);
    void newWindowRequested(const QUrl& url, bool userInitiated);
    // What the page's main frame reports through the channel: a message body
    // with the address its document was loaded from, and the address of a
    // link the user activated.
    void scriptMessage(const QString& documentURL, const QString& bodyJson);
    void linkActivated(const QString& url);

    // The session cookies to keep for the next console (SessionCookie::toKeep).
    std::vector<ConsoleSessionCookie> sessionCookies() const;

Q_SIGNALS:
    // Once after any number of changes of the store in one turn of the event
    // loop that changed sessionCookies().
    void sessionCookiesChanged();

private:
    // Puts the earlier console's session cookies into the store, holding the
    // view's loads meanwhile.
    QCoro::Task<> restoreSessionCookies(QPointer<ConsoleWebView> view);
    void cookiesChanged();

    // Follows a decision that cancels a navigation.
    void act(const ConsoleNavigation& decision, const QUrl& url);

    DraftHandOver draft_;
    PairingHandOver macPair_;
    ConsoleServices services_;
    std::unique_ptr<QWebEngineProfile> profile_;
    std::unique_ptr<ConsoleCookieJar> cookies_;
    std::unique_ptr<ConsoleBridge> bridge_;
    std::unique_ptr<QWebChannel> channel_;
    NativeSignIn signIn_;
    QPointer<ConsoleWebView> web_;
    ConsoleLinkActivations activations_;
    std::vector<ConsoleSessionCookie> announcedSessionCookies_;
    bool cookiesChangePending_ = false;
};

} // namespace tessimor
