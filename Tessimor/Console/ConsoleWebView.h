#pragma once

#include <QWebEngineView>

#include "NativeSignIn.h"

#include <QTimer>

namespace tessimor {

class ConsoleCookieJar;

// The console's platform web view: the page the coordinator made for it, the
// profile's cookies for the sign-in, and loads that give up after a minute.
class ConsoleWebView : public QWebEngineView, public SignInWebView {
    Q_OBJECT

public:
    static constexpr std::chrono::seconds loadTimeout{60};

    ConsoleWebView(QWebEnginePage* page, ConsoleCookieJar& cookies, QWidget* parent = nullptr);

    bool isInWindow() const override;
    QCoro::Task<QList<QNetworkCookie>> allCookies() override;
    QCoro::Task<> setCookie(QNetworkCookie cookie) override;
    void load(const QUrl& url) override;

    // Until released, a load waits, and only the last one asked for happens.
    void holdLoads() { holding_ = true; }
    void releaseLoads();

private:
    ConsoleCookieJar& cookies_;
    QTimer loadDeadline_;
    bool holding_ = false;
    QUrl held_;
};

} // namespace tessimor
