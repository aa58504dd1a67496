/*
 * Checks how PhoneAction is written to and read from JSON, and what PhoneAction::make fills in.
 * Every kind and state maps to one fixed lower-case text. encodeJson is expected to produce the
 * hand-written object from sampleJson, and decodeJson is expected to read it back. Reading must
 * throw JsonDecodingError for a missing key, a wrong type, an unknown case, a non-finite number or
 * text that is not an action object. sampleAction and sampleJson describe the same action, so most
 * tests start from one of them and change a single field or key.
 */
#include "JsonFields.h"
#include "PhoneAction.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace tessimor;
using nlohmann::json;

namespace {

// Listed in declaration order. TextValuesFollowTheDeclaredOrder pairs each entry by index with its
// text, so this order must match the text vectors there.
constexpr std::array allKinds{PhoneActionKind::message, PhoneActionKind::reminder, PhoneActionKind::event,
    PhoneActionKind::alarm, PhoneActionKind::call, PhoneActionKind::directions, PhoneActionKind::shortcut};
constexpr std::array allStates{PhoneActionState::pending, PhoneActionState::working, PhoneActionState::done,
    PhoneActionState::uncertain, PhoneActionState::cancelled};

// The same identifier in two cases. Reading accepts either case, while writing is expected to give
// upperCaseId.
constexpr auto lowerCaseId = "e621e1f8-c36c-495a-93fc-0c247a3e6e5f";
constexpr auto upperCaseId = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";

// An action with every field set to something that tells the fields apart.
PhoneAction sampleAction()
{
    PhoneAction action;
    action.id = *Uuid::parse(lowerCaseId);
    action.kind = PhoneActionKind::event;
    // A non-ASCII letter and a code point beyond the basic plane check that the title survives
    // encoding unchanged.
    action.title = "Dentist \u00E9 \U0001F9B7";
    action.detail = "Bring the card\nand the letter";
    action.destination = "1 Infinite Loop, Cupertino";
    // The fractions .125 and .5 are exact in binary, so the decoded doubles can be compared for
    // exact equality.
    action.date = Instant{700000000.125};
    action.endDate = Instant{700003600.5};
    action.state = PhoneActionState::working;
    // A negative instant, before the reference date, must be written as a plain negative number.
    action.createdAt = Instant{-12.75};
    action.note = "Added to the calendar.";
    action.systemIdentifier = "EK-42";
    return action;
}

// The JSON object of sampleAction() without its systemIdentifier, written by hand.
json sampleJson()
{
    // Typed by hand instead of produced by encodeJson, so any change in the writer shows up as a
    // mismatch. The id is expected in upper case.
    return json{
        {"id", upperCaseId},
        {"kind", "event"},
        {"title", "Dentist \u00E9 \U0001F9B7"},
        {"detail", "Bring the card\nand the letter"},
        {"destination", "1 Infinite Loop, Cupertino"},
        {"date", 700000000.125},
        {"endDate", 700003600.5},
        {"state", "working"},
        {"createdAt", -12.75},
        {"note", "Added to the calendar."},
    };
}

// Collects only top-level key names, so a test can check that no extra key, such as a null
// systemIdentifier, was written.
std::set<std::string> keysOf(const json& object)
{
    std::set<std::string> keys;
    for (const auto& [key, value] : object.items())
        keys.insert(key);
    return keys;
}

// Seconds since 2001-01-01 00:00:00 UTC, computed here from the Unix epoch.
double secondsSince2001Now()
{
    // duration<double> keeps fractional seconds since the system clock's epoch. Subtracting the
    // Unix seconds of 2001-01-01 puts the value on the same scale as Instant.
    const auto unixSeconds = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch());
    return unixSeconds.count() - 978307200.0;
}

} // namespace

