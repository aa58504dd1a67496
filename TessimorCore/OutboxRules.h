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
    static constexpr int minimumDailyLimit = 1;
    static constexpr int maximumDailyLimit = 10;
    static constexpr double dailyWindow = 86400; // seconds

    static bool isValid(const MessageDraft& draft);

    static bool canSendAutomatically(const MessageDraft& draft, bool automatic,
        const std::set<std::string>& allowedRecipients, int dailyLimit, const std::vector<MessageDraft>& drafts,
        Instant now);

    // The click-to-chat link that opens the draft in WhatsApp for review.
    static std::optional<std::string> whatsAppReviewURL(std::string_view recipient, std::string_view body);
};

} // namespace tessimor
