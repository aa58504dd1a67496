#pragma once

#include "Platform/Keychain.h"

namespace tessimor {

// The keychain on the freedesktop Secret Service (GNOME Keyring, KWallet,
// KeePassXC), through libsecret's synchronous calls. Items live in the default
// collection under the schema "ai.tessimor.mac-bridge" with the attributes
// "service" and "account"; the service name is also the item's label.
//
// The Secret Service's default collection is unlocked with the user's session
// and is never synchronised to other devices, which is the availability the
// bridge credential needs. When no session bus or no Secret Service can be
// reached, every operation answers `notAvailable`.
class SecretServiceKeychain final : public Keychain {
public:
    CopyAnswer copy(const std::string& service, const std::string& account) override;
    Status update(const std::string& service, const std::string& account, std::string_view data) override;
    Status add(const std::string& service, const std::string& account, std::string_view data) override;
    Status remove(const std::string& service, const std::string& account) override;

private:
    Status store(const std::string& service, const std::string& account, std::string_view data);
};

} // namespace tessimor
