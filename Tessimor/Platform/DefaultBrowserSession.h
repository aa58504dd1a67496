#pragma once

#include <QObject>

#include "SecureBrowserSession.h"

namespace tessimor {

class InstanceChannel;
class UrlOpener;

// The session in the user's default browser. The browser reaches the callback
// URL by starting this application with it (the .desktop file registers the
// scheme), and that second process hands it over the instance channel. The
// browser never says that the user closed its tab, so a session ends only by
// its callback or by `cancel`.
class DefaultBrowserSession final : public QObject, public SecureBrowserSession {
    Q_OBJECT

public:
    DefaultBrowserSession(UrlOpener& opener, InstanceChannel& channel, QObject* parent = nullptr);

    bool start(const QString& url, const QString& callbackScheme, Completion completion) override;
    void cancel() override;

private:
    // A URL that arrives while no session runs is dropped.
    void received(const QString& url);

    UrlOpener& opener_;
    QString callbackScheme_;
    Completion completion_;
};

} // namespace tessimor
