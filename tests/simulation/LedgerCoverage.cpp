/*
 * Tallies, during a simulation, which decision the Mac bridge's ledger took against which kind of
 * stored receipt, and reports any pairing the table declares impossible. The simulation feeds it
 * requests through posted and answered, Messages deliveries through messagesCalled, and process
 * starts through processStarted. answered sends each request to a handler by its "action"; the
 * handler decodes the cloud's answer, rereads the bridge state through the bridgeState_ callback
 * and counts one cell. A claimed draft stays open in open_ from its claim answer until the
 * bridge's next posted request, collecting the Messages delivery it caused, which closeClaim then
 * counts as confirmed or not. LedgerCoverageCounts holds the cells, sums runs with add, lists
 * required cells never met, and prints them as a table.
 */
#include "LedgerCoverage.h"

#include "Bridge/MacBridgeProtocol.h"
#include "Bridge/MacBridgeStore.h"
#include "JsonFields.h"
#include "MacBridgeRules.h"
#include "SimulatedCloud.h"
#include "SimulatedDevices.h"
#include "UnicodeText.h"
#include "VirtualClock.h"

#include <algorithm>
#include <cstdio>

namespace tessimor {
namespace {

// Row labels, indexed by LedgerDecision's value, so their order must follow the enum's.
constexpr std::array<std::string_view, decisionCount> decisionNames{
    "claim: new, contact allowed: send",
    "claim: new, not allowed: rejected",
    "claim: malformed: refused",
    "claim: recorded: report as stored",
    "claim: another account's: refused",
    "Messages confirms: sent",
    "Messages does not confirm",
    "report confirmed: acknowledged",
    "report refused (ok false)",
    "batch: every unacknowledged (<= 5)",
    "batch: five of more than five",
    "waits while another account reports",
    "read from disk at start",
};

// Column labels, indexed by ReceiptColumn. The last three are the acknowledged forms, which
// columnOf reaches by adding 3 to the unacknowledged column.
constexpr std::array<std::string_view, columnCount> columnNames{
    "none", "uncertain", "sent", "rejected", "uncert.+ack", "sent+ack", "reject.+ack"};

// The three columns without "+ack", plus nothing for none.
bool isUnacknowledged(ReceiptColumn column)
{
    return column == ReceiptColumn::uncertain || column == ReceiptColumn::sent || column == ReceiptColumn::rejected;
}

std::string cellName(size_t decision, size_t column)
{
    return std::string(decisionNames[decision]) + " / " + std::string(columnNames[column]);
}

// Yields a record only for an answer the bridge would have used. A status other than 200, a body
// cut by the limit or longer than the protocol's answer limit, or JSON that does not fit Record
// gives nullopt, and the handlers then count nothing.
template <typename Record>
std::optional<Record> decoded(const HttpResponse& answer)
{
    if (answer.status != 200 || answer.bodyExceededLimit || answer.body.size() > MacBridgeProtocol::answerLimit)
        return std::nullopt;
    try {
        return decodeJson<Record>(answer.body);
    } catch (const JsonDecodingError&) {
        return std::nullopt;
    }
}

// With allow_exceptions false, bad JSON gives a discarded value instead of throwing. is_object is
// false for it, so the callers that check is_object skip such bodies.
nlohmann::json bodyOf(const HttpRequest& request)
{
    return nlohmann::json::parse(request.body, nullptr, false);
}

} // namespace

// Why the unreachable cells cannot be met is argued in README.md.
CellKind kindOf(LedgerDecision decision, ReceiptColumn column)
{
    const bool none = column == ReceiptColumn::none;
    // Sorts each cell into required (a run must meet it), never (the bridge does not put the two
    // together) or unreachable. Claims of new or malformed drafts can only meet no receipt.
    switch (decision) {
    case LedgerDecision::claimNewAllowed:
    case LedgerDecision::claimNewNotAllowed:
    case LedgerDecision::claimMalformed:
        return none ? CellKind::required : CellKind::never;
    case LedgerDecision::claimRecorded:
        // For a claim of a recorded draft, no receipt is impossible by definition, an
        // unacknowledged receipt is marked unreachable, and only acknowledged ones are required.
        return none ? CellKind::never : isUnacknowledged(column) ? CellKind::unreachable : CellKind::required;
    case LedgerDecision::sendConfirmed:
    case LedgerDecision::sendUnconfirmed:
        // A send happens only while the new receipt is still uncertain, which is why closeClaim
        // always counts these two under uncertain.
        return column == ReceiptColumn::uncertain ? CellKind::required : CellKind::never;
    case LedgerDecision::batchOfAll:
    case LedgerDecision::leftForItsAccount:
        return isUnacknowledged(column) ? CellKind::required : CellKind::never;
    case LedgerDecision::batchOfFiveOfMore:
        // A batch taken from more than acknowledgementBatch unacknowledged receipts is marked
        // unreachable in every column it could meet.
        return isUnacknowledged(column) ? CellKind::unreachable : CellKind::never;
    case LedgerDecision::claimRecordedElsewhere:
    case LedgerDecision::reportConfirmed:
    case LedgerDecision::reportRefused:
    case LedgerDecision::restored:
    // count is the enum's size sentinel, listed so that the switch names every enumerator. It and
    // the four decisions above fall through to the rule after the switch: any receipt column is
    // required and none is never.
    case LedgerDecision::count:
        break;
    }
    return none ? CellKind::never : CellKind::required;
}

ReceiptColumn columnOf(const MacBridgeReceipt& receipt)
{
    // An acknowledged receipt sits three columns further right. Example: sent and acknowledged
    // gives 2 + 3 = 5, "sent+ack". Rejected leaves the switch and lands at 3 + offset.
    const auto offset = receipt.acknowledged ? 3 : 0;
    switch (receipt.state) {
    case MacReceiptState::uncertain:
        return static_cast<ReceiptColumn>(1 + offset);
    case MacReceiptState::sent:
        return static_cast<ReceiptColumn>(2 + offset);
    case MacReceiptState::rejected:
        break;
    }
    return static_cast<ReceiptColumn>(3 + offset);
}

void LedgerCoverageCounts::add(const LedgerCoverageCounts& other)
{
    // Adds the other tally cell by cell, so that counts from several runs can be summed before
    // gaps is asked.
    for (size_t decision = 0; decision < decisionCount; ++decision)
        for (size_t column = 0; column < columnCount; ++column)
            cells[decision][column] += other.cells[decision][column];
}

std::vector<std::string> LedgerCoverageCounts::gaps() const
{
    std::vector<std::string> gaps;
    // Names every required cell still at zero as "decision / column". Cells marked never or
    // unreachable are not listed, even at zero.
    for (size_t decision = 0; decision < decisionCount; ++decision)
        for (size_t column = 0; column < columnCount; ++column)
            if (kindOf(static_cast<LedgerDecision>(decision), static_cast<ReceiptColumn>(column)) == CellKind::required
                && cells[decision][column] == 0)
                gaps.push_back(cellName(decision, column));
    return gaps;
}

std::string LedgerCoverageCounts::table() const
{
    // Rows are decision labels padded to 37 characters, and columns are 12 wide. Required cells
    // and any cell that was met show their count, so a hit on a never or unreachable cell appears
    // as a number in place of its "-" or "x".
    std::string text = "ledger decisions by the receipt they met (-: never together; x: unreachable, see README)\n";
    // snprintf writes at most 47 characters and a NUL here, cutting anything longer.
    char cell[48];
    std::snprintf(cell, sizeof cell, "%-37s", "");
    text += cell;
    for (const auto name : columnNames) {
        std::snprintf(cell, sizeof cell, "%12s", std::string(name).c_str());
        text += cell;
    }
    text += "\n";
    for (size_t decision = 0; decision < decisionCount; ++decision) {
        std::snprintf(cell, sizeof cell, "%-37s", std::string(decisionNames[decision]).c_str());
        text += cell;
        for (size_t column = 0; column < columnCount; ++column) {
            const auto kind = kindOf(static_cast<LedgerDecision>(decision), static_cast<ReceiptColumn>(column));
            const auto count = cells[decision][column];
            if (kind == CellKind::required || count > 0)
                std::snprintf(cell, sizeof cell, "%12llu", static_cast<unsigned long long>(count));
            else
                std::snprintf(cell, sizeof cell, "%12s", kind == CellKind::never ? "-" : "x");
            text += cell;
        }
        text += "\n";
    }
    return text;
}

LedgerCoverage::LedgerCoverage(const CloudService& cloud, const VirtualClock& clock,
    const std::vector<Delivery>& deliveries, std::function<const MacBridgeStateFile::Saved&()> bridgeState,
    Violations& violations, Trace& trace)
    : cloud_(cloud)
    , clock_(clock)
    , deliveries_(deliveries)
    , bridgeState_(std::move(bridgeState))
    , violations_(violations)
    , trace_(trace)
{
}

void LedgerCoverage::count(LedgerDecision decision, ReceiptColumn column)
{
    // Counts the cell even when it is not required, after reporting the violation, so the table
    // also shows how often a forbidden pair was met. The trace line places the decision in the
    // replay.
    const auto index = static_cast<size_t>(decision);
    const auto kind = kindOf(decision, column);
    if (kind != CellKind::required)
        violations_.report("the ledger met \"" + cellName(index, static_cast<size_t>(column)) + "\", which "
            + (kind == CellKind::never ? "the bridge never puts together" : "the README argues unreachable"));
    ++counts_.cells[index][static_cast<size_t>(column)];
    trace_.add("  ledger: " + cellName(index, static_cast<size_t>(column)));
}

void LedgerCoverage::processStarted(const MacBridgeStateFile::Saved& saved, bool storageHealthy)
{
    // A start with unhealthy storage is not counted as a read from disk.
    if (!storageHealthy)
        return;
    // Marks each column held by at least one restored receipt, so a start counts each column once
    // however many receipts share it.
    std::array<bool, columnCount> held{};
    for (const auto& receipt : saved.ledger.receipts())
        held[static_cast<size_t>(columnOf(receipt))] = true;
    for (size_t column = 0; column < columnCount; ++column)
        if (held[column])
            count(LedgerDecision::restored, static_cast<ReceiptColumn>(column));
}

std::optional<std::string> LedgerCoverage::accountOf(const HttpRequest& request) const
{
    // With no credential for the request there is no account, and the handlers that need one count
    // nothing.
    const auto* credential = cloud_.credentialOf(request);
    if (!credential)
        return std::nullopt;
    return cloud_.accounts.at(credential->account).id;
}

// A task stopped since it sent the request drops the answer; so does a cycle
// whose grant expired meanwhile. Whatever else ends a cycle (a pause, a new
// pairing, a failed save) stops its task too.
bool LedgerCoverage::cycleGoesOn(const HttpRequest& request) const
{
    // A stopped task means the bridge drops this answer, so no decision follows from it.
    if (request.cancellation.stop_requested())
        return false;
    // bridge_ may be unset, and then only cancellation and the grant's expiry decide.
    if (bridge_ && (!bridge_->storageHealthy() || bridge_->paused()))
        return false;
    const auto* credential = cloud_.credentialOf(request);
    // The comparison is strict, so a request answered at exactly expiresAt counts as expired.
    return credential && clock_.nowMilliseconds() < credential->expiresAt;
}

void LedgerCoverage::posted(const HttpRequest& request)
{
    // Checks an outgoing ack for the open draft against the claim's decision. A recorded claim
    // must report its receipt's own state, and a draft recorded elsewhere or malformed must not be
    // reported at all. Any post then closes the claim.
    if (!open_)
        return;
    const auto body = bodyOf(request);
    if (body.is_object() && body.value("action", "") == "ack" && body.value("id", "") == open_->draft.id) {
        const auto state = receiptStateNamed(body.value("state", ""));
        // stored is set whenever the decision is claimRecorded, because claimAnswered picks that
        // decision only when it finds a receipt. An unknown state name gives no state and counts
        // as a mismatch.
        if (open_->decision == LedgerDecision::claimRecorded && (!state || *state != open_->stored->state))
            violations_.report("the bridge reported the recorded draft " + open_->draft.id + " as "
                + body.value("state", "") + ", though its receipt holds "
                + std::string(textValue(open_->stored->state)));
        if (open_->decision == LedgerDecision::claimRecordedElsewhere
            || open_->decision == LedgerDecision::claimMalformed)
            violations_.report("the bridge reported the draft " + open_->draft.id + ", which it had to refuse");
    }
    closeClaim();
}

void LedgerCoverage::answered(const HttpRequest& request, const HttpResponse& answer)
{
    const auto body = bodyOf(request);
    if (!body.is_object())
        return;
    // A status request counts only when it carries "companion"; other actions are ignored.
    const auto action = body.value("action", "");
    if (action == "claim")
        claimAnswered(request, answer);
    else if (action == "status" && body.contains("companion"))
        statusAnswered(request, answer);
    else if (action == "ack")
        ackAnswered(request, answer);
}

// The cycle decides on the claimed draft as soon as the answer reaches it.
void LedgerCoverage::claimAnswered(const HttpRequest& request, const HttpResponse& answer)
{
    const auto claimed = decoded<MacBridgeProtocol::Claimed>(answer);
    const auto account = accountOf(request);
    if (!claimed || !claimed->draft || !account || !cycleGoesOn(request))
        return;
    const auto& draft = *claimed->draft;
    const auto& saved = bridgeState_();
    const auto stored = saved.ledger.find(draft.id);
    LedgerDecision decision = LedgerDecision::claimNewNotAllowed;
    if (!MacBridgeRules::isValidDraft(draft))
        decision = LedgerDecision::claimMalformed;
    else if (stored)
        decision
            = stored->accountId == *account ? LedgerDecision::claimRecorded : LedgerDecision::claimRecordedElsewhere;
    else if (saved.allowed.contains(UnicodeText::asciiLowercased(draft.recipient)))
        decision = LedgerDecision::claimNewAllowed;
    // Malformed claims count under none even when a receipt exists, since kindOf requires none for
    // them.
    count(decision, stored && decision != LedgerDecision::claimMalformed ? columnOf(*stored) : ReceiptColumn::none);
    // Opens the claim for messagesCalled and posted, keeping the receipt as it was found before
    // the bridge acts on the claim.
    open_ = OpenClaim{draft, decision, stored, std::nullopt};
}

// A cycle that goes on after its status reports the account's oldest
// unacknowledged receipts, up to five.
void LedgerCoverage::statusAnswered(const HttpRequest& request, const HttpResponse& answer)
{
    // Counts each unacknowledged receipt of another account as left for its account. Each receipt
    // in this account's pending batch counts as the whole backlog, or as part of a larger one when
    // the account has more than acknowledgementBatch unacknowledged receipts. Example: with seven
    // of its own unacknowledged, the batch's receipts count as batchOfFiveOfMore.
    const auto account = accountOf(request);
    if (!decoded<MacBridgeProtocol::Status>(answer) || !account || !cycleGoesOn(request))
        return;
    const auto& ledger = bridgeState_().ledger;
    const auto batch = ledger.pendingAcknowledgements(*account);
    size_t unacknowledged = 0;
    for (const auto& receipt : ledger.receipts()) {
        if (receipt.acknowledged)
            continue;
        if (receipt.accountId == *account)
            ++unacknowledged;
        else
            count(LedgerDecision::leftForItsAccount, columnOf(receipt));
    }
    for (const auto& receipt : batch)
        count(unacknowledged > MacBridgeLedger::acknowledgementBatch ? LedgerDecision::batchOfFiveOfMore
                                                                     : LedgerDecision::batchOfAll,
            columnOf(receipt));
}

// The report's task records a confirmation unless it has stopped.
void LedgerCoverage::ackAnswered(const HttpRequest& request, const HttpResponse& answer)
{
    // Only the report task's stop matters here. The receipt is looked up by the id the request
    // carried and counted under none if the ledger does not hold it.
    const auto ack = decoded<MacBridgeProtocol::Ack>(answer);
    if (!ack || request.cancellation.stop_requested())
        return;
    const auto stored = bridgeState_().ledger.find(bodyOf(request).value("id", ""));
    count(ack->ok ? LedgerDecision::reportConfirmed : LedgerDecision::reportRefused,
        stored ? columnOf(*stored) : ReceiptColumn::none);
}

void LedgerCoverage::messagesCalled(size_t delivery)
{
    if (!open_)
        return;
    const auto& call = deliveries_.at(delivery);
    // A delivery belongs to the open claim only when both recipient and body match the claimed
    // draft; other deliveries are ignored.
    if (call.recipient != open_->draft.recipient || call.body != open_->draft.body)
        return;
    // Only a claim of a new draft whose contact is allowed may reach Messages.
    if (open_->decision != LedgerDecision::claimNewAllowed)
        violations_.report("the claimed draft " + open_->draft.id + " went to Messages, though its decision was \""
            + std::string(decisionNames[static_cast<size_t>(open_->decision)]) + "\"");
    // A later matching delivery replaces an earlier one, and closeClaim counts whichever is kept.
    open_->delivery = delivery;
}

void LedgerCoverage::closeClaim()
{
    // A claim without a delivery adds no count. The reset happens either way, so the next claim
    // starts empty.
    if (open_ && open_->delivery)
        count(deliveries_.at(*open_->delivery).confirmed ? LedgerDecision::sendConfirmed
                                                         : LedgerDecision::sendUnconfirmed,
            ReceiptColumn::uncertain);
    open_.reset();
}

} // namespace tessimor
