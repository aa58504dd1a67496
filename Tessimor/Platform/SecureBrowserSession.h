#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace tessimor {

// A sign-in page shown outside the application, in a browser that keeps the
// user's own sign-ins, that ends when the page sends the browser to a URL of
// the callback scheme. One session runs at a time.
class SecureBrowserSession {
public:
    struct Outcome {
        enum Error { none, cancelledByUser, failed };

        std::optional<QString> callbackURL;
        Error error = none;
    };
    // Called at most once per session, on the main thread, after `start` returned.
    using Completion = std::function<void(Outcome)>;

    virtual ~SecureBrowserSession() = default;

    // Shows `url`. False when it cannot be shown; the completion is then never called.
    virtual bool start(const QString& url, const QString& callbackScheme, Completion completion) = 0;
    // Ends the running session; its completion is never called.
    virtual void cancel() = 0;
};

} // namespace tessimor
