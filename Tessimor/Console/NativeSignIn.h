#pragma once

#include <QObject>

#include "ConsoleRules.h"
#include "NativeAuth.h"
#include "Platform/HttpTransport.h"
#include "Platform/SecureBrowserSession.h"

#include <QCoroTask>
#include <QList>
#include <QNetworkCookie>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>
#include <stop_token>
#include <string_view>

namespace tessimor {

// What the sign-in needs of the console's web view.
class SignInWebView {
public:
    virtual ~SignInWebView() = default;

    // Whether the view is shown in a window the user can see.
    virtual bool isInWindow() const = 0;
    // Every cookie of the console's persistent store, in the store's order.
    virtual QCoro::Task<QList<QNetworkCookie>> allCookies() = 0;
    // Completes once the store holds `cookie`.
    virtual QCoro::Task<> setCookie(QNetworkCookie cookie) = 0;
    virtual void load(const QUrl& url) = 0;
};

// The native sign-in: the service prepares a browser flow bound to a fresh
// proof, the user finishes it in the browser, and the code that comes back
// is exchanged for the session cookie of the console. One attempt runs at a
// time; every step after a wait checks that its attempt is still the current
// one, so a cancel or a newer attempt always wins over late results.
class NativeSignIn : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(bool authenticating READ authenticating NOTIFY authenticatingChanged)

public:
    static inline const QString noWindowSentence = QStringLiteral("Open the app window before connecting.");
    static inline const QString openingSentence = QStringLiteral("Opening secure browser\u2026");
    static inline const QString inBrowserSentence = QStringLiteral("Finish in the browser, then choose Return to app.");
    static inline const QString browserCancelledSentence = QStringLiteral("Connection cancelled. You can try again.");
    static inline const QString browserFailedSentence
        = QStringLiteral("The browser connection did not finish. Try again.");
    // No application took the browser's URL: trying again may work once one does.
    static inline const QString browserNotOpenedSentence = QStringLiteral("Could not open the browser. Try again.");
    static inline const QString noCallbackSentence = QStringLiteral("Connection did not finish.");
    static inline const QString cancelledSentence = QStringLiteral("Connection cancelled.");

    static constexpr std::string_view startPath = "/api/native/auth/start";
    static constexpr std::string_view exchangePath = "/api/native/auth/exchange";
    static constexpr std::string_view returnPath = "/twin/verovovir";
    static constexpr std::string_view userAgent = "TessimorNative/2";
    static constexpr std::chrono::seconds requestTimeout{30};

    NativeSignIn(HttpTransport& transport, SecureBrowserSession& browser, QObject* parent = nullptr);

    // The web view the sign-in reads and writes; null when it is gone.
    void setWebView(SignInWebView* webView) { webView_ = webView; }

    QString status() const { return status_; }
    bool authenticating() const { return authenticating_; }

    // Starts an attempt unless one runs.
    void connect(const ConsoleSignIn& request);
    // Ends the current attempt; its later results change nothing.
    void cancel();

    // A request of the sign-in endpoints: POST to the service with `path`,
    // 30 seconds, the service's origin, JSON and the native user agent.
    static HttpRequest makeRequest(std::string_view path);

Q_SIGNALS:
    void statusChanged();
    void authenticatingChanged();

private:
    QCoro::Task<> runStart(QUuid attempt, ConsoleSignIn request, std::stop_token cancellation);
    void browserFinished(QUuid attempt, NativeAuthProof proof, SecureBrowserSession::Outcome outcome);
    QCoro::Task<> runExchange(QUuid attempt, QString callbackURL, NativeAuthProof proof);

    bool isCurrent(const QUuid& attempt) const { return activeAttempt_ == attempt; }
    // Ends the attempt with `sentence` while it is still the current one.
    void fail(const QUuid& attempt, const QString& sentence);
    void finish(const QString& sentence);
    void setStatus(const QString& status);
    void setAuthenticating(bool authenticating);

    HttpTransport& transport_;
    SecureBrowserSession& browser_;
    SignInWebView* webView_ = nullptr;
    QString status_;
    bool authenticating_ = false;
    bool browserOpen_ = false;
    std::optional<std::stop_source> connectionTask_;
    std::optional<QUuid> activeAttempt_;
};

} // namespace tessimor
