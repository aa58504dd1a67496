/*
 * Simulates the keychain, the Messages handler and the notification service as one process sees
 * them, drawing faults from the shared Faults and Random before passing calls on to state that
 * outlives the process. Each entry point first reports a violation if the process has ended, then
 * refuses the call when the process is not running. A fault may then fail the call, mark the
 * process dying, or let a change take effect while its answer is lost. All keychain changes go
 * through change, so add, update and remove share one fault path. Notification answers may be
 * parked as suspended coroutines until release or failAllHeld resumes them.
 */
#include "SimulatedDevices.h"

#include "Messages/MacMessages.h"

namespace tessimor {
namespace {

// An injected keychain failure picks one of these statuses, indexed by random_.below of the
// array's size.
constexpr std::array failureStatuses{
    Keychain::notAvailable, Keychain::interactionNotAllowed, Keychain::internalFailure};

} // namespace

ProcessKeychain::ProcessKeychain(
    FakeKeychain& items, Process& process, Faults& faults, Random& random, Trace& trace, Violations& violations)
    : items_(items)
    , process_(process)
    , faults_(faults)
    , random_(random)
    , trace_(trace)
    , violations_(violations)
{
}

Keychain::CopyAnswer ProcessKeychain::copy(const std::string& service, const std::string& account)
{
    // The report does not stop the call; it still goes on to the running check below.
    if (process_.state == Process::State::ended)
        violations_.report("process " + std::to_string(process_.number) + " read the keychain after it ended");
    if (!process_.running())
        return {notAvailable, {}};
    // A death is drawn before a plain failure, so when it fires the failure is never drawn; a read
    // changes nothing, so only the answer is lost.
    if (faults_.inject(Fault::deathInKeychain, random_)) {
        trace_.add("  keychain: the process dies while reading");
        process_.state = Process::State::dying;
        return {notAvailable, {}};
    }
    if (faults_.inject(Fault::keychainFailure, random_)) {
        trace_.add("  keychain: reading fails");
        return {failureStatuses[random_.below(failureStatuses.size())], {}};
    }
    return items_.copy(service, account);
}

Keychain::Status ProcessKeychain::change(const std::string& what, const std::function<Status()>& action)
{
    if (process_.state == Process::State::ended)
        violations_.report("process " + std::to_string(process_.number) + " changed the keychain after it ended");
    if (!process_.running())
        return notAvailable;
    if (faults_.inject(Fault::deathInKeychain, random_)) {
        // Half the time the change lands in the item store before the process dies, so the store
        // may hold a change the process never saw succeed.
        const bool applied = random_.chance(0.5);
        trace_.add("  keychain: the process dies during " + what + (applied ? ", which takes effect" : ""));
        if (applied)
            action();
        process_.state = Process::State::dying;
        // The answer is notAvailable whether or not action ran.
        return notAvailable;
    }
    if (faults_.inject(Fault::keychainFailure, random_)) {
        // The service may have done it and lost only its answer.
        const bool applied = random_.chance(0.2);
        trace_.add("  keychain: " + what + " fails" + (applied ? " after taking effect" : ""));
        if (applied)
            action();
        // The status is drawn independently of whether the change was applied.
        return failureStatuses[random_.below(failureStatuses.size())];
    }
    return action();
}

Keychain::Status ProcessKeychain::update(const std::string& service, const std::string& account, std::string_view data)
{
    // The lambda captures the arguments by reference and is called only inside change, before this
    // call returns.
    return change("update", [&] { return items_.update(service, account, data); });
}

Keychain::Status ProcessKeychain::add(const std::string& service, const std::string& account, std::string_view data)
{
    return change("add", [&] { return items_.add(service, account, data); });
}

Keychain::Status ProcessKeychain::remove(const std::string& service, const std::string& account)
{
    return change("remove", [&] { return items_.remove(service, account); });
}

ProcessMessages::ProcessMessages(Delivery::Origin origin, std::vector<Delivery>& log,
    std::function<void(Delivery&)> beforeSending, VirtualClock& clock, Process& process, Faults& faults, Random& random,
    Trace& trace, Violations& violations)
    : origin_(origin)
    , log_(log)
    , beforeSending_(std::move(beforeSending))
    , clock_(clock)
    , process_(process)
    , faults_(faults)
    , random_(random)
    , trace_(trace)
    , violations_(violations)
{
}

ScriptHost::Result ProcessMessages::run(
    std::string_view source, std::string_view handler, const std::vector<std::string>& arguments)
{
    if (process_.state == Process::State::ended)
        violations_.report("process " + std::to_string(process_.number) + " called Messages after it ended");
    if (!process_.running())
        return Failure::cannotStart;
    // Only the exact handler text and name with a recipient and a body are accepted; anything else
    // is reported and fails without touching the log.
    if (source != MacMessages::handlerText || handler != MacMessages::handlerName || arguments.size() != 2) {
        violations_.report("Messages was called with another handler or other arguments");
        return Failure::error;
    }
    // The entry is appended before any outcome is drawn, so even a death or a hang leaves the call
    // in the world's log.
    auto& delivery = log_.emplace_back();
    delivery.origin = origin_;
    delivery.recipient = arguments[0];
    delivery.body = arguments[1];
    delivery.at = clock_.now();
    delivery.process = process_.number;
    // The referee sees the delivery before its outcome and may fill draft, which then names the
    // message in the trace instead of the body.
    beforeSending_(delivery);
    const std::string who = delivery.draft.empty() ? arguments[1] : delivery.draft;

    Result result = std::string("submitted");
    // At most one fault applies per call: death, then failure, then hang.
    if (faults_.inject(Fault::deathInMessages, random_)) {
        delivery.wentOut = random_.chance(0.6);
        process_.state = Process::State::dying;
        result = Failure::killed;
    } else if (faults_.inject(Fault::messagesFailure, random_)) {
        // Cases 0 and 1 fail without sending, case 2 sends but reports an error, and the last
        // sends but answers "Submitted" or an empty string, neither of which counts as confirmed
        // below.
        switch (random_.below(4)) {
        case 0:
            result = Failure::cannotStart;
            break;
        case 1:
            result = Failure::error;
            break;
        case 2:
            delivery.wentOut = true;
            result = Failure::error;
            break;
        default:
            delivery.wentOut = true;
            result = std::string(random_.chance(0.5) ? "Submitted" : "");
            break;
        }
    } else if (faults_.inject(Fault::messagesHang, random_)) {
        // The runner is killed after 120 s; the main thread was held all along.
        delivery.wentOut = random_.chance(0.5);
        // The wall clock moves 120 s past the call's start, so delivery.at and the clock now
        // differ by the time limit.
        clock_.setWallTime(clock_.now().advanced(120));
        result = Failure::timedOut;
    } else {
        delivery.wentOut = true;
    }
    // Confirmed only for the exact text "submitted"; a Failure or any other text, including
    // "Submitted", leaves it false.
    delivery.confirmed = std::holds_alternative<std::string>(result) && std::get<std::string>(result) == "submitted";
    trace_.add("  messages: " + who + (delivery.wentOut ? " went out" : " did not go out")
        + (delivery.confirmed ? ", confirmed" : ", not confirmed")
        + (process_.state == Process::State::dying ? "; the process died meanwhile" : ""));
    return result;
}

ProcessNotifications::ProcessNotifications(std::vector<HeadsUp>& shown, Process& process, Faults& faults,
    Random& random, double holdRate, Trace& trace, Violations& violations)
    : shown_(shown)
    , process_(process)
    , faults_(faults)
    , random_(random)
    , holdRate_(holdRate)
    , trace_(trace)
    , violations_(violations)
{
}

ProcessNotifications::~ProcessNotifications()
{
    // Every coroutine still parked is resumed with a failure, so none stays suspended once this
    // object is gone.
    failAllHeld();
}

QCoro::Task<bool> ProcessNotifications::answered(std::string what)
{
    if (process_.state == Process::State::ended)
        violations_.report("process " + std::to_string(process_.number) + " asked for a notification after it ended");
    if (!process_.running())
        co_return false;
    // With probability holdRate_ the answer is parked; the shared_ptr in held_ keeps the Held
    // alive, and the coroutine resumes only through release or failAllHeld.
    if (random_.chance(holdRate_)) {
        auto held = std::make_shared<Held>();
        held_.push_back(held);
        trace_.add("  notifications: " + what + " waits for the user");
        co_await Suspension{held.get()};
        // failed is set only by failAllHeld; a released answer still faces the failure draw below.
        if (held->failed)
            co_return false;
    }
    if (faults_.inject(Fault::notificationFailure, random_)) {
        trace_.add("  notifications: " + what + " fails");
        co_return false;
    }
    co_return true;
}

QCoro::Task<NotificationCenter::Permission> ProcessNotifications::requestPermission()
{
    const bool granted = co_await answered("permission");
    if (granted)
        co_return Permission::granted;
    // A false answer is split evenly between a refusal and no answer at all.
    co_return random_.chance(0.5) ? Permission::refused : Permission::failed;
}

QCoro::Task<bool> ProcessNotifications::add(std::string identifier, std::string title, std::string body)
{
    const bool accepted = co_await answered("heads-up");
    if (accepted)
        shown_.push_back({std::move(identifier), std::move(title), std::move(body)});
    co_return accepted;
}

void ProcessNotifications::withdraw(const std::string&)
{
}

void ProcessNotifications::release(size_t index)
{
    // The shared_ptr is copied before erasing, so the Held stays alive while its coroutine
    // resumes; index must be below heldCount, or at throws std::out_of_range.
    const auto held = held_.at(index);
    held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(index));
    held->waiter.resume();
}

void ProcessNotifications::failAllHeld()
{
    // held_ is read again on each pass instead of iterated, so the loop ends only once it is
    // empty, even if a resumed coroutine adds to it.
    while (!held_.empty()) {
        const auto held = held_.front();
        held_.erase(held_.begin());
        held->failed = true;
        held->waiter.resume();
    }
}

} // namespace tessimor
