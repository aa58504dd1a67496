/*
 * Tests the store's polling cycle: each cycle asks for status, reports receipts the service has
 * not yet acknowledged, claims a draft when contacts and the autopilot allow it, hands it to
 * Messages and acknowledges the outcome, then waits 20 seconds before the next. A receipt is saved
 * as uncertain before Messages runs and updated afterwards, and a draft already in the ledger is
 * never sent again. A 401 answer pauses the connection, other request failures are retried next
 * cycle, and failed saves pause the store and stop all sending. Replies are queued on the fake
 * transport or held, and the fake clock drives the waits between cycles.
 */
#include "MacBridgeStoreFixture.h"

#include <gtest/gtest.h>

using namespace tessimor;
using namespace std::chrono_literals;

namespace {

class MacBridgeStorePoll : public MacBridgeStoreFixture {
protected:
    // A receipt for draftId(number) under accountId, uncertain and unacknowledged unless told
    // otherwise.
    MacBridgeReceipt receipt(
        int number, MacReceiptState state = MacReceiptState::uncertain, bool acknowledged = false) const
    {
        return {draftId(number), accountId, state, acknowledged};
    }

    // Restores each receipt into a fresh ledger, for placing in the saved state before a start.
    static MacBridgeLedger ledgerOf(const std::vector<MacBridgeReceipt>& receipts)
    {
        MacBridgeLedger ledger;
        for (const auto& held : receipts)
            ledger.restore(held);
        return ledger;
    }

    // The string sentActions records for an ack, for example "ack " + draftId(1) + " sent".
    std::string ackOf(int number, const std::string& state) const { return "ack " + draftId(number) + " " + state; }
};

} // namespace

TEST_F(MacBridgeStorePoll, SendsAnApprovedDraftWithItsReceiptOnDiskBeforeAndAfterMessages)
{
    std::optional<MacBridgeReceipt> onDiskDuringDelivery;
    // Runs while the Messages script runs, capturing what the state file holds mid-delivery.
    messages.whileRunning = [&] { onDiskDuringDelivery = savedReceipt(draftId(1)); };
    transport.reply(statusAnswer());
    transport.reply(claimAnswer(draft(draftId(1))));

    startConnected();

    EXPECT_EQ(store->accountName().toStdString(), "Ada's account");
    EXPECT_TRUE(store->cloudVerovovir());
    EXPECT_EQ(store->lastCheck().toMSecsSinceEpoch(), now());
    // Before delivery the receipt is already on disk as uncertain; it becomes sent only after
    // Messages returns.
    EXPECT_EQ(onDiskDuringDelivery, receipt(1, MacReceiptState::uncertain));
    ASSERT_EQ(messages.calls.size(), 1u);
    EXPECT_EQ(messages.calls[0].arguments, (std::vector<std::string>{recipient, "See you at six."}));
    EXPECT_EQ(store->recentResult().toStdString(), MacBridgeStore::handedToMessages);
    EXPECT_EQ(savedReceipt(draftId(1)), receipt(1, MacReceiptState::sent));
    // No ack reply is queued, so the ack for the sent draft stays held.
    EXPECT_EQ(sentActions(), (std::vector<std::string>{"status", "claim", ackOf(1, "sent")}));

    // Only the answered ack marks the receipt acknowledged on disk.
    transport.answerHeld(ackAnswer());

    EXPECT_EQ(savedReceipt(draftId(1)), receipt(1, MacReceiptState::sent, true));
    EXPECT_EQ(error(), std::nullopt);
    EXPECT_TRUE(store->online());
    EXPECT_FALSE(store->paused());
}

