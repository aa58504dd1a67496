/*
 * Checks from outside the processes that the bridge and the outbox keep their promises while the
 * world runs. Each send to Messages is examined just before it happens, each file the stores put
 * in place is decoded and compared with the one before, and each step end, crash and start brings
 * further checks. It keeps the last state and outbox files it read, every queued form seen for
 * each local draft, the keys of everything delivered, and how far it has scanned the deliveries
 * for unconfirmed bridge sends. A breach becomes a sentence in Violations; the referee never stops
 * the world. processStarting resets the in-memory checks for each new process, and beforeCrash and
 * afterCrash bracket a crash.
 */
#include "Referee.h"

#include "Bridge/MacBridgeStore.h"
#include "OutboxRules.h"
#include "RecipientAddress.h"

#include <algorithm>
#include <cctype>

namespace tessimor {
namespace {

std::string lowered(std::string text)
{
    // Casting to unsigned char keeps tolower defined for bytes above 127; recipients are lowered
    // before matching the saved allowed contacts.
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool counts(MessageState state)
{
    // Together with handedOff, these states mark a local draft that may already have gone out,
    // which later outbox files must keep.
    return state == MessageState::sending || state == MessageState::submitted || state == MessageState::uncertain;
}

// The states a draft that may have gone out can move on to.
bool followsOn(MessageState before, MessageState after)
{
    // A sending draft may settle into any counting state or be handed off; submitted and uncertain
    // may only stay as they are or be handed off; handedOff is final. Drafts in any other state
    // are not held to anything here.
    switch (before) {
    case MessageState::sending:
        return counts(after) || after == MessageState::handedOff;
    case MessageState::submitted:
    case MessageState::uncertain:
        return after == before || after == MessageState::handedOff;
    case MessageState::handedOff:
        return after == MessageState::handedOff;
    default:
        return true;
    }
}

// The short name of a service draft: "Approved #3".
std::string shortName(const MacBridgeDraft& draft)
{
    // Everything before the first colon; a body with no colon gives the whole body, since find
    // returns npos and substr then takes the rest.
    return draft.body.substr(0, draft.body.find(':'));
}

} // namespace

Referee::Referee(const std::filesystem::path& dataHome, SimulatedDisk& disk, CloudService& cloud,
    const std::vector<Delivery>& deliveries, const std::vector<HeadsUp>& headsUps, VirtualClock& clock,
    Violations& violations, Trace& trace)
    : stateFile_(dataHome / MacBridgeStateFile::folderName / MacBridgeStateFile::stateFileName)
    , outboxFile_(dataHome / OutboxStore::folderName / OutboxStore::fileName)
    , disk_(disk)
    , cloud_(cloud)
    , deliveries_(deliveries)
    , headsUps_(headsUps)
    , clock_(clock)
    , violations_(violations)
    , trace_(trace)
{
}

void Referee::watch(MacBridgeStore* bridge, OutboxStore* outbox)
{
    bridge_ = bridge;
    outbox_ = outbox;
}

void Referee::delivered(const std::string& key)
{
    // insert reports false for a key already present, which is how a second hand-off is caught;
    // the set is never cleared here, so a repeat across processes and crashes is caught too.
    if (!delivered_.insert(key).second)
        violations_.report(key + " was handed to Messages a second time");
}

void Referee::beforeBridgeSends(Delivery& delivery)
{
    // The delivery is matched to a draft the service handed out by recipient and body.
    const auto* draft = cloud_.draftDelivered(delivery.recipient, delivery.body);
    if (!draft) {
        violations_.report("the bridge sent a message the service never handed out: " + delivery.body);
        return;
    }
    delivery.draft = shortName(draft->draft);
    const std::string name = "approved draft " + delivery.draft + " (" + draft->draft.id + ")";
    delivered(name);
    if (draft->handOuts == 0)
        violations_.report(name + " was sent before the service handed it out");
    const auto& account = cloud_.accounts.at(draft->account).id;
    // Every content a crash could leave must already hold this draft's receipt as a fresh
    // uncertain one for the draft's account, with the contact allowed and no pause, so a process
    // started after a crash right after the send finds it recorded.
    for (const auto& outcome : disk_.possibleAfterCrash(stateFile_)) {
        const auto saved = outcome ? MacBridgeStateFile::decode(*outcome) : std::nullopt;
        if (!saved) {
            violations_.report(name + " went to Messages while a crash could leave no readable state file");
            return;
        }
        const auto receipt = saved->ledger.find(draft->draft.id);
        if (!receipt) {
            violations_.report(name + " went to Messages while a crash could lose its receipt");
            return;
        }
        if (receipt->state != MacReceiptState::uncertain || receipt->acknowledged || receipt->accountId != account)
            violations_.report(name + " went to Messages with a receipt other than a fresh uncertain one");
        if (!saved->allowed.contains(lowered(delivery.recipient)))
            violations_.report(name + " went to a contact that is not allowed");
        if (saved->paused)
            violations_.report(name + " went to Messages while the saved connection is paused");
    }
    if (bridge_ && (bridge_->paused() || !bridge_->storageHealthy()))
        violations_.report(name + " went to Messages while the bridge is paused or its storage failed");
    // Also within one step: no send follows an unconfirmed one until the user resumes.
    noteUnconfirmedBridgeSends(deliveries_.size() - 1);
    if (pauseOwed_)
        violations_.report(name + " went to Messages after an unconfirmed send, before the user resumed");
}

bool Referee::outboxCrashOutcomesHold(const MessageDraft& sending)
{
    // True only when every content a crash could leave decodes and holds this draft in sending
    // with the same submittedAt; here a crash that leaves no file fails the check.
    for (const auto& outcome : disk_.possibleAfterCrash(outboxFile_)) {
        const auto saved = outcome ? OutboxFile::decode(*outcome) : std::nullopt;
        if (!saved)
            return false;
        const auto stored = std::ranges::find(saved->drafts, sending.id, &MessageDraft::id);
        if (stored == saved->drafts.end() || stored->state != MessageState::sending
            || stored->submittedAt != sending.submittedAt)
            return false;
    }
    return true;
}

void Referee::beforeOutboxSends(Delivery& delivery)
{
    if (!outbox_) {
        violations_.report("a local draft went to Messages while no outbox store runs");
        return;
    }
    std::vector<const MessageDraft*> sending;
    for (const auto& draft : outbox_->drafts())
        if (draft.state == MessageState::sending && draft.recipient == delivery.recipient
            && draft.body == delivery.body)
            sending.push_back(&draft);
    // The send can only be tied to a draft when exactly one draft in sending matches its recipient
    // and body.
    if (sending.size() != 1) {
        violations_.report("the outbox sent \"" + delivery.body + "\" without exactly one draft in sending");
        return;
    }
    const MessageDraft& draft = *sending.front();
    delivery.draft = "local draft " + draft.id.text();
    delivered(delivery.draft);
    const auto now = clock_.now();
    if (draft.channel != MessageChannel::messages)
        violations_.report(delivery.draft + " went to Messages although it is a WhatsApp draft");
    if (!outbox_->automatic())
        violations_.report(delivery.draft + " went to Messages with automatic sending off");
    if (!outbox_->allowedRecipients().contains(draft.recipient))
        violations_.report(delivery.draft + " went to a recipient that is not allowed");
    const auto records = queued_.find(draft.id);
    // The draft must go out in a form recorded when it was queued, with sendAfter, recipient and
    // body unchanged, and no earlier than sendAfter nor later than sendWindow after it.
    if (!draft.sendAfter || records == queued_.end()
        || !records->second.contains({*draft.sendAfter, draft.recipient, draft.body}))
        violations_.report(delivery.draft + " went to Messages in a form nobody scheduled");
    else if (now < *draft.sendAfter || now > draft.sendAfter->advanced(OutboxRules::sendWindow))
        violations_.report(delivery.draft + " went to Messages outside its send window");
    // Counts earlier outbox sends within dailyWindow of now, skipping the current delivery at the
    // end and any made before the outbox file was last moved aside; with a limit of 3 and three
    // such sends, a fourth is a violation.
    const auto recent = std::count_if(deliveries_.begin() + static_cast<std::ptrdiff_t>(firstSendInSight_),
        std::prev(deliveries_.end()), [&](const Delivery& sent) {
            return sent.origin == Delivery::Origin::outbox && sent.at > now.advanced(-OutboxRules::dailyWindow);
        });
    if (recent >= outbox_->dailyLimit())
        violations_.report(delivery.draft + " went to Messages after " + std::to_string(recent)
            + " sends in 24 hours, with a daily limit of " + std::to_string(outbox_->dailyLimit()));
    if (!outboxCrashOutcomesHold(draft))
        violations_.report(delivery.draft + " went to Messages while a crash could lose its sending state");
}

void Referee::outboxDraftsChanged()
{
    if (!outbox_)
        return;
    // Each new queued form of a draft is recorded and checked once: a form already recorded is
    // skipped, while a draft rescheduled or edited adds its new form beside the earlier ones.
    for (const auto& draft : outbox_->drafts()) {
        if (draft.state != MessageState::queued || !draft.sendAfter)
            continue;
        auto& records = queued_[draft.id];
        const Queued record{*draft.sendAfter, draft.recipient, draft.body};
        if (records.contains(record))
            continue;
        records.insert(record);
        const std::string name = "local draft " + draft.id.text();
        trace_.add("  outbox: " + name + " queued for " + draft.recipient);
        // A draft must be queued exactly headsUpDelay from the moment the referee sees it.
        if (*draft.sendAfter != clock_.now().advanced(OutboxRules::headsUpDelay))
            violations_.report(name + " was queued for another time than five minutes ahead");
        if (draft.channel != MessageChannel::messages || !OutboxRules::isValid(draft)
            || RecipientAddress::normalized(draft.recipient, false) != draft.recipient
            || !outbox_->allowedRecipients().contains(draft.recipient) || !outbox_->automatic())
            violations_.report(name + " was queued without passing the controls");
        // The newest heads-up with this draft's identifier is the one checked; its title and body
        // must be those the store builds for this recipient and body.
        const auto shown = std::ranges::find_if(headsUps_.rbegin(), headsUps_.rend(),
            [&](const HeadsUp& headsUp) { return headsUp.identifier == draft.id.text(); });
        if (shown == headsUps_.rend() || shown->title != OutboxStore::headsUpTitle
            || shown->body != OutboxStore::headsUpBody(draft.recipient, draft.body))
            violations_.report(name + " was queued other than its heads-up showed it");
    }
}

void Referee::checkReceiptsForward(
    const MacBridgeLedger& before, const MacBridgeLedger& after, const std::string& where)
{
    // Each earlier receipt must stay under the same account; receipts that appear only in after
    // are new and unchecked, and the scan stops at the first vanished receipt.
    for (const auto& receipt : before.receipts()) {
        const auto& id = receipt.id;
        const auto later = after.find(id);
        if (!later) {
            violations_.report("the receipt of " + id + " vanished " + where);
            return;
        }
        const auto& next = *later;
        // Moving from uncertain to sent is allowed only while unacknowledged; sent back to
        // uncertain, any change of rejected, or losing an acknowledgement counts as going back.
        const bool stateFollows = next.state == receipt.state
            || (receipt.state == MacReceiptState::uncertain && next.state == MacReceiptState::sent
                && !receipt.acknowledged);
        if (next.accountId != receipt.accountId || !stateFollows || (receipt.acknowledged && !next.acknowledged))
            violations_.report("the receipt of " + id + " went back " + where);
    }
}

void Referee::checkOutboxDraftsForward(const OutboxStore::Saved& before, const OutboxStore::Saved& after)
{
    for (const auto& draft : before.drafts) {
        // Drafts that cannot have gone out may vanish or change freely; the others must follow on,
        // and one still counting must keep its submittedAt.
        if (!counts(draft.state) && draft.state != MessageState::handedOff)
            continue;
        const auto later = std::ranges::find(after.drafts, draft.id, &MessageDraft::id);
        if (later == after.drafts.end()) {
            violations_.report("local draft " + draft.id.text() + ", which may have gone out, vanished from the file");
            return;
        }
        if (!followsOn(draft.state, later->state) || (counts(later->state) && later->submittedAt != draft.submittedAt))
            violations_.report("local draft " + draft.id.text() + " went back in the outbox file");
    }
}

void Referee::fileReplaced(const std::filesystem::path& target, const std::string& content)
{
    if (target == stateFile_) {
        // Most saves write again what is there already.
        if (lastState_ && content == lastStateBytes_)
            return;
        // An unreadable file is kept as nullopt, so the next readable one is not compared with
        // anything.
        lastStateBytes_ = content;
        const auto saved = MacBridgeStateFile::decode(content);
        if (!saved)
            violations_.report("the bridge put a state file in place that cannot be read");
        else if (lastState_)
            checkReceiptsForward(lastState_->ledger, saved->ledger, "from one state file to the next");
        lastState_ = saved;
    } else if (target == outboxFile_) {
        const auto saved = OutboxFile::decode(content);
        if (!saved)
            violations_.report("the outbox put a file in place that cannot be read");
        else if (lastOutbox_)
            checkOutboxDraftsForward(*lastOutbox_, *saved);
        lastOutbox_ = saved;
    } else if (target.parent_path() == outboxFile_.parent_path()) {
        // An outbox file that could not be loaded was moved aside, drafts and all.
        trace_.add("  outbox: the file was moved aside as " + target.filename().string());
        lastOutbox_.reset();
        firstSendInSight_ = deliveries_.size();
    }
}

// The state file changes only by renames onto it, each of which the referee
// has read; no file yet holds the defaults.
void Referee::checkBridgeMatchesFile()
{
    const auto saved = lastState_.value_or(MacBridgeStateFile::Saved{});
    // Contacts, pause and ledger must all equal the last file the referee read, or the defaults
    // while none was readable.
    if (bridge_->allowedRecipients() != saved.allowed || bridge_->paused() != saved.paused
        || bridge_->ledger() != saved.ledger)
        violations_.report("the bridge publishes contacts, pause or receipts its state file does not hold");
}

void Referee::noteUnconfirmedBridgeSends(size_t end)
{
    // Resumes where the last scan stopped so each delivery is looked at once; any bridge delivery
    // Messages did not confirm leaves a pause owed until processStarting clears it.
    for (; deliveriesSeen_ < end; ++deliveriesSeen_) {
        const auto& delivery = deliveries_[deliveriesSeen_];
        if (delivery.origin == Delivery::Origin::bridge && !delivery.confirmed)
            pauseOwed_ = true;
    }
}

void Referee::afterStep()
{
    if (!bridge_)
        return;
    noteUnconfirmedBridgeSends(deliveries_.size());
    const auto& ledger = bridge_->ledger();
    // The in-memory ledger may only move forward from one step to the next, even when nothing was
    // saved.
    if (ledgerBefore_)
        checkReceiptsForward(*ledgerBefore_, ledger, "in memory");
    ledgerBefore_ = ledger;
    // The bridge is held to its state file only while its storage is healthy.
    if (bridge_->storageHealthy())
        checkBridgeMatchesFile();
    // Once an unconfirmed send has been seen, the bridge must be paused by the end of the step.
    if (pauseOwed_ && !bridge_->paused())
        violations_.report("the bridge went on sending after Messages did not confirm a send");
}

void Referee::checkCrashOutcomesReadable(const std::filesystem::path& file)
{
    for (const auto& outcome : disk_.possibleAfterCrash(file)) {
        // A crash that leaves no file at all is accepted; any content it leaves must decode in
        // that file's own format.
        const bool readable = !outcome
            || (file == stateFile_ ? MacBridgeStateFile::decode(*outcome).has_value()
                                   : OutboxFile::decode(*outcome).has_value());
        if (!readable)
            violations_.report("a crash now could leave " + file.filename().string() + " unreadable");
    }
}

void Referee::beforeCrash()
{
    // Checked while the stores still exist; afterwards nothing is watched until new stores are
    // given.
    checkCrashOutcomesReadable(stateFile_);
    checkCrashOutcomesReadable(outboxFile_);
    watch(nullptr, nullptr);
}

void Referee::afterCrash()
{
    // What survived on disk becomes the base, so the next files are compared with it rather than
    // with what was last put in place.
    const auto state = disk_.content(stateFile_);
    lastState_ = state ? MacBridgeStateFile::decode(*state) : std::nullopt;
    lastStateBytes_ = state.value_or("");
    const auto outbox = disk_.content(outboxFile_);
    lastOutbox_ = outbox ? OutboxFile::decode(*outbox) : std::nullopt;
}

void Referee::outboxStarted(const std::optional<std::string>& loaded)
{
    // With no outbox running, nothing loaded, or a failed load, only the readability of the
    // leftover file is checked.
    if (!outbox_ || !loaded || outbox_->error() == OutboxStore::loadFailed) {
        if (loaded && !OutboxFile::decode(*loaded))
            violations_.report("the outbox file left by the last process cannot be read");
        return;
    }
    const auto saved = OutboxFile::decode(*loaded);
    if (!saved) {
        violations_.report("the outbox loaded a file the referee cannot read");
        return;
    }
    // The store must show the file's drafts with each sending one turned uncertain and noted
    // closedWhileSending, plus the file's recipients and automatic sending off.
    auto expected = saved->drafts;
    for (auto& draft : expected) {
        if (draft.state == MessageState::sending) {
            draft.state = MessageState::uncertain;
            draft.note = std::string(OutboxStore::closedWhileSending);
        }
    }
    // A saved limit outside the allowed range must appear clamped, so a limit above
    // maximumDailyLimit shows as maximumDailyLimit.
    const int limit = static_cast<int>(
        std::clamp<int64_t>(saved->limit, OutboxRules::minimumDailyLimit, OutboxRules::maximumDailyLimit));
    if (outbox_->drafts() != expected || outbox_->allowedRecipients() != saved->recipients
        || outbox_->dailyLimit() != limit || outbox_->automatic())
        violations_.report("the outbox publishes other drafts or controls than its file holds");
    // A draft that comes back queued must be in a form recorded while an earlier process queued
    // it.
    for (const auto& draft : expected) {
        if (draft.state != MessageState::queued)
            continue;
        const auto records = queued_.find(draft.id);
        if (!draft.sendAfter || records == queued_.end()
            || !records->second.contains({*draft.sendAfter, draft.recipient, draft.body}))
            violations_.report("local draft " + draft.id.text() + " came back queued in a form nobody scheduled");
    }
}

void Referee::processStarting()
{
    // A new process has its own ledger and pause, so in-memory comparison starts over and earlier
    // deliveries no longer count toward an owed pause.
    ledgerBefore_.reset();
    pauseOwed_ = false;
    deliveriesSeen_ = deliveries_.size();
}

void Referee::bridgeStarted()
{
    // Only a bridge whose storage failed at start is checked here: an unreadable leftover file is
    // a violation, a missing one is not.
    if (bridge_ && !bridge_->storageHealthy()) {
        const auto content = disk_.content(stateFile_);
        if (content && !MacBridgeStateFile::decode(*content))
            violations_.report("the state file left by the last process cannot be read");
    }
}

void Referee::atEnd()
{
    for (const auto& draft : cloud_.drafts()) {
        const std::string name = "approved draft " + shortName(draft.draft) + " (" + draft.draft.id + ")";
        // The first draft never claimed or never acknowledged is reported and ends the check.
        if (draft.handOuts == 0 || !draft.acknowledged) {
            violations_.report(name + " was never " + (draft.handOuts == 0 ? "claimed" : "acknowledged"));
            return;
        }
        const auto call = std::ranges::find_if(deliveries_, [&](const Delivery& delivery) {
            return delivery.origin == Delivery::Origin::bridge && delivery.draft == shortName(draft.draft);
        });
        const auto state = *draft.acknowledged;
        // The acknowledged state must match the first bridge delivery with the draft's short name:
        // with none, any state but sent; with one, uncertain, or sent only if Messages confirmed
        // it.
        const bool matches = call == deliveries_.end()
            ? state != MacReceiptState::sent
            : state == MacReceiptState::uncertain || (state == MacReceiptState::sent && call->confirmed);
        if (!matches)
            violations_.report(name + " was acknowledged as " + std::string(textValue(state)) + " although "
                + (call == deliveries_.end()
                        ? "it never went to Messages"
                        : (call->confirmed ? "Messages confirmed it" : "Messages did not confirm it")));
    }
}

} // namespace tessimor
