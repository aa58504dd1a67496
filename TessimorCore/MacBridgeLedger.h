#pragma once

#include "MacBridgeRecords.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tessimor {

// Every receipt this computer holds, keyed by draft identifier. A receipt is
// recorded before anything is sent, only moves forward (uncertain to sent,
// unacknowledged to acknowledged) and is never removed: this is what keeps one
// approved draft from being sent twice.
struct MacBridgeLedger {
    std::map<std::string, MacBridgeReceipt> receipts;

    static constexpr size_t acknowledgementBatch = 5;

    // Decides what to do with a claimed draft and records its receipt first.
    // Throws MacBridgeFailure (invalid, changed) and then changes nothing.
    MacBridgeDispatch dispatch(const MacBridgeDraft& draft, const MacBridgeGrant& grant,
        const std::optional<std::string>& currentAccountId, bool paused, const std::set<std::string>& allowedContacts,
        int64_t nowMilliseconds);

    // Messages accepted the draft. Throws MacBridgeFailure::journal and then changes nothing.
    void markSent(const std::string& draftId, const std::string& accountId);

    // The service confirmed `receipt` as last reported. Throws MacBridgeFailure::journal
    // and then changes nothing.
    void acknowledge(const MacBridgeReceipt& receipt);

    // Up to five unconfirmed receipts of the account, smallest identifiers first.
    std::vector<MacBridgeReceipt> pendingAcknowledgements(const std::string& accountId) const;

    bool operator==(const MacBridgeLedger&) const = default;
};

void to_json(nlohmann::json& json, const MacBridgeLedger& ledger);
// Also rejects a receipt stored under a key other than its own identifier.
void from_json(const nlohmann::json& json, MacBridgeLedger& ledger);

} // namespace tessimor
