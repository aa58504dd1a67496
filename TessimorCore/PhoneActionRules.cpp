/*
 * Checks a phone action against shared length limits and then one rule set per kind, returning one
 * user-facing sentence for the first rule broken. systemLink builds a URL only for actions that
 * pass that check at the current time, and only for shortcut, directions and call kinds.
 * appLinkRoute accepts the application's own links only when the host is one of a fixed set of
 * routes and nothing else is present.
 */
#include "PhoneActionRules.h"

#include "RecipientAddress.h"
#include "UnicodeText.h"
#include "Url.h"

#include <array>

namespace tessimor {
namespace {

constexpr size_t titleLimit = 200;
constexpr size_t detailLimit = 4000;
constexpr size_t destinationLimit = 1000;
constexpr size_t shortcutNameLimit = 120;
constexpr double longestEvent = 604800; // seconds
constexpr std::string_view appleMapsHost = "maps.apple.com";
// Matched exactly against the URL host, so case and spelling must agree.
constexpr std::array<std::string_view, 3> appLinkRoutes{"verovovir", "phone", "messages"};

bool fits(std::string_view text, size_t limit)
{
    // The limit counts user-perceived characters, not bytes; a NUL byte fails whatever the length.
    return UnicodeText::characterCount(text) <= limit && !UnicodeText::containsNul(text);
}

bool isBlank(std::string_view text)
{
    return UnicodeText::trimmingWhiteSpaceAndNewlines(text).empty();
}

std::optional<std::string> timedActionMessage(const PhoneAction& action, Instant now)
{
    if (isBlank(action.title))
        return "Give this action a title.";
    // The date must be strictly later than now, so a date equal to now is rejected as well.
    if (!action.date.isFinite() || !(action.date > now))
        return "Choose a future date and time.";
    // Only events need an end: strictly after the start and at most 604800 s later, so a start of
    // 0 with an end of 604800 passes and one of 604801 fails.
    if (action.kind == PhoneActionKind::event
        && (!action.endDate.isFinite() || !(action.endDate > action.date)
            || action.endDate.secondsSince(action.date) > longestEvent))
        return "The event must end after it starts, within seven days.";
    return std::nullopt;
}

std::optional<std::string> shortcutMessage(const PhoneAction& action)
{
    const auto name = UnicodeText::trimmingWhiteSpaceAndNewlines(action.title);
    // The checks apply to the trimmed name, so surrounding white space neither counts toward 120
    // nor fails the check, but a CR or LF inside the name does.
    if (name.empty() || UnicodeText::characterCount(name) > shortcutNameLimit
        || name.find_first_of("\n\r") != std::string_view::npos)
        return "Enter the exact name of a shortcut you created.";
    return std::nullopt;
}

} // namespace

std::optional<std::string> PhoneActionRules::validationMessage(const PhoneAction& action, Instant now)
{
    // The length check runs first for every kind, so an overlong field reports this message even
    // when a kind rule would also fail.
    if (!fits(action.title, titleLimit) || !fits(action.detail, detailLimit)
        || !fits(action.destination, destinationLimit))
        return "Shorten this action or remove invalid characters.";

    switch (action.kind) {
    case PhoneActionKind::message:
        // With false, either an e-mail address or a phone number is accepted as the recipient.
        if (!RecipientAddress::normalized(action.destination, false))
            return "Choose an iMessage email or a phone number with its country code.";
        if (isBlank(action.detail))
            return "Write a message first.";
        return std::nullopt;
    case PhoneActionKind::reminder:
    case PhoneActionKind::event:
    case PhoneActionKind::alarm:
        return timedActionMessage(action, now);
    case PhoneActionKind::call:
        if (!RecipientAddress::normalized(action.destination, true))
            return "Choose a phone number with its country code.";
        return std::nullopt;
    case PhoneActionKind::directions:
        if (isBlank(action.destination))
            return "Enter an address or place.";
        return std::nullopt;
    case PhoneActionKind::shortcut:
        return shortcutMessage(action);
    }
    // Reached only for a value outside the listed enumerators.
    return std::nullopt;
}

std::optional<std::string> PhoneActionRules::systemLink(const PhoneAction& action)
{
    // Validation runs at the current time. Message, reminder, event and alarm kinds yield nothing
    // even when valid.
    if (validationMessage(action, Instant::now()))
        return std::nullopt;
    switch (action.kind) {
    case PhoneActionKind::shortcut:
        // Percent-encoding keeps any character of the title inside the single name value.
        return "shortcuts://run-shortcut?name=" + percentEncodedQueryValue(action.title);
    case PhoneActionKind::directions:
        return "https://" + std::string(appleMapsHost) + "/?daddr=" + percentEncodedQueryValue(action.destination)
            + "&dirflg=d";
    case PhoneActionKind::call:
        // Validation already required this normalisation to yield a value, so the dereference has
        // one.
        return "tel:" + *RecipientAddress::normalized(action.destination, true);
    default:
        return std::nullopt;
    }
}

std::optional<std::string> PhoneActionRules::appLinkRoute(std::string_view text)
{
    const auto url = Url::parse(text);
    if (!url || url->scheme != "tessimor" || !url->host)
        return std::nullopt;
    if (url->hasUserInformation() || url->port || !url->path.empty() || url->query || url->fragment)
        return std::nullopt;
    for (const auto route : appLinkRoutes)
        if (*url->host == route)
            return std::string(route);
    return std::nullopt;
}

} // namespace tessimor
