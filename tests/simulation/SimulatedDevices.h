#pragma once

#include "FakeKeychain.h"
#include "Instant.h"
#include "Platform/Keychain.h"
#include "Platform/NotificationCenter.h"
#include "Platform/ScriptHost.h"
#include "SimulationSupport.h"
#include "VirtualClock.h"

#include <QCoroTask>

#include <coroutine>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tessimor {

// The user's keychain through one process: the items themselves outlive
// every process, as the real keychain's do. A call may fail, or the process
// may die inside it before or after it took effect.
class ProcessKeychain final : public Keychain {
public:
    ProcessKeychain(
        FakeKeychain& items, Process& process, Faults& faults, Random& random, Trace& trace, Violations& violations);

    CopyAnswer copy(const std::string& service, const std::string& account) override;
    Status update(const std::string& service, const std::string& account, std::string_view data) override;
    Status add(const std::string& service, const std::string& account, std::string_view data) override;
    Status remove(const std::string& service, const std::string& account) override;

private:
    // The status of a change, or of `action` when the call goes through.
    Status change(const std::string& what, const std::function<Status()>& action);

    FakeKeychain& items_;
    Process& process_;
    Faults& faults_;
    Random& random_;
    Trace& trace_;
    Violations& violations_;
};

// One call of the handler, whoever made it; the world's log outlives every process.
struct Delivery {
    enum class Origin { bridge, outbox };

    Origin origin = Origin::bridge;
    std::string recipient;
    std::string body;
    Instant at; // the wall clock when Messages was called
    int process = 0;
    bool wentOut = false; // the message reached the recipient's thread
    bool confirmed = false; // the handler answered "submitted"
    std::string draft; // what the world knows the message as, filled in by the referee
};

// Messages for one store of one process. It sends and confirms, fails
// before or after sending, answers something other than "submitted", or
// hangs past the time limit; the process may die while it runs. Every call is
// in the world's log before the outcome is known, and the referee sees it then.
class ProcessMessages final : public ScriptHost {
public:
    ProcessMessages(Delivery::Origin origin, std::vector<Delivery>& log, std::function<void(Delivery&)> beforeSending,
        VirtualClock& clock, Process& process, Faults& faults, Random& random, Trace& trace, Violations& violations);

    Result run(std::string_view source, std::string_view handler, const std::vector<std::string>& arguments) override;

private:
    Delivery::Origin origin_;
    std::vector<Delivery>& log_;
    std::function<void(Delivery&)> beforeSending_;
    VirtualClock& clock_;
    Process& process_;
    Faults& faults_;
    Random& random_;
    Trace& trace_;
    Violations& violations_;
};

// A heads-up the notification service accepted, in the world's log.
struct HeadsUp {
    std::string identifier;
    std::string title;
    std::string body;
};

// The notification service of one process. The permission may be granted,
// refused or not answered, a heads-up accepted or not; a slow answer is held
// until the world lets it through.
class ProcessNotifications final : public NotificationCenter {
public:
    ProcessNotifications(std::vector<HeadsUp>& shown, Process& process, Faults& faults, Random& random, double holdRate,
        Trace& trace, Violations& violations);
    ~ProcessNotifications() override;

    QCoro::Task<Permission> requestPermission() override;
    QCoro::Task<bool> add(std::string identifier, std::string title, std::string body) override;
    void withdraw(const std::string& identifier) override;

    size_t heldCount() const { return held_.size(); }
    void release(size_t index);
    // The process is gone: every held answer is a failure.
    void failAllHeld();

private:
    struct Held {
        std::coroutine_handle<> waiter;
        bool failed = false;
    };
    struct Suspension {
        Held* held;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { held->waiter = handle; }
        void await_resume() const noexcept { }
    };

    // Whether the answer may go through; false when it fails.
    QCoro::Task<bool> answered(std::string what);

    std::vector<HeadsUp>& shown_;
    Process& process_;
    Faults& faults_;
    Random& random_;
    double holdRate_;
    Trace& trace_;
    Violations& violations_;
    std::vector<std::shared_ptr<Held>> held_;
};

} // namespace tessimor
