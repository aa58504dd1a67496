#pragma once

#include <bit>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace tessimor {

// One scalar of a JSON text. A number keeps the kind a strict reader gives it:
// an integer when written without fraction or exponent and inside 64 bits
// (signed when negative), a double otherwise.
class JsonScalar {
public:
    enum class Kind { null, boolean, signedInteger, unsignedInteger, floating, text };

    static JsonScalar null() { return JsonScalar(Kind::null, 0); }
    static JsonScalar boolean(bool value) { return JsonScalar(Kind::boolean, value ? 1 : 0); }
    static JsonScalar signedInteger(int64_t value)
    {
        return JsonScalar(Kind::signedInteger, std::bit_cast<uint64_t>(value));
    }
    static JsonScalar unsignedInteger(uint64_t value) { return JsonScalar(Kind::unsignedInteger, value); }
    static JsonScalar floating(double value) { return JsonScalar(Kind::floating, std::bit_cast<uint64_t>(value)); }
    static JsonScalar text(std::string_view value) { return JsonScalar(Kind::text, value.size(), value.data()); }

    Kind kind() const { return kind_; }
    bool isNull() const { return kind_ == Kind::null; }
    std::optional<bool> boolean() const;
    // The value when it is an integer that fits a signed 64-bit one.
    std::optional<int64_t> integer() const;
    // Any number, as a double.
    std::optional<double> number() const;
    std::optional<std::string_view> text() const
    {
        return kind_ == Kind::text ? std::optional(std::string_view(text_, bits_)) : std::nullopt;
    }

private:
    // Three words, cheap to copy.
    JsonScalar(Kind kind, uint64_t bits, const char* text = nullptr)
        : kind_(kind)
        , bits_(bits)
        , text_(text)
    {
    }

    Kind kind_;
    uint64_t bits_; // the boolean, the integer or the double's bits, or the text's size
    const char* text_;
};

// One member of an object of fixed form: its key and the kind of its value, a
// text or a boolean.
struct JsonShapeField {
    std::string_view key;
    JsonScalar::Kind kind;
};

// Reads one object or array of a JSON text into a record while the parser
// walks through it. A value of the wrong kind does not end the reading: the
// reader notes that the member is refused and goes on, because a later member
// with the same key replaces an earlier one, as in a JSON reader that keeps the
// last; only the end of the container decides.
class JsonContainerReader {
public:
    virtual ~JsonContainerReader() = default;

    // Forgets everything read so far, for a new container.
    virtual void reset() = 0;
    // Objects only: the key of the member whose value comes next.
    virtual void key(std::string_view key) { (void)key; }
    // The next member or element is a scalar.
    virtual void scalar(const JsonScalar& value) = 0;
    // The next member or element is an object (`isObject`) or an array: the
    // reader that takes it, reset, or null to pass over it.
    virtual JsonContainerReader* nested(bool isObject) = 0;
    // Arrays only, before their first element: how many elements the array
    // holds, when the parser knows it, so that a long list is allocated once.
    virtual void expectElements(size_t count) { (void)count; }
    // Objects only: the form in which the application writes every member, if
    // they share one: an object holding exactly these members, in this order.
    // Such a member may then come whole through `shapedMember`, its values in
    // the shape's order, instead of through the calls above; both ways must
    // read the same record. This spares the parser most of its work on a long
    // list of records. The parser hands members over whole only when every
    // member of the object has the form.
    virtual std::span<const JsonShapeField> memberShape() const { return {}; }
    virtual void shapedMember(std::string_view key, std::span<const JsonScalar> values)
    {
        (void)key;
        (void)values;
    }
    // The container last handed to a reader through `nested` has ended; `valid`
    // is what that reader's `ended` answered.
    virtual void nestedEnded(bool valid) { (void)valid; }
    // This container has ended: whether what it held makes a valid record.
    virtual bool ended() = 0;
};

// Parses `text` exactly as strictly as nlohmann/json does (the same texts
// accepted and refused) and hands its top-level value, which must be an
// object, to `root`. True when the text is JSON and `root` found it valid.
// A text in the form the application writes (no white space, no escapes) is
// checked byte by byte; any other goes to a fast parser, which reads up to
// `jsonReadPadding` bytes past the end of the text: a string with that much
// spare capacity is parsed where it stands, any other is copied first.
bool readJsonObject(const std::string& text, JsonContainerReader& root);

inline constexpr size_t jsonReadPadding = 64;

// The record that a `Reader` reads from `text`, whose top level must be an
// object; nothing when the text is not JSON or not such a record.
template <typename Reader>
auto readJsonRecord(const std::string& text) -> std::optional<decltype(std::declval<Reader&>().take())>
{
    Reader reader;
    if (!readJsonObject(text, reader))
        return std::nullopt;
    return reader.take();
}

// The last value that one member of an object was given: valid when that value
// had the member's type, missing when the key never came.
template <typename T>
class JsonMember {
public:
    void reset() { state_ = State::missing; }
    void accept(T value)
    {
        value_ = std::move(value);
        state_ = State::valid;
    }
    // The value to fill in place, counted as given from now on.
    T& accepting()
    {
        state_ = State::valid;
        return value_;
    }
    void refuse() { state_ = State::invalid; }

    // A required member: present with a valid value.
    bool valid() const { return state_ == State::valid; }
    // An optional member: absent or valid.
    bool validOrMissing() const { return state_ != State::invalid; }
    T& value() { return value_; }

private:
    enum class State { missing, valid, invalid };
    T value_{};
    State state_ = State::missing;
};

// A member that must be a text.
inline void readText(JsonMember<std::string>& member, const JsonScalar& value)
{
    if (const auto text = value.text())
        member.accepting().assign(*text);
    else
        member.refuse();
}

// A member that must be true or false.
inline void readBoolean(JsonMember<bool>& member, const JsonScalar& value)
{
    if (const auto boolean = value.boolean())
        member.accept(*boolean);
    else
        member.refuse();
}

// Reads an array of texts into a set; any other element makes it invalid.
class JsonTextSetReader final : public JsonContainerReader {
public:
    void reset() override
    {
        texts_.clear();
        valid_ = true;
    }
    void scalar(const JsonScalar& value) override
    {
        if (const auto text = value.text())
            texts_.emplace(*text);
        else
            valid_ = false;
    }
    JsonContainerReader* nested(bool) override
    {
        valid_ = false;
        return nullptr;
    }
    bool ended() override { return valid_; }

    std::set<std::string> take() { return std::move(texts_); }

private:
    std::set<std::string> texts_;
    bool valid_ = true;
};

// A member that must be the text value of one case of an enumeration;
// `named` gives the case of a text, or nothing.
template <typename Enumeration>
void readCase(JsonMember<Enumeration>& member, const JsonScalar& value,
    std::optional<Enumeration> (*named)(std::string_view text))
{
    const auto text = value.text();
    const auto found = text ? named(*text) : std::nullopt;
    if (found)
        member.accept(*found);
    else
        member.refuse();
}

} // namespace tessimor
