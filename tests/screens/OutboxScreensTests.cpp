/*
 * Tests the outbox list (OutboxView) and the draft editor (MessageEditor) over the fixture's
 * OutboxStore, fake clock, notifications and URL opener. SetUp starts the app and the outbox. Each
 * test puts drafts straight into the store with insertDraft, shows a list or editor, acts on
 * widgets by object name, and compares the stored draft with what the screen shows. The tests
 * cover row labels and ordering, the live schedule countdown, pausing, opening rows, the editor's
 * per-state controls, read-only copying, the 4000-character limit, saving, scheduling through
 * notifications, and the WhatsApp hand-off.
 */
#include "ScreensFixture.h"

#include "Screens/MessageEditor.h"
#include "Screens/OutboxView.h"

#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>

#include <array>

using namespace tessimor;

namespace {

// The default recipient for inserted drafts, and the address scheduling allows.
constexpr const char* allowedNumber = "+14155550100";
// Four people joined by three zero-width joiners: seven code points and 11 UTF-16 units, yet the
// counter test counts it as one character.
const std::string familyEmoji = "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";

class OutboxScreensTest : public ScreensTest {
protected:
    // Every test starts with the app and the outbox running, so insertDraft can use the store at
    // once.
    void SetUp() override
    {
        start();
        startOutbox();
    }

    // A draft in `state` at the top of the list, as the store would hold it.
    MessageDraft insertDraft(MessageState state, std::string to = allowedNumber, std::string body = "See you at noon.",
        std::string note = {})
    {
        // The draft is built with MessageDraft::make and then given the fixture clock's time and
        // the requested state and note, bypassing the store's own transitions.
        auto draft = MessageDraft::make(MessageChannel::messages, std::move(to), std::move(body));
        draft.createdAt = clock.now();
        draft.state = state;
        draft.note = std::move(note);
        // Queued drafts are due 300 seconds after now, which the list shows as "Scheduled in 5
        // minutes".
        if (state == MessageState::queued)
            draft.sendAfter = clock.now().advanced(300);
        // Insertion must succeed; the returned copy is what tests later compare the stored draft
        // against.
        EXPECT_TRUE(outbox->insertDraft(draft));
        return draft;
    }

    // Shows a fresh screen in place of the previous one and returns it.
    OutboxView& list() { return show(std::make_unique<OutboxView>(*outbox, clock)); }
    MessageEditor& editor(const MessageDraft& draft)
    {
        // The editor is given a copy of the draft, which is what it falls back to once the store
        // no longer has that draft.
        return show(std::make_unique<MessageEditor>(*outbox, urlOpener, draft));
    }

    // Looks the draft up by id in the live store and throws if it is missing, so a vanished draft
    // fails the test.
    const MessageDraft& stored(const Uuid& id) const
    {
        for (const auto& draft : outbox->drafts())
            if (draft.id == id)
                return draft;
        throw std::runtime_error("no draft " + id.text());
    }

    // Label texts in findAll order, which the tests treat as the on-screen row order.
    std::vector<QString> texts(const char* objectName) const
    {
        std::vector<QString> shown;
        for (auto* label : findAll<QLabel>(objectName))
            shown.push_back(label->text());
        return shown;
    }

    void setBody(const std::string& body) const
    {
        // Replaces the whole body in one step; the counter and buttons still react, as the limit
        // tests show.
        find<QPlainTextEdit>("bodyEditor")->setPlainText(QString::fromStdString(body));
    }
};

} // namespace

TEST_F(OutboxScreensTest, AnEmptyOutboxShowsItsPanelAndNewMessageAddsAFreshDraftRow)
{
    list();
    EXPECT_TRUE(shows("emptyOutboxPanel"));
    EXPECT_TRUE(findAll("draftRow").empty());

    // New message only adds an empty draft to the store; the row shows placeholder title and body
    // text.
    click("newMessageButton");

    ASSERT_EQ(outbox->drafts().size(), 1u);
    EXPECT_EQ(outbox->drafts()[0].recipient, "");
    EXPECT_EQ(outbox->drafts()[0].body, "");
    EXPECT_FALSE(shows("emptyOutboxPanel"));
    EXPECT_EQ(texts("draftTitle"), std::vector<QString>{QStringLiteral("New message")});
    EXPECT_EQ(texts("draftStatus"), std::vector<QString>{QStringLiteral("Draft")});
    EXPECT_EQ(texts("draftBody"), std::vector<QString>{QStringLiteral("Write something useful\u2026")});
    EXPECT_TRUE(findAll("draftScheduled").empty());
    EXPECT_EQ(findAll("draftRow").size(), 1u) << "a new message does not open the editor";
}

