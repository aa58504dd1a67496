// One libFuzzer entry point per target, chosen at build time by
// TESSIMOR_FUZZ_TARGET. Decoders may only throw JsonDecodingError or refuse;
// rules may only answer. Anything else (a crash, a leak, another exception, a
// hang) is a finding.
#include "ConsoleHandOverGate.h"
#include "ConsoleProcessLog.h"
#include "ConsoleProcessMessage.h"
#include "ConsoleRules.h"
#include "InstanceHandOver.h"
#include "JsonFields.h"
#include "MacBridgeLedger.h"
#include "MacBridgeRules.h"
#include "MessageDraft.h"
#include "MessagesDeliverRequest.h"
#include "MessagesRoute.h"
#include "NativeAuth.h"
#include "NativeAuthAnswer.h"
#include "NativeAuthRules.h"
#include "PhoneAction.h"
#include "PhoneActionRules.h"
#include "RecipientAddress.h"
#include "StreamedJson.h"
#include "UnicodeText.h"
#include "Url.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <string_view>
#include <vector>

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

// The same for the records the state files hold, read and written by the
// streaming coders.
template <typename Reader>
void decodeStreamed(std::string_view input)
{
    const auto record = readJsonRecord<Reader>(std::string(input));
    if (record && !(streamedRecord<Reader>(streamedJson(*record)) == *record))
        __builtin_trap();
}

