#include "ConsoleCookieJar.h"

#include <QCoroSignal>
#include <QDateTime>
#include <QDir>
#include <QPointer>
#include <QUrl>
#include <QWebEngineCookieStore>

#include <sqlite3.h>

#include <memory>

namespace tessimor {
namespace {

// The engine counts time in microseconds since 1601-01-01 UTC.
constexpr qint64 engineEpochOffsetSeconds = 11644473600;

QDateTime fromEngineTime(qint64 microseconds)
{
    return QDateTime::fromSecsSinceEpoch(microseconds / 1000000 - engineEpochOffsetSeconds, Qt::UTC);
}

bool sameCookie(const QNetworkCookie& one, const QNetworkCookie& other)
{
    return one.name() == other.name() && one.domain() == other.domain() && one.path() == other.path();
}

QString textColumn(sqlite3_stmt* row, int column)
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row, column));
    return text ? QString::fromUtf8(text, sqlite3_column_bytes(row, column)) : QString();
}

// The unexpired cookies with an expiry of the engine's cookie database, oldest
// first: what the engine takes back from it. A session cookie a run left there
// died with that run, and the engine drops it; so does the jar. A value the
// engine stored encrypted cannot be read and is left out; a database that is
// missing or unreadable gives none.
QList<QNetworkCookie> cookiesOnDisk(const QString& storagePath)
{
    const auto file = QDir(storagePath).filePath(QStringLiteral("Cookies"));
    if (!QFile::exists(file))
        return {};
    sqlite3* opened = nullptr;
    const int status = sqlite3_open_v2(QFile::encodeName(file).constData(), &opened, SQLITE_OPEN_READONLY, nullptr);
    const std::unique_ptr<sqlite3, decltype(&sqlite3_close)> database(opened, sqlite3_close);
    if (status != SQLITE_OK)
        return {};
    sqlite3_stmt* prepared = nullptr;
    if (sqlite3_prepare_v2(database.get(),
            "SELECT name, value, host_key, path, expires_utc, has_expires, is_secure, is_httponly, encrypted_value"
            " FROM cookies ORDER BY creation_utc",
            -1, &prepared, nullptr)
        != SQLITE_OK)
        return {};
    const std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> query(prepared, sqlite3_finalize);
    const auto now = QDateTime::currentDateTimeUtc();
    QList<QNetworkCookie> cookies;
    while (sqlite3_step(query.get()) == SQLITE_ROW) {
        QNetworkCookie cookie(textColumn(query.get(), 0).toUtf8(), textColumn(query.get(), 1).toUtf8());
        if (cookie.value().isEmpty() && sqlite3_column_bytes(query.get(), 8) > 0)
            continue;
        cookie.setDomain(textColumn(query.get(), 2));
        cookie.setPath(textColumn(query.get(), 3));
        if (sqlite3_column_int(query.get(), 5) == 0)
            continue;
        const auto expiry = fromEngineTime(sqlite3_column_int64(query.get(), 4));
        if (expiry <= now)
            continue;
        cookie.setExpirationDate(expiry);
        cookie.setSecure(sqlite3_column_int(query.get(), 6) != 0);
        cookie.setHttpOnly(sqlite3_column_int(query.get(), 7) != 0);
        cookies.append(cookie);
    }
    return cookies;
}

} // namespace

QList<QNetworkCookie> ConsoleCookieJar::cookies() const
{
    // The store announces no cookie that expires; it just stops sending it.
    const auto now = QDateTime::currentDateTimeUtc();
    QList<QNetworkCookie> live = cookies_;
    live.removeIf(
        [&](const QNetworkCookie& cookie) { return !cookie.isSessionCookie() && cookie.expirationDate() <= now; });
    return live;
}

ConsoleCookieJar::ConsoleCookieJar(QWebEngineCookieStore& store, const QString& storagePath, QObject* parent)
    : QObject(parent)
    , store_(store)
    , cookies_(cookiesOnDisk(storagePath))
{
    QObject::connect(&store, &QWebEngineCookieStore::cookieAdded, this, &ConsoleCookieJar::added);
    QObject::connect(&store, &QWebEngineCookieStore::cookieRemoved, this, &ConsoleCookieJar::removed);
}

QCoro::Task<> ConsoleCookieJar::set(QNetworkCookie cookie)
{
    const QUrl origin(QStringLiteral("https://") + cookie.domain());
    // The store makes a cookie with a domain one of every subdomain as well.
    cookie.setDomain(QString());
    const QPointer<ConsoleCookieJar> self(this);
    store_.setCookie(cookie, origin);
    while (self) {
        const auto announced = co_await qCoro(this, &ConsoleCookieJar::cookieAdded);
        if (announced.name() == cookie.name() && announced.value() == cookie.value()
            && announced.path() == cookie.path())
            co_return;
    }
}

void ConsoleCookieJar::added(const QNetworkCookie& cookie)
{
    forget(cookie);
    cookies_.append(cookie);
    Q_EMIT cookieAdded(cookie);
    Q_EMIT changed();
}

void ConsoleCookieJar::removed(const QNetworkCookie& cookie)
{
    forget(cookie);
    Q_EMIT changed();
}

void ConsoleCookieJar::forget(const QNetworkCookie& cookie)
{
    cookies_.removeIf([&](const QNetworkCookie& kept) { return sameCookie(kept, cookie); });
}

} // namespace tessimor
