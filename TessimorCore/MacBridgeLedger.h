#pragma once

#include "JsonReader.h"
#include "MacBridgeRecords.h"

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessimor {

class JsonWriter;

// Every receipt this computer holds, keyed by draft identifier. A receipt is
// recorded before anything is sent, only moves forward (uncertain to sent,
// unacknowledged to acknowledged) and is never removed: this is what keeps one
// approved draft from being sent twice.
//
// The ledger grows for ever, so it is kept flat and nothing done every poll
// cycle walks through it: the receipts lie in one array in identifier order
// and are found by binary search, their identifiers one after another in one
// text, the account of each is a number into a small table (a ledger nearly
// always holds one account), and the unconfirmed receipts have an index of
// their own.
class MacBridgeLedger {
public:
    static constexpr size_t acknowledgementBatch = 5;

    size_t size() const { return entries_.size(); }
    // The receipt of the draft `id`, if there is one.
    std::optional<MacBridgeReceipt> find(std::string_view id) const;
    // Every receipt, in identifier order: a copy, for inspection.
    std::vector<MacBridgeReceipt> receipts() const;

    // Takes over a receipt as it was stored, replacing one with the same
    // identifier: how a ledger is put together one receipt at a time (a file
    // is read through MacBridgeLedgerReader).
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

    bool operator==(const MacBridgeLedger& other) const;

private:
    friend void writeJson(JsonWriter& writer, const MacBridgeLedger& ledger);
    friend class MacBridgeLedgerReader;

    struct Entry {
        uint32_t idStart; // into ids_
        uint32_t idSize;
        uint32_t account; // into accounts_
        MacReceiptState state;
        bool acknowledged;
    };
    using Entries = std::vector<Entry>;

    // (account, identifier) of an unacknowledged receipt. Looked up through
    // views of the identifier, so that no lookup copies it.
    using PendingKey = std::pair<uint32_t, std::string>;
    struct PendingOrder {
        using is_transparent = void;
        template <typename Left, typename Right>
        bool operator()(const Left& left, const Right& right) const
        {
            return std::pair<uint32_t, std::string_view>(left.first, left.second)
                < std::pair<uint32_t, std::string_view>(right.first, right.second);
        }
    };

    std::string_view idOf(const Entry& entry) const { return {ids_.data() + entry.idStart, entry.idSize}; }
    // A new entry, its identifier appended to ids_.
    Entry newEntry(std::string_view id, std::string_view accountId, MacReceiptState state, bool acknowledged);
    // The first entry whose identifier is not smaller than `id`.
    Entries::const_iterator lowerBound(std::string_view id) const;
    // The entry of `id`, or null.
    const Entry* entryOf(std::string_view id) const;
    Entry* entryOf(std::string_view id);
    MacBridgeReceipt receiptOf(const Entry& entry) const;
    std::optional<uint32_t> knownAccount(std::string_view accountId) const;
    uint32_t internedAccount(std::string_view accountId);
    void insert(Entries::const_iterator position, Entry entry);
    void replace(Entry& stored, uint32_t account, MacReceiptState state, bool acknowledged);
    void forgetPending(const Entry& entry);

    // How a stored ledger is read: its receipts appended in the order they
    // come, then put in identifier order once, so that a file in any key
    // order reads in n log n time. Until then, nothing else may be called.
    void append(std::string_view id, std::string_view accountId, MacReceiptState state, bool acknowledged);
    void putInOrder();

    Entries entries_; // in identifier order, one per identifier
    std::string ids_; // the entries' identifiers; only ever appended to
    std::vector<std::string> accounts_;
    // Every unacknowledged receipt, in the order pendingAcknowledgements gives them.
    std::set<PendingKey, PendingOrder> unacknowledged_;
    // Whether a receipt was appended after one with a larger or the same identifier.
    bool appendedOutOfOrder_ = false;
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
        std::span<const JsonShapeField> memberShape() const override { return receiptJsonShape; }
        void shapedMember(std::string_view key, std::span<const JsonScalar> values) override;
        bool ended() override;

        MacBridgeLedger ledger;

    private:
        void file(std::string_view key, std::string_view id, std::string_view accountId, MacReceiptState state,
            bool acknowledged);

        std::string key_;
        MacBridgeReceiptReader receipt_;
        // Keys whose last value is not a receipt filed under its own identifier.
        std::set<std::string, std::less<>> refused_;
    };

    bool inReceipts_ = false;
    JsonMember<bool> receiptsRead_;
    ReceiptsReader receipts_;
};

} // namespace tessimor