TEST(PhoneActionKinds, TextValuesFollowTheDeclaredOrder)
{
    const std::vector<std::string> kindTexts{"message", "reminder", "event", "alarm", "call", "directions", "shortcut"};
    const std::vector<std::string> stateTexts{"pending", "working", "done", "uncertain", "cancelled"};
    for (size_t index = 0; index < allKinds.size(); ++index) {
        EXPECT_EQ(textValue(allKinds[index]), kindTexts[index]);
        // Checks both directions: converting to json gives the bare text, and get<> on that text
        // gives the value back.
        EXPECT_EQ(json(allKinds[index]), json(kindTexts[index]));
        EXPECT_EQ(json(kindTexts[index]).get<PhoneActionKind>(), allKinds[index]);
    }
    for (size_t index = 0; index < allStates.size(); ++index) {
        EXPECT_EQ(textValue(allStates[index]), stateTexts[index]);
        EXPECT_EQ(json(allStates[index]), json(stateTexts[index]));
        EXPECT_EQ(json(stateTexts[index]).get<PhoneActionState>(), allStates[index]);
    }
}

TEST(PhoneActionJson, WritesEveryFieldWithUpperCaseIdAndInstantsAsSecondsSince2001)
{
    auto action = sampleAction();
    auto expected = sampleJson();
    // sampleJson has no systemIdentifier key, so it is added here to match the full sample action.
    expected["systemIdentifier"] = "EK-42";

    // The written text is parsed back into json, so the comparison ignores key order and spacing.
    const auto written = json::parse(encodeJson(action));
    EXPECT_EQ(written, expected);
    // Instants must be written as numbers, not as date strings.
    EXPECT_TRUE(written["date"].is_number());
    EXPECT_TRUE(written["createdAt"].is_number());
}

TEST(PhoneActionJson, LeavesOutAnAbsentSystemIdentifier)
{
    auto action = sampleAction();
    action.systemIdentifier.reset();

    const auto written = json::parse(encodeJson(action));
    EXPECT_EQ(written, sampleJson());
    // Exactly ten keys. An absent identifier is left out, not written as null.
    EXPECT_EQ(keysOf(written),
        (std::set<std::string>{
            "id", "kind", "title", "detail", "destination", "date", "endDate", "state", "createdAt", "note"}));
}

TEST(PhoneActionJson, RoundTripsEveryKindAndStateWithAndWithoutSystemIdentifier)
{
    for (const auto kind : allKinds) {
        for (const auto state : allStates) {
            for (const bool withIdentifier : {false, true}) {
                auto action = sampleAction();
                // A random id on each run checks the writing and parsing of arbitrary hex digits,
                // not just the sample's.
                action.id = Uuid::random();
                action.kind = kind;
                action.state = state;
                // 0.1 has no exact binary form, and the other two instants carry many decimals.
                // Exact equality after the round trip therefore needs the writer to emit enough
                // digits to restore the same double.
                action.date = Instant{0.1};
                action.endDate = Instant{-978307200.000001};
                action.createdAt = Instant{123456789.987654321};
                // An empty string checks that a present but empty identifier stays present and
                // does not turn into nullopt.
                action.systemIdentifier = withIdentifier ? std::optional<std::string>("") : std::nullopt;
                SCOPED_TRACE(encodeJson(action));
                // 7 kinds × 5 states × 2 identifier variants give 70 round trips.
                EXPECT_EQ(decodeJson<PhoneAction>(encodeJson(action)), action);
            }
        }
    }
}

TEST(PhoneActionJson, ReadsTheIdentifierInEitherCase)
{
    // The mixed-case string checks that case is ignored digit by digit.
    for (const auto* text : {lowerCaseId, upperCaseId, "E621e1f8-C36c-495A-93fc-0C247a3E6e5F"}) {
        auto object = sampleJson();
        object["id"] = text;
        SCOPED_TRACE(text);
        const auto action = decodeJson<PhoneAction>(object.dump());
        EXPECT_EQ(action.id, *Uuid::parse(lowerCaseId));
        // Whatever case was read, writing gives upper case.
        EXPECT_EQ(json::parse(encodeJson(action))["id"], upperCaseId);
    }
}

