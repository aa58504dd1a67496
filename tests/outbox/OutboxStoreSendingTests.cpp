/*
 * Tests the store's send loop, which wakes on the fake clock every ten seconds and hands at most
 * one due queued draft per pass to the Messages script host. Tests move monotonic time with
 * clock.advance and wall time with clock.setWallTime, then check which bodies reached the host and
 * what state each draft was left in. The rules covered are the first pass ten seconds after start,
 * a lateness window of 1800 seconds, and a daily limit over the last 24 hours. Also covered: the
 * file saying sending before the hand-over, and an unconfirmed or failed send becoming uncertain
 * and switching automatic sending off.
 */
#include "OutboxStoreFixture.h"

#include <cerrno>

using namespace tessimor;

namespace {

class OutboxStoreSendingTest : public OutboxStoreTest {
public:
    // A queued iMessage to the allowed number, planned for `sendAfter`.
    Uuid queuedDraft(const std::string& body, Instant sendAfter)
    {
        auto draft = MessageDraft::make(MessageChannel::messages, allowedNumber, body, std::nullopt, clock.now());
        draft.state = MessageState::queued;
        draft.sendAfter = sendAfter;
        EXPECT_TRUE(store->insertDraft(draft));
        return draft.id;
    }

    // An earlier automatic send committed `age` seconds before the next pass.
    void earlierSend(MessageState state, double age)
    {
        auto draft = MessageDraft::make(MessageChannel::messages, allowedNumber, "Earlier.", std::nullopt, clock.now());
        draft.state = state;
        draft.submittedAt = clock.now().advanced(10 - age);
        ASSERT_TRUE(store->insertDraft(draft));
    }

    // Argument 1 of each call is the body; argument 0 is the recipient.
    std::vector<std::string> sentBodies() const
    {
        std::vector<std::string> bodies;
        for (const auto& call : messages.calls)
            bodies.push_back(call.arguments.at(1));
        return bodies;
    }
};

// Messages as seen from inside: notes what the outbox file says about each
// draft at the moment Messages is asked to send it.
class FileReadingScriptHost final : public ScriptHost {
public:
    explicit FileReadingScriptHost(std::filesystem::path file)
        : file_(std::move(file))
    {
    }

    Result run(std::string_view, std::string_view, const std::vector<std::string>& arguments) override
    {
        const auto stored = nlohmann::json::parse(readBytes(file_));
        for (const auto& draft : stored.at("drafts"))
            if (draft.at("body") == arguments.at(1))
                statesOnDisk.push_back(draft.at("state").get<std::string>());
        return std::string("submitted");
    }

    std::vector<std::string> statesOnDisk;

private:
    std::filesystem::path file_;
};

} // namespace

TEST_F(OutboxStoreSendingTest, TheFirstPassComesTenSecondsAfterStartUp)
{
    startSendingStore();
    // The draft is saved as queued and the store restarted, so the pass below is the first one of
    // a fresh start.
    queuedDraft("Due already.", clock.now());
    stopStore();
    startStore();
    // A restart leaves automatic sending off, so it is switched on again.
    store->setAutomatic(true);

    // One millisecond short of ten seconds nothing is sent; at exactly ten seconds the due draft
    // goes out.
    clock.advance(9999ms);
    EXPECT_TRUE(messages.calls.empty());

    clock.advance(1ms);
    EXPECT_EQ(sentBodies(), std::vector<std::string>{"Due already."});
}

