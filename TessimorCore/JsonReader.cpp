#include "JsonReader.h"

#include "UnicodeText.h"

#include <nlohmann/json.hpp>
#include <rapidjson/reader.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <vector>

namespace tessimor {

JsonScalar JsonScalar::boolean(bool value)
{
    JsonScalar scalar(Kind::boolean);
    scalar.boolean_ = value;
    return scalar;
}

JsonScalar JsonScalar::signedInteger(int64_t value)
{
    JsonScalar scalar(Kind::signedInteger);
    scalar.signed_ = value;
    return scalar;
}

JsonScalar JsonScalar::unsignedInteger(uint64_t value)
{
    JsonScalar scalar(Kind::unsignedInteger);
    scalar.unsigned_ = value;
    return scalar;
}

JsonScalar JsonScalar::floating(double value)
{
    JsonScalar scalar(Kind::floating);
    scalar.floating_ = value;
    return scalar;
}

JsonScalar JsonScalar::text(std::string_view value)
{
    JsonScalar scalar(Kind::text);
    scalar.text_ = value;
    return scalar;
}

std::optional<bool> JsonScalar::boolean() const
{
    return kind_ == Kind::boolean ? std::optional(boolean_) : std::nullopt;
}

std::optional<int64_t> JsonScalar::integer() const
{
    if (kind_ == Kind::signedInteger)
        return signed_;
    if (kind_ == Kind::unsignedInteger && unsigned_ <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return static_cast<int64_t>(unsigned_);
    return std::nullopt;
}

std::optional<double> JsonScalar::number() const
{
    switch (kind_) {
    case Kind::signedInteger:
        return static_cast<double>(signed_);
    case Kind::unsignedInteger:
        return static_cast<double>(unsigned_);
    case Kind::floating:
        return floating_;
    default:
        return std::nullopt;
    }
}

std::optional<std::string_view> JsonScalar::text() const
{
    return kind_ == Kind::text ? std::optional(text_) : std::nullopt;
}

namespace {

// The double nearest to a decimal number in JSON's grammar, as strtod gives it
// in the C locale: zero far below the smallest double, infinite far above the
// largest.
double decimalValue(std::string_view number)
{
    double value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error == std::errc() && end == number.data() + number.size())
        return value;
    // Out of range: from_chars leaves the value unset, strtod rounds it.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    const std::string terminated(number);
    return strtod_l(terminated.c_str(), nullptr, cLocale);
}

// A number as a strict reader takes it: an integer when written without
// fraction or exponent and inside 64 bits, a double otherwise. A number whose
// double is not finite makes the whole text unreadable: nothing.
std::optional<JsonScalar> numberScalar(std::string_view number)
{
    const char* first = number.data();
    const char* last = first + number.size();
    if (number.find_first_of(".eE") == std::string_view::npos) {
        if (number.starts_with('-')) {
            int64_t value = 0;
            if (const auto [end, error] = std::from_chars(first, last, value); error == std::errc() && end == last)
                return JsonScalar::signedInteger(value);
        } else {
            uint64_t value = 0;
            if (const auto [end, error] = std::from_chars(first, last, value); error == std::errc() && end == last)
                return JsonScalar::unsignedInteger(value);
        }
    }
    const double value = decimalValue(number);
    if (!std::isfinite(value))
        return std::nullopt;
    return JsonScalar::floating(value);
}

// RapidJSON writes an escaped low surrogate that has no high one before it
// (\uDC00 to \uDFFF) as three bytes that are not UTF-8; a strict reader
// refuses it. Everything else it reads from valid UTF-8 stays valid.
bool holdsLoneSurrogate(std::string_view text)
{
    for (auto at = text.find('\xED'); at != std::string_view::npos; at = text.find('\xED', at + 1))
        if (at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) >= 0xA0)
            return true;
    return false;
}

// Hands the parser's events to the readers of the open containers. The
// containers that no reader takes are passed over, keeping only their depth.
class EventDriver : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, EventDriver> {
public:
    // `escapes`: whether the text holds a backslash at all; without one, no
    // text can hold a surrogate.
    EventDriver(JsonContainerReader& root, size_t depthLimit, bool escapes)
        : root_(root)
        , depthLimit_(depthLimit)
        , escapes_(escapes)
    {
    }

    bool tooDeep() const { return tooDeep_; }

    bool Null() { return scalar(JsonScalar::null()); }
    bool Bool(bool value) { return scalar(JsonScalar::boolean(value)); }
    bool RawNumber(const char* number, rapidjson::SizeType length, bool)
    {
        const auto value = numberScalar(std::string_view(number, length));
        return value && scalar(*value);
    }
    bool String(const char* value, rapidjson::SizeType length, bool) { return text({value, length}); }
    bool Key(const char* value, rapidjson::SizeType length, bool) { return key({value, length}); }
    bool StartObject() { return start(true); }
    bool EndObject(rapidjson::SizeType) { return end(); }
    bool StartArray() { return start(false); }
    bool EndArray(rapidjson::SizeType) { return end(); }

