#pragma once

#include "Bridge/MacBridgeStateFile.h"
#include "Outbox/OutboxStore.h"
#include "SimulatedCloud.h"
#include "SimulatedDevices.h"
#include "SimulatedDisk.h"
#include "SimulationSupport.h"
#include "VirtualClock.h"

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace tessimor {

class MacBridgeStore;

// Watches the world and reports the first broken promise of the stores:
// - no approved draft and no local draft reaches Messages twice;
// - a bridge draft reaches Messages only with its receipt, uncertain, in
//   every state file a crash could leave, to an allowed contact, unpaused;
//   receipts only move forward, in memory and from one state file to the
//   next; after a send Messages did not confirm, the bridge is paused until
//   the user resumes it;
// - a local draft reaches Messages only with its `sending` state in every
//   outbox file a crash could leave, with automatic sending on, to an allowed
//   recipient, inside its send window, as its heads-up showed it, and within
//   the daily limit;
// - what a store publishes is what its file holds, and every file a crash
//   could leave can be read;
// - at the end, every draft the service handed out was acknowledged with a
//   state that matches what happened to it.
class Referee {
public:
    Referee(const std::filesystem::path& dataHome, SimulatedDisk& disk, CloudService& cloud,
        const std::vector<Delivery>& deliveries, const std::vector<HeadsUp>& headsUps, VirtualClock& clock,
        Violations& violations, Trace& trace);

    const std::filesystem::path& stateFile() const { return stateFile_; }
    const std::filesystem::path& outboxFile() const { return outboxFile_; }
    // The bridge's state file as it is now; the defaults when there is none.
    const MacBridgeStateFile::Saved& bridgeState() const { return lastState_ ? *lastState_ : noState_; }

    // The stores of the running process, or none while it starts or after it ended.
    void watch(MacBridgeStore* bridge, OutboxStore* outbox);

    void beforeBridgeSends(Delivery& delivery);
    void beforeOutboxSends(Delivery& delivery);
    void fileReplaced(const std::filesystem::path& target, const std::string& content);
    void outboxDraftsChanged();
    // The user resumed the bridge or paired it anew.
    void userRestartedBridge() { pauseOwed_ = false; }

    void afterStep();
    void beforeCrash();
    void afterCrash();
    // A new process is about to build its stores.
    void processStarting();
    // The outbox store started over a file that held `loaded`.
    void outboxStarted(const std::optional<std::string>& loaded);
    void bridgeStarted();
    void atEnd();

private:
    struct Queued {
        Instant sendAfter;
        std::string recipient;
        std::string body;
        bool operator<(const Queued& other) const
        {
            return std::tie(sendAfter, recipient, body) < std::tie(other.sendAfter, other.recipient, other.body);
        }
    };

    void delivered(const std::string& key);
    // Takes note of the bridge's unconfirmed sends in the log before `end`.
    void noteUnconfirmedBridgeSends(size_t end);
    void checkReceiptsForward(const MacBridgeLedger& before, const MacBridgeLedger& after, const std::string& where);
    void checkBridgeMatchesFile();
    void checkOutboxDraftsForward(const OutboxStore::Saved& before, const OutboxStore::Saved& after);
    void checkCrashOutcomesReadable(const std::filesystem::path& file);
    bool outboxCrashOutcomesHold(const MessageDraft& sending);

    std::filesystem::path stateFile_;
    std::filesystem::path outboxFile_;
    SimulatedDisk& disk_;
    CloudService& cloud_;
    const std::vector<Delivery>& deliveries_;
    const std::vector<HeadsUp>& headsUps_;
    VirtualClock& clock_;
    Violations& violations_;
    Trace& trace_;

    MacBridgeStore* bridge_ = nullptr;
    OutboxStore* outbox_ = nullptr;
    std::set<std::string> delivered_;
    std::optional<MacBridgeLedger> ledgerBefore_; // of the running process, at the end of the last step
    std::optional<MacBridgeStateFile::Saved> lastState_; // the latest state file put in place
    const MacBridgeStateFile::Saved noState_;
    std::string lastStateBytes_;
    std::optional<OutboxStore::Saved> lastOutbox_; // the latest outbox file put in place
    std::map<Uuid, std::set<Queued>> queued_;
    // The outbox counts its daily limit from the drafts it holds. When it
    // could not load its file, it moved the file aside with the drafts of the
    // last day: sends before that are out of its sight, a known limit of the
    // outbox that the referee does not count against it.
    size_t firstSendInSight_ = 0;
    bool pauseOwed_ = false; // Messages did not confirm a send of the bridge since the user last resumed it
    size_t deliveriesSeen_ = 0;
};

} // namespace tessimor
