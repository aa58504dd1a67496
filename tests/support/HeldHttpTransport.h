#pragma once

#include "Platform/HttpTransport.h"

#include <coroutine>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <variant>
#include <vector>

namespace tessimor {

// An HttpTransport without network that answers from a queue of replies, and
// holds a request that finds the queue empty until the test answers it, so that
// a test can act while a request is in flight. A held request is answered as
// the test says even after a stop was requested: the test decides whether the
// answer still arrives or the cancellation wins.
class HeldHttpTransport final : public HttpTransport {
public:
    using Reply = std::variant<HttpResponse, HttpTransportError>;

    // Answers the next request at once.
    void reply(Reply next) { replies_.push_back(std::move(next)); }

    // Resumes the oldest held request with `answer`; the requester continues
    // before this returns.
    void answerHeld(Reply answer)
    {
        if (held_.empty())
            throw std::logic_error("no request is held");
        const auto request = held_.front();
        held_.pop_front();
        request->answer = std::move(answer);
        request->waiter.resume();
    }

    // Fails every held request as cancelled, as the real transport does once
    // the requester is gone.
    void cancelAllHeld()
    {
        while (!held_.empty())
            answerHeld(HttpTransportError(HttpTransportError::cancelled, "The request was cancelled."));
    }

    size_t heldCount() const { return held_.size(); }
    const std::vector<HttpRequest>& requests() const { return requests_; }
    // Whether a stop was requested for the oldest held request.
    bool heldStopRequested() const { return !held_.empty() && held_.front()->cancellation.stop_requested(); }

    QCoro::Task<HttpResponse> post(HttpRequest request) override
    {
        requests_.push_back(request);
        std::optional<Reply> answer;
        if (!replies_.empty()) {
            answer = std::move(replies_.front());
            replies_.pop_front();
        } else {
            auto held = std::make_shared<Held>();
            held->cancellation = request.cancellation;
            held_.push_back(held);
            co_await Suspension{held.get()};
            answer = std::move(held->answer);
        }
        if (auto* error = std::get_if<HttpTransportError>(&*answer))
            throw *error;
        co_return std::get<HttpResponse>(std::move(*answer));
    }

private:
    struct Held {
        std::coroutine_handle<> waiter;
        std::optional<Reply> answer;
        std::stop_token cancellation;
    };

    struct Suspension {
        Held* held;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { held->waiter = handle; }
        void await_resume() const noexcept { }
    };

    std::deque<Reply> replies_;
    std::deque<std::shared_ptr<Held>> held_;
    std::vector<HttpRequest> requests_;
};

} // namespace tessimor
