#include "JsonFields.h"
#include "MacBridgeRecords.h"
#include "StreamedJson.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

using namespace tessimor;
using nlohmann::json;

namespace {

const std::string account = "0123456789abcdef0123456789abcdef";
const std::string credential = "ts_im_abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123_-K";
const std::string draftId = "6F9619FF-8B86-D011-B42D-00C04FC964FF";

MacBridgeGrant sampleGrant()
{
    return {"https://app.tessimor.ai", credential, account, 1'700'000'060'000};
}

json grantJson()
{
    return json::parse(R"({"origin": "https://app.tessimor.ai",
        "credential": "ts_im_abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123_-K",
        "accountId": "0123456789abcdef0123456789abcdef",
        "expiresAt": 1700000060000})");
}

json draftJson()
{
    return json::parse(R"({"id": "6F9619FF-8B86-D011-B42D-00C04FC964FF", "body": "Hello",
        "recipient": "+14155550100"})");
}

json receiptJson()
{
    return json::parse(R"({"id": "6F9619FF-8B86-D011-B42D-00C04FC964FF",
        "accountId": "0123456789abcdef0123456789abcdef", "state": "sent", "acknowledged": true})");
}

std::set<std::string> keysOf(const json& object)
{
    std::set<std::string> keys;
    for (const auto& [key, value] : object.items())
        keys.insert(key);
    return keys;
}

// One way to spoil a valid JSON object, and what it shows.
struct Spoiling {
    std::string name;
    std::string key;
    json value; // the value put under `key`; a discarded value removes the key
};

json spoiled(json object, const Spoiling& spoiling)
{
    if (spoiling.value.is_discarded())
        object.erase(spoiling.key);
    else
        object[spoiling.key] = spoiling.value;
    return object;
}

const json removed = json(json::value_t::discarded);

} // namespace

// Grant

TEST(MacBridgeGrantJson, IsAnObjectOfExactlyFourKeysWithAnIntegerExpiry)
{
    const auto encoded = json::parse(encodeJson(sampleGrant()));
    EXPECT_EQ(keysOf(encoded), (std::set<std::string>{"origin", "credential", "accountId", "expiresAt"}));
    EXPECT_EQ(encoded, grantJson());
    EXPECT_TRUE(encoded["expiresAt"].is_number_integer());
}

TEST(MacBridgeGrantJson, DecodesTheWrittenForm)
{
    EXPECT_EQ(decodeJson<MacBridgeGrant>(grantJson().dump()), sampleGrant());
}

TEST(MacBridgeGrantJson, RoundTripsTheWholeSigned64BitRange)
{
    for (const int64_t expiresAt :
        {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min(), int64_t{0}, int64_t{-1}}) {
        auto grant = sampleGrant();
        grant.expiresAt = expiresAt;
        EXPECT_EQ(decodeJson<MacBridgeGrant>(encodeJson(grant)), grant) << expiresAt;
    }
    EXPECT_EQ(decodeJson<MacBridgeGrant>(R"({"origin": "", "credential": "", "accountId": "",
                  "expiresAt": 9223372036854775807})")
                  .expiresAt,
        std::numeric_limits<int64_t>::max());
}

TEST(MacBridgeGrantJson, RejectsMissingKeysAndValuesOfTheWrongType)
{
    const std::vector<Spoiling> cases = {
        {"origin missing", "origin", removed},
        {"credential missing", "credential", removed},
        {"accountId missing", "accountId", removed},
        {"expiresAt missing", "expiresAt", removed},
        {"expiresAt with a fraction", "expiresAt", json::parse("1.5")},
        {"expiresAt written as a fraction", "expiresAt", json::parse("1700000060000.0")},
        {"expiresAt with an exponent", "expiresAt", json::parse("1e12")},
        {"expiresAt as a string", "expiresAt", "1700000060000"},
        {"expiresAt one above int64 max", "expiresAt", json::parse("9223372036854775808")},
        {"expiresAt above uint64 max", "expiresAt", json::parse("18446744073709551616")},
        {"expiresAt one below int64 min", "expiresAt", json::parse("-9223372036854775809")},
        {"expiresAt as a boolean", "expiresAt", true},
        {"expiresAt null", "expiresAt", nullptr},
        {"origin as a number", "origin", 1},
        {"credential null", "credential", nullptr},
        {"accountId as an array", "accountId", json::array({account})},
    };
    for (const auto& spoiling : cases)
        EXPECT_THROW(decodeJson<MacBridgeGrant>(spoiled(grantJson(), spoiling).dump()), JsonDecodingError)
            << spoiling.name;
}

TEST(MacBridgeGrantJson, RejectsTextThatIsNotAnObject)
{
    for (const std::string text : {"[]", "null", "\"grant\"", "42", "", "{", "{\"origin\": }"})
        EXPECT_THROW(decodeJson<MacBridgeGrant>(text), JsonDecodingError) << text;
}

// Draft

TEST(MacBridgeDraftJson, IsAnObjectOfItsThreeFieldsAndRoundTrips)
{
    const MacBridgeDraft draft{draftId, "Hello", "+14155550100"};
    EXPECT_EQ(json::parse(encodeJson(draft)), draftJson());
    EXPECT_EQ(decodeJson<MacBridgeDraft>(draftJson().dump()), draft);

    const MacBridgeDraft unusual{"", "Line one\nline \"two\" \xF0\x9F\x98\x80", "Person@Example.COM"};
    EXPECT_EQ(decodeJson<MacBridgeDraft>(encodeJson(unusual)), unusual);
}

