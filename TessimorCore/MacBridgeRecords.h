#pragma once

#include "JsonReader.h"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <exception>
#include <optional>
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

enum class MacReceiptState : uint8_t { sent, uncertain, rejected };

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

class JsonWriter;

// The case whose text value is `text`, or nothing.
std::optional<MacReceiptState> receiptStateNamed(std::string_view text);

// A receipt's JSON form: an object of its four fields, the state as its text.
void writeJson(JsonWriter& writer, const MacBridgeReceipt& receipt);
// The same form from the four fields, for a receipt held in another shape.
void writeReceiptJson(
    JsonWriter& writer, std::string_view id, std::string_view accountId, MacReceiptState state, bool acknowledged);
// The members of that form, in the order it is written.
inline constexpr std::array<JsonShapeField, 4> receiptJsonShape{{
    {"accountId", JsonScalar::Kind::text},
    {"acknowledged", JsonScalar::Kind::boolean},
    {"id", JsonScalar::Kind::text},
    {"state", JsonScalar::Kind::text},
}};

// Reads a receipt object: all four keys required, each of its own type.
class MacBridgeReceiptReader final : public JsonContainerReader {
public:
    void reset() override;
    void key(std::string_view key) override;
    void scalar(const JsonScalar& value) override;
    JsonContainerReader* nested(bool isObject) override;
    bool ended() override;

    // The receipt read, once `ended` answered true.
    const std::string& id() { return id_.value(); }
    MacBridgeReceipt take();

private:
    enum class Field { other, id, accountId, state, acknowledged };
    void refuse(Field field);

    Field field_ = Field::other;
    JsonMember<std::string> id_;
    JsonMember<std::string> accountId_;
    JsonMember<MacReceiptState> state_;
    JsonMember<bool> acknowledged_;
};

} // namespace tessimor
