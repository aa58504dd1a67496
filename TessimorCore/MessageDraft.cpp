/*
 * Names message channels and states in text, creates drafts with a fresh identifier and creation
 * time when none are given, writes a draft as JSON and reads one back. MessageDraftReader is fed
 * one key and one value at a time and routes each value to the member for its key. In ended it
 * checks that every required member arrived valid, while the two optional instants may be missing;
 * take then builds the draft. Instants are written and read as a number of seconds.
 */
#include "MessageDraft.h"

#include "JsonWriter.h"

namespace tessimor {
namespace {

// Each text's position is the enumeration value it names, because textValue and caseNamed both
// index by position.
constexpr std::array<std::string_view, 2> channelTexts{"messages", "whatsapp"};
constexpr std::array<std::string_view, 8> stateTexts{
    "draft", "queued", "sending", "submitted", "handedOff", "cancelled", "failed", "uncertain"};

} // namespace

std::string_view textValue(MessageChannel channel)
{
    // at throws std::out_of_range for a value past the end of the table.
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
    // value_or evaluates its argument first, so Uuid::random() and Instant::now() run even when an
    // identifier or time is given.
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
    // An absent optional instant counts as finite, so only present instants are tested.
    return createdAt.isFinite() && finite(sendAfter) && finite(submittedAt);
}

namespace {

template <typename Enumeration, size_t N>
std::optional<Enumeration> caseNamed(std::string_view text, const std::array<std::string_view, N>& texts)
{
    // The index of the matching text becomes the case, so the order of the table decides the
    // mapping. Text that matches nothing gives nothing.
    for (size_t index = 0; index < N; ++index)
        if (texts[index] == text)
            return static_cast<Enumeration>(index);
    return std::nullopt;
}

// An instant: any JSON number, read as seconds.
void readInstant(JsonMember<Instant>& member, const JsonScalar& value)
{
    // Any number is taken without a range check; hasFiniteInstants is the separate test for finite
    // values.
    if (const auto seconds = value.number())
        member.accept({*seconds});
    else
        member.refuse();
}

void readOptionalInstant(JsonMember<std::optional<Instant>>& member, const JsonScalar& value)
{
    // JSON null is accepted as an explicit absence. A missing key is a different case, which ended
    // allows through validOrMissing.
    if (value.isNull())
        member.accept(std::nullopt);
    else if (const auto seconds = value.number())
        member.accept(Instant{*seconds});
    else
        member.refuse();
}

} // namespace

std::optional<MessageChannel> messageChannelNamed(std::string_view text)
{
    return caseNamed<MessageChannel>(text, channelTexts);
}

std::optional<MessageState> messageStateNamed(std::string_view text)
{
    return caseNamed<MessageState>(text, stateTexts);
}

void writeJson(JsonWriter& writer, const MessageDraft& draft)
{
    // Keys in the order the application has always written them.
    writer.startObject();
    writer.key("body");
    writer.text(draft.body);
    writer.key("channel");
    writer.text(textValue(draft.channel));
    writer.key("createdAt");
    writer.number(draft.createdAt.secondsSinceReferenceDate);
    writer.key("id");
    // characters() gives a character array, which is wrapped in a view to be written as text.
    const auto id = draft.id.characters();
    writer.text({id.data(), id.size()});
    writer.key("note");
    writer.text(draft.note);
    writer.key("recipient");
    writer.text(draft.recipient);
    // sendAfter and submittedAt are left out when absent rather than written as null, and the
    // reader accepts either form.
    if (draft.sendAfter) {
        writer.key("sendAfter");
        writer.number(draft.sendAfter->secondsSinceReferenceDate);
    }
    writer.key("state");
    writer.text(textValue(draft.state));
    if (draft.submittedAt) {
        writer.key("submittedAt");
        writer.number(draft.submittedAt->secondsSinceReferenceDate);
    }
    writer.endObject();
}

void MessageDraftReader::reset()
{
    field_ = Field::other;
    id_.reset();
    channel_.reset();
    recipient_.reset();
    body_.reset();
    state_.reset();
    createdAt_.reset();
    sendAfter_.reset();
    submittedAt_.reset();
    note_.reset();
}

void MessageDraftReader::key(std::string_view key)
{
    // Unknown keys map to other, and their values are skipped.
    field_ = key == "id"       ? Field::id
        : key == "channel"     ? Field::channel
        : key == "recipient"   ? Field::recipient
        : key == "body"        ? Field::body
        : key == "state"       ? Field::state
        : key == "createdAt"   ? Field::createdAt
        : key == "sendAfter"   ? Field::sendAfter
        : key == "submittedAt" ? Field::submittedAt
        : key == "note"        ? Field::note
                               : Field::other;
}

void MessageDraftReader::scalar(const JsonScalar& value)
{
    switch (field_) {
    case Field::id: {
        // A value that is not text, and text that does not parse as a UUID, are both refused.
        const auto text = value.text();
        const auto id = text ? Uuid::parse(*text) : std::nullopt;
        if (id)
            id_.accept(*id);
        else
            id_.refuse();
        break;
    }
    case Field::channel:
        readCase(channel_, value, messageChannelNamed);
        break;
    case Field::recipient:
        readText(recipient_, value);
        break;
    case Field::body:
        readText(body_, value);
        break;
    case Field::state:
        readCase(state_, value, messageStateNamed);
        break;
    case Field::createdAt:
        readInstant(createdAt_, value);
        break;
    case Field::sendAfter:
        readOptionalInstant(sendAfter_, value);
        break;
    case Field::submittedAt:
        readOptionalInstant(submittedAt_, value);
        break;
    case Field::note:
        readText(note_, value);
        break;
    case Field::other:
        break;
    }
}

JsonContainerReader* MessageDraftReader::nested(bool)
{
    // A container under a known key refuses that field; under an unknown key it is skipped.
    refuse(field_);
    return nullptr;
}

void MessageDraftReader::refuse(Field field)
{
    switch (field) {
    case Field::id:
        id_.refuse();
        break;
    case Field::channel:
        channel_.refuse();
        break;
    case Field::recipient:
        recipient_.refuse();
        break;
    case Field::body:
        body_.refuse();
        break;
    case Field::state:
        state_.refuse();
        break;
    case Field::createdAt:
        createdAt_.refuse();
        break;
    case Field::sendAfter:
        sendAfter_.refuse();
        break;
    case Field::submittedAt:
        submittedAt_.refuse();
        break;
    case Field::note:
        note_.refuse();
        break;
    case Field::other:
        break;
    }
}

bool MessageDraftReader::ended()
{
    // note is required like the other text fields; only sendAfter and submittedAt may be missing.
    return id_.valid() && channel_.valid() && recipient_.valid() && body_.valid() && state_.valid()
        && createdAt_.valid() && sendAfter_.validOrMissing() && submittedAt_.validOrMissing() && note_.valid();
}

MessageDraft MessageDraftReader::take()
{
    MessageDraft draft;
    // Strings are moved out of the members, so a second take before reset would get moved-from
    // text.
    draft.id = id_.value();
    draft.channel = channel_.value();
    draft.recipient = std::move(recipient_.value());
    draft.body = std::move(body_.value());
    draft.state = state_.value();
    draft.createdAt = createdAt_.value();
    // A member never given keeps no value from an earlier draft.
    draft.sendAfter = sendAfter_.valid() ? sendAfter_.value() : std::nullopt;
    draft.submittedAt = submittedAt_.valid() ? submittedAt_.value() : std::nullopt;
    draft.note = std::move(note_.value());
    return draft;
}

} // namespace tessimor
