#pragma once

#include <QCoroTask>

#include <string>

namespace tessimor {

// The user's notification service: a permission to ask for, immediate
// notifications identified by the caller's text, and their withdrawal.
class NotificationCenter {
public:
    enum class Permission { granted, refused, failed };

    virtual ~NotificationCenter() = default;

    // Asks for permission to show notifications with an alert and a sound.
    // `failed` means the service could not answer.
    virtual QCoro::Task<Permission> requestPermission() = 0;

    // Shows a notification at once; answers whether the service accepted it.
    virtual QCoro::Task<bool> add(std::string identifier, std::string title, std::string body) = 0;

    // Withdraws the notification added under `identifier`, if any is still there.
    virtual void withdraw(const std::string& identifier) = 0;
};

} // namespace tessimor
