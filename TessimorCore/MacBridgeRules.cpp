/*
 * Checks what the bridge takes from outside before anything acts on it: pairing codes, service
 * origins, claimed drafts and the grant that pairs this computer with an account. Each check gives
 * a plain answer and changes nothing. The ledger's dispatch calls isValidDraft and isUsable before
 * recording a receipt.
 */
#include "MacBridgeRules.h"

#include "RecipientAddress.h"
#include "ServiceOrigin.h"
#include "TokenText.h"
#include "UnicodeText.h"
#include "Url.h"
#include "Uuid.h"

#include <algorithm>

namespace tessimor {
namespace {

bool isLowerHexDigit(char byte)
{
    return (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'f');
}

} // namespace

bool MacBridgeRules::isPairingCode(std::string_view text)
{
    return TokenText::isToken(text, pairingCodeLength, pairingCodeLength);
}

std::optional<std::string> MacBridgeRules::canonicalOrigin(std::string_view text)
{
    const auto url = Url::parse(text);
    // Only an https URL with a host can pass, and that host must also appear in
    // ServiceOrigin::bridgeHosts.
    if (!url || url->scheme != "https" || !url->host)
        return std::nullopt;
    if (std::find(ServiceOrigin::bridgeHosts.begin(), ServiceOrigin::bridgeHosts.end(), *url->host)
        == ServiceOrigin::bridgeHosts.end())
        return std::nullopt;
    if (url->hasUserInformation() || url->port || url->query || url->fragment)
        return std::nullopt;
    // A path of "/" is accepted, and the result is rebuilt from scheme and host, so a trailing
    // slash gives the same origin as none.
    if (!url->path.empty() && url->path != "/")
        return std::nullopt;
    return "https://" + *url->host;
}

bool MacBridgeRules::isValidDraft(const MacBridgeDraft& draft)
{
    if (!Uuid::parse(draft.id))
        return false;
    if (UnicodeText::trimmingWhiteSpaceAndNewlines(draft.body).empty()
        || UnicodeText::utf16Length(draft.body) > draftBodyLimit)
        return false;
    const auto normalized = RecipientAddress::normalized(draft.recipient, false);
    // The recipient must equal its own normal form up to ASCII case. The ledger then matches
    // contacts on the lowercased text.
    return normalized && *normalized == UnicodeText::asciiLowercased(draft.recipient);
}

bool MacBridgeGrant::isUsable(int64_t nowMilliseconds) const
{
    if (!MacBridgeRules::canonicalOrigin(origin))
        return false;
    const std::string_view credentialText = credential;
    if (!credentialText.starts_with(MacBridgeRules::credentialPrefix)
        || !TokenText::isToken(credentialText.substr(MacBridgeRules::credentialPrefix.size()),
            MacBridgeRules::credentialSecretLength, MacBridgeRules::credentialSecretLength))
        return false;
    if (accountId.size() != MacBridgeRules::accountIdLength
        || !std::all_of(accountId.begin(), accountId.end(), isLowerHexDigit))
        return false;
    // The comparison is strict, so when nowMilliseconds equals expiresAt the grant is no longer
    // usable.
    return nowMilliseconds < expiresAt;
}

} // namespace tessimor
