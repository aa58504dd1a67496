// The outbox draft record, its two enumerations and their JSON forms.
#include "Instant.h"
#include "JsonFields.h"
#include "MessageDraft.h"
#include "StreamedJson.h"
#include "Uuid.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

using namespace tessimor;
using nlohmann::json;

namespace {

// Both spellings name one UUID. upperId is also the exact text the writer is expected to produce,
// as WritesTheIdInCapitals and ReadsTheIdInEitherCase check.
constexpr auto upperId = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
constexpr auto lowerId = "e621e1f8-c36c-495a-93fc-0c247a3e6e5f";

// Tests compare decoded ids against this parsed value rather than against text, so differences in
// letter case in the input do not affect those comparisons.
Uuid knownId()
{
    return *Uuid::parse(upperId);
}

// A draft with every field set, optionals included.
MessageDraft fullDraft()
{
    // The fractions .25, .5 and .125 are exact in binary, so round-tripped instants can be
    // compared with EXPECT_EQ and no tolerance. The recipient keeps spaces and parentheses and the
    // body holds a newline, so the writer's string escaping is exercised.
    auto draft = MessageDraft::make(
        MessageChannel::whatsapp, "+1 (415) 555-0100", "Hello\nthere", knownId(), Instant{760000000.25});
    // The state, both optional instants and a non-empty note are all set here, so every one of the
    // nine keys appears when this draft is written; WritesEveryFieldUnderItsOwnName depends on
    // that.
    draft.state = MessageState::submitted;
    draft.sendAfter = Instant{760000300.5};
    draft.submittedAt = Instant{760000301.125};
    draft.note = "Submitted to Messages. Delivery is not verified.";
    return draft;
}

// The JSON object of a valid draft without the optional keys.
json minimalObject()
{
    // Built as an nlohmann object so a test can replace or erase a single key and dump it again.
    // The note is present though empty because EveryOtherKeyIsRequired shows note is required. The
    // text of createdAt is searched for by RejectsNumbersBeyondTheRangeOfAnInstant, so changing it
    // breaks that test.
    return json{
        {"id", upperId},
        {"channel", "messages"},
        {"recipient", "+14155550100"},
        {"body", "Hello"},
        {"state", "draft"},
        {"createdAt", 760000000.5},
        {"note", ""},
    };
}

// Decodes through the streaming reader. The tests below expect every malformed, mistyped or
// incomplete input to leave this helper as JsonDecodingError.
MessageDraft decodedDraft(const std::string& text)
{
    return streamedRecord<MessageDraftReader>(text);
}

// Writes with the streaming writer and reparses with nlohmann, so tests can inspect keys and
// values whatever the key order or spacing of the written text.
json objectOf(const MessageDraft& draft)
{
    return json::parse(streamedJson(draft));
}

// A sorted set makes key comparisons independent of the order in which the writer emits keys.
std::set<std::string> keysOf(const json& object)
{
    std::set<std::string> keys;
    for (const auto& item : object.items())
        keys.insert(item.key());
    return keys;
}

} // namespace

// ---------------------------------------------------------------- enumerations

TEST(MessageDraftEnumerations, ChannelTextValuesInDeclarationOrder)
{
    EXPECT_EQ(textValue(MessageChannel::messages), "messages");
    EXPECT_EQ(textValue(MessageChannel::whatsapp), "whatsapp");
    // Comparing the underlying values pins the relative order of the two enumerators, not only
    // their names.
    EXPECT_LT(static_cast<int>(MessageChannel::messages), static_cast<int>(MessageChannel::whatsapp));
}

TEST(MessageDraftEnumerations, StateTextValuesInDeclarationOrder)
{
    // Listed in the expected declaration order. The loop compares each index with the enumerator's
    // underlying value, so inserting or reordering an enumerator fails here;
    // RoundTripsEveryStateAndChannel also relies on uncertain being last.
    const std::vector<std::pair<MessageState, std::string>> cases{
        {MessageState::draft, "draft"},
        {MessageState::queued, "queued"},
        {MessageState::sending, "sending"},
        {MessageState::submitted, "submitted"},
        {MessageState::handedOff, "handedOff"},
        {MessageState::cancelled, "cancelled"},
        {MessageState::failed, "failed"},
        {MessageState::uncertain, "uncertain"},
    };
    for (size_t index = 0; index < cases.size(); ++index) {
        const auto& [state, text] = cases[index];
        EXPECT_EQ(static_cast<size_t>(state), index) << text;
        EXPECT_EQ(textValue(state), text);
        // Checking messageStateNamed against textValue for all eight cases shows that name and
        // value map both ways.
        EXPECT_EQ(messageStateNamed(text), state) << text;
    }
}