TEST_F(MacBridgeStorePoll, AnUnconfirmedSendStaysUncertainPausesAndIsNeverSentAgain)
{
    messages.answer = ScriptHost::Failure::error;
    transport.reply(statusAnswer());
    transport.reply(claimAnswer(draft(draftId(1))));

    startConnected();

    // Reported as uncertain, and on disk as such, before the service confirms it.
    EXPECT_EQ(sentActions().back(), ackOf(1, "uncertain"));
    EXPECT_EQ(savedReceipt(draftId(1)), receipt(1, MacReceiptState::uncertain));
    EXPECT_TRUE(savedState().paused);
    EXPECT_EQ(store->recentResult().toStdString(), MacBridgeStore::sendNotConfirmed);

    transport.answerHeld(ackAnswer());

    EXPECT_EQ(error(), MacBridgeStore::sendNotConfirmed);
    EXPECT_TRUE(store->paused());
    EXPECT_FALSE(store->online());
    EXPECT_EQ(savedReceipt(draftId(1)), receipt(1, MacReceiptState::uncertain, true));
    clock.advance(60s);
    // Paused after the unconfirmed send: the count stays at status, claim and ack.
    EXPECT_EQ(transport.requests().size(), 3u);

    // The same draft claimed again after resuming is only reported.
    transport.reply(statusAnswer());
    transport.reply(claimAnswer(draft(draftId(1))));
    transport.reply(ackAnswer());
    store->resume();

    EXPECT_EQ(sentActions(),
        (std::vector<std::string>{"status", "claim", ackOf(1, "uncertain"), "status", "claim", ackOf(1, "uncertain")}));
    // Claimed again after resuming, the uncertain draft is only acknowledged; Messages was called
    // once in total.
    EXPECT_EQ(messages.calls.size(), 1u);
}

TEST_F(MacBridgeStorePoll, ADraftAlreadyInTheLedgerIsOnlyAcknowledged)
{
    for (const auto& known : {receipt(1, MacReceiptState::sent, true), receipt(1, MacReceiptState::uncertain),
             receipt(1, MacReceiptState::rejected, true)}) {
        SCOPED_TRACE(textValue(known.state));
        restart();
        // The first cycle's status answer, with the autopilot not running, so no claim; an
        // unacknowledged receipt is reported in it.
        transport.reply(statusAnswer(false));
        if (!known.acknowledged)
            transport.reply(ackAnswer());
        // These replies serve the second cycle, 20 seconds later, whose claim returns the known
        // draft.
        transport.reply(statusAnswer());
        transport.reply(claimAnswer(draft(known.id)));
        transport.reply(ackAnswer());

        startConnected({{recipient}, false, ledgerOf({known})});
        clock.advance(20s);

        EXPECT_EQ(sentActions().back(), ackOf(1, std::string(textValue(known.state))));
        EXPECT_TRUE(messages.calls.empty());
        // The known state is kept and only the acknowledged flag changes.
        EXPECT_EQ(savedReceipt(known.id), receipt(1, known.state, true));
    }
}

TEST_F(MacBridgeStorePoll, ADraftToARecipientNotAllowedIsRecordedRejectedAndNeverSent)
{
    transport.reply(statusAnswer());
    // A recipient that is not among the allowed contacts.
    transport.reply(claimAnswer(draft(draftId(1), "+14155550199")));
    transport.reply(ackAnswer());

    startConnected();

    EXPECT_EQ(sentActions(), (std::vector<std::string>{"status", "claim", ackOf(1, "rejected")}));
    EXPECT_TRUE(messages.calls.empty());
    EXPECT_EQ(savedReceipt(draftId(1)), receipt(1, MacReceiptState::rejected, true));
}