TEST(PhoneActionJson, ReadsAMissingOrNullSystemIdentifierAsAbsent)
{
    auto expected = sampleAction();
    expected.systemIdentifier.reset();
    // sampleJson has no systemIdentifier key, so this line covers the missing-key case.
    EXPECT_EQ(decodeJson<PhoneAction>(sampleJson().dump()), expected);

    auto withNull = sampleJson();
    withNull["systemIdentifier"] = nullptr;
    EXPECT_EQ(decodeJson<PhoneAction>(withNull.dump()), expected);

    auto withText = sampleJson();
    withText["systemIdentifier"] = "";
    // An empty string is kept as a present value, unlike null.
    EXPECT_EQ(decodeJson<PhoneAction>(withText.dump()).systemIdentifier, std::optional<std::string>(""));
}

TEST(PhoneActionJson, ReadsIntegerInstants)
{
    auto object = sampleJson();
    // Integer JSON numbers must be accepted as instants and equal the same value given as a
    // double.
    object["date"] = 0;
    object["endDate"] = -3600;
    object["createdAt"] = 700000000;
    const auto action = decodeJson<PhoneAction>(object.dump());
    EXPECT_EQ(action.date, Instant{0});
    EXPECT_EQ(action.endDate, Instant{-3600});
    EXPECT_EQ(action.createdAt, Instant{700000000});
}

TEST(PhoneActionJson, RejectsAMissingRequiredKey)
{
    for (const auto* key :
        {"id", "kind", "title", "detail", "destination", "date", "endDate", "state", "createdAt", "note"}) {
        auto object = sampleJson();
        // systemIdentifier is added so that the erased key is the only one missing.
        // systemIdentifier is optional and so is not in the list.
        object["systemIdentifier"] = "EK-42";
        object.erase(key);
        SCOPED_TRACE(key);
        EXPECT_THROW(decodeJson<PhoneAction>(object.dump()), JsonDecodingError);
    }
}

TEST(PhoneActionJson, RejectsAValueOfTheWrongTypeOrAnUnknownCase)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // Each pair overwrites one key of sampleJson. The id cases cover wrong types, empty text, no
    // hyphens, a length one short or one long, braces, a leading blank and a non-hex digit. Kind
    // and state texts are compared exactly, so case and blanks both matter.
    const std::vector<std::pair<std::string, json>> cases{
        {"id", 5},
        {"id", nullptr},
        {"id", ""},
        {"id", "E621E1F8C36C495A93FC0C247A3E6E5F0"},
        {"id", "E621E1F8-C36C-495A-93FC-0C247A3E6E5"},
        {"id", "{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}"},
        {"id", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F0"},
        {"id", " E621E1F8-C36C-495A-93FC-0C247A3E6E5F"},
        {"id", "E621E1F8-C36C-495A-93FC-0C247A3E6E5G"},
        {"kind", "Message"},
        {"kind", "messages"},
        {"kind", ""},
        {"kind", " event"},
        {"kind", 0},
        {"kind", nullptr},
        {"state", "Pending"},
        {"state", "sent"},
        {"state", "cancelled "},
        {"state", 1},
        {"title", 5},
        {"title", nullptr},
        {"detail", false},
        {"destination", json::array({"a"})},
        {"note", nullptr},
        {"note", json::object()},
        {"systemIdentifier", 42},
        {"systemIdentifier", true},
        {"date", "700000000"},
        {"date", true},
        {"date", nullptr},
        {"date", nan},
        {"endDate", infinity},
        {"createdAt", -infinity},
    };
    for (const auto& [key, value] : cases) {
        auto object = sampleJson();
        object[key] = value;
        SCOPED_TRACE(key + " = " + value.dump());
        // Decoded from the value itself: JSON text cannot hold a NaN or an infinity.
        EXPECT_THROW(object.get<PhoneAction>(), JsonDecodingError);
    }
}

