/*
 * Tests scheduling a draft for automatic sending. The store checks its preconditions, asks the
 * notification center for permission, shows a heads-up, and only then queues the draft five
 * minutes ahead. scheduleDraft returns a handle that becomes ready once the answers from the
 * notification center have arrived. The fake center can hold those answers (holding, release), so
 * tests change the draft or the store in between and see what the store checks again after each
 * answer. The heads-up text, cancelling and pausing are covered too. Each test starts from a
 * sending store set up in SetUp.
 */
#include "OutboxStoreFixture.h"

#include <functional>

using namespace tessimor;

namespace {

// Typed with spaces, brackets and a dash; scheduling stores it as +14155550100, as the first test
// shows.
constexpr const char* typedNumber = "+1 (415) 555-0100";
// A second well-formed number, allowed only in the cases that add it to the allowed recipients.
constexpr const char* otherNumber = "+14155550199";

class OutboxStoreSchedulingTest : public OutboxStoreTest {
public:
    void SetUp() override { startSendingStore(); }

    // A draft that may be scheduled, typed as a user would.
    Uuid readyDraft(const std::string& body = "See you at noon.")
    {
        return insertDraftIn(MessageState::draft, typedNumber, body);
    }

    // The change goes through updateDraft, the store's normal edit path, rather than altering the
    // draft in place.
    void edit(const Uuid& id, const std::function<void(MessageDraft&)>& change)
    {
        auto edited = draftWithId(id);
        change(edited);
        store->updateDraft(edited);
    }
};

} // namespace

TEST_F(OutboxStoreSchedulingTest, QueuesTheDraftFiveMinutesAheadAfterShowingTheHeadsUp)
{
    const auto id = readyDraft();
    // Time passes between creating and scheduling, so the five minutes are counted from
    // scheduling.
    clock.advance(3s);

    store->scheduleDraft(id);

    const auto& draft = draftWithId(id);
    EXPECT_EQ(draft.state, MessageState::queued);
    EXPECT_EQ(draft.recipient, "+14155550100");
    // 300 seconds after the moment of scheduling, not after the moment of creation.
    EXPECT_EQ(draft.sendAfter, clock.now().advanced(300));
    EXPECT_EQ(draft.note, OutboxStore::queuedNote);
    EXPECT_EQ(storedDraftWithId(id), draft);
    EXPECT_EQ(notifications.permissionRequests, 1);
    ASSERT_EQ(notifications.added.size(), 1u);
    // The heads-up is keyed by the draft's id text, the same key cancelling later withdraws.
    EXPECT_EQ(notifications.added[0].identifier, id.text());
    EXPECT_EQ(notifications.added[0].title, OutboxStore::headsUpTitle);
    // The heads-up shows the recipient in its stored form, not as typed.
    EXPECT_EQ(notifications.added[0].body, "To +14155550100: See you at noon. \u2014 open Tessimor to cancel.");
    EXPECT_EQ(store->error(), std::nullopt);
}

TEST(OutboxStoreHeadsUp, ShowsTheFirst160CharactersOfTheBody)
{
    // Each repetition is two code points outside the basic plane, eight UTF-8 bytes in all. The
    // expected text keeps 160 repetitions, that is 160 * 8 bytes, so each pair counts as one
    // character rather than two code points or eight bytes.
    std::string flags;
    for (int count = 0; count < 170; ++count)
        flags += "\U0001F1E9\U0001F1EA";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {std::string(200, 'a'), std::string(160, 'a')},
        {std::string(160, 'b'), std::string(160, 'b')},
        {flags, flags.substr(0, 160 * 8)},
        {"Short.", "Short."},
        {"", ""},
    };
    for (const auto& [body, shown] : cases) {
        SCOPED_TRACE(body);
        EXPECT_EQ(OutboxStore::headsUpBody("+14155550100", body),
            "To +14155550100: " + shown + " \u2014 open Tessimor to cancel.");
    }
}

