#include "MacBridgeRecords.h"

#include "JsonFields.h"

namespace tessimor {
namespace {

constexpr std::array<std::string_view, 3> receiptStateTexts{"sent", "uncertain", "rejected"};

} // namespace

std::string_view textValue(MacReceiptState state)
{
    return receiptStateTexts.at(static_cast<size_t>(state));
}

const char* MacBridgeFailure::what() const noexcept
{
    switch (case_) {
    case invalid:
        return "The Mac connection or draft is invalid. Nothing was sent.";
    case changed:
        return "This Mac connection changed or paused. Nothing was sent.";
    case journal:
        return "Could not confirm the saved receipt. Check Messages before continuing.";
    }
    return "";
}

void to_json(nlohmann::json& json, const MacBridgeGrant& grant)
{
    json = {
        {"origin", grant.origin},
        {"credential", grant.credential},
        {"accountId", grant.accountId},
        {"expiresAt", grant.expiresAt},
    };
}

void from_json(const nlohmann::json& json, MacBridgeGrant& grant)
{
    grant.origin = JsonFields::text(json, "origin");
    grant.credential = JsonFields::text(json, "credential");
    grant.accountId = JsonFields::text(json, "accountId");
    grant.expiresAt = JsonFields::integer(json, "expiresAt");
}

void to_json(nlohmann::json& json, const MacBridgeDraft& draft)
{
    json = {{"id", draft.id}, {"body", draft.body}, {"recipient", draft.recipient}};
}

void from_json(const nlohmann::json& json, MacBridgeDraft& draft)
{
    draft.id = JsonFields::text(json, "id");
    draft.body = JsonFields::text(json, "body");
    draft.recipient = JsonFields::text(json, "recipient");
}

void to_json(nlohmann::json& json, MacReceiptState state)
{
    json = textValue(state);
}

void from_json(const nlohmann::json& json, MacReceiptState& state)
{
    if (!json.is_string())
        throw JsonDecodingError("a receipt state must be a string");
    state = JsonFields::caseNamed<MacReceiptState>(json.get<std::string>(), receiptStateTexts);
}

void to_json(nlohmann::json& json, const MacBridgeReceipt& receipt)
{
    json = {
        {"id", receipt.id},
        {"accountId", receipt.accountId},
        {"state", receipt.state},
        {"acknowledged", receipt.acknowledged},
    };
}

void from_json(const nlohmann::json& json, MacBridgeReceipt& receipt)
{
    receipt.id = JsonFields::text(json, "id");
    receipt.accountId = JsonFields::text(json, "accountId");
    receipt.state = JsonFields::required(json, "state").get<MacReceiptState>();
    receipt.acknowledged = JsonFields::boolean(json, "acknowledged");
}

} // namespace tessimor
