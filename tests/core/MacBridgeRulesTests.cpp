#include "MacBridgeFailureOf.h"
#include "MacBridgeLedger.h"
#include "MacBridgeRules.h"
#include "ServiceOrigin.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace tessimor;

namespace {

const std::string account = "0123456789abcdef0123456789abcdef";
const std::string otherAccount = "fedcba9876543210fedcba9876543210";
// 43 characters of the URL-safe alphabet.
const std::string secret = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123_-K";
const std::string credential = "ts_im_" + secret;
const int64_t now = 1'700'000'000'000;

const std::string draftId = "6f9619ff-8b86-d011-b42d-00c04fc964ff";
const std::string allowedPhone = "+14155550100";
const std::string allowedEmail = "person@example.com";

// An emoji outside the basic plane: one character, two UTF-16 code units, four bytes.
const std::string grinning = "\xF0\x9F\x98\x80";

MacBridgeGrant usableGrant()
{
    return {"https://app.tessimor.ai", credential, account, now + 60'000};
}

MacBridgeDraft validDraft(std::string recipient = allowedPhone, std::string id = draftId)
{
    return {std::move(id), "Hello from the cloud", std::move(recipient)};
}

std::string repeated(const std::string& piece, size_t count)
{
    std::string text;
    for (size_t index = 0; index < count; ++index)
        text += piece;
    return text;
}

} // namespace

// isPairingCode

TEST(MacBridgeRulesPairingCode, AcceptsExactly32CharactersOfTheUrlSafeAlphabet)
{
    struct Case {
        std::string text;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdef", true},
        {"ghijklmnopqrstuvwxyz0123456789-_", true},
        {std::string(32, '_'), true},
        {std::string(31, 'a'), false},
        {std::string(33, 'a'), false},
        {"", false},
        {std::string(31, 'a') + "=", false},
        {std::string(31, 'a') + "+", false},
        {std::string(31, 'a') + "/", false},
        {std::string(15, 'a') + " " + std::string(16, 'a'), false},
        {std::string(31, 'a') + "\n", false},
        {std::string(30, 'a') + "\xC3\xA9", false}, // "é": 31 characters, 32 bytes
        {std::string(31, 'a') + "\xC3\xA9", false}, // 32 characters, 33 bytes
        {std::string(31, 'a') + std::string(1, '\0'), false},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(MacBridgeRules::isPairingCode(text), expected) << '"' << text << '"';
}

// canonicalOrigin

TEST(MacBridgeRulesCanonicalOrigin, GivesTheServiceBaseUrlWithoutASlash)
{
    EXPECT_EQ(MacBridgeRules::canonicalOrigin(ServiceOrigin::baseURL), std::string(ServiceOrigin::baseURL));
    EXPECT_EQ(MacBridgeRules::canonicalOrigin("https://app.tessimor.ai"), "https://app.tessimor.ai");
    EXPECT_EQ(MacBridgeRules::canonicalOrigin("https://app.tessimor.ai/"), "https://app.tessimor.ai");
    EXPECT_EQ(MacBridgeRules::canonicalOrigin("https://tessimor.ai"), "https://tessimor.ai");
    EXPECT_EQ(MacBridgeRules::canonicalOrigin("https://tessimor.ai/"), "https://tessimor.ai");
}

TEST(MacBridgeRulesCanonicalOrigin, RejectsEverythingButAServiceHostAlone)
{
    const std::vector<std::string> rejected = {
        "https://app.tessimor.ai/api",
        "https://app.tessimor.ai/api/",
        "https://app.tessimor.ai//",
        "https://app.tessimor.ai/.",
        "https://app.tessimor.ai:443",
        "https://app.tessimor.ai:443/",
        "https://app.tessimor.ai:8443",
        "https://app.tessimor.ai:",
        "https://app.tessimor.ai?x=1",
        "https://app.tessimor.ai/?",
        "https://app.tessimor.ai?",
        "https://app.tessimor.ai#top",
        "https://app.tessimor.ai/#",
        "https://app.tessimor.ai#",
        "https://user@app.tessimor.ai",
        "https://user:secret@app.tessimor.ai",
        "https://:secret@app.tessimor.ai",
        "https://@app.tessimor.ai",
        "http://app.tessimor.ai",
        "HTTPS://app.tessimor.ai",
        "wss://app.tessimor.ai",
        "https://example.com",
        "https://www.tessimor.ai",
        "https://evil.app.tessimor.ai",
        "https://app.tessimor.ai.example.com",
        "https://APP.TESSIMOR.AI",
        "https://App.tessimor.ai",
        "https://app.tessimor.ai.",
        "https://127.0.0.1",
        "https://",
        "https:app.tessimor.ai",
        "app.tessimor.ai",
        "//app.tessimor.ai",
        " https://app.tessimor.ai",
        "https://app.tessimor.ai ",
        "https://app.tessimor.ai\n",
        "",
    };
    for (const auto& text : rejected)
        EXPECT_EQ(MacBridgeRules::canonicalOrigin(text), std::nullopt) << '"' << text << '"';
}

// isUsable

TEST(MacBridgeGrantIsUsable, HoldsOnlyWhileTheCurrentTimeIsStrictlyEarlierThanTheExpiry)
{
    auto grant = usableGrant();
    grant.expiresAt = now;
    EXPECT_FALSE(grant.isUsable(now));
    grant.expiresAt = now + 1;
    EXPECT_TRUE(grant.isUsable(now));
    grant.expiresAt = now - 1;
    EXPECT_FALSE(grant.isUsable(now));

    grant.expiresAt = std::numeric_limits<int64_t>::max();
    EXPECT_TRUE(grant.isUsable(std::numeric_limits<int64_t>::max() - 1));
    EXPECT_FALSE(grant.isUsable(std::numeric_limits<int64_t>::max()));
    grant.expiresAt = std::numeric_limits<int64_t>::min();
    EXPECT_FALSE(grant.isUsable(std::numeric_limits<int64_t>::min()));
}

TEST(MacBridgeGrantIsUsable, RequiresAWellFormedOriginCredentialAndAccount)
{
    struct Case {
        std::string name;
        std::function<void(MacBridgeGrant&)> change;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"as issued", [](MacBridgeGrant&) {}, true},
        {"the second service host", [](MacBridgeGrant& g) { g.origin = "https://tessimor.ai"; }, true},
        // Only the existence of a canonical origin counts, not equality with it.
        {"origin with a trailing slash", [](MacBridgeGrant& g) { g.origin = "https://app.tessimor.ai/"; }, true},
        {"origin with a path", [](MacBridgeGrant& g) { g.origin = "https://app.tessimor.ai/api"; }, false},
        {"origin over http", [](MacBridgeGrant& g) { g.origin = "http://app.tessimor.ai"; }, false},
        {"origin with port 443", [](MacBridgeGrant& g) { g.origin = "https://app.tessimor.ai:443"; }, false},
        {"origin of another host", [](MacBridgeGrant& g) { g.origin = "https://example.com"; }, false},
        {"origin empty", [](MacBridgeGrant& g) { g.origin.clear(); }, false},
        {"credential of 42 characters", [](MacBridgeGrant& g) { g.credential = "ts_im_" + secret.substr(1); }, false},
        {"credential of 44 characters", [](MacBridgeGrant& g) { g.credential = credential + "A"; }, false},
        {"credential with padding", [](MacBridgeGrant& g) { g.credential = "ts_im_" + secret.substr(1) + "="; }, false},
        {"credential with padding past 43", [](MacBridgeGrant& g) { g.credential = credential + "="; }, false},
        {"credential in standard Base64", [](MacBridgeGrant& g) { g.credential = "ts_im_" + secret.substr(2) + "+/"; },
            false},
        {"credential with the prefix in capitals", [](MacBridgeGrant& g) { g.credential = "TS_IM_" + secret; }, false},
        {"credential without the prefix", [](MacBridgeGrant& g) { g.credential = "ts-im-" + secret; }, false},
        {"credential as the bare secret", [](MacBridgeGrant& g) { g.credential = secret; }, false},
        {"credential with a non-ASCII letter",
            [](MacBridgeGrant& g) { g.credential = "ts_im_" + secret.substr(2) + "\xC3\xA9"; }, false},
        {"credential with white space", [](MacBridgeGrant& g) { g.credential = " " + credential; }, false},
        {"accountId in capitals", [](MacBridgeGrant& g) { g.accountId = "0123456789ABCDEF0123456789ABCDEF"; }, false},
        {"accountId with one capital", [](MacBridgeGrant& g) { g.accountId[31] = 'F'; }, false},
        {"accountId of 31 digits", [](MacBridgeGrant& g) { g.accountId.pop_back(); }, false},
        {"accountId of 33 digits", [](MacBridgeGrant& g) { g.accountId += "0"; }, false},
        {"accountId with a non-hex letter", [](MacBridgeGrant& g) { g.accountId[0] = 'g'; }, false},
        {"accountId as a UUID", [](MacBridgeGrant& g) { g.accountId = "01234567-89ab-cdef-0123-456789abcdef"; }, false},
    };
    ASSERT_EQ(credential.size(), 49u);
    for (const auto& [name, change, expected] : cases) {
        auto grant = usableGrant();
        change(grant);
        EXPECT_EQ(grant.isUsable(now), expected) << name;
    }
}

// isValidDraft

TEST(MacBridgeRulesValidDraft, LimitsTheBodyTo3000Utf16CodeUnits)
{
    struct Case {
        std::string name;
        std::string body;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"3000 ASCII letters", std::string(3000, 'a'), true},
        {"3001 ASCII letters", std::string(3001, 'a'), false},
        {"2998 letters and an emoji make 3000", std::string(2998, 'a') + grinning, true},
        {"2999 letters and an emoji make 3001", std::string(2999, 'a') + grinning, false},
        {"1500 emoji make 3000", repeated(grinning, 1500), true},
        {"1501 emoji make 3002 though only 1501 characters", repeated(grinning, 1501), false},
        {"3000 accented letters of 6000 bytes", repeated("\xC3\xA9", 3000), true},
        // Trailing white space still counts against the limit.
        {"3000 letters and a space", std::string(3000, 'a') + " ", false},
    };
    for (const auto& [name, body, expected] : cases)
        EXPECT_EQ(MacBridgeRules::isValidDraft({draftId, body, allowedPhone}), expected) << name;
}

