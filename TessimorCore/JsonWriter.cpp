#include "JsonWriter.h"

#include "UnicodeText.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cmath>
#include <limits>

namespace tessimor {

struct JsonWriter::Output {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer{buffer};
};

JsonWriter::JsonWriter()
    : output_(std::make_unique<Output>())
{
}

JsonWriter::~JsonWriter() = default;

void JsonWriter::startObject()
{
    output_->writer.StartObject();
}

void JsonWriter::endObject()
{
    output_->writer.EndObject();
}

void JsonWriter::startArray()
{
    output_->writer.StartArray();
}

void JsonWriter::endArray()
{
    output_->writer.EndArray();
}

namespace {

// RapidJSON copies the bytes of a text as they are and measures it in 32 bits.
bool hasJsonForm(std::string_view text)
{
    return text.size() <= std::numeric_limits<rapidjson::SizeType>::max() && UnicodeText::isValidUtf8(text);
}

// An empty view may point nowhere; RapidJSON wants an address.
const char* textData(std::string_view text)
{
    return text.empty() ? "" : text.data();
}

} // namespace

void JsonWriter::key(std::string_view key)
{
    if (!hasJsonForm(key)) {
        refused_ = true;
        key = "";
    }
    output_->writer.Key(textData(key), static_cast<rapidjson::SizeType>(key.size()));
}

void JsonWriter::text(std::string_view value)
{
    if (!hasJsonForm(value)) {
        refused_ = true;
        value = "";
    }
    output_->writer.String(textData(value), static_cast<rapidjson::SizeType>(value.size()));
}

void JsonWriter::boolean(bool value)
{
    output_->writer.Bool(value);
}

void JsonWriter::integer(int64_t value)
{
    output_->writer.Int64(value);
}

void JsonWriter::number(double value)
{
    // RapidJSON writes no text for a number that is not finite, and the
    // structure stays well formed without it; the output is refused anyway.
    if (!std::isfinite(value)) {
        refused_ = true;
        output_->writer.Double(0);
        return;
    }
    output_->writer.Double(value);
}

std::optional<std::string_view> JsonWriter::finished() const
{
    if (refused_ || !output_->writer.IsComplete())
        return std::nullopt;
    return std::string_view(output_->buffer.GetString(), output_->buffer.GetSize());
}

} // namespace tessimor
