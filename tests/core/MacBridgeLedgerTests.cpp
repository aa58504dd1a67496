/*
 * Tests MacBridgeLedger, a set of receipts each with a draft identifier, an account, a state of
 * uncertain, sent or rejected, and an acknowledged flag. The JSON form is written with
 * streamedJson and read back through MacBridgeLedgerReader; the other tests cover markSent,
 * acknowledge, pendingAcknowledgements and restore. A failing operation must throw a
 * MacBridgeFailure with the journal case and leave the ledger equal to a fresh sampleLedger. The
 * last test restores every order of seven receipts and checks the result against a std::map keyed
 * by identifier.
 */
#include "JsonFields.h"
#include "MacBridgeFailureOf.h"
#include "MacBridgeLedger.h"
#include "StreamedJson.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace tessimor;
using nlohmann::json;

namespace {

// Only their text matters, and the ledger tells the two accounts apart by it.
const std::string account = "0123456789abcdef0123456789abcdef";
const std::string otherAccount = "fedcba9876543210fedcba9876543210";

// One identifier per sample receipt; the leading digit, 1 to 6, fixes their sort order.
const std::string uncertainId = "10000000-0000-4000-8000-000000000001";
const std::string sentId = "20000000-0000-4000-8000-000000000002";
const std::string rejectedId = "30000000-0000-4000-8000-000000000003";
const std::string acknowledgedUncertainId = "40000000-0000-4000-8000-000000000004";
const std::string acknowledgedSentId = "50000000-0000-4000-8000-000000000005";
const std::string otherAccountId = "60000000-0000-4000-8000-000000000006";

// restore adds a receipt or replaces the one with the same id, so the tests use it to fill
// ledgers.
void store(MacBridgeLedger& ledger, const MacBridgeReceipt& receipt)
{
    ledger.restore(receipt);
}

// The ledger with the receipt under `id` changed as `change` says.
MacBridgeLedger changed(
    MacBridgeLedger ledger, const std::string& id, const std::function<void(MacBridgeReceipt&)>& change)
{
    // value() throws when the id is not stored; restoring the altered copy replaces the original.
    auto receipt = ledger.find(id).value();
    change(receipt);
    ledger.restore(receipt);
    return ledger;
}

// One receipt of each kind the operations must tell apart.
MacBridgeLedger sampleLedger()
{
    // For account, one unacknowledged receipt in each state plus an acknowledged uncertain one and
    // an acknowledged sent one; for otherAccount, one uncertain receipt.
    MacBridgeLedger ledger;
    store(ledger, {uncertainId, account, MacReceiptState::uncertain, false});
    store(ledger, {sentId, account, MacReceiptState::sent, false});
    store(ledger, {rejectedId, account, MacReceiptState::rejected, false});
    store(ledger, {acknowledgedUncertainId, account, MacReceiptState::uncertain, true});
    store(ledger, {acknowledgedSentId, account, MacReceiptState::sent, true});
    store(ledger, {otherAccountId, otherAccount, MacReceiptState::uncertain, false});
    return ledger;
}

std::vector<std::string> idsOf(const std::vector<MacBridgeReceipt>& receipts)
{
    std::vector<std::string> ids;
    for (const auto& receipt : receipts)
        ids.push_back(receipt.id);
    return ids;
}

// An unacknowledged receipt of account as JSON, for planting receipts in ledgers built by hand.
json receiptObject(const std::string& id, const std::string& state = "uncertain")
{
    return {{"id", id}, {"accountId", account}, {"state", state}, {"acknowledged", false}};
}

// The JSON object a stored receipt must be written as, with its state as text.
json receiptObject(const MacBridgeReceipt& receipt)
{
    return {{"id", receipt.id}, {"accountId", receipt.accountId}, {"state", textValue(receipt.state)},
        {"acknowledged", receipt.acknowledged}};
}

// JsonDecodingError propagates for any text the reader refuses.
MacBridgeLedger decodedLedger(const std::string& text)
{
    return streamedRecord<MacBridgeLedgerReader>(text);
}

} // namespace

