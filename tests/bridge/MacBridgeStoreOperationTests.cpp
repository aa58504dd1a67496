/*
 * Tests how MacBridgeStore pairs, checks the connection, pauses and resumes, keeps its contact
 * list, forgets a pairing and reacts to failed saves, driven through the fixture's fake transport,
 * keychain, file system and clock. Replies queued with transport.reply are used by the store's
 * requests in order. A request with no queued reply stays held until answerHeld answers it, so a
 * test can change the store while that request waits. expectFinished asserts that an operation
 * completed using only the replies already queued.
 */
#include "MacBridgeStoreFixture.h"

#include <gtest/gtest.h>

#include <functional>

using namespace tessimor;
using namespace std::chrono_literals;

namespace {

// The credential every pairing answer in this file hands out, so Bearer headers and keychain
// contents can be told apart from the grant stored before pairing.
const std::string newCredential = "ts_im_" + std::string(43, 'n');

class MacBridgeStorePair : public MacBridgeStoreFixture {
protected:
    // A successful pair answer carrying newCredential; expiresAt is in milliseconds since the
    // epoch, as the comparison with expiresAt().toMSecsSinceEpoch() shows.
    HttpResponse pairedAnswer(int64_t expiresAt, const std::string& account = accountId) const
    {
        return answer({{"credential", newCredential}, {"accountId", account}, {"expiresAt", expiresAt}});
    }

    // Only for pairings whose replies are all queued beforehand; a pairing meant to stay held
    // calls store->pair directly and keeps the result.
    void pair(std::string_view code) { expectFinished(store->pair(code)); }

    // Counts only update and add, so reads and removals in the fake keychain's log do not mark the
    // grant as stored.
    bool keychainWritten() const
    {
        for (const auto operation : keychain.operations())
            if (operation == FakeKeychain::Operation::update || operation == FakeKeychain::Operation::add)
                return true;
        return false;
    }
};

class MacBridgeStoreOperations : public MacBridgeStoreFixture { };

} // namespace

TEST_F(MacBridgeStorePair, RefusesACodeThatIsNotAPairingCodeAndSendsNothing)
{
    // A code missing its first character, one with an extra character, a 32-character string
    // ending in '=', one with a space inside, and the empty string.
    const std::vector<std::string> refused{
        std::string(pairingCode).substr(1),
        std::string(pairingCode) + "A",
        "abcdefghijklmnopqrstuvwxyzABCDE=",
        "abcdefghijklmnop rstuvwxyzABCDEF",
        "",
    };
    start();
    for (const auto& code : refused) {
        SCOPED_TRACE(code);
        pair(code);
        EXPECT_EQ(error(), MacBridgeStore::pairingRefused);
    }
    // Refused codes never reach the network and, unlike a pairing that was sent, leave the store
    // neither paused nor busy.
    EXPECT_TRUE(transport.requests().empty());
    EXPECT_FALSE(store->paused());
    EXPECT_FALSE(store->busy());
}

TEST_F(MacBridgeStorePair, SendsTheTrimmedCodeWithoutCredentialAndStartsPollingWithTheNewGrant)
{
    start();
    const auto expiresAt = now() + 600'000;
    transport.reply(pairedAnswer(expiresAt));
    // The status reply is used by the poll the store starts right after a successful pairing.
    transport.reply(statusAnswer(false));

    // Leading space and newline and trailing tab and newline must be stripped before the code is
    // sent.
    pair(std::string(" \n") + pairingCode + "\t\n");

    ASSERT_EQ(sentActions(), (std::vector<std::string>{"pair", "status"}));
    const auto& request = transport.requests()[0];
    EXPECT_EQ(request.url, "https://app.tessimor.ai/api/verovovir/imessage-bridge");
    EXPECT_EQ(nlohmann::json::parse(request.body),
        nlohmann::json({{"action", "pair"}, {"code", pairingCode}, {"name", computerName}}));
    // The pair request goes out without any Authorization header, since no credential is used for
    // it.
    for (const auto& header : request.headers)
        EXPECT_NE(header.name, "Authorization");
    // The kept grant holds the service's base URL with the credential, account and expiry from the
    // answer.
    EXPECT_EQ(keptCredential(), (MacBridgeGrant{"https://app.tessimor.ai", newCredential, accountId, expiresAt}));
    EXPECT_TRUE(store->paired());
    EXPECT_FALSE(store->paused());
    EXPECT_FALSE(store->busy());
    EXPECT_EQ(store->expiresAt().toMSecsSinceEpoch(), expiresAt);
    EXPECT_FALSE(savedState().paused);
    EXPECT_EQ(error(), std::nullopt);
}

