/*
 * SimulatedWorld builds one reproducible world from a seed by splitting it into independent random
 * streams, which drive a simulated disk, cloud service, clock, keychain, message deliveries and
 * notifications. A referee and a coverage tracker watch all of these. The constructor draws from
 * the planning stream how harsh the world is: its fault rates, step weights, hold rates and step
 * count. run() starts a process, then alternates step() and settle() until the plan ends or the
 * first violation appears. After that come a fault-free tail, the referee's end check and a
 * shutdown. Each Application is one process whose fakes wire the production stores to the world's
 * shared state. A crash always goes through shutDown before startApplication.
 */
#include "SimulatedWorld.h"

#include "DeterministicUuids.h"
#include "MacBridgeLedger.h"

#include <algorithm>
#include <cstdio>

namespace tessimor {
namespace {

using namespace std::chrono_literals;

// Every process and the referee use this one data home, so a restarted process reads the files
// that the one before it left on the simulated disk.
const std::filesystem::path dataHome = "/simulated/home/ada/.local/share";

template <typename T>
T pickFrom(Random& random, std::initializer_list<T> choices)
{
    // Picks by index, so a value listed twice takes two of the slots. For example, 0 fills two of
    // the four slots for diskError.
    return *(choices.begin() + random.below(choices.size()));
}

std::string seconds(double value)
{
    char text[32];
    // The sign is always printed, so 1.5 becomes "+1.5s" and -3.04 becomes "-3.0s".
    std::snprintf(text, sizeof text, "%+.1fs", value);
    return text;
}

std::vector<Random> streamsOf(uint64_t seed)
{
    std::vector<Random> streams;
    // Each stream gets its own mixed seed, so drawing more from one stream (say network) leaves
    // the choices made from every other stream unchanged.
    for (uint64_t stream = 0; stream < SimulatedWorld::streamCount; ++stream)
        streams.emplace_back(mixedSeed(seed, stream));
    return streams;
}

} // namespace

// The fakes share the world's disk, cloud, clock, keychain items, deliveries and fault table, but
// each holds this process, so calls made by a dead process can be told apart from calls made by
// its successor.
SimulatedWorld::Application::Application(SimulatedWorld& world, int number)
    : process{number}
    , fileSystem(world.disk_, process, world.faults_, world.random(disk), world.trace_, world.violations_)
    , transport(world.cloud_, world.clock_, process, world.faults_, world.random(network), world.requestHoldRate_,
          world.coverage_, world.trace_, world.violations_)
    , keychain(world.keychainItems_, process, world.faults_, world.random(devices), world.trace_, world.violations_)
    , bridgeMessages(
          Delivery::Origin::bridge, world.deliveries_,
          [&world](Delivery& sent) {
              // The referee sees each bridge send through this hook. Coverage gets
              // deliveries_.size() - 1: with three deliveries recorded, it receives 2.
              world.referee_.beforeBridgeSends(sent);
              world.coverage_.messagesCalled(world.deliveries_.size() - 1);
          },
          world.clock_, process, world.faults_, world.random(devices), world.trace_, world.violations_)
    , outboxMessages(
          Delivery::Origin::outbox, world.deliveries_,
          [&world](Delivery& sent) { world.referee_.beforeOutboxSends(sent); }, world.clock_, process, world.faults_,
          world.random(devices), world.trace_, world.violations_)
    , notifications(world.headsUps_, process, world.faults_, world.random(devices), world.notificationHoldRate_,
          world.trace_, world.violations_)
{
}

// cloud_ takes streams_[service], so streams_ must be initialized first, and the class's
// declaration order decides that.
SimulatedWorld::SimulatedWorld(const WorldSettings& settings)
    : settings_(settings)
    , streams_(streamsOf(settings.seed))
    , cloud_(streams_[service], faults_, trace_, violations_)
    , referee_(dataHome, disk_, cloud_, deliveries_, headsUps_, clock_, violations_, trace_)
    , coverage_(
          cloud_, clock_, deliveries_, [this]() -> const MacBridgeStateFile::Saved& { return referee_.bridgeState(); },
          violations_, trace_)
{
    // Index streamCount is one past the last stream, so identifiers draw from a seed distinct from
    // every stream.
    seedIdentifiers(mixedSeed(settings.seed, streamCount));
    trace_.enabled = settings.trace;
    faults_.disabled = settings.disabled;
    // start_ is taken before any step, so each step's note shows monotonic time since the world
    // began.
    start_ = clock_.now();
    disk_.makeDurableFolders(dataHome);
    // The service learns whether the computer holds a receipt by looking it up in the bridge
    // ledger as the referee sees it.
    cloud_.receiptOnComputer = [this](const std::string& id) { return referee_.bridgeState().ledger.find(id); };
    disk_.onReplaced = [this](const std::filesystem::path& target, const std::string& content) {
        referee_.fileReplaced(target, content);
    };

    // How harsh this world is: each kind of fault from never to often.
    auto& plan = random(planning);
    // A replay or shrink fixes the step count. Otherwise it is drawn from 60 to 400.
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
    // This rate has no 0 choice, so every world moves some claims to the other account.
    rate(Fault::claimOtherAccount, {0.1, 0.3});
    rate(Fault::ackRefused, {0, 0.05, 0.3});
    rate(Fault::keychainFailure, {0, 0.05, 0.2});
    rate(Fault::messagesFailure, {0, 0.05, 0.3, 0.6});
    rate(Fault::messagesHang, {0, 0.03});
    rate(Fault::notificationFailure, {0, 0.05, 0.3});
    // Faults that are whole steps: the step's weight says how often.
    for (const auto fault : {Fault::crash, Fault::suspend, Fault::wallClockJump, Fault::credentialRevoked})
        faults_.rates[static_cast<size_t>(fault)] = 1;
    // Shapes that bring the ledger's rarer states together: replicas of the
    // service at odds, which hand out drafts again and refuse reports all the
    // time; and a user who works in both accounts in turn, pairing often.
    if (plan.chance(0.3)) {
        // This overrides the rates just drawn for these two faults.
        for (const auto fault : {Fault::claimRepeated, Fault::ackRefused})
            faults_.rates[static_cast<size_t>(fault)] = 0.3;
    }
    bothAccounts_ = plan.chance(0.4);
    requestHoldRate_ = pickFrom(plan, {0.0, 0.15, 0.4});
    notificationHoldRate_ = pickFrom(plan, {0.0, 0.3});
    // The weights by index are: 0 wait, 1 answer a held request, 2 release a notification, 3
    // bridge action, 4 outbox action, 5 service action, 6 suspend, 7 clock jump, and 8 the default
    // crash. A weight of 0.0 removes that step from the world.
    stepWeights_ = {30, 12, 6, 12, 16, 8, pickFrom(plan, {0.0, 0.5, 2.0}), pickFrom(plan, {0.0, 0.3, 1.0}),
        pickFrom(plan, {0.0, 1.0, 3.0})};
    if (plan.chance(0.3))
        cloud_.pairingLifetime = plan.between(5, 60) * 60 * 1000;

    auto& world = random(service);
    // Each account gets a 32-digit hex id drawn from the service stream.
    for (const auto* name : {"Ada's account", "Grace's account"}) {
        std::string id;
        for (int digit = 0; digit < 32; ++digit)
            id += "0123456789abcdef"[world.below(16)];
        cloud_.accounts.push_back({id, name});
    }
}

WorldResult SimulatedWorld::run()
{
    startApplication();
    WorldResult result;
    result.plannedSteps = plannedSteps_;
    int number = 1;
    // The loop stops after the step in which the first violation appears.
    for (; number <= plannedSteps_ && !violations_.first(); ++number) {
        step(number);
        settle();
    }
    // number is one past the last step run. A violation after step 7 leaves number at 8, so
    // stepsRun and failedAt are both 7.
    result.stepsRun = number - 1;
    if (violations_.first()) {
        result.failedAt = number - 1;
    } else {
        // The tail and the referee's end check run only in worlds with no violation so far.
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
    result.coverage = coverage_.counts();
    return result;
}

void SimulatedWorld::startApplication()
{
    // Process numbers start at 1 and grow with each restart.
    app_ = std::make_unique<Application>(*this, ++processes_);
    note("  process " + std::to_string(processes_) + " starts");
    referee_.processStarting();
    // The file is read before the store exists, so the referee can compare what the new store
    // loaded with what was on disk.
    const auto loaded = disk_.content(referee_.outboxFile());
    app_->outbox
        = std::make_unique<OutboxStore>(dataHome, app_->fileSystem, app_->outboxMessages, app_->notifications, clock_);
    // The referee first watches the outbox alone, then watches both stores once the bridge exists.
    referee_.watch(nullptr, app_->outbox.get());
    referee_.outboxStarted(loaded);
    QObject::connect(app_->outbox.get(), &OutboxStore::draftsChanged, app_->outbox.get(),
        [this] { referee_.outboxDraftsChanged(); });
    // The state is captured before MacBridgeStore opens the file, so coverage can compare it with
    // the store's health.
    const auto saved = referee_.bridgeState();
    app_->bridge = std::make_unique<MacBridgeStore>(
        dataHome, app_->fileSystem, app_->keychain, app_->transport, app_->bridgeMessages, clock_, "Simulated Mac");
    referee_.watch(app_->bridge.get(), app_->outbox.get());
    coverage_.watch(app_->bridge.get());
    coverage_.processStarted(saved, app_->bridge->storageHealthy());
    referee_.bridgeStarted();
    if (app_->outbox->error())
        note("  outbox says: " + *app_->outbox->error());
    if (app_->bridge->error())
        note("  bridge says: " + *app_->bridge->error());
}

void SimulatedWorld::shutDown(bool crash)
{
    // This makes a second shutdown without a new process a no-op.
    if (!app_)
        return;
    // The referee and coverage unhook before the stores are destroyed, so neither observes stores
    // as they go away.
    referee_.watch(nullptr, nullptr);
    coverage_.closeClaim();
    coverage_.watch(nullptr);
    if (crash) {
        app_->process.state = Process::State::ended;
        // The referee hears beforeCrash ahead of the disk crash and afterCrash only after the
        // process is gone.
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
    // Any remaining sleeper means some task still waits on the clock after its stores were
    // destroyed.
    if (clock_.sleeperCount() != 0)
        violations_.report("a task of process " + std::to_string(app_->process.number) + " outlived its stores");
    app_.reset();
    if (crash)
        referee_.afterCrash();
}

void SimulatedWorld::restartAfterDeath()
{
    // A replacement process can die again while starting. After 20 replacements the loop gives up
    // and leaves the dead process in place.
    for (int attempt = 0; app_ && !app_->process.running() && attempt < 20; ++attempt) {
        note("  process " + std::to_string(app_->process.number) + " has died");
        shutDown(true);
        startApplication();
    }
}

// Awaits a user operation of a store, which must never throw.
QCoro::Task<> SimulatedWorld::watched(QCoro::Task<> operation, std::string name)
{
    try {
        co_await operation;
    } catch (const std::exception& error) {
        violations_.report(name + " threw: " + error.what());
    }
}

void SimulatedWorld::step(int number)
{
    const double monotonic = clock_.now().secondsSince(start_);
    note("#" + std::to_string(number) + " at " + seconds(monotonic));
    // The weights are copied so that zeroing a step with nothing held affects only this step. That
    // zeroing also keeps below() from getting a zero bound.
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
        // The jump is up to two days either way, in seconds.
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
void SimulatedWorld::settle()
{
    auto& loop = random(network);
    // One abort is delivered per pass and the scan starts over, because delivering an abort can
    // change the held list. Each abort has a 20% chance of waiting for a later settle. The loop
    // stops once the process dies.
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
    // Finished operations are dropped; unfinished ones stay owned here until shutDown clears them.
    std::erase_if(app_->operations, [](const QCoro::Task<>& operation) { return operation.isReady(); });
    coverage_.closeClaim();
    restartAfterDeath();
    referee_.afterStep();
}

void SimulatedWorld::wait(std::chrono::milliseconds duration)
{
    note("  time passes: " + seconds(std::chrono::duration<double>(duration).count()));
    clock_.advance(duration);
}

void SimulatedWorld::answerHeldRequest()
{
    auto& choose = random(network);
    app_->transport.answerHeld(choose.below(app_->transport.heldCount()));
}

void SimulatedWorld::releaseNotification()
{
    auto& choose = random(devices);
    note("  the user answers the notification service");
    app_->notifications.release(choose.below(app_->notifications.heldCount()));
}

// No more faults: the user answers what is pending, quits and starts the
// application again, and pairs with every account that has drafts to settle;
// the bridge then runs until the service has every acknowledgement.
void SimulatedWorld::tail()
{
    note("-- fault-free tail --");
    faults_.calm = true;
    // Thirty days in milliseconds is 2,592,000,000, beyond a 32-bit int, hence the long long
    // literal.
    cloud_.pairingLifetime = 30ll * 24 * 3600 * 1000;
    // The first held item is released repeatedly until none remain or the process dies.
    while (app_->notifications.heldCount() > 0 && app_->process.running())
        app_->notifications.release(0);
    while (app_->transport.heldCount() > 0 && app_->process.running())
        app_->transport.answerHeld(0);
    settle();
    // A clean restart makes the tail begin from what is on disk.
    shutDown(false);
    startApplication();
    for (size_t account = 0; account < cloud_.accounts.size() && !violations_.first(); ++account) {
        if (cloud_.settled(account))
            continue;
        cloud_.accounts[account].running = true;
        cloud_.accounts[account].ready = true;
        // The bridge is made to allow at least one recipient before pairing.
        if (app_->bridge->allowedRecipients().empty())
            app_->bridge->allowContact("+14155550100");
        const auto code = cloud_.issuePairingCode(account, clock_.nowMilliseconds());
        note("  bridge: pair with account " + std::to_string(account));
        app_->operations.push_back(watched(app_->bridge->pair(code), "pair"));
        settle();
        const auto& accountId = cloud_.accounts[account].id;
        // The cycle budget grows with the drafts: 5 drafts allow 20 cycles.
        const size_t limit = 2 * cloud_.drafts().size() + 10;
        for (size_t cycle = 0; cycle < limit && !violations_.first()
             && !(cloud_.settled(account) && app_->bridge->ledger().pendingAcknowledgements(accountId).empty());
             ++cycle) {
            // Each wait runs just past the bridge's pause, so every cycle lets one bridge cycle
            // run.
            wait(MacBridgeStore::pauseBetweenCycles + 1s);
            settle();
        }
        // An account still unsettled after the budget counts as a violation, reported with the
        // bridge's error if it has one.
        if (!cloud_.settled(account) && !violations_.first())
            violations_.report("the bridge did not settle account " + std::to_string(account) + " in the tail ("
                + (app_->bridge->error() ? *app_->bridge->error() : "no error") + ")");
    }
}

WorldResult runWorld(const WorldSettings& settings)
{
    SimulatedWorld world(settings);
    return world.run();
}

} // namespace tessimor