TEST(MacBridgeRulesValidDraft, RejectsABlankBody)
{
    const std::vector<std::string> blank = {
        "", " ", "  \n\t\r\n ", "\xC2\xA0", // no-break space
        "\xE3\x80\x80\xE2\x80\xA8", // ideographic space, line separator
        "\xC2\x85\xE2\x80\xAF\xE2\x81\x9F\x0B\x0C", // next line, narrow spaces, VT, FF
    };
    for (const auto& body : blank)
        EXPECT_FALSE(MacBridgeRules::isValidDraft({draftId, body, allowedPhone})) << '"' << body << '"';
    EXPECT_TRUE(MacBridgeRules::isValidDraft({draftId, "\n  Hi  \n", allowedPhone}));
    // A zero-width space is not white space, so the body is not blank.
    EXPECT_TRUE(MacBridgeRules::isValidDraft({draftId, "\xE2\x80\x8B", allowedPhone}));
}

TEST(MacBridgeRulesValidDraft, RequiresAUuidIdentifierInEitherCase)
{
    struct Case {
        std::string id;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"6f9619ff-8b86-d011-b42d-00c04fc964ff", true},
        {"6F9619FF-8B86-D011-B42D-00C04FC964FF", true},
        {"6F9619ff-8B86-d011-B42D-00c04fc964FF", true},
        {"", false},
        {"not-a-uuid", false},
        {"6f9619ff8b86d011b42d00c04fc964ff", false},
        {"{6f9619ff-8b86-d011-b42d-00c04fc964ff}", false},
        {"6f9619ff-8b86-d011-b42d-00c04fc964f", false},
        {"6f9619ff-8b86-d011-b42d-00c04fc964ff0", false},
        {"6f9619ff-8b86-d011-b42d-00c04fc964fg", false},
        {" 6f9619ff-8b86-d011-b42d-00c04fc964ff", false},
        {"6f9619ff-8b86-d011-b42d-00c04fc964ff\n", false},
        {"6f9619ff_8b86_d011_b42d_00c04fc964ff", false},
    };
    for (const auto& [id, expected] : cases)
        EXPECT_EQ(MacBridgeRules::isValidDraft(validDraft(allowedPhone, id)), expected) << '"' << id << '"';
}

