// Members handed over whole: a reader that names the form of its members reads
// the same records whether they come whole or one value at a time, and they
// come whole only from a text in the form the application writes.
#include "JsonReader.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace tessimor;

namespace {

using Pairs = std::map<std::string, std::pair<std::string, bool>>;

// pairShape is the form named to the parser; a pair comes whole only as these two keys in this
// order with these kinds, which is why shapedMember can read values[0] as text and values[1] as a
// boolean.
constexpr std::array<JsonShapeField, 2> pairShape{{
    {"name", JsonScalar::Kind::text},
    {"seen", JsonScalar::Kind::boolean},
}};

// {"name": text, "seen": boolean}, both required; other members are ignored.
class PairReader final : public JsonContainerReader {
public:
    // PairsReader reuses one PairReader for every pair, so both members must be cleared before
    // each object.
    void reset() override
    {
        name_.reset();
        seen_.reset();
    }
    void key(std::string_view key) override { key_ = key; }
    void scalar(const JsonScalar& value) override
    {
        if (key_ == "name")
            readText(name_, value);
        else if (key_ == "seen")
            readBoolean(seen_, value);
    }
    // An object or array under name or seen is refused for that member; nested values under other
    // keys are ignored like their scalars.
    JsonContainerReader* nested(bool) override
    {
        if (key_ == "name")
            name_.refuse();
        else if (key_ == "seen")
            seen_.refuse();
        return nullptr;
    }
    // Both members must have been read with the right kind, so a missing or mistyped member fails
    // the pair.
    bool ended() override { return name_.valid() && seen_.valid(); }

    // Called from PairsReader::nestedEnded only when the pair ended valid.
    std::pair<std::string, bool> take() { return {name_.value(), seen_.value()}; }

private:
    std::string key_;
    JsonMember<std::string> name_;
    JsonMember<bool> seen_;
};

// {key: pair, ...}, counting the pairs that came whole.
class PairsReader final : public JsonContainerReader {
public:
    // Also zeroes whole, so the count covers a single read.
    void reset() override
    {
        pairs_.clear();
        valid_ = true;
        whole = 0;
    }
    void key(std::string_view key) override { key_ = key; }
    // A scalar where a pair object belongs makes the whole object invalid.
    void scalar(const JsonScalar&) override { valid_ = false; }
    // Arrays are refused; every object gets the one shared PairReader, cleared first.
    JsonContainerReader* nested(bool isObject) override
    {
        if (!isObject) {
            valid_ = false;
            return nullptr;
        }
        pair_.reset();
        return &pair_;
    }
    // Naming pairShape lets pairs arrive whole through shapedMember instead of value by value
    // through nested.
    std::span<const JsonShapeField> memberShape() const override { return pairShape; }
    // Counts the whole pairs and stores each under its key, so a later repeat replaces an earlier
    // one, as in nestedEnded.
    void shapedMember(std::string_view key, std::span<const JsonScalar> values) override
    {
        ++whole;
        pairs_[std::string(key)] = {std::string(*values[0].text()), *values[1].boolean()};
    }
    // Ends a pair that was read value by value; key_ still holds that pair's key.
    void nestedEnded(bool valid) override
    {
        if (valid)
            pairs_[key_] = pair_.take();
        else
            valid_ = false;
    }
    bool ended() override { return valid_; }

    Pairs take() { return std::move(pairs_); }
    int whole = 0;

private:
    Pairs pairs_;
    bool valid_ = true;
    std::string key_;
    PairReader pair_;
};

// {"pairs": {...}}
class RootReader final : public JsonContainerReader {
public:
    void reset() override
    {
        inPairs_ = false;
        valid_ = false;
    }
    // Only the member named pairs is read; any other key, or a scalar at the root, is ignored.
    void key(std::string_view key) override { inPairs_ = key == "pairs"; }
    void scalar(const JsonScalar&) override { }
    JsonContainerReader* nested(bool isObject) override
    {
        if (!inPairs_ || !isObject)
            return nullptr;
        pairs.reset();
        return &pairs;
    }
    // valid_ starts false, so a text without a pairs object fails.
    void nestedEnded(bool valid) override { valid_ = valid; }
    bool ended() override { return valid_; }

    PairsReader pairs;

private:
    bool inPairs_ = false;
    bool valid_ = false;
};

// name labels failures; read is nullopt when the read must fail; whole is how many pairs should
// arrive through shapedMember.
struct ShapedCase {
    const char* name;
    std::string pairs; // the object under "pairs"
    std::optional<Pairs> read;
    int whole;
};

} // namespace

TEST(JsonReader, MembersOfTheNamedFormComeWholeOnlyFromACompactTextAndReadTheSame)
{
    const Pairs both{{"a", {"x", true}}, {"b", {"y", false}}};
    // A single deviation from the compact form, even only in the last pair, makes whole 0 for
    // every pair, yet the pairs read are the same. The repeated key counts three whole pairs and
    // keeps the last.
    const std::vector<ShapedCase> cases{
        {"compact", R"({"a":{"name":"x","seen":true},"b":{"name":"y","seen":false}})", both, 2},
        {"empty", "{}", Pairs{}, 0},
        {"a repeated key, the last kept", R"({"a":{"name":"z","seen":false},"a":{"name":"x","seen":true},)"
                                          R"("b":{"name":"y","seen":false}})",
            both, 3},
        {"white space in one", R"({"a":{"name":"x","seen":true},"b":{"name":"y", "seen":false}})", both, 0},
        {"an escape in one", R"({"a":{"name":"\u0078","seen":true},"b":{"name":"y","seen":false}})", both, 0},
        {"another order in the last", R"({"a":{"name":"x","seen":true},"b":{"seen":false,"name":"y"}})", both, 0},
        {"an extra member in the last", R"({"a":{"name":"x","seen":true},"b":{"name":"y","seen":false,"n":1}})",
            both, 0},
        {"a member twice in the last", R"({"a":{"name":"x","seen":true},"b":{"name":"q","name":"y","seen":false}})",
            both, 0},
        {"a missing member in the last", R"({"a":{"name":"x","seen":true},"b":{"name":"y"}})", std::nullopt, 0},
        {"a wrong kind in the last", R"({"a":{"name":"x","seen":true},"b":{"name":"y","seen":"no"}})", std::nullopt,
            0},
        {"a last that is not an object", R"({"a":{"name":"x","seen":true},"b":1})", std::nullopt, 0},
        {"not JSON after a whole member", R"({"a":{"name":"x","seen":true},"b":{"name":"y","seen":false})",
            std::nullopt, 0},
    };
    // The read must succeed exactly when pairs are expected, and whole is compared only then.
    for (const auto& [name, pairs, expected, whole] : cases) {
        RootReader reader;
        const bool valid = readJsonObject(R"({"pairs":)" + pairs + "}", reader);
        EXPECT_EQ(valid ? std::optional(reader.pairs.take()) : std::nullopt, expected) << name;
        if (expected) {
            EXPECT_EQ(reader.pairs.whole, whole) << name;
        }
    }
}
