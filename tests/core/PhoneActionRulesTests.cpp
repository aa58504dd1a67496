#include "PhoneActionRules.h"
#include "Url.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

using namespace tessimor;

namespace {

const Instant now{700000000};
const double nan = std::numeric_limits<double>::quiet_NaN();
const double infinity = std::numeric_limits<double>::infinity();

const std::string shorten = "Shorten this action or remove invalid characters.";
const std::string badRecipient = "Choose an iMessage email or a phone number with its country code.";
const std::string writeMessage = "Write a message first.";
const std::string needTitle = "Give this action a title.";
const std::string futureDate = "Choose a future date and time.";
const std::string eventSpan = "The event must end after it starts, within seven days.";
const std::string needPhone = "Choose a phone number with its country code.";
const std::string needPlace = "Enter an address or place.";
const std::string needShortcut = "Enter the exact name of a shortcut you created.";

const std::vector<PhoneActionKind> allKinds{PhoneActionKind::message, PhoneActionKind::reminder, PhoneActionKind::event,
    PhoneActionKind::alarm, PhoneActionKind::call, PhoneActionKind::directions, PhoneActionKind::shortcut};

// Single user-perceived characters of 2 to 18 UTF-8 bytes and 1 to 5 code points.
const std::string precomposedE = "\u00E9";
const std::string combiningE = "e\u0301";
const std::string flag = "\U0001F1EB\U0001F1F7";
const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
const std::string nul(1, '\0');

std::string repeated(const std::string& unit, size_t count)
{
    std::string text;
    for (size_t index = 0; index < count; ++index)
        text += unit;
    return text;
}

// An action of `kind` that is valid at `at`.
PhoneAction validAction(PhoneActionKind kind, Instant at = now)
{
    PhoneAction action;
    action.id = *Uuid::parse("0F8FAD5B-D9CB-469F-A165-70867728950E");
    action.kind = kind;
    action.date = at.advanced(3600);
    action.endDate = at.advanced(7200);
    action.createdAt = at;
    switch (kind) {
    case PhoneActionKind::message:
        action.detail = "Running ten minutes late.";
        action.destination = "anna@example.com";
        break;
    case PhoneActionKind::reminder:
        action.title = "Water the plants";
        break;
    case PhoneActionKind::event:
        action.title = "Dentist";
        break;
    case PhoneActionKind::alarm:
        action.title = "Wake up";
        break;
    case PhoneActionKind::call:
        action.destination = "+1 (415) 555-0100";
        break;
    case PhoneActionKind::directions:
        action.destination = "1 Infinite Loop, Cupertino";
        break;
    case PhoneActionKind::shortcut:
        action.title = "Morning Routine";
        break;
    }
    return action;
}

PhoneAction changed(PhoneActionKind kind, const std::function<void(PhoneAction&)>& change)
{
    auto action = validAction(kind);
    change(action);
    return action;
}

struct ValidationCase {
    std::string name;
    PhoneAction action;
    std::optional<std::string> expected;
};

void expectMessages(const std::vector<ValidationCase>& cases)
{
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(PhoneActionRules::validationMessage(testCase.action, now), testCase.expected);
    }
}

std::vector<UrlQueryItem> queryItemsOf(const std::string& link)
{
    const auto url = Url::parse(link);
    if (!url || !url->query)
        return {};
    return urlQueryItems(*url->query);
}

} // namespace

TEST(PhoneActionRulesValidation, AcceptsTheValidActionOfEveryKind)
{
    for (const auto kind : allKinds) {
        SCOPED_TRACE(std::string(textValue(kind)));
        EXPECT_EQ(PhoneActionRules::validationMessage(validAction(kind), now), std::nullopt);
    }
}