TEST_F(OutboxStoreSendingTest, AScheduledDraftIsSentByTheFirstPassAtOrAfterItsPlannedTime)
{
    startSendingStore();
    const auto id = insertDraftIn(MessageState::draft, "+1 (415) 555-0100", "Five minutes later.");
    clock.advance(3s);
    store->scheduleDraft(id);
    // Start is t0, scheduling happens at t0+3 and the send is planned for t0+303, while passes run
    // at t0+10, t0+20 and so on.
    const Instant planned = clock.now().advanced(300);

    // At t0+302 the last pass was at t0+300, before the planned time, so the draft is still
    // queued.
    clock.advance(299s);
    EXPECT_TRUE(messages.calls.empty());
    EXPECT_EQ(draftWithId(id).state, MessageState::queued);

    // The pass at t0+310 sends it, so submittedAt is the planned time plus seven seconds.
    clock.advance(8s);
    ASSERT_EQ(messages.calls.size(), 1u);
    EXPECT_EQ(messages.calls[0].handler, "deliver");
    EXPECT_EQ(messages.calls[0].arguments, (std::vector<std::string>{"+14155550100", "Five minutes later."}));
    const auto& draft = draftWithId(id);
    EXPECT_EQ(draft.state, MessageState::submitted);
    EXPECT_EQ(draft.note, OutboxStore::submittedNote);
    EXPECT_EQ(draft.submittedAt, planned.advanced(7));
    EXPECT_EQ(storedDraftWithId(id), draft);
}

TEST_F(OutboxStoreSendingTest, TheFileSaysSendingWhileMessagesRunsTheHandler)
{
    FileReadingScriptHost messagesApp(outboxFile);
    // The store is built directly with the file-reading host, so that host sees the file during
    // the hand-over.
    store = std::make_unique<OutboxStore>(dataHome, fileSystem, messagesApp, notifications, clock);
    store->setAutomatic(true);
    allowOnly({allowedNumber});
    queuedDraft("Committed first.", clock.now());

    clock.advance(10s);

    // Only sending was on disk while the host ran: the store saves sending before it hands the
    // draft to Messages.
    EXPECT_EQ(messagesApp.statesOnDisk, std::vector<std::string>{"sending"});
    EXPECT_EQ(store->drafts().front().state, MessageState::submitted);
}

TEST_F(OutboxStoreSendingTest, TwoDueDraftsGoOutInTwoPassesTenSecondsApartTopOfTheListFirst)
{
    startSendingStore();
    const auto lower = queuedDraft("Lower.", clock.now());
    // Top is inserted after Lower and is sent first, so insertion puts a draft at the top of the
    // list.
    const auto top = queuedDraft("Top.", clock.now());

    clock.advance(10s);
    EXPECT_EQ(sentBodies(), std::vector<std::string>{"Top."});
    EXPECT_EQ(draftWithId(lower).state, MessageState::queued);

    clock.advance(10s);
    EXPECT_EQ(sentBodies(), (std::vector<std::string>{"Top.", "Lower."}));
    // Top was submitted ten seconds before Lower, one pass apart.
    EXPECT_EQ(draftWithId(top).submittedAt.value().secondsSince(draftWithId(lower).submittedAt.value()), -10);
}

TEST_F(OutboxStoreSendingTest, ADraftIsSentUpTo1800SecondsLateAndCancelledAfterThat)
{
    struct Case {
        double late; // seconds past the planned time at the pass
        bool automatic;
        MessageState state;
        std::string_view note;
    };
    const std::vector<Case> cases = {
        {1800, true, MessageState::submitted, OutboxStore::submittedNote},
        {1801, true, MessageState::cancelled, OutboxStore::missedNote},
        {1801, false, MessageState::cancelled, OutboxStore::missedNote},
        {-1, true, MessageState::queued, ""},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(std::to_string(testCase.late) + (testCase.automatic ? " on" : " off"));
        startSendingStore();
        store->setAutomatic(testCase.automatic);
        const Instant planned = clock.now();
        const auto id = queuedDraft("Asleep.", planned);
        // The computer sleeps: wall time jumps, monotonic time does not.
        clock.setWallTime(planned.advanced(testCase.late - 10));

        clock.advance(10s);

        EXPECT_EQ(draftWithId(id).state, testCase.state);
        EXPECT_EQ(draftWithId(id).note, testCase.note);
        EXPECT_EQ(storedDraftWithId(id), draftWithId(id));
        stopStore();
        std::filesystem::remove_all(outboxFolder);
    }
}

