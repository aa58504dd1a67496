/*
 * Converts phone action kinds and states to and from their text names, builds fresh actions, and
 * maps whole actions to and from JSON objects. The two name tables are the single source for both
 * directions: textValue writes from them and the from_json overloads read against them. The kind
 * and state from_json overloads are what the action decoder calls when it reads the "kind" and
 * "state" fields.
 */
#include "PhoneAction.h"

#include "JsonFields.h"

namespace tessimor {
namespace {

// Order must match the enum declarations, because textValue indexes by the enumerator's integer
// value; for example, call is 4 and maps to "call".
constexpr std::array<std::string_view, 7> kindTexts{
    "message", "reminder", "event", "alarm", "call", "directions", "shortcut"};
constexpr std::array<std::string_view, 5> stateTexts{"pending", "working", "done", "uncertain", "cancelled"};

} // namespace

std::string_view textValue(PhoneActionKind kind)
{
    // at() throws std::out_of_range for a value outside the table rather than reading past it.
    return kindTexts.at(static_cast<size_t>(kind));
}

std::string_view textValue(PhoneActionState state)
{
    return stateTexts.at(static_cast<size_t>(state));
}

PhoneAction PhoneAction::make(PhoneActionKind kind, std::string title, std::string detail, std::string destination,
    Instant date, std::optional<Instant> endDate)
{
    PhoneAction action;
    action.id = Uuid::random();
    action.kind = kind;
    action.title = std::move(title);
    action.detail = std::move(detail);
    action.destination = std::move(destination);
    action.date = date;
    // Without an explicit end, the action lasts defaultDuration: a date 1000 s past the reference
    // gives an end at 4600 s.
    action.endDate = endDate.value_or(date.advanced(defaultDuration));
    // The state is not set here, so it keeps the struct's default, pending.
    action.createdAt = Instant::now();
    return action;
}

void to_json(nlohmann::json& json, PhoneActionKind kind)
{
    json = textValue(kind);
}

void from_json(const nlohmann::json& json, PhoneActionKind& kind)
{
    // A non-string is rejected here, before get<std::string>() would throw its own library error.
    if (!json.is_string())
        throw JsonDecodingError("a kind must be a string");
    // Passes the same table that textValue writes from, so a written name and a read name come
    // from one list.
    kind = JsonFields::caseNamed<PhoneActionKind>(json.get<std::string>(), kindTexts);
}

void to_json(nlohmann::json& json, PhoneActionState state)
{
    json = textValue(state);
}

void from_json(const nlohmann::json& json, PhoneActionState& state)
{
    if (!json.is_string())
        throw JsonDecodingError("a state must be a string");
    state = JsonFields::caseNamed<PhoneActionState>(json.get<std::string>(), stateTexts);
}

void to_json(nlohmann::json& json, const PhoneAction& action)
{
    // Instants are stored as plain seconds since the reference date; kind and state go through the
    // enum overloads above.
    json = {
        {"id", action.id.text()},
        {"kind", action.kind},
        {"title", action.title},
        {"detail", action.detail},
        {"destination", action.destination},
        {"date", action.date.secondsSinceReferenceDate},
        {"endDate", action.endDate.secondsSinceReferenceDate},
        {"state", action.state},
        {"createdAt", action.createdAt.secondsSinceReferenceDate},
        {"note", action.note},
    };
    // The key is written only when the identifier exists, so an action without one has no
    // "systemIdentifier" key at all.
    if (action.systemIdentifier)
        json["systemIdentifier"] = *action.systemIdentifier;
}

void from_json(const nlohmann::json& json, PhoneAction& action)
{
    action.id = JsonFields::uuid(json, "id");
    action.kind = JsonFields::required(json, "kind").get<PhoneActionKind>();
    action.title = JsonFields::text(json, "title");
    action.detail = JsonFields::text(json, "detail");
    action.destination = JsonFields::text(json, "destination");
    action.date = JsonFields::instant(json, "date");
    action.endDate = JsonFields::instant(json, "endDate");
    action.state = JsonFields::required(json, "state").get<PhoneActionState>();
    action.createdAt = JsonFields::instant(json, "createdAt");
    action.note = JsonFields::text(json, "note");
    // Read through optionalText, so the key may be absent.
    action.systemIdentifier = JsonFields::optionalText(json, "systemIdentifier");
}

} // namespace tessimor
