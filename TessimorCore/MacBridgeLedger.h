#pragma once

#include "JsonReader.h"
#include "MacBridgeRecords.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tessimor {

class JsonWriter;

// Every receipt this computer holds, keyed by draft identifier. A receipt is
// recorded before anything is sent, only moves forward (uncertain to sent,
// unacknowledged to acknowledged) and is never removed: this is what keeps one
// approved draft from being sent twice.
//
// The ledger grows for ever, so nothing done every poll cycle walks through
// it: receipts are found by identifier, and the unconfirmed ones have an index
// of their own.
class MacBridgeLedger {
public:
    using Receipts = std::map<std::string, MacBridgeReceipt>;

    static constexpr size_t acknowledgementBatch = 5;

    const Receipts& receipts() const { return receipts_; }

    // Takes over a receipt as it was stored, replacing one with the same
    // identifier: how a ledger is read back.
    void restore(MacBridgeReceipt receipt);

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

    bool operator==(const MacBridgeLedger& other) const { return receipts_ == other.receipts_; }

private:
    void place(Receipts::iterator hint, MacBridgeReceipt receipt);

    Receipts receipts_;
    // (account, identifier) of every unacknowledged receipt, in the order
    // pendingAcknowledgements gives them.
    std::set<std::pair<std::string, std::string>> unacknowledged_;
};

// The ledger's JSON form: {"receipts": {identifier: receipt, ...}}.
void writeJson(JsonWriter& writer, const MacBridgeLedger& ledger);

// Reads a ledger object. A receipt filed under a key other than its own
// identifier makes the ledger invalid.
class MacBridgeLedgerReader final : public JsonContainerReader {
public:
    void reset() override;
    void key(std::string_view key) override;
    void scalar(const JsonScalar& value) override;
    JsonContainerReader* nested(bool isObject) override;
    void nestedEnded(bool valid) override;
    bool ended() override;

    // The ledger read, once `ended` answered true.
    MacBridgeLedger take() { return std::move(receipts_.ledger); }

private:
    // The object under "receipts": one receipt per key; a later receipt with
    // the same key replaces an earlier one.
    class ReceiptsReader final : public JsonContainerReader {
    public:
        void reset() override;
        void key(std::string_view key) override;
        void scalar(const JsonScalar& value) override;
        JsonContainerReader* nested(bool isObject) override;
        void nestedEnded(bool valid) override;
        bool ended() override { return refused_.empty(); }

        MacBridgeLedger ledger;

    private:
        std::string key_;
        MacBridgeReceiptReader receipt_;
        std::set<std::string> refused_; // keys whose last value is not a receipt filed under its own identifier
    };

    bool inReceipts_ = false;
    JsonMember<bool> receiptsRead_;
    ReceiptsReader receipts_;
};

} // namespace tessimor
