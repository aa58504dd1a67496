#pragma once

#include "Platform/KdeConnectPhones.h"

#include <utility>
#include <vector>

namespace tessimor {

// KDE Connect's phones as a test sets them; each setting notifies as the
// daemon's signals would.
class FakeKdeConnectPhones final : public KdeConnectPhones {
public:
    bool isRunning() const override { return running_; }
    const std::vector<KdeConnectPhone>& phones() const override { return phones_; }

    void stop()
    {
        running_ = false;
        phones_.clear();
        Q_EMIT changed();
    }

    void set(std::vector<KdeConnectPhone> phones)
    {
        running_ = true;
        phones_ = std::move(phones);
        Q_EMIT changed();
    }

private:
    bool running_ = false;
    std::vector<KdeConnectPhone> phones_;
};

} // namespace tessimor
