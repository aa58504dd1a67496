#pragma once

#include "LedgerCoverage.h"
#include "MacBridgeRecords.h"
#include "Platform/HttpTransport.h"
#include "SimulationSupport.h"
#include "VirtualClock.h"

#include <QCoroTask>

#include <nlohmann/json.hpp>

#include <coroutine>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

namespace tessimor {

// The cloud service as the bridge protocol defines it, in process: accounts
// with their autopilot, pairing codes that expire after ten minutes,
// credentials that expire or are revoked, approved drafts handed out one per
// claim and handed out again when no acknowledgement came within the lease
// or the computer paired anew, and acknowledgements recorded per draft. It
// outlives every process of the application.
class CloudService {
public:
    static constexpr std::string_view endpoint = "https://app.tessimor.ai/api/verovovir/imessage-bridge";
    static constexpr int64_t pairingCodeLifetime = 10 * 60 * 1000;
    static constexpr int64_t lease = 2 * 60 * 1000; // a claimed draft not acknowledged by then goes out again

    struct Account {
        std::string id;
        std::string name;
        bool running = true;
        bool ready = true;
    };

    struct Draft {
        MacBridgeDraft draft;
        size_t account = 0;
        int handOuts = 0;
        int64_t handedOutAt = 0; // wall milliseconds of the latest hand-out
        bool handOutAgain = false; // the computer paired anew since
        std::optional<MacReceiptState> acknowledged; // the state the computer reported
    };

    struct Credential {
        std::string token;
        size_t account = 0;
        int64_t expiresAt = 0;
        bool revoked = false;
    };

    CloudService(Random& random, Faults& faults, Trace& trace, Violations& violations);

    std::vector<Account> accounts;

    // What the user does in the web console.
    std::string issuePairingCode(size_t account, int64_t now);
    const Draft& approveDraft(size_t account, std::string recipient);
    void revokeCredentials(size_t account);
    // Pairings from now on last this long.
    int64_t pairingLifetime = 30ll * 24 * 3600 * 1000;

    // The answer of the service to a request that reached it at `now`.
    HttpResponse handle(const HttpRequest& request, int64_t now);
    // A wrong answer of the right shape in place of `answer`.
    HttpResponse wrongAnswer(const HttpRequest& request, HttpResponse answer);

    const std::vector<Draft>& drafts() const { return drafts_; }
    // The credential the request carries, revoked or expired as it may be.
    const Credential* credentialOf(const HttpRequest& request) const;
    // The computer's receipt of a draft, if it holds one: the world's
    // knowledge, with which it shapes the service's mix-ups of accounts.
    std::function<std::optional<MacBridgeReceipt>(const std::string& id)> receiptOnComputer;
    const Draft* draftDelivered(const std::string& recipient, const std::string& body) const;
    // Whether every draft of the account was handed out and acknowledged.
    bool settled(size_t account) const;
    static std::optional<std::string> actionOf(const HttpRequest& request);

private:
    struct PairingCode {
        std::string code;
        size_t account = 0;
        int64_t expiresAt = 0;
        bool used = false;
    };

    HttpResponse pair(const nlohmann::json& body, int64_t now);
    HttpResponse claim(size_t account, int64_t now);
    Draft* evenly(const std::vector<Draft*>& drafts, const std::function<int(const Draft&)>& kind);
    HttpResponse acknowledge(size_t account, const nlohmann::json& body);
    const Credential* bearer(const HttpRequest& request, int64_t now) const;
    std::string token(size_t length);
    HttpResponse refused(const std::string& why);

    Random& random_;
    Faults& faults_;
    Trace& trace_;
    Violations& violations_;
    std::vector<PairingCode> codes_;
    std::vector<Credential> credentials_;
    std::vector<Draft> drafts_;
};

// The network between one process and the service. A request may be lost on
// the way or its answer lost on the way back (after the service acted on
// it), the answer may be a 401, a 500, a redirect, malformed, oversized or
// wrong, and a slow request is held until the world answers it, its time
// limit passes, or its stop is requested (the abort then reaches the process
// a moment later, as the real transfer's does).
class CloudTransport final : public HttpTransport {
public:
    CloudTransport(CloudService& service, VirtualClock& clock, Process& process, Faults& faults, Random& random,
        double holdRate, LedgerCoverage& coverage, Trace& trace, Violations& violations);
    ~CloudTransport() override;

    QCoro::Task<HttpResponse> post(HttpRequest request) override;

    size_t heldCount() const { return held_.size(); }
    bool heldStopRequested(size_t index) const { return held_[index]->request.cancellation.stop_requested(); }
    // The service takes the held request now and its answer comes back.
    void answerHeld(size_t index);
    // The stop of a held request reaches it: it fails as cancelled, unless
    // its answer was already on its way.
    void deliverAbort(size_t index);
    // The process is gone: every held request fails, each after it may have
    // reached the service.
    void failAllHeld();

private:
    using Outcome = std::variant<HttpResponse, HttpTransportError>;

    struct Held {
        HttpRequest request;
        std::coroutine_handle<> waiter;
        std::optional<Outcome> outcome;
        std::stop_source watchdog;
    };

    struct Suspension {
        Held* held;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { held->waiter = handle; }
        void await_resume() const noexcept { }
    };

    Outcome exchange(const HttpRequest& request);
    // Tells the coverage of an answer about to reach the process.
    void answering(const HttpRequest& request, const Outcome& outcome);
    QCoro::Task<> timeLimit(std::shared_ptr<Held> held);
    void resolve(std::shared_ptr<Held> held, Outcome outcome);

    CloudService& service_;
    VirtualClock& clock_;
    Process& process_;
    Faults& faults_;
    Random& random_;
    double holdRate_;
    LedgerCoverage& coverage_;
    Trace& trace_;
    Violations& violations_;
    std::vector<std::shared_ptr<Held>> held_;
};

} // namespace tessimor