TEST_F(OutboxStoreSchedulingTest, RefusesWithTheControlsSentenceWhenAPreconditionFails)
{
    struct Case {
        std::string name;
        std::function<Uuid(OutboxStoreSchedulingTest&)> prepare; // answers the draft to schedule
    };
    // Each case breaks one precondition of scheduling, such as a channel other than messages, a
    // blank body, a malformed address or a recipient that is not allowed.
    const std::vector<Case> cases = {
        {"automatic sending off",
            [](auto& test) {
                test.store->setAutomatic(false);
                return test.readyDraft();
            }},
        {"no such draft", [](auto&) { return Uuid::random(); }},
        {"queued", [](auto& test) { return test.insertDraftIn(MessageState::queued); }},
        {"cancelled", [](auto& test) { return test.insertDraftIn(MessageState::cancelled); }},
        {"WhatsApp draft",
            [](auto& test) {
                const auto id = test.readyDraft();
                test.edit(id, [](MessageDraft& draft) { draft.channel = MessageChannel::whatsapp; });
                return id;
            }},
        {"blank body", [](auto& test) { return test.readyDraft(" \n "); }},
        {"recipient that is no address", [](auto& test) { return test.insertDraftIn(MessageState::draft, "415-555"); }},
        {"recipient not allowed", [](auto& test) { return test.insertDraftIn(MessageState::draft, otherNumber); }},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Automatic sending is switched on and the error cleared before prepare runs, so only the
        // case's own change can cause a refusal.
        store->setAutomatic(true);
        store->clearError();
        const auto id = testCase.prepare(*this);
        // The whole list is compared afterwards, so a refusal must leave every draft, not only the
        // target, untouched.
        const auto before = store->drafts();

        store->scheduleDraft(id);

        EXPECT_EQ(store->error(), OutboxStore::schedulingRefused);
        EXPECT_EQ(store->drafts(), before);
        // Refusals come before any permission request, so a refused draft never prompts the user.
        EXPECT_EQ(notifications.permissionRequests, 0);
    }
}

TEST_F(OutboxStoreSchedulingTest, LeavesTheDraftAloneWhenTheNotificationServiceSaysNo)
{
    struct Case {
        std::string name;
        NotificationCenter::Permission permission;
        bool accepts;
        std::string_view error;
    };
    // A failed permission request and a heads-up the center will not accept both give
    // headsUpFailed; an explicit refusal gives notificationsRefused.
    const std::vector<Case> cases = {
        {"permission request failed", NotificationCenter::Permission::failed, true, OutboxStore::headsUpFailed},
        {"permission refused", NotificationCenter::Permission::refused, true, OutboxStore::notificationsRefused},
        {"heads-up not accepted", NotificationCenter::Permission::granted, false, OutboxStore::headsUpFailed},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        notifications.permission = testCase.permission;
        notifications.accepts = testCase.accepts;
        const auto id = readyDraft();
        const auto before = draftWithId(id);

        store->scheduleDraft(id);

        EXPECT_EQ(store->error(), testCase.error);
        // Nothing is queued when the notification center says no.
        EXPECT_EQ(draftWithId(id), before);
        EXPECT_TRUE(notifications.added.empty());
    }
}

