#pragma once

#include <QObject>

#include "SecureBrowserSession.h"

#include <chrono>
#include <cstdint>
#include <stop_token>

namespace tessimor {

class Clock;
class UrlOpener;

// The session in the user's default browser. The browser reaches the callback
// URL by starting this application with it (the .desktop file registers the
// scheme); that second process hands it over the instance channel, and the
// channel's owner passes it to `callbackReceived`. The browser never says
// that the user closed its tab, so a session that hears nothing for
// `waitLimit` ends by itself as failed; otherwise it ends by its callback or
// by `cancel`.
class DefaultBrowserSession final : public QObject, public SecureBrowserSession {
    Q_OBJECT

public:
    // Ample for a sign-in with a second factor, a code sent by mail or a new
    // password, and about as long as providers keep a sign-in page valid.
    static constexpr std::chrono::minutes waitLimit{10};

    DefaultBrowserSession(UrlOpener& opener, Clock& clock, QObject* parent = nullptr);
    ~DefaultBrowserSession() override;

    QCoro::Task<bool> start(QString url, QString callbackScheme, Completion completion) override;
    void cancel() override;

    // A URL that reached this application; dropped while no session runs
    // and unless it is addressed to the sign-in.
    void callbackReceived(const QString& url);

private:
    QCoro::Task<> endAfterWaitLimit(uint64_t session, std::stop_token cancellation);
    // Ends the running session, if any, without calling its completion.
    void end();

    UrlOpener& opener_;
    Clock& clock_;
    // Each start makes a new session; a result for an older one is dropped.
    uint64_t session_ = 0;
    QString callbackScheme_;
    Completion completion_;
    std::stop_source waiting_;
};

} // namespace tessimor
