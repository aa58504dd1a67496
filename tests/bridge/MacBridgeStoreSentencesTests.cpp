/*
 * Pins every user-facing sentence of the bridge store to its exact wording. Other tests compare
 * against the store's constants, so this is the single test that catches a change in the text. It
 * also checks that the login-item message embeds the folder it is given verbatim.
 */
#include "Bridge/MacBridgeStore.h"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>
#include <vector>

using namespace tessimor;

// The one place where the bridge's sentences are written out in the tests:
// every other test compares against the store's constants.
TEST(MacBridgeStoreSentences, AreTheSystemsOwnWords)
{
    const std::vector<std::pair<std::string_view, std::string_view>> sentences{
        {MacBridgeStore::openingFailed,
            "Could not open the Mac connection safely. Close any other copy of Tessimor and try again. Existing "
            "receipts are preserved."},
        {MacBridgeStore::saveFailed,
            "Could not save the Mac settings or receipt. Sending has stopped. Check Messages before continuing."},
        {MacBridgeStore::pairingRefused, "Copy the ten-minute pairing code from Verovovir \u2192 iMessage."},
        {MacBridgeStore::pairingAnswerRefused, "Pairing did not finish. Get a new code from Verovovir and try again."},
        {MacBridgeStore::pairingNotSaved, "Could not save this Mac connection. Get a new code and try again."},
        {MacBridgeStore::pairFirst, "Pair this Mac first."},
        {MacBridgeStore::checkFailed, "Could not check the connection. This check never sends a message."},
        {MacBridgeStore::resumeRefused, "Pair this Mac again before connecting."},
        {MacBridgeStore::contactRefused, "Use an existing contact's international phone number or iMessage email."},
        {MacBridgeStore::credentialNotRemoved,
            "Could not remove the saved Mac credential. Use Disconnect in Verovovir to revoke it."},
        {MacBridgeStore::handedToMessages, "Approved message handed to Messages. Delivery is not verified."},
        {MacBridgeStore::sendNotConfirmed,
            "Messages did not confirm the send. Check Messages; this draft will not resend."},
        {MacBridgeStore::accessExpired, "Mac access expired or was disconnected. Pair this Mac again."},
        {MacBridgeStore::requestNotConfirmed,
            "The connection could not confirm its latest request. Saved receipts prevent repeat sends; it will check "
            "again."},
    };
    // The comparison is between string_views, so lengths must match too: a trailing space or a
    // missing full stop fails.
    for (const auto& [constant, text] : sentences)
        EXPECT_EQ(constant, text);
    // The folder is the one the entry is in, which follows XDG_CONFIG_HOME.
    EXPECT_EQ(MacBridgeStore::loginItemNotChanged("/home/ada/settings/autostart"),
        "Linux could not change the login item. Review Tessimor in /home/ada/settings/autostart.");
}
