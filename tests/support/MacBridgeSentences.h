/*
 * Holds, as inline constants, the exact sentences that the bridge store shows to the user. Each
 * one is a single object shared by every test file that includes the header, so a test compares
 * the store's output with the same string wherever it checks. If the store's wording changes, the
 * matching sentence here must change with it, or the comparisons fail.
 */
#pragma once

#include <string>

// Every sentence the bridge store publishes, written out here once so that
// the tests compare against the text itself rather than the store's constants.
namespace tessimor::MacBridgeSentences {

inline const std::string handedToMessages = "Approved message handed to Messages. Delivery is not verified.";
inline const std::string sendNotConfirmed
    = "Messages did not confirm the send. Check Messages; this draft will not resend.";
inline const std::string accessExpired = "Mac access expired or was disconnected. Pair this Mac again.";
inline const std::string requestNotConfirmed
    = "The connection could not confirm its latest request. Saved receipts prevent repeat sends; it will check again.";
inline const std::string saveFailed
    = "Could not save the Mac settings or receipt. Sending has stopped. Check Messages before continuing.";
// The arrow character is part of the sentence, so a comparison must match that character as well.
inline const std::string pairingRefused = "Copy the ten-minute pairing code from Verovovir → iMessage.";
inline const std::string pairingAnswerRefused = "Pairing did not finish. Get a new code from Verovovir and try again.";
inline const std::string pairingNotSaved = "Could not save this Mac connection. Get a new code and try again.";
inline const std::string contactRefused = "Use an existing contact's international phone number or iMessage email.";
// Two adjacent literals are joined into one string, with the space kept after "Tessimor".
inline const std::string openingFailed = "Could not open the Mac connection safely. Close any other copy of Tessimor "
                                         "and try again. Existing receipts are preserved.";

} // namespace tessimor::MacBridgeSentences
