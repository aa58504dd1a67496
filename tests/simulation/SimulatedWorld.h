#pragma once

#include "Bridge/MacBridgeStore.h"
#include "FakeKeychain.h"
#include "LedgerCoverage.h"
#include "Outbox/OutboxStore.h"
#include "ProcessFileSystem.h"
#include "Referee.h"
#include "SimulatedCloud.h"
#include "SimulatedDevices.h"
#include "SimulatedDisk.h"
#include "SimulationSupport.h"
#include "VirtualClock.h"
#include "World.h"

#include <QCoroTask>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessimor {

// One world: the durable parts that outlive every process (disk, service,
// keychain items, the logs of Messages and of heads-ups, the clocks), the
// running process with its seams and stores, the user, and the referee.
class SimulatedWorld {
public:
    // One stream of decisions per part of the world.
    enum Stream : uint64_t { planning, steps, disk, network, service, devices, user, streamCount };

    explicit SimulatedWorld(const WorldSettings& settings);
    ~SimulatedWorld() { shutDown(false); }

    WorldResult run();

private:
    // One process of the application: its seams and its two stores.
    struct Application {
        Application(SimulatedWorld& world, int number);

        Process process;
        ProcessFileSystem fileSystem;
        CloudTransport transport;
        ProcessKeychain keychain;
        ProcessMessages bridgeMessages;
        ProcessMessages outboxMessages;
        ProcessNotifications notifications;
        std::unique_ptr<OutboxStore> outbox;
        std::unique_ptr<MacBridgeStore> bridge;
        std::vector<QCoro::Task<>> operations;
    };

    Random& random(Stream stream) { return streams_[stream]; }
    void note(const std::string& line) { trace_.add(line); }
    std::string draftName(const MessageDraft& draft) const { return draft.id.text().substr(0, 8); }

    void startApplication();
    // Ends the running process: its stores go away and it is gone. A crash
    // first leaves the disk with what a crash keeps.
    void shutDown(bool crash);
    void restartAfterDeath();
    QCoro::Task<> watched(QCoro::Task<> operation, std::string name);

    void step(int number);
    void settle();
    void wait(std::chrono::milliseconds duration);
    void answerHeldRequest();
    void releaseNotification();
    void bridgeAction();
    void outboxAction();
    void serviceAction();
    void pair(Random& random);
    std::optional<size_t> pickDraft(Random& random, bool preferEditable);
    void editDraft(Random& random, MessageDraft draft);
    void tail();

    WorldSettings settings_;
    std::vector<Random> streams_; // never resized: the world's parts keep references into it
    Faults faults_;
    Trace trace_;
    Violations violations_;
    VirtualClock clock_;
    SimulatedDisk disk_;
    CloudService cloud_;
    FakeKeychain keychainItems_;
    std::vector<Delivery> deliveries_;
    std::vector<HeadsUp> headsUps_;
    Referee referee_;
    LedgerCoverage coverage_;
    int plannedSteps_ = 0;
    double requestHoldRate_ = 0;
    double notificationHoldRate_ = 0;
    std::array<double, 9> stepWeights_{};
    int processes_ = 0;
    size_t lastPairedAccount_ = 0;
    // The user works in both accounts in turn: pairs often, with either, and
    // with the other one when the bridge shows a problem.
    bool bothAccounts_ = false;
    int bodies_ = 0;
    std::vector<std::pair<std::string, size_t>> codes_; // pairing codes the user copied, with their account
    Instant start_;
    std::unique_ptr<Application> app_;
};

} // namespace tessimor