TEST(PhoneActionJson, RejectsInstantsThatOverflowToInfinityAndTextThatIsNoActionObject)
{
    auto text = sampleJson().dump();
    // Locates the date's number in the dumped text so it can be swapped for a literal too large
    // for a double.
    const auto date = text.find("700000000.125");
    ASSERT_NE(date, std::string::npos);
    // 1e400 is beyond the largest double and overflows to infinity when parsed. It must be
    // rejected like the non-finite values above.
    for (const auto* overflowing : {"1e400", "-1e400"}) {
        auto changed = text;
        changed.replace(date, std::string_view("700000000.125").size(), overflowing);
        SCOPED_TRACE(changed);
        EXPECT_THROW(decodeJson<PhoneAction>(changed), JsonDecodingError);
    }
    // Empty text, non-object JSON, an object with no keys and truncated text must all surface as
    // JsonDecodingError.
    for (const auto* notAnAction : {"", "null", "[]", "\"action\"", "{}", "{\"id\": "}) {
        SCOPED_TRACE(notAnAction);
        EXPECT_THROW(decodeJson<PhoneAction>(notAnAction), JsonDecodingError);
    }
}

TEST(PhoneActionMake, EndsOneHourAfterItsDateWhenNoEndDateIsGiven)
{
    for (const double date : {700000000.25, 0.0, -1.5}) {
        // Without an end date, the expected end is date + 3600. For example, -1.5 gives 3598.5.
        // Zero and negative dates are included.
        const auto action = PhoneAction::make(PhoneActionKind::reminder, "Call mum", "", "", Instant{date});
        EXPECT_EQ(action.date, Instant{date});
        EXPECT_EQ(action.endDate, Instant{date + 3600});
    }
}

TEST(PhoneActionMake, KeepsAGivenEndDateAsItIs)
{
    const Instant date{700000000};
    // An end equal to the date, one second after it, before it, or 604800 seconds after it is kept
    // as given, so make neither orders nor clamps the two instants.
    for (const Instant end : {Instant{700000000}, Instant{700000001}, Instant{699999000}, Instant{700604800}}) {
        const auto action = PhoneAction::make(PhoneActionKind::event, "Trip", "", "", date, end);
        EXPECT_EQ(action.date, date);
        EXPECT_EQ(action.endDate, end);
    }
}

TEST(PhoneActionMake, CreatesAFreshPendingActionNowWithEmptyNoteAndNoSystemIdentifier)
{
    // Clock readings taken before and after make must bracket createdAt.
    const double before = secondsSince2001Now();
    const auto action
        = PhoneAction::make(PhoneActionKind::message, "Title", "On my way", "anna@example.com", Instant{700000000});
    const double after = secondsSince2001Now();

    EXPECT_EQ(action.kind, PhoneActionKind::message);
    EXPECT_EQ(action.title, "Title");
    EXPECT_EQ(action.detail, "On my way");
    EXPECT_EQ(action.destination, "anna@example.com");
    EXPECT_EQ(action.state, PhoneActionState::pending);
    EXPECT_EQ(action.note, "");
    EXPECT_EQ(action.systemIdentifier, std::nullopt);
    // Allow for the rounding of the two clocks' subtraction.
    EXPECT_GE(action.createdAt.secondsSinceReferenceDate, before - 0.001);
    EXPECT_LE(action.createdAt.secondsSinceReferenceDate, after + 0.001);

    const auto other
        = PhoneAction::make(PhoneActionKind::message, "Title", "On my way", "anna@example.com", Instant{700000000});
    // Two calls with equal arguments must get different ids, and neither id may be the default
    // Uuid.
    EXPECT_NE(action.id, other.id);
    EXPECT_NE(action.id, Uuid{});
}