TEST(MacBridgeRulesValidDraft, RequiresARecipientAlreadyInNormalisedForm)
{
    struct Case {
        std::string recipient;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"+14155550100", true},
        {"+447700900123", true},
        {"person@example.com", true},
        {"Person@Example.COM", true},
        {"+1 415 555 0100", false},
        {"+1 (415) 555-0100", false},
        {"+1-415-555-0100", false},
        {"+1(415)5550100", false},
        {" +14155550100", false},
        {"+14155550100\n", false},
        {" person@example.com", false},
        {"person@example.com ", false},
        {"14155550100", false},
        {"+0155550100", false},
        {"+1415", false},
        {"person", false},
        {"person@example", false},
        {"", false},
    };
    for (const auto& [recipient, expected] : cases)
        EXPECT_EQ(MacBridgeRules::isValidDraft(validDraft(recipient)), expected) << '"' << recipient << '"';
}

// dispatch

class MacBridgeDispatchTest : public ::testing::Test {
protected:
    MacBridgeLedger ledger;
    MacBridgeGrant grant = usableGrant();
    std::optional<std::string> currentAccount = account;
    bool paused = false;
    std::set<std::string> allowed = {allowedPhone, allowedEmail};

    MacBridgeDispatch dispatch(const MacBridgeDraft& draft)
    {
        return ledger.dispatch(draft, grant, currentAccount, paused, allowed, now);
    }