TEST_F(MacBridgeStorePoll, NothingIsClaimedWithoutContactsOrARunningReadyAutopilotButReceiptsAreReported)
{
    struct Case {
        std::string name;
        std::set<std::string> allowed;
        bool running;
        bool ready;
    };
    const std::vector<Case> cases{
        {"no allowed contact", {}, true, true},
        {"autopilot not running", {recipient}, false, true},
        {"autopilot not ready", {recipient}, true, false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        restart();
        transport.reply(statusAnswer(testCase.running, testCase.ready));
        transport.reply(ackAnswer());

        startConnected({testCase.allowed, false, ledgerOf({receipt(7)})});

        EXPECT_EQ(sentActions(), (std::vector<std::string>{"status", ackOf(7, "uncertain")}));
        // No request is left held, so no claim was sent in any case.
        EXPECT_EQ(transport.heldCount(), 0u);
        EXPECT_EQ(savedReceipt(draftId(7)), receipt(7, MacReceiptState::uncertain, true));
    }
}

TEST_F(MacBridgeStorePoll, SevenUnconfirmedReceiptsAreReportedFiveThenTwo)
{
    std::vector<MacBridgeReceipt> pending;
    // Restored from 7 down to 1, yet reported from 1 upward, five per cycle.
    for (int number = 7; number >= 1; --number)
        pending.push_back(receipt(number));
    // A receipt under another account, never reported by this pairing.
    pending.push_back({draftId(8), otherAccountId, MacReceiptState::sent, false});
    transport.reply(statusAnswer(false));
    for (int count = 0; count < 5; ++count)
        transport.reply(ackAnswer());

    startConnected({{recipient}, false, ledgerOf(pending)});

    EXPECT_EQ(sentActions(),
        (std::vector<std::string>{"status", ackOf(1, "uncertain"), ackOf(2, "uncertain"), ackOf(3, "uncertain"),
            ackOf(4, "uncertain"), ackOf(5, "uncertain")}));
    transport.reply(statusAnswer(false));
    transport.reply(ackAnswer());
    transport.reply(ackAnswer());
    clock.advance(20s);

    // Six requests in the first cycle and three in the second: status, then acks for 6 and 7.
    EXPECT_EQ(transport.requests().size(), 9u);
    EXPECT_EQ(sentActions()[7], ackOf(6, "uncertain"));
    EXPECT_EQ(sentActions()[8], ackOf(7, "uncertain"));
    EXPECT_EQ(savedReceipt(draftId(8))->acknowledged, false);
}

TEST_F(MacBridgeStorePoll, AFailedOrRefusedAckEndsTheCycleBeforeAnyClaimAndIsReportedAgainLater)
{
    // A server error and an ack answer that refuses.
    for (const auto& ackReply : std::vector<HeldHttpTransport::Reply>{httpStatus(500), ackAnswer(false)}) {
        restart();
        transport.reply(statusAnswer());
        transport.reply(ackReply);

        startConnected({{recipient}, false, ledgerOf({receipt(1), receipt(2)})});

        EXPECT_EQ(sentActions(), (std::vector<std::string>{"status", ackOf(1, "uncertain")}));
        EXPECT_EQ(error(), MacBridgeStore::requestNotConfirmed);
        EXPECT_FALSE(store->online());
        EXPECT_FALSE(store->paused());
        // The failed ack leaves receipt 1 unacknowledged on disk, to be reported again in the next
        // cycle.
        EXPECT_EQ(savedReceipt(draftId(1)), receipt(1));

        transport.reply(statusAnswer(false));
        transport.reply(ackAnswer());
        transport.reply(ackAnswer());
        // The next cycle asks for status, claims nothing and reports both receipts; success clears
        // the error.
        clock.advance(20s);
        EXPECT_EQ(sentActions().back(), ackOf(2, "uncertain"));
        EXPECT_EQ(savedReceipt(draftId(1)), receipt(1, MacReceiptState::uncertain, true));
        EXPECT_EQ(error(), std::nullopt);
    }
}

TEST_F(MacBridgeStorePoll, A401AnswerToAnyRequestPausesTheConnection)
{
    struct Case {
        std::string name;
        std::vector<HeldHttpTransport::Reply> replies;
    };
    // The 401 arrives at each step in turn: status, the pending ack for receipt 1, the claim, and
    // the ack after draft 2 was sent.
    const std::vector<Case> cases{
        {"status", {httpStatus(401)}},
        {"pending ack", {statusAnswer(), httpStatus(401)}},
        {"claim", {statusAnswer(), ackAnswer(), httpStatus(401)}},
        {"ack after the send", {statusAnswer(), ackAnswer(), claimAnswer(draft(draftId(2))), httpStatus(401)}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        restart();
        for (const auto& reply : testCase.replies)
            transport.reply(reply);

        startConnected({{recipient}, false, ledgerOf({receipt(1)})});
        clock.advance(60s);

        EXPECT_EQ(error(), MacBridgeStore::accessExpired);
        EXPECT_TRUE(store->paused());
        EXPECT_FALSE(store->online());
        EXPECT_TRUE(savedState().paused);
        // Nothing follows the 401, even after 60 seconds.
        EXPECT_EQ(transport.requests().size(), testCase.replies.size());
    }
}

TEST_F(MacBridgeStorePoll, OtherRequestFailuresKeepPollingAndTryAgainAfterTwentySeconds)
{
    const std::vector<HeldHttpTransport::Reply> failures{
        httpStatus(500), httpStatus(302), noNetwork(), answer({{"name", "Ada"}})};
    for (const auto& failure : failures) {
        restart();
        transport.reply(failure);

        startConnected();

        EXPECT_EQ(error(), MacBridgeStore::requestNotConfirmed);
        EXPECT_FALSE(store->paused());
        EXPECT_FALSE(store->online());
        transport.reply(statusAnswer(false));
        clock.advance(20s);
        // The failure does not pause; the next cycle comes 20 seconds later and clears the error.
        EXPECT_EQ(sentActions(), (std::vector<std::string>{"status", "status"}));
        EXPECT_EQ(error(), std::nullopt);
    }
}

TEST_F(MacBridgeStorePoll, AChangeWhileAClaimIsInFlightLeavesTheClaimedDraftUntouchedAndSaysNothing)
{
    struct Case {
        std::string name;
        std::function<void()> change;
    };
    const std::vector<Case> cases{
        {"pause", [this] { store->pause(); }},
        {"forget the pairing", [this] { store->forgetPairing(); }},
        {"restart polling", [this] { store->startPolling(); }},
        {"pair anew",
            [this] {
                // Pairing again with the same credential shape and account while the claim is
                // held.
                transport.reply(answer({{"credential", "ts_im_" + std::string(43, 'n')}, {"accountId", accountId},
                    {"expiresAt", now() + 600'000}}));
                expectFinished(store->pair(pairingCode));
            }},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        restart();
        transport.reply(statusAnswer());
        // Only a status reply is queued, so the claim stays held.
        startConnected();
        ASSERT_EQ(sentActions().back(), "claim");

        testCase.change();
        // Every change asks the held claim to stop before its answer arrives.
        EXPECT_EQ(transport.heldStopRequested(), true);
        // The late claim answer is ignored: nothing sent, nothing recorded, no sentence shown.
        transport.answerHeld(claimAnswer(draft(draftId(1))));

        EXPECT_TRUE(messages.calls.empty());
        EXPECT_FALSE(store->ledger().find(draftId(1)));
        EXPECT_EQ(error(), std::nullopt);
        EXPECT_TRUE(store->recentResult().isEmpty());
    }
}

TEST_F(MacBridgeStorePoll, AStatusAnswerArrivingAfterAPauseIsNotPublished)
{
    keepCredential(grant());
    start();
    // No reply is queued, so the start's status request stays held.
    ASSERT_EQ(transport.heldCount(), 1u);

    store->pause();
    transport.answerHeld(statusAnswer(true, true, true, "Ada"));

    EXPECT_EQ(store->accountName().toStdString(), "This Mac");
    EXPECT_FALSE(store->online());
    EXPECT_FALSE(store->lastCheck().isValid());
    EXPECT_EQ(sentActions(), std::vector<std::string>{"status"});
}

TEST_F(MacBridgeStorePoll, ARequestCancelledByAPausePublishesNoSentence)
{
    transport.reply(statusAnswer());
    startConnected();
    ASSERT_EQ(sentActions().back(), "claim");

    store->pause();
    ASSERT_TRUE(transport.heldStopRequested());
    // A request cancelled by the pause produces no error.
    transport.answerHeld(cancelled());

    EXPECT_EQ(error(), std::nullopt);
    EXPECT_FALSE(store->online());
    EXPECT_TRUE(store->paused());
}

TEST_F(MacBridgeStorePoll, ANewTaskWaitsForTheCycleStillFinishingAndRunsAfterTwentySeconds)
{
    transport.reply(statusAnswer());
    startConnected();
    ASSERT_EQ(sentActions().back(), "claim");

    // Restarting while the claim is held sends nothing new.
    store->startPolling();
    EXPECT_EQ(transport.requests().size(), 2u);
    // The old cycle's claim answer is dropped; the new task runs its first cycle only after 20
    // seconds.
    transport.answerHeld(claimAnswer(draft(draftId(1))));
    EXPECT_TRUE(messages.calls.empty());

    transport.reply(statusAnswer());
    transport.reply(claimAnswer(draft(draftId(1))));
    clock.advance(20s);

    EXPECT_EQ(messages.calls.size(), 1u);
    EXPECT_EQ(sentActions(), (std::vector<std::string>{"status", "claim", "status", "claim", ackOf(1, "sent")}));
}

TEST_F(MacBridgeStorePoll, AFailedSaveBeforeTheSendDeliversNothing)
{
    // The first rename is the save made before sending, so it fails before Messages runs.
    fileSystem.failCall(FileSystemCall::rename, 1, EIO);
    transport.reply(statusAnswer());
    transport.reply(claimAnswer(draft(draftId(1))));

    startConnected();
    clock.advance(60s);

    EXPECT_TRUE(messages.calls.empty());
    EXPECT_EQ(error(), MacBridgeStore::saveFailed);
    EXPECT_TRUE(store->paused());
    EXPECT_FALSE(store->online());
    EXPECT_EQ(savedReceipt(draftId(1)), std::nullopt);
    // No ack follows the failed save, and no further cycle runs after 60 seconds.
    EXPECT_EQ(sentActions(), (std::vector<std::string>{"status", "claim"}));
}

// A failure nobody foresaw leaves the ledger in memory and on disk possibly
// apart: nothing more is written or sent until the next start, and the user
// is told to look at Messages.
TEST_F(MacBridgeStorePoll, AnUnforeseenFailureInACycleStopsAllWritingAndSending)
{
    // The first rename throws instead of failing with an error code.
    fileSystem.throwAtCall(FileSystemCall::rename, 1);
    transport.reply(statusAnswer());
    transport.reply(claimAnswer(draft(draftId(1))));

    startConnected();
    clock.advance(60s);

    EXPECT_TRUE(messages.calls.empty());
    EXPECT_EQ(error(), MacBridgeStore::saveFailed);
    EXPECT_TRUE(store->paused());
    EXPECT_FALSE(store->storageHealthy());
    EXPECT_EQ(savedReceipt(draftId(1)), std::nullopt);
    EXPECT_EQ(sentActions(), (std::vector<std::string>{"status", "claim"}));
    // No sleeper left on the fake clock means the polling loop has returned.
    EXPECT_EQ(clock.sleeperCount(), 0u) << "the polling task has ended";
}

TEST_F(MacBridgeStorePoll, AFailedSaveAfterTheSendLeavesTheReceiptUncertainOnDiskAndReportsNothing)
{
    // The second rename is the save after Messages returned, so the message was already delivered.
    fileSystem.failCall(FileSystemCall::rename, 2, EIO);
    transport.reply(statusAnswer());
    transport.reply(claimAnswer(draft(draftId(1))));

    startConnected();
    clock.advance(60s);

    EXPECT_EQ(messages.calls.size(), 1u);
    // Disk keeps the uncertain receipt written before sending, and no ack is sent for it.
    EXPECT_EQ(savedReceipt(draftId(1)), receipt(1, MacReceiptState::uncertain));
    EXPECT_EQ(error(), MacBridgeStore::saveFailed);
    EXPECT_TRUE(store->paused());
    EXPECT_EQ(sentActions(), (std::vector<std::string>{"status", "claim"}));
}

TEST_F(MacBridgeStorePoll, AFailedSaveOfAnAcknowledgementKeepsTheSaveFailureSentence)
{
    // The first rename here is the save after the ack answer.
    fileSystem.failCall(FileSystemCall::rename, 1, EIO);
    transport.reply(statusAnswer());
    transport.reply(ackAnswer());

    startConnected({{recipient}, false, ledgerOf({receipt(1)})});

    EXPECT_EQ(error(), MacBridgeStore::saveFailed);
    // The receipt stays unacknowledged on disk, and the save sentence is not replaced by any later
    // one.
    EXPECT_EQ(savedReceipt(draftId(1)), receipt(1));
    EXPECT_EQ(sentActions(), (std::vector<std::string>{"status", ackOf(1, "uncertain")}));
}

TEST_F(MacBridgeStorePoll, AnInvalidClaimedDraftIsNeitherRecordedNorSent)
{
    transport.reply(statusAnswer());
    // The claimed recipient is spelled with spaces, not in the normalised form, so the claimed
    // draft is invalid.
    transport.reply(claimAnswer(draft(draftId(1), "+1 415 555 0100")));

    startConnected();

    EXPECT_EQ(error(), MacBridgeStore::requestNotConfirmed);
    EXPECT_TRUE(messages.calls.empty());
    EXPECT_EQ(store->ledger().size(), 0u);
    // Treated as a request failure: nothing recorded, no pause.
    EXPECT_FALSE(store->paused());
}

TEST_F(MacBridgeStorePoll, AfterAStopRightAfterThePreSendSaveTheDraftIsReportedUncertainAndNeverSent)
{
    transport.reply(statusAnswer());
    transport.reply(ackAnswer());
    transport.reply(claimAnswer(draft(draftId(1))));
    transport.reply(ackAnswer());

    // Receipt 1 is in the ledger as uncertain; when the claim returns draft 1, it is only reported
    // again and never sent.
    startConnected({{recipient}, false, ledgerOf({receipt(1)})});

    EXPECT_EQ(
        sentActions(), (std::vector<std::string>{"status", ackOf(1, "uncertain"), "claim", ackOf(1, "uncertain")}));
    EXPECT_TRUE(messages.calls.empty());
}

TEST_F(MacBridgeStorePoll, AStoreThatGoesAwayWhileAClaimIsInFlightActsOnNothing)
{
    transport.reply(statusAnswer());
    startConnected();
    ASSERT_EQ(sentActions().back(), "claim");

    // Destroying the store while the claim is held.
    store.reset();
    transport.answerHeld(claimAnswer(draft(draftId(1))));
    clock.advance(60s);

    EXPECT_TRUE(messages.calls.empty());
    EXPECT_EQ(savedReceipt(draftId(1)), std::nullopt);
    EXPECT_EQ(transport.requests().size(), 2u);
    // No further request and no sleeper: polling ended with the store.
    EXPECT_EQ(clock.sleeperCount(), 0u);
}

TEST_F(MacBridgeStorePoll, TheNextCycleStartsTwentySecondsAfterThePreviousOneEnded)
{
    // Nothing is queued, so the first status request stays held for 5 seconds.
    startConnected();
    clock.advance(5s);
    transport.answerHeld(statusAnswer(false));

    transport.reply(statusAnswer(false));
    // The wait counts from when the cycle ended, not from when it began: nothing at 19.999
    // seconds, the next status at 20.
    clock.advance(19'999ms);
    EXPECT_EQ(transport.requests().size(), 1u);
    clock.advance(1ms);
    EXPECT_EQ(transport.requests().size(), 2u);
}
