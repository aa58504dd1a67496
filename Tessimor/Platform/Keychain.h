#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tessimor {

// The user's store of secrets: generic-password items identified by service and
// account. Every operation answers a status: `success`, `itemNotFound`, or any
// other non-zero value for a failure. An operation never falls back to another
// store when the keychain cannot be reached; it fails.
class Keychain {
public:
    using Status = std::int32_t;

    static constexpr Status success = 0;
    static constexpr Status itemNotFound = -25300;
    static constexpr Status duplicateItem = -25299; // adding an item that already exists
    static constexpr Status notAvailable = -25291; // no keychain service can be reached
    static constexpr Status interactionNotAllowed = -25308; // the keychain is locked and may not prompt
    static constexpr Status internalFailure = -2070; // the keychain service failed otherwise

    struct CopyAnswer {
        Status status = success;
        std::string data; // the item's bytes when `status` is `success`
    };

    virtual ~Keychain() = default;

    // The data of the one item of `service` and `account`.
    virtual CopyAnswer copy(const std::string& service, const std::string& account) = 0;
    // Replaces the data of an existing item; `itemNotFound` when there is none.
    virtual Status update(const std::string& service, const std::string& account, std::string_view data) = 0;
    // Creates the item; `duplicateItem` when it already exists.
    virtual Status add(const std::string& service, const std::string& account, std::string_view data) = 0;
    // Removes the item; `itemNotFound` when there was none.
    virtual Status remove(const std::string& service, const std::string& account) = 0;
};

} // namespace tessimor
