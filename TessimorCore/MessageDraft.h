#pragma once

#include "Instant.h"
#include "JsonReader.h"
#include "Uuid.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tessimor {

enum class MessageChannel { messages, whatsapp };

enum class MessageState { draft, queued, sending, submitted, handedOff, cancelled, failed, uncertain };

std::string_view textValue(MessageChannel channel);
std::string_view textValue(MessageState state);
// The case whose text value is `text`, or nothing.
std::optional<MessageChannel> messageChannelNamed(std::string_view text);
std::optional<MessageState> messageStateNamed(std::string_view text);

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

class JsonWriter;

// A draft's JSON form: an object of its fields, the identifier in capitals,
// instants as seconds since 2001, absent optional instants left out.
void writeJson(JsonWriter& writer, const MessageDraft& draft);

// Reads a draft object. Every key is required except `sendAfter` and
// `submittedAt`, which may also be null for absent.
class MessageDraftReader final : public JsonContainerReader {
public:
    void reset() override;
    void key(std::string_view key) override;
    void scalar(const JsonScalar& value) override;
    JsonContainerReader* nested(bool isObject) override;
    bool ended() override;

    // The draft read, once `ended` answered true.
    MessageDraft take();

private:
    enum class Field { other, id, channel, recipient, body, state, createdAt, sendAfter, submittedAt, note };
    void refuse(Field field);

    Field field_ = Field::other;
    JsonMember<Uuid> id_;
    JsonMember<MessageChannel> channel_;
    JsonMember<std::string> recipient_;
    JsonMember<std::string> body_;
    JsonMember<MessageState> state_;
    JsonMember<Instant> createdAt_;
    JsonMember<std::optional<Instant>> sendAfter_;
    JsonMember<std::optional<Instant>> submittedAt_;
    JsonMember<std::string> note_;
};

} // namespace tessimor
