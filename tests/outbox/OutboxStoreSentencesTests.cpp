/*
 * Pins every outbox sentence and file name that OutboxStore exposes to its exact literal text, so
 * a wording change fails here and nowhere else. The test pairs each constant with its expected
 * text and checks the pairs in a loop. EXPECT_EQ, unlike ASSERT_EQ, lets the loop go on after a
 * mismatch, so one run reports every changed sentence at once, each with both values printed.
 */
#include "Outbox/OutboxStore.h"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>
#include <vector>

using namespace tessimor;

// The one place where the outbox's sentences are written out in the tests:
// every other test compares against the store's constants.
TEST(OutboxStoreSentences, AreTheSystemsOwnWords)
{
    // Each pair holds two string_views, so EXPECT_EQ compares character contents and not pointers.
    // A trailing space or a changed punctuation mark in a constant therefore fails just like a
    // changed word.
    const std::vector<std::pair<std::string_view, std::string_view>> sentences{
        {OutboxStore::folderName, "Tessimor"},
        {OutboxStore::fileName, "outbox.json"},
        {OutboxStore::loadFailed, "Could not load the outbox. Automatic sending is off."},
        {OutboxStore::saveFailed, "Could not save the outbox. Sending has stopped."},
        {OutboxStore::closedWhileSending,
            "The app closed during sending. Check Messages before creating another draft. This message will not "
            "retry."},
        {OutboxStore::schedulingRefused, "Enable Mac sending and allow this recipient in Controls first."},
        {OutboxStore::headsUpFailed, "The heads-up could not be sent. Your message remains a draft."},
        {OutboxStore::notificationsRefused,
            "Allow notifications in your desktop's settings for the five-minute heads-up."},
        {OutboxStore::draftChanged, "The recipient or draft changed. Review it and schedule again."},
        {OutboxStore::queuedNote, "Five-minute heads-up. Keep Tessimor open on this Mac."},
        {OutboxStore::pausedNote, "Paused. Review and schedule again to send."},
        {OutboxStore::missedNote, "Missed its send window. Review and schedule again."},
        {OutboxStore::submittedNote, "Submitted to Messages. Delivery is not verified."},
        {OutboxStore::unconfirmedNote,
            "Messages did not confirm the request. Check Messages; this draft will not retry."},
        {OutboxStore::sendingPaused, "Automatic sending paused. Check the outbox and Messages before continuing."},
        {OutboxStore::headsUpTitle, "Message scheduled in five minutes"},
        {OutboxStore::handedOffNote, "Opened for review. Sending and delivery are not verified."},
        {OutboxStore::whatsAppNotOpened, "Could not open WhatsApp."},
        {OutboxStore::recipientRefused, "Use an international phone number such as +14155550100, or an email address."},
    };
    // The structured binding names each pair's halves. Only the constant's text is compared, never
    // its address, so the constants may live anywhere.
    for (const auto& [constant, text] : sentences)
        EXPECT_EQ(constant, text);
}