TEST(PhoneActionRulesValidation, ChecksMessageRecipientBeforeMessageText)
{
    using K = PhoneActionKind;
    expectMessages({
        {"blank detail to a valid e-mail", changed(K::message, [](auto& a) { a.detail = "   "; }), writeMessage},
        {"empty detail", changed(K::message, [](auto& a) { a.detail = ""; }), writeMessage},
        {"detail of Unicode white space and line breaks",
            changed(K::message, [](auto& a) { a.detail = " \n\t\r\u00A0\u2028\u3000"; }), writeMessage},
        {"e-mail in capitals with blanks around",
            changed(K::message, [](auto& a) { a.destination = "  Anna@Example.COM\n"; }), std::nullopt},
        {"phone number typed with blanks and brackets",
            changed(K::message, [](auto& a) { a.destination = "+1 (415) 555-0100"; }), std::nullopt},
        {"neither e-mail nor phone number", changed(K::message, [](auto& a) { a.destination = "anna"; }), badRecipient},
        {"empty recipient", changed(K::message, [](auto& a) { a.destination = ""; }), badRecipient},
        {"phone number without country code", changed(K::message, [](auto& a) { a.destination = "4155550100"; }),
            badRecipient},
        {"phone number with dots", changed(K::message, [](auto& a) { a.destination = "+1.415.555.0100"; }),
            badRecipient},
        {"invalid recipient and blank detail",
            changed(K::message,
                [](auto& a) {
                    a.destination = "anna";
                    a.detail = " ";
                }),
            badRecipient},
        {"title and dates do not matter",
            changed(K::message,
                [](auto& a) {
                    a.title = "";
                    a.date = Instant{nan};
                    a.endDate = Instant{-infinity};
                }),
            std::nullopt},
    });
}

TEST(PhoneActionRulesValidation, TimedActionsNeedATitleThenAFutureFiniteDate)
{
    using K = PhoneActionKind;
    std::vector<ValidationCase> cases;
    for (const auto kind : {K::reminder, K::event, K::alarm}) {
        const std::string name(textValue(kind));
        // Events last one hour here, so only the start date decides.
        const auto dated = [kind](double date) {
            return changed(kind, [date](auto& a) {
                a.date = Instant{date};
                a.endDate = Instant{date}.advanced(3600);
            });
        };
        cases.push_back({name + " empty title", changed(kind, [](auto& a) { a.title = ""; }), needTitle});
        cases.push_back({name + " blank title", changed(kind, [](auto& a) { a.title = " \n\t\u3000"; }), needTitle});
        cases.push_back({name + " blank title and past date",
            changed(kind,
                [](auto& a) {
                    a.title = " ";
                    a.date = now.advanced(-60);
                }),
            needTitle});
        cases.push_back({name + " dated exactly now", dated(now.secondsSinceReferenceDate), futureDate});
        cases.push_back({name + " dated one second later", dated(now.secondsSinceReferenceDate + 1), std::nullopt});
        cases.push_back({name + " dated one second earlier", dated(now.secondsSinceReferenceDate - 1), futureDate});
        cases.push_back({name + " dated NaN", dated(nan), futureDate});
        cases.push_back({name + " dated +infinity", dated(infinity), futureDate});
        cases.push_back({name + " dated -infinity", dated(-infinity), futureDate});
    }
    expectMessages(cases);
}

TEST(PhoneActionRulesValidation, AlarmExactlyNowIsPastButOneSecondLaterIsValid)
{
    auto alarm = validAction(PhoneActionKind::alarm);
    alarm.date = now;
    EXPECT_EQ(PhoneActionRules::validationMessage(alarm, now), futureDate);
    alarm.date = now.advanced(1);
    EXPECT_EQ(PhoneActionRules::validationMessage(alarm, now), std::nullopt);
}

TEST(PhoneActionRulesValidation, EventMustEndAfterItStartsWithinSevenDays)
{
    using K = PhoneActionKind;
    const auto start = now.advanced(86400);
    const auto ending = [start](double end) {
        return changed(K::event, [start, end](auto& a) {
            a.date = start;
            a.endDate = Instant{end};
        });
    };
    const double at = start.secondsSinceReferenceDate;
    expectMessages({
        {"ends exactly seven days later", ending(at + 604800), std::nullopt},
        {"ends half a second after it starts", ending(at + 0.5), std::nullopt},
        {"ends seven days and one second later", ending(at + 604801), eventSpan},
        {"ends when it starts", ending(at), eventSpan},
        {"ends before it starts", ending(at - 1), eventSpan},
        {"ends at NaN", ending(nan), eventSpan},
        {"ends at +infinity", ending(infinity), eventSpan},
        {"ends at -infinity", ending(-infinity), eventSpan},
        {"past start is reported before a bad end",
            changed(K::event,
                [](auto& a) {
                    a.date = now;
                    a.endDate = now;
                }),
            futureDate},
        {"reminder ignores its end date", changed(K::reminder, [](auto& a) { a.endDate = Instant{nan}; }),
            std::nullopt},
        {"alarm ignores its end date", changed(K::alarm, [](auto& a) { a.endDate = a.date.advanced(-604801); }),
            std::nullopt},
    });
}