TEST_F(OutboxStoreSchedulingTest, RechecksTheDraftWhenThePermissionAnswerArrives)
{
    struct Case {
        std::string name;
        std::function<void(OutboxStoreSchedulingTest&, const Uuid&)> meanwhile;
        MessageState state;
        std::optional<std::string_view> error;
    };
    // Turning automatic sending off, pausing or cancelling ends the attempt without an error. A
    // changed recipient, an emptied body or a switch to WhatsApp gives draftChanged, even when the
    // new recipient is allowed. The same number written differently still queues, so recipients
    // are compared in their stored form.
    const std::vector<Case> cases = {
        {"automatic sending switched off", [](auto& test, auto&) { test.store->setAutomatic(false); },
            MessageState::draft, std::nullopt},
        {"cancelled", [](auto& test, auto& id) { test.store->cancelDraft(id); }, MessageState::cancelled, std::nullopt},
        {"paused", [](auto& test, auto&) { test.store->pauseSending(); }, MessageState::draft, std::nullopt},
        {"recipient changed to another allowed one",
            [](auto& test, auto& id) {
                test.allowOnly({allowedNumber, otherNumber});
                test.edit(id, [](MessageDraft& draft) { draft.recipient = otherNumber; });
            },
            MessageState::draft, OutboxStore::draftChanged},
        {"recipient no longer allowed", [](auto& test, auto&) { test.allowOnly({otherNumber}); }, MessageState::draft,
            OutboxStore::draftChanged},
        {"body emptied", [](auto& test, auto& id) { test.edit(id, [](MessageDraft& draft) { draft.body = ""; }); },
            MessageState::draft, OutboxStore::draftChanged},
        {"turned into a WhatsApp draft",
            [](auto& test, auto& id) {
                test.edit(id, [](MessageDraft& draft) { draft.channel = MessageChannel::whatsapp; });
            },
            MessageState::draft, OutboxStore::draftChanged},
        {"same recipient typed differently",
            [](auto& test, auto& id) { test.edit(id, [](MessageDraft& draft) { draft.recipient = allowedNumber; }); },
            MessageState::queued, std::nullopt},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        store->setAutomatic(true);
        // The allowed recipients are reset each time because some cases change them.
        allowOnly({allowedNumber});
        store->clearError();
        notifications.added.clear();
        const auto id = readyDraft();
        // While holding, the permission answer is kept back, so the change in meanwhile happens
        // before the store hears it.
        notifications.holding = true;
        auto scheduling = store->scheduleDraft(id);
        ASSERT_TRUE(notifications.isHoldingAnAnswer());

        testCase.meanwhile(*this, id);
        // Holding stops before the release, so the later heads-up request is answered at once and
        // the attempt runs to the end.
        notifications.holding = false;
        notifications.release();

        EXPECT_TRUE(scheduling.isReady());
        EXPECT_EQ(draftWithId(id).state, testCase.state);
        EXPECT_EQ(store->error(), testCase.error);
        // A heads-up is added only when the draft ends up queued.
        EXPECT_EQ(notifications.added.size(), testCase.state == MessageState::queued ? 1u : 0u);
    }
}

TEST_F(OutboxStoreSchedulingTest, AnEditWhileAskingForPermissionIsWhatGetsQueued)
{
    // Unlike a changed recipient, an edited body that can still be scheduled is accepted while
    // permission is pending.
    const auto id = readyDraft("First words.");
    notifications.holding = true;
    auto scheduling = store->scheduleDraft(id);

    edit(id, [](MessageDraft& draft) { draft.body = "Second thoughts."; });
    notifications.holding = false;
    notifications.release();

    EXPECT_EQ(draftWithId(id).state, MessageState::queued);
    EXPECT_EQ(draftWithId(id).body, "Second thoughts.");
    ASSERT_EQ(notifications.added.size(), 1u);
    // The heads-up uses the body as it was when permission arrived, not as it was when scheduling
    // began.
    EXPECT_EQ(notifications.added[0].body, "To +14155550100: Second thoughts. \u2014 open Tessimor to cancel.");
}

