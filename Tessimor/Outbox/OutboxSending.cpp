/*
 * Moves a draft through the OutboxStore states: draft, then queued, then sending, then submitted
 * or uncertain. scheduleDraft checks that the draft may be sent automatically, asks for
 * notification permission, shows a heads-up and then queues the draft for later. Because the draft
 * may change and the store may be destroyed during each await, scheduleDraft checks both again
 * after every one. runSendLoop wakes every sendLoopInterval and calls sendDueDraft. sendDueDraft
 * cancels queued drafts that missed their window, saves one due draft as sending before delivering
 * it, and then records the outcome. A delivery that cannot be confirmed, or a broken loop, turns
 * automatic sending off and sets an error. Each state change emits draftsChanged and then saves.
 */
#include "Outbox/OutboxStore.h"

#include "Messages/MacMessages.h"
#include "OutboxRules.h"
#include "RecipientAddress.h"
#include "UnicodeText.h"

#include <QPointer>

#include <algorithm>

namespace tessimor {

std::string OutboxStore::headsUpBody(std::string_view recipient, std::string_view body)
{
    // The body is cut to headsUpBodyLimit characters, but the "To …: " prefix and the cancel hint
    // are always added in full.
    return "To " + std::string(recipient) + ": " + UnicodeText::leadingCharacters(body, headsUpBodyLimit)
        + " \u2014 open Tessimor to cancel.";
}

// Returns the normalized recipient only when all of these hold: automatic sending is on, the draft
// exists, it is still a draft on the messages channel, it passes OutboxRules, and its normalized
// recipient is in the allowed set.
std::optional<std::string> OutboxStore::schedulableRecipient(const Uuid& id)
{
    const MessageDraft* draft = findDraft(id);
    if (!automatic_ || !draft || draft->state != MessageState::draft || draft->channel != MessageChannel::messages
        || !OutboxRules::isValid(*draft))
        return std::nullopt;
    auto recipient = RecipientAddress::normalized(draft->recipient, false);
    if (!recipient || !allowedRecipients_.contains(*recipient))
        return std::nullopt;
    return recipient;
}

QCoro::Task<> OutboxStore::scheduleDraft(Uuid id)
{
    // The guard becomes null if the store is destroyed during an await, and it is tested right
    // after each one.
    const QPointer<OutboxStore> self(this);
    const auto recipient = schedulableRecipient(id);
    if (!recipient) {
        setError(std::string(schedulingRefused));
        co_return;
    }

    const auto permission = co_await notifications_.requestPermission();
    if (!self)
        co_return;
    if (permission == NotificationCenter::Permission::failed) {
        setError(std::string(headsUpFailed));
        co_return;
    }
    if (permission == NotificationCenter::Permission::refused) {
        setError(std::string(notificationsRefused));
        co_return;
    }
    // While permission was pending, the draft may have been cancelled or sent, or automatic
    // sending paused. Those cases end silently, while an edited draft ends with draftChanged.
    const MessageDraft* waited = findDraft(id);
    if (!automatic_ || !waited || waited->state != MessageState::draft)
        co_return;
    // Comparing against the recipient found earlier catches a draft whose recipient was edited to
    // another number during the wait.
    if (waited->channel != MessageChannel::messages || !OutboxRules::isValid(*waited)
        || RecipientAddress::normalized(waited->recipient, false) != recipient
        || !allowedRecipients_.contains(*recipient)) {
        setError(std::string(draftChanged));
        co_return;
    }
    // Keeping a copy instead of the pointer matters because insertions into or erasures from
    // drafts_ during the next await can move or remove the element.
    const MessageDraft snapshot = *waited;

    const bool shown
        = co_await notifications_.add(id.text(), std::string(headsUpTitle), headsUpBody(*recipient, snapshot.body));
    if (!self)
        co_return;
    if (!shown) {
        setError(std::string(headsUpFailed));
        co_return;
    }
    // An edit, cancel, pause or send meanwhile leaves the draft as it is, although
    // the heads-up has been shown.
    MessageDraft* draft = findDraft(id);
    // Full equality with the snapshot means that any edit at all, even to the body alone, leaves
    // the draft unqueued.
    if (!automatic_ || !draft || *draft != snapshot || !allowedRecipients_.contains(*recipient))
        co_return;

    draft->state = MessageState::queued;
    // The normalized form is stored, so the later delivery uses exactly the address that was
    // checked against the allowed set.
    draft->recipient = *recipient;
    // The send time is the moment the heads-up was shown plus headsUpDelay, which leaves the user
    // that long to cancel.
    draft->sendAfter = clock_.now().advanced(OutboxRules::headsUpDelay);
    draft->note = std::string(queuedNote);
    Q_EMIT draftsChanged();
    save();
}

void OutboxStore::cancelDraft(const Uuid& id)
{
    MessageDraft* draft = findDraft(id);
    // Only a draft or a queued message can be cancelled; submitted, sending or uncertain drafts
    // stay as they are.
    if (!draft || (draft->state != MessageState::draft && draft->state != MessageState::queued))
        return;
    draft->state = MessageState::cancelled;
    Q_EMIT draftsChanged();
    save();
    // The heads-up was added under the same id text, so withdrawing by that key removes it.
    notifications_.withdraw(id.text());
}

void OutboxStore::pauseSending()
{
    setAutomatic(false);
    // Only queued drafts are cancelled; plain drafts keep their state. The signal and the save
    // happen even when nothing was queued.
    for (auto& draft : drafts_) {
        if (draft.state == MessageState::queued) {
            draft.state = MessageState::cancelled;
            draft.note = std::string(pausedNote);
        }
    }
    Q_EMIT draftsChanged();
    save();
}

// The token is stopped by the store's destructor, so it is checked after each
// wait before the store is touched.
QCoro::Task<> OutboxStore::runSendLoop(std::stop_token cancellation)
{
    for (;;) {
        co_await clock_.sleep(sendLoopInterval, cancellation);
        if (cancellation.stop_requested())
            co_return;
        try {
            // Any exception other than the MacMessages::Failure that sendDueDraft catches itself
            // lands in sendLoopBroke, and the loop keeps running.
            sendDueDraft();
        } catch (...) {
            sendLoopBroke();
        }
    }
}

void OutboxStore::sendLoopBroke()
{
    // A draft left in the sending state may already have gone out, so it is marked uncertain and
    // never retried.
    for (auto& draft : drafts_) {
        if (draft.state == MessageState::sending) {
            draft.state = MessageState::uncertain;
            draft.note = std::string(unconfirmedNote);
        }
    }
    Q_EMIT draftsChanged();
    setAutomatic(false);
    setError(std::string(sendingPaused));
    save();
}

void OutboxStore::cancelMissedDrafts(Instant now)
{
    // The ids are collected first, and each cancellation then finds its draft again by id, so the
    // signal and the save happen outside the scan of drafts_.
    std::vector<Uuid> missed;
    for (const auto& draft : drafts_) {
        // A queued draft is missed when its sendAfter lies more than sendWindow before now. If
        // sendWindow were 10 minutes, a sendAfter of 9:00 checked at 9:15 gives 9:00 < 9:05, so
        // the draft is cancelled. A queued draft without sendAfter compares now with now minus the
        // window and is kept for any positive window.
        if (draft.state == MessageState::queued
            && draft.sendAfter.value_or(now) < now.advanced(-OutboxRules::sendWindow))
            missed.push_back(draft.id);
    }
    for (const auto& id : missed) {
        MessageDraft* draft = findDraft(id);
        draft->state = MessageState::cancelled;
        draft->note = std::string(missedNote);
        Q_EMIT draftsChanged();
        save();
    }
}

void OutboxStore::sendDueDraft()
{
    const Instant now = clock_.now();
    cancelMissedDrafts(now);

    // The first eligible draft in drafts_ order is chosen, and insertDraft puts new drafts at the
    // front.
    const auto due = std::ranges::find_if(drafts_, [&](const MessageDraft& draft) {
        return OutboxRules::canSendAutomatically(draft, automatic_, allowedRecipients_, dailyLimit_, drafts_, now);
    });
    if (due == drafts_.end())
        return;

    // The commit: from here on the draft counts as possibly sent, on disk first.
    const MessageDraft chosen = *due;
    due->state = MessageState::sending;
    due->submittedAt = now;
    Q_EMIT draftsChanged();
    // When the save fails, save() has already turned automatic sending off, and the draft stays in
    // the sending state undelivered, so a later start-up load marks it uncertain.
    if (!save())
        return;

    bool confirmed = true;
    try {
        // Only MacMessages::Failure is caught here. Any other exception reaches runSendLoop, and
        // sendLoopBroke marks this sending draft uncertain.
        MacMessages::deliver(scriptHost_, chosen.recipient, chosen.body);
    } catch (const MacMessages::Failure&) {
        confirmed = false;
    }

    MessageDraft* sent = findDraft(chosen.id);
    if (confirmed) {
        sent->state = MessageState::submitted;
        sent->note = std::string(submittedNote);
    } else {
        sent->state = MessageState::uncertain;
        sent->note = std::string(unconfirmedNote);
        // An unconfirmed delivery stops all automatic sending until the user turns it back on.
        setAutomatic(false);
        setError(std::string(sendingPaused));
    }
    Q_EMIT draftsChanged();
    save();
}

} // namespace tessimor
