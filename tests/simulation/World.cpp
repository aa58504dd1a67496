#include "World.h"

#include "Bridge/MacBridgeStore.h"
#include "FakeKeychain.h"
#include "MacBridgeLedger.h"
#include "Outbox/OutboxStore.h"
#include "OutboxRules.h"
#include "Referee.h"
#include "SimulatedCloud.h"
#include "SimulatedDevices.h"
#include "SimulatedDisk.h"
#include "VirtualClock.h"

#include <QCoroTask>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

// Identifiers the stores make (local drafts, temporary file names) come from
// the world's seed instead of the system's randomness, so that a replay shows
// the same ones. The symbol takes the place of libuuid's in this program only.
namespace {
tessimor::Random identifiers(0);
} // namespace

extern "C" void uuid_generate_random(unsigned char* out)
{
    for (int half = 0; half < 2; ++half) {
        const uint64_t bits = identifiers.next();
        for (int byte = 0; byte < 8; ++byte)
            out[half * 8 + byte] = static_cast<unsigned char>(bits >> (8 * byte));
    }
    out[6] = static_cast<unsigned char>((out[6] & 0x0F) | 0x40);
    out[8] = static_cast<unsigned char>((out[8] & 0x3F) | 0x80);
}

namespace tessimor {
namespace {

using namespace std::chrono_literals;

const std::filesystem::path dataHome = "/simulated/home/ada/.local/share";

// Addresses as the user types them, some of them no address at all.
const std::vector<std::string> typedAddresses{"+14155550100", "+1 (415) 555-0101", " +44 20 7946 0958",
    "ada@example.com", "Grace.Hopper@Example.org ", "+14155550199", "415-555-0100", "not an address"};
// Recipients of approved drafts, as the service writes them (already normalised).
const std::vector<std::string> serviceRecipients{
    "+14155550100", "+14155550101", "+442079460958", "ada@example.com", "Grace.Hopper@Example.org", "+14155550199"};

enum Stream : uint64_t { planning, steps, disk, network, service, devices, user, streamCount };

template <typename T>
T pickFrom(Random& random, std::initializer_list<T> choices)
{
    return *(choices.begin() + random.below(choices.size()));
}

std::string seconds(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%+.1fs", value);
    return text;
}

class World {
public:
    explicit World(const WorldSettings& settings);
    ~World() { shutDown(false); }

