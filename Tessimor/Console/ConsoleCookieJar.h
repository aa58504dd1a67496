#pragma once

#include <QObject>

#include <QCoroTask>
#include <QList>
#include <QNetworkCookie>
#include <QString>

class QWebEngineCookieStore;

namespace tessimor {

// The cookies of the console's persistent profile, in the store's order.
//
// The engine's store announces cookies as they are added or removed, but it
// never announces those it loads from its own database on disk
// (`loadAllCookies` reports nothing), so the cookies an earlier run left
// behind would stay unseen. The jar therefore reads that database itself,
// once, before any page of the profile opens it, keeping what the engine
// takes back (no session cookie of an earlier run), and from then on follows
// every change the store announces.
class ConsoleCookieJar : public QObject {
    Q_OBJECT

public:
    // `storagePath` is the profile's persistent storage folder.
    ConsoleCookieJar(QWebEngineCookieStore& store, const QString& storagePath, QObject* parent = nullptr);

    // The unexpired ones.
    QList<QNetworkCookie> cookies() const;

    // Puts `cookie` into the store as a cookie of its domain's host alone and
    // completes once the store has announced it.
    QCoro::Task<> set(QNetworkCookie cookie);

Q_SIGNALS:
    void cookieAdded(const QNetworkCookie& cookie);
    // After every cookie the store added or removed.
    void changed();

private:
    void added(const QNetworkCookie& cookie);
    void removed(const QNetworkCookie& cookie);
    void forget(const QNetworkCookie& cookie);

    QWebEngineCookieStore& store_;
    QList<QNetworkCookie> cookies_;
};

} // namespace tessimor