void draft(std::string_view input)
{
    decodeStreamed<MessageDraftReader>(input);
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
    decodeStreamed<MacBridgeReceiptReader>(input);
}
void ledger(std::string_view input)
{
    decodeStreamed<MacBridgeLedgerReader>(input);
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
    const bool addressed = NativeAuthCallback::isForSignIn(input);
    try {
        NativeAuthCallback::callbackCode(input, proof);
        // What the sign-in accepts was addressed to it: the filter in front of
        // it never drops a true callback.
        if (!addressed)
            __builtin_trap();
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

// A URL a page navigates to or opens a window for: a window the user did not
// ask for does nothing, and no mail link that reaches the mail application
// names a field with "attach" in it, however it is spelt.
void consoleNavigation(std::string_view input)
{
    const std::string service = "https://app.tessimor.ai/twin";
    if (ConsoleRules::newWindow(input, false).action != ConsoleNavigation::cancel)
        __builtin_trap();
    const auto window = ConsoleRules::newWindow(input, true);
    const auto link = ConsoleRules::navigation(input, true, ConsoleNavigationType::linkActivated, service);
    if (window.action != ConsoleNavigation::openInBrowser && link.action != ConsoleNavigation::openInBrowser)
        return;
    const auto url = Url::parse(input);
    if (!url || url->scheme != "mailto")
        return;
    auto query = url->query.value_or("");
    std::replace(query.begin(), query.end(), ';', '&');
    for (auto item : urlQueryItems(query)) {
        std::transform(item.name.begin(), item.name.end(), item.name.begin(),
            [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (item.name.find("attach") != std::string::npos)
            __builtin_trap();
    }
}
void appLinkRoute(std::string_view input)
{
    PhoneActionRules::appLinkRoute(input);
}

// The first byte chooses the posting frame's facts; the rest is the body.
void scriptMessage(std::string_view input)
{
    if (input.empty())
        return;
    const auto facts = static_cast<uint8_t>(input[0]);
    const char* paths[] = {"/twin/verovovir", "/twin", "/twin/other", ""};
    const int ports[] = {0, 443, 8443, -1};
    const ConsoleMessageOrigin origin{facts & 0x40 ? "http" : "https", facts & 0x80 ? "example.com" : "app.tessimor.ai",
        ports[(facts >> 2) & 3], (facts & 1) != 0, paths[(facts >> 4) & 3]};
    const auto handOver = ConsoleRules::scriptMessage(input.substr(1), origin);
    if (!handOver)
        return;
    if (!NativeAuthRules::acceptsBridgeMessage(
            origin.protocol, origin.host, origin.port, origin.isMainFrame, origin.requestPath))
        __builtin_trap();
    if (handOver->kind == ConsoleHandOver::pairing
        && (!MacBridgeRules::isPairingCode(handOver->text) || origin.requestPath != "/twin/verovovir"))
        __builtin_trap();
    if (handOver->kind == ConsoleHandOver::draft && handOver->text.empty())
        __builtin_trap();
}

// The first two bytes are the answer's status; the rest is its body.
void nativeAuthAnswer(std::string_view input)
{
    if (input.size() < 2)
        return;
    const int status = static_cast<uint8_t>(input[0]) * 4 + static_cast<uint8_t>(input[1]) % 4;
    try {
        const auto object = NativeAuthAnswer::decode(status, input.substr(2), false);
        if (!object.is_object() || status != 200)
            __builtin_trap();
    } catch (const NativeAuthError&) {
    } catch (const NativeAuthServiceError& error) {
        if (error.status() == 200)
            __builtin_trap();
    } catch (const nlohmann::json::exception&) {
    }
}

void instanceHandOver(std::string_view input)
{
    if (const auto handOver = InstanceHandOver::decode(input)) {
        if (InstanceHandOver::decode(handOver->encoded()) != handOver)
            __builtin_trap();
    }
}

// The Linux Messages' settings file as the runner reads it: a route it
// accepts names a device that can form a D-Bus path and a name that can stand
// in a sentence, and reads back the same from its own encoding.
void messagesRoute(std::string_view input)
{
    const auto route = MessagesRoute::decode(input);
    if (!route)
        return;
    const bool kdeConnect = route->kind == MessagesRoute::kdeConnect;
    if (kdeConnect != (MessagesRoute::isDevice(route->device) && MessagesRoute::isDeviceName(route->deviceName)))
        __builtin_trap();
    if (MessagesRoute::decode(route->encoded()) != route)
        __builtin_trap();
}

// The runner's request: an accepted one, written again in the form the
// script host writes, reads back the same recipient and body.
void messagesDeliverRequest(std::string_view input)
{
    const auto request = MessagesDeliverRequest::decode(input);
    if (!request)
        return;
    const nlohmann::json again{
        {"source", ""}, {"handler", "deliver"}, {"arguments", {request->recipient, request->body}}};
    if (MessagesDeliverRequest::decode(again.dump()) != request)
        __builtin_trap();
}

// What the console process and the application read from each other's
// channel: every message read re-encodes to a line that reads back the same,
// and a hand-over the application lets through meets its rule, as checked here
// apart from the gate. Each line comes a quarter of a second after the last, so
// that both the bound and its refill are met.
void consoleProcessMessage(std::string_view input)
{
    ConsoleProcessReader reader;
    ConsoleHandOverGate gate;
    std::chrono::milliseconds now{0};
    for (const auto& message : reader.read(input)) {
        ConsoleProcessReader again;
        if (again.read(message.encoded()) != std::vector<ConsoleProcessMessage>{message})
            __builtin_trap();
        now += std::chrono::milliseconds(250);
        if (message.kind == ConsoleProcessMessage::sessionCookies) {
            if (message.cookies.size() > ConsoleSessionCookie::maximumCount)
                __builtin_trap();
            for (const auto& cookie : message.cookies)
                if (!cookie.isValid() || cookie.name.find_first_of(";=, \r\n") != std::string::npos
                    || cookie.value.find_first_of(";, \r\n") != std::string::npos)
                    __builtin_trap();
        }
        if (message.kind != ConsoleProcessMessage::draft && message.kind != ConsoleProcessMessage::pairing)
            continue;
        const bool draft = message.kind == ConsoleProcessMessage::draft;
        const auto verdict = gate.admit({draft ? ConsoleHandOver::draft : ConsoleHandOver::pairing, message.text}, now);
        if (verdict != ConsoleHandOverGate::Verdict::pass)
            continue;
        const auto& text = message.text;
        const bool meetsRule = draft ? !text.empty() && text.find('\0') == std::string::npos
                && UnicodeText::isValidUtf8(text) && UnicodeText::characterCount(text) <= 4000
                                     : text.size() == 32
                && text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_")
                    == std::string::npos;
        if (!meetsRule)
            __builtin_trap();
    }
}

// The console's output as the application shows it: lines within the limit,
// valid UTF-8, and no control character but the tab.
void consoleProcessLog(std::string_view input)
{
    ConsoleProcessLogReader reader;
    for (const auto& line : reader.read(input)) {
        if (line.size() > ConsoleProcessLogReader::maximumLineBytes || !UnicodeText::isValidUtf8(line))
            __builtin_trap();
        for (size_t index = 0; index < line.size(); ++index) {
            const auto byte = static_cast<unsigned char>(line[index]);
            const auto next = index + 1 < line.size() ? static_cast<unsigned char>(line[index + 1]) : 0;
            const bool c1 = byte == 0xC2 && next >= 0x80 && next <= 0x9F;
            if ((byte < 0x20 && byte != '\t') || byte == 0x7F || c1)
                __builtin_trap();
        }
    }
}

} // namespace targets

#ifdef TESSIMOR_FUZZ_QT
#include "Console/SessionCookie.h"

namespace targets {

// Set-Cookie values of an exchange answer, one per line.
void sessionCookie(std::string_view input)
{
    QList<QByteArray> values;
    for (const auto& line : QByteArray(input.data(), static_cast<qsizetype>(input.size())).split('\n'))
        values.append(line);
    try {
        const auto cookie = SessionCookie::fromExchangeAnswer(values);
        if (cookie.name() != SessionCookie::name || !cookie.isSecure() || !cookie.isHttpOnly())
            __builtin_trap();
    } catch (const NativeAuthError&) {
    }
}

} // namespace targets
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    targets::TESSIMOR_FUZZ_TARGET(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
