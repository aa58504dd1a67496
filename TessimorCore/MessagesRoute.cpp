/*
 * Reads and writes the runner's route settings file and checks the values a route may hold. The
 * route's encoded form is an insertion-ordered object with a trailing newline. Decoding bounds the
 * size, parses without exceptions, and then accepts only the exact member count of each form, so
 * any extra key is refused. The device id and device name pass the same checks when decoded as
 * callers can apply to them directly.
 */
#include "MessagesRoute.h"

#include "UnicodeText.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace tessimor {
namespace {

constexpr std::string_view recordName = "record";
constexpr std::string_view kdeConnectName = "kdeconnect";

// C0 controls, DEL, C1 controls (U+0080 to U+009F, lead byte 0xC2) and the
// line and paragraph separators (U+2028, U+2029) would break the sentence the
// name is shown in.
bool hasControlCharacter(std::string_view text)
{
    // The check works on raw UTF-8 bytes. Every character named below starts with a byte that no
    // other character uses, so it cannot be matched in the middle of another character.
    for (size_t index = 0; index < text.size(); ++index) {
        const auto byte = static_cast<unsigned char>(text[index]);
        if (byte < 0x20 || byte == 0x7F)
            return true;
        // A 0xC2 lead byte followed by a byte below 0xA0 encodes U+0080 to U+009F.
        if (byte == 0xC2 && index + 1 < text.size() && static_cast<unsigned char>(text[index + 1]) < 0xA0)
            return true;
        // The three bytes are compared as a string, which leaves only E2 80 A8 and E2 80 A9. A
        // shorter tail compares below the lower bound and is let through.
        if (byte == 0xE2 && text.substr(index, 3) >= "\xE2\x80\xA8" && text.substr(index, 3) <= "\xE2\x80\xA9")
            return true;
    }
    return false;
}

std::optional<std::string> textMember(const nlohmann::json& object, const char* key)
{
    const auto member = object.find(key);
    if (member == object.end() || !member->is_string())
        return std::nullopt;
    return member->get<std::string>();
}

} // namespace

std::string MessagesRoute::encoded() const
{
    // The object is ordered, so the keys come out as route, device, deviceName, matching the
    // documented file form.
    nlohmann::ordered_json object;
    if (kind == record) {
        object["route"] = recordName;
    } else {
        object["route"] = kdeConnectName;
        object["device"] = device;
        object["deviceName"] = deviceName;
    }
    return object.dump() + "\n";
}

std::optional<MessagesRoute> MessagesRoute::decode(std::string_view bytes)
{
    if (bytes.size() > maximumBytes)
        return std::nullopt;
    // The parser refuses text that is not UTF-8; duplicate keys keep the last.
    const auto object = nlohmann::json::parse(bytes, nullptr, false);
    if (!object.is_object())
        return std::nullopt;
    const auto route = textMember(object, "route");
    // If the route member is missing or not text, `route` is empty, and it never equals either
    // name. A record object with any second key falls through and is refused below.
    if (route == recordName && object.size() == 1)
        return MessagesRoute{};
    // Exactly route, device and deviceName are required; three keys in total means none of them is
    // missing and there is nothing extra.
    if (route != kdeConnectName || object.size() != 3)
        return std::nullopt;
    auto device = textMember(object, "device");
    auto deviceName = textMember(object, "deviceName");
    if (!device || !deviceName || !isDevice(*device) || !isDeviceName(*deviceName))
        return std::nullopt;
    return MessagesRoute{kdeConnect, std::move(*device), std::move(*deviceName)};
}

bool MessagesRoute::isDevice(std::string_view text)
{
    return !text.empty() && text.size() <= maximumDeviceBytes && std::ranges::all_of(text, [](char byte) {
        return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9')
            || byte == '_';
    });
}

bool MessagesRoute::isDeviceName(std::string_view text)
{
    return !text.empty() && text.size() <= maximumDeviceNameBytes && UnicodeText::isValidUtf8(text)
        && !hasControlCharacter(text);
}

std::optional<std::filesystem::path> MessagesRoute::settingsFile(const char* xdgConfigHome, const char* home)
{
    std::filesystem::path configHome;
    // A relative XDG_CONFIG_HOME is skipped rather than used, and the home fallback is tried
    // instead.
    if (xdgConfigHome != nullptr && std::filesystem::path(xdgConfigHome).is_absolute())
        configHome = xdgConfigHome;
    else if (home != nullptr && std::filesystem::path(home).is_absolute())
        configHome = std::filesystem::path(home) / ".config";
    else
        return std::nullopt;
    return configHome / folderName / fileName;
}

} // namespace tessimor
