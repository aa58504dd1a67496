/*
 * Tests the connection settings of the Controls screen through widgets found by object name. They
 * run against a real outbox whose state is saved to outbox.json under the fixture's data home. The
 * first group covers automatic sending, the daily limit stepper, allowed recipients and the fixed
 * links, checking each change in the outbox and in the saved file. MessagesRouteSectionTest covers
 * where messages go: the phones a fake KDE Connect daemon reports, the route saved in the settings
 * file, and the sentences and notes shown for each state. SetUp starts the fixture and its outbox
 * before settings() shows a new screen.
 */
#include "ScreensFixture.h"

#include "QtText.h"
#include "Screens/ConnectionSettings.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

using namespace tessimor;

namespace {

class ConnectionSettingsTest : public ScreensTest {
protected:
    void SetUp() override
    {
        // The outbox is started before any screen exists, since settings() hands *outbox to each
        // new screen.
        start();
        startOutbox();
    }

    ConnectionSettings& settings()
    {
        // Each call builds and shows a new screen. Tests reset screen first when they need a
        // screen built after a change of state.
        return show(std::make_unique<ConnectionSettings>(*outbox, messagesRoute(), urlOpener));
    }

    nlohmann::json savedOutbox() const
    {
        // Parses the saved file from disk, so checks see what was written and not only the outbox
        // in memory.
        return nlohmann::json::parse(readBytes(dataHome / "Tessimor" / "outbox.json"));
    }

    std::vector<QString> listedRecipients() const
    {
        // Labels come in the order the screen lays them out, which the tests expect to be sorted.
        std::vector<QString> listed;
        for (auto* label : findAll<QLabel>("recipientAddress"))
            listed.push_back(label->text());
        return listed;
    }
};

} // namespace

TEST_F(ConnectionSettingsTest, TheSwitchFollowsAutomaticSendingBothWays)
{
    settings();
    auto* automatic = find<QCheckBox>("automaticSwitch");
    EXPECT_FALSE(automatic->isChecked());

    // After this click sending is automatic. Pausing through the outbox afterwards unchecks the
    // switch, so the screen follows outbox changes.
    click(automatic);
    EXPECT_TRUE(outbox->automatic());

    outbox->pauseSending();
    EXPECT_FALSE(automatic->isChecked()) << "a change made elsewhere shows here";

    // The switch is turned on again. After the outbox is started afresh it shows off, so automatic
    // sending does not carry over to a new start.
    click(automatic);
    screen.reset();
    startOutbox();
    settings();
    EXPECT_FALSE(find<QCheckBox>("automaticSwitch")->isChecked()) << "off again after a start";
}

TEST_F(ConnectionSettingsTest, TheStepperStaysWithinOneAndTenAndSavesEveryStep)
{
    settings();
    auto* stepper = find<QSpinBox>("dailyLimitStepper");
    EXPECT_EQ(textOf("dailyLimitLabel"), QStringLiteral("At most 3 in 24 hours"));
    stepper->setFocus();

    // Starting from the limit of 3, Down goes to 2, then 1, then stays at 1. Every key press is
    // saved at once.
    for (const int expected : {2, 1, 1}) {
        QTest::keyClick(stepper, Qt::Key_Down);
        EXPECT_EQ(outbox->dailyLimit(), expected);
        EXPECT_EQ(savedOutbox().at("limit"), expected);
    }
    EXPECT_EQ(textOf("dailyLimitLabel"), QStringLiteral("At most 1 in 24 hours"));
    // Twelve Up presses from 1 would reach 13, but the stepper stops at 10.
    for (int step = 0; step < 12; ++step)
        QTest::keyClick(stepper, Qt::Key_Up);
    EXPECT_EQ(outbox->dailyLimit(), 10);
    EXPECT_EQ(savedOutbox().at("limit"), 10);
    EXPECT_EQ(textOf("dailyLimitLabel"), QStringLiteral("At most 10 in 24 hours"));
}