    std::optional<MacBridgeFailure::Case> dispatchFailure(const MacBridgeDraft& draft)
    {
        return failureOf([&] { dispatch(draft); });
    }

    // A ledger that already holds receipts of both accounts.
    void holdEarlierReceipts()
    {
        ledger.restore({"10000000-0000-4000-8000-000000000001", account, MacReceiptState::sent, true});
        ledger.restore({"20000000-0000-4000-8000-000000000002", otherAccount, MacReceiptState::uncertain, false});
    }
};

TEST_F(MacBridgeDispatchTest, SendsANewDraftToAnAllowedRecipientAfterRecordingItUncertain)
{
    holdEarlierReceipts();
    auto expected = ledger;
    const MacBridgeReceipt receipt{draftId, account, MacReceiptState::uncertain, false};
    expected.restore(receipt);

    EXPECT_EQ(dispatch(validDraft(allowedPhone)), (MacBridgeDispatch{MacBridgeDispatch::send, receipt}));
    EXPECT_EQ(ledger, expected);
    // The service is told about it in the next cycle.
    EXPECT_EQ(ledger.pendingAcknowledgements(account), std::vector<MacBridgeReceipt>{receipt});
}

TEST_F(MacBridgeDispatchTest, OnlyAcknowledgesANewDraftToAnotherRecipientAndRecordsItRejected)
{
    holdEarlierReceipts();
    auto expected = ledger;
    const MacBridgeReceipt receipt{draftId, account, MacReceiptState::rejected, false};
    expected.restore(receipt);

    EXPECT_EQ(dispatch(validDraft("+14155550199")), (MacBridgeDispatch{MacBridgeDispatch::acknowledge, receipt}));
    EXPECT_EQ(ledger, expected);
}

TEST_F(MacBridgeDispatchTest, RejectsEveryRecipientWhenNoContactIsAllowed)
{
    allowed.clear();
    EXPECT_EQ(dispatch(validDraft(allowedPhone)),
        (MacBridgeDispatch{MacBridgeDispatch::acknowledge, {draftId, account, MacReceiptState::rejected, false}}));
}

TEST_F(MacBridgeDispatchTest, LowerCasesTheDraftsRecipientButNotTheAllowedContacts)
{
    const auto capitalised = validDraft("Person@Example.COM");
    EXPECT_EQ(dispatch(capitalised).action, MacBridgeDispatch::send);
    EXPECT_EQ(ledger.find(draftId).value().state, MacReceiptState::uncertain);

    // The allowed contacts hold normalised addresses; one written otherwise matches nothing.
    ledger = {};
    allowed = {"Person@Example.COM"};
    EXPECT_EQ(dispatch(capitalised).action, MacBridgeDispatch::acknowledge);
    EXPECT_EQ(ledger.find(draftId).value().state, MacReceiptState::rejected);
}

TEST_F(MacBridgeDispatchTest, NeverSendsADraftAlreadyRecordedWhateverItsReceiptSays)
{
    for (const auto state : {MacReceiptState::uncertain, MacReceiptState::sent, MacReceiptState::rejected})
        for (const bool acknowledged : {false, true}) {
            ledger = {};
            holdEarlierReceipts();
            const MacBridgeReceipt stored{draftId, account, state, acknowledged};
            ledger.restore(stored);
            const auto before = ledger;

            EXPECT_EQ(dispatch(validDraft(allowedPhone)), (MacBridgeDispatch{MacBridgeDispatch::acknowledge, stored}))
                << textValue(state) << ' ' << acknowledged;
            EXPECT_EQ(ledger, before);
        }
}

TEST_F(MacBridgeDispatchTest, AcknowledgesARepeatedClaimWithTheReceiptFromTheFirst)
{
    const auto first = dispatch(validDraft(allowedPhone));
    ASSERT_EQ(first.action, MacBridgeDispatch::send);
    const auto afterFirst = ledger;

    EXPECT_EQ(dispatch(validDraft(allowedPhone)), (MacBridgeDispatch{MacBridgeDispatch::acknowledge, first.receipt}));
    EXPECT_EQ(ledger, afterFirst);

    // The same again once Messages took it and the service confirmed it.
    ledger.markSent(draftId, account);
    ledger.acknowledge(ledger.find(draftId).value());
    const auto confirmed = ledger;
    EXPECT_EQ(dispatch(validDraft(allowedPhone)),
        (MacBridgeDispatch{MacBridgeDispatch::acknowledge, {draftId, account, MacReceiptState::sent, true}}));
    EXPECT_EQ(ledger, confirmed);
}