TEST(PhoneActionRulesValidation, CallNeedsAPhoneNumberWithCountryCode)
{
    using K = PhoneActionKind;
    expectMessages({
        {"number with blanks, brackets and hyphen",
            changed(K::call, [](auto& a) { a.destination = " +44 (20) 7946-0958\n"; }), std::nullopt},
        {"valid e-mail address", changed(K::call, [](auto& a) { a.destination = "anna@example.com"; }), needPhone},
        {"empty number", changed(K::call, [](auto& a) { a.destination = ""; }), needPhone},
        {"without country code", changed(K::call, [](auto& a) { a.destination = "4155550100"; }), needPhone},
        {"first digit zero", changed(K::call, [](auto& a) { a.destination = "+0415550100"; }), needPhone},
        {"dates do not matter", changed(K::call, [](auto& a) { a.date = Instant{nan}; }), std::nullopt},
    });
}

TEST(PhoneActionRulesValidation, DirectionsNeedADestination)
{
    using K = PhoneActionKind;
    expectMessages({
        {"empty destination", changed(K::directions, [](auto& a) { a.destination = ""; }), needPlace},
        {"blank destination", changed(K::directions, [](auto& a) { a.destination = " \n\t"; }), needPlace},
        {"Unicode white space only", changed(K::directions, [](auto& a) { a.destination = "\u3000\u00A0"; }),
            needPlace},
        {"place with blanks around", changed(K::directions, [](auto& a) { a.destination = "  Caf\u00E9 Luna "; }),
            std::nullopt},
        {"dates do not matter", changed(K::directions, [](auto& a) { a.date = Instant{-infinity}; }), std::nullopt},
    });
}

TEST(PhoneActionRulesValidation, ShortcutNeedsAnExactNameOfAtMost120CharactersOnOneLine)
{
    using K = PhoneActionKind;
    const auto titled = [](std::string title) { return changed(K::shortcut, [&title](auto& a) { a.title = title; }); };
    expectMessages({
        {"blanks around a valid name", titled("  Morning Routine \t"), std::nullopt},
        {"Unicode white space around a valid name", titled("\u00A0Morning Routine\u3000"), std::nullopt},
        {"empty name", titled(""), needShortcut},
        {"blank name", titled(" \t\n\r "), needShortcut},
        {"120 characters", titled(repeated("a", 120)), std::nullopt},
        {"121 characters", titled(repeated("a", 121)), needShortcut},
        {"120 characters with blanks around", titled("  " + repeated("a", 120) + "  "), std::nullopt},
        {"120 two-byte characters", titled(repeated(precomposedE, 120)), std::nullopt},
        {"121 two-byte characters", titled(repeated(precomposedE, 121)), needShortcut},
        {"120 family emoji", titled(repeated(family, 120)), std::nullopt},
        {"121 combining sequences", titled(repeated(combiningE, 121)), needShortcut},
        {"line feed inside", titled("Morning\nRoutine"), needShortcut},
        {"carriage return inside", titled("Morning\rRoutine"), needShortcut},
        {"CR LF inside", titled("Morning\r\nRoutine"), needShortcut},
        {"200 characters is still a shortcut problem", titled(repeated("a", 200)), needShortcut},
        {"201 characters is a length problem first", titled(repeated("a", 201)), shorten},
    });
}

TEST(PhoneActionRulesValidation, TitleOver200CharactersIsRejectedForEveryKind)
{
    // Grapheme clusters count, not bytes, code points or UTF-16 units.
    for (const auto& unit : {std::string("a"), precomposedE, combiningE, flag, family}) {
        for (const auto kind : allKinds) {
            SCOPED_TRACE(std::string(textValue(kind)) + " title of " + unit);
            auto action = validAction(kind);
            action.title = repeated(unit, 200);
            EXPECT_EQ(PhoneActionRules::validationMessage(action, now),
                kind == PhoneActionKind::shortcut ? std::optional(needShortcut) : std::nullopt);
            action.title = repeated(unit, 201);
            EXPECT_EQ(PhoneActionRules::validationMessage(action, now), shorten);
        }
    }
}

