#include "MacBridgeLedger.h"

#include "JsonFields.h"
#include "MacBridgeRules.h"
#include "UnicodeText.h"

namespace tessimor {

MacBridgeDispatch MacBridgeLedger::dispatch(const MacBridgeDraft& draft, const MacBridgeGrant& grant,
    const std::optional<std::string>& currentAccountId, bool paused, const std::set<std::string>& allowedContacts,
    int64_t nowMilliseconds)
{
    if (!MacBridgeRules::isValidDraft(draft) || !grant.isUsable(nowMilliseconds))
        throw MacBridgeFailure(MacBridgeFailure::invalid);
    if (paused || !currentAccountId || *currentAccountId != grant.accountId)
        throw MacBridgeFailure(MacBridgeFailure::changed);

    // A draft already recorded is never sent again, whatever its receipt says.
    if (const auto existing = receipts.find(draft.id); existing != receipts.end()) {
        if (existing->second.accountId != grant.accountId)
            throw MacBridgeFailure(MacBridgeFailure::changed);
        return {MacBridgeDispatch::acknowledge, existing->second};
    }

    const bool allowed = allowedContacts.contains(UnicodeText::asciiLowercased(draft.recipient));
    const MacBridgeReceipt receipt{
        draft.id, grant.accountId, allowed ? MacReceiptState::uncertain : MacReceiptState::rejected, false};
    receipts[draft.id] = receipt;
    return {allowed ? MacBridgeDispatch::send : MacBridgeDispatch::acknowledge, receipt};
}

void MacBridgeLedger::markSent(const std::string& draftId, const std::string& accountId)
{
    const auto stored = receipts.find(draftId);
    if (stored == receipts.end() || stored->second.accountId != accountId
        || stored->second.state != MacReceiptState::uncertain || stored->second.acknowledged)
        throw MacBridgeFailure(MacBridgeFailure::journal);
    stored->second.state = MacReceiptState::sent;
}

void MacBridgeLedger::acknowledge(const MacBridgeReceipt& receipt)
{
    const auto stored = receipts.find(receipt.id);
    if (stored == receipts.end() || stored->second.accountId != receipt.accountId
        || stored->second.state != receipt.state)
        throw MacBridgeFailure(MacBridgeFailure::journal);
    stored->second.acknowledged = true;
}

std::vector<MacBridgeReceipt> MacBridgeLedger::pendingAcknowledgements(const std::string& accountId) const
{
    // The map is ordered by identifier, so the first five found are the five smallest.
    std::vector<MacBridgeReceipt> pending;
    for (const auto& [id, receipt] : receipts) {
        if (receipt.accountId == accountId && !receipt.acknowledged)
            pending.push_back(receipt);
        if (pending.size() == acknowledgementBatch)
            break;
    }
    return pending;
}

void to_json(nlohmann::json& json, const MacBridgeLedger& ledger)
{
    auto receipts = nlohmann::json::object();
    for (const auto& [id, receipt] : ledger.receipts)
        receipts[id] = receipt;
    json = {{"receipts", std::move(receipts)}};
}

void from_json(const nlohmann::json& json, MacBridgeLedger& ledger)
{
    const auto& receipts = JsonFields::required(json, "receipts");
    JsonFields::requireObject(receipts);
    ledger.receipts.clear();
    for (const auto& [id, value] : receipts.items()) {
        auto receipt = value.get<MacBridgeReceipt>();
        if (receipt.id != id)
            throw JsonDecodingError("receipt \"" + receipt.id + "\" is stored under \"" + id + "\"");
        ledger.receipts.emplace(id, std::move(receipt));
    }
}

} // namespace tessimor
