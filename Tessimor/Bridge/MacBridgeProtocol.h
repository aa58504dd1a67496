#pragma once

#include "JsonFields.h"
#include "MacBridgeRecords.h"
#include "Platform/HttpTransport.h"

#include <QCoroTask>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace tessimor {

// The bridge's exchanges with the cloud service: one POST of a small JSON
// object to one endpoint, answered by a small JSON object.
struct MacBridgeProtocol {
    MacBridgeProtocol() = delete;

    static constexpr std::string_view endpointPath = "/api/verovovir/imessage-bridge";
    static constexpr std::chrono::seconds requestTimeout{15};
    static constexpr size_t answerLimit = 64000; // bytes

    // The answer to `pair`.
    struct Paired {
        std::string credential;
        std::string accountId;
        int64_t expiresAt = 0; // milliseconds since the Unix epoch

        bool operator==(const Paired&) const = default;
        friend void from_json(const nlohmann::json& json, Paired& paired);
    };

    // The answer to `status`.
    struct Status {
        std::string name;
        bool running = false;
        bool verovovirReady = false;
        bool companionOnline = false;

        bool operator==(const Status&) const = default;
        friend void from_json(const nlohmann::json& json, Status& status);
    };

    // The answer to `claim`: the next approved draft, or nothing to send.
    struct Claimed {
        std::optional<MacBridgeDraft> draft;

        bool operator==(const Claimed&) const = default;
        friend void from_json(const nlohmann::json& json, Claimed& claimed);
    };

    // The answer to `ack`.
    struct Ack {
        bool ok = false;

        bool operator==(const Ack&) const = default;
        friend void from_json(const nlohmann::json& json, Ack& ack);
    };

    // The service answered with an HTTP status other than 200 (a redirect
    // included: redirects are never followed).
    class BridgeError : public std::exception {
    public:
        explicit BridgeError(int status);

        int status() const { return status_; }
        const char* what() const noexcept override { return message_.c_str(); }

    private:
        int status_;
        std::string message_;
    };

    static nlohmann::json pairBody(std::string_view code, std::string_view name);
    // The connection check asked for by the user.
    static nlohmann::json statusBody();
    // The status sent at the start of every polling cycle.
    static nlohmann::json pollStatusBody(size_t allowedContacts);
    static nlohmann::json claimBody();
    static nlohmann::json ackBody(std::string_view id, MacReceiptState state);

    // Sends `body` to the bridge endpoint of `origin`, signed with
    // `credential` when one is given, and decodes the answer as `Record`.
    // Throws MacBridgeFailure::invalid when the origin is not a service origin
    // (nothing is sent) or the answer passes `answerLimit`; BridgeError for a
    // status other than 200; HttpTransportError and JsonDecodingError as they
    // come. `origin` is read before the first suspension only.
    template <typename Record>
    static QCoro::Task<Record> bridgeRequest(HttpTransport& transport, std::string_view origin,
        std::optional<std::string> credential, nlohmann::json body, std::stop_token cancellation = {})
    {
        const auto answer
            = co_await answerBody(transport, origin, std::move(credential), std::move(body), std::move(cancellation));
        co_return decodeJson<Record>(answer);
    }

private:
    // The body of a 200 answer that fits the limit.
    static QCoro::Task<std::string> answerBody(HttpTransport& transport, std::string_view origin,
        std::optional<std::string> credential, nlohmann::json body, std::stop_token cancellation);
};

} // namespace tessimor
