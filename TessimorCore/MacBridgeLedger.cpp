#include "MacBridgeLedger.h"

#include "JsonWriter.h"
#include "MacBridgeRules.h"
#include "UnicodeText.h"

namespace tessimor {

void MacBridgeLedger::restore(MacBridgeReceipt receipt)
{
    // A ledger is written in identifier order, so reading one back appends.
    place(receipts_.end(), std::move(receipt));
}

void MacBridgeLedger::place(Receipts::iterator hint, MacBridgeReceipt receipt)
{
    const size_t before = receipts_.size();
    const auto stored = receipts_.try_emplace(hint, receipt.id);
    if (receipts_.size() == before && !stored->second.acknowledged)
        unacknowledged_.erase({stored->second.accountId, stored->second.id});
    stored->second = std::move(receipt);
    if (!stored->second.acknowledged)
        unacknowledged_.emplace(stored->second.accountId, stored->second.id);
}

MacBridgeDispatch MacBridgeLedger::dispatch(const MacBridgeDraft& draft, const MacBridgeGrant& grant,
    const std::optional<std::string>& currentAccountId, bool paused, const std::set<std::string>& allowedContacts,
    int64_t nowMilliseconds)
{
    if (!MacBridgeRules::isValidDraft(draft) || !grant.isUsable(nowMilliseconds))
        throw MacBridgeFailure(MacBridgeFailure::invalid);
    if (paused || !currentAccountId || *currentAccountId != grant.accountId)
        throw MacBridgeFailure(MacBridgeFailure::changed);

    // A draft already recorded is never sent again, whatever its receipt says.
    const auto existing = receipts_.lower_bound(draft.id);
    if (existing != receipts_.end() && existing->first == draft.id) {
        if (existing->second.accountId != grant.accountId)
            throw MacBridgeFailure(MacBridgeFailure::changed);
        return {MacBridgeDispatch::acknowledge, existing->second};
    }

    const bool allowed = allowedContacts.contains(UnicodeText::asciiLowercased(draft.recipient));
    const MacBridgeReceipt receipt{
        draft.id, grant.accountId, allowed ? MacReceiptState::uncertain : MacReceiptState::rejected, false};
    place(existing, receipt);
    return {allowed ? MacBridgeDispatch::send : MacBridgeDispatch::acknowledge, receipt};
}

void MacBridgeLedger::markSent(const std::string& draftId, const std::string& accountId)
{
    const auto stored = receipts_.find(draftId);
    if (stored == receipts_.end() || stored->second.accountId != accountId
        || stored->second.state != MacReceiptState::uncertain || stored->second.acknowledged)
        throw MacBridgeFailure(MacBridgeFailure::journal);
    stored->second.state = MacReceiptState::sent;
}

void MacBridgeLedger::acknowledge(const MacBridgeReceipt& receipt)
{
    const auto stored = receipts_.find(receipt.id);
    if (stored == receipts_.end() || stored->second.accountId != receipt.accountId
        || stored->second.state != receipt.state)
        throw MacBridgeFailure(MacBridgeFailure::journal);
    if (!stored->second.acknowledged)
        unacknowledged_.erase({stored->second.accountId, stored->second.id});
    stored->second.acknowledged = true;
}

std::vector<MacBridgeReceipt> MacBridgeLedger::pendingAcknowledgements(const std::string& accountId) const
{
    std::vector<MacBridgeReceipt> pending;
    for (auto entry = unacknowledged_.lower_bound({accountId, std::string()});
         entry != unacknowledged_.end() && entry->first == accountId && pending.size() < acknowledgementBatch; ++entry)
        pending.push_back(receipts_.at(entry->second));
    return pending;
}

void writeJson(JsonWriter& writer, const MacBridgeLedger& ledger)
{
    writer.startObject();
    writer.key("receipts");
    writer.startObject();
    for (const auto& [id, receipt] : ledger.receipts()) {
        writer.key(id);
        writeJson(writer, receipt);
    }
    writer.endObject();
    writer.endObject();
}

void MacBridgeLedgerReader::reset()
{
    inReceipts_ = false;
    receiptsRead_.reset();
}

void MacBridgeLedgerReader::key(std::string_view key)
{
    inReceipts_ = key == "receipts";
}

void MacBridgeLedgerReader::scalar(const JsonScalar&)
{
    if (inReceipts_)
        receiptsRead_.refuse();
}

JsonContainerReader* MacBridgeLedgerReader::nested(bool isObject)
{
    if (!inReceipts_)
        return nullptr;
    if (!isObject) {
        receiptsRead_.refuse();
        return nullptr;
    }
    receipts_.reset();
    return &receipts_;
}

void MacBridgeLedgerReader::nestedEnded(bool valid)
{
    if (valid)
        receiptsRead_.accept(true);
    else
        receiptsRead_.refuse();
}

bool MacBridgeLedgerReader::ended()
{
    return receiptsRead_.valid();
}

void MacBridgeLedgerReader::ReceiptsReader::reset()
{
    ledger = MacBridgeLedger();
    refused_.clear();
}

void MacBridgeLedgerReader::ReceiptsReader::key(std::string_view key)
{
    key_.assign(key);
}

void MacBridgeLedgerReader::ReceiptsReader::scalar(const JsonScalar&)
{
    refused_.insert(key_);
}

JsonContainerReader* MacBridgeLedgerReader::ReceiptsReader::nested(bool isObject)
{
    if (!isObject) {
        refused_.insert(key_);
        return nullptr;
    }
    receipt_.reset();
    return &receipt_;
}

void MacBridgeLedgerReader::ReceiptsReader::nestedEnded(bool valid)
{
    if (!valid || receipt_.id() != key_) {
        refused_.insert(key_);
        return;
    }
    if (!refused_.empty())
        refused_.erase(key_);
    ledger.restore(receipt_.take());
}

} // namespace tessimor