TEST_F(MacBridgeDispatchTest, FailsAsChangedForADraftRecordedUnderAnotherAccount)
{
    for (const auto state : {MacReceiptState::uncertain, MacReceiptState::sent, MacReceiptState::rejected}) {
        ledger = {};
        ledger.restore({draftId, otherAccount, state, false});
        const auto before = ledger;

        EXPECT_EQ(dispatchFailure(validDraft(allowedPhone)), MacBridgeFailure::changed) << textValue(state);
        EXPECT_EQ(ledger, before);
    }
}

TEST_F(MacBridgeDispatchTest, FailsAsChangedWhenPausedOrThePairingIsGoneOrReplaced)
{
    struct Case {
        std::string name;
        bool paused;
        std::optional<std::string> currentAccount;
    };
    const std::vector<Case> cases = {
        {"paused", true, account},
        {"no current account", false, std::nullopt},
        {"another current account", false, otherAccount},
        {"current account in capitals", false, "0123456789ABCDEF0123456789ABCDEF"},
        {"empty current account", false, std::string()},
    };
    for (const auto& testCase : cases) {
        ledger = {};
        holdEarlierReceipts();
        const auto before = ledger;
        paused = testCase.paused;
        currentAccount = testCase.currentAccount;

        EXPECT_EQ(dispatchFailure(validDraft(allowedPhone)), MacBridgeFailure::changed) << testCase.name;
        // Even a draft already recorded is not acknowledged again from here.
        EXPECT_EQ(dispatchFailure(validDraft(allowedPhone, "10000000-0000-4000-8000-000000000001")),
            MacBridgeFailure::changed)
            << testCase.name;
        EXPECT_EQ(ledger, before) << testCase.name;
    }
}

TEST_F(MacBridgeDispatchTest, FailsAsInvalidForAMalformedDraftOrAnUnusableGrant)
{
    struct Case {
        std::string name;
        MacBridgeDraft draft;
        std::function<void(MacBridgeGrant&)> change;
    };
    const auto keep = [](MacBridgeGrant&) {};
    const std::vector<Case> cases = {
        {"id not a UUID", validDraft(allowedPhone, "draft-1"), keep},
        {"blank body", {draftId, " \n ", allowedPhone}, keep},
        {"body too long", {draftId, std::string(3001, 'a'), allowedPhone}, keep},
        {"recipient not normalised", validDraft("+1 415 555 0100"), keep},
        {"grant expiring now", validDraft(), [](MacBridgeGrant& g) { g.expiresAt = now; }},
        {"grant expired", validDraft(), [](MacBridgeGrant& g) { g.expiresAt = now - 1; }},
        {"grant of another origin", validDraft(), [](MacBridgeGrant& g) { g.origin = "https://example.com"; }},
        {"grant with a short credential", validDraft(), [](MacBridgeGrant& g) { g.credential.pop_back(); }},
        {"grant with an upper-case account", validDraft(),
            [](MacBridgeGrant& g) { g.accountId = "0123456789ABCDEF0123456789ABCDEF"; }},
    };
    for (const auto& [name, draft, change] : cases) {
        ledger = {};
        holdEarlierReceipts();
        const auto before = ledger;
        grant = usableGrant();
        change(grant);
        if (grant.accountId != account)
            currentAccount = grant.accountId;

        EXPECT_EQ(dispatchFailure(draft), MacBridgeFailure::invalid) << name;
        EXPECT_EQ(ledger, before) << name;
        currentAccount = account;
    }
}

TEST_F(MacBridgeDispatchTest, ChecksTheDraftAndGrantBeforeThePauseAndTheLedger)
{
    grant.expiresAt = now;
    paused = true;
    EXPECT_EQ(dispatchFailure(validDraft()), MacBridgeFailure::invalid);

    // Already recorded, but the grant has expired: nothing is reported either.
    paused = false;
    ledger.restore({draftId, account, MacReceiptState::sent, false});
    const auto before = ledger;
    EXPECT_EQ(dispatchFailure(validDraft()), MacBridgeFailure::invalid);
    EXPECT_EQ(ledger, before);
}