TEST_F(OutboxStoreSchedulingTest, AnythingChangedWhileTheHeadsUpIsAddedLeavesTheDraftUnqueuedWithoutASentence)
{
    struct Case {
        std::string name;
        std::function<void(OutboxStoreSchedulingTest&, const Uuid&)> meanwhile;
        MessageState state;
    };
    const std::vector<Case> cases = {
        {"edited", [](auto& test, auto& id) { test.edit(id, [](MessageDraft& draft) { draft.body = "Later."; }); },
            MessageState::draft},
        {"cancelled", [](auto& test, auto& id) { test.store->cancelDraft(id); }, MessageState::cancelled},
        {"paused", [](auto& test, auto&) { test.store->pauseSending(); }, MessageState::draft},
        {"automatic sending switched off", [](auto& test, auto&) { test.store->setAutomatic(false); },
            MessageState::draft},
        {"recipient no longer allowed", [](auto& test, auto&) { test.allowOnly({}); }, MessageState::draft},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        store->setAutomatic(true);
        allowOnly({allowedNumber});
        notifications.added.clear();
        const auto id = readyDraft();
        notifications.holding = true;
        // The first release answers the permission request; the assert checks that the heads-up
        // request is now the one held.
        auto scheduling = store->scheduleDraft(id);
        notifications.release(); // permission granted; now adding the heads-up waits
        ASSERT_TRUE(notifications.isHoldingAnAnswer());

        // Here even a body edit that could still be scheduled stops the queueing, unlike a change
        // made during the permission wait.
        testCase.meanwhile(*this, id);
        notifications.holding = false;
        notifications.release();

        EXPECT_TRUE(scheduling.isReady());
        EXPECT_EQ(draftWithId(id).state, testCase.state);
        // No send time is set, so the loop can never pick up the draft.
        EXPECT_EQ(draftWithId(id).sendAfter, std::nullopt);
        EXPECT_EQ(store->error(), std::nullopt);
        EXPECT_EQ(notifications.added.size(), 1u) << "the heads-up was shown all the same";
    }
}

TEST_F(OutboxStoreSchedulingTest, AnAnswerArrivingAfterTheStoreIsGoneTouchesNothing)
{
    const auto id = readyDraft();
    notifications.holding = true;
    auto scheduling = store->scheduleDraft(id);

    // The store is destroyed while the answer is held back.
    stopStore();
    notifications.holding = false;
    notifications.release();

    // The pending scheduling still completes, but nothing is queued and no heads-up is added.
    EXPECT_TRUE(scheduling.isReady());
    EXPECT_TRUE(notifications.added.empty());
}

TEST_F(OutboxStoreSchedulingTest, CancellingWithdrawsTheHeadsUpAndKeepsTheNote)
{
    const auto id = readyDraft();
    store->scheduleDraft(id);

    // Cancelling a queued draft keeps queuedNote rather than writing a note of its own, and
    // withdraws the heads-up by the draft's id.
    store->cancelDraft(id);

    EXPECT_EQ(draftWithId(id).state, MessageState::cancelled);
    EXPECT_EQ(draftWithId(id).note, OutboxStore::queuedNote);
    EXPECT_EQ(storedDraftWithId(id).state, MessageState::cancelled);
    EXPECT_EQ(notifications.withdrawn, std::vector<std::string>{id.text()});
}

TEST_F(OutboxStoreSchedulingTest, PausingCancelsEveryQueuedDraftWhichCanThenBeScheduledAgain)
{
    const auto first = readyDraft("One.");
    const auto second = readyDraft("Two.");
    const auto untouched = readyDraft("Three.");
    // Only the first two drafts are queued; the third stays a draft as the control.
    store->scheduleDraft(first);
    store->scheduleDraft(second);

    store->pauseSending();

    // Pausing also switches automatic sending off.
    EXPECT_FALSE(store->automatic());
    for (const auto& id : {first, second}) {
        EXPECT_EQ(draftWithId(id).state, MessageState::cancelled);
        EXPECT_EQ(draftWithId(id).note, OutboxStore::pausedNote);
        EXPECT_EQ(storedDraftWithId(id).state, MessageState::cancelled);
    }
    EXPECT_EQ(draftWithId(untouched).state, MessageState::draft);

    // Scheduling again needs automatic sending back on and an update, which moves the cancelled
    // draft back to draft before scheduleDraft accepts it.
    store->setAutomatic(true);
    store->updateDraft(draftWithId(first));
    store->scheduleDraft(first);
    EXPECT_EQ(draftWithId(first).state, MessageState::queued);
}