TEST_F(OutboxScreensTest, RowsShowEachStateInTheStoresOrder)
{
    const std::array<std::pair<MessageState, QString>, 8> states = {{
        {MessageState::draft, QStringLiteral("Draft")},
        {MessageState::queued, QStringLiteral("Scheduled")},
        {MessageState::sending, QStringLiteral("Sending")},
        {MessageState::submitted, QStringLiteral("Submitted")},
        {MessageState::handedOff, QStringLiteral("Opened for review")},
        {MessageState::cancelled, QStringLiteral("Paused")},
        {MessageState::failed, QStringLiteral("Failed")},
        {MessageState::uncertain, QStringLiteral("Check Messages")},
    }};
    // Each state's recipient ends in its enum value, so a row's title tells which state it came
    // from.
    for (const auto& [state, label] : states)
        insertDraft(state, "+1415555010" + std::to_string(static_cast<int>(state)), "Body");
    list();

    std::vector<QString> titles, labels;
    // Each insert goes to the top, so the expected rows are the states in reverse, newest first.
    for (auto it = states.rbegin(); it != states.rend(); ++it) {
        titles.push_back(QStringLiteral("+1415555010") + QString::number(static_cast<int>(it->first)));
        labels.push_back(it->second);
    }
    EXPECT_EQ(texts("draftTitle"), titles) << "newest first";
    EXPECT_EQ(texts("draftStatus"), labels);
    // Only the queued row has a scheduled line, and it carries the blue colour.
    EXPECT_EQ(texts("draftScheduled"), std::vector<QString>{QStringLiteral("Scheduled in 5 minutes")});
    EXPECT_TRUE(find<QLabel>("draftScheduled")->styleSheet().contains(QStringLiteral("#0a84ff")));
}

TEST_F(OutboxScreensTest, TheScheduledTimeKeepsCurrentAsTimePassesWhileTheListShows)
{
    insertDraft(MessageState::queued);
    auto& view = list();
    // Countdown trace with the due time 300 s ahead. After 61 s, 239 s remain and show as "3
    // minutes", counted in whole minutes. After 200 more, 39 s remain and show in seconds. After
    // 159 more, the due time is 120 s past and shows as "2 minutes ago".
    EXPECT_EQ(textOf("draftScheduled"), QStringLiteral("Scheduled in 5 minutes"));

    clock.advance(std::chrono::seconds(61));
    EXPECT_EQ(textOf("draftScheduled"), QStringLiteral("Scheduled in 3 minutes"));
    clock.advance(std::chrono::seconds(200));
    EXPECT_EQ(textOf("draftScheduled"), QStringLiteral("Scheduled in 39 seconds"));
    clock.advance(std::chrono::seconds(159));
    EXPECT_EQ(textOf("draftScheduled"), QStringLiteral("Scheduled 2 minutes ago"));

    // Hiding the list stops its refresh sleeper and showing starts it again, which the clock's
    // sleeper count reflects.
    view.hide();
    EXPECT_EQ(clock.sleeperCount(), 1u) << "only the send loop sleeps while the list is hidden";
    view.show();
    EXPECT_EQ(clock.sleeperCount(), 2u);
}

TEST_F(OutboxScreensTest, PauseSendingCancelsQueuedDraftsFromTheList)
{
    // Automatic sending is turned on first, so the test can see Pause turn it off as well as
    // cancel the queued draft.
    outbox->setAutomatic(true);
    const auto queued = insertDraft(MessageState::queued);
    list();

    click("pauseSendingButton");

    EXPECT_FALSE(outbox->automatic());
    EXPECT_EQ(stored(queued.id).state, MessageState::cancelled);
    EXPECT_EQ(texts("draftStatus"), std::vector<QString>{QStringLiteral("Paused")});
    EXPECT_TRUE(findAll("draftScheduled").empty());
}

TEST_F(OutboxScreensTest, ARowOpensTheDraftAsItIsStored)
{
    const auto draft = insertDraft(MessageState::draft);
    auto& view = list();
    QSignalSpy opened(&view, &OutboxView::draftOpened);

    // Return on a row opens it just like a click; the signal carries the draft exactly as it is
    // stored.
    QTest::keyClick(find<QAbstractButton>("draftRow"), Qt::Key_Return);

    ASSERT_EQ(opened.count(), 1);
    EXPECT_EQ(opened[0][0].value<MessageDraft>(), draft);
}

