/*
 * Tests how the Mac bridge's grant is read from, saved to and deleted from a keychain, using
 * FakeKeychain, which stores items by key, records each call and can force a status per operation.
 * Reading answers nothing only when the item is missing, and answers a failure for any other
 * non-success status, undecodable data or data over the size limit. Saving always tries an update
 * first and adds the item only when the update finds none. Deleting counts a missing item as
 * success.
 */
#include "Bridge/MacBridgeCredential.h"
#include "FakeKeychain.h"
#include "JsonFields.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tessimor;
using Operation = FakeKeychain::Operation;

namespace {

// The service and account pair that every operation must address; the recorded copy call in the
// first read test checks the same two strings.
const FakeKeychain::ItemKey credentialItem{"ai.tessimor.mac-bridge", "connection"};

// The expiry passes through unchanged, so tests can build an already expired grant (expiresAt 1)
// and expect reading to return it as it is.
MacBridgeGrant sampleGrant(int64_t expiresAt = 1'700'000'060'000)
{
    return {"https://app.tessimor.ai", "ts_im_abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123_-K",
        "0123456789abcdef0123456789abcdef", expiresAt};
}

// The JSON of the sample grant followed by white space up to `length` bytes.
std::string paddedGrantJson(size_t length)
{
    // Trailing spaces are still valid JSON, so the padded text decodes to the same grant. A
    // `length` shorter than the encoded grant would cut the JSON off instead.
    auto text = encodeJson(sampleGrant());
    text.resize(length, ' ');
    return text;
}

// The status a failing keychain may answer; none of them means "no item".
const std::vector<Keychain::Status> failureStatuses{
    Keychain::notAvailable,
    Keychain::interactionNotAllowed,
    Keychain::internalFailure,
    Keychain::duplicateItem,
    -1,
    1,
};

} // namespace

TEST(MacBridgeCredentialRead, AnswersNothingWhenTheItemDoesNotExist)
{
    FakeKeychain keychain;

    EXPECT_EQ(readCredential(keychain), std::nullopt);
    EXPECT_EQ(keychain.calls,
        (std::vector<FakeKeychain::Call>{{Operation::copy, "ai.tessimor.mac-bridge", "connection", {}}}));
}

TEST(MacBridgeCredentialRead, ReturnsTheStoredGrantEvenWhenExpired)
{
    FakeKeychain keychain;
    keychain.items[credentialItem] = encodeJson(sampleGrant(1));

    EXPECT_EQ(readCredential(keychain), sampleGrant(1));
}

TEST(MacBridgeCredentialRead, FailsAsInvalidOnEveryOtherKeychainStatus)
{
    for (const auto status : failureStatuses) {
        SCOPED_TRACE(status);
        FakeKeychain keychain;
        keychain.items[credentialItem] = encodeJson(sampleGrant());
        keychain.forcedStatus[Operation::copy] = status;

        // EXPECT_THROW cannot check which failure case was thrown, so the test catches it and
        // compares the case.
        try {
            readCredential(keychain);
            ADD_FAILURE() << "read succeeded";
        } catch (const MacBridgeFailure& failure) {
            EXPECT_EQ(failure.failureCase(), MacBridgeFailure::invalid);
        }
    }
}

TEST(MacBridgeCredentialRead, RefusesItemDataThatIsNotAGrantOrTooLong)
{
    // Picks the expected exception: malformed content throws JsonDecodingError, while well-formed
    // data refused for its size throws MacBridgeFailure::invalid.
    enum Failure { invalid, decoding };
    struct Case {
        std::string name;
        std::string data;
        Failure failure;
    };
    const std::vector<Case> cases{
        {"not JSON", "{\"origin\": ", decoding},
        {"empty", "", decoding},
        {"JSON without expiresAt",
            R"({"origin": "https://app.tessimor.ai", "credential": "ts_im_x", "accountId": "0123"})", decoding},
        {"expiresAt as text",
            R"({"origin": "https://app.tessimor.ai", "credential": "ts_im_x", "accountId": "0123",
             "expiresAt": "1700000060000"})",
            decoding},
        {"a grant of 4097 bytes", paddedGrantJson(4097), invalid},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        FakeKeychain keychain;
        keychain.items[credentialItem] = testCase.data;

        // The 4097-byte case is valid padded JSON, so its failure can come only from its length.
        if (testCase.failure == decoding) {
            EXPECT_THROW(readCredential(keychain), JsonDecodingError);
        } else {
            try {
                readCredential(keychain);
                ADD_FAILURE() << "read succeeded";
            } catch (const MacBridgeFailure& failure) {
                EXPECT_EQ(failure.failureCase(), MacBridgeFailure::invalid);
            }
        }
    }
}