TEST(MacBridgeDraftJson, RejectsMissingKeysAndValuesOfTheWrongType)
{
    const std::vector<Spoiling> cases = {
        {"id missing", "id", removed},
        {"body missing", "body", removed},
        {"recipient missing", "recipient", removed},
        {"id as a number", "id", 7},
        {"body null", "body", nullptr},
        {"recipient as an object", "recipient", json::object()},
    };
    for (const auto& spoiling : cases)
        EXPECT_THROW(decodeJson<MacBridgeDraft>(spoiled(draftJson(), spoiling).dump()), JsonDecodingError)
            << spoiling.name;
}

// Receipt state and receipt

TEST(MacBridgeReceiptStateJson, IsWrittenAndReadAsItsText)
{
    const std::vector<std::pair<MacReceiptState, std::string>> cases = {
        {MacReceiptState::sent, "sent"},
        {MacReceiptState::uncertain, "uncertain"},
        {MacReceiptState::rejected, "rejected"},
    };
    for (const auto& [state, text] : cases) {
        EXPECT_EQ(textValue(state), text);
        EXPECT_EQ(receiptStateNamed(text), state) << text;
        const MacBridgeReceipt receipt{draftId, account, state, false};
        EXPECT_EQ(json::parse(streamedJson(receipt)).at("state"), json(text)) << text;
    }
    EXPECT_EQ(receiptStateNamed("Sent"), std::nullopt);
}

TEST(MacBridgeReceiptJson, IsAnObjectOfItsFourFieldsAndRoundTrips)
{
    const MacBridgeReceipt receipt{draftId, account, MacReceiptState::sent, true};
    const auto encoded = json::parse(streamedJson(receipt));
    EXPECT_EQ(encoded, receiptJson());
    EXPECT_TRUE(encoded["acknowledged"].is_boolean());

    for (const auto state : {MacReceiptState::sent, MacReceiptState::uncertain, MacReceiptState::rejected})
        for (const bool acknowledged : {false, true}) {
            const MacBridgeReceipt each{draftId, account, state, acknowledged};
            EXPECT_EQ(streamedRecord<MacBridgeReceiptReader>(streamedJson(each)), each);
        }
}

// A ledger's receipts are read whole only when written in the form that
// receiptJsonShape names; in any other they are read, slowly, one by one.
TEST(MacBridgeReceiptJson, IsWrittenInTheFormItsShapeNames)
{
    const auto written
        = nlohmann::ordered_json::parse(streamedJson(MacBridgeReceipt{draftId, account, MacReceiptState::sent, true}));
    ASSERT_EQ(written.size(), receiptJsonShape.size());
    size_t index = 0;
    for (const auto& [key, value] : written.items()) {
        EXPECT_EQ(key, receiptJsonShape[index].key);
        const auto kind = value.is_string() ? JsonScalar::Kind::text
            : value.is_boolean()            ? JsonScalar::Kind::boolean
                                            : JsonScalar::Kind::null;
        EXPECT_EQ(kind, receiptJsonShape[index].kind) << key;
        ++index;
    }
}

TEST(MacBridgeReceiptJson, RejectsMissingKeysUnknownStatesAndBooleansOtherThanTrueOrFalse)
{
    const std::vector<Spoiling> cases = {
        {"id missing", "id", removed},
        {"accountId missing", "accountId", removed},
        {"state missing", "state", removed},
        {"acknowledged missing", "acknowledged", removed},
        {"state in capitals", "state", "Sent"},
        {"state empty", "state", ""},
        {"state of another enumeration", "state", "submitted"},
        {"state padded", "state", " sent"},
        {"state as its case number", "state", 0},
        {"state null", "state", nullptr},
        {"acknowledged as 1", "acknowledged", 1},
        {"acknowledged as 0", "acknowledged", 0},
        {"acknowledged as a string", "acknowledged", "true"},
        {"acknowledged null", "acknowledged", nullptr},
        {"id as a number", "id", 1},
        {"accountId null", "accountId", nullptr},
    };
    for (const auto& spoiling : cases)
        EXPECT_THROW(streamedRecord<MacBridgeReceiptReader>(spoiled(receiptJson(), spoiling).dump()), JsonDecodingError)
            << spoiling.name;
}

// Failure

TEST(MacBridgeFailure, DescribesEachCaseWithItsOneSentence)
{
    const std::vector<std::pair<MacBridgeFailure::Case, std::string>> cases = {
        {MacBridgeFailure::invalid, "The Mac connection or draft is invalid. Nothing was sent."},
        {MacBridgeFailure::changed, "This Mac connection changed or paused. Nothing was sent."},
        {MacBridgeFailure::journal, "Could not confirm the saved receipt. Check Messages before continuing."},
    };
    for (const auto& [failureCase, sentence] : cases) {
        try {
            throw MacBridgeFailure(failureCase);
        } catch (const std::exception& error) {
            EXPECT_EQ(std::string(error.what()), sentence);
        }
    }
}

TEST(MacBridgeFailure, IsEqualExactlyWhenTheCaseIsEqual)
{
    const std::vector<MacBridgeFailure::Case> all
        = {MacBridgeFailure::invalid, MacBridgeFailure::changed, MacBridgeFailure::journal};
    for (const auto left : all)
        for (const auto right : all) {
            EXPECT_EQ(MacBridgeFailure(left) == MacBridgeFailure(right), left == right);
            EXPECT_EQ(MacBridgeFailure(left).failureCase(), left);
        }
}