TEST(MessageDraftEnumerations, ChannelJsonIsItsTextValue)
{
    EXPECT_EQ(messageChannelNamed("messages"), MessageChannel::messages);
    EXPECT_EQ(messageChannelNamed("whatsapp"), MessageChannel::whatsapp);
    auto draft = fullDraft();
    for (const auto channel : {MessageChannel::messages, MessageChannel::whatsapp}) {
        draft.channel = channel;
        // The written channel must equal textValue(channel), so the JSON form and the
        // enumeration's text cannot drift apart.
        EXPECT_EQ(objectOf(draft).at("channel"), json(textValue(channel)));
    }
}

TEST(MessageDraftEnumerations, UnknownOrMistypedTextIsRejected)
{
    // The rejected values cover a wrong word, wrong capitalisation, empty and space-padded text,
    // and non-string types. Matching is therefore exact and case-sensitive, and a number is not
    // read as an enumerator index.
    for (const auto& value : {json("sms"), json("Messages"), json("WHATSAPP"), json(""), json(" messages"), json(0),
             json(1), json(nullptr), json(true), json::array({"messages"})}) {
        auto object = minimalObject();
        object["channel"] = value;
        EXPECT_THROW(decodedDraft(object.dump()), JsonDecodingError) << value.dump();
    }
    // The all-lowercase and snake_case spellings of handedOff fail as well, so only the exact
    // camelCase text is read for that state.
    for (const auto& value : {json("sent"), json("Queued"), json("handedoff"), json("handed_off"), json(""), json(2),
             json(nullptr), json(false), json::object()}) {
        auto object = minimalObject();
        object["state"] = value;
        EXPECT_THROW(decodedDraft(object.dump()), JsonDecodingError) << value.dump();
    }
}

// ---------------------------------------------------------------- creation

TEST(MessageDraftMake, FreshDraftHasNoPlanNoCommitAndAnEmptyNote)
{
    // With an explicit id and instant, make stores them as given. Everything else starts empty:
    // state draft, no sendAfter, no submittedAt and an empty note.
    const auto draft = MessageDraft::make(MessageChannel::messages, "to", "body", knownId(), Instant{42.5});
    EXPECT_EQ(draft.id, knownId());
    EXPECT_EQ(draft.channel, MessageChannel::messages);
    EXPECT_EQ(draft.recipient, "to");
    EXPECT_EQ(draft.body, "body");
    EXPECT_EQ(draft.state, MessageState::draft);
    EXPECT_EQ(draft.createdAt, Instant{42.5});
    EXPECT_FALSE(draft.sendAfter.has_value());
    EXPECT_FALSE(draft.submittedAt.has_value());
    EXPECT_EQ(draft.note, "");
}

TEST(MessageDraftMake, DefaultsToAFreshRandomIdAndTheCurrentInstant)
{
    const auto before = Instant::now();
    // Without an id and instant, make fills in a fresh random id and the current time, so two
    // calls in a row give different ids.
    const auto first = MessageDraft::make(MessageChannel::whatsapp, "", "");
    const auto second = MessageDraft::make(MessageChannel::whatsapp, "", "");
    const auto after = Instant::now();
    EXPECT_NE(first.id, second.id);
    EXPECT_NE(first.id, Uuid{});
    // A random (version 4, RFC 4122 variant) UUID.
    EXPECT_EQ(first.id.text()[14], '4');
    // In the 36-character canonical text, index 14 holds the version digit and index 19 the
    // variant digit, whose top two bits are binary 10, which gives 8, 9, A or B. Only capitals are
    // listed because the text is written in upper case.
    EXPECT_NE(std::string("89AB").find(first.id.text()[19]), std::string::npos);
    // Both drafts are bracketed between two clock readings. Only <= is asserted because the clock
    // need not advance between calls.
    EXPECT_LE(before, first.createdAt);
    EXPECT_LE(second.createdAt, after);
}

