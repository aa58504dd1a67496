/*
 * Tests the MacBridgeView screen, built over the fixture's store, outbox, messages route, login
 * items, URL opener and clock, by acting on its widgets found by object name and then checking
 * both the widgets and the store. Each test first arranges the store's inputs: a kept credential,
 * placed saved state, and transport replies queued ahead of the requests they answer. It then
 * calls start() and builds the view through view(), so the view appears over a store that is
 * already set up. The tests cover the connection states, pairing-code checks, allowing and
 * removing contacts, forgetting a pairing, the control section, the login-item switch, outbox
 * navigation, tab order and the delivery note.
 */
#include "ScreensFixture.h"

#include "Screens/MacBridgeView.h"
#include "Screens/MessageEditor.h"
#include "Screens/OutboxView.h"

#include <QCheckBox>
#include <QClipboard>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>

#include <functional>

using namespace tessimor;

namespace {

// Fixture helpers shared by the MacBridgeView tests; the screen is built lazily and reused until
// the fixture resets it.
class MacBridgeViewTest : public ScreensTest {
protected:
    // Builds the view only on the first call and returns the same screen afterwards, so the tests
    // can call it freely; it is rebuilt only after `screen` is reset. The outbox is started here
    // if the test has not started it, because the constructor takes `*outbox`. The cast relies on
    // nothing else having been shown on `screen` first.
    MacBridgeView& view()
    {
        if (!screen) {
            if (!outbox)
                startOutbox();
            show(std::make_unique<MacBridgeView>(*store, *outbox, messagesRoute(), loginItems, urlOpener, clock));
        }
        return static_cast<MacBridgeView&>(*screen);
    }

    // Paired and paused: the store holds a usable pairing and polls nothing.
    void startPairedAndPaused(std::set<std::string> contacts = {})
    {
        // The credential is kept before start() so the started store finds a usable pairing.
        keepCredential(grant());
        // Written as saved state before start(), so the store begins with these allowed contacts;
        // the true field is what makes the store start paused.
        placeState({std::move(contacts), true, {}});
        start();
    }

    // Groups are checkable buttons. Clicking only when one is unchecked keeps this idempotent,
    // since a second click on an open group would close it again.
    void openGroup(const char* objectName)
    {
        auto* group = find<QAbstractButton>(objectName);
        if (!group->isChecked())
            click(group);
    }

    // Pastes `text` into the field as the user does, replacing what it held.
    void paste(const char* objectName, const QString& text)
    {
        // Goes through the clipboard and Ctrl+V rather than setText, so the field handles the text
        // the same way it handles a real paste. Select-all first makes the paste replace the old
        // text instead of inserting into it.
        auto* field = find<QLineEdit>(objectName);
        field->setFocus();
        field->selectAll();
        QApplication::clipboard()->setText(text);
        QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    }

    // Keeps the labels in findAll order, so comparisons also check the order in which contacts are
    // shown.
    std::vector<QString> listedContacts() const
    {
        std::vector<QString> listed;
        for (auto* label : findAll<QLabel>("contactAddress"))
            listed.push_back(label->text());
        return listed;
    }

    // Matches on each button's "address" property rather than its position in the list. Throwing
    // fails the test clearly instead of handing a null button to click().
    QPushButton* removeButtonFor(const QString& address) const
    {
        for (auto* button : findAll<QPushButton>("removeContactButton"))
            if (button->property("address").toString() == address)
                return button;
        throw std::runtime_error("no Remove button for " + address.toStdString());
    }

