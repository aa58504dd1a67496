#include "JsonWriter.h"

#include "UnicodeText.h"

#include <rapidjson/writer.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace tessimor {
namespace {

constexpr uint64_t everyByte = 0x0101010101010101;
constexpr uint64_t highBits = 0x8080808080808080;

constexpr uint64_t zeroBytes(uint64_t word)
{
    return (word - everyByte) & ~word & highBits;
}

// Whether the eight bytes are printable ASCII other than quote and backslash.
// Each test is exact for the word as a whole.
constexpr bool isPlainAscii(uint64_t word)
{
    const uint64_t controlOrHigh = (word - everyByte * 0x20) | word;
    return ((controlOrHigh & highBits) | zeroBytes(word ^ (everyByte * '"')) | zeroBytes(word ^ (everyByte * '\\')))
        == 0;
}

// Whether JSON takes the text as it is between quotes: UTF-8 without control
// characters, quotes or backslashes. Most texts of the state files are short
// and ASCII: they are checked eight bytes at a time, the last eight padded
// with a plain letter.
bool isPlain(std::string_view text)
{
    size_t offset = 0;
    for (; offset + sizeof(uint64_t) <= text.size(); offset += sizeof(uint64_t)) {
        uint64_t word = 0;
        std::memcpy(&word, text.data() + offset, sizeof word);
        if (!isPlainAscii(word))
            break;
    }
    const auto rest = text.substr(offset);
    if (rest.size() < sizeof(uint64_t)) {
        uint64_t word = everyByte * 'A';
        std::memcpy(&word, rest.data(), rest.size());
        if (isPlainAscii(word))
            return true;
    }
    for (const char character : rest) {
        const auto byte = static_cast<unsigned char>(character);
        if (byte < 0x20 || byte == '"' || byte == '\\')
            return false;
    }
    return UnicodeText::isValidUtf8(rest);
}

// RapidJSON's writer appends each value it writes (a text that needs escaping,
// a number) to the output, through this stream.
struct Appender {
    using Ch = char;
    std::string& output;

    void Put(char byte) { output += byte; }
    void Flush() { }
};

using ValueWriter = rapidjson::Writer<Appender>;

} // namespace

JsonWriter::JsonWriter(size_t expectedSize)
{
    output_.reserve(expectedSize);
}

JsonWriter::~JsonWriter() = default;

void JsonWriter::put(char punctuation)
{
    output_ += punctuation;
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
        output_ += '"';
        output_ += text;
        output_ += '"';
        return;
    }
    // RapidJSON copies the bytes it does not escape as they are, and measures
    // a text in 32 bits.
    if (text.size() > std::numeric_limits<rapidjson::SizeType>::max() || !UnicodeText::isValidUtf8(text)) {
        refused_ = true;
        return;
    }
    Appender appender{output_};
    ValueWriter(appender).String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

void JsonWriter::boolean(bool value)
{
    separate();
    output_ += value ? "true" : "false";
    written_ = true;
}

void JsonWriter::integer(int64_t value)
{
    separate();
    char digits[24];
    const auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
    output_.append(digits, end);
    written_ = true;
}

void JsonWriter::number(double value)
{
    separate();
    if (std::isfinite(value)) {
        Appender appender{output_};
        ValueWriter(appender).Double(value);
    } else {
        refused_ = true;
    }
    written_ = true;
}

std::optional<std::string_view> JsonWriter::finished() const
{
    if (refused_ || depth_ != 0 || output_.empty())
        return std::nullopt;
    return output_;
}

} // namespace tessimor
