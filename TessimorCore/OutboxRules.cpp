/*
 * Validates outbox drafts and decides whether a queued Messages draft may be sent without the
 * user. The automatic check runs in a fixed order: the switch, the channel and state, draft
 * validity, the allowed recipient, the due window, the limit range, and finally the count of
 * committed drafts within the daily window. WhatsApp drafts instead get a review link that the
 * user opens.
 */
#include "OutboxRules.h"

#include "RecipientAddress.h"
#include "UnicodeText.h"
#include "Url.h"

#include <algorithm>

namespace tessimor {
namespace {

constexpr std::string_view whatsAppHost = "wa.me";

bool isBodyWithinLimit(std::string_view body)
{
    return UnicodeText::characterCount(body) <= OutboxRules::bodyLimit;
}

bool countsTowardDailyLimit(const MessageDraft& draft, Instant windowStart)
{
    const bool committed = draft.state == MessageState::sending || draft.state == MessageState::submitted
        || draft.state == MessageState::uncertain;
    // A committed draft without `submittedAt` falls back to the distant past, so it never counts
    // against the limit.
    return committed && draft.submittedAt.value_or(Instant::distantPast()) > windowStart;
}

} // namespace

bool OutboxRules::isValid(const MessageDraft& draft)
{
    return RecipientAddress::normalized(draft.recipient, draft.channel == MessageChannel::whatsapp).has_value()
        && !UnicodeText::trimmingWhiteSpaceAndNewlines(draft.body).empty() && isBodyWithinLimit(draft.body)
        && !UnicodeText::containsNul(draft.body);
}

bool OutboxRules::canSendAutomatically(const MessageDraft& draft, bool automatic,
    const std::set<std::string>& allowedRecipients, int dailyLimit, const std::vector<MessageDraft>& drafts,
    Instant now)
{
    if (!automatic)
        return false;
    if (draft.channel != MessageChannel::messages || draft.state != MessageState::queued)
        return false;
    if (!isValid(draft))
        return false;
    const auto recipient = RecipientAddress::normalized(draft.recipient, false);
    if (!recipient || !allowedRecipients.contains(*recipient))
        return false;
    // Written as "within the window" so that a time that is not a number never passes.
    const bool due = draft.sendAfter && *draft.sendAfter <= now && *draft.sendAfter >= now.advanced(-sendWindow);
    if (!due)
        return false;
    if (dailyLimit < minimumDailyLimit || dailyLimit > maximumDailyLimit)
        return false;
    const auto windowStart = now.advanced(-dailyWindow);
    // The checked draft is queued, so it is never counted among the committed drafts. For example,
    // with a daily limit of 5 and five committed drafts in the window, 5 < 5 fails.
    const auto committed = std::count_if(drafts.begin(), drafts.end(),
        [&](const MessageDraft& other) { return countsTowardDailyLimit(other, windowStart); });
    return committed < dailyLimit;
}

std::optional<std::string> OutboxRules::whatsAppReviewURL(std::string_view recipient, std::string_view body)
{
    const auto phone = RecipientAddress::normalized(recipient, true);
    if (!phone)
        return std::nullopt;
    if (body.empty() || !isBodyWithinLimit(body))
        return std::nullopt;
    // The first character of the normalised phone number is dropped from the path. The body is
    // sent percent-encoded as the text query value.
    return "https://" + std::string(whatsAppHost) + "/" + phone->substr(1) + "?text=" + percentEncodedQueryValue(body);
}

} // namespace tessimor
