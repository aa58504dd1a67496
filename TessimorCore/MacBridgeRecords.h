#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace tessimor {

// The pairing of this computer with one cloud account. Times of the bridge are
// whole milliseconds since the Unix epoch.
struct MacBridgeGrant {
    std::string origin; // "https://" and a service host, nothing else
    std::string credential; // "ts_im_" and 43 URL-safe Base64 characters
    std::string accountId; // 32 lower-case hexadecimal digits
    int64_t expiresAt = 0; // usable only while the current time is strictly earlier

    // Well formed and not expired at `nowMilliseconds`.
    bool isUsable(int64_t nowMilliseconds) const;

    bool operator==(const MacBridgeGrant&) const = default;
};

// One approved message that the cloud service hands to this computer.
struct MacBridgeDraft {
    std::string id;
    std::string body;
    std::string recipient;

    bool operator==(const MacBridgeDraft&) const = default;
};

enum class MacReceiptState { sent, uncertain, rejected };

std::string_view textValue(MacReceiptState state);

// What this computer did with one draft, and whether the service confirmed it.
struct MacBridgeReceipt {
    std::string id;
    std::string accountId;
    MacReceiptState state = MacReceiptState::uncertain;
    bool acknowledged = false;

    bool operator==(const MacBridgeReceipt&) const = default;
};

// The decision taken for a claimed draft. Never stored.
struct MacBridgeDispatch {
    enum Action { send, acknowledge };
    Action action;
    MacBridgeReceipt receipt;

    bool operator==(const MacBridgeDispatch&) const = default;
};

// The error of the bridge's rules and ledger; its message is the user's sentence.
class MacBridgeFailure : public std::exception {
public:
    enum Case { invalid, changed, journal };

    explicit MacBridgeFailure(Case failureCase)
        : case_(failureCase)
    {
    }

    Case failureCase() const { return case_; }
    const char* what() const noexcept override;

    bool operator==(const MacBridgeFailure& other) const { return case_ == other.case_; }

private:
    Case case_;
};

void to_json(nlohmann::json& json, const MacBridgeGrant& grant);
void from_json(const nlohmann::json& json, MacBridgeGrant& grant);
void to_json(nlohmann::json& json, const MacBridgeDraft& draft);
void from_json(const nlohmann::json& json, MacBridgeDraft& draft);
void to_json(nlohmann::json& json, MacReceiptState state);
void from_json(const nlohmann::json& json, MacReceiptState& state);
void to_json(nlohmann::json& json, const MacBridgeReceipt& receipt);
void from_json(const nlohmann::json& json, MacBridgeReceipt& receipt);

} // namespace tessimor
