/*
 * Supplies to_json and from_json overloads in the types' own namespace, so nlohmann's get and
 * assignment find them through argument lookup. Enumerations are written as text taken from tables
 * by their numeric value. On reading, JsonFields::caseNamed turns that text back into the value. A
 * receipt ledger is written as an object keyed by receipt id. A draft's instants are written as
 * plain numbers of seconds.
 */
#pragma once

// The JSON coding of the receipt ledger and the message drafts through
// nlohmann/json's tree, as the application wrote and read them before the
// streaming coders. Kept only as the reference that the differential tests and
// fuzz targets compare the streaming coders with.

#include "JsonFields.h"
#include "MacBridgeLedger.h"
#include "MessageDraft.h"

#include <nlohmann/json.hpp>

#include <array>
#include <string>
#include <string_view>

namespace tessimor {
namespace reference {

// Each table's order must follow its enumeration's values, because to_json indexes by the cast
// value. A receipt state of 1 writes "uncertain", and a value past the end makes at() throw
// std::out_of_range.
constexpr std::array<std::string_view, 3> receiptStateTexts{"sent", "uncertain", "rejected"};
constexpr std::array<std::string_view, 2> channelTexts{"messages", "whatsapp"};
constexpr std::array<std::string_view, 8> stateTexts{
    "draft", "queued", "sending", "submitted", "handedOff", "cancelled", "failed", "uncertain"};

} // namespace reference

inline void to_json(nlohmann::json& json, MacReceiptState state)
{
    json = reference::receiptStateTexts.at(static_cast<size_t>(state));
}

inline void from_json(const nlohmann::json& json, MacReceiptState& state)
{
    // Non-strings are refused here, so every malformed state becomes a JsonDecodingError rather
    // than nlohmann's type error.
    if (!json.is_string())
        throw JsonDecodingError("a receipt state must be a string");
    state = JsonFields::caseNamed<MacReceiptState>(json.get<std::string>(), reference::receiptStateTexts);
}

inline void to_json(nlohmann::json& json, const MacBridgeReceipt& receipt)
{
    json = {
        {"id", receipt.id},
        {"accountId", receipt.accountId},
        {"state", receipt.state},
        {"acknowledged", receipt.acknowledged},
    };
}

inline void from_json(const nlohmann::json& json, MacBridgeReceipt& receipt)
{
    receipt.id = JsonFields::text(json, "id");
    receipt.accountId = JsonFields::text(json, "accountId");
    receipt.state = JsonFields::required(json, "state").get<MacReceiptState>();
    receipt.acknowledged = JsonFields::boolean(json, "acknowledged");
}

inline void to_json(nlohmann::json& json, const MacBridgeLedger& ledger)
{
    // Each receipt is stored under its own id, which is also written inside the receipt.
    auto receipts = nlohmann::json::object();
    for (const auto& receipt : ledger.receipts())
        receipts[receipt.id] = receipt;
    json = {{"receipts", std::move(receipts)}};
}

inline void from_json(const nlohmann::json& json, MacBridgeLedger& ledger)
{
    const auto& receipts = JsonFields::required(json, "receipts");
    JsonFields::requireObject(receipts);
    // The ledger is reset first, so decoding into a used ledger keeps none of its old receipts.
    ledger = MacBridgeLedger();
    for (const auto& [id, value] : receipts.items()) {
        auto receipt = value.get<MacBridgeReceipt>();
        // A receipt under a key that differs from its "id" is refused: {"x": {"id": "y", …}}
        // throws.
        if (receipt.id != id)
            throw JsonDecodingError("receipt \"" + receipt.id + "\" is stored under \"" + id + "\"");
        ledger.restore(std::move(receipt));
    }
}

inline void to_json(nlohmann::json& json, MessageChannel channel)
{
    json = reference::channelTexts.at(static_cast<size_t>(channel));
}

inline void from_json(const nlohmann::json& json, MessageChannel& channel)
{
    if (!json.is_string())
        throw JsonDecodingError("a channel must be a string");
    channel = JsonFields::caseNamed<MessageChannel>(json.get<std::string>(), reference::channelTexts);
}

inline void to_json(nlohmann::json& json, MessageState state)
{
    json = reference::stateTexts.at(static_cast<size_t>(state));
}

inline void from_json(const nlohmann::json& json, MessageState& state)
{
    if (!json.is_string())
        throw JsonDecodingError("a state must be a string");
    state = JsonFields::caseNamed<MessageState>(json.get<std::string>(), reference::stateTexts);
}

inline void to_json(nlohmann::json& json, const MessageDraft& draft)
{
    // "note" is always written. The optional instants below appear only when set and are never
    // written as null.
    json = {
        {"id", draft.id.text()},
        {"channel", draft.channel},
        {"recipient", draft.recipient},
        {"body", draft.body},
        {"state", draft.state},
        {"createdAt", draft.createdAt.secondsSinceReferenceDate},
        {"note", draft.note},
    };
    // sendAfter and submittedAt are stored as seconds since the reference date, like createdAt.
    if (draft.sendAfter)
        json["sendAfter"] = draft.sendAfter->secondsSinceReferenceDate;
    if (draft.submittedAt)
        json["submittedAt"] = draft.submittedAt->secondsSinceReferenceDate;
}

inline void from_json(const nlohmann::json& json, MessageDraft& draft)
{
    draft.id = JsonFields::uuid(json, "id");
    draft.channel = JsonFields::required(json, "channel").get<MessageChannel>();
    draft.recipient = JsonFields::text(json, "recipient");
    draft.body = JsonFields::text(json, "body");
    draft.state = JsonFields::required(json, "state").get<MessageState>();
    draft.createdAt = JsonFields::instant(json, "createdAt");
    draft.sendAfter = JsonFields::optionalInstant(json, "sendAfter");
    draft.submittedAt = JsonFields::optionalInstant(json, "submittedAt");
    draft.note = JsonFields::text(json, "note");
}

} // namespace tessimor