TEST_F(OutboxScreensTest, TheEditorFollowsTheStoredState)
{
    struct Case {
        MessageState state;
        bool editable;
        bool schedule;
        bool cancel;
    };
    const std::vector<Case> cases = {
        {MessageState::draft, true, true, false},
        {MessageState::queued, false, false, true},
        {MessageState::sending, false, false, false},
        {MessageState::submitted, false, false, false},
        {MessageState::handedOff, false, false, false},
        {MessageState::cancelled, true, true, false},
        {MessageState::failed, true, true, false},
        {MessageState::uncertain, false, false, false},
    };
    for (const auto& c : cases) {
        // Each case inserts a new draft and shows a new editor over the previous one.
        SCOPED_TRACE(std::string(textValue(c.state)));
        editor(insertDraft(c.state, allowedNumber, "Body", "The draft's note."));
        for (const char* field : {"channelPicker", "recipientField", "bodyEditor"})
            EXPECT_EQ(canEdit(field), c.editable) << field;
        EXPECT_EQ(shows("saveDraftButton"), c.editable);
        EXPECT_EQ(shows("scheduleButton"), c.schedule);
        // The WhatsApp button never shows for a draft on the Messages channel.
        EXPECT_FALSE(shows("reviewInWhatsAppButton"));
        EXPECT_EQ(shows("cancelMessageButton"), c.cancel);
        EXPECT_EQ(shows("scheduledFor"), c.cancel);
        EXPECT_TRUE(shows("draftNote"));
        EXPECT_EQ(textOf("draftNote"), QStringLiteral("The draft's note."));
    }
}