TEST(PhoneActionRulesValidation, DetailOver4000AndDestinationOver1000CharactersAreRejected)
{
    using K = PhoneActionKind;
    expectMessages({
        {"detail of 4000 characters", changed(K::message, [](auto& a) { a.detail = repeated(flag, 4000); }),
            std::nullopt},
        {"detail of 4001 characters", changed(K::message, [](auto& a) { a.detail = repeated(flag, 4001); }), shorten},
        {"detail of 4001 characters on a shortcut",
            changed(K::shortcut, [](auto& a) { a.detail = repeated("x", 4001); }), shorten},
        {"destination of 1000 characters",
            changed(K::directions, [](auto& a) { a.destination = repeated(combiningE, 1000); }), std::nullopt},
        {"destination of 1001 characters",
            changed(K::directions, [](auto& a) { a.destination = repeated(combiningE, 1001); }), shorten},
        {"destination of 1001 characters on a call",
            changed(K::call, [](auto& a) { a.destination = repeated("1", 1001); }), shorten},
        {"length is checked before the recipient",
            changed(K::message,
                [](auto& a) {
                    a.destination = "anna";
                    a.detail = repeated(" ", 4001);
                }),
            shorten},
    });
}

TEST(PhoneActionRulesValidation, NulInAnyTextFieldIsRejectedForEveryKind)
{
    for (const auto kind : allKinds) {
        for (const auto field : {&PhoneAction::title, &PhoneAction::detail, &PhoneAction::destination}) {
            for (const size_t position : {size_t{0}, size_t{1}, std::string::npos}) {
                auto action = validAction(kind);
                auto& text = action.*field;
                text.insert(std::min(position, text.size()), nul);
                SCOPED_TRACE(std::string(textValue(kind)) + " field text of " + std::to_string(text.size())
                    + " bytes, NUL at " + std::to_string(std::min(position, text.size() - 1)));
                EXPECT_EQ(PhoneActionRules::validationMessage(action, now), shorten);
            }
        }
    }
}

TEST(PhoneActionRulesSystemLink, CallDialsTheNormalisedNumber)
{
    const std::vector<std::pair<std::string, std::string>> cases{
        {"+1 (415) 555-0100", "tel:+14155550100"},
        {" +44 (20) 7946-0958\n", "tel:+442079460958"},
        {"+123456789012345", "tel:+123456789012345"},
    };
    for (const auto& [number, link] : cases) {
        SCOPED_TRACE(number);
        auto call = validAction(PhoneActionKind::call, Instant::now());
        call.destination = number;
        EXPECT_EQ(PhoneActionRules::systemLink(call), link);
    }
}

TEST(PhoneActionRulesSystemLink, ShortcutRunsTheUntrimmedNameEncodedAsOneQueryValue)
{
    for (const auto& name : std::vector<std::string>{"Morning Routine", "  Morning Routine \t", "Tea & Toast",
             "A+B = C", "#1 Focus?", "100% Caf\u00E9 \u2615", "\u65E5\u672C\u8A9E " + flag, "a/b;c,d@e'f\"g"}) {
        SCOPED_TRACE(name);
        auto shortcut = validAction(PhoneActionKind::shortcut, Instant::now());
        shortcut.title = name;
        const auto link = PhoneActionRules::systemLink(shortcut);
        ASSERT_TRUE(link.has_value());
        EXPECT_TRUE(link->starts_with("shortcuts://run-shortcut?name=")) << *link;

        const auto url = Url::parse(*link);
        ASSERT_TRUE(url.has_value()) << *link;
        EXPECT_EQ(url->scheme, "shortcuts");
        EXPECT_EQ(url->host, "run-shortcut");
        EXPECT_EQ(url->path, "");
        EXPECT_EQ(url->fragment, std::nullopt);
        EXPECT_EQ(queryItemsOf(*link), (std::vector<UrlQueryItem>{{"name", name}})) << *link;
    }
}

TEST(PhoneActionRulesSystemLink, DirectionsDriveToTheUntrimmedDestinationOnAppleMaps)
{
    const std::vector<std::string> destinations{"1 Infinite Loop, Cupertino", "  Padded Street 5 ",
        "Bar & Grill + Co #5", "Stra\u00DFe 1, M\u00FCnchen", "\u6771\u4EAC\u99C5", "50% = half/full?dirflg=w", "a+b"};
    for (const auto& destination : destinations) {
        SCOPED_TRACE(destination);
        auto directions = validAction(PhoneActionKind::directions, Instant::now());
        directions.destination = destination;
        const auto link = PhoneActionRules::systemLink(directions);
        ASSERT_TRUE(link.has_value());
        EXPECT_TRUE(link->starts_with("https://maps.apple.com/?daddr=")) << *link;
        EXPECT_TRUE(link->ends_with("&dirflg=d")) << *link;

        const auto url = Url::parse(*link);
        ASSERT_TRUE(url.has_value()) << *link;
        EXPECT_EQ(url->scheme, "https");
        EXPECT_EQ(url->host, "maps.apple.com");
        EXPECT_EQ(url->port, std::nullopt);
        EXPECT_EQ(url->path, "/");
        EXPECT_EQ(url->fragment, std::nullopt);
        EXPECT_EQ(queryItemsOf(*link), (std::vector<UrlQueryItem>{{"daddr", destination}, {"dirflg", "d"}})) << *link;
    }
}