TEST_F(OutboxStoreSendingTest, TheDailyLimitCountsCommittedSendsOfTheLast24Hours)
{
    struct Case {
        std::string name;
        int limit;
        std::vector<std::pair<MessageState, double>> earlier; // state and age in seconds
        bool sent;
    };
    // Three counted sends within the day block a limit of three. Hand-offs are not counted, and a
    // send is still counted at 86399 seconds old but no longer at 86400.
    const std::vector<Case> cases = {
        {"sending, submitted and uncertain all count", 3,
            {{MessageState::submitted, 100}, {MessageState::uncertain, 100}, {MessageState::sending, 100}}, false},
        {"hand-offs do not count", 3,
            {{MessageState::submitted, 100}, {MessageState::uncertain, 100}, {MessageState::handedOff, 100}}, true},
        {"a send exactly 24 hours old no longer counts", 3,
            {{MessageState::submitted, 100}, {MessageState::uncertain, 100}, {MessageState::submitted, 86400}}, true},
        {"a send just under 24 hours old still counts", 3,
            {{MessageState::submitted, 100}, {MessageState::uncertain, 100}, {MessageState::submitted, 86399}}, false},
        {"limit one, one send 23 hours ago", 1, {{MessageState::submitted, 23 * 3600}}, false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        startSendingStore();
        store->setDailyLimit(testCase.limit);
        for (const auto& [state, age] : testCase.earlier)
            earlierSend(state, age);
        const auto id = queuedDraft("Within the limit?", clock.now());

        clock.advance(10s);

        EXPECT_EQ(draftWithId(id).state, testCase.sent ? MessageState::submitted : MessageState::queued);
        EXPECT_EQ(messages.calls.size(), testCase.sent ? 1u : 0u);
        stopStore();
        std::filesystem::remove_all(outboxFolder);
        // The recorded calls outlive the store, so they are cleared for the next case.
        messages.calls.clear();
    }
}

TEST_F(OutboxStoreSendingTest, ADraftHeldBackByTheLimitIsCancelledOnceItsWindowHasPassed)
{
    startSendingStore();
    store->setDailyLimit(1);
    // With a limit of one, the send 23 hours old blocks every pass in this test.
    earlierSend(MessageState::submitted, 23 * 3600);
    const auto id = queuedDraft("Held back.", clock.now());

    // At 1800 seconds the draft is still inside its window and waits, held back by the limit.
    clock.advance(1800s);
    EXPECT_EQ(draftWithId(id).state, MessageState::queued);

    // The next pass, at 1810 seconds, finds it past the window and cancels it without ever
    // sending.
    clock.advance(10s);
    EXPECT_EQ(draftWithId(id).state, MessageState::cancelled);
    EXPECT_EQ(draftWithId(id).note, OutboxStore::missedNote);
    EXPECT_TRUE(messages.calls.empty());
}

TEST_F(OutboxStoreSendingTest, AnUnconfirmedSendIsUncertainAndStopsAutomaticSending)
{
    // A script error, a timeout and an answer other than "submitted" all leave the send
    // unconfirmed.
    const std::vector<ScriptHost::Result> answers = {
        ScriptHost::Failure::error,
        ScriptHost::Failure::timedOut,
        std::string("maybe"),
    };
    for (const auto& answer : answers) {
        SCOPED_TRACE(answer.index());
        messages.answer = answer;
        messages.calls.clear();
        startSendingStore();
        const auto waiting = queuedDraft("Waiting.", clock.now());
        const auto unconfirmed = queuedDraft("Unconfirmed.", clock.now());

        // Three passes run, yet only one body goes out, because the first unconfirmed send
        // switches automatic sending off.
        clock.advance(30s);

        EXPECT_EQ(sentBodies(), std::vector<std::string>{"Unconfirmed."});
        const auto& draft = draftWithId(unconfirmed);
        EXPECT_EQ(draft.state, MessageState::uncertain);
        EXPECT_EQ(draft.note, OutboxStore::unconfirmedNote);
        // submittedAt is set even though the send is unconfirmed, so the draft still counts
        // against the daily limit.
        EXPECT_TRUE(draft.submittedAt.has_value());
        EXPECT_EQ(storedDraftWithId(unconfirmed), draft);
        EXPECT_FALSE(store->automatic());
        EXPECT_EQ(store->error(), OutboxStore::sendingPaused);
        EXPECT_EQ(draftWithId(waiting).state, MessageState::queued);
        stopStore();
        std::filesystem::remove_all(outboxFolder);
    }
}

TEST_F(OutboxStoreSendingTest, ASaveFailureAtTheCommitHandsNothingToMessages)
{
    startSendingStore();
    const auto id = queuedDraft("Never sent.", clock.now());
    // open fails with ENOSPC, so the save that would commit the draft as sending fails.
    fileSystem.failCall(FileSystemCall::open, 1, ENOSPC);

    clock.advance(10s);

    EXPECT_TRUE(messages.calls.empty());
    // The draft shows sending in memory while the file still says queued, and Messages is never
    // called.
    EXPECT_EQ(draftWithId(id).state, MessageState::sending);
    EXPECT_EQ(storedDraftWithId(id).state, MessageState::queued);
    EXPECT_FALSE(store->automatic());
    EXPECT_EQ(store->error(), OutboxStore::saveFailed);

    // Later passes send nothing, because the failed save switched automatic sending off.
    clock.advance(60s);
    EXPECT_TRUE(messages.calls.empty());
}

TEST_F(OutboxStoreSendingTest, TheLoopEndsAtOnceWithTheStore)
{
    startSendingStore();
    queuedDraft("Orphaned.", clock.now());
    EXPECT_EQ(clock.sleeperCount(), 1u);

    // Destroying the store ends its sleeper, so no pass can run against a store that no longer
    // exists.
    store.reset();
    EXPECT_EQ(clock.sleeperCount(), 0u);
    clock.advance(60s);

    EXPECT_TRUE(messages.calls.empty());
}

// Messages failing in a way its caller never expected must not end the loop
// in silence: the draft may have gone out, so it is never sent again, and
// nothing else is sent until the user switches sending on again.
TEST_F(OutboxStoreSendingTest, AnUnforeseenFailureOfAPassLeavesTheDraftUncertainAndStopsSending)
{
    // Records the call like the normal recording host, then throws instead of returning a result.
    struct BrokenMessages final : RecordingScriptHost {
        Result run(
            std::string_view source, std::string_view handler, const std::vector<std::string>& arguments) override
        {
            RecordingScriptHost::run(source, handler, arguments);
            throw std::runtime_error("the runner broke");
        }
    } broken;
    store = std::make_unique<OutboxStore>(dataHome, fileSystem, broken, notifications, clock);
    store->setAutomatic(true);
    // The store is built by hand, so the recipient is allowed directly.
    store->allowRecipient(allowedNumber);
    const auto waiting = queuedDraft("Waiting.", clock.now());
    const auto failed = queuedDraft("Failed.", clock.now());

    clock.advance(10s);

    ASSERT_EQ(broken.calls.size(), 1u);
    const auto& draft = draftWithId(failed);
    EXPECT_EQ(draft.state, MessageState::uncertain);
    EXPECT_EQ(draft.note, OutboxStore::unconfirmedNote);
    EXPECT_EQ(storedDraftWithId(failed), draft);
    EXPECT_FALSE(store->automatic());
    EXPECT_EQ(store->error(), OutboxStore::sendingPaused);

    // Six more passes run without a second call, and the other draft stays queued.
    clock.advance(60s);
    EXPECT_EQ(broken.calls.size(), 1u);
    EXPECT_EQ(draftWithId(waiting).state, MessageState::queued);
    stopStore();
}