TEST(MacBridgeCredentialRead, AcceptsAGrantOfExactlyTheLimit)
{
    FakeKeychain keychain;
    // Padding to exactly the limit must still read, which pins the size check to refusing only
    // data longer than maximumBytes.
    keychain.items[credentialItem] = paddedGrantJson(MacBridgeCredentialItem::maximumBytes);

    EXPECT_EQ(readCredential(keychain), sampleGrant());
}

TEST(MacBridgeCredentialSave, FirstSaveCreatesTheItemWithTheGrantJson)
{
    FakeKeychain keychain;

    saveCredential(keychain, sampleGrant());

    // With no item, the update fails as missing and save falls back to add, which writes the
    // encoded grant.
    EXPECT_EQ(keychain.operations(), (std::vector{Operation::update, Operation::add}));
    EXPECT_EQ(keychain.calls.back().data, encodeJson(sampleGrant()));
    EXPECT_EQ(keychain.items.size(), 1u);
    EXPECT_EQ(readCredential(keychain), sampleGrant());
}

TEST(MacBridgeCredentialSave, SecondSaveReplacesTheGrantThroughUpdateWithoutASecondItem)
{
    FakeKeychain keychain;
    const auto later = sampleGrant(1'800'000'000'000);

    saveCredential(keychain, sampleGrant());
    saveCredential(keychain, later);

    // The second save needs only the update, so the keychain still holds one item.
    EXPECT_EQ(keychain.operations(), (std::vector{Operation::update, Operation::add, Operation::update}));
    EXPECT_EQ(keychain.items.size(), 1u);
    EXPECT_EQ(readCredential(keychain), later);
}

TEST(MacBridgeCredentialSave, FailsAsJournalWhenUpdateFailsAndThenAddsNothing)
{
    for (const auto status : failureStatuses) {
        SCOPED_TRACE(status);
        FakeKeychain keychain;
        keychain.forcedStatus[Operation::update] = status;

        try {
            saveCredential(keychain, sampleGrant());
            ADD_FAILURE() << "save succeeded";
        } catch (const MacBridgeFailure& failure) {
            EXPECT_EQ(failure.failureCase(), MacBridgeFailure::journal);
        }
        // Any failed update other than a missing item stops the save before it tries to add.
        EXPECT_EQ(keychain.operations(), std::vector{Operation::update});
    }
}

TEST(MacBridgeCredentialSave, FailsAsJournalWhenAddingTheMissingItemFails)
{
    for (const auto status : failureStatuses) {
        SCOPED_TRACE(status);
        FakeKeychain keychain;
        keychain.forcedStatus[Operation::add] = status;

        try {
            saveCredential(keychain, sampleGrant());
            ADD_FAILURE() << "save succeeded";
        } catch (const MacBridgeFailure& failure) {
            EXPECT_EQ(failure.failureCase(), MacBridgeFailure::journal);
        }
    }
}

TEST(MacBridgeCredentialDelete, RemovesTheItem)
{
    FakeKeychain keychain;
    keychain.items[credentialItem] = encodeJson(sampleGrant());

    EXPECT_TRUE(deleteCredential(keychain));
    EXPECT_TRUE(keychain.items.empty());
    EXPECT_EQ(readCredential(keychain), std::nullopt);
}

TEST(MacBridgeCredentialDelete, SucceedsWhenNoItemExists)
{
    FakeKeychain keychain;

    EXPECT_TRUE(deleteCredential(keychain));
    // Even with nothing stored, delete issues exactly one remove and treats its missing-item
    // answer as success.
    EXPECT_EQ(keychain.operations(), std::vector{Operation::remove});
}

TEST(MacBridgeCredentialDelete, ReportsEveryOtherKeychainStatusAsFailure)
{
    for (const auto status : failureStatuses) {
        SCOPED_TRACE(status);
        FakeKeychain keychain;
        keychain.forcedStatus[Operation::remove] = status;

        EXPECT_FALSE(deleteCredential(keychain));
    }
}
