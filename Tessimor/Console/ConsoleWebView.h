#pragma once

#include <QWebEngineView>

#include "NativeSignIn.h"

#include <QElapsedTimer>
#include <QTimer>

namespace tessimor {

class ConsoleCookieJar;

// The console's platform web view: the page the coordinator made for it, the
// profile's cookies for the sign-in, loads that give up after a minute, and
// the moment the user last clicked or typed in it.
class ConsoleWebView : public QWebEngineView, public SignInWebView {
    Q_OBJECT

public:
    static constexpr std::chrono::seconds loadTimeout{60};
    // As long as the engine itself lets a page act on a click (transient
    // activation).
    static constexpr std::chrono::seconds activationLifespan{5};

    ConsoleWebView(QWebEnginePage* page, ConsoleCookieJar& cookies, QWidget* parent = nullptr);

    bool isInWindow() const override;
    QCoro::Task<QList<QNetworkCookie>> allCookies() override;
    QCoro::Task<> setCookie(QNetworkCookie cookie) override;
    void load(const QUrl& url) override;

    // Whether the user clicked or pressed a key in the page a moment ago.
    bool isUserActivated() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QElapsedTimer lastActivation_;
    ConsoleCookieJar& cookies_;
    QTimer loadDeadline_;
};

} // namespace tessimor