TEST_F(ConnectionSettingsTest, AllowThisRecipientNormalisesClearsAndRefusesWithTheStoresSentence)
{
    settings();
    struct Case {
        QString typed;
        std::set<std::string> allowed;
        QString fieldAfter;
        std::optional<std::string_view> error;
    };
    // The cases run in order on one outbox. A phone number typed with spaces and punctuation is
    // kept as its plus and digits, and an email address is lowercased. A number that is already
    // allowed adds nothing. A refused text stays in the field and sets the store's error.
    const std::vector<Case> cases = {
        {QStringLiteral("  +1 (415) 555-0100  "), {"+14155550100"}, {}, std::nullopt},
        {QStringLiteral("Ada@Example.COM"), {"+14155550100", "ada@example.com"}, {}, std::nullopt},
        {QStringLiteral("+14155550100"), {"+14155550100", "ada@example.com"}, {}, std::nullopt},
        {QStringLiteral("hello"), {"+14155550100", "ada@example.com"}, QStringLiteral("hello"),
            OutboxStore::recipientRefused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        // The error is cleared before each case, so a refusal cannot carry over into the next
        // case's expectation.
        outbox->clearError();
        type("recipientField", c.typed);
        click("allowRecipientButton");
        EXPECT_EQ(outbox->allowedRecipients(), c.allowed);
        EXPECT_EQ(savedOutbox().at("recipients").get<std::set<std::string>>(), c.allowed);
        EXPECT_EQ(find<QLineEdit>("recipientField")->text(), c.fieldAfter);
        EXPECT_EQ(outbox->error(), c.error);
    }
    // Each recipient is listed once, in sorted order.
    EXPECT_EQ(
        listedRecipients(), (std::vector<QString>{QStringLiteral("+14155550100"), QStringLiteral("ada@example.com")}));
}

TEST_F(ConnectionSettingsTest, RemoveTakesExactlyOneRecipientAndSaves)
{
    // Recipients are allowed through the outbox before the screen exists, so the screen must list
    // what it finds when it starts.
    for (const char* address : {"zoe@example.com", "+14155550100", "ada@example.com"})
        outbox->allowRecipient(address);
    settings();
    EXPECT_EQ(listedRecipients(),
        (std::vector<QString>{
            QStringLiteral("+14155550100"), QStringLiteral("ada@example.com"), QStringLiteral("zoe@example.com")}));

    // Each remove button carries its recipient in an address property, and only the matching
    // button is clicked.
    for (auto* remove : findAll<QPushButton>("removeRecipientButton"))
        if (remove->property("address").toString() == QStringLiteral("ada@example.com"))
            click(remove);

    EXPECT_EQ(
        listedRecipients(), (std::vector<QString>{QStringLiteral("+14155550100"), QStringLiteral("zoe@example.com")}));
    EXPECT_EQ(savedOutbox().at("recipients").get<std::set<std::string>>(),
        (std::set<std::string>{"+14155550100", "zoe@example.com"}));
}

TEST_F(ConnectionSettingsTest, PauseAndCancelSwitchesAutomaticOffAtOnce)
{
    settings();
    click("automaticSwitch");
    // A queued draft that is due now. Pause and cancel must cancel it and switch automatic sending
    // off.
    auto queued = MessageDraft::make(MessageChannel::messages, "+14155550100", "Body");
    queued.state = MessageState::queued;
    queued.sendAfter = clock.now();
    outbox->insertDraft(queued);

    click("pauseAndCancelButton");

    EXPECT_FALSE(find<QCheckBox>("automaticSwitch")->isChecked());
    EXPECT_FALSE(outbox->automatic());
    EXPECT_EQ(outbox->drafts().front().state, MessageState::cancelled);
}

TEST_F(ConnectionSettingsTest, TheThreeLinksOpenTheirFixedAddresses)
{
    settings();
    click("setupGuideLink");
    click("privacyLink");
    click("supportLink");
    // The opener records each URL, so the list must match the order of the clicks.
    EXPECT_EQ(urlOpener.opened,
        (QStringList{QStringLiteral("https://app.tessimor.ai/docs#messaging"),
            QStringLiteral("https://app.tessimor.ai/privacy"), QStringLiteral("mailto:support@tessimor.ai")}));
}

namespace {

// Judging by the states expected below, the two flags read as reachable and SMS on. The work phone
// is reachable with SMS off.
const KdeConnectPhone pixel{QStringLiteral("a1b2c3d4e5f60718"), QStringLiteral("Pixel 7"), true, true};
const KdeConnectPhone tablet{QStringLiteral("f0e1d2c3b4a59687"), QStringLiteral("Tablet"), false, false};
const KdeConnectPhone workPhone{QStringLiteral("0a0b0c0d0e0f1011"), QStringLiteral("Work phone"), true, false};
// The route saved once the first phone is chosen.
const MessagesRoute pixelRoute{MessagesRoute::kdeConnect, "a1b2c3d4e5f60718", "Pixel 7"};

// Each phone shown: its name, its state, whether it is checked and enabled.
struct Shown {
    std::string name;
    std::string state;
    bool checked;
    bool enabled;
    bool operator==(const Shown&) const = default;
};

// Where messages go, in the Controls screen, over KDE Connect's phones as the
// test sets them and the runner's settings file in a temporary config home.
class MessagesRouteSectionTest : public ConnectionSettingsTest {
protected:
    void writeSettings(const std::string& bytes)
    {
        // The folder is made first, because the cases remove it between runs.
        std::filesystem::create_directories(messagesSettings().parent_path());
        writeBytes(messagesSettings(), bytes);
    }

    std::vector<Shown> shownPhones() const
    {
        std::vector<Shown> shown;
        for (auto* choice : findAll<QRadioButton>("phoneChoice")) {
            // Only rows visible within the screen are reported, so rows the section hides do not
            // count.
            if (!choice->isVisibleTo(screen.get()))
                continue;
            // The state label sits in the same row as the radio button, so it is found through the
            // button's parent.
            const auto* state = choice->parentWidget()->findChild<QLabel*>(QStringLiteral("phoneState"));
            shown.push_back(
                {stdText(choice->text()), stdText(state->text()), choice->isChecked(), choice->isEnabled()});
        }
        return shown;
    }

    QRadioButton* phoneChoice(const QString& name) const
    {
        for (auto* choice : findAll<QRadioButton>("phoneChoice"))
            if (choice->isVisibleTo(screen.get()) && choice->text() == name)
                return choice;
        // Throws so a test stops with the missing name instead of using a null button.
        throw std::runtime_error("no phone shown named " + name.toStdString());
    }

    std::optional<MessagesRoute> savedRoute() const { return MessagesRoute::decode(readBytes(messagesSettings())); }

    QString recordSentence() const
    {
        return QStringLiteral("Messages are recorded on this computer, in %1, and not sent to anyone.")
            .arg(QString::fromStdString((dataHome / "TessimorMessages/sent.jsonl").string()));
    }
};

// gtest calls this to print a Shown on one line when an expectation fails.
void PrintTo(const Shown& shown, std::ostream* out)
{
    *out << shown.name << " / " << shown.state << (shown.checked ? " checked" : "")
         << (shown.enabled ? "" : " disabled");
}

const QString notRunning = QStringLiteral("KDE Connect is not running. Install KDE Connect (package kdeconnect), pair "
                                          "your phone in it, and start it.");
const QString noPhones
    = QStringLiteral("No phone is paired in KDE Connect. Pair your phone in KDE Connect to send SMS from it.");
const QString pixelSentence = QStringLiteral("Messages are sent as SMS from the phone \u201cPixel 7\u201d through KDE "
                                             "Connect. While it is out of reach, sending fails and nothing is "
                                             "recorded instead.");

} // namespace

TEST_F(MessagesRouteSectionTest, ShowsEachStateOfKdeConnectAndTheChosenRoute)
{
    struct Case {
        const char* name;
        std::optional<MessagesRoute> chosen; // written before the start; none: no file
        std::function<void(FakeKdeConnectPhones&)> daemon;
        std::vector<Shown> phones;
        bool recordChecked;
        QString sentence; // empty: none shown
        QString note; // empty: none shown
    };
    // An empty MessagesRoute is the recording route: its cases expect the record choice checked
    // and the recording sentence shown. A chosen phone is still listed when the daemon no longer
    // reports it or is not running, each time with a state that says so.
    const std::vector<Case> cases{
        {"no daemon, no file", std::nullopt, [](auto& daemon) { daemon.stop(); }, {}, true, recordSentence(),
            notRunning},
        {"no phones paired", std::nullopt, [](auto& daemon) { daemon.set({}); }, {}, true, recordSentence(), noPhones},
        {"phones in and out of reach", MessagesRoute{},
            [](auto& daemon) {
                daemon.set({pixel, tablet, workPhone});
            },
            {{"Pixel 7", "Reachable now", false, true}, {"Tablet", "Not reachable now", false, true},
                {"Work phone", "Reachable; SMS is off in KDE Connect", false, false}},
            true, recordSentence(), {}},
        {"the chosen phone listed", pixelRoute,
            [](auto& daemon) {
                daemon.set({tablet, pixel});
            },
            {{"Tablet", "Not reachable now", false, true}, {"Pixel 7", "Reachable now", true, true}}, false,
            pixelSentence, {}},
        {"the chosen phone no longer listed", pixelRoute, [](auto& daemon) { daemon.set({tablet}); },
            {{"Pixel 7", "Not listed in KDE Connect now", true, true}, {"Tablet", "Not reachable now", false, true}},
            false, pixelSentence, {}},
        {"the chosen phone with no daemon", pixelRoute, [](auto& daemon) { daemon.stop(); },
            {{"Pixel 7", "Unknown while KDE Connect is not running", true, true}}, false, pixelSentence, notRunning},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Screen, route and settings folder are reset so each case starts only from its own file
        // and daemon state.
        screen.reset();
        route.reset();
        std::filesystem::remove_all(messagesSettings().parent_path());
        if (c.chosen)
            writeSettings(c.chosen->encoded());
        c.daemon(phones);
        settings();

        EXPECT_EQ(shownPhones(), c.phones);
        EXPECT_EQ(find<QRadioButton>("recordRouteChoice")->isChecked(), c.recordChecked);
        EXPECT_EQ(shows("routeSentence"), !c.sentence.isEmpty());
        if (!c.sentence.isEmpty()) {
            EXPECT_EQ(textOf("routeSentence"), c.sentence);
        }
        EXPECT_EQ(shows("kdeConnectNote"), !c.note.isEmpty());
        if (!c.note.isEmpty()) {
            EXPECT_EQ(textOf("kdeConnectNote"), c.note);
        }
        EXPECT_FALSE(shows("routeError"));
        EXPECT_EQ(route->route(), c.chosen ? *c.chosen : MessagesRoute{}) << "showing never changes the route";
    }
}

TEST_F(MessagesRouteSectionTest, ChoosingWritesTheRouteAndTheSectionFollowsTheDaemon)
{
    phones.set({pixel, tablet});
    settings();

    click(phoneChoice(QStringLiteral("Pixel 7")));
    EXPECT_EQ(savedRoute(), pixelRoute);
    EXPECT_EQ(textOf("routeSentence"), pixelSentence);
    EXPECT_FALSE(find<QRadioButton>("recordRouteChoice")->isChecked());

    // The phone goes out of reach, then the daemon ends: it stays chosen.
    phones.set({KdeConnectPhone{pixel.id, pixel.name, false, false}, tablet});
    EXPECT_EQ(shownPhones()[0], (Shown{"Pixel 7", "Not reachable now", true, true}));
    phones.stop();
    EXPECT_EQ(
        shownPhones(), std::vector<Shown>{(Shown{"Pixel 7", "Unknown while KDE Connect is not running", true, true})});
    EXPECT_EQ(savedRoute(), pixelRoute) << "never switched to recording by itself";

    click("recordRouteChoice");
    EXPECT_EQ(savedRoute(), MessagesRoute{});
    EXPECT_EQ(textOf("routeSentence"), recordSentence());
    EXPECT_TRUE(shownPhones().empty()) << "a phone no longer chosen and not listed goes";
}

TEST_F(MessagesRouteSectionTest, AnUnreadableFileShowsItsSentenceUntilTheUserChoosesAgain)
{
    // A file cut off before its closing brace cannot be read. No choice is checked, and the error
    // sentence names the file.
    writeSettings("{\"route\":\"kdeconnect\"");
    phones.set({pixel});
    settings();
    EXPECT_FALSE(find<QRadioButton>("recordRouteChoice")->isChecked());
    EXPECT_FALSE(phoneChoice(QStringLiteral("Pixel 7"))->isChecked()) << "no route is in effect";
    EXPECT_FALSE(shows("routeSentence"));
    ASSERT_TRUE(shows("routeError"));
    EXPECT_EQ(textOf("routeError"), QString::fromStdString(MessagesRouteStore::unreadable(messagesSettings())));

    click(phoneChoice(QStringLiteral("Pixel 7")));
    EXPECT_EQ(savedRoute(), pixelRoute) << "a new file replaces the unreadable one";
    EXPECT_FALSE(shows("routeError"));
    EXPECT_EQ(textOf("routeSentence"), pixelSentence);
}

TEST_F(MessagesRouteSectionTest, AChoiceThatCannotBeSavedShowsTheRouteStillInEffect)
{
    phones.set({pixel});
    settings();
    // The first rename fails, so saving the choice fails. The screen must then show the route
    // still in effect, which is recording.
    fileSystem.failCall(FileSystemCall::rename, 1, EIO);

    click(phoneChoice(QStringLiteral("Pixel 7")));
    EXPECT_TRUE(find<QRadioButton>("recordRouteChoice")->isChecked());
    EXPECT_FALSE(phoneChoice(QStringLiteral("Pixel 7"))->isChecked());
    EXPECT_EQ(textOf("routeSentence"), recordSentence());
    EXPECT_EQ(textOf("routeError"), QString::fromUtf8(MessagesRouteStore::notSaved));
}

TEST_F(MessagesRouteSectionTest, WithAPhoneChosenAnEmailRecipientSaysItCannotReceiveSms)
{
    ASSERT_TRUE(outbox->allowRecipient("ada@example.com"));
    ASSERT_TRUE(outbox->allowRecipient("+14155550100"));
    phones.set({pixel});
    settings();
    EXPECT_TRUE(findAll<QLabel>("cannotReceiveSmsNote").empty()) << "recording reaches every address";

    click(phoneChoice(QStringLiteral("Pixel 7")));
    std::vector<QString> marked;
    // Only visible notes count; each note sits in its recipient's row, next to the address label.
    for (auto* note : findAll<QLabel>("cannotReceiveSmsNote")) {
        if (!note->isVisibleTo(screen.get()))
            continue;
        EXPECT_EQ(note->text(), QString::fromUtf8(MessagesRouteStore::cannotReceiveSms));
        marked.push_back(note->parentWidget()->findChild<QLabel*>(QStringLiteral("recipientAddress"))->text());
    }
    // Only the email address is marked, since a phone number can receive SMS.
    EXPECT_EQ(marked, std::vector<QString>{QStringLiteral("ada@example.com")});

    // Back on recording, every note is hidden again.
    click("recordRouteChoice");
    for (auto* note : findAll<QLabel>("cannotReceiveSmsNote"))
        EXPECT_FALSE(note->isVisibleTo(screen.get()));
}
