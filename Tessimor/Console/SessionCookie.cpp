/*
 * Translates between the console's web-engine cookies and what the sign-in and the application
 * need. It builds a Cookie header, picks the one session cookie from an exchange answer, selects
 * cookies to carry to the next console, and turns those back into store cookies. Every test
 * compares a cookie's domain with the service host, built once from ServiceOrigin::host. restored
 * writes that host with no dots, which toKeep and startRequestHeader accept again.
 */
#include "SessionCookie.h"

#include "NativeAuth.h"
#include "ServiceOrigin.h"

#include <QString>
#include <QUrl>

namespace tessimor {
namespace {

const QString serviceHost = QString::fromLatin1(ServiceOrigin::host.data(), ServiceOrigin::host.size());

// Strips every leading and trailing dot, so ".host." and "host" compare equal; a domain made only
// of dots becomes empty.
QString withoutOuterDots(QString domain)
{
    while (domain.startsWith(QLatin1Char('.')))
        domain.remove(0, 1);
    while (domain.endsWith(QLatin1Char('.')))
        domain.chop(1);
    return domain;
}

} // namespace

QByteArray SessionCookie::startRequestHeader(const QList<QNetworkCookie>& cookies)
{
    QByteArray header;
    for (const auto& cookie : cookies) {
        if (!cookie.isSecure() || withoutOuterDots(cookie.domain()) != serviceHost
            || cookie.path() != QStringLiteral("/"))
            continue;
        if (!header.isEmpty())
            header += "; ";
        // For passing cookies a=1 then b=2 the header grows from "a=1" to "a=1; b=2"; no separator
        // goes before the first pair.
        header += cookie.name() + '=' + cookie.value();
    }
    return header;
}

QNetworkCookie SessionCookie::fromExchangeAnswer(const QList<QByteArray>& setCookieValues)
{
    const QUrl serviceBase(QString::fromLatin1(ServiceOrigin::baseURL.data(), ServiceOrigin::baseURL.size()));
    QList<QNetworkCookie> qualifying;
    for (const auto& value : setCookieValues) {
        for (auto cookie : QNetworkCookie::parseCookies(value)) {
            // A cookie without a domain attribute belongs to the answering host
            // alone; the parser writes a domain attribute with a leading dot.
            cookie.normalize(serviceBase);
            // The domain is compared exactly, so a cookie that carried a domain attribute, and
            // with it a leading dot, does not qualify.
            if (cookie.name() == name && cookie.isSecure() && cookie.isHttpOnly() && cookie.domain() == serviceHost
                && cookie.path() == QStringLiteral("/"))
                qualifying.append(cookie);
        }
    }
    // No match and two or more matches both fail, so repeated Set-Cookie lines for the name are
    // refused and none is chosen.
    if (qualifying.size() != 1)
        throw NativeAuthError(NativeAuthError::invalidCallback);
    return qualifying.front();
}

std::vector<ConsoleSessionCookie> SessionCookie::toKeep(const QList<QNetworkCookie>& cookies)
{
    std::vector<ConsoleSessionCookie> kept;
    for (const auto& cookie : cookies) {
        if (!cookie.isSessionCookie() || !cookie.isSecure() || withoutOuterDots(cookie.domain()) != serviceHost)
            continue;
        ConsoleSessionCookie session{cookie.name().toStdString(), cookie.value().toStdString(),
            cookie.path().toStdString(), cookie.isHttpOnly()};
        // Validity is checked before the cap, so invalid cookies take no place; once maximumCount
        // are kept, every later one is skipped.
        if (session.isValid() && kept.size() < ConsoleSessionCookie::maximumCount)
            kept.push_back(std::move(session));
    }
    return kept;
}

QNetworkCookie SessionCookie::restored(const ConsoleSessionCookie& cookie)
{
    QNetworkCookie restored(QByteArray::fromStdString(cookie.name), QByteArray::fromStdString(cookie.value));
    restored.setDomain(serviceHost);
    restored.setPath(QString::fromStdString(cookie.path));
    restored.setSecure(true);
    restored.setHttpOnly(cookie.httpOnly);
    return restored;
}

} // namespace tessimor
