/*
 * Strict readers of single members of a JSON object, each throwing a JsonDecodingError that names
 * the key when the member is missing or holds another type. The optional readers treat a missing
 * key and null alike as absent, and otherwise defer to the matching required reader. Every reader
 * first checks that the value is an object.
 */
#include "JsonFields.h"

#include <cmath>
#include <limits>

namespace tessimor::JsonFields {
namespace {

[[noreturn]] void wrongType(std::string_view key, std::string_view expected)
{
    // For example, "\"id\" must be a UUID".
    throw JsonDecodingError("\"" + std::string(key) + "\" must be " + std::string(expected));
}

} // namespace

// An optional key may be left out or hold null; both mean "absent".
static bool isAbsent(const nlohmann::json& object, std::string_view key)
{
    requireObject(object);
    const auto found = object.find(key);
    return found == object.end() || found->is_null();
}

void requireObject(const nlohmann::json& value)
{
    if (!value.is_object())
        throw JsonDecodingError("expected a JSON object");
}

const nlohmann::json& required(const nlohmann::json& object, std::string_view key)
{
    requireObject(object);
    const auto found = object.find(key);
    if (found == object.end())
        throw JsonDecodingError("missing key \"" + std::string(key) + "\"");
    return *found;
}

std::string text(const nlohmann::json& object, std::string_view key)
{
    const auto& value = required(object, key);
    if (!value.is_string())
        wrongType(key, "a string");
    return value.get<std::string>();
}

std::optional<std::string> optionalText(const nlohmann::json& object, std::string_view key)
{
    if (isAbsent(object, key))
        return std::nullopt;
    return text(object, key);
}

// nlohmann/json keeps non-negative integers as unsigned, so those are range-checked here:
// 9223372036854775808 is refused, and 1.0 is refused as not an integer.
int64_t integer(const nlohmann::json& object, std::string_view key)
{
    const auto& value = required(object, key);
    if (value.is_number_unsigned()) {
        if (value.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            wrongType(key, "a signed 64-bit integer");
        return static_cast<int64_t>(value.get<uint64_t>());
    }
    if (!value.is_number_integer())
        wrongType(key, "an integer");
    return value.get<int64_t>();
}

bool boolean(const nlohmann::json& object, std::string_view key)
{
    const auto& value = required(object, key);
    if (!value.is_boolean())
        wrongType(key, "true or false");
    return value.get<bool>();
}

Uuid uuid(const nlohmann::json& object, std::string_view key)
{
    // A non-text value fails in `text` with "must be a string" before the UUID check is reached.
    const auto parsed = Uuid::parse(text(object, key));
    if (!parsed)
        wrongType(key, "a UUID");
    return *parsed;
}

Instant instant(const nlohmann::json& object, std::string_view key)
{
    const auto& value = required(object, key);
    // Any JSON number is taken, so the integer 5 reads as 5.0 seconds; NaN or infinity is refused.
    if (!value.is_number() || !std::isfinite(value.get<double>()))
        wrongType(key, "a finite number of seconds");
    return {value.get<double>()};
}

std::optional<Instant> optionalInstant(const nlohmann::json& object, std::string_view key)
{
    // A present value of the wrong type still throws; only a missing key or null gives nothing.
    if (isAbsent(object, key))
        return std::nullopt;
    return instant(object, key);
}

} // namespace tessimor::JsonFields