    // A successful pairing reply: a credential of "ts_im_" followed by 43 characters, the
    // fixture's account id, and an expiry 600'000 past now().
    HttpResponse pairedAnswer() const
    {
        return answer({{"credential", "ts_im_" + std::string(43, 'n')}, {"accountId", accountId},
            {"expiresAt", now() + 600'000}});
    }
};

} // namespace

TEST_F(MacBridgeViewTest, ShowsTheSectionsAndTitleOfEachConnectionState)
{
    // One row per connection state: how to reach it, the title it should show, and whether the
    // pairing, contacts and forget sections are visible.
    struct Case {
        std::string name;
        std::function<void()> prepare;
        QString title;
        bool pairing;
        bool contacts;
        bool forgetting;
    };
    const std::vector<Case> cases = {
        {"not paired", [this] { start(); }, QStringLiteral("Connect this Mac."), true, false, false},
        {"paired and paused", [this] { startPairedAndPaused(); }, QStringLiteral("Mac connection paused."), false, true,
            true},
        {"paired, first status still out",
            [this] {
                // No status reply is queued, so the first status request stays unanswered and the
                // view stays on its connecting title.
                keepCredential(grant());
                start();
            },
            QStringLiteral("Connecting your Mac\u2026"), false, true, true},
        {"online",
            [this] {
                // Queued before start() so the first status request the store makes receives this
                // answer.
                transport.reply(statusAnswer(false, false, true));
                keepCredential(grant());
                start();
            },
            QStringLiteral("Your Mac is connected."), false, true, true},
    };
    // Each case starts from nothing. restart() and removing dataHome at the end of each case keep
    // one case's credential and state from leaking into the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        view();
        EXPECT_EQ(textOf("statusTitle"), c.title);
        EXPECT_EQ(shows("pairingCodeGroup"), c.pairing);
        EXPECT_EQ(shows("contactField"), c.contacts);
        // The forget button is checked only after the advanced group is opened.
        openGroup("advancedGroup");
        EXPECT_EQ(shows("removePairingButton"), c.forgetting);
        EXPECT_TRUE(shows("pauseToggleButton"));
        EXPECT_TRUE(shows("outboxLink"));
        EXPECT_FALSE(shows("bridgeError"));
        restart();
        std::filesystem::remove_all(dataHome);
    }
}

TEST_F(MacBridgeViewTest, PairButtonIsEnabledOnlyForACodeThatTrimsToAPairingCode)
{
    start();
    view();
    openGroup("pairingCodeGroup");
    // The cases pin down the accepted length: 31 characters fail, the full code passes, one extra
    // character fails. They also pin down the characters: '.' is refused while '_' and '-' are
    // accepted. Surrounding spaces, tabs and line endings are trimmed before the check.
    const QString code = QString::fromLatin1(pairingCode);
    const std::vector<std::pair<QString, bool>> cases = {
        {code.left(31), false},
        {code, true},
        {code + QStringLiteral("A"), false},
        {code.left(31) + QStringLiteral("."), false},
        {code.left(31) + QStringLiteral("_"), true},
        {code.left(31) + QStringLiteral("-"), true},
        {QStringLiteral("  ") + code + QStringLiteral("  "), true},
        {code + QStringLiteral("\n"), true},
        {QStringLiteral("\t") + code + QStringLiteral("\r\n"), true},
        {QString(), false},
    };
    auto* field = find<QLineEdit>("pairingCodeField");
    // Password echo keeps the code from showing on screen.
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    EXPECT_EQ(field->placeholderText(), QStringLiteral("Ten-minute pairing code"));
    for (const auto& [typed, enabled] : cases) {
        SCOPED_TRACE(typed.toStdString());
        paste("pairingCodeField", typed);
        // The field keeps exactly what was pasted, surrounding whitespace included; trimming only
        // affects whether the button is enabled.
        ASSERT_EQ(field->text(), typed);
        EXPECT_EQ(find<QPushButton>("pairButton")->isEnabled(), enabled);
    }
}

TEST_F(MacBridgeViewTest, PairingShowsConnectingWhileBusyAndEmptiesTheCodeAfterSuccess)
{
    start();
    view();
    openGroup("pairingCodeGroup");
    // The leading space checks that the button takes the trimmed code.
    type("pairingCodeField", QStringLiteral(" ") + QString::fromLatin1(pairingCode));

    // No reply is queued, so the request stays held and the test can inspect the busy state before
    // answering it.
    click("pairButton");

    auto* pair = find<QPushButton>("pairButton");
    EXPECT_EQ(pair->text(), QStringLiteral("Connecting\u2026"));
    EXPECT_FALSE(pair->isEnabled());
    EXPECT_FALSE(find<QLineEdit>("pairingCodeField")->text().isEmpty()) << "emptied before the attempt ended";
    EXPECT_TRUE(shows("checkConnectionButton")) << "checking stays possible while pairing";
    EXPECT_TRUE(find<QPushButton>("checkConnectionButton")->isEnabled());

    // Releases the held request with a successful answer; the remaining checks see the view after
    // pairing has finished.
    transport.answerHeld(pairedAnswer());

    EXPECT_TRUE(store->paired());
    EXPECT_TRUE(find<QLineEdit>("pairingCodeField")->text().isEmpty());
    EXPECT_EQ(pair->text(), QStringLiteral("Pair this Mac"));
    EXPECT_FALSE(shows("pairingCodeGroup"));
    EXPECT_TRUE(shows("contactField"));
    EXPECT_TRUE(shows("noContactsText"));
    EXPECT_EQ(textOf("noContactsText"),
        QStringLiteral("No contacts allowed yet. Your Mac can stay connected without sending or accessing Messages."));
}

TEST_F(MacBridgeViewTest, AFailedPairingEmptiesTheCodeAndShowsTheErrorSelectableInOrange)
{
    start();
    view();
    openGroup("pairingCodeGroup");
    type("pairingCodeField", QString::fromLatin1(pairingCode));
    // The 400 reply is queued before the click, so the attempt fails within the click itself.
    transport.reply(httpStatus(400));

    click("pairButton");

    EXPECT_FALSE(store->paired());
    EXPECT_TRUE(find<QLineEdit>("pairingCodeField")->text().isEmpty());
    // Disabled because the code was emptied, and an empty code never enables Pair.
    EXPECT_FALSE(find<QPushButton>("pairButton")->isEnabled());
    ASSERT_TRUE(shows("bridgeError"));
    auto* error = find<QLabel>("bridgeError");
    EXPECT_EQ(error->text(), QString::fromUtf8(MacBridgeStore::pairingAnswerRefused));
    EXPECT_TRUE(error->textInteractionFlags() & Qt::TextSelectableByMouse);
    // The colour check only looks for the hex value somewhere in the label's style sheet.
    EXPECT_TRUE(error->styleSheet().contains(QStringLiteral("#ff9f0a")));
}

TEST_F(MacBridgeViewTest, ARefusedContactStaysInTheFieldAndAnAcceptedOneClearsItAndAppearsSorted)
{
    startPairedAndPaused({"+14155550199"});
    view();
    // Allow starts disabled while the field is empty.
    EXPECT_FALSE(find<QPushButton>("allowContactButton")->isEnabled());
    type("contactField", QStringLiteral("   "));
    EXPECT_FALSE(find<QPushButton>("allowContactButton")->isEnabled()) << "blank is nothing to allow";

    // A refused entry stays in the field so it can be corrected, and the store's refusal shows as
    // the error.
    type("contactField", QStringLiteral("not an address"));
    click("allowContactButton");
    EXPECT_EQ(find<QLineEdit>("contactField")->text(), QStringLiteral("not an address"));
    EXPECT_EQ(textOf("bridgeError"), QString::fromUtf8(MacBridgeStore::contactRefused));
    EXPECT_TRUE(shows("bridgeError"));

    // Accepted while the earlier refusal still stands: the store's answer, not
    // the standing sentence, clears the field.
    type("contactField", QStringLiteral("+1 (415) 555-0100"));
    // "+1 (415) 555-0100" is stored as "+14155550100", as the listed contacts below show.
    click("allowContactButton");
    EXPECT_TRUE(find<QLineEdit>("contactField")->text().isEmpty());

    type("contactField", QStringLiteral("Ada@Example.com"));
    // Return in the field allows the contact just as the button does.
    QTest::keyClick(find<QLineEdit>("contactField"), Qt::Key_Return);
    EXPECT_TRUE(find<QLineEdit>("contactField")->text().isEmpty());

    // Addresses are stored normalised (the email lowercased) and listed in sorted order, the same
    // order as the saved std::set. "+" sorts before "a", so phone numbers come before the email.
    EXPECT_EQ(listedContacts(),
        (std::vector<QString>{
            QStringLiteral("+14155550100"), QStringLiteral("+14155550199"), QStringLiteral("ada@example.com")}));
    EXPECT_EQ(savedState().allowed, (std::set<std::string>{"+14155550100", "+14155550199", "ada@example.com"}));
    EXPECT_FALSE(shows("noContactsText"));
}

// Each Remove acts only on its own address, and the saved state follows every removal, including
// the last one.
TEST_F(MacBridgeViewTest, RemoveTakesExactlyThatContactAndSavesUntilNoneIsLeft)
{
    startPairedAndPaused({"+14155550100", "+14155550199"});
    view();

    click(removeButtonFor(QStringLiteral("+14155550100")));
    EXPECT_EQ(listedContacts(), std::vector<QString>{QStringLiteral("+14155550199")});
    EXPECT_EQ(savedState().allowed, std::set<std::string>{"+14155550199"});
    EXPECT_FALSE(shows("noContactsText"));

    click(removeButtonFor(QStringLiteral("+14155550199")));
    EXPECT_TRUE(listedContacts().empty());
    EXPECT_TRUE(savedState().allowed.empty());
    // The empty-list text comes back once the last contact is gone.
    EXPECT_TRUE(shows("noContactsText"));
}

// Forgetting takes two clicks. Keep backs out of it, and confirming drops the pairing and the kept
// credential but leaves the allowed contacts.
TEST_F(MacBridgeViewTest, ForgettingThePairingTakesAConfirmation)
{
    startPairedAndPaused({"+14155550100"});
    view();
    openGroup("advancedGroup");
    EXPECT_FALSE(shows("confirmRemovePairingButton"));

    // The first click only swaps the buttons for a confirm/keep pair.
    click("removePairingButton");
    EXPECT_TRUE(store->paired()) << "the first step never forgets";
    EXPECT_FALSE(shows("removePairingButton"));
    EXPECT_TRUE(shows("confirmRemovePairingButton"));
    EXPECT_TRUE(shows("keepPairingButton"));

    click("keepPairingButton");
    EXPECT_TRUE(store->paired());
    EXPECT_TRUE(shows("removePairingButton"));
    EXPECT_FALSE(shows("confirmRemovePairingButton"));

    click("removePairingButton");
    click("confirmRemovePairingButton");
    EXPECT_FALSE(store->paired());
    EXPECT_FALSE(keptCredential().has_value());
    // Allowed contacts survive the pairing being forgotten.
    EXPECT_EQ(store->allowedRecipients(), std::set<std::string>{"+14155550100"});
    EXPECT_TRUE(shows("pairingCodeGroup")) << "the pairing section is back at once";
    EXPECT_FALSE(shows("contactField"));
    EXPECT_FALSE(shows("removePairingButton"));
    EXPECT_FALSE(shows("confirmRemovePairingButton"));
}

TEST_F(MacBridgeViewTest, ControlSectionShowsTheStoresValuesAndItsButtonsActOnTheStore)
{
    startPairedAndPaused();
    view();
    openGroup("advancedGroup");
    // A paused store that has had no status answer shows defaults: "This Mac", autopilot Off, and
    // no last-checked or recent-result lines.
    EXPECT_EQ(textOf("accountName"), QStringLiteral("This Mac"));
    EXPECT_EQ(textOf("autopilotState"), QStringLiteral("Off"));
    EXPECT_EQ(textOf("controlNote"),
        QStringLiteral("Prepare a message, review the recipient and text, then enable iMessage in Verovovir whenever "
                       "you're ready."));
    EXPECT_FALSE(shows("lastChecked"));
    EXPECT_FALSE(shows("recentResult"));
    EXPECT_TRUE(shows("expiresAt"));
    // The expiry date is formatted from the kept credential against the fixture clock.
    EXPECT_EQ(textOf("expiresAt"), QStringLiteral("May 9, 2026"));
    auto* toggle = find<QPushButton>("pauseToggleButton");
    EXPECT_EQ(toggle->text(), QStringLiteral("Resume Mac connection"));

    // Answers the status request that Check makes; the account name and the autopilot text then
    // come from this reply.
    transport.reply(statusAnswer(true, true, false, "Ada's account"));
    click("checkConnectionButton");
    EXPECT_EQ(textOf("accountName"), QStringLiteral("Ada's account"));
    EXPECT_EQ(textOf("autopilotState"), QStringLiteral("Enabled in Verovovir"));
    EXPECT_EQ(textOf("controlNote"),
        QStringLiteral("Your saved cloud plan controls delivery. Pausing this Mac holds its queue."));
    EXPECT_TRUE(shows("lastChecked"));
    // The time uses a narrow no-break space (U+202F) before AM, so the expected string must
    // contain it exactly.
    EXPECT_EQ(textOf("lastChecked"), QStringLiteral("Last checked May 9, 2026, 6:13\u202fAM"));
    EXPECT_TRUE(store->paused()) << "checking never resumes";

    // Queued before resuming. The title then reads connected, the same title the online case gets
    // from this answer.
    transport.reply(statusAnswer(false, false, true));
    click(toggle);
    EXPECT_FALSE(store->paused());
    EXPECT_EQ(toggle->text(), QStringLiteral("Pause Mac connection"));
    EXPECT_EQ(textOf("statusTitle"), QStringLiteral("Your Mac is connected."));
    click(toggle);
    EXPECT_TRUE(store->paused());
    EXPECT_EQ(toggle->text(), QStringLiteral("Resume Mac connection"));
    EXPECT_EQ(textOf("statusTitle"), QStringLiteral("Mac connection paused."));
}

// The service names the account; a name that looks like markup shows as the
// text it is.
TEST_F(MacBridgeViewTest, TheAccountsNameShowsAsText)
{
    startPairedAndPaused();
    view();
    openGroup("advancedGroup");
    // A name that would render as an image and bold text if the label treated it as rich text.
    const auto name = QStringLiteral("<img src=x><b>bold</b>");
    transport.reply(statusAnswer(true, true, false, name.toStdString()));
    click("checkConnectionButton");

    auto* label = find<QLabel>("accountName");
    EXPECT_EQ(label->text(), name);
    // Forcing PlainText is what makes the markup show literally instead of being rendered.
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
}

TEST_F(MacBridgeViewTest, OpenVerovovirAsksTheHomeWindowForTheConsole)
{
    start();
    // The button only emits verovovirRequested; the spy counts that it fires once per click.
    QSignalSpy requested(&view(), &MacBridgeView::verovovirRequested);
    click("openVerovovirButton");
    EXPECT_EQ(requested.count(), 1);
}

TEST_F(MacBridgeViewTest, OpenAtLoginReadsTheSessionEachTimeTheFormAppearsAndChangesIt)
{
    start();
    // Set before the view is built, so the switch reads the session's current value when the form
    // appears.
    loginItems.enabled = true;
    view();
    openGroup("advancedGroup");
    auto* openAtLogin = find<QCheckBox>("openAtLoginSwitch");
    EXPECT_TRUE(openAtLogin->isChecked());
    // Reading the value must not register or unregister anything.
    EXPECT_EQ(loginItems.registrations + loginItems.unregistrations, 0) << "reading changes nothing";

    click(openAtLogin);
    EXPECT_FALSE(loginItems.enabled);
    EXPECT_EQ(loginItems.unregistrations, 1);
    click(openAtLogin);
    EXPECT_TRUE(loginItems.enabled);

    // Changed elsewhere while the outbox was on top: the form shows it again on return.
    click("outboxLink");
    loginItems.enabled = false;
    click("backButton");
    EXPECT_FALSE(openAtLogin->isChecked());
    EXPECT_EQ(store->error(), std::nullopt);
}

TEST_F(MacBridgeViewTest, ALoginItemChangeThatFailsPutsTheSwitchBackAndSaysWhy)
{
    start();
    // Every change attempt now fails, so the first click tries to register and is refused.
    loginItems.refusesChanges = true;
    view();
    openGroup("advancedGroup");
    auto* openAtLogin = find<QCheckBox>("openAtLoginSwitch");

    click(openAtLogin);

    EXPECT_FALSE(openAtLogin->isChecked());
    EXPECT_EQ(loginItems.registrations, 1);
    // Putting the switch back after a failure must not call unregister as though the user had
    // changed it.
    EXPECT_EQ(loginItems.unregistrations, 0) << "putting the switch back is no change of its own";
    EXPECT_EQ(store->error(), MacBridgeStore::loginItemNotChanged(loginItems.folder()));
    EXPECT_TRUE(shows("bridgeError"));
}

TEST_F(MacBridgeViewTest, TheOutboxOpensOnTopAndARowOpensItsEditorUntilBack)
{
    start();
    startOutbox();
    // Added before the view is built, so the outbox list has a row to open.
    outbox->addDraft("Saved text");
    view();
    openGroup("advancedGroup");
    EXPECT_FALSE(shows("backButton"));

    click("outboxLink");
    // An empty object name matches any OutboxView, so this counts the outbox screens that were
    // pushed.
    ASSERT_EQ(findAll<OutboxView>("").size(), 1u);
    EXPECT_TRUE(shows("backButton"));
    EXPECT_EQ(find<QPushButton>("backButton")->text(), QStringLiteral("\u2039 Messages on your Mac"));

    click("draftRow");
    auto* editor = findAll<MessageEditor>("").front();
    EXPECT_TRUE(editor->isVisibleTo(screen.get()));
    // The back button's label names the screen it returns to: the form from the outbox, and the
    // list from the editor.
    EXPECT_EQ(find<QPushButton>("backButton")->text(), QStringLiteral("\u2039 Messages"));
    // Unsaved text, used to show that going back discards edits instead of saving them.
    find<QPlainTextEdit>("bodyEditor")->setPlainText(QStringLiteral("Unsaved text"));

    click("backButton");
    // settle() runs pending work so the dropped editor is really gone before findAll looks for it.
    settle();
    EXPECT_TRUE(findAll<MessageEditor>("").empty()) << "leaving the editor drops it";
    EXPECT_EQ(outbox->drafts().front().body, "Saved text");
    click("draftRow");
    EXPECT_EQ(find<QPlainTextEdit>("bodyEditor")->toPlainText(), QStringLiteral("Saved text"));

    // Two backs: editor to list, then list to form.
    click("backButton");
    click("backButton");
    settle();
    EXPECT_TRUE(findAll<OutboxView>("").empty());
    EXPECT_FALSE(shows("backButton"));
    EXPECT_TRUE(shows("outboxLink"));
}

TEST_F(MacBridgeViewTest, TabMovesThroughTheFormInTheOrderItShows)
{
    startPairedAndPaused({"+14155550100"});
    view();
    // Adds a second contact so two Remove buttons appear in the tab chain.
    type("contactField", QStringLiteral("ada@example.com"));
    click("allowContactButton");
    // Leaves text in the field so Allow is enabled; Qt gives no focus to disabled buttons, so an
    // empty field would drop Allow from the chain.
    type("contactField", QStringLiteral("x"));

    // Walks seven Tab presses from the Verovovir button and expects the widgets in on-screen
    // order.
    EXPECT_EQ(tabOrderAfter("openVerovovirButton", 7),
        (std::vector<QString>{QStringLiteral("removeContactButton"), QStringLiteral("removeContactButton"),
            QStringLiteral("contactField"), QStringLiteral("allowContactButton"), QStringLiteral("pauseToggleButton"),
            QStringLiteral("checkConnectionButton"), QStringLiteral("advancedGroup")}));

    openGroup("advancedGroup");
    click("removePairingButton");
    click("confirmRemovePairingButton");
    // After forgetting, the pairing group takes the place of the contact rows in the chain.
    EXPECT_EQ(tabOrderAfter("openVerovovirButton", 3),
        (std::vector<QString>{QStringLiteral("pairingCodeGroup"), QStringLiteral("pauseToggleButton"),
            QStringLiteral("checkConnectionButton")}));
}

TEST_F(MacBridgeViewTest, SaysWhereApprovedMessagesGoAndWhichContactsSmsCannotReach)
{
    startPairedAndPaused({"+14155550199", "ada@example.com"});
    // Every variant of the delivery note ends with this shared sentence.
    const QString rest
        = QStringLiteral(" Closing the window keeps the connection running; quitting Tessimor stops it.");
    view();
    EXPECT_EQ(textOf("deliveryNote"),
        QStringLiteral("Approved messages are recorded on this computer and not sent; choose a phone in Controls to "
                       "send them as SMS. Keep this computer awake and online.")
            + rest);
    // With no SMS route chosen, no contact is marked as unreachable.
    EXPECT_TRUE(findAll<QLabel>("cannotReceiveSmsNote").empty());

    // Choosing a KDE Connect phone switches the note to SMS. Only contacts SMS cannot reach, here
    // the email, get a visible note.
    ASSERT_TRUE(messagesRoute().choose({MessagesRoute::kdeConnect, "a1b2c3d4e5f60718", "Pixel 7"}));
    EXPECT_EQ(textOf("deliveryNote"),
        QStringLiteral("Approved messages go as SMS from the phone \u201cPixel 7\u201d through KDE Connect. Keep this "
                       "computer awake and online, and the phone reachable in KDE Connect.")
            + rest);
    std::vector<QString> marked;
    for (auto* note : findAll<QLabel>("cannotReceiveSmsNote"))
        if (note->isVisibleTo(screen.get()))
            marked.push_back(note->parentWidget()->findChild<QLabel*>(QStringLiteral("contactAddress"))->text());
    EXPECT_EQ(marked, std::vector<QString>{QStringLiteral("ada@example.com")});

    // The screen and route are dropped and the route settings overwritten with unreadable bytes,
    // so the rebuilt view sees no usable route and shows the "fail until you choose" note.
    screen.reset();
    route.reset();
    writeBytes(messagesSettings(), "not a route");
    view();
    EXPECT_EQ(textOf("deliveryNote"),
        QStringLiteral("Approved messages fail until you choose where messages go in Controls. Keep this computer "
                       "awake and online.")
            + rest);
}
