/*
 * Keeps one receipt per draft identifier so that a draft is never sent twice, and reads and writes
 * that record as JSON. dispatch records a receipt before the caller sends anything, markSent and
 * acknowledge move it forward, and pendingAcknowledgements lists what the service has yet to
 * confirm. All of them find entries by binary search over entries_, which stays sorted by
 * identifier. entries_, the packed identifier text in ids_, the account table and the
 * unacknowledged_ index are shared state that every change keeps in step. MacBridgeLedgerReader
 * reads a stored ledger: its inner ReceiptsReader appends receipts as they come and calls
 * putInOrder once at the end.
 */
#include "MacBridgeLedger.h"

#include "JsonWriter.h"
#include "MacBridgeRules.h"
#include "UnicodeText.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <utility>

namespace tessimor {

std::optional<MacBridgeReceipt> MacBridgeLedger::find(std::string_view id) const
{
    if (const Entry* entry = entryOf(id))
        return receiptOf(*entry);
    return std::nullopt;
}

std::vector<MacBridgeReceipt> MacBridgeLedger::receipts() const
{
    std::vector<MacBridgeReceipt> receipts;
    receipts.reserve(entries_.size());
    for (const Entry& entry : entries_)
        receipts.push_back(receiptOf(entry));
    return receipts;
}

void MacBridgeLedger::restore(MacBridgeReceipt receipt)
{
    // lowerBound serves as both the match test and, when nothing matches, the position that keeps
    // entries_ sorted. An existing entry keeps its identifier text in ids_, and only its account,
    // state and acknowledgement are replaced, so restore may set any state, unlike markSent and
    // acknowledge.
    const auto position = lowerBound(receipt.id);
    if (position != entries_.end() && idOf(*position) == receipt.id)
        replace(entries_[static_cast<size_t>(position - entries_.begin())], internedAccount(receipt.accountId),
            receipt.state, receipt.acknowledged);
    else
        insert(position, newEntry(receipt.id, receipt.accountId, receipt.state, receipt.acknowledged));
}

MacBridgeDispatch MacBridgeLedger::dispatch(const MacBridgeDraft& draft, const MacBridgeGrant& grant,
    const std::optional<std::string>& currentAccountId, bool paused, const std::set<std::string>& allowedContacts,
    int64_t nowMilliseconds)
{
    // Every check runs before anything is touched, so a throw here leaves the ledger as it was. A
    // grant whose expiresAt equals nowMilliseconds already fails isUsable.
    if (!MacBridgeRules::isValidDraft(draft) || !grant.isUsable(nowMilliseconds))
        throw MacBridgeFailure(MacBridgeFailure::invalid);
    // A missing current account, a different account or a paused bridge all count as a changed
    // connection.
    if (paused || !currentAccountId || *currentAccountId != grant.accountId)
        throw MacBridgeFailure(MacBridgeFailure::changed);

    // A draft already recorded is never sent again, whatever its receipt says.
    const auto existing = lowerBound(draft.id);
    if (existing != entries_.end() && idOf(*existing) == draft.id) {
        // A draft recorded under another account throws rather than answering with that account's
        // receipt.
        if (accounts_[existing->account] != grant.accountId)
            throw MacBridgeFailure(MacBridgeFailure::changed);
        return {MacBridgeDispatch::acknowledge, receiptOf(*existing)};
    }

    // Contacts are matched on the ASCII-lowercased recipient, so an entry of allowedContacts that
    // contains ASCII capitals never matches.
    const bool allowed = allowedContacts.contains(UnicodeText::asciiLowercased(draft.recipient));
    const MacBridgeReceipt receipt{
        draft.id, grant.accountId, allowed ? MacReceiptState::uncertain : MacReceiptState::rejected, false};
    // existing is still the insertion point found above, because nothing has changed entries_
    // since then.
    insert(existing, newEntry(draft.id, grant.accountId, receipt.state, false));
    return {allowed ? MacBridgeDispatch::send : MacBridgeDispatch::acknowledge, receipt};
}

void MacBridgeLedger::markSent(const std::string& draftId, const std::string& accountId)
{
    Entry* stored = entryOf(draftId);
    // Only an uncertain, unacknowledged receipt of the same account may become sent. A second call
    // finds the state already sent and throws journal.
    if (!stored || accounts_[stored->account] != accountId || stored->state != MacReceiptState::uncertain
        || stored->acknowledged)
        throw MacBridgeFailure(MacBridgeFailure::journal);
    stored->state = MacReceiptState::sent;
}

void MacBridgeLedger::acknowledge(const MacBridgeReceipt& receipt)
{
    Entry* stored = entryOf(receipt.id);
    if (!stored || accounts_[stored->account] != receipt.accountId || stored->state != receipt.state)
        throw MacBridgeFailure(MacBridgeFailure::journal);
    // The pending key is removed while acknowledged is still false, because forgetPending does
    // nothing for an acknowledged entry. A repeated acknowledge still succeeds while the state
    // matches.
    forgetPending(*stored);
    stored->acknowledged = true;
}

std::vector<MacBridgeReceipt> MacBridgeLedger::pendingAcknowledgements(const std::string& accountId) const
{
    std::vector<MacBridgeReceipt> pending;
    // An account never seen has no entries. Lookup does not intern it, so a query adds no account.
    const auto account = knownAccount(accountId);
    if (!account)
        return pending;
    // Keys sort by account number and then by identifier, so this walks only this account's keys,
    // smallest identifier first, and stops after acknowledgementBatch of them. The dereference of
    // entryOf relies on every key in unacknowledged_ having an entry.
    for (auto key = unacknowledged_.lower_bound(std::pair<uint32_t, std::string_view>(*account, {}));
         key != unacknowledged_.end() && key->first == *account && pending.size() < acknowledgementBatch; ++key)
        pending.push_back(receiptOf(*entryOf(key->second)));
    return pending;
}

bool MacBridgeLedger::operator==(const MacBridgeLedger& other) const
{
    // Account numbers depend on the order accounts came in: compared by text.
    return std::ranges::equal(entries_, other.entries_, [&](const Entry& mine, const Entry& theirs) {
        // Only entries are compared. ids_ may differ in order or still hold the text of dropped
        // duplicates, and unacknowledged_ follows from the entries.
        return idOf(mine) == other.idOf(theirs) && mine.state == theirs.state && mine.acknowledged == theirs.acknowledged
            && accounts_[mine.account] == other.accounts_[theirs.account];
    });
}

MacBridgeLedger::Entry MacBridgeLedger::newEntry(
    std::string_view id, std::string_view accountId, MacReceiptState state, bool acknowledged)
{
    // Written this way so the sum cannot overflow, because idStart plus idSize must fit in
    // uint32_t. For example, with ids_ at 4,294,967,290 bytes, a 10-byte identifier exceeds the 5
    // bytes left and throws.
    if (id.size() > std::numeric_limits<uint32_t>::max() - ids_.size())
        throw std::length_error("The receipt ledger's identifiers outgrew 4 GiB.");
    const auto account = internedAccount(accountId);
    // The identifier will start at the current end of ids_, where the next line appends it.
    const Entry entry{static_cast<uint32_t>(ids_.size()), static_cast<uint32_t>(id.size()), account, state, acknowledged};
    ids_.append(id);
    return entry;
}

MacBridgeLedger::Entries::const_iterator MacBridgeLedger::lowerBound(std::string_view id) const
{
    // Identifiers compare as byte strings. entries_ must already be sorted that way, which is why
    // appended entries wait for putInOrder.
    return std::ranges::lower_bound(entries_, id, std::ranges::less(), [this](const Entry& entry) { return idOf(entry); });
}

const MacBridgeLedger::Entry* MacBridgeLedger::entryOf(std::string_view id) const
{
    const auto position = lowerBound(id);
    return position != entries_.end() && idOf(*position) == id ? &*position : nullptr;
}

MacBridgeLedger::Entry* MacBridgeLedger::entryOf(std::string_view id)
{
    // The returned pointer is good only until entries_ next changes size.
    return const_cast<Entry*>(std::as_const(*this).entryOf(id));
}

MacBridgeReceipt MacBridgeLedger::receiptOf(const Entry& entry) const
{
    return {std::string(idOf(entry)), accounts_[entry.account], entry.state, entry.acknowledged};
}

std::optional<uint32_t> MacBridgeLedger::knownAccount(std::string_view accountId) const
{
    // This is a linear search over one string per account ever interned, and the index found is
    // the number that entries store.
    const auto known = std::ranges::find(accounts_, accountId);
    if (known == accounts_.end())
        return std::nullopt;
    return static_cast<uint32_t>(known - accounts_.begin());
}

uint32_t MacBridgeLedger::internedAccount(std::string_view accountId)
{
    if (const auto known = knownAccount(accountId))
        return *known;
    // Accounts are never removed, so the numbers handed out earlier stay valid.
    accounts_.emplace_back(accountId);
    return static_cast<uint32_t>(accounts_.size() - 1);
}

// `entry` is new: its identifier is the last one appended. The index takes
// the new key before the array changes; if either cannot grow, the key and
// the identifier are given back, so that a failure leaves the ledger as it was.
void MacBridgeLedger::insert(Entries::const_iterator position, Entry entry)
{
    // This is set only when this call added a key, so the rollback erases nothing it did not add.
    std::optional<decltype(unacknowledged_)::iterator> pending;
    try {
        if (!entry.acknowledged)
            pending = unacknowledged_.emplace(entry.account, idOf(entry)).first;
        // Entry is trivially copyable, so a throwing vector insert leaves entries_ as it was, and
        // only the key and the identifier need giving back.
        entries_.insert(position, entry);
    } catch (...) {
        if (pending)
            unacknowledged_.erase(*pending);
        // The identifier was the last one newEntry appended, so cutting ids_ back to idStart
        // removes exactly that identifier.
        ids_.resize(entry.idStart);
        throw;
    }
}

void MacBridgeLedger::replace(Entry& stored, uint32_t account, MacReceiptState state, bool acknowledged)
{
    // When the entry stays unacknowledged under the same account, its key is already right and is
    // left alone.
    const bool sameKey = !stored.acknowledged && !acknowledged && stored.account == account;
    if (!sameKey) {
        // The new key goes in before the old one is dropped, so a throwing emplace changes
        // nothing. forgetPending reads the old account and acknowledgement from stored, so the
        // fields are assigned only after it.
        if (!acknowledged)
            unacknowledged_.emplace(account, idOf(stored));
        forgetPending(stored);
    }
    stored.account = account;
    stored.state = state;
    stored.acknowledged = acknowledged;
}

void MacBridgeLedger::forgetPending(const Entry& entry)
{
    if (entry.acknowledged)
        return;
    const auto key = unacknowledged_.find(std::pair<uint32_t, std::string_view>(entry.account, idOf(entry)));
    if (key != unacknowledged_.end())
        unacknowledged_.erase(key);
}

void MacBridgeLedger::append(
    std::string_view id, std::string_view accountId, MacReceiptState state, bool acknowledged)
{
    // Only the flag is set here, and sorting waits for putInOrder. For example, identifiers read
    // as a, c, b set the flag at b, while a, b, c leave it false and the sort is skipped.
    if (!entries_.empty() && !(idOf(entries_.back()) < id))
        appendedOutOfOrder_ = true;
    entries_.push_back(newEntry(id, accountId, state, acknowledged));
}

void MacBridgeLedger::putInOrder()
{
    const auto id = [this](const Entry& entry) { return idOf(entry); };
    if (appendedOutOfOrder_) {
        // Of receipts with the same identifier the one read last stays.
        std::ranges::stable_sort(entries_, std::ranges::less(), id);
        const auto sameId = [&](const Entry& left, const Entry& right) { return id(left) == id(right); };
        // unique runs over the reversed array, so from each run of equal identifiers it keeps the
        // last one read and gathers the kept entries at the back in identifier order. base() is
        // then the first kept entry, and everything before it is erased. For example, a1, a2, b
        // reversed is b, a2, a1, which keeps b, a2 and leaves a2, b.
        entries_.erase(entries_.begin(), std::unique(entries_.rbegin(), entries_.rend(), sameId).base());
    }
    // The index is rebuilt from the final entries, whatever append did before.
    unacknowledged_.clear();
    for (const Entry& entry : entries_)
        if (!entry.acknowledged)
            unacknowledged_.emplace_hint(unacknowledged_.end(), entry.account, id(entry));
    appendedOutOfOrder_ = false;
}

void writeJson(JsonWriter& writer, const MacBridgeLedger& ledger)
{
    writer.startObject();
    writer.key("receipts");
    writer.startObject();
    // Entries are written in identifier order, each under a key equal to the identifier it
    // carries, which is what the reader checks.
    for (const auto& entry : ledger.entries_) {
        writer.key(ledger.idOf(entry));
        writeReceiptJson(writer, ledger.idOf(entry), ledger.accounts_[entry.account], entry.state, entry.acknowledged);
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
    // This is set on every key, so only the member directly under "receipts" is read and all other
    // keys are skipped.
    inReceipts_ = key == "receipts";
}

void MacBridgeLedgerReader::scalar(const JsonScalar&)
{
    // A scalar under "receipts" makes the whole ledger invalid.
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
    // The inner reader starts over with an empty ledger each time an object opens under
    // "receipts".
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
    // A document with no "receipts" member, or with an invalid one, never ends valid.
    return receiptsRead_.valid();
}

void MacBridgeLedgerReader::ReceiptsReader::reset()
{
    // A fresh ledger, so nothing from an earlier read survives.
    ledger = MacBridgeLedger();
    refused_.clear();
}

void MacBridgeLedgerReader::ReceiptsReader::key(std::string_view key)
{
    // Kept as a copy for nestedEnded, which files the receipt under this key.
    key_.assign(key);
}

void MacBridgeLedgerReader::ReceiptsReader::scalar(const JsonScalar&)
{
    // A scalar is not a receipt, so its key stays refused unless a later receipt under the same
    // key is filed.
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
    // An incomplete receipt refuses its key, and nothing is appended.
    if (!valid) {
        refused_.insert(key_);
        return;
    }
    // The receipt reader's ended answered true here, so take has all four values to move out.
    const MacBridgeReceipt receipt = receipt_.take();
    file(key_, receipt.id, receipt.accountId, receipt.state, receipt.acknowledged);
}

void MacBridgeLedgerReader::ReceiptsReader::shapedMember(std::string_view key, std::span<const JsonScalar> values)
{
    // In the order of receiptJsonShape: accountId, acknowledged, id, state.
    const auto state = receiptStateNamed(*values[3].text());
    // A state text that names no case refuses the key like any other bad receipt.
    if (!state) {
        refused_.emplace(key);
        return;
    }
    file(key, *values[2].text(), *values[0].text(), *state, *values[1].boolean());
}

// A receipt read under `key`, kept when it is filed under its own identifier.
void MacBridgeLedgerReader::ReceiptsReader::file(
    std::string_view key, std::string_view id, std::string_view accountId, MacReceiptState state, bool acknowledged)
{
    // For example, {"b": {"id": "a", ...}} refuses key b, and the whole ledger then fails to read.
    if (id != key) {
        refused_.emplace(key);
        return;
    }
    // A valid receipt under a refused key clears the refusal, because only the last value of a key
    // counts. The emptiness test skips the lookup in the common case.
    if (!refused_.empty())
        if (const auto refused = refused_.find(key); refused != refused_.end())
            refused_.erase(refused);
    // Duplicates and order are settled later by putInOrder, which keeps the last receipt read for
    // each identifier.
    ledger.append(id, accountId, state, acknowledged);
}

bool MacBridgeLedgerReader::ReceiptsReader::ended()
{
    // A key still refused fails the whole ledger, which is then never put in order.
    if (!refused_.empty())
        return false;
    // Called once, after every receipt has been appended and before take, as append requires.
    ledger.putInOrder();
    return true;
}

} // namespace tessimor
