#pragma once

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace tessimor {

// A sign-in page shown outside the application, in a browser that keeps the
// user's own sign-ins, that ends when the page sends the browser to a URL of
// the callback scheme. One session runs at a time: starting one ends the one
// before, whose completion is then never called.
class SecureBrowserSession {
public:
    struct Outcome {
        enum Error { none, cancelledByUser, failed };

        std::optional<QString> callbackURL;
        Error error = none;
    };
    // Called at most once per session, on the main thread, after `start` completed with true.
    using Completion = std::function<void(Outcome)>;

    virtual ~SecureBrowserSession() = default;

    // Shows `url`; completes with false when nothing could show it, and the
    // completion is then never called.
    virtual QCoro::Task<bool> start(QString url, QString callbackScheme, Completion completion) = 0;
    // Ends the running or starting session; its completion is never called.
    virtual void cancel() = 0;
};

} // namespace tessimor