    bool number(const JsonScalar& value) { return scalar(value); }
    bool text(std::string_view value)
    {
        return !(escapes_ && holdsLoneSurrogate(value)) && scalar(JsonScalar::text(value));
    }
    bool key(std::string_view key)
    {
        if (escapes_ && holdsLoneSurrogate(key))
            return false;
        if (skipped_ == 0)
            open_.back()->key(key);
        return true;
    }

private:
    bool scalar(const JsonScalar& value)
    {
        if (skipped_ > 0)
            return true;
        if (open_.empty())
            return false; // the top level is not an object
        open_.back()->scalar(value);
        return true;
    }

    bool start(bool isObject)
    {
        if (++depth_ > depthLimit_) {
            tooDeep_ = true;
            return false;
        }
        if (skipped_ > 0) {
            ++skipped_;
        } else if (open_.empty()) {
            if (!isObject)
                return false;
            root_.reset();
            open_.push_back(&root_);
        } else if (auto* nested = open_.back()->nested(isObject)) {
            open_.push_back(nested);
        } else {
            skipped_ = 1;
        }
        return true;
    }

    bool end()
    {
        --depth_;
        if (skipped_ > 0) {
            --skipped_;
            return true;
        }
        JsonContainerReader* ended = open_.back();
        open_.pop_back();
        const bool valid = ended->ended();
        if (open_.empty())
            return valid;
        open_.back()->nestedEnded(valid);
        return true;
    }

    JsonContainerReader& root_;
    std::vector<JsonContainerReader*> open_;
    size_t skipped_ = 0;
    size_t depth_ = 0;
    size_t depthLimit_;
    bool escapes_;
    bool tooDeep_ = false;
};

// Hands nlohmann/json's events to the same driver, for the few texts the fast
// parser does not take.
class ReferenceEvents {
public:
    explicit ReferenceEvents(EventDriver& driver)
        : driver_(driver)
    {
    }

    bool null() { return driver_.Null(); }
    bool boolean(bool value) { return driver_.Bool(value); }
    bool number_integer(int64_t value) { return driver_.number(JsonScalar::signedInteger(value)); }
    bool number_unsigned(uint64_t value) { return driver_.number(JsonScalar::unsignedInteger(value)); }
    bool number_float(double value, const std::string&) { return driver_.number(JsonScalar::floating(value)); }
    bool string(std::string& value) { return driver_.text(value); }
    bool binary(nlohmann::json::binary_t&) { return false; }
    bool start_object(size_t) { return driver_.StartObject(); }
    bool key(std::string& key) { return driver_.key(key); }
    bool end_object() { return driver_.EndObject(0); }
    bool start_array(size_t) { return driver_.StartArray(); }
    bool end_array() { return driver_.EndArray(0); }
    bool parse_error(size_t, const std::string&, const nlohmann::json::exception&) { return false; }

private:
    EventDriver& driver_;
};

// The text is parsed in place: texts are unescaped where they stand and
// handed over from there, numbers reach the readers as written, so that they
// can be read as strictly as above. Nothing is validated twice: the whole text
// is checked as UTF-8 before parsing.
constexpr unsigned inPlaceParse = rapidjson::kParseInsituFlag | rapidjson::kParseNumbersAsStringsFlag;

// The parser uses the call stack for nesting; texts nested deeper than this,
// which the application never writes, go to nlohmann/json's parser, which
// needs no stack.
constexpr size_t recursionLimit = 256;

enum class Pass { accepted, refused, elsewhere };

// `buffer` is overwritten in the parse.
Pass parseInPlace(std::string& buffer, bool escapes, JsonContainerReader& root)
{
    rapidjson::InsituStringStream stream(buffer.data());
    EventDriver driver(root, recursionLimit, escapes);
    rapidjson::Reader reader;
    const auto result = reader.Parse<inPlaceParse>(stream, driver);
    if (!result.IsError())
        return Pass::accepted;
    // RapidJSON also refuses a few numbers whose double is finite: a zero with
    // an exponent past 308 (0e400) and integers written out in full just below
    // the largest double.
    if (driver.tooDeep() || result.Code() == rapidjson::kParseErrorNumberTooBig)
        return Pass::elsewhere;
    return Pass::refused;
}

} // namespace

bool readJsonObject(const std::string& text, JsonContainerReader& root)
{
    // A NUL byte ends the text for the fast parser; what follows is never read.
    if (!UnicodeText::isValidUtf8(std::string_view(text).substr(0, text.find('\0'))))
        return false;
    // A byte order mark may open the text.
    const size_t start = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    const bool escapes = text.find('\\', start) != std::string::npos;
    std::string buffer(text, start);
    switch (parseInPlace(buffer, escapes, root)) {
    case Pass::accepted:
        return true;
    case Pass::refused:
        return false;
    case Pass::elsewhere:
        break;
    }
    buffer = std::string(); // its memory is not held while the other parser reads
    EventDriver driver(root, std::numeric_limits<size_t>::max(), escapes);
    ReferenceEvents events(driver);
    return nlohmann::json::sax_parse(std::string_view(text), &events);
}

} // namespace tessimor
