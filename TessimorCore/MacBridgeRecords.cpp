/*
 * Gives receipt states their text names and failure cases their user messages, and converts
 * grants, drafts and receipts to and from JSON. Receipts are written with a JsonWriter in a fixed
 * key order. They are read back through MacBridgeReceiptReader, which is fed one key and then one
 * value at a time and holds each field until ended checks that all four arrived valid; take then
 * moves them out.
 */
#include "MacBridgeRecords.h"

#include "JsonFields.h"
#include "JsonWriter.h"

namespace tessimor {
namespace {

// The order must be that of MacReceiptState's cases (sent, uncertain, rejected), because textValue
// and receiptStateNamed both map by position.
constexpr std::array<std::string_view, 3> receiptStateTexts{"sent", "uncertain", "rejected"};

} // namespace

std::string_view textValue(MacReceiptState state)
{
    // at throws std::out_of_range for a value outside the three cases instead of reading past the
    // array.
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
    // Reached only for a value outside the three cases.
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

std::optional<MacReceiptState> receiptStateNamed(std::string_view text)
{
    for (size_t index = 0; index < receiptStateTexts.size(); ++index)
        if (receiptStateTexts[index] == text)
            return static_cast<MacReceiptState>(index);
    return std::nullopt;
}

void writeJson(JsonWriter& writer, const MacBridgeReceipt& receipt)
{
    writeReceiptJson(writer, receipt.id, receipt.accountId, receipt.state, receipt.acknowledged);
}

void writeReceiptJson(
    JsonWriter& writer, std::string_view id, std::string_view accountId, MacReceiptState state, bool acknowledged)
{
    // Keys in the order the application has always written them.
    writer.startObject();
    // This order must match receiptJsonShape, which the ledger reader uses to take the four values
    // by position.
    writer.key("accountId");
    writer.text(accountId);
    writer.key("acknowledged");
    writer.boolean(acknowledged);
    writer.key("id");
    writer.text(id);
    writer.key("state");
    writer.text(textValue(state));
    writer.endObject();
}

void MacBridgeReceiptReader::reset()
{
    field_ = Field::other;
    id_.reset();
    accountId_.reset();
    state_.reset();
    acknowledged_.reset();
}

void MacBridgeReceiptReader::key(std::string_view key)
{
    // Any other key leaves field_ at other, so its value is ignored.
    field_ = key == "id"        ? Field::id
        : key == "accountId"    ? Field::accountId
        : key == "state"        ? Field::state
        : key == "acknowledged" ? Field::acknowledged
                                : Field::other;
}

void MacBridgeReceiptReader::scalar(const JsonScalar& value)
{
    switch (field_) {
    case Field::id:
        readText(id_, value);
        break;
    case Field::accountId:
        readText(accountId_, value);
        break;
    case Field::state:
        readCase(state_, value, receiptStateNamed);
        break;
    case Field::acknowledged:
        readBoolean(acknowledged_, value);
        break;
    case Field::other:
        break;
    }
}

JsonContainerReader* MacBridgeReceiptReader::nested(bool)
{
    // An object or array under one of the four keys refuses that field, so ended fails. Under any
    // other key it is simply skipped.
    refuse(field_);
    return nullptr;
}

void MacBridgeReceiptReader::refuse(Field field)
{
    switch (field) {
    case Field::id:
        id_.refuse();
        break;
    case Field::accountId:
        accountId_.refuse();
        break;
    case Field::state:
        state_.refuse();
        break;
    case Field::acknowledged:
        acknowledged_.refuse();
        break;
    case Field::other:
        break;
    }
}

bool MacBridgeReceiptReader::ended()
{
    // All four fields are required, so a missing key leaves its member invalid.
    return id_.valid() && accountId_.valid() && state_.valid() && acknowledged_.valid();
}

MacBridgeReceipt MacBridgeReceiptReader::take()
{
    // The strings are moved out, so the reader must be reset before it reads another receipt.
    return {std::move(id_.value()), std::move(accountId_.value()), state_.value(), acknowledged_.value()};
}

} // namespace tessimor
