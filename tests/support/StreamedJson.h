#pragma once

// The streaming JSON coders of one record, shaped for tests: the text written,
// and the record read back or a JsonDecodingError.

#include "JsonFields.h"
#include "JsonReader.h"
#include "JsonWriter.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace tessimor {

// The record's JSON text; throws std::invalid_argument when it has none.
template <typename Record>
std::string streamedJson(const Record& record)
{
    JsonWriter writer;
    writeJson(writer, record);
    const auto text = writer.finished();
    if (!text)
        throw std::invalid_argument("the record has no JSON form");
    return std::string(*text);
}

// The record that `Reader` reads from `text`; throws JsonDecodingError when the
// text is not one.
template <typename Reader>
auto streamedRecord(const std::string& text)
{
    auto record = readJsonRecord<Reader>(text);
    if (!record)
        throw JsonDecodingError("not a record of this kind");
    return std::move(*record);
}

} // namespace tessimor
