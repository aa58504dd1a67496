/*
 * Builds the native sign-in proof and checks the custom-scheme callback that ends the sign-in.
 * `fresh` draws two random tokens and validates them through `fromValues`. `challenge` hashes the
 * verifier for the start request. `callbackCode` later parses the returned URL, matches its state
 * against the same proof, and hands back the code for the exchange. Every failure is raised as a
 * NativeAuthError case.
 */
#include "NativeAuth.h"

#include "TokenText.h"
#include "Url.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <set>

namespace tessimor {
namespace {

constexpr size_t tokenLength = 43;
constexpr size_t maximumVerifierLength = 128;

bool addressesSignIn(const std::optional<Url>& url)
{
    return url && url->scheme == "tessimor" && url->hasHost("auth");
}

} // namespace

const char* NativeAuthError::what() const noexcept
{
    return "The app connection expired or changed. Start again from Tessimor.";
}

std::string randomToken()
{
    std::array<uint8_t, 32> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        throw NativeAuthError(NativeAuthError::randomFailed);
    // Unpadded base64url of 32 bytes is ceil(256 / 6) = 43 characters, which matches
    // `tokenLength`.
    return TokenText::base64UrlUnpadded(bytes);
}

NativeAuthProof NativeAuthProof::fresh()
{
    auto verifier = randomToken();
    auto state = randomToken();
    return fromValues(std::move(verifier), std::move(state));
}

NativeAuthProof NativeAuthProof::fromValues(std::string verifier, std::string state)
{
    // The verifier may be 43 to 128 token characters, while the state must be exactly 43.
    if (!TokenText::isToken(verifier, tokenLength, maximumVerifierLength)
        || !TokenText::isToken(state, tokenLength, tokenLength))
        throw NativeAuthError(NativeAuthError::invalidProof);
    return {std::move(verifier), std::move(state)};
}

std::string NativeAuthProof::challenge() const
{
    std::array<uint8_t, 32> digest{};
    unsigned int length = 0;
    // The SHA-256 digest fills all 32 bytes, so the challenge is also a 43-character token.
    EVP_Digest(verifier.data(), verifier.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return TokenText::base64UrlUnpadded(digest);
}

bool NativeAuthCallback::isForSignIn(std::string_view url)
{
    return addressesSignIn(Url::parse(url));
}

std::string NativeAuthCallback::callbackCode(std::string_view callbackURL, const NativeAuthProof& proof)
{
    const auto invalid = NativeAuthError(NativeAuthError::invalidCallback);
    const auto url = Url::parse(callbackURL);
    if (!addressesSignIn(url))
        throw invalid;
    // Only the scheme, the host and the query may be present; a user, a port, a path or a fragment
    // makes the callback invalid.
    if (url->hasUserInformation() || url->port || !url->path.empty() || url->fragment || !url->query)
        throw invalid;

    const auto items = urlQueryItems(*url->query);
    if (items.size() != 2)
        throw invalid;
    // The set catches duplicates. For "code=a&code=b" it holds only {"code"}, so the comparison
    // fails even though there are two items.
    const std::set<std::string> names{items[0].name, items[1].name};
    if (names != std::set<std::string>{"code", "state"})
        throw invalid;
    const auto& stateItem = items[0].name == "state" ? items[0] : items[1];
    const auto& codeItem = items[0].name == "code" ? items[0] : items[1];
    // The state must equal the proof's state byte for byte; a value-less "state" item is refused.
    if (!stateItem.value || *stateItem.value != proof.state)
        throw invalid;
    if (!codeItem.value || !TokenText::isToken(*codeItem.value, tokenLength, tokenLength))
        throw invalid;
    return *codeItem.value;
}

} // namespace tessimor
