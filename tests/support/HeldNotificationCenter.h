#pragma once

#include "Platform/NotificationCenter.h"

#include <coroutine>
#include <string>
#include <utility>
#include <vector>

namespace tessimor {

// Answers with the prepared `permission` and `accepts`, at once or, while
// `holding` is set, only when the test calls `release()`; in between the test
// may change the store and the prepared answers. Records every call.
class HeldNotificationCenter final : public NotificationCenter {
public:
    struct Notification {
        std::string identifier;
        std::string title;
        std::string body;
    };

    QCoro::Task<Permission> requestPermission() override
    {
        ++permissionRequests;
        co_await Hold{this};
        co_return permission;
    }

    QCoro::Task<bool> add(std::string identifier, std::string title, std::string body) override
    {
        co_await Hold{this};
        if (accepts)
            added.push_back({std::move(identifier), std::move(title), std::move(body)});
        co_return accepts;
    }

    void withdraw(const std::string& identifier) override { withdrawn.push_back(identifier); }

    bool isHoldingAnAnswer() const { return static_cast<bool>(held_); }

    // Lets the held answer through; the caller runs on until its next wait.
    void release() { std::exchange(held_, nullptr).resume(); }

    Permission permission = Permission::granted;
    bool accepts = true;
    bool holding = false;

    int permissionRequests = 0;
    std::vector<Notification> added;
    std::vector<std::string> withdrawn;

private:
    struct Hold {
        HeldNotificationCenter* center;
        bool await_ready() const noexcept { return !center->holding; }
        void await_suspend(std::coroutine_handle<> handle) { center->held_ = handle; }
        void await_resume() const noexcept { }
    };

    std::coroutine_handle<> held_;
};

} // namespace tessimor
