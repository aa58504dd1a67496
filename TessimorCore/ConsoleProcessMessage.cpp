/*
 * Encodes and decodes the line protocol between the application and its console process. Each
 * message is one JSON object with exactly one member, ended by a newline; the member's name gives
 * the kind, and its value is an unsigned window number, a cookie list or a string.
 * ConsoleProcessReader splits incoming bytes into lines, drops any line over the size limit whole,
 * and decodes the rest, skipping lines that do not decode. ConsoleProcessArguments builds and
 * parses the command line the process is started with.
 */
#include "ConsoleProcessMessage.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

namespace tessimor {

namespace {

// Encoding looks up a kind's member name here, and decoding looks up the kind from the name, in
// table order.
constexpr std::array<std::pair<ConsoleProcessMessage::Kind, std::string_view>, 6> memberNames{{
    {ConsoleProcessMessage::windowReady, "window"},
    {ConsoleProcessMessage::draft, "draft"},
    {ConsoleProcessMessage::pairing, "pairing"},
    {ConsoleProcessMessage::open, "open"},
    {ConsoleProcessMessage::callback, "callback"},
    {ConsoleProcessMessage::sessionCookies, "sessionCookies"},
}};

std::string_view memberName(ConsoleProcessMessage::Kind kind)
{
    for (const auto& [candidate, name] : memberNames) {
        if (candidate == kind)
            return name;
    }
    // A kind missing from the table gets an empty name.
    return {};
}

// Visible ASCII, apart from the separators of a cookie header, and `also`.
bool isCookieText(std::string_view text, std::string_view also = {})
{
    // An empty text passes, and isValid rejects an empty name separately. For example, "a=b"
    // passes with no `also` but fails when `also` is "=", as it is for a name.
    return std::ranges::all_of(text, [also](char c) {
        return c > ' ' && c < 0x7f && c != ';' && c != ',' && also.find(c) == std::string_view::npos;
    });
}

nlohmann::json cookiesJson(const std::vector<ConsoleSessionCookie>& cookies)
{
    auto list = nlohmann::json::array();
    for (const auto& cookie : cookies)
        list.push_back(
            {{"name", cookie.name}, {"value", cookie.value}, {"path", cookie.path}, {"httpOnly", cookie.httpOnly}});
    return list;
}

// Exactly the four members of the right types, each cookie valid, within the count.
std::optional<std::vector<ConsoleSessionCookie>> cookiesOf(const nlohmann::json& list)
{
    // The count is checked before any entry is read, so an oversized list is refused whole.
    if (!list.is_array() || list.size() > ConsoleSessionCookie::maximumCount)
        return std::nullopt;
    std::vector<ConsoleSessionCookie> cookies;
    for (const auto& entry : list) {
        // A size of exactly 4, together with the four lookups below, means no extra or missing
        // member is accepted.
        if (!entry.is_object() || entry.size() != 4)
            return std::nullopt;
        const auto name = entry.find("name");
        const auto value = entry.find("value");
        const auto path = entry.find("path");
        const auto httpOnly = entry.find("httpOnly");
        if (name == entry.end() || !name->is_string() || value == entry.end() || !value->is_string()
            || path == entry.end() || !path->is_string() || httpOnly == entry.end() || !httpOnly->is_boolean())
            return std::nullopt;
        ConsoleSessionCookie cookie{
            name->get<std::string>(), value->get<std::string>(), path->get<std::string>(), httpOnly->get<bool>()};
        // One invalid cookie refuses the whole list, not just that entry.
        if (!cookie.isValid())
            return std::nullopt;
        cookies.push_back(std::move(cookie));
    }
    return cookies;
}

} // namespace

bool ConsoleSessionCookie::isValid() const
{
    // A store refuses these prefixes on anything but the narrowest cookie.
    const bool prefixKept = !name.starts_with("__Host-") || path == "/";
    // The name and value are held to maximumBytes together, and the path to maximumBytes on its
    // own.
    return !name.empty() && name.size() + value.size() <= maximumBytes && path.size() <= maximumBytes
        && path.starts_with('/') && isCookieText(name, "=") && isCookieText(value) && isCookieText(path) && prefixKept;
}

std::string ConsoleProcessMessage::encoded() const
{
    nlohmann::json object;
    // windowReady writes only its number, sessionCookies only its list, and every other kind only
    // its text.
    if (kind == windowReady)
        object[std::string(memberName(kind))] = window;
    else if (kind == sessionCookies)
        object[std::string(memberName(kind))] = cookiesJson(cookies);
    else
        object[std::string(memberName(kind))] = text;
    // Texts come from Qt strings and are UTF-8; anything else is replaced, never thrown.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::optional<ConsoleProcessMessage> ConsoleProcessMessage::decode(std::string_view line)
{
    // The size is checked before parsing, so an oversized line never reaches the JSON parser.
    if (line.size() > maximumLineBytes)
        return std::nullopt;
    // With exceptions off, bad input parses to a discarded value, which is not an object and so is
    // refused below.
    const auto object = nlohmann::json::parse(line, nullptr, false);
    if (!object.is_object() || object.size() != 1)
        return std::nullopt;
    const auto member = object.begin();
    const std::string& key = member.key();
    const auto& value = member.value();
    for (const auto& [kind, name] : memberNames) {
        if (key != name)
            continue;
        if (kind == windowReady) {
            // nlohmann parses non-negative integers as unsigned, so negative and fractional
            // numbers are refused here.
            if (!value.is_number_unsigned())
                return std::nullopt;
            return ConsoleProcessMessage{kind, {}, value.get<uint64_t>()};
        }
        if (kind == sessionCookies) {
            auto cookies = cookiesOf(value);
            if (!cookies)
                return std::nullopt;
            return ConsoleProcessMessage{kind, {}, 0, std::move(*cookies)};
        }
        if (!value.is_string())
            return std::nullopt;
        return ConsoleProcessMessage{kind, value.get<std::string>(), 0};
    }
    // A member name that matches no kind is refused.
    return std::nullopt;
}

std::vector<std::string> ConsoleProcessArguments::encoded() const
{
    // --channel always comes first; --path and --embedded are added only when set.
    std::vector<std::string> arguments{"--channel", std::to_string(channel)};
    if (path) {
        arguments.emplace_back("--path");
        arguments.push_back(*path);
    }
    if (embedded)
        arguments.emplace_back("--embedded");
    return arguments;
}

std::optional<ConsoleProcessArguments> ConsoleProcessArguments::parse(const std::vector<std::string_view>& arguments)
{
    ConsoleProcessArguments parsed;
    for (size_t index = 0; index < arguments.size(); ++index) {
        const std::string_view name = arguments[index];
        // A second --embedded skips this branch and ends in refusal below, as does any other
        // repeated option.
        if (name == "--embedded" && !parsed.embedded) {
            parsed.embedded = true;
            continue;
        }
        // Every option except --embedded needs a value after it, so a name in the last place is
        // refused.
        if (index + 1 == arguments.size())
            return std::nullopt;
        const std::string_view value = arguments[++index];
        if (name == "--path" && !parsed.path) {
            parsed.path = std::string(value);
        } else if (name == "--channel" && parsed.channel < 0) {
            int number = 0;
            const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
            // The whole value must be a decimal number above 2. For example, "3" passes, while
            // "2", "3x" and " 3" fail.
            if (error != std::errc() || end != value.data() + value.size() || number <= 2)
                return std::nullopt;
            parsed.channel = number;
        } else {
            return std::nullopt;
        }
    }
    // A channel still below zero means --channel never appeared.
    if (parsed.channel < 0)
        return std::nullopt;
    return parsed;
}

std::vector<ConsoleProcessMessage> ConsoleProcessReader::read(std::string_view bytes)
{
    std::vector<ConsoleProcessMessage> messages;
    while (!bytes.empty()) {
        const size_t end = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, end);
        // While a line is being dropped, its bytes are ignored up to its newline, however many
        // reads they span.
        if (!droppingLine_)
            pending_.append(piece);
        // Once a line passes maximumLineBytes, what was gathered is freed and the rest of that
        // line is skipped. This keeps pending_ from growing past the limit plus one read's piece.
        if (pending_.size() > ConsoleProcessMessage::maximumLineBytes) {
            pending_.clear();
            droppingLine_ = true;
        }
        // With no newline in what is left, the partial line waits in pending_ for the next read.
        if (end == std::string_view::npos)
            break;
        if (!droppingLine_) {
            // A line that does not decode is dropped without notice, and the lines after it are
            // still read.
            if (auto message = ConsoleProcessMessage::decode(pending_))
                messages.push_back(std::move(*message));
        }
        pending_.clear();
        // Clearing the flag here means the next line starts fresh, even after a dropped one.
        droppingLine_ = false;
        bytes.remove_prefix(end + 1);
    }
    return messages;
}

} // namespace tessimor
