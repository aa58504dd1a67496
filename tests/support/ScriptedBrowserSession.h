#pragma once

#include "Platform/SecureBrowserSession.h"

#include <QStringList>

#include <stdexcept>

namespace tessimor {

// A browser session that shows nothing: it records what it was asked to open
// and finishes when the test says so.
class ScriptedBrowserSession final : public SecureBrowserSession {
public:
    QCoro::Task<bool> start(QString url, QString callbackScheme, Completion completion) override
    {
        started.append(url);
        scheme = callbackScheme;
        if (!startSucceeds)
            co_return false;
        completion_ = std::move(completion);
        co_return true;
    }

    void cancel() override
    {
        ++cancelCount;
        completion_ = nullptr;
    }

    bool running() const { return static_cast<bool>(completion_); }

    // Ends the running session with `outcome`, as the browser would.
    void finish(Outcome outcome)
    {
        if (!completion_)
            throw std::logic_error("no browser session runs");
        auto completion = std::move(completion_);
        completion_ = nullptr;
        completion(std::move(outcome));
    }

    // Finishes a session that has already been cancelled or replaced, as a
    // late answer of the browser would arrive: through a completion kept
    // from before.
    Completion takeCompletion()
    {
        auto completion = std::move(completion_);
        completion_ = nullptr;
        return completion;
    }

    QStringList started;
    QString scheme;
    bool startSucceeds = true;
    int cancelCount = 0;

private:
    Completion completion_;
};

} // namespace tessimor
