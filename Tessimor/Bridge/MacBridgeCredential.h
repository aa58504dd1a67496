#pragma once

#include "MacBridgeRecords.h"
#include "Platform/Keychain.h"

#include <cstddef>
#include <optional>

namespace tessimor {

// The one keychain item that holds the pairing of this computer, as the JSON
// form of its MacBridgeGrant. The grant is never kept anywhere else on disk.
struct MacBridgeCredentialItem {
    static constexpr const char* service = "ai.tessimor.mac-bridge";
    static constexpr const char* account = "connection";
    static constexpr size_t maximumBytes = 4096; // longer item data is refused when reading
};

// The stored grant, or nothing when there is no item. Throws MacBridgeFailure::invalid
// when the keychain fails or the item is too long, and JsonDecodingError when the
// item does not hold a grant. Whether the grant is usable is the caller's test.
std::optional<MacBridgeGrant> readCredential(Keychain& keychain);

// Replaces the stored grant, creating the item when there is none.
// Throws MacBridgeFailure::journal when the keychain does not take it.
void saveCredential(Keychain& keychain, const MacBridgeGrant& grant);

// Removes the item; true also when there was none, false when the keychain failed.
bool deleteCredential(Keychain& keychain);

} // namespace tessimor
