#pragma once

#include "Instant.h"
#include "Uuid.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tessimor {

// Every record decoder reports bad input as this one error, whatever was wrong
// (not JSON, a missing key, a wrong type, an unknown case text).
class JsonDecodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Strict field readers: a key must be present and hold exactly the JSON type
// the record declares. Integers must be JSON integers, booleans true or false.
namespace JsonFields {

const nlohmann::json& required(const nlohmann::json& object, std::string_view key);
std::string text(const nlohmann::json& object, std::string_view key);
std::optional<std::string> optionalText(const nlohmann::json& object, std::string_view key);
int64_t integer(const nlohmann::json& object, std::string_view key);
bool boolean(const nlohmann::json& object, std::string_view key);
Uuid uuid(const nlohmann::json& object, std::string_view key);
Instant instant(const nlohmann::json& object, std::string_view key);
std::optional<Instant> optionalInstant(const nlohmann::json& object, std::string_view key);
void requireObject(const nlohmann::json& value);

// The case of an enumeration whose text value is `value`; `texts` lists the
// text of each case in declaration order.
template <typename Enumeration, size_t N>
Enumeration caseNamed(const std::string& value, const std::array<std::string_view, N>& texts)
{
    for (size_t index = 0; index < N; ++index)
        if (texts[index] == value)
            return static_cast<Enumeration>(index);
    throw JsonDecodingError("unknown case \"" + value + "\"");
}

} // namespace JsonFields

// Parses UTF-8 JSON text into a record; every failure is a JsonDecodingError.
template <typename Record>
Record decodeJson(std::string_view text)
{
    try {
        return nlohmann::json::parse(text).get<Record>();
    } catch (const nlohmann::json::exception& error) {
        throw JsonDecodingError(error.what());
    }
}

// The record as compact JSON text.
template <typename Record>
std::string encodeJson(const Record& record)
{
    return nlohmann::json(record).dump();
}

} // namespace tessimor
