#include "JsonWriter.h"

#include "JsonBytes.h"
#include "UnicodeText.h"

#include <rapidjson/writer.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace tessimor {
namespace {

// Whether JSON takes the text as it is between quotes: UTF-8 without control
// characters, quotes or backslashes. Only a text that is not all ASCII is
// checked as UTF-8.
bool isPlain(std::string_view text)
{
    const auto plain = JsonBytes::plainBytes(text.data(), text.data() + text.size());
    return plain.length == text.size() && (plain.ascii || UnicodeText::isValidUtf8(text));
}

// RapidJSON's writer writes each value (a text that needs escaping, a number)
// straight into room made for it at the end of the output.
struct Characters {
    using Ch = char;
    char* end;

    void Put(char byte) { *end++ = byte; }
    void Flush() { }
};

using ValueWriter = rapidjson::Writer<Characters>;

// The most bytes RapidJSON writes for a double.
constexpr size_t longestNumber = 32;
// The most bytes RapidJSON writes for one byte of a text: \u00XX.
constexpr size_t longestEscape = 6;

} // namespace

JsonWriter::JsonWriter(size_t expectedSize)
    : output_(std::make_unique_for_overwrite<char[]>(std::max<size_t>(expectedSize, 256)))
    , capacity_(std::max<size_t>(expectedSize, 256))
{
}

JsonWriter::~JsonWriter() = default;

char* JsonWriter::room(size_t count)
{
    if (capacity_ - size_ < count) {
        const size_t capacity = std::max(capacity_ * 2, size_ + count);
        auto grown = std::make_unique_for_overwrite<char[]>(capacity);
        std::memcpy(grown.get(), output_.get(), size_);
        output_ = std::move(grown);
        capacity_ = capacity;
    }
    return output_.get() + size_;
}

void JsonWriter::put(char punctuation)
{
    *room(1) = punctuation;
    ++size_;
}

void JsonWriter::append(std::string_view bytes)
{
    std::memcpy(room(bytes.size()), bytes.data(), bytes.size());
    size_ += bytes.size();
}

void JsonWriter::separate()
{
    if (written_)
        put(',');
}

void JsonWriter::startObject()
{
    separate();
    put('{');
    ++depth_;
    written_ = false;
}

void JsonWriter::endObject()
{
    put('}');
    --depth_;
    written_ = true;
}

void JsonWriter::startArray()
{
    separate();
    put('[');
    ++depth_;
    written_ = false;
}

void JsonWriter::endArray()
{
    put(']');
    --depth_;
    written_ = true;
}

void JsonWriter::key(std::string_view key)
{
    separate();
    quoted(key);
    put(':');
    written_ = false;
}

void JsonWriter::text(std::string_view value)
{
    separate();
    quoted(value);
    written_ = true;
}

void JsonWriter::quoted(std::string_view text)
{
    if (isPlain(text)) {
        char* out = room(text.size() + 2);
        out[0] = '"';
        std::memcpy(out + 1, text.data(), text.size());
        out[text.size() + 1] = '"';
        size_ += text.size() + 2;
        return;
    }
    // RapidJSON copies the bytes it does not escape as they are, and measures
    // a text in 32 bits.
    if (text.size() > std::numeric_limits<rapidjson::SizeType>::max() || !UnicodeText::isValidUtf8(text)) {
        refused_ = true;
        return;
    }
    char* start = room(text.size() * longestEscape + 2);
    Characters escaped{start};
    ValueWriter(escaped).String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
    size_ += static_cast<size_t>(escaped.end - start);
}

void JsonWriter::boolean(bool value)
{
    separate();
    append(value ? "true" : "false");
    written_ = true;
}

void JsonWriter::integer(int64_t value)
{
    separate();
    char digits[24];
    const auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
    append({digits, static_cast<size_t>(end - digits)});
    written_ = true;
}

void JsonWriter::number(double value)
{
    separate();
    if (std::isfinite(value)) {
        char* start = room(longestNumber);
        Characters digits{start};
        ValueWriter(digits).Double(value);
        size_ += static_cast<size_t>(digits.end - start);
    } else {
        refused_ = true;
    }
    written_ = true;
}

std::optional<std::string_view> JsonWriter::finished() const
{
    if (refused_ || depth_ != 0 || size_ == 0)
        return std::nullopt;
    return std::string_view(output_.get(), size_);
}

} // namespace tessimor