TEST_F(MacBridgeStorePair, ASecondPairingWhileTheFirstRunsIsRefused)
{
    start();
    // No reply is queued, so this pairing stays held and the store stays busy until answerHeld.
    auto first = store->pair(pairingCode);
    EXPECT_TRUE(store->busy());

    pair(pairingCode);
    EXPECT_EQ(error(), MacBridgeStore::pairingRefused);
    // The second pairing sent nothing; only the held pair request exists.
    EXPECT_EQ(transport.requests().size(), 1u);

    // Queued before the held answer, because the successful pairing asks for status at once.
    transport.reply(statusAnswer(false));
    transport.answerHeld(pairedAnswer(now() + 600'000));
    EXPECT_TRUE(first.isReady());
    EXPECT_TRUE(store->paired());
    EXPECT_FALSE(store->busy());
}

TEST_F(MacBridgeStorePair, PairingWhileConnectedPausesFirstAndAFailureLeavesTheOldPairingPaused)
{
    const auto old = grant();
    keepCredential(old);
    transport.reply(statusAnswer(false));
    start();
    ASSERT_EQ(transport.requests().size(), 1u);

    // Pairing pauses the running connection and saves that pause before its request gets an
    // answer.
    auto pairing = store->pair(pairingCode);
    EXPECT_TRUE(store->paused());
    EXPECT_TRUE(savedState().paused);
    EXPECT_TRUE(store->busy());
    transport.answerHeld(httpStatus(500));

    EXPECT_TRUE(pairing.isReady());
    EXPECT_EQ(error(), MacBridgeStore::pairingAnswerRefused);
    EXPECT_TRUE(store->paused());
    EXPECT_TRUE(store->paired());
    EXPECT_EQ(keptCredential(), old);
    // No poll happens while paused: the count stays at the start's status and the pair request.
    clock.advance(60s);
    EXPECT_EQ(transport.requests().size(), 2u);

    transport.reply(statusAnswer(false));
    store->resume();
    ASSERT_EQ(transport.requests().size(), 3u);
    EXPECT_FALSE(store->paused());
    // After the failed pairing, resuming still authenticates with the old credential.
    EXPECT_EQ(transport.requests()[2].headers.back().value, "Bearer " + old.credential);
}

// Found by the simulation: the user resumed the old connection while a new
// pairing waited for its answer, a send went unconfirmed meanwhile, and the
// pairing's success then resumed sending before the user had seen it.
TEST_F(MacBridgeStorePair, ASendUnconfirmedWhileThePairingWaitedKeepsTheNewPairingPaused)
{
    keepCredential(grant());
    placeState({{recipient}, false, {}});
    transport.reply(statusAnswer(false));
    start();
    auto pairing = store->pair(pairingCode);
    ASSERT_TRUE(store->busy());

    // The Messages script fails, so the draft sent during the resume below ends unconfirmed and
    // pauses the store.
    messages.answer = ScriptHost::Failure::error;
    // These three replies serve the cycle the resume below starts while the pair request stays
    // held.
    transport.reply(statusAnswer());
    transport.reply(claimAnswer(draft(draftId(1))));
    transport.reply(ackAnswer());
    store->resume();
    ASSERT_EQ(messages.calls.size(), 1u);
    ASSERT_TRUE(store->paused());

    // The pairing succeeds after the pause caused by the send, so the new grant is stored but the
    // store stays paused with the send sentence.
    transport.answerHeld(pairedAnswer(now() + 600'000));

    EXPECT_TRUE(pairing.isReady());
    EXPECT_EQ(keptCredential()->credential, newCredential);
    EXPECT_TRUE(store->paired());
    EXPECT_TRUE(store->paused());
    EXPECT_TRUE(savedState().paused);
    EXPECT_EQ(error(), MacBridgeStore::sendNotConfirmed);
    const auto requests = transport.requests().size();
    // Still paused: no poll is sent in the next 60 seconds.
    clock.advance(60s);
    EXPECT_EQ(transport.requests().size(), requests);

    transport.reply(statusAnswer(false));
    store->resume();
    EXPECT_FALSE(store->paused());
    EXPECT_EQ(transport.requests().back().headers.back().value, "Bearer " + newCredential);
}

TEST_F(MacBridgeStorePair, AFailedPairingNamesTheCauseAndStoresNothing)
{
    struct Case {
        std::string name;
        // Each case builds its reply from now(), so "already expired" gets an expiresAt equal to
        // the current time.
        std::function<HeldHttpTransport::Reply(int64_t now)> reply;
        std::string_view sentence;
    };
    const std::vector<Case> cases{
        {"answer already expired", [this](int64_t at) { return pairedAnswer(at); }, MacBridgeStore::pairingNotSaved},
        {"answer with an unusable account", [this](int64_t at) { return pairedAnswer(at + 600'000, "ABC"); },
            MacBridgeStore::pairingNotSaved},
        {"status 403", [](int64_t) { return httpStatus(403); }, MacBridgeStore::pairingAnswerRefused},
        {"redirect", [](int64_t) { return httpStatus(302); }, MacBridgeStore::pairingAnswerRefused},
        {"no network", [](int64_t) { return noNetwork(); }, MacBridgeStore::pairingNotSaved},
        {"unreadable answer",
            [](int64_t) {
                return answer({{"credential", newCredential}});
            },
            MacBridgeStore::pairingNotSaved},
    };
    start();
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // A sent pairing pauses the store first, so every failure here leaves it paused, unlike
        // the refused codes above.
        transport.reply(testCase.reply(now()));
        pair(pairingCode);
        EXPECT_EQ(error(), testCase.sentence);
        EXPECT_FALSE(store->paired());
        EXPECT_FALSE(store->busy());
        EXPECT_TRUE(store->paused());
        EXPECT_FALSE(keychainWritten());
    }
}

TEST_F(MacBridgeStorePair, AKeychainThatRefusesTheGrantEndsThePairingWithThePreviousGrantKept)
{
    const auto old = grant();
    keepCredential(old);
    placeState({{}, true, {}});
    start();
    // Only update is forced to fail, and that is enough for the new grant not to be stored.
    keychain.forcedStatus[FakeKeychain::Operation::update] = Keychain::internalFailure;
    transport.reply(pairedAnswer(now() + 600'000, otherAccountId));

    pair(pairingCode);

    EXPECT_EQ(error(), MacBridgeStore::pairingNotSaved);
    EXPECT_EQ(keptCredential(), old);
    EXPECT_TRUE(store->paused());
    transport.reply(statusAnswer(false));
    store->resume();
    EXPECT_EQ(transport.requests().back().headers.back().value, "Bearer " + old.credential);
}

// What went wrong is the storage, so its sentence stays: it tells the user to
// look at Messages, which the pairing sentence would not.
TEST_F(MacBridgeStorePair, StorageThatFailedWhileWaitingRefusesTheNewPairingWithTheSaveSentence)
{
    start();
    auto pairing = store->pair(pairingCode);
    // The first rename, used by the save that allowContact triggers, fails with EIO and marks
    // storage as unhealthy.
    fileSystem.failCall(FileSystemCall::rename, 1, EIO);
    store->allowContact(recipient);
    ASSERT_FALSE(store->storageHealthy());

    transport.answerHeld(pairedAnswer(now() + 600'000));

    // The pairing answer arrives after storage failed, so the pairing is refused with the save
    // sentence and the keychain is untouched.
    expectFinished(pairing);
    EXPECT_EQ(error(), MacBridgeStore::saveFailed);
    EXPECT_FALSE(store->busy());
    EXPECT_FALSE(store->paired());
    EXPECT_TRUE(store->paused());
    EXPECT_FALSE(keychainWritten());
}

TEST_F(MacBridgeStoreOperations, CheckConnectionWhilePausedPublishesTheStatusButDoesNotPoll)
{
    const auto stored = grant();
    keepCredential(stored);
    placeState({{}, true, {}});
    start();
    // A status answer for the explicit check, which is sent even though the store is paused.
    transport.reply(statusAnswer(true, false, true, "Ada"));

    expectFinished(store->checkConnection());

    ASSERT_EQ(transport.requests().size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(transport.requests()[0].body), nlohmann::json({{"action", "status"}}));
    EXPECT_EQ(transport.requests()[0].headers.back().value, "Bearer " + stored.credential);
    EXPECT_TRUE(store->online());
    EXPECT_TRUE(store->cloudVerovovir());
    EXPECT_EQ(store->accountName().toStdString(), "Ada");
    EXPECT_EQ(store->lastCheck().toMSecsSinceEpoch(), now());
    EXPECT_TRUE(store->paused());
    // The check publishes the status but does not start polling: no further request in 60 seconds.
    clock.advance(60s);
    EXPECT_EQ(transport.requests().size(), 1u);
}

TEST_F(MacBridgeStoreOperations, CheckConnectionReportsAMissingPairingAndAFailedCheck)
{
    start();
    // Without a stored grant the check fails before any request.
    expectFinished(store->checkConnection());
    EXPECT_EQ(error(), "Pair this Mac first.");
    EXPECT_TRUE(transport.requests().empty());

    keepCredential(grant());
    placeState({{}, true, {}});
    // Destroying and starting the store again makes it load the grant and paused state placed just
    // before.
    store.reset();
    start();
    transport.reply(httpStatus(500));
    expectFinished(store->checkConnection());
    EXPECT_EQ(error(), MacBridgeStore::checkFailed);
    EXPECT_TRUE(store->paused());
}

TEST_F(MacBridgeStoreOperations, CheckConnectionIgnoresAnAnswerAboutAPairingRemovedMeanwhile)
{
    keepCredential(grant());
    placeState({{}, true, {}});
    start();
    auto check = store->checkConnection();

    // Forgetting the pairing while the check is held makes its later answer stale.
    store->forgetPairing();
    transport.answerHeld(statusAnswer(true, true, true, "Ada"));

    EXPECT_TRUE(check.isReady());
    EXPECT_FALSE(store->online());
    // The default account name and an invalid lastCheck show that nothing from the stale answer
    // was published.
    EXPECT_EQ(store->accountName().toStdString(), "This Mac");
    EXPECT_FALSE(store->lastCheck().isValid());
}

TEST_F(MacBridgeStoreOperations, PauseStopsPollingAndIsKeptInTheStateFile)
{
    keepCredential(grant());
    transport.reply(statusAnswer(false, false, true));
    // The one status answer used by the start; nothing else is queued.
    start();
    EXPECT_TRUE(store->online());

    store->pause();
    // Had polling continued, a second status request would have been sent within 60 seconds.
    clock.advance(60s);

    EXPECT_TRUE(store->paused());
    EXPECT_FALSE(store->online());
    EXPECT_TRUE(savedState().paused);
    EXPECT_EQ(transport.requests().size(), 1u);
}

TEST_F(MacBridgeStoreOperations, ResumeWithAnExpiredGrantIsRefusedAndStaysPaused)
{
    // A grant built with 30'000; once the clock has moved 30 seconds, resuming is refused without
    // any request.
    keepCredential(grant(accountId, 30'000));
    placeState({{}, true, {}});
    start();
    clock.advance(30s);

    store->resume();

    EXPECT_EQ(error(), MacBridgeStore::resumeRefused);
    EXPECT_TRUE(store->paused());
    EXPECT_TRUE(savedState().paused);
    EXPECT_TRUE(transport.requests().empty());
}

TEST_F(MacBridgeStoreOperations, AllowContactStoresTheNormalisedAddressAndRefusesOthers)
{
    start();

    // Phone numbers are kept with only '+' and digits, and e-mail addresses in lower case, as the
    // saved set below shows.
    EXPECT_TRUE(store->allowContact("+1 (415) 555-0100"));
    EXPECT_TRUE(store->allowContact("Ada@Example.com"));
    EXPECT_EQ(savedState().allowed, (std::set<std::string>{"+14155550100", "ada@example.com"}));
    EXPECT_EQ(error(), std::nullopt);

    // Free text, a national number without a leading '+' and the empty string are refused and
    // change nothing.
    for (const auto* address : {"not an address", "0415 555 0100", ""}) {
        SCOPED_TRACE(address);
        EXPECT_FALSE(store->allowContact(address));
        EXPECT_EQ(error(), MacBridgeStore::contactRefused);
    }
    EXPECT_EQ(store->allowedRecipients(), (std::set<std::string>{"+14155550100", "ada@example.com"}));

    // The answer, not the sentence still standing from the refusal, tells the
    // caller that this address was taken.
    EXPECT_TRUE(store->allowContact("+14155550111"));
    // A successful add leaves the earlier refusal sentence standing, so only the return value
    // tells success.
    EXPECT_EQ(error(), MacBridgeStore::contactRefused);
    EXPECT_TRUE(store->allowedRecipients().contains("+14155550111"));

    store->removeContact("+14155550100");
    EXPECT_EQ(savedState().allowed, (std::set<std::string>{"+14155550111", "ada@example.com"}));
}

TEST_F(MacBridgeStoreOperations, TheThousandAndFirstContactIsRefused)
{
    MacBridgeStateFile::Saved saved;
    // 999 distinct numbers, +49155100000 to +49155100998; one more reaches the limit of 1000.
    for (int index = 0; index < 999; ++index)
        saved.allowed.insert("+49155" + std::to_string(100000 + index));
    placeState(saved);
    start();

    store->allowContact("+491551999999");
    EXPECT_EQ(store->allowedRecipients().size(), 1000);
    EXPECT_EQ(error(), std::nullopt);

    // The 1001st contact is refused and the saved file keeps 1000 entries.
    store->allowContact("+491552999999");
    EXPECT_EQ(error(), MacBridgeStore::contactRefused);
    EXPECT_EQ(savedState().allowed.size(), 1000u);
}

TEST_F(MacBridgeStoreOperations, ForgetPairingRemovesTheCredentialAndKeepsReceiptsAndContacts)
{
    // An acknowledged receipt for draft 1 marked sent, kept in the ledger across the forget.
    const MacBridgeReceipt handled{draftId(1), accountId, MacReceiptState::sent, true};
    MacBridgeLedger ledger;
    ledger.restore(handled);
    keepCredential(grant());
    placeState({{recipient}, false, ledger});
    transport.reply(statusAnswer(true, false));
    start();
    ASSERT_TRUE(store->cloudVerovovir());

    store->forgetPairing();

    EXPECT_EQ(keptCredential(), std::nullopt);
    EXPECT_FALSE(store->paired());
    EXPECT_FALSE(store->cloudVerovovir());
    EXPECT_FALSE(store->expiresAt().isValid());
    EXPECT_TRUE(store->paused());
    // Forgetting clears the grant and saves paused, but the allowed contacts and the ledger are
    // written unchanged.
    EXPECT_EQ(savedState(), (MacBridgeStateFile::Saved{{recipient}, true, ledger}));

    // Paired again with the same account, the draft already handled is only acknowledged.
    transport.reply(answer({{"credential", newCredential}, {"accountId", accountId}, {"expiresAt", now() + 600'000}}));
    transport.reply(statusAnswer());
    transport.reply(claimAnswer(draft(handled.id)));
    transport.reply(ackAnswer());
    expectFinished(store->pair(pairingCode));

    // The first "status" is from the start; forgetting sends nothing, and the draft already in the
    // ledger is only acknowledged as sent.
    EXPECT_EQ(
        sentActions(), (std::vector<std::string>{"status", "pair", "status", "claim", "ack " + handled.id + " sent"}));
    EXPECT_TRUE(messages.calls.empty());
}

TEST_F(MacBridgeStoreOperations, AFailedCredentialRemovalKeepsTheGrantAndStaysPaused)
{
    keepCredential(grant());
    placeState({{}, true, {}});
    start();
    // Removing the credential from the keychain fails, so the pairing stays and the store stays
    // paused.
    keychain.forcedStatus[FakeKeychain::Operation::remove] = Keychain::internalFailure;

    store->forgetPairing();

    EXPECT_EQ(error(), MacBridgeStore::credentialNotRemoved);
    EXPECT_TRUE(store->paired());
    EXPECT_TRUE(store->paused());
}

TEST_F(MacBridgeStoreOperations, AFailedSaveStopsSendingAndKeepsThePreviousFile)
{
    keepCredential(grant());
    transport.reply(statusAnswer(false, false, true));
    start();
    ASSERT_TRUE(store->online());
    store->allowContact(recipient);
    const auto before = readBytes(stateFile);
    // The first fsync, used by the next save, fails; the file from the previous save must stay
    // unchanged.
    fileSystem.failCall(FileSystemCall::fsync, 1, EIO);

    store->allowContact("ada@example.com");
    clock.advance(60s);

    EXPECT_EQ(error(), MacBridgeStore::saveFailed);
    EXPECT_FALSE(store->storageHealthy());
    EXPECT_TRUE(store->paused());
    EXPECT_FALSE(store->online());
    // The refused save still leaves both contacts in memory, while the file on disk keeps only the
    // first.
    EXPECT_EQ(store->allowedRecipients().size(), 2);
    EXPECT_EQ(readBytes(stateFile), before);
    EXPECT_EQ(transport.requests().size(), 1u);
    // Resuming is refused while storage is unhealthy.
    store->resume();
    EXPECT_EQ(error(), MacBridgeStore::resumeRefused);
}

TEST_F(MacBridgeStoreOperations, PublishedFieldsSignalOnlyRealChanges)
{
    start();
    int pausedSignals = 0;
    int allowedSignals = 0;
    int errorSignals = 0;
    QObject::connect(store.get(), &MacBridgeStore::pausedChanged, [&] { ++pausedSignals; });
    QObject::connect(store.get(), &MacBridgeStore::allowedRecipientsChanged, [&] { ++allowedSignals; });
    QObject::connect(store.get(), &MacBridgeStore::errorChanged, [&] { ++errorSignals; });

    // Each call is made twice; each counter ends at one, so calls that change nothing emit no
    // signal.
    store->pause();
    store->pause();
    store->allowContact(recipient);
    store->allowContact("+1 415 555 0100");
    store->resume();
    store->resume();

    EXPECT_EQ(pausedSignals, 1);
    EXPECT_EQ(allowedSignals, 1);
    EXPECT_EQ(errorSignals, 1);
}