TEST(PhoneActionRulesSystemLink, ValidActionsOfOtherKindsHaveNoLink)
{
    for (const auto kind :
        {PhoneActionKind::message, PhoneActionKind::reminder, PhoneActionKind::event, PhoneActionKind::alarm}) {
        SCOPED_TRACE(std::string(textValue(kind)));
        // A day ahead of the real clock, so the action is valid whenever the test runs.
        const auto action = validAction(kind, Instant::now().advanced(86400));
        ASSERT_EQ(PhoneActionRules::validationMessage(action, Instant::now()), std::nullopt);
        EXPECT_EQ(PhoneActionRules::systemLink(action), std::nullopt);
    }
}

TEST(PhoneActionRulesSystemLink, InvalidActionsHaveNoLink)
{
    using K = PhoneActionKind;
    const std::vector<std::pair<std::string, PhoneAction>> cases{
        {"call to an e-mail address", changed(K::call, [](auto& a) { a.destination = "anna@example.com"; })},
        {"call to a number without country code", changed(K::call, [](auto& a) { a.destination = "4155550100"; })},
        {"call with NUL", changed(K::call, [](auto& a) { a.detail = "x" + nul; })},
        {"directions to a blank place", changed(K::directions, [](auto& a) { a.destination = "  "; })},
        {"directions too long", changed(K::directions, [](auto& a) { a.destination = repeated("a", 1001); })},
        {"shortcut with a blank name", changed(K::shortcut, [](auto& a) { a.title = " "; })},
        {"shortcut of 121 characters", changed(K::shortcut, [](auto& a) { a.title = repeated("a", 121); })},
        {"shortcut with a line break", changed(K::shortcut, [](auto& a) { a.title = "Morning\nRoutine"; })},
        {"shortcut with NUL", changed(K::shortcut, [](auto& a) { a.title = "Morning" + nul; })},
    };
    for (const auto& [name, action] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(PhoneActionRules::systemLink(action), std::nullopt);
    }
}

TEST(PhoneActionRulesAppLinkRoute, GivesTheRouteOfAnExactAppLink)
{
    EXPECT_EQ(PhoneActionRules::appLinkRoute("tessimor://phone"), "phone");
    EXPECT_EQ(PhoneActionRules::appLinkRoute("tessimor://verovovir"), "verovovir");
    EXPECT_EQ(PhoneActionRules::appLinkRoute("tessimor://messages"), "messages");
}

TEST(PhoneActionRulesAppLinkRoute, GivesNothingForAnyOtherLink)
{
    for (const auto& link : std::vector<std::string>{
             "tessimor://phone/",
             "tessimor://phone/settings",
             "tessimor://phone?x=1",
             "tessimor://phone?",
             "tessimor://phone#f",
             "tessimor://phone#",
             "tessimor://other",
             "tessimor://auth",
             "tessimor://",
             "tessimor:phone",
             "tessimor:///phone",
             "tessimor://phone:443",
             "tessimor://phone:8080",
             "tessimor://user@phone",
             "tessimor://user:secret@phone",
             "tessimor://:secret@phone",
             "https://phone",
             "tessimo://phone",
             "TESSIMOR://phone",
             "Tessimor://phone",
             "tessimor://PHONE",
             "tessimor://Phone",
             " tessimor://phone",
             "tessimor://phone ",
             "tessimor://phone.",
             "phone",
             "",
             "tessimor://phone\xFF",
             "tessimor://\xC3(phone",
             "tessimor://ph\xE9one",
             std::string("tessimor://phone") + nul,
         }) {
        SCOPED_TRACE(link);
        EXPECT_EQ(PhoneActionRules::appLinkRoute(link), std::nullopt);
    }
}
