// One libFuzzer entry point per target, chosen at build time by
// TESSIMOR_FUZZ_TARGET. Decoders may only throw JsonDecodingError; rules may
// only answer. Anything else (a crash, a leak, another exception, a hang) is a
// finding.
#include "JsonFields.h"
#include "MacBridgeLedger.h"
#include "MacBridgeRules.h"
#include "MessageDraft.h"
#include "NativeAuth.h"
#include "NativeAuthRules.h"
#include "PhoneAction.h"
#include "PhoneActionRules.h"
#include "RecipientAddress.h"

#include <cstdint>
#include <string_view>

using namespace tessimor;

// Named, not anonymous: each build uses one of these and must not warn about the rest.
namespace targets {

template <typename Record>
void decodeRecord(std::string_view input)
{
    Record record;
    try {
        record = decodeJson<Record>(input);
    } catch (const JsonDecodingError&) {
        return;
    }
    // Whatever decodes must encode and decode back to the same record.
    if (!(decodeJson<Record>(encodeJson(record)) == record))
        __builtin_trap();
}

void draft(std::string_view input)
{
    decodeRecord<MessageDraft>(input);
}
void grant(std::string_view input)
{
    decodeRecord<MacBridgeGrant>(input);
}
void bridgeDraft(std::string_view input)
{
    decodeRecord<MacBridgeDraft>(input);
}
void receipt(std::string_view input)
{
    decodeRecord<MacBridgeReceipt>(input);
}
void ledger(std::string_view input)
{
    decodeRecord<MacBridgeLedger>(input);
}
void phoneAction(std::string_view input)
{
    decodeRecord<PhoneAction>(input);
}

void normalizedRecipient(std::string_view input)
{
    const bool phoneOnly = !input.empty() && (input[0] & 1);
    if (const auto normalized = RecipientAddress::normalized(input, phoneOnly)) {
        // A normalised address normalises to itself.
        if (RecipientAddress::normalized(*normalized, phoneOnly) != normalized)
            __builtin_trap();
    }
}

void isValidDraft(std::string_view input)
{
    // Split the input into identifier, body and recipient at NUL bytes.
    MacBridgeDraft draft;
    std::string* fields[] = {&draft.id, &draft.body, &draft.recipient};
    size_t field = 0;
    for (const char byte : input) {
        if (byte == '\0' && field < 2)
            ++field;
        else
            fields[field]->push_back(byte);
    }
    MacBridgeRules::isValidDraft(draft);
}

void canonicalOrigin(std::string_view input)
{
    if (const auto origin = MacBridgeRules::canonicalOrigin(input)) {
        if (MacBridgeRules::canonicalOrigin(*origin) != origin)
            __builtin_trap();
    }
}

void callbackCode(std::string_view input)
{
    static const auto proof = NativeAuthProof::fromValues(std::string(43, 'v'), std::string(43, 's'));
    try {
        NativeAuthCallback::callbackCode(input, proof);
    } catch (const NativeAuthError&) {
    }
}

void browserStartURL(std::string_view input)
{
    NativeAuthRules::browserStartURL(input);
}

void returnURL(std::string_view input)
{
    if (const auto url = NativeAuthRules::returnURL(input)) {
        if (!NativeAuthRules::isServiceURL(*url))
            __builtin_trap();
    }
}

void signInMode(std::string_view input)
{
    NativeAuthRules::signInMode(input);
}
void appLinkRoute(std::string_view input)
{
    PhoneActionRules::appLinkRoute(input);
}

} // namespace targets

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    targets::TESSIMOR_FUZZ_TARGET(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
