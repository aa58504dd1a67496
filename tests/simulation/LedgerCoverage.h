#pragma once

#include "Bridge/MacBridgeStateFile.h"
#include "MacBridgeRecords.h"
#include "Platform/HttpTransport.h"
#include "SimulationSupport.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessimor {

class CloudService;
class MacBridgeStore;
class VirtualClock;
struct Delivery;

// The receipt ledger's decisions, as the bridge meets them in a world.
enum class LedgerDecision {
    claimNewAllowed, // a new draft to an allowed contact: recorded uncertain, then sent
    claimNewNotAllowed, // a new draft to anyone else: recorded rejected, then reported
    claimMalformed, // a draft that may not be acted on: refused, nothing recorded
    claimRecorded, // a draft recorded for this account: only reported, as stored
    claimRecordedElsewhere, // a draft recorded for another account: refused, nothing reported
    sendConfirmed, // Messages confirmed the send: the receipt becomes sent
    sendUnconfirmed, // Messages did not confirm (or the process died in it): the receipt stays uncertain
    reportConfirmed, // the service confirmed a report: the receipt is acknowledged
    reportRefused, // the service answered a report with ok false: the receipt stays as it was
    batchOfAll, // reported at a cycle's start, when the account has at most five unacknowledged
    batchOfFiveOfMore, // reported at a cycle's start, five of more than five
    leftForItsAccount, // unacknowledged for another account while a cycle reports: left alone
    restored, // in the ledger a process read from disk as it started
    count
};

// The receipt a decision meets: none yet, or its state and whether the
// service has confirmed it.
enum class ReceiptColumn {
    none,
    uncertain,
    sent,
    rejected,
    uncertainAcknowledged,
    sentAcknowledged,
    rejectedAcknowledged,
    count
};

inline constexpr size_t decisionCount = static_cast<size_t>(LedgerDecision::count);
inline constexpr size_t columnCount = static_cast<size_t>(ReceiptColumn::count);

// A decision and a receipt it meets: one the code never puts together, one
// every default run must meet, or one the README argues no world can reach.
enum class CellKind { never, required, unreachable };

CellKind kindOf(LedgerDecision decision, ReceiptColumn column);
ReceiptColumn columnOf(const MacBridgeReceipt& receipt);

// How often each decision met each receipt, over one world or many.
struct LedgerCoverageCounts {
    std::array<std::array<uint64_t, columnCount>, decisionCount> cells{};

    void add(const LedgerCoverageCounts& other);
    // The required cells never met, one line each.
    std::vector<std::string> gaps() const;
    // The table, one decision a line.
    std::string table() const;
};

// Counts the ledger's decisions from what the world sees: the requests of
// the running process, the answers that reach its tasks, its calls of
// Messages and the state file, which holds the ledger the bridge decides on
// (every change of the ledger is saved before the bridge waits again, and a
// failed save stops it). A decision in a cell argued unreachable, or one the
// code never makes, is a violation: the argument no longer holds.
//
// It also holds the bridge to what a claim of a recorded draft allows:
// nothing goes to Messages, and a report carries the receipt as stored.
class LedgerCoverage {
public:
    // `bridgeState` gives the state file as it is now.
    LedgerCoverage(const CloudService& cloud, const VirtualClock& clock, const std::vector<Delivery>& deliveries,
        std::function<const MacBridgeStateFile::Saved&()> bridgeState, Violations& violations, Trace& trace);

    // The store of the running process, or none while it starts or after it ended.
    void watch(const MacBridgeStore* bridge) { bridge_ = bridge; }
    // A process is about to start over `saved`; it opened its storage or not.
    void processStarted(const MacBridgeStateFile::Saved& saved, bool storageHealthy);
    // A request leaves the running process.
    void posted(const HttpRequest& request);
    // An answer is about to reach the task of the running process that asked.
    void answered(const HttpRequest& request, const HttpResponse& answer);
    void messagesCalled(size_t delivery);
    // The step is over, or the process ends: what followed the last claim is known.
    void closeClaim();

    const LedgerCoverageCounts& counts() const { return counts_; }

private:
    struct OpenClaim {
        MacBridgeDraft draft;
        LedgerDecision decision;
        std::optional<MacBridgeReceipt> stored;
        std::optional<size_t> delivery; // the call of Messages that followed
    };

    void count(LedgerDecision decision, ReceiptColumn column);
    // Whether the cycle that sent `request` goes on once the answer reaches it.
    bool cycleGoesOn(const HttpRequest& request) const;
    std::optional<std::string> accountOf(const HttpRequest& request) const;
    void claimAnswered(const HttpRequest& request, const HttpResponse& answer);
    void statusAnswered(const HttpRequest& request, const HttpResponse& answer);
    void ackAnswered(const HttpRequest& request, const HttpResponse& answer);

    const CloudService& cloud_;
    const VirtualClock& clock_;
    const std::vector<Delivery>& deliveries_;
    std::function<const MacBridgeStateFile::Saved&()> bridgeState_;
    Violations& violations_;
    Trace& trace_;
    const MacBridgeStore* bridge_ = nullptr;
    std::optional<OpenClaim> open_;
    LedgerCoverageCounts counts_;
};

} // namespace tessimor
