#pragma once

#include "Platform/TrayHost.h"

namespace tessimor {

// A tray host the test starts and ends.
class FakeTrayHost final : public TrayHost {
public:
    explicit FakeTrayHost(bool available = true)
        : available_(available)
    {
    }

    bool available() const override { return available_; }

    void setAvailable(bool available)
    {
        if (available == available_)
            return;
        available_ = available;
        Q_EMIT availableChanged(available);
    }

private:
    bool available_;
};

} // namespace tessimor