TEST(MessageDraftInstant, CountsSecondsSinceTheFirstOf2001Utc)
{
    // The current time in double seconds comes from system_clock. The 5-second tolerance absorbs
    // the time between the two clock readings.
    const double unixNow = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    // 2001-01-01 00:00:00 UTC is 978307200 seconds after the Unix epoch.
    EXPECT_NEAR(Instant::now().secondsSinceReferenceDate, unixNow - 978307200.0, 5.0);
    // distantPast must lie below -1e10 seconds, far before any instant a draft would realistically
    // hold.
    EXPECT_LT(Instant::distantPast(), Instant{-1e10});
}

TEST(MessageDraftInstant, EveryTimeMustBeFiniteForTheDraftToBeStorable)
{
    EXPECT_TRUE(fullDraft().hasFiniteInstants());
    auto withoutOptionalTimes = fullDraft();
    withoutOptionalTimes.sendAfter.reset();
    withoutOptionalTimes.submittedAt.reset();
    // An absent optional counts as finite, so only the instants that are present are checked.
    EXPECT_TRUE(withoutOptionalTimes.hasFiniteInstants());

    // Each non-finite value goes into one instant at a time, so a failure shows which field the
    // check skipped.
    const double notFinite[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity()};
    for (const double value : notFinite) {
        auto created = fullDraft();
        created.createdAt = Instant{value};
        auto planned = fullDraft();
        planned.sendAfter = Instant{value};
        auto submitted = fullDraft();
        submitted.submittedAt = Instant{value};
        EXPECT_FALSE(created.hasFiniteInstants()) << value;
        EXPECT_FALSE(planned.hasFiniteInstants()) << value;
        EXPECT_FALSE(submitted.hasFiniteInstants()) << value;
    }
}

TEST(MessageDraftEquality, EveryFieldTakesPart)
{
    const auto base = fullDraft();
    EXPECT_EQ(base, fullDraft());

    // Nine copies, one per field. Each differs from base in that field alone, by a minimal change
    // such as one trailing space, one microsecond or a cleared optional, so equality has to
    // compare every field.
    std::vector<MessageDraft> variants(9, base);
    variants[0].id = Uuid::random();
    variants[1].channel = MessageChannel::messages;
    variants[2].recipient += " ";
    variants[3].body += ".";
    variants[4].state = MessageState::uncertain;
    variants[5].createdAt = base.createdAt.advanced(1e-6);
    variants[6].sendAfter.reset();
    // fullDraft sets submittedAt, so dereferencing it here is valid.
    variants[7].submittedAt = base.submittedAt->advanced(-1e-6);
    variants[8].note.clear();
    for (size_t index = 0; index < variants.size(); ++index)
        EXPECT_NE(variants[index], base) << "field " << index;

    // Two drafts that both lack sendAfter compare equal, so an absent optional equals an absent
    // one.
    auto absent = base;
    absent.sendAfter.reset();
    auto alsoAbsent = base;
    alsoAbsent.sendAfter.reset();
    EXPECT_EQ(absent, alsoAbsent);
}

// ---------------------------------------------------------------- JSON: writing

TEST(MessageDraftJson, RoundTrips)
{
    // A made draft carries a random id, the current instant with an arbitrary fraction and no
    // optionals. fullDraft covers the case where every field is present.
    auto draft = MessageDraft::make(MessageChannel::messages, "+14155550100", "Hello");
    EXPECT_EQ(decodedDraft(streamedJson(draft)), draft);
    EXPECT_EQ(decodedDraft(streamedJson(fullDraft())), fullDraft());
}