// JSON form

TEST(MacBridgeLedgerJson, WritesAnEmptyLedgerWithAnEmptyReceiptsObject)
{
    // An empty ledger still writes the receipts key; reading accepts white space.
    EXPECT_EQ(MacBridgeLedger{}.size(), 0u);
    EXPECT_EQ(streamedJson(MacBridgeLedger{}), R"({"receipts":{}})");
    EXPECT_EQ(decodedLedger(R"({"receipts": {}})"), MacBridgeLedger{});
}

TEST(MacBridgeLedgerJson, KeysEachReceiptByItsDraftIdentifierAndRoundTrips)
{
    const auto ledger = sampleLedger();
    // Parsed back with nlohmann::json so the checks do not depend on member order or spacing.
    const auto encoded = json::parse(streamedJson(ledger));

    ASSERT_EQ(encoded.size(), 1u);
    ASSERT_TRUE(encoded.at("receipts").is_object());
    EXPECT_EQ(encoded["receipts"].size(), ledger.size());
    for (const auto& receipt : ledger.receipts())
        EXPECT_EQ(encoded["receipts"].at(receipt.id), receiptObject(receipt)) << receipt.id;
    // One receipt written out in full, so the key names and the state text are fixed here and not
    // only through receiptObject.
    EXPECT_EQ(encoded["receipts"][sentId], json::parse(R"({"id": "20000000-0000-4000-8000-000000000002",
                  "accountId": "0123456789abcdef0123456789abcdef", "state": "sent", "acknowledged": false})"));

    EXPECT_EQ(decodedLedger(streamedJson(ledger)), ledger);
}

TEST(MacBridgeLedgerJson, RejectsAnythingButAReceiptsObjectOfWellFormedReceipts)
{
    const std::string id = uncertainId;
    // The receipts key must be present and hold an object, each receipt an object whose state is
    // one of the three texts and whose acknowledged is a boolean, never a number.
    const std::vector<std::pair<std::string, json>> cases = {
        {"receipts missing", json::object()},
        {"receipts under another key", {{"receipt", json::object()}}},
        {"receipts null", {{"receipts", nullptr}}},
        {"receipts as an array", {{"receipts", json::array({receiptObject(id)})}}},
        {"a receipt that is not an object", {{"receipts", {{id, "uncertain"}}}}},
        {"a receipt state outside the three texts", {{"receipts", {{id, receiptObject(id, "pending")}}}}},
        {"a receipt without its state",
            {{"receipts", {{id, json{{"id", id}, {"accountId", account}, {"acknowledged", false}}}}}}},
        {"a receipt acknowledged as 0",
            {{"receipts", {{id, json{{"id", id}, {"accountId", account}, {"state", "sent"}, {"acknowledged", 0}}}}}}},
        {"a top level that is not an object", json::array()},
    };
    for (const auto& [name, value] : cases)
        EXPECT_THROW(decodedLedger(value.dump()), JsonDecodingError) << name;
}

TEST(MacBridgeLedgerJson, OneBadReceiptMakesTheWholeLedgerUnreadable)
{
    // A valid encoding with one receipt broken: decoding fails rather than returning the ledger
    // without it.
    auto encoded = json::parse(streamedJson(sampleLedger()));
    encoded["receipts"][sentId]["state"] = "delivered";
    EXPECT_THROW(decodedLedger(encoded.dump()), JsonDecodingError);
}

