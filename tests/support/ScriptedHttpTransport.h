#pragma once

#include "Platform/HttpTransport.h"

#include <deque>
#include <exception>
#include <stdexcept>
#include <variant>
#include <vector>

namespace tessimor {

// An HttpTransport that records every request and answers from a queue of
// responses or transport errors, without any network.
class ScriptedHttpTransport final : public HttpTransport {
public:
    using Reply = std::variant<HttpResponse, HttpTransportError>;

    void reply(Reply next) { replies_.push_back(std::move(next)); }

    const std::vector<HttpRequest>& requests() const { return requests_; }

    QCoro::Task<HttpResponse> post(HttpRequest request) override
    {
        requests_.push_back(std::move(request));
        if (replies_.empty())
            throw std::logic_error("no reply scripted");
        auto next = std::move(replies_.front());
        replies_.pop_front();
        if (auto* error = std::get_if<HttpTransportError>(&next))
            throw *error;
        co_return std::get<HttpResponse>(std::move(next));
    }

private:
    std::deque<Reply> replies_;
    std::vector<HttpRequest> requests_;
};

} // namespace tessimor
