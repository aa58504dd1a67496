/*
 * Keeps the pairing grant in one keychain item as JSON. Reading decodes the item, saving tries an
 * update and falls back to an add, and deleting counts a missing item as done.
 */
#include "Bridge/MacBridgeCredential.h"

#include "JsonFields.h"

namespace tessimor {

std::optional<MacBridgeGrant> readCredential(Keychain& keychain)
{
    const auto answer = keychain.copy(MacBridgeCredentialItem::service, MacBridgeCredentialItem::account);
    // A missing item means there is no pairing, not a failure. Any other keychain error, or an
    // item over the size limit, is refused before decoding.
    if (answer.status == Keychain::itemNotFound)
        return std::nullopt;
    if (answer.status != Keychain::success || answer.data.size() > MacBridgeCredentialItem::maximumBytes)
        throw MacBridgeFailure(MacBridgeFailure::invalid);
    return decodeJson<MacBridgeGrant>(answer.data);
}

void saveCredential(Keychain& keychain, const MacBridgeGrant& grant)
{
    const auto data = encodeJson(grant);
    auto status = keychain.update(MacBridgeCredentialItem::service, MacBridgeCredentialItem::account, data);
    if (status == Keychain::itemNotFound)
        status = keychain.add(MacBridgeCredentialItem::service, MacBridgeCredentialItem::account, data);
    if (status != Keychain::success)
        throw MacBridgeFailure(MacBridgeFailure::journal);
}

bool deleteCredential(Keychain& keychain)
{
    const auto status = keychain.remove(MacBridgeCredentialItem::service, MacBridgeCredentialItem::account);
    return status == Keychain::success || status == Keychain::itemNotFound;
}

} // namespace tessimor