// A receipt filed under another draft's identifier would let that draft look
// recorded (or unrecorded) when it is not: such a ledger is inconsistent and
// treated as unreadable.
TEST(MacBridgeLedgerJson, RejectsAReceiptStoredUnderAKeyOtherThanItsOwnIdentifier)
{
    auto encoded = json::parse(streamedJson(sampleLedger()));
    // uncertainId's receipt filed under a new key; the key must equal the id exactly, so below
    // even a difference only in letter case is refused.
    encoded["receipts"]["70000000-0000-4000-8000-000000000007"] = receiptObject(uncertainId);
    EXPECT_THROW(decodedLedger(encoded.dump()), JsonDecodingError);

    const json caseOnly = {{"receipts",
        {{"abcdef00-0000-4000-8000-000000000001", receiptObject("ABCDEF00-0000-4000-8000-000000000001")}}}};
    EXPECT_THROW(decodedLedger(caseOnly.dump()), JsonDecodingError);
}

// markSent

TEST(MacBridgeLedgerMarkSent, TurnsAnUncertainReceiptIntoSentAndTouchesNothingElse)
{
    auto ledger = sampleLedger();
    // The expected ledger differs only in that receipt's state; acknowledged stays false.
    const auto expected = changed(ledger, uncertainId, [](auto& receipt) { receipt.state = MacReceiptState::sent; });

    ledger.markSent(uncertainId, account);

    EXPECT_EQ(ledger, expected);
    EXPECT_FALSE(ledger.find(uncertainId).value().acknowledged);
}

TEST(MacBridgeLedgerMarkSent, FailsWithJournalAndLeavesTheLedgerAsItWas)
{
    // markSent matches the whole id exactly, under the given account, and only an unacknowledged
    // uncertain receipt may become sent.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"70000000-0000-4000-8000-000000000007", account}, // unknown identifier
        {uncertainId, otherAccount}, // another account's identifier
        {otherAccountId, account}, // held for another account
        {sentId, account}, // already sent
        {rejectedId, account}, // never to be sent
        {acknowledgedUncertainId, account}, // already reported as uncertain
        {acknowledgedSentId, account}, {uncertainId.substr(0, 35), account}, // no prefix matching
    };
    for (const auto& [id, accountId] : cases) {
        auto ledger = sampleLedger();
        // Compared with a fresh sample, so a failed call must leave the ledger unchanged.
        EXPECT_EQ(failureOf([&] { ledger.markSent(id, accountId); }), MacBridgeFailure::journal) << id;
        EXPECT_EQ(ledger, sampleLedger()) << id;
    }
}

// acknowledge

TEST(MacBridgeLedgerAcknowledge, MarksTheStoredReceiptAcknowledgedWithItsStateUnchanged)
{
    // Acknowledging works in every state, and for the other account's receipt too, as long as the
    // report matches what is held.
    for (const auto& id : {uncertainId, sentId, rejectedId, otherAccountId}) {
        auto ledger = sampleLedger();
        const auto reported = ledger.find(id).value();
        const auto expected = changed(ledger, id, [](auto& receipt) { receipt.acknowledged = true; });

        ledger.acknowledge(reported);

        EXPECT_EQ(ledger, expected) << id;
    }
}

TEST(MacBridgeLedgerAcknowledge, SucceedsAgainForAReceiptAlreadyAcknowledged)
{
    auto ledger = sampleLedger();
    // reported is copied before the first acknowledge, so it still says unacknowledged the second
    // time.
    const auto reported = ledger.find(sentId).value();
    ledger.acknowledge(reported);
    const auto afterFirst = ledger;

    EXPECT_NO_THROW(ledger.acknowledge(reported));
    EXPECT_EQ(ledger, afterFirst);

    // The report as the service last saw it may already say acknowledged.
    EXPECT_NO_THROW(ledger.acknowledge(ledger.find(acknowledgedSentId).value()));
    EXPECT_EQ(ledger, afterFirst);
}

