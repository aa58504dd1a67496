/*
 * Checks how the bridge store comes up from what an earlier run left behind: nothing at all, a
 * usable or expired credential, a paused state file, or a storage or keychain failure. Each test
 * prepares the fake keychain, state file and transport through the shared fixture. It then calls
 * start() and reads the published properties, the requests the transport saw and the bytes on
 * disk. The fake clock only moves when advanced, so poll timing is checked to the millisecond
 * without waiting.
 */
#include "MacBridgeStoreFixture.h"

#include <gtest/gtest.h>

using namespace tessimor;
using namespace std::chrono_literals;

namespace {

// Adds nothing to the fixture; it only gives these tests their own suite name.
class MacBridgeStoreStartUp : public MacBridgeStoreFixture { };

} // namespace

// With nothing on disk the store must show only its defaults and create no state file, so merely
// starting never writes.
TEST_F(MacBridgeStoreStartUp, PublishesTheValuesAtCreationWithoutStateFileOrCredential)
{
    start();

    EXPECT_FALSE(store->paired());
    EXPECT_FALSE(store->online());
    EXPECT_FALSE(store->cloudVerovovir());
    EXPECT_TRUE(store->allowedRecipients().empty());
    EXPECT_FALSE(store->paused());
    EXPECT_FALSE(store->busy());
    EXPECT_EQ(store->accountName().toStdString(), "This Mac");
    EXPECT_FALSE(store->expiresAt().isValid());
    EXPECT_FALSE(store->lastCheck().isValid());
    EXPECT_TRUE(store->recentResult().isEmpty());
    EXPECT_EQ(error(), std::nullopt);
    EXPECT_TRUE(store->storageHealthy());
    EXPECT_TRUE(transport.requests().empty());
    EXPECT_FALSE(std::filesystem::exists(stateFile));
}

