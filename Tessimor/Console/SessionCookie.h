#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkCookie>

#include "ConsoleProcessMessage.h"

#include <vector>

namespace tessimor {

// The cookies the native sign-in carries from and into the console's store.
struct SessionCookie {
    static constexpr const char* name = "__Secure-tessimor.session_token";

    // The "Cookie" header of the start request: the console's Secure cookies
    // of the service host (a leading or trailing dot of their domain aside)
    // for the path "/", as "name=value" joined by "; ", in the order given.
    static QByteArray startRequestHeader(const QList<QNetworkCookie>& cookies);

    // The one session cookie that the exchange answer's Set-Cookie values
    // set: Secure, HttpOnly, exactly the service host (no domain attribute)
    // and the path "/". Throws NativeAuthError::invalidCallback unless
    // exactly one such cookie is set.
    static QNetworkCookie fromExchangeAnswer(const QList<QByteArray>& setCookieValues);

    // The cookies the application keeps for the next console while it runs:
    // the Secure session cookies (no expiry) of the service host, a leading
    // dot of their domain aside, that a store takes back as they are, at most
    // ConsoleSessionCookie::maximumCount of them, in the order given.
    static std::vector<ConsoleSessionCookie> toKeep(const QList<QNetworkCookie>& cookies);
    // One of them as the store takes it back: Secure, for the service host alone.
    static QNetworkCookie restored(const ConsoleSessionCookie& cookie);
};

} // namespace tessimor
