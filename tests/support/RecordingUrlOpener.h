#pragma once

#include "Platform/UrlOpener.h"

#include <QStringList>

#include <coroutine>
#include <optional>
#include <stdexcept>

namespace tessimor {

// Records every URL it is asked to open; opens nothing. Answers at once with
// `succeeds`, or, while `holding`, only when the test calls `answer`.
class RecordingUrlOpener final : public UrlOpener {
public:
    QCoro::Task<bool> open(QString url) override
    {
        opened.append(url);
        if (!holding)
            co_return succeeds;
        co_return co_await Held{this};
    }

    // Answers the open held last.
    void answer(bool taken)
    {
        if (!waiting_)
            throw std::logic_error("no open is held");
        answer_ = taken;
        std::exchange(waiting_, nullptr).resume();
    }

    QStringList opened;
    bool succeeds = true;
    bool holding = false;

private:
    struct Held {
        RecordingUrlOpener* opener;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) { opener->waiting_ = handle; }
        bool await_resume() const { return opener->answer_; }
    };

    std::coroutine_handle<> waiting_;
    bool answer_ = false;
};

} // namespace tessimor