// The first status request goes out inside start() itself, and the next is due exactly 20 000 ms
// later. Advancing 19 999 ms still leaves one request; 1 ms more makes two.
TEST_F(MacBridgeStoreStartUp, WithAUsableGrantAndNotPausedPollsAtOnceAndEveryTwentySeconds)
{
    const auto stored = grant();
    keepCredential(stored);
    placeState({{recipient}, false, {}});
    // Two answers are queued: one for the immediate poll and one for the poll twenty seconds on.
    transport.reply(statusAnswer(false));
    transport.reply(statusAnswer(false));

    start();

    EXPECT_TRUE(store->paired());
    EXPECT_EQ(store->expiresAt().toMSecsSinceEpoch(), stored.expiresAt);
    ASSERT_EQ(transport.requests().size(), 1u);
    // The body carries only the count of allowed contacts, here 1 for the single recipient in the
    // state file, never the contacts themselves.
    EXPECT_EQ(nlohmann::json::parse(transport.requests()[0].body),
        nlohmann::json({{"action", "status"}, {"companion", true}, {"allowedContacts", 1}}));
    clock.advance(19'999ms);
    EXPECT_EQ(transport.requests().size(), 1u);
    clock.advance(1ms);
    EXPECT_EQ(transport.requests().size(), 2u);
}

// A paused flag read from the file counts as paired but stops polling entirely, even after a
// minute.
TEST_F(MacBridgeStoreStartUp, PausedInTheStateFileDoesNotPoll)
{
    keepCredential(grant());
    placeState({{}, true, {}});

    start();
    clock.advance(60s);

    EXPECT_TRUE(store->paired());
    EXPECT_TRUE(store->paused());
    EXPECT_TRUE(transport.requests().empty());
}

// An expired grant is kept so its past date can still be shown, but the store counts as unpaired
// and sends nothing. resume() is then refused with the pair-again sentence.
TEST_F(MacBridgeStoreStartUp, AnExpiredGrantIsKeptUnpairedWithItsPastDateAndNothingPolls)
{
    const auto expired = grant(accountId, -1000);
    keepCredential(expired);

    start();
    clock.advance(60s);

    EXPECT_FALSE(store->paired());
    EXPECT_EQ(store->expiresAt().toMSecsSinceEpoch(), expired.expiresAt);
    EXPECT_TRUE(transport.requests().empty());
    store->resume();
    EXPECT_EQ(error(), MacBridgeStore::resumeRefused);
}

// Each case breaks one start-up input: the state file's bytes, the keychain's copy status or the
// credential's contents. Every case must end the same way: opening fails, and the store is paused,
// unpaired and unhealthy. Later pause, allowContact and pair calls send nothing and leave the
// state file byte-for-byte as placed.
TEST_F(MacBridgeStoreStartUp, AStorageOrCredentialFailureEndsStartUpPausedAndUnhealthyWithTheFileUntouched)
{
    struct Case {
        std::string name;
        std::optional<std::string> stateFileBytes;
        std::optional<Keychain::Status> copyStatus;
        std::optional<std::string> credentialBytes;
    };
    const std::string usableState = encodeJson(MacBridgeStateFile::Saved{{recipient}, false, {}});
    const std::vector<Case> cases{
        {"state file not JSON", "{not json", std::nullopt, std::nullopt},
        {"state file without ledger", R"({"allowed":[],"paused":false})", std::nullopt, std::nullopt},
        {"contact not normalised", R"({"allowed":["+1 415 555 0100"],"paused":false,"ledger":{"receipts":{}}})",
            std::nullopt, std::nullopt},
        {"keychain fails", usableState, Keychain::internalFailure, std::nullopt},
        {"keychain locked", usableState, Keychain::interactionNotAllowed, std::nullopt},
        {"credential not a grant", usableState, std::nullopt, R"({"origin":"https://app.tessimor.ai"})"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // restart() gives each case a fresh store before its inputs are placed.
        restart();
        keepCredential(grant());
        if (testCase.copyStatus)
            keychain.forcedStatus[FakeKeychain::Operation::copy] = *testCase.copyStatus;
        if (testCase.credentialBytes)
            keychain.items[{MacBridgeCredentialItem::service, MacBridgeCredentialItem::account}]
                = *testCase.credentialBytes;
        std::filesystem::create_directories(stateFile.parent_path());
        // Every case supplies state-file bytes, so dereferencing the optional is valid here.
        writeBytes(stateFile, *testCase.stateFileBytes);

        start();
        clock.advance(60s);

        EXPECT_EQ(error(), MacBridgeStore::openingFailed);
        EXPECT_FALSE(store->storageHealthy());
        EXPECT_TRUE(store->paused());
        EXPECT_FALSE(store->paired());
        EXPECT_TRUE(transport.requests().empty());
        store->pause();
        store->allowContact("ada@example.com");
        // pair() on an unhealthy store finishes at once with the pairing refusal and issues no
        // request.
        expectFinished(store->pair(pairingCode));
        EXPECT_EQ(error(), "Copy the ten-minute pairing code from Verovovir → iMessage.");
        EXPECT_TRUE(transport.requests().empty());
        EXPECT_EQ(readBytes(stateFile), *testCase.stateFileBytes);
    }
}

// A keychain failure does not discard what the state file already loaded: its contacts stay
// visible even though opening is reported as failed.
TEST_F(MacBridgeStoreStartUp, AfterACredentialFailureTheFilesContactsStayInMemory)
{
    placeState({{recipient}, false, {}});
    keychain.forcedStatus[FakeKeychain::Operation::copy] = Keychain::internalFailure;

    start();

    EXPECT_EQ(store->allowedRecipients(), std::set<std::string>{recipient});
    EXPECT_EQ(error(), MacBridgeStore::openingFailed);
}

// The first store holds the data home's lock, so a second store on the same folder fails to open.
// forgetPairing() on that second store must then leave the state file unchanged.
TEST_F(MacBridgeStoreStartUp, ASecondStoreOnTheSameDataHomeCannotTakeTheLock)
{
    keepCredential(grant());
    placeState({{}, true, {}});
    start();
    const auto before = readBytes(stateFile);

    MacBridgeStore second(dataHome, fileSystem, keychain, transport, messages, clock, computerName);
    second.forgetPairing();

    EXPECT_EQ(second.error(), MacBridgeStore::openingFailed);
    EXPECT_TRUE(second.paused());
    EXPECT_EQ(readBytes(stateFile), before);
}