TEST(MessageDraftJson, RoundTripsEveryStateAndChannel)
{
    for (auto channel : {MessageChannel::messages, MessageChannel::whatsapp}) {
        // Stepping from 0 to uncertain's underlying value reaches every state only while the
        // values are contiguous and uncertain is last, as StateTextValuesInDeclarationOrder
        // checks.
        for (int state = 0; state <= static_cast<int>(MessageState::uncertain); ++state) {
            auto draft = fullDraft();
            draft.channel = channel;
            draft.state = static_cast<MessageState>(state);
            EXPECT_EQ(decodedDraft(streamedJson(draft)), draft) << streamedJson(draft);
        }
    }
}

TEST(MessageDraftJson, WritesEveryFieldUnderItsOwnName)
{
    const auto object = objectOf(fullDraft());
    // The key set must match exactly, so the writer adds no extra key and renames none.
    EXPECT_EQ(keysOf(object),
        (std::set<std::string>{
            "id", "channel", "recipient", "body", "state", "createdAt", "sendAfter", "submittedAt", "note"}));
    EXPECT_EQ(object.at("id"), upperId);
    EXPECT_EQ(object.at("channel"), "whatsapp");
    EXPECT_EQ(object.at("recipient"), "+1 (415) 555-0100");
    EXPECT_EQ(object.at("body"), "Hello\nthere");
    EXPECT_EQ(object.at("state"), "submitted");
    EXPECT_EQ(object.at("note"), "Submitted to Messages. Delivery is not verified.");
}

TEST(MessageDraftJson, WritesInstantsAsNumbersOfSecondsWithTheirFraction)
{
    const auto object = objectOf(fullDraft());
    ASSERT_TRUE(object.at("createdAt").is_number());
    ASSERT_TRUE(object.at("sendAfter").is_number());
    ASSERT_TRUE(object.at("submittedAt").is_number());
    // Exact equality holds because these three fractions have exact binary forms.
    EXPECT_EQ(object.at("createdAt").get<double>(), 760000000.25);
    EXPECT_EQ(object.at("sendAfter").get<double>(), 760000300.5);
    EXPECT_EQ(object.at("submittedAt").get<double>(), 760000301.125);

    // A fraction that has no short binary form survives the text exactly.
    auto draft = fullDraft();
    // The first value has more digits than a double holds, so the writer must emit enough digits
    // to read back the same double. 0.1 must appear in its shortest spelling rather than a long
    // expansion.
    draft.createdAt = Instant{760123456.789012345};
    draft.sendAfter = Instant{-1234.000001};
    draft.submittedAt = Instant{0.1};
    const auto text = streamedJson(draft);
    // The raw text is searched because objectOf would hide how the number was spelled.
    EXPECT_NE(text.find("\"submittedAt\":0.1"), std::string::npos) << text;
    EXPECT_EQ(decodedDraft(text), draft);
}

// Such an instant has no JSON number; writing it as null would make the whole
// file unreadable at the next start, so it has no JSON form at all.
TEST(MessageDraftJson, HasNoFormForAnInstantThatIsNotFinite)
{
    // Field 0 is createdAt, 1 is sendAfter and 2 is submittedAt. The optionals can be dereferenced
    // because fullDraft sets both.
    for (const double seconds : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
             std::numeric_limits<double>::quiet_NaN()}) {
        for (int field = 0; field < 3; ++field) {
            auto draft = fullDraft();
            (field == 0 ? draft.createdAt : field == 1 ? *draft.sendAfter : *draft.submittedAt) = Instant{seconds};
            // Writing fails with std::invalid_argument, not JsonDecodingError, so writing and
            // reading report their errors through different types.
            EXPECT_THROW(streamedJson(draft), std::invalid_argument) << seconds << " in field " << field;
        }
    }
}

TEST(MessageDraftJson, LeavesOutAbsentOptionals)
{
    auto draft = fullDraft();
    draft.sendAfter.reset();
    draft.submittedAt.reset();
    const auto object = objectOf(draft);
    EXPECT_EQ(
        keysOf(object), (std::set<std::string>{"id", "channel", "recipient", "body", "state", "createdAt", "note"}));
    const auto text = streamedJson(draft);
    EXPECT_EQ(text.find("sendAfter"), std::string::npos);
    EXPECT_EQ(text.find("submittedAt"), std::string::npos);
    // Absent optionals are left out rather than written as null; no null appears anywhere in the
    // text.
    EXPECT_EQ(text.find("null"), std::string::npos);

    // Setting only sendAfter writes only that key, so the writer handles each optional on its own.
    draft.sendAfter = Instant{1};
    EXPECT_TRUE(objectOf(draft).contains("sendAfter"));
    EXPECT_FALSE(objectOf(draft).contains("submittedAt"));
}

