#pragma once

#include "Console/NativeSignIn.h"

#include <QCoroSignal>
#include <QObject>

#include <vector>

namespace tessimor {

// The web view as the sign-in sees it, without a web engine: a list of
// cookies, the URLs it was told to load, and a cookie write that the test may
// hold open.
class FakeSignInWebView final : public QObject, public SignInWebView {
    Q_OBJECT

public:
    bool isInWindow() const override { return inWindow; }

    QCoro::Task<QList<QNetworkCookie>> allCookies() override
    {
        // A copy: QCoro 0.8 moves from a non-const lvalue that is co_returned.
        const auto all = cookies;
        co_return all;
    }

    QCoro::Task<> setCookie(QNetworkCookie cookie) override
    {
        if (holdCookieWrites)
            co_await qCoro(this, &FakeSignInWebView::cookieWriteReleased);
        cookies.append(cookie);
    }

    void load(const QUrl& url) override { loaded.push_back(url); }

    // Lets every held cookie write complete.
    void releaseCookieWrites() { Q_EMIT cookieWriteReleased(); }

    bool inWindow = true;
    bool holdCookieWrites = false;
    QList<QNetworkCookie> cookies;
    std::vector<QUrl> loaded;

Q_SIGNALS:
    void cookieWriteReleased();
};

} // namespace tessimor
