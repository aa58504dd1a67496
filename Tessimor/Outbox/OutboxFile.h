#pragma once

#include "MessageDraft.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tessimor {

class JsonWriter;

// The record kept in the outbox file and its JSON form:
// {"drafts": [...], "limit": ..., "recipients": [...]}.
struct OutboxFile {
    struct Saved {
        std::vector<MessageDraft> drafts;
        std::set<std::string> recipients;
        int64_t limit = 3; // as written; start-up brings it into 1 to 10

        bool operator==(const Saved&) const = default;
    };

    // The three values to write, as their owner holds them: a save copies
    // none of them.
    struct SavedView {
        SavedView(const std::vector<MessageDraft>& list, const std::set<std::string>& allowed, int64_t dailyLimit)
            : drafts(list)
            , recipients(allowed)
            , limit(dailyLimit)
        {
        }
        SavedView(const Saved& saved) // NOLINT(google-explicit-constructor): a record is also its own view
            : SavedView(saved.drafts, saved.recipients, saved.limit)
        {
        }

        const std::vector<MessageDraft>& drafts;
        const std::set<std::string>& recipients;
        int64_t limit;
    };

    // Written straight from the values, drafts in their order.
    static void encode(JsonWriter& writer, const SavedView& saved);
    // The record in an outbox file's bytes; nothing when they are not one.
    static std::optional<Saved> decode(const std::string& bytes);
};

} // namespace tessimor