TEST(MessageDraftJson, WritesTheIdInCapitals)
{
    auto draft = fullDraft();
    draft.id = *Uuid::parse(lowerId);
    // An id parsed from lower case is written in capitals, so the writer normalises case rather
    // than keeping the input's spelling.
    EXPECT_EQ(objectOf(draft).at("id"), upperId);
    // Twenty random ids are checked character by character, so letter digits from any id, not just
    // the fixed one, come out in capitals.
    for (int round = 0; round < 20; ++round) {
        draft.id = Uuid::random();
        const auto text = objectOf(draft).at("id").get<std::string>();
        ASSERT_EQ(text.size(), 36u);
        for (const char character : text)
            EXPECT_TRUE(
                (character >= '0' && character <= '9') || (character >= 'A' && character <= 'F') || character == '-')
                << text;
    }
}

TEST(MessageDraftJson, KeepsUnicodeAndControlCharactersInText)
{
    auto draft = fullDraft();
    // The body mixes a tab, a quote, a backslash, two astral-plane code points and CR LF. The NUL
    // is appended with push_back because a string literal would end at it.
    draft.body = "Tab\there, quote \" and backslash \\, flag \U0001F1EB\U0001F1F7, NUL ";
    draft.body.push_back('\0');
    draft.body += " end\r\n";
    // A recipient that begins with an ideographic space and holds an accented letter must survive
    // unchanged; the reader does not trim or normalise text.
    draft.recipient = "\u3000caf\u00E9@example.com";
    EXPECT_EQ(decodedDraft(streamedJson(draft)), draft);
}

// ---------------------------------------------------------------- JSON: reading

TEST(MessageDraftJson, ReadsAMinimalObject)
{
    const auto draft = decodedDraft(minimalObject().dump());
    EXPECT_EQ(draft.id, knownId());
    EXPECT_EQ(draft.channel, MessageChannel::messages);
    EXPECT_EQ(draft.recipient, "+14155550100");
    EXPECT_EQ(draft.body, "Hello");
    EXPECT_EQ(draft.state, MessageState::draft);
    EXPECT_EQ(draft.createdAt, Instant{760000000.5});
    EXPECT_FALSE(draft.sendAfter.has_value());
    EXPECT_FALSE(draft.submittedAt.has_value());
    EXPECT_EQ(draft.note, "");
}

TEST(MessageDraftJson, ReadsKeysInAnyOrder)
{
    // Two raw string literals are joined. The keys come in the reverse of the written order,
    // createdAt is negative and submittedAt is an integer.
    const auto text = R"({"note":"n","submittedAt":2,"sendAfter":1.5,"createdAt":-3.25,"state":"queued",)"
                      R"("body":"b","recipient":"r","channel":"whatsapp","id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"})";
    const auto draft = decodedDraft(text);
    EXPECT_EQ(draft.id, knownId());
    EXPECT_EQ(draft.channel, MessageChannel::whatsapp);
    EXPECT_EQ(draft.state, MessageState::queued);
    EXPECT_EQ(draft.createdAt, Instant{-3.25});
    EXPECT_EQ(draft.sendAfter, Instant{1.5});
    EXPECT_EQ(draft.submittedAt, Instant{2});
    EXPECT_EQ(draft.note, "n");
}

TEST(MessageDraftJson, ReadsTheIdInEitherCase)
{
    // The third id mixes cases within groups; all three decode to the same value.
    for (const auto* id : {upperId, lowerId, "e621E1F8-c36C-495a-93Fc-0C247a3E6e5F"}) {
        auto object = minimalObject();
        object["id"] = id;
        const auto draft = decodedDraft(object.dump());
        EXPECT_EQ(draft.id, knownId()) << id;
        // Whatever the input case, writing the decoded draft gives the capital form again.
        EXPECT_EQ(objectOf(draft).at("id"), upperId);
    }
}