TEST(MacBridgeLedgerAcknowledge, FailsWithJournalWhenTheReportDoesNotMatchTheLedger)
{
    // A report that differs from the held receipt in id, account or state fails, whether or not
    // the held receipt is already acknowledged.
    const std::vector<std::pair<std::string, MacBridgeReceipt>> cases = {
        {"unknown identifier", {"70000000-0000-4000-8000-000000000007", account, MacReceiptState::sent, false}},
        {"another account", {sentId, otherAccount, MacReceiptState::sent, false}},
        {"reported uncertain, held as sent", {sentId, account, MacReceiptState::uncertain, false}},
        {"reported sent, held as uncertain", {uncertainId, account, MacReceiptState::sent, false}},
        {"reported rejected, held as uncertain", {uncertainId, account, MacReceiptState::rejected, false}},
        {"reported sent, held as rejected", {rejectedId, account, MacReceiptState::sent, false}},
        {"reported uncertain, held as sent and acknowledged",
            {acknowledgedSentId, account, MacReceiptState::uncertain, true}},
    };
    for (const auto& [name, reported] : cases) {
        auto ledger = sampleLedger();
        EXPECT_EQ(failureOf([&] { ledger.acknowledge(reported); }), MacBridgeFailure::journal) << name;
        EXPECT_EQ(ledger, sampleLedger()) << name;
    }
}

// pendingAcknowledgements

TEST(MacBridgeLedgerPendingAcknowledgements, GivesTheFiveSmallestUnconfirmedIdsOfTheAccountInOrder)
{
    // Seven ids for account, out of order; pendingAcknowledgements must return the five smallest,
    // in id order, whatever their state.
    const std::vector<std::string> ownIds = {
        "f0000000-0000-4000-8000-000000000000",
        "30000000-0000-4000-8000-000000000000",
        "b0000000-0000-4000-8000-000000000000",
        "10000000-0000-4000-8000-000000000000",
        "90000000-0000-4000-8000-000000000000",
        "d0000000-0000-4000-8000-000000000000",
        "50000000-0000-4000-8000-000000000000",
    };
    // The other account's identifiers sort before all of the first account's.
    const std::vector<std::string> otherIds = {
        "00000000-0000-4000-8000-000000000001",
        "00000000-0000-4000-8000-000000000002",
        "00000000-0000-4000-8000-000000000003",
    };
    MacBridgeLedger ledger;
    // index % 2 makes even positions rejected and odd ones sent, so the result mixes states.
    for (size_t index = 0; index < ownIds.size(); ++index)
        store(ledger, {ownIds[index], account, index % 2 ? MacReceiptState::sent : MacReceiptState::rejected, false});
    for (const auto& id : otherIds)
        store(ledger, {id, otherAccount, MacReceiptState::uncertain, false});

    const auto pending = ledger.pendingAcknowledgements(account);

    EXPECT_EQ(idsOf(pending),
        (std::vector<std::string>{
            "10000000-0000-4000-8000-000000000000",
            "30000000-0000-4000-8000-000000000000",
            "50000000-0000-4000-8000-000000000000",
            "90000000-0000-4000-8000-000000000000",
            "b0000000-0000-4000-8000-000000000000",
        }));
    // Each entry returned is the whole stored receipt, not only its id.
    for (const auto& receipt : pending)
        EXPECT_EQ(receipt, ledger.find(receipt.id));
    // Three receipts, fewer than five, come back in full and in order, whatever the first
    // account's ids.
    EXPECT_EQ(idsOf(ledger.pendingAcknowledgements(otherAccount)), otherIds);
}

TEST(MacBridgeLedgerPendingAcknowledgements, LeavesOutAcknowledgedReceiptsWhereverTheySort)
{
    MacBridgeLedger ledger;
    // 1 to 4 are acknowledged, so the five returned are 5 to 9 even though the acknowledged ones
    // sort first.
    for (const char digit : std::string("123456789"))
        store(ledger,
            {std::string(1, digit) + "0000000-0000-4000-8000-000000000000", account, MacReceiptState::sent,
                digit <= '4'});

    EXPECT_EQ(idsOf(ledger.pendingAcknowledgements(account)),
        (std::vector<std::string>{
            "50000000-0000-4000-8000-000000000000",
            "60000000-0000-4000-8000-000000000000",
            "70000000-0000-4000-8000-000000000000",
            "80000000-0000-4000-8000-000000000000",
            "90000000-0000-4000-8000-000000000000",
        }));
}

