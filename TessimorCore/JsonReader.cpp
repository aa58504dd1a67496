#include "JsonReader.h"

#include "JsonBytes.h"
#include "UnicodeText.h"

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>
#include <utility>
#include <vector>

namespace tessimor {

std::optional<bool> JsonScalar::boolean() const
{
    return kind_ == Kind::boolean ? std::optional(bits_ != 0) : std::nullopt;
}

std::optional<int64_t> JsonScalar::integer() const
{
    if (kind_ == Kind::signedInteger)
        return std::bit_cast<int64_t>(bits_);
    if (kind_ == Kind::unsignedInteger && bits_ <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return static_cast<int64_t>(bits_);
    return std::nullopt;
}

std::optional<double> JsonScalar::number() const
{
    switch (kind_) {
    case Kind::signedInteger:
        return static_cast<double>(std::bit_cast<int64_t>(bits_));
    case Kind::unsignedInteger:
        return static_cast<double>(bits_);
    case Kind::floating:
        return std::bit_cast<double>(bits_);
    default:
        return std::nullopt;
    }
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

bool isJsonSpace(char character)
{
    return character == ' ' || character == '\t' || character == '\n' || character == '\r';
}

std::string_view withoutTrailingSpace(std::string_view token)
{
    while (!token.empty() && isJsonSpace(token.back()))
        token.remove_suffix(1);
    return token;
}

// Whether an escaped text may hold an escaped UTF-16 surrogate (\uD800 to
// \uDFFF), which the fast parser does not check the way a strict reader does.
// It errs on the side of yes.
bool mayEscapeSurrogate(std::string_view raw)
{
    for (auto at = raw.find("\\u"); at != std::string_view::npos; at = raw.find("\\u", at + 1))
        if (at + 2 < raw.size() && (raw[at + 2] == 'd' || raw[at + 2] == 'D'))
            return true;
    return false;
}

namespace ondemand = simdjson::ondemand;

// The containers are walked on the call stack; texts nested deeper than this,
// which the application never writes, go to nlohmann/json's parser, which
// needs no stack.
constexpr size_t depthLimit = 256;

bool walkObject(ondemand::object object, JsonContainerReader* reader, size_t depth);
bool walkArray(ondemand::array array, JsonContainerReader* reader, size_t depth);

// The text of a key that holds no escape, from just after its opening quote to
// the quote before the colon that leads to `value`; nothing otherwise.
std::optional<std::string_view> plainKey(const char* start, const char* value)
{
    const char* end = value;
    while (end > start && isJsonSpace(end[-1]))
        --end;
    if (end == start || *--end != ':')
        return std::nullopt;
    while (end > start && isJsonSpace(end[-1]))
        --end;
    if (end == start || *--end != '"')
        return std::nullopt;
    const std::string_view key(start, static_cast<size_t>(end - start));
    if (key.find('\\') != std::string_view::npos)
        return std::nullopt;
    return key;
}

// Hands one member or element to `reader`; with no reader it is still read in
// full, so that the whole text is checked. False when the fast parser cannot
// decide the text exactly as a strict reader would.
bool walkValue(ondemand::value& value, JsonContainerReader* reader, size_t depth)
{
    ondemand::json_type type;
    if (value.type().get(type) != simdjson::SUCCESS)
        return false;
    std::string_view token = value.raw_json_token();
    switch (type) {
    case ondemand::json_type::object:
    case ondemand::json_type::array: {
        const bool isObject = type == ondemand::json_type::object;
        if (depth == depthLimit)
            return false;
        JsonContainerReader* nested = reader ? reader->nested(isObject) : nullptr;
        if (isObject) {
            ondemand::object object;
            if (value.get_object().get(object) != simdjson::SUCCESS || !walkObject(object, nested, depth + 1))
                return false;
        } else {
            ondemand::array array;
            if (value.get_array().get(array) != simdjson::SUCCESS)
                return false;
            if (nested) {
                size_t count = 0;
                if (array.count_elements().get(count) != simdjson::SUCCESS)
                    return false;
                nested->expectElements(count);
            }
            if (!walkArray(array, nested, depth + 1))
                return false;
        }
        if (nested)
            reader->nestedEnded(nested->ended());
        return true;
    }
    case ondemand::json_type::string: {
        token = withoutTrailingSpace(token);
        if (token.size() < 2 || token.back() != '"')
            return false;
        const auto raw = token.substr(1, token.size() - 2);
        std::string_view text = raw;
        // The parser has checked the whole text as UTF-8 and every text for
        // control characters: one without escapes is taken where it stands.
        if (raw.find('\\') == std::string_view::npos) {
            if (value.get_raw_json_string().error() != simdjson::SUCCESS)
                return false;
        } else if (mayEscapeSurrogate(raw) || value.get_string().get(text) != simdjson::SUCCESS) {
            return false;
        }
        if (reader)
            reader->scalar(JsonScalar::text(text));
        return true;
    }
    case ondemand::json_type::number: {
        // The parser checks the number's grammar; its value is read as a
        // strict reader reads it.
        ondemand::number number;
        if (value.get_number().get(number) != simdjson::SUCCESS)
            return false;
        const auto scalar = numberScalar(withoutTrailingSpace(token));
        if (!scalar)
            return false;
        if (reader)
            reader->scalar(*scalar);
        return true;
    }
    case ondemand::json_type::boolean: {
        bool boolean = false;
        if (value.get_bool().get(boolean) != simdjson::SUCCESS)
            return false;
        if (reader)
            reader->scalar(JsonScalar::boolean(boolean));
        return true;
    }
    case ondemand::json_type::null: {
        bool isNull = false;
        if (value.is_null().get(isNull) != simdjson::SUCCESS || !isNull)
            return false;
        if (reader)
            reader->scalar(JsonScalar::null());
        return true;
    }
    }
    return false;
}

bool walkObject(ondemand::object object, JsonContainerReader* reader, size_t depth)
{
    for (auto field : object) {
        ondemand::field member;
        if (std::move(field).get(member) != simdjson::SUCCESS)
            return false;
        const auto key = plainKey(member.key().raw(), member.value().raw_json_token().data());
        if (!key)
            return false;
        if (reader)
            reader->key(*key);
        if (!walkValue(member.value(), reader, depth))
            return false;
    }
    return true;
}

bool walkArray(ondemand::array array, JsonContainerReader* reader, size_t depth)
{
    for (auto element : array) {
        ondemand::value value;
        if (std::move(element).get(value) != simdjson::SUCCESS || !walkValue(value, reader, depth))
            return false;
    }
    return true;
}

// Reads a text in the form the application writes it: no white space, and
// texts without escapes. For that form a check byte by byte decides exactly
// as a strict reader would, and much faster than a general parser: no index
// of the text's structure is built first, and an object whose reader names
// the form of its members hands each member over whole. Each step answers
// false where the text leaves that form or is not JSON; the general parser
// then decides.
class CompactWalk {
public:
    explicit CompactWalk(std::string_view text)
        : at_(text.data())
        , end_(text.data() + text.size())
    {
    }

    // What `root` answered at the end of the text, or nothing when the text
    // is not in this form.
    std::optional<bool> read(JsonContainerReader& root)
    {
        if (!take('{'))
            return std::nullopt;
        root.reset();
        if (!object(&root, 1) || at_ != end_)
            return std::nullopt;
        return root.ended();
    }

private:
    bool take(char byte)
    {
        if (at_ == end_ || *at_ != byte)
            return false;
        ++at_;
        return true;
    }

    bool take(std::string_view bytes)
    {
        if (static_cast<size_t>(end_ - at_) < bytes.size() || std::memcmp(at_, bytes.data(), bytes.size()) != 0)
            return false;
        at_ += bytes.size();
        return true;
    }

    // The members of an object at `depth`, after its opening brace.
    bool object(JsonContainerReader* reader, size_t depth)
    {
        if (take('}'))
            return true;
        do {
            const auto key = text();
            if (!key || !take(':'))
                return false;
            if (reader)
                reader->key(*key);
            if (!value(reader, depth))
                return false;
        } while (take(','));
        return take('}');
    }

    // The elements of an array at `depth`, after its opening bracket.
    bool array(JsonContainerReader* reader, size_t depth)
    {
        if (take(']'))
            return true;
        do {
            if (!value(reader, depth))
                return false;
        } while (take(','));
        return take(']');
    }

    // How many elements the array whose opening bracket was just taken holds,
    // found by a scan that only follows texts and brackets, much quicker than
    // reading them. The reading that follows checks the text; a count from a
    // text that is not in this form is never used.
    size_t elementCount() const
    {
        if (at_ != end_ && *at_ == ']')
            return 0;
        size_t depth = 0;
        size_t commas = 0;
        for (const char* at = at_; at < end_; ++at) {
            switch (*at) {
            case '"':
                // To the closing quote; a text with an escape is not in this form.
                at += 1 + JsonBytes::plainBytes(at + 1, end_).length;
                if (at == end_ || *at != '"')
                    return 0;
                break;
            case '[':
            case '{':
                ++depth;
                break;
            case ']':
            case '}':
                if (depth == 0)
                    return commas + 1;
                --depth;
                break;
            case ',':
                commas += depth == 0 ? 1 : 0;
                break;
            default:
                break;
            }
        }
        return 0;
    }

    // Hands one member or element of a container at `depth` to `reader`.
    bool value(JsonContainerReader* reader, size_t depth)
    {
        if (at_ == end_)
            return false;
        std::optional<JsonScalar> scalar;
        switch (*at_) {
        case '{':
        case '[':
            return container(reader, depth + 1);
        case '"':
            if (const auto read = text())
                scalar = JsonScalar::text(*read);
            break;
        case 't':
            if (take("true"))
                scalar = JsonScalar::boolean(true);
            break;
        case 'f':
            if (take("false"))
                scalar = JsonScalar::boolean(false);
            break;
        case 'n':
            if (take("null"))
                scalar = JsonScalar::null();
            break;
        default:
            scalar = number();
            break;
        }
        if (!scalar)
            return false;
        if (reader)
            reader->scalar(*scalar);
        return true;
    }

    // An object or array nested at `depth`, within a container read by `reader`.
    bool container(JsonContainerReader* reader, size_t depth)
    {
        if (depth > depthLimit)
            return false;
        const bool isObject = *at_++ == '{';
        JsonContainerReader* nested = reader ? reader->nested(isObject) : nullptr;
        if (isObject) {
            const auto shape = nested ? nested->memberShape() : std::span<const JsonShapeField>();
            if (!(shape.empty() ? object(nested, depth) : shapedObject(*nested, shape, depth)))
                return false;
        } else {
            if (nested)
                nested->expectElements(elementCount());
            if (!array(nested, depth))
                return false;
        }
        if (nested)
            reader->nestedEnded(nested->ended());
        return true;
    }

    // An object at `depth` whose members all have `shape`, after its opening
    // brace, each member handed to `reader` whole; false at the first member
    // of another form.
    bool shapedObject(JsonContainerReader& reader, std::span<const JsonShapeField> shape, size_t depth)
    {
        if (depth == depthLimit)
            return false;
        if (take('}'))
            return true;
        std::vector<JsonScalar> values(shape.size(), JsonScalar::null());
        do {
            const auto key = text();
            if (!key || !take(":{"))
                return false;
            for (size_t index = 0; index < shape.size(); ++index) {
                if ((index > 0 && !take(',')) || !take('"') || !take(shape[index].key) || !take("\":")
                    || !shapedValue(shape[index].kind, values[index]))
                    return false;
            }
            if (!take('}'))
                return false;
            reader.shapedMember(*key, values);
        } while (take(','));
        return take('}');
    }

    // A text or a boolean, as `kind` asks, into `value`.
    bool shapedValue(JsonScalar::Kind kind, JsonScalar& value)
    {
        if (kind == JsonScalar::Kind::text) {
            const auto read = text();
            if (read)
                value = JsonScalar::text(*read);
            return read.has_value();
        }
        const bool isTrue = take("true");
        if (!isTrue && !take("false"))
            return false;
        value = JsonScalar::boolean(isTrue);
        return true;
    }

    // A text without escapes: the UTF-8 between its quotes. (Outside texts,
    // anything but ASCII leaves the grammar.)
    std::optional<std::string_view> text()
    {
        if (!take('"'))
            return std::nullopt;
        // The walk stops too often for the processor to see that it reads the
        // text in order and fetch ahead of it; measured, fetching ahead here
        // takes a third off reading a long ledger.
        __builtin_prefetch(at_ + 512);
        const auto plain = JsonBytes::plainBytes(at_, end_);
        const std::string_view read(at_, plain.length);
        at_ += plain.length;
        // Anything but the closing quote is an escape, a control character or the end.
        if (!take('"') || !(plain.ascii || UnicodeText::isValidUtf8(read)))
            return std::nullopt;
        return read;
    }

    // A number in JSON's grammar, its value read as a strict reader reads it.
    std::optional<JsonScalar> number()
    {
        const char* start = at_;
        take('-');
        if (!take('0') && !digits())
            return std::nullopt;
        if (take('.') && !digits())
            return std::nullopt;
        if (take('e') || take('E')) {
            if (!take('+'))
                take('-');
            if (!digits())
                return std::nullopt;
        }
        return numberScalar(std::string_view(start, static_cast<size_t>(at_ - start)));
    }

    // At least one decimal digit.
    bool digits()
    {
        const char* first = at_;
        while (at_ != end_ && *at_ >= '0' && *at_ <= '9')
            ++at_;
        return at_ != first;
    }

    const char* at_;
    const char* end_;
};

enum class Pass { accepted, refused, elsewhere };

static_assert(jsonReadPadding >= simdjson::SIMDJSON_PADDING);

Pass parseFast(const std::string& text, size_t start, JsonContainerReader& root)
{
    std::optional<simdjson::padded_string> copy;
    simdjson::padded_string_view view;
    if (text.capacity() - text.size() >= jsonReadPadding) {
        view = simdjson::padded_string_view(text.data() + start, text.size() - start, text.capacity() - start);
    } else {
        copy.emplace(text.data() + start, text.size() - start);
        view = *copy;
    }
    ondemand::parser parser;
    ondemand::document document;
    ondemand::object object;
    if (parser.iterate(view).get(document) != simdjson::SUCCESS
        || document.get_object().get(object) != simdjson::SUCCESS)
        return Pass::elsewhere;
    root.reset();
    if (!walkObject(object, &root, 1))
        return Pass::elsewhere;
    // Anything after the object makes the text invalid; the parser reports
    // that it is out of bounds when nothing follows.
    const char* after = nullptr;
    if (document.current_location().get(after) != simdjson::OUT_OF_BOUNDS)
        return Pass::elsewhere;
    return root.ended() ? Pass::accepted : Pass::refused;
}

// Hands nlohmann/json's events to the readers of the open containers, for the
// texts the fast parser leaves to it. The containers that no reader takes are
// passed over, keeping only their depth.
class ReferenceEvents {
public:
    explicit ReferenceEvents(JsonContainerReader& root)
        : root_(root)
    {
    }

    bool null() { return scalar(JsonScalar::null()); }
    bool boolean(bool value) { return scalar(JsonScalar::boolean(value)); }
    bool number_integer(int64_t value) { return scalar(JsonScalar::signedInteger(value)); }
    bool number_unsigned(uint64_t value) { return scalar(JsonScalar::unsignedInteger(value)); }
    bool number_float(double value, const std::string&) { return scalar(JsonScalar::floating(value)); }
    bool string(std::string& value) { return scalar(JsonScalar::text(value)); }
    bool binary(nlohmann::json::binary_t&) { return false; }
    bool start_object(size_t) { return start(true); }
    bool key(std::string& key)
    {
        if (skipped_ == 0)
            open_.back()->key(key);
        return true;
    }
    bool end_object() { return end(); }
    bool start_array(size_t) { return start(false); }
    bool end_array() { return end(); }
    bool parse_error(size_t, const std::string&, const nlohmann::json::exception&) { return false; }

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
};

} // namespace

bool readJsonObject(const std::string& text, JsonContainerReader& root)
{
    // A byte order mark may open the text.
    const size_t start = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    // The form the application writes is read by hand; any other text by the
    // fast parser, and what it cannot decide by nlohmann/json.
    if (const auto compact = CompactWalk(std::string_view(text).substr(start)).read(root))
        return *compact;
    switch (parseFast(text, start, root)) {
    case Pass::accepted:
        return true;
    case Pass::refused:
        return false;
    case Pass::elsewhere:
        break;
    }
    ReferenceEvents events(root);
    return nlohmann::json::sax_parse(std::string_view(text), &events);
}

} // namespace tessimor