TEST(MessageDraftJson, ReadsIntegerInstants)
{
    auto object = minimalObject();
    // Assigning integers makes nlohmann emit numbers without a fraction, which the reader must
    // still accept as instants.
    object["createdAt"] = 760000000;
    object["sendAfter"] = -5;
    object["submittedAt"] = 0;
    const auto draft = decodedDraft(object.dump());
    EXPECT_EQ(draft.createdAt, Instant{760000000});
    EXPECT_EQ(draft.sendAfter, Instant{-5});
    EXPECT_EQ(draft.submittedAt, Instant{0});
    // Exponent notation is a JSON number as well.
    const auto exponent = decodedDraft(R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F",)"
                                       R"("channel":"messages","recipient":"","body":"",)"
                                       R"("state":"draft","createdAt":7.6e8,"note":""})");
    // 7.6e8 is exactly 760000000, so exact equality holds.
    EXPECT_EQ(exponent.createdAt, Instant{760000000});
}

TEST(MessageDraftJson, AcceptsEachOptionalOnItsOwnOrMissing)
{
    auto object = minimalObject();
    // Each optional is added alone to the minimal object, so neither depends on the other being
    // present.
    object["sendAfter"] = 10.5;
    auto draft = decodedDraft(object.dump());
    EXPECT_EQ(draft.sendAfter, Instant{10.5});
    EXPECT_FALSE(draft.submittedAt.has_value());

    object = minimalObject();
    object["submittedAt"] = 11.5;
    draft = decodedDraft(object.dump());
    EXPECT_FALSE(draft.sendAfter.has_value());
    EXPECT_EQ(draft.submittedAt, Instant{11.5});
}

TEST(MessageDraftJson, ReadsANullOptionalAsAbsent)
{
    // An optional holding null reads as absent, as a missing one does.
    auto object = minimalObject();
    // Null and absence are read the same way here, although the writer never produces null.
    object["sendAfter"] = nullptr;
    object["submittedAt"] = nullptr;
    const auto draft = decodedDraft(object.dump());
    EXPECT_FALSE(draft.sendAfter.has_value());
    EXPECT_FALSE(draft.submittedAt.has_value());
}

TEST(MessageDraftJson, EveryOtherKeyIsRequired)
{
    // Both optionals are set, so the erased key is the only defect. The note is among the keys, so
    // an empty note still has to be present.
    for (const auto* key : {"id", "channel", "recipient", "body", "state", "createdAt", "note"}) {
        auto object = minimalObject();
        object["sendAfter"] = 1;
        object["submittedAt"] = 2;
        object.erase(key);
        EXPECT_THROW(decodedDraft(object.dump()), JsonDecodingError) << "without " << key;
    }
}

namespace {

// Pairs a key with a value that replaces it in an otherwise valid minimal object.
struct WrongValue {
    const char* key;
    json value;
};

// googletest finds this by argument-dependent lookup and uses it to name each parameter readably
// in failure output.
void PrintTo(const WrongValue& wrong, std::ostream* out)
{
    *out << wrong.key << " = " << wrong.value.dump();
}

} // namespace

class MessageDraftJsonWrongValue : public testing::TestWithParam<WrongValue> { };

TEST_P(MessageDraftJsonWrongValue, RaisesJsonDecodingError)
{
    auto object = minimalObject();
    // For the required keys this replaces a valid value; for sendAfter and submittedAt it adds the
    // key, because minimalObject lacks them.
    object[GetParam().key] = GetParam().value;
    EXPECT_THROW(decodedDraft(object.dump()), JsonDecodingError) << object.dump();
}