TEST(MacBridgeLedgerPendingAcknowledgements, SortsByCharacterCodeSoCapitalsComeFirst)
{
    MacBridgeLedger ledger;
    for (const auto& id : {"b0000000-0000-4000-8000-000000000000", "A0000000-0000-4000-8000-000000000000",
             "a0000000-0000-4000-8000-000000000000", "90000000-0000-4000-8000-000000000000"})
        store(ledger, {id, account, MacReceiptState::uncertain, false});

    // Byte order: '9' (0x39) < 'A' (0x41) < 'a' (0x61) < 'b' (0x62).
    EXPECT_EQ(idsOf(ledger.pendingAcknowledgements(account)),
        (std::vector<std::string>{
            "90000000-0000-4000-8000-000000000000",
            "A0000000-0000-4000-8000-000000000000",
            "a0000000-0000-4000-8000-000000000000",
            "b0000000-0000-4000-8000-000000000000",
        }));
}

TEST(MacBridgeLedgerPendingAcknowledgements, IsEmptyForAnAccountWithNothingUnconfirmed)
{
    const auto ledger = sampleLedger();
    // Unknown and empty accounts give nothing; account's three unacknowledged receipts come in id
    // order, and its two acknowledged ones are left out.
    EXPECT_TRUE(ledger.pendingAcknowledgements("00000000000000000000000000000000").empty());
    EXPECT_TRUE(ledger.pendingAcknowledgements("").empty());
    EXPECT_TRUE(MacBridgeLedger{}.pendingAcknowledgements(account).empty());
    EXPECT_EQ(
        idsOf(ledger.pendingAcknowledgements(account)), (std::vector<std::string>{uncertainId, sentId, rejectedId}));
}

// The unconfirmed receipts have an index of their own, so that a poll cycle
// never walks the whole ledger: it must follow every change, and copies.
TEST(MacBridgeLedgerPendingAcknowledgements, FollowsEveryChangeOfTheLedger)
{
    MacBridgeLedger ledger;
    store(ledger, {sentId, account, MacReceiptState::sent, false});
    store(ledger, {uncertainId, account, MacReceiptState::uncertain, false});
    EXPECT_EQ(idsOf(ledger.pendingAcknowledgements(account)), (std::vector<std::string>{uncertainId, sentId}));

    // The report matches the held sent receipt, and after acknowledge that receipt leaves the
    // pending list.
    ledger.acknowledge({sentId, account, MacReceiptState::sent, false});
    EXPECT_EQ(idsOf(ledger.pendingAcknowledgements(account)), (std::vector<std::string>{uncertainId}));

    // A receipt restored again replaces the one held, in the index as well.
    store(ledger, {uncertainId, account, MacReceiptState::uncertain, true});
    EXPECT_TRUE(ledger.pendingAcknowledgements(account).empty());
    // Restoring under otherAccount moves the receipt from account's pending list to the other's.
    store(ledger, {uncertainId, otherAccount, MacReceiptState::uncertain, false});
    EXPECT_TRUE(ledger.pendingAcknowledgements(account).empty());
    EXPECT_EQ(idsOf(ledger.pendingAcknowledgements(otherAccount)), (std::vector<std::string>{uncertainId}));

    // The copy keeps its own index: acknowledging in the original leaves the copy's pending list
    // unchanged.
    const auto copy = ledger;
    ledger.acknowledge({uncertainId, otherAccount, MacReceiptState::uncertain, false});
    EXPECT_TRUE(ledger.pendingAcknowledgements(otherAccount).empty());
    EXPECT_EQ(idsOf(copy.pendingAcknowledgements(otherAccount)), (std::vector<std::string>{uncertainId}));
}

