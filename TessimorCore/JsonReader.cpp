#include "JsonReader.h"

#include "UnicodeText.h"

#include <rapidjson/reader.h>

#include <array>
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

// The length of the number in JSON's grammar that starts at `offset`.
size_t numberLength(std::string_view text, size_t offset)
{
    size_t end = offset;
    const auto digits = [&] {
        while (end < text.size() && text[end] >= '0' && text[end] <= '9')
            ++end;
    };
    if (end < text.size() && text[end] == '-')
        ++end;
    digits();
    if (end < text.size() && text[end] == '.') {
        ++end;
        digits();
    }
    if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
        ++end;
        if (end < text.size() && (text[end] == '+' || text[end] == '-'))
            ++end;
        digits();
    }
    return end - offset;
}

// RapidJSON refuses a few numbers whose double is finite: a zero with an
// exponent past 308 (0e400) and integers written out in full just below the
// largest double. The number at `offset` is written again as the same double
// in a form RapidJSON takes, still with a fraction or an exponent, padded with
// blanks to its length. False when it is truly too large.
bool rewriteLargeNumber(std::string& text, size_t offset)
{
    const size_t length = numberLength(text, offset);
    const double value = decimalValue(std::string_view(text).substr(offset, length));
    if (!std::isfinite(value))
        return false;
    std::array<char, 32> written{};
    std::string_view replacement;
    if (value == 0) {
        replacement = std::signbit(value) ? "-0.0" : "0.0";
    } else {
        const auto result = std::to_chars(written.data(), written.data() + written.size(), value);
        replacement = std::string_view(written.data(), static_cast<size_t>(result.ptr - written.data()));
    }
    // Only numbers of at least five characters are refused, and every such
    // one that is not zero has over 300 digits.
    if (replacement.size() > length || replacement.find_first_of(".eE") == std::string_view::npos)
        return false;
    text.replace(offset, length, std::string(replacement) + std::string(length - replacement.size(), ' '));
    return true;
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
    bool String(const char* text, rapidjson::SizeType length, bool)
    {
        const std::string_view value(text, length);
        return !(escapes_ && holdsLoneSurrogate(value)) && scalar(JsonScalar::text(value));
    }
    bool Key(const char* text, rapidjson::SizeType length, bool)
    {
        const std::string_view key(text, length);
        if (escapes_ && holdsLoneSurrogate(key))
            return false;
        if (skipped_ == 0)
            open_.back()->key(key);
        return true;
    }
    bool StartObject() { return start(true); }
    bool EndObject(rapidjson::SizeType) { return end(); }
    bool StartArray() { return start(false); }
    bool EndArray(rapidjson::SizeType) { return end(); }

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

// Numbers reach the readers as written, so that they can be read as strictly
// as above. Nothing is validated twice: the whole text is checked as UTF-8
// before parsing.
constexpr unsigned recursiveParse = rapidjson::kParseNumbersAsStringsFlag;
constexpr unsigned iterativeParse = recursiveParse | rapidjson::kParseIterativeFlag;

// The recursive parser is the faster one and uses the call stack for nesting;
// texts nested deeper than this, which the application never writes, go
// through the iterative one, which needs no stack.
constexpr size_t recursionLimit = 256;

enum class Pass { accepted, refused, tooDeep, numberTooLarge };

template <unsigned flags>
Pass parse(const std::string& text, size_t start, JsonContainerReader& root, size_t depthLimit, size_t& errorOffset)
{
    rapidjson::StringStream stream(text.c_str() + start);
    EventDriver driver(root, depthLimit, text.find('\\', start) != std::string::npos);
    rapidjson::Reader reader;
    const auto result = reader.Parse<flags>(stream, driver);
    if (!result.IsError())
        return Pass::accepted;
    if (driver.tooDeep())
        return Pass::tooDeep;
    if (result.Code() == rapidjson::kParseErrorNumberTooBig) {
        errorOffset = start + result.Offset();
        return Pass::numberTooLarge;
    }
    return Pass::refused;
}

} // namespace

bool readJsonObject(const std::string& text, JsonContainerReader& root)
{
    // A NUL byte ends the text for both readers; what follows is never read.
    if (!UnicodeText::isValidUtf8(std::string_view(text).substr(0, text.find('\0'))))
        return false;
    // A byte order mark may open the text.
    const size_t start = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    std::optional<std::string> rewritten;
    bool iterative = false;
    for (;;) {
        const std::string& current = rewritten ? *rewritten : text;
        size_t errorOffset = 0;
        const Pass pass = iterative
            ? parse<iterativeParse>(current, start, root, std::numeric_limits<size_t>::max(), errorOffset)
            : parse<recursiveParse>(current, start, root, recursionLimit, errorOffset);
        switch (pass) {
        case Pass::accepted:
            return true;
        case Pass::refused:
            return false;
        case Pass::tooDeep:
            iterative = true;
            break;
        case Pass::numberTooLarge:
            if (!rewritten)
                rewritten = text;
            if (!rewriteLargeNumber(*rewritten, errorOffset))
                return false;
            break;
        }
    }
}

} // namespace tessimor