// Each entry spoils a single key, so any JsonDecodingError comes from that key's type or content
// alone.
INSTANTIATE_TEST_SUITE_P(MessageDraftJson, MessageDraftJsonWrongValue,
    testing::Values(
        // id: a string holding a canonical UUID, nothing else
        WrongValue{"id", json(12)}, WrongValue{"id", json(nullptr)}, WrongValue{"id", json::array()},
        WrongValue{"id", json("")}, WrongValue{"id", json("not-a-uuid")},
        WrongValue{"id", json("E621E1F8-C36C-495A-93FC-0C247A3E6E5")}, // 35 characters
        WrongValue{"id", json("E621E1F8-C36C-495A-93FC-0C247A3E6E5F0")}, // 37 characters
        WrongValue{"id", json("E621E1F8C36C495A93FC0C247A3E6E5F")}, // no hyphens
        WrongValue{"id", json("{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}")},
        WrongValue{"id", json("G621E1F8-C36C-495A-93FC-0C247A3E6E5F")}, // not hexadecimal
        WrongValue{"id", json("E621E1F8-C36C-495A-93FC_0C247A3E6E5F")}, // wrong separator
        WrongValue{"id", json(" E621E1F8-C36C-495A-93FC-0C247A3E6E5F")},
        WrongValue{"id", json("E621E1F8-C36C-495A-93FC-0C247A3E6E5F ")},
        // channel and state: a string among the case texts
        WrongValue{"channel", json("sms")}, WrongValue{"channel", json("Messages")}, WrongValue{"channel", json(0)},
        WrongValue{"channel", json(nullptr)}, WrongValue{"state", json("sent")}, WrongValue{"state", json("Draft")},
        WrongValue{"state", json(1)}, WrongValue{"state", json(nullptr)},
        // text fields: only a string
        WrongValue{"recipient", json(14155550100)}, WrongValue{"recipient", json(nullptr)},
        WrongValue{"recipient", json::array({"+14155550100"})}, WrongValue{"body", json(42)},
        WrongValue{"body", json(true)}, WrongValue{"body", json(nullptr)},
        WrongValue{"body", json::object({{"text", "hi"}})}, WrongValue{"note", json(0)},
        WrongValue{"note", json(nullptr)}, WrongValue{"note", json(false)},
        // instants: only a number
        WrongValue{"createdAt", json("760000000")}, WrongValue{"createdAt", json("2025-01-01T00:00:00Z")},
        WrongValue{"createdAt", json(nullptr)}, WrongValue{"createdAt", json(true)},
        WrongValue{"createdAt", json::array({1})}, WrongValue{"createdAt", json::object()},
        WrongValue{"sendAfter", json("760000300")}, WrongValue{"sendAfter", json(false)},
        WrongValue{"sendAfter", json::object()}, WrongValue{"submittedAt", json("2025-01-01T00:00:00Z")},
        WrongValue{"submittedAt", json(true)}, WrongValue{"submittedAt", json::array()}));

TEST(MessageDraftJson, RejectsWhatIsNotAnObjectOrNotJson)
{
    // The list covers empty text, JSON that is not an object, truncated text, an object missing
    // required keys, an object inside an array, a missing value and single-quoted keys.
    for (const auto* text : {"", "null", "[]", "42", "\"draft\"", "{", "{}", "[{\"id\":1}]", "{\"id\":}", "{'id':'x'}"})
        EXPECT_THROW(decodedDraft(text), JsonDecodingError) << text;
}

TEST(MessageDraftJson, RejectsInvalidUtf8AndTrailingGarbage)
{
    auto text = minimalObject().dump();
    auto broken = text;
    // The two bytes 0xFF and 0xFE never occur in valid UTF-8, so the reader must validate the
    // bytes of strings and not only the JSON structure.
    broken.replace(broken.find("Hello"), 5, "He\xff\xfeo");
    EXPECT_THROW(decodedDraft(broken), JsonDecodingError);
    // Both a single stray character and a second complete object are refused, so the reader
    // requires the input to end after one object.
    EXPECT_THROW(decodedDraft(text + "x"), JsonDecodingError);
    EXPECT_THROW(decodedDraft(text + text), JsonDecodingError);
}

TEST(MessageDraftJson, RejectsNumbersBeyondTheRangeOfAnInstant)
{
    auto text = minimalObject().dump();
    // The length 11 is that of "760000000.5". The replacement 1e400 is valid JSON syntax but
    // beyond the range of a double.
    const auto at = text.find("760000000.5");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 11, "1e400");
    EXPECT_THROW(decodedDraft(text), JsonDecodingError) << text;
}
