#pragma once

#include "Instant.h"
#include "Platform/HttpTransport.h"
#include "VirtualClock.h"

#include <chrono>
#include <cstddef>
#include <utility>
#include <vector>

namespace tessimor {

// When, on the virtual clock, one request was sent and answered.
struct TimedExchange {
    Instant sentAt;
    Instant answeredAt; // the start time until it is answered
};

// Hands every request to a real transport and gives each exchange `latency`
// of virtual time: the virtual clock moves on by that much when the answer
// (or the failure) comes back, before the caller sees it. Work timed from the
// end of an exchange thus differs from work timed from its start.
//
// Tests move virtual time through `advance` here, so that an answer that
// arrives while the clock is moving never moves it a second time at once.
class VirtualLatencyTransport final : public HttpTransport {
public:
    VirtualLatencyTransport(HttpTransport& network, VirtualClock& clock, std::chrono::milliseconds latency)
        : network_(network)
        , clock_(clock)
        , latency_(latency)
    {
    }

    QCoro::Task<HttpResponse> post(HttpRequest request) override
    {
        const size_t index = exchanges_.size();
        exchanges_.push_back({clock_.now(), clock_.now()});
        ++inFlight_;
        try {
            auto response = co_await network_.post(std::move(request));
            finish(index);
            co_return response;
        } catch (...) {
            finish(index);
            throw;
        }
    }

    void advance(std::chrono::milliseconds duration)
    {
        advancing_ = true;
        clock_.advance(duration);
        advancing_ = false;
    }

    size_t inFlight() const { return inFlight_; }
    const std::vector<TimedExchange>& exchanges() const { return exchanges_; }

private:
    void finish(size_t index)
    {
        if (!advancing_)
            advance(latency_);
        exchanges_[index].answeredAt = clock_.now();
        --inFlight_;
    }

    HttpTransport& network_;
    VirtualClock& clock_;
    std::chrono::milliseconds latency_;
    std::vector<TimedExchange> exchanges_;
    size_t inFlight_ = 0;
    bool advancing_ = false;
};

} // namespace tessimor
