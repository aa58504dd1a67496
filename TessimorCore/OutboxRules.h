#pragma once

#include "MessageDraft.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tessimor {

// The outbox's rules: pure functions of their arguments.
struct OutboxRules {
    static constexpr double headsUpDelay = 300; // seconds from scheduling to the planned send
    static constexpr double sendWindow = 1800; // seconds a queued draft stays sendable after its plan
    static constexpr size_t bodyLimit = 4000; // user-perceived characters
    static constexpr size_t emailLimit = 254; // characters
    static constexpr int minimumDailyLimit = 1;
    static constexpr int maximumDailyLimit = 10;
    static constexpr double dailyWindow = 86400; // seconds

    // The one address normaliser of the system: an e-mail address in lower case
    // or an international phone number as "+" and digits; nothing when the raw
    // text is neither (with `phoneOnly`, when it is not a phone number).
    static std::optional<std::string> normalizedRecipient(std::string_view raw, bool phoneOnly);

    static bool isValid(const MessageDraft& draft);

    static bool canSendAutomatically(const MessageDraft& draft, bool automatic,
        const std::set<std::string>& allowedRecipients, int dailyLimit, const std::vector<MessageDraft>& drafts,
        Instant now);

    // The click-to-chat link that opens the draft in WhatsApp for review.
    static std::optional<std::string> whatsAppReviewURL(std::string_view recipient, std::string_view body);
};

} // namespace tessimor
