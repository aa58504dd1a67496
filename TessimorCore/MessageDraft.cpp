#include "MessageDraft.h"

#include "JsonFields.h"

namespace tessimor {
namespace {

constexpr std::array<std::string_view, 2> channelTexts{"messages", "whatsapp"};
constexpr std::array<std::string_view, 8> stateTexts{
    "draft", "queued", "sending", "submitted", "handedOff", "cancelled", "failed", "uncertain"};

} // namespace

std::string_view textValue(MessageChannel channel)
{
    return channelTexts.at(static_cast<size_t>(channel));
}

std::string_view textValue(MessageState state)
{
    return stateTexts.at(static_cast<size_t>(state));
}

MessageDraft MessageDraft::make(MessageChannel channel, std::string recipient, std::string body, std::optional<Uuid> id,
    std::optional<Instant> createdAt)
{
    MessageDraft draft;
    draft.id = id.value_or(Uuid::random());
    draft.channel = channel;
    draft.recipient = std::move(recipient);
    draft.body = std::move(body);
    draft.createdAt = createdAt.value_or(Instant::now());
    return draft;
}

bool MessageDraft::hasFiniteInstants() const
{
    const auto finite = [](const std::optional<Instant>& instant) { return !instant || instant->isFinite(); };
    return createdAt.isFinite() && finite(sendAfter) && finite(submittedAt);
}

void to_json(nlohmann::json& json, MessageChannel channel)
{
    json = textValue(channel);
}

void from_json(const nlohmann::json& json, MessageChannel& channel)
{
    if (!json.is_string())
        throw JsonDecodingError("a channel must be a string");
    channel = JsonFields::caseNamed<MessageChannel>(json.get<std::string>(), channelTexts);
}

void to_json(nlohmann::json& json, MessageState state)
{
    json = textValue(state);
}

void from_json(const nlohmann::json& json, MessageState& state)
{
    if (!json.is_string())
        throw JsonDecodingError("a state must be a string");
    state = JsonFields::caseNamed<MessageState>(json.get<std::string>(), stateTexts);
}

void to_json(nlohmann::json& json, const MessageDraft& draft)
{
    json = {
        {"id", draft.id.text()},
        {"channel", draft.channel},
        {"recipient", draft.recipient},
        {"body", draft.body},
        {"state", draft.state},
        {"createdAt", draft.createdAt.secondsSinceReferenceDate},
        {"note", draft.note},
    };
    if (draft.sendAfter)
        json["sendAfter"] = draft.sendAfter->secondsSinceReferenceDate;
    if (draft.submittedAt)
        json["submittedAt"] = draft.submittedAt->secondsSinceReferenceDate;
}

void from_json(const nlohmann::json& json, MessageDraft& draft)
{
    draft.id = JsonFields::uuid(json, "id");
    draft.channel = JsonFields::required(json, "channel").get<MessageChannel>();
    draft.recipient = JsonFields::text(json, "recipient");
    draft.body = JsonFields::text(json, "body");
    draft.state = JsonFields::required(json, "state").get<MessageState>();
    draft.createdAt = JsonFields::instant(json, "createdAt");
    draft.sendAfter = JsonFields::optionalInstant(json, "sendAfter");
    draft.submittedAt = JsonFields::optionalInstant(json, "submittedAt");
    draft.note = JsonFields::text(json, "note");
}

} // namespace tessimor
