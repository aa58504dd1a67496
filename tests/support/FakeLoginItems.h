#pragma once

#include "Platform/LoginItems.h"

namespace tessimor {

// Opening at login in memory: `enabled` is the session's state; while
// `refusesChanges` is set, every change fails and leaves it as it was.
class FakeLoginItems final : public LoginItems {
public:
    bool isEnabled() override
    {
        ++reads;
        return enabled;
    }

    bool registerItem() override
    {
        ++registrations;
        if (refusesChanges)
            return false;
        enabled = true;
        return true;
    }

    bool unregisterItem() override
    {
        ++unregistrations;
        if (refusesChanges)
            return false;
        enabled = false;
        return true;
    }

    std::filesystem::path folder() const override { return "/home/user/.config/autostart"; }

    bool enabled = false;
    bool refusesChanges = false;
    int reads = 0;
    int registrations = 0;
    int unregistrations = 0;
};

} // namespace tessimor
