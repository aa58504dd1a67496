// The store libraries' decoders: the two state files as a whole and the
// bridge's answers, built into one libFuzzer entry point per target, chosen at
// build time by TESSIMOR_FUZZ_TARGET. What the stores refuse they refuse by
// answering nothing or throwing JsonDecodingError; anything else (a crash, a
// leak, another exception, a hang, a broken guarantee) is a finding, and so is
// any difference between the streaming coders of the state files and the
// reference coder the application used before.
#include "ArbitraryRecords.h"
#include "Bridge/MacBridgeCredential.h"
#include "Bridge/MacBridgeProtocol.h"
#include "Bridge/MacBridgeStateFile.h"
#include "FakeKeychain.h"
#include "JsonFields.h"
#include "JsonWriter.h"
#include "Outbox/OutboxFile.h"
#include "RecipientAddress.h"
#include "StateFileDifferential.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

using namespace tessimor;

// Named, not anonymous: each build uses one of these and must not warn about the rest.
namespace targets {

// The bytes the streaming coder writes for `saved`; nothing when it has none.
template <typename File>
std::optional<std::string> encoded(const typename File::Saved& saved)
{
    JsonWriter writer;
    File::encode(writer, saved);
    const auto text = writer.finished();
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

// A whole file as its store reads it at start-up and writes it on every save.
template <typename File>
void decodeFile(std::string_view input)
{
    const auto saved = File::decode(std::string(input));
    if (!saved)
        return;
    // What was read can be written (every decoded text is UTF-8) and reads back the same.
    const auto bytes = encoded<File>(*saved);
    if (!bytes || File::decode(*bytes) != saved)
        __builtin_trap();
}

void bridgeStateFile(std::string_view input)
{
    decodeFile<MacBridgeStateFile>(input);
}
void outboxFile(std::string_view input)
{
    decodeFile<OutboxFile>(input);
}

// The bridge's answers are decoded only; the pairing and the claimed draft
// then take the store's own next steps.
template <typename Answer>
std::optional<Answer> decodeAnswer(std::string_view input)
{
    try {
        return decodeJson<Answer>(input);
    } catch (const JsonDecodingError&) {
        return std::nullopt;
    }
}

constexpr int64_t fuzzNow = 1'750'000'000'000; // milliseconds since the Unix epoch

const MacBridgeGrant& usableGrant()
{
    static const MacBridgeGrant grant{"https://app.tessimor.ai", "ts_im_" + std::string(43, 'c'),
        "0123456789abcdef0123456789abcdef", fuzzNow + 3'600'000};
    return grant;
}

void pairedAnswer(std::string_view input)
{
    const auto paired = decodeAnswer<MacBridgeProtocol::Paired>(input);
    if (!paired)
        return;
    const MacBridgeGrant grant{usableGrant().origin, paired->credential, paired->accountId, paired->expiresAt};
    if (!grant.isUsable(fuzzNow))
        return;
    // A pairing that is accepted is stored, and the next start reads it back unchanged.
    FakeKeychain keychain;
    saveCredential(keychain, grant);
    if (readCredential(keychain) != grant)
        __builtin_trap();
}

void statusAnswer(std::string_view input)
{
    decodeAnswer<MacBridgeProtocol::Status>(input);
}

void claimedAnswer(std::string_view input)
{
    const auto claimed = decodeAnswer<MacBridgeProtocol::Claimed>(input);
    if (!claimed || !claimed->draft)
        return;
    const auto& draft = *claimed->draft;
    const auto& grant = usableGrant();
    // The recipient is allowed whenever it can be, so that valid drafts reach sending.
    MacBridgeStateFile::Saved state;
    if (const auto contact = RecipientAddress::normalized(draft.recipient, false))
        state.allowed.insert(*contact);
    std::optional<MacBridgeDispatch> first;
    try {
        first = state.ledger.dispatch(draft, grant, grant.accountId, false, state.allowed, fuzzNow);
    } catch (const MacBridgeFailure&) {
        return;
    }
    // The receipt is recorded before anything is sent, survives the state file,
    // and a draft claimed again is never sent again.
    if (state.ledger.find(draft.id) != first->receipt || first->receipt.acknowledged)
        __builtin_trap();
    const auto bytes = encoded<MacBridgeStateFile>(state);
    if (!bytes || MacBridgeStateFile::decode(*bytes) != state)
        __builtin_trap();
    const auto again = state.ledger.dispatch(draft, grant, grant.accountId, false, state.allowed, fuzzNow);
    if (again.action != MacBridgeDispatch::acknowledge || again.receipt != first->receipt)
        __builtin_trap();
}

void ackAnswer(std::string_view input)
{
    decodeAnswer<MacBridgeProtocol::Ack>(input);
}

// The input as a whole state file, read by both coders; then as the choices
// that build an arbitrary record, written by both.
template <typename Saved>
void againstReference(std::string_view input, Saved (ArbitraryRecords::*build)())
{
    const auto report = [](const std::optional<std::string>& difference) {
        if (difference) {
            std::fprintf(stderr, "%s\n", difference->c_str());
            __builtin_trap();
        }
    };
    report(differential::decodingDifference<Saved>(std::string(input)));
    ArbitraryRecords records([&input] {
        uint64_t value = 0;
        const size_t count = std::min(sizeof value, input.size());
        std::memcpy(&value, input.data(), count);
        input.remove_prefix(count);
        return value;
    });
    report(differential::encodingDifference((records.*build)()));
}

void bridgeStateFileDifferential(std::string_view input)
{
    againstReference(input, &ArbitraryRecords::bridgeState);
}
void outboxFileDifferential(std::string_view input)
{
    againstReference(input, &ArbitraryRecords::outbox);
}

} // namespace targets

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    targets::TESSIMOR_FUZZ_TARGET(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