// The ledger keeps its receipts in one array in identifier order, whatever the
// order they come in, restored or read: each order of a handful of receipts,
// some of which replace others, must leave what a map keyed by identifier
// would hold.
TEST(MacBridgeLedgerRestore, HoldsTheLastReceiptOfEachIdentifierInIdentifierOrderWhateverTheOrderOfRestoring)
{
    // Ids 2 and 4 occur twice with different accounts or flags, so the receipt that survives
    // depends on which was restored last.
    std::vector<MacBridgeReceipt> receipts = {
        {"10000000-0000-4000-8000-000000000000", account, MacReceiptState::sent, false},
        {"20000000-0000-4000-8000-000000000000", otherAccount, MacReceiptState::uncertain, false},
        {"20000000-0000-4000-8000-000000000000", account, MacReceiptState::sent, true},
        {"30000000-0000-4000-8000-000000000000", account, MacReceiptState::rejected, true},
        {"40000000-0000-4000-8000-000000000000", account, MacReceiptState::uncertain, false},
        {"40000000-0000-4000-8000-000000000000", otherAccount, MacReceiptState::uncertain, false},
        {"50000000-0000-4000-8000-000000000000", otherAccount, MacReceiptState::sent, false},
    };
    // All 7! = 5040 orders; next_permutation starts from sorted order and stops after the last, so
    // every order is visited once.
    std::vector<size_t> order = {0, 1, 2, 3, 4, 5, 6};
    do {
        MacBridgeLedger ledger;
        // insert_or_assign keeps the last receipt of each id, and the map iterates in key order,
        // which the ledger's array must match.
        std::map<std::string, MacBridgeReceipt> expected;
        std::string sequence;
        for (const size_t index : order) {
            ledger.restore(receipts[index]);
            expected.insert_or_assign(receipts[index].id, receipts[index]);
            sequence += std::to_string(index);
        }
        // A file may hold its receipts in any key order, a key more than once.
        std::string text = R"({"receipts":{)";
        for (const size_t index : order)
            text += json(receipts[index].id).dump() + ":" + receiptObject(receipts[index]).dump() + ",";
        // Replaces the trailing comma with the brace that closes receipts.
        text.back() = '}';
        text += "}";
        std::vector<MacBridgeReceipt> held;
        for (const auto& [id, receipt] : expected)
            held.push_back(receipt);

        ASSERT_EQ(ledger.receipts(), held) << sequence;
        ASSERT_EQ(ledger.size(), held.size()) << sequence;
        for (const auto& receipt : receipts)
            ASSERT_EQ(ledger.find(receipt.id), expected.at(receipt.id)) << sequence;
        // Every unacknowledged receipt of the account, in id order; with at most three per account
        // here, the limit of five never cuts the list.
        for (const auto& accountId : {account, otherAccount}) {
            std::vector<MacBridgeReceipt> pending;
            std::ranges::copy_if(held, std::back_inserter(pending), [&](const MacBridgeReceipt& receipt) {
                return receipt.accountId == accountId && !receipt.acknowledged;
            });
            ASSERT_EQ(ledger.pendingAcknowledgements(accountId), pending) << sequence;
        }
        // Accounts are told apart by their text, not by the order they came in.
        MacBridgeLedger inOrder;
        for (const auto& receipt : held)
            inOrder.restore(receipt);
        ASSERT_EQ(ledger, inOrder) << sequence;
        // Reading keeps the last value of a repeated key, as restore does, and builds the same
        // pending list.
        ASSERT_EQ(decodedLedger(text), ledger) << text;
        ASSERT_EQ(
            decodedLedger(text).pendingAcknowledgements(otherAccount), ledger.pendingAcknowledgements(otherAccount))
            << text;
    } while (std::ranges::next_permutation(order).found);

    // Each ledger numbers its only account 0.
    MacBridgeLedger mine, theirs;
    mine.restore(receipts[0]);
    theirs.restore({receipts[0].id, otherAccount, receipts[0].state, receipts[0].acknowledged});
    // Same id, state and flag under a different account text must compare unequal.
    EXPECT_NE(mine, theirs);
}