    WorldResult run();

private:
    // One process of the application: its seams and its two stores.
    struct Application {
        Application(World& world, int number);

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
    int plannedSteps_ = 0;
    double requestHoldRate_ = 0;
    double notificationHoldRate_ = 0;
    std::array<double, 9> stepWeights_{};
    int processes_ = 0;
    size_t lastPairedAccount_ = 0;
    int bodies_ = 0;
    std::vector<std::pair<std::string, size_t>> codes_; // pairing codes the user copied, with their account
    Instant start_;
    std::unique_ptr<Application> app_;
};

World::Application::Application(World& world, int number)
    : process{number}
    , fileSystem(world.disk_, process, world.faults_, world.random(disk), world.trace_, world.violations_)
    , transport(world.cloud_, world.clock_, process, world.faults_, world.random(network), world.requestHoldRate_,
          world.trace_, world.violations_)
    , keychain(world.keychainItems_, process, world.faults_, world.random(devices), world.trace_, world.violations_)
    , bridgeMessages(
          Delivery::Origin::bridge, world.deliveries_,
          [&world](Delivery& sent) { world.referee_.beforeBridgeSends(sent); }, world.clock_, process, world.faults_,
          world.random(devices), world.trace_, world.violations_)
    , outboxMessages(
          Delivery::Origin::outbox, world.deliveries_,
          [&world](Delivery& sent) { world.referee_.beforeOutboxSends(sent); }, world.clock_, process, world.faults_,
          world.random(devices), world.trace_, world.violations_)
    , notifications(world.headsUps_, process, world.faults_, world.random(devices), world.notificationHoldRate_,
          world.trace_, world.violations_)
{
}

// One stream per part of the world.
std::vector<Random> streamsOf(uint64_t seed)
{
    std::vector<Random> streams;
    for (uint64_t stream = 0; stream < streamCount; ++stream)
        streams.emplace_back(mixedSeed(seed, stream));
    return streams;
}

World::World(const WorldSettings& settings)
    : settings_(settings)
    , streams_(streamsOf(settings.seed))
    , cloud_(streams_[service], faults_, trace_, violations_)
    , referee_(dataHome, disk_, cloud_, deliveries_, headsUps_, clock_, violations_, trace_)
{
    identifiers = Random(mixedSeed(settings.seed, streamCount));
    trace_.enabled = settings.trace;
    faults_.disabled = settings.disabled;
    start_ = clock_.now();
    disk_.makeDurableFolders(dataHome);
    disk_.onReplaced = [this](const std::filesystem::path& target, const std::string& content) {
        referee_.fileReplaced(target, content);
    };

    // How harsh this world is: each kind of fault from never to often.
    auto& plan = random(planning);
    plannedSteps_ = settings.steps.value_or(static_cast<int>(plan.between(60, 400)));
    const auto rate = [&](Fault fault, std::initializer_list<double> choices) {
        faults_.rates[static_cast<size_t>(fault)] = pickFrom(plan, choices);
    };
    rate(Fault::diskError, {0, 0, 0.002, 0.02});
    rate(Fault::diskShortWrite, {0, 0.05});
    rate(Fault::deathInDiskCall, {0, 0.001, 0.005});
    rate(Fault::deathInMessages, {0, 0.05, 0.2});
    rate(Fault::deathInKeychain, {0, 0.02});
    rate(Fault::requestLost, {0, 0.03, 0.1});
    rate(Fault::answerLost, {0, 0.03, 0.1});
    rate(Fault::unauthorized, {0, 0.005, 0.02});
    rate(Fault::serverError, {0, 0.02, 0.08});
    rate(Fault::redirect, {0, 0.01});
    rate(Fault::malformedAnswer, {0, 0.02});
    rate(Fault::oversizedAnswer, {0, 0.01});
    rate(Fault::wrongAnswer, {0, 0.02, 0.05});
    rate(Fault::claimRepeated, {0, 0.05, 0.2});
    rate(Fault::keychainFailure, {0, 0.05, 0.2});
    rate(Fault::messagesFailure, {0, 0.05, 0.3});
    rate(Fault::messagesHang, {0, 0.03});
    rate(Fault::notificationFailure, {0, 0.05, 0.3});
    // Faults that are whole steps: the step's weight says how often.
    for (const auto fault : {Fault::crash, Fault::suspend, Fault::wallClockJump, Fault::credentialRevoked})
        faults_.rates[static_cast<size_t>(fault)] = 1;
    requestHoldRate_ = pickFrom(plan, {0.0, 0.15, 0.4});
    notificationHoldRate_ = pickFrom(plan, {0.0, 0.3});
    stepWeights_ = {30, 12, 6, 12, 16, 8, pickFrom(plan, {0.0, 0.5, 2.0}), pickFrom(plan, {0.0, 0.3, 1.0}),
        pickFrom(plan, {0.0, 1.0, 3.0})};
    if (plan.chance(0.3))
        cloud_.pairingLifetime = plan.between(5, 60) * 60 * 1000;

    auto& world = random(service);
    for (const auto* name : {"Ada's account", "Grace's account"}) {
        std::string id;
        for (int digit = 0; digit < 32; ++digit)
            id += "0123456789abcdef"[world.below(16)];
        cloud_.accounts.push_back({id, name});
    }
}

WorldResult World::run()
{
    startApplication();
    WorldResult result;
    result.plannedSteps = plannedSteps_;
    int number = 1;
    for (; number <= plannedSteps_ && !violations_.first(); ++number) {
        step(number);
        settle();
    }
    result.stepsRun = number - 1;
    if (violations_.first()) {
        result.failedAt = number - 1;
    } else {
        tail();
        if (!violations_.first())
            referee_.atEnd();
    }
    shutDown(false);
    result.violation = violations_.first();
    result.faults = faults_.injected;
    for (const auto& delivery : deliveries_)
        ++(delivery.origin == Delivery::Origin::bridge ? result.bridgeDeliveries : result.outboxDeliveries);
    result.processes = static_cast<uint64_t>(processes_);
    return result;
}

void World::startApplication()
{
    app_ = std::make_unique<Application>(*this, ++processes_);
    note("  process " + std::to_string(processes_) + " starts");
    referee_.processStarting();
    const auto loaded = disk_.content(referee_.outboxFile());
    app_->outbox
        = std::make_unique<OutboxStore>(dataHome, app_->fileSystem, app_->outboxMessages, app_->notifications, clock_);
    referee_.watch(nullptr, app_->outbox.get());
    referee_.outboxStarted(loaded);
    QObject::connect(app_->outbox.get(), &OutboxStore::draftsChanged, app_->outbox.get(),
        [this] { referee_.outboxDraftsChanged(); });
    app_->bridge = std::make_unique<MacBridgeStore>(
        dataHome, app_->fileSystem, app_->keychain, app_->transport, app_->bridgeMessages, clock_, "Simulated Mac");
    referee_.watch(app_->bridge.get(), app_->outbox.get());
    referee_.bridgeStarted();
    if (app_->outbox->error())
        note("  outbox says: " + *app_->outbox->error());
    if (app_->bridge->error())
        note("  bridge says: " + *app_->bridge->error());
}

void World::shutDown(bool crash)
{
    if (!app_)
        return;
    referee_.watch(nullptr, nullptr);
    if (crash) {
        app_->process.state = Process::State::ended;
        referee_.beforeCrash();
        disk_.crash(random(disk), trace_);
    }
    // Stopping the stores' tasks ends their sleeps at once; what still waits
    // for the network or the notification service fails into tasks that have
    // stopped.
    app_->bridge.reset();
    app_->outbox.reset();
    app_->process.state = Process::State::ended;
    app_->transport.failAllHeld();
    app_->notifications.failAllHeld();
    app_->operations.clear();
    if (clock_.sleeperCount() != 0)
        violations_.report("a task of process " + std::to_string(app_->process.number) + " outlived its stores");
    app_.reset();
    if (crash)
        referee_.afterCrash();
}

void World::restartAfterDeath()
{
    for (int attempt = 0; app_ && !app_->process.running() && attempt < 20; ++attempt) {
        note("  process " + std::to_string(app_->process.number) + " has died");
        shutDown(true);
        startApplication();
    }
}

// Awaits a user operation of a store, which must never throw.
QCoro::Task<> World::watched(QCoro::Task<> operation, std::string name)
{
    try {
        co_await operation;
    } catch (const std::exception& error) {
        violations_.report(name + " threw: " + error.what());
    }
}

void World::step(int number)
{
    const double monotonic = clock_.now().secondsSince(start_);
    note("#" + std::to_string(number) + " at " + seconds(monotonic));
    auto weights = std::vector<double>(stepWeights_.begin(), stepWeights_.end());
    if (app_->transport.heldCount() == 0)
        weights[1] = 0;
    if (app_->notifications.heldCount() == 0)
        weights[2] = 0;
    auto& choose = random(steps);
    switch (choose.weighted(weights)) {
    case 0:
        wait(std::chrono::milliseconds(
            choose.chance(0.7) ? choose.between(200, 25'000) : choose.between(25'000, 360'000)));
        break;
    case 1:
        answerHeldRequest();
        break;
    case 2:
        releaseNotification();
        break;
    case 3:
        bridgeAction();
        break;
    case 4:
        outboxAction();
        break;
    case 5:
        serviceAction();
        break;
    case 6: {
        // While the computer sleeps no task runs; the clocks move on and the
        // pauses that ended meanwhile end as it wakes.
        const auto slept = choose.between(20, 30 * 60) * 60;
        if (faults_.inject(Fault::suspend, choose)) {
            note("  the computer sleeps for " + seconds(static_cast<double>(slept)));
            clock_.setWallTime(clock_.now().advanced(static_cast<double>(slept)));
            wait(std::chrono::milliseconds(choose.between(0, 1000)));
        }
        break;
    }
    case 7: {
        const auto jump = choose.between(-2 * 86400, 2 * 86400);
        if (faults_.inject(Fault::wallClockJump, choose)) {
            note("  the wall clock is set " + seconds(static_cast<double>(jump)));
            clock_.setWallTime(clock_.now().advanced(static_cast<double>(jump)));
        }
        break;
    }
    default:
        if (faults_.inject(Fault::crash, choose)) {
            note("  the process crashes");
            shutDown(true);
            if (choose.chance(0.3))
                wait(std::chrono::milliseconds(choose.between(1000, 600'000)));
            startApplication();
        }
        break;
    }
}

// What the event loop does after each step: aborts of stopped requests reach
// their tasks; then a process that died is replaced and the referee looks.
void World::settle()
{
    auto& loop = random(network);
    for (bool again = true; again && app_->process.running();) {
        again = false;
        for (size_t index = 0; index < app_->transport.heldCount(); ++index) {
            if (app_->transport.heldStopRequested(index) && loop.chance(0.8)) {
                app_->transport.deliverAbort(index);
                again = true;
                break;
            }
        }
    }
    std::erase_if(app_->operations, [](const QCoro::Task<>& operation) { return operation.isReady(); });
    restartAfterDeath();
    referee_.afterStep();
}

void World::wait(std::chrono::milliseconds duration)
{
    note("  time passes: " + seconds(std::chrono::duration<double>(duration).count()));
    clock_.advance(duration);
}

void World::answerHeldRequest()
{
    auto& choose = random(network);
    app_->transport.answerHeld(choose.below(app_->transport.heldCount()));
}

void World::releaseNotification()
{
    auto& choose = random(devices);
    note("  the user answers the notification service");
    app_->notifications.release(choose.below(app_->notifications.heldCount()));
}

void World::pair(Random& choose)
{
    std::string code;
    const auto chance = choose.unit();
    if (codes_.empty() || chance < 0.7) {
        const size_t account = choose.chance(0.8) ? lastPairedAccount_ : choose.below(cloud_.accounts.size());
        codes_.emplace_back(cloud_.issuePairingCode(account, clock_.nowMilliseconds()), account);
        code = codes_.back().first;
        lastPairedAccount_ = account;
        note("  the user copies a pairing code of account " + std::to_string(account));
    } else if (chance < 0.9) {
        code = codes_[choose.below(codes_.size())].first;
        note("  the user pastes an older pairing code");
    } else {
        code = "Pq7Rk2Xv9Lm4Nt8Sw3Yb6Zc1Hd5Jf0";
        note("  the user pastes a cut-off pairing code");
    }
    referee_.userRestartedBridge();
    note("  bridge: pair");
    app_->operations.push_back(watched(app_->bridge->pair(code), "pair"));
}

void World::bridgeAction()
{
    auto& choose = random(user);
    auto& bridge = *app_->bridge;
    const auto errorBefore = bridge.error();
    const std::vector<double> weights{bridge.paired() ? 0.5 : 3.0, 1, 1, bridge.paused() ? 3.0 : 0.3, 0.3,
        bridge.allowedRecipients().empty() ? 3.0 : 1.5, 0.7, 0.3};
    switch (choose.weighted(weights)) {
    case 0:
        pair(choose);
        break;
    case 1:
        note("  bridge: check the connection");
        app_->operations.push_back(watched(bridge.checkConnection(), "checkConnection"));
        break;
    case 2:
        note("  bridge: pause");
        bridge.pause();
        break;
    case 3:
        note("  bridge: resume");
        referee_.userRestartedBridge();
        bridge.resume();
        break;
    case 4:
        note("  bridge: forget the pairing");
        bridge.forgetPairing();
        break;
    case 5: {
        const auto& address = choose.pick(typedAddresses);
        note("  bridge: allow \"" + address + "\"");
        bridge.allowContact(address);
        break;
    }
    case 6:
        if (!bridge.allowedRecipients().empty()) {
            auto contact = *std::next(bridge.allowedRecipients().begin(),
                static_cast<std::ptrdiff_t>(choose.below(bridge.allowedRecipients().size())));
            note("  bridge: remove " + contact);
            bridge.removeContact(contact);
        }
        break;
    default:
        bridge.clearError();
        break;
    }
    if (app_->bridge && app_->bridge->error() && app_->bridge->error() != errorBefore)
        note("  bridge says: " + *app_->bridge->error());
}

std::optional<size_t> World::pickDraft(Random& choose, bool preferEditable)
{
    const auto& drafts = app_->outbox->drafts();
    if (drafts.empty())
        return std::nullopt;
    if (preferEditable && choose.chance(0.8)) {
        std::vector<size_t> editable;
        for (size_t index = 0; index < drafts.size(); ++index)
            if (drafts[index].state == MessageState::draft || drafts[index].state == MessageState::cancelled)
                editable.push_back(index);
        if (!editable.empty())
            return choose.pick(editable);
    }
    return choose.below(drafts.size());
}

// The editor's "Save draft", with the recipient and text the user typed.
void World::editDraft(Random& choose, MessageDraft draft)
{
    const auto& allowed = app_->outbox->allowedRecipients();
    if (!allowed.empty() && choose.chance(0.75))
        draft.recipient = *std::next(allowed.begin(), static_cast<std::ptrdiff_t>(choose.below(allowed.size())));
    else
        draft.recipient = choose.pick(typedAddresses);
    const auto kind = choose.unit();
    if (kind < 0.03)
        draft.body = " \n ";
    else if (kind < 0.05)
        draft.body = std::string(OutboxRules::bodyLimit + 1, 'x');
    else
        draft.body = "Local #" + std::to_string(++bodies_) + ": lunch at noon?";
    draft.channel = choose.chance(0.95) ? MessageChannel::messages : MessageChannel::whatsapp;
    note("  outbox: edit " + draftName(draft) + " to " + draft.recipient);
    app_->outbox->updateDraft(draft);
}

void World::outboxAction()
{
    auto& choose = random(user);
    auto& outbox = *app_->outbox;
    const auto errorBefore = outbox.error();
    // The user mostly works towards a send: recipients allowed, automatic
    // sending on, a draft written and scheduled.
    const bool hasDraft = std::ranges::any_of(
        outbox.drafts(), [](const MessageDraft& draft) { return draft.state == MessageState::draft; });
    const std::vector<double> weights{hasDraft ? 1.0 : 3.0, 3, outbox.automatic() ? 4.0 : 1.0, 0.7,
        outbox.automatic() ? 0.3 : 4.0, 0.2, 0.5, outbox.allowedRecipients().empty() ? 4.0 : 1.0, 0.4, 0.4, 0.3};
    switch (choose.weighted(weights)) {
    case 0:
        note("  outbox: new message");
        outbox.addDraft("");
        break;
    case 1:
        if (const auto index = pickDraft(choose, true))
            editDraft(choose, outbox.drafts()[*index]);
        break;
    case 2:
        if (const auto index = pickDraft(choose, true)) {
            const auto id = outbox.drafts()[*index].id;
            note("  outbox: schedule " + draftName(outbox.drafts()[*index]));
            app_->operations.push_back(watched(outbox.scheduleDraft(id), "scheduleDraft"));
        }
        break;
    case 3:
        if (const auto index = pickDraft(choose, false)) {
            note("  outbox: cancel " + draftName(outbox.drafts()[*index]));
            outbox.cancelDraft(outbox.drafts()[*index].id);
        }
        break;
    case 4:
        note(std::string("  outbox: automatic sending ") + (outbox.automatic() ? "off" : "on"));
        outbox.setAutomatic(!outbox.automatic());
        break;
    case 5:
        note("  outbox: pause sending");
        outbox.pauseSending();
        break;
    case 6: {
        const auto limit = static_cast<int>(choose.between(0, 11));
        note("  outbox: daily limit " + std::to_string(limit));
        outbox.setDailyLimit(limit);
        break;
    }
    case 7: {
        const auto& address = choose.pick(typedAddresses);
        note("  outbox: allow \"" + address + "\"");
        outbox.allowRecipient(address);
        break;
    }
    case 8:
        if (!outbox.allowedRecipients().empty()) {
            auto recipient = *std::next(outbox.allowedRecipients().begin(),
                static_cast<std::ptrdiff_t>(choose.below(outbox.allowedRecipients().size())));
            note("  outbox: remove " + recipient);
            outbox.removeRecipient(recipient);
        }
        break;
    case 9:
        // "Review in WhatsApp", offered only for an editable draft.
        if (const auto index = pickDraft(choose, true)) {
            auto draft = outbox.drafts()[*index];
            if (draft.state != MessageState::draft && draft.state != MessageState::cancelled)
                break;
            draft.channel = MessageChannel::whatsapp;
            draft.recipient = "+1 (415) 555-0102";
            note("  outbox: review " + draftName(draft) + " in WhatsApp");
            outbox.updateDraft(draft);
            if (!OutboxRules::whatsAppReviewURL(draft.recipient, draft.body))
                break;
            if (choose.chance(0.9))
                outbox.recordHandOff(draft.id, "Opened for review. Sending and delivery are not verified.");
            else
                outbox.setError("Could not open WhatsApp.");
        }
        break;
    default:
        outbox.clearError();
        break;
    }
    if (app_->outbox && app_->outbox->error() && app_->outbox->error() != errorBefore)
        note("  outbox says: " + *app_->outbox->error());
}

void World::serviceAction()
{
    auto& choose = random(service);
    const std::vector<double> weights{5, 0.5, 0.3};
    switch (choose.weighted(weights)) {
    case 0: {
        const size_t account = choose.chance(0.8) ? lastPairedAccount_ : choose.below(cloud_.accounts.size());
        const auto& draft = cloud_.approveDraft(account, choose.pick(serviceRecipients));
        note("  service: the user approves " + draft.draft.body.substr(0, draft.draft.body.find(':')) + " to "
            + draft.draft.recipient + " in account " + std::to_string(account));
        break;
    }
    case 1: {
        auto& account = cloud_.accounts[choose.below(cloud_.accounts.size())];
        account.running = choose.chance(0.7);
        account.ready = choose.chance(0.8);
        note("  service: " + account.name + " autopilot " + (account.running ? "running" : "stopped")
            + (account.ready ? ", ready" : ", not ready"));
        break;
    }
    default: {
        const size_t account = choose.below(cloud_.accounts.size());
        if (faults_.inject(Fault::credentialRevoked, choose)) {
            note("  service: the user disconnects this computer from account " + std::to_string(account));
            cloud_.revokeCredentials(account);
        }
        break;
    }
    }
}

// No more faults: the user answers what is pending, quits and starts the
// application again, and pairs with every account that has drafts to settle;
// the bridge then runs until the service has every acknowledgement.
void World::tail()
{
    note("-- fault-free tail --");
    faults_.calm = true;
    cloud_.pairingLifetime = 30ll * 24 * 3600 * 1000;
    while (app_->notifications.heldCount() > 0 && app_->process.running())
        app_->notifications.release(0);
    while (app_->transport.heldCount() > 0 && app_->process.running())
        app_->transport.answerHeld(0);
    settle();
    shutDown(false);
    startApplication();
    for (size_t account = 0; account < cloud_.accounts.size() && !violations_.first(); ++account) {
        if (cloud_.settled(account))
            continue;
        cloud_.accounts[account].running = true;
        cloud_.accounts[account].ready = true;
        if (app_->bridge->allowedRecipients().empty())
            app_->bridge->allowContact("+14155550100");
        const auto code = cloud_.issuePairingCode(account, clock_.nowMilliseconds());
        note("  bridge: pair with account " + std::to_string(account));
        app_->operations.push_back(watched(app_->bridge->pair(code), "pair"));
        settle();
        const auto& accountId = cloud_.accounts[account].id;
        const size_t limit = 2 * cloud_.drafts().size() + 10;
        for (size_t cycle = 0; cycle < limit && !violations_.first()
             && !(cloud_.settled(account) && app_->bridge->ledger().pendingAcknowledgements(accountId).empty());
             ++cycle) {
            wait(MacBridgeStore::pauseBetweenCycles + 1s);
            settle();
        }
        if (!cloud_.settled(account) && !violations_.first())
            violations_.report("the bridge did not settle account " + std::to_string(account) + " in the tail ("
                + (app_->bridge->error() ? *app_->bridge->error() : "no error") + ")");
    }
}

} // namespace

WorldResult runWorld(const WorldSettings& settings)
{
    World world(settings);
    return world.run();
}

} // namespace tessimor
