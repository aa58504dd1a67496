#pragma once

#include <QObject>

#include "SecureBrowserSession.h"

namespace tessimor {

class UrlOpener;

// The session in the user's default browser. The browser reaches the callback
// URL by starting this application with it (the .desktop file registers the
// scheme); that second process hands it over the instance channel, and the
// channel's owner passes it to `callbackReceived`. The browser never says
// that the user closed its tab, so a session ends only by its callback or by
// `cancel`.
class DefaultBrowserSession final : public QObject, public SecureBrowserSession {
    Q_OBJECT

public:
    explicit DefaultBrowserSession(UrlOpener& opener, QObject* parent = nullptr);

    bool start(const QString& url, const QString& callbackScheme, Completion completion) override;
    void cancel() override;

    // A URL that reached this application; dropped while no session runs
    // and unless it is addressed to the sign-in.
    void callbackReceived(const QString& url);

private:
    UrlOpener& opener_;
    QString callbackScheme_;
    Completion completion_;
};

} // namespace tessimor
