#pragma once

#include "Instant.h"
#include "Uuid.h"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tessimor {

enum class MessageChannel { messages, whatsapp };

enum class MessageState { draft, queued, sending, submitted, handedOff, cancelled, failed, uncertain };

std::string_view textValue(MessageChannel channel);
std::string_view textValue(MessageState state);

// One draft of the local outbox.
struct MessageDraft {
    Uuid id;
    MessageChannel channel = MessageChannel::messages;
    std::string recipient; // as typed; normalised when the draft is scheduled
    std::string body;
    MessageState state = MessageState::draft;
    Instant createdAt;
    std::optional<Instant> sendAfter; // planned send time of a queued draft
    std::optional<Instant> submittedAt; // when sending was committed
    std::string note; // one sentence about the last thing that happened

    // A fresh draft: state `draft`, no planned or committed time, empty note.
    static MessageDraft make(MessageChannel channel, std::string recipient, std::string body,
        std::optional<Uuid> id = std::nullopt, std::optional<Instant> createdAt = std::nullopt);

    // Every time it holds is a finite number, the only kind the outbox file can hold.
    bool hasFiniteInstants() const;

    bool operator==(const MessageDraft&) const = default;
};

void to_json(nlohmann::json& json, MessageChannel channel);
void from_json(const nlohmann::json& json, MessageChannel& channel);
void to_json(nlohmann::json& json, MessageState state);
void from_json(const nlohmann::json& json, MessageState& state);
void to_json(nlohmann::json& json, const MessageDraft& draft);
void from_json(const nlohmann::json& json, MessageDraft& draft);

} // namespace tessimor