// A draft that can no longer change is read whole and copied as any text is.
TEST_F(OutboxScreensTest, ADraftThatCanNoLongerChangeCanStillBeScrolledSelectedAndCopied)
{
    std::string body;
    // Sixty lines make the body taller than its box, so scrolling can be checked.
    for (int line = 1; line <= 60; ++line)
        body += "Line " + std::to_string(line) + " of a long message.\n";
    body += "The end.";
    for (const MessageState state : {MessageState::queued, MessageState::submitted, MessageState::uncertain}) {
        SCOPED_TRACE(std::string(textValue(state)));
        editor(insertDraft(state, allowedNumber, body));
        auto* text = find<QPlainTextEdit>("bodyEditor");
        // The read-only body stays enabled, which is what lets it scroll, select and copy.
        ASSERT_TRUE(text->isEnabled());
        text->setFocus();

        QTest::keyClick(text, Qt::Key_End, Qt::ControlModifier);
        ASSERT_GT(text->verticalScrollBar()->maximum(), 0) << "the body is longer than its box";
        EXPECT_GT(text->verticalScrollBar()->value(), 0);
        EXPECT_TRUE(text->textCursor().atEnd());
        EXPECT_TRUE(text->viewport()->rect().contains(text->cursorRect())) << "the last line is in view";
        QApplication::clipboard()->clear();
        QTest::keyClick(text, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(text, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(QApplication::clipboard()->text(), QString::fromStdString(body));
        // Typed keys and Backspace leave the text as it was.
        QTest::keyClicks(text, QStringLiteral("typed"));
        QTest::keyClick(text, Qt::Key_Backspace);
        EXPECT_EQ(text->toPlainText(), QString::fromStdString(body)) << "it cannot be changed";

        auto* address = find<QLineEdit>("recipientField");
        ASSERT_TRUE(address->isEnabled());
        address->setFocus();
        QTest::keyClick(address, Qt::Key_A, Qt::ControlModifier);
        EXPECT_EQ(address->selectedText(), QString::fromStdString(allowedNumber));
        QTest::keyClicks(address, QStringLiteral("typed"));
        EXPECT_EQ(address->text(), QString::fromStdString(allowedNumber));
    }
}

TEST_F(OutboxScreensTest, AQueuedDraftShowsItsTimeOfDayAndCanBeCancelled)
{
    const auto queued = insertDraft(MessageState::queued);
    editor(queued);
    // The time shown is the draft's sendAfter, set 300 s ahead by insertDraft, formatted with
    // U+202F before AM.
    EXPECT_EQ(textOf("scheduledFor"), QStringLiteral("Scheduled for 6:18\u202fAM"));

    click("cancelMessageButton");

    EXPECT_EQ(stored(queued.id).state, MessageState::cancelled);
    // Cancelling also withdraws the pending notification for exactly that draft's id.
    EXPECT_EQ(notifications.withdrawn, std::vector<std::string>{queued.id.text()});
    EXPECT_FALSE(shows("cancelMessageButton"));
    EXPECT_TRUE(canEdit("bodyEditor")) << "a cancelled draft is editable again";
}

TEST_F(OutboxScreensTest, CounterAndSaveDraftAllowExactly4000Characters)
{
    const auto draft = insertDraft(MessageState::draft);
    editor(draft);
    // "See you at noon." is 16 characters.
    EXPECT_EQ(textOf("characterCounter"), QStringLiteral("16/4000 characters"));

    std::string body;
    // 4000 family emoji count as 4000 characters, so the limit counts what a reader sees as one
    // character, not code points or UTF-16 units.
    for (int count = 0; count < 4000; ++count)
        body += familyEmoji;
    setBody(body);
    EXPECT_EQ(textOf("characterCounter"), QStringLiteral("4000/4000 characters"));
    ASSERT_TRUE(find<QPushButton>("saveDraftButton")->isEnabled());
    click("saveDraftButton");
    EXPECT_EQ(stored(draft.id).body, body);

    setBody(body + familyEmoji);
    EXPECT_EQ(textOf("characterCounter"), QStringLiteral("4001/4000 characters"));
    EXPECT_FALSE(find<QPushButton>("saveDraftButton")->isEnabled());
    EXPECT_FALSE(find<QPushButton>("scheduleButton")->isEnabled());
    // Clicking the disabled button leaves the stored 4000-character body unchanged.
    click("saveDraftButton");
    EXPECT_EQ(stored(draft.id).body, body);
}

TEST_F(OutboxScreensTest, SaveDraftStoresTheEditedCopyAndNothingElseDoes)
{
    // A failed draft with an empty recipient and body, and a note that saving should clear.
    const auto draft = insertDraft(MessageState::failed, "", "", "Earlier note.");
    editor(draft);
    type("recipientField", QStringLiteral("ada@example.com"));
    find<QPlainTextEdit>("bodyEditor")->setFocus();
    QTest::keyClicks(find<QPlainTextEdit>("bodyEditor"), QStringLiteral("Lunch?"));
    // Typing alone stores nothing; the stored draft still equals the inserted one.
    EXPECT_EQ(stored(draft.id), draft) << "typing saves nothing";

    click("saveDraftButton");

    const auto& saved = stored(draft.id);
    EXPECT_EQ(saved.recipient, "ada@example.com");
    EXPECT_EQ(saved.body, "Lunch?");
    // Saving returns a failed draft to the draft state and clears its note.
    EXPECT_EQ(saved.state, MessageState::draft);
    EXPECT_EQ(saved.note, "");
    EXPECT_FALSE(shows("draftNote"));
}

TEST_F(OutboxScreensTest, ScheduleNeedsAValidDraftAndAutomaticSendingOn)
{
    // Only the normalised number is allowed; the draft's formatted "+1 (415) 555-0100" still
    // counts as allowed.
    outbox->allowRecipient(allowedNumber);
    const auto draft = insertDraft(MessageState::draft, "+1 (415) 555-0100");
    editor(draft);
    auto* schedule = find<QPushButton>("scheduleButton");
    EXPECT_EQ(schedule->text(), QStringLiteral("Schedule iMessage \u00b7 5-minute heads-up"));
    EXPECT_FALSE(schedule->isEnabled()) << "automatic sending is off";

    outbox->setAutomatic(true);
    EXPECT_TRUE(schedule->isEnabled());
    setBody(" \n ");
    EXPECT_FALSE(schedule->isEnabled()) << "a blank body is not valid";
    setBody("See you at noon.");
    // While notifications are held, scheduling cannot finish; the draft stays editable until both
    // held steps are released.
    notifications.holding = true;

    click(schedule);

    EXPECT_EQ(stored(draft.id).state, MessageState::draft) << "waiting for the notification service";
    EXPECT_TRUE(canEdit("bodyEditor"));
    notifications.release();
    notifications.release();
    EXPECT_EQ(stored(draft.id).state, MessageState::queued);
    EXPECT_FALSE(canEdit("bodyEditor"));
    EXPECT_TRUE(shows("cancelMessageButton"));
    EXPECT_EQ(textOf("scheduledFor"), QStringLiteral("Scheduled for 6:18\u202fAM"));
    EXPECT_EQ(textOf("draftNote"), QString::fromUtf8(OutboxStore::queuedNote));
}

TEST_F(OutboxScreensTest, TheChannelPickerSwitchesTheSecondSectionBeforeAnythingIsSaved)
{
    const auto draft = insertDraft(MessageState::draft);
    editor(draft);
    EXPECT_TRUE(shows("scheduleButton"));

    // Index 1 is WhatsApp. Switching only changes the editor's second section; the stored channel
    // stays Messages.
    find<QComboBox>("channelPicker")->setCurrentIndex(1);

    EXPECT_EQ(find<QComboBox>("channelPicker")->currentText(), QStringLiteral("WhatsApp"));
    EXPECT_FALSE(shows("scheduleButton"));
    EXPECT_TRUE(shows("reviewInWhatsAppButton"));
    EXPECT_TRUE(find<QPushButton>("reviewInWhatsAppButton")->isEnabled());
    EXPECT_EQ(stored(draft.id).channel, MessageChannel::messages);

    type("recipientField", QStringLiteral("ada@example.com"));
    // An email recipient disables WhatsApp review.
    EXPECT_FALSE(find<QPushButton>("reviewInWhatsAppButton")->isEnabled()) << "WhatsApp needs a phone number";
}

TEST_F(OutboxScreensTest, ReviewInWhatsAppRecordsTheHandOffOnceTheLinkOpened)
{
    const auto draft = insertDraft(MessageState::draft);
    editor(draft);
    find<QComboBox>("channelPicker")->setCurrentIndex(1);
    setBody("Lunch at 1?");

    click("reviewInWhatsAppButton");

    ASSERT_EQ(urlOpener.opened.size(), 1);
    // The number goes into the path without its "+", and the body is percent-encoded: a space
    // becomes %20 and "?" becomes %3F.
    EXPECT_EQ(urlOpener.opened[0], QStringLiteral("https://wa.me/14155550100?text=Lunch%20at%201%3F"));
    const auto& stored = this->stored(draft.id);
    // The hand-off is recorded only after the link opened: the state, the channel, the edited body
    // and the hand-off note.
    EXPECT_EQ(stored.state, MessageState::handedOff);
    EXPECT_EQ(stored.channel, MessageChannel::whatsapp);
    EXPECT_EQ(stored.body, "Lunch at 1?");
    EXPECT_EQ(stored.note, OutboxStore::handedOffNote);
    EXPECT_FALSE(canEdit("bodyEditor"));
    EXPECT_FALSE(shows("reviewInWhatsAppButton"));
    EXPECT_EQ(textOf("draftNote"), QString::fromUtf8(OutboxStore::handedOffNote));
}

TEST_F(OutboxScreensTest, AWhatsAppLinkThatDoesNotOpenLeavesTheDraftEditableAndSaysSo)
{
    // Starts cancelled, to show that a failed open still leaves the draft stored as a draft with
    // the WhatsApp channel.
    const auto draft = insertDraft(MessageState::cancelled);
    editor(draft);
    find<QComboBox>("channelPicker")->setCurrentIndex(1);
    urlOpener.succeeds = false;

    click("reviewInWhatsAppButton");

    EXPECT_EQ(urlOpener.opened.size(), 1);
    EXPECT_EQ(stored(draft.id).state, MessageState::draft);
    EXPECT_EQ(stored(draft.id).channel, MessageChannel::whatsapp);
    // The store reports that WhatsApp did not open, and the draft stays editable so the user can
    // try again.
    EXPECT_EQ(outbox->error(), OutboxStore::whatsAppNotOpened);
    EXPECT_TRUE(canEdit("bodyEditor"));
    EXPECT_TRUE(shows("reviewInWhatsAppButton"));
}

TEST_F(OutboxScreensTest, TheEditorFallsBackToTheOriginalOnceTheDraftIsGone)
{
    // Never inserted, so the editor has only the copy it was given to show its state and note.
    auto gone = MessageDraft::make(MessageChannel::messages, allowedNumber, "Body");
    gone.state = MessageState::submitted;
    gone.note = "Submitted to Messages. Delivery is not verified.";
    editor(gone);
    EXPECT_FALSE(canEdit("bodyEditor"));
    EXPECT_EQ(textOf("draftNote"), QString::fromStdString(gone.note));
}
