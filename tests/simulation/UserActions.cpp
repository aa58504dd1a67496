/*
 * Drives the user's side of a simulated world and the service's changes to it. Each action draws
 * from the world's user or service stream and picks a case with weights that depend on the current
 * state of the bridge or outbox store. It then writes a trace line and either calls the store at
 * once or keeps the returned coroutine in the application's `operations` under a name, through
 * `watched`. `pair` issues or reuses the pairing codes kept in `codes_` and remembers the last
 * paired account, which `serviceAction` also favours. `pickDraft` and `editDraft` serve
 * `outboxAction`.
 */
#include "SimulatedWorld.h"

#include "OutboxRules.h"

#include <algorithm>
#include <iterator>

// What the user does: with the Mac connection screen, the outbox screens and
// the Controls screen, and in the web console, where drafts are approved,
// pairing codes copied and this computer disconnected.
namespace tessimor {
namespace {

// Addresses as the user types them, some of them no address at all.
const std::vector<std::string> typedAddresses{"+14155550100", "+1 (415) 555-0101", " +44 20 7946 0958",
    "ada@example.com", "Grace.Hopper@Example.org ", "+14155550199", "415-555-0100", "not an address"};
// Recipients of approved drafts, as the service writes them (already normalised).
const std::vector<std::string> serviceRecipients{
    "+14155550100", "+14155550101", "+442079460958", "ada@example.com", "Grace.Hopper@Example.org", "+14155550199"};

} // namespace

// Three cases by one draw: below 0.7, or when no code was ever copied, a fresh code; from 0.7 to
// 0.9 an earlier copied code; above that a fixed cut-off code.
void SimulatedWorld::pair(Random& choose)
{
    std::string code;
    const auto chance = choose.unit();
    if (codes_.empty() || chance < 0.7) {
        // A user of both accounts goes to the other one when the bridge shows a problem.
        size_t account
            = choose.chance(bothAccounts_ ? 0.3 : 0.8) ? lastPairedAccount_ : choose.below(cloud_.accounts.size());
        // Overrides the draw: with a bridge error, a two-account user switches to the next
        // account, e.g. with 2 accounts, from 1 to (1 + 1) % 2 = 0.
        if (bothAccounts_ && app_->bridge->error())
            account = (lastPairedAccount_ + 1) % cloud_.accounts.size();
        // Every fresh code is kept with its account, so later steps can paste it again.
        codes_.emplace_back(cloud_.issuePairingCode(account, clock_.nowMilliseconds()), account);
        code = codes_.back().first;
        lastPairedAccount_ = account;
        note("  the user copies a pairing code of account " + std::to_string(account));
    } else if (chance < 0.9) {
        code = codes_[choose.below(codes_.size())].first;
        note("  the user pastes an older pairing code");
    } else {
        code = "Pq7Rk2Xv9Lm4Nt8Sw3Yb6Zc1Hd5Jf0";
        note("  the user pastes a cut-off pairing code");
    }
    // The referee hears of the restart before the pairing operation is queued.
    referee_.userRestartedBridge();
    note("  bridge: pair");
    app_->operations.push_back(watched(app_->bridge->pair(code), "pair"));
}

void SimulatedWorld::bridgeAction()
{
    auto& choose = random(user);
    auto& bridge = *app_->bridge;
    // Kept so that, at the end, only an error the action itself brought is traced.
    const auto errorBefore = bridge.error();
    // Pairing weight: 3 when unpaired, 0.5 when paired by a single-account user, and for a
    // two-account user 6 with an error or 1.5 without one.
    const double pairing = !bridge.paired() ? 3.0 : !bothAccounts_ ? 0.5 : bridge.error() ? 6.0 : 1.5;
    // One weight per case, in order: pair, check, pause, resume, forget, allow, remove, clear
    // error. Unpaired, not paused, no recipients: the total is 9.6, so pairing is picked 3/9.6,
    // about 31% of the time.
    const std::vector<double> weights{
        pairing, 1, 1, bridge.paused() ? 3.0 : 0.3, 0.3, bridge.allowedRecipients().empty() ? 3.0 : 1.5, 0.7, 0.3};
    switch (choose.weighted(weights)) {
    case 0:
        pair(choose);
        break;
    case 1:
        note("  bridge: check the connection");
        app_->operations.push_back(watched(bridge.checkConnection(), "checkConnection"));
        break;
    case 2:
        note("  bridge: pause");
        bridge.pause();
        break;
    case 3:
        note("  bridge: resume");
        referee_.userRestartedBridge();
        bridge.resume();
        break;
    case 4:
        note("  bridge: forget the pairing");
        bridge.forgetPairing();
        break;
    case 5: {
        const auto& address = choose.pick(typedAddresses);
        note("  bridge: allow \"" + address + "\"");
        bridge.allowContact(address);
        break;
    }
    case 6:
        // With no allowed contact this case does nothing, though the weighted draw was still made.
        if (!bridge.allowedRecipients().empty()) {
            auto contact = *std::next(bridge.allowedRecipients().begin(),
                static_cast<std::ptrdiff_t>(choose.below(bridge.allowedRecipients().size())));
            note("  bridge: remove " + contact);
            bridge.removeContact(contact);
        }
        break;
    default:
        bridge.clearError();
        break;
    }
    // The bridge is looked up again before its error is read, and a standing error is not traced
    // again on every step.
    if (app_->bridge && app_->bridge->error() && app_->bridge->error() != errorBefore)
        note("  bridge says: " + *app_->bridge->error());
}

// `std::nullopt` when there are no drafts. With `preferEditable`, 80% of the time the pick is
// among drafts in the draft or cancelled state; otherwise, or when none is editable, it is uniform
// over all drafts.
std::optional<size_t> SimulatedWorld::pickDraft(Random& choose, bool preferEditable)
{
    const auto& drafts = app_->outbox->drafts();
    if (drafts.empty())
        return std::nullopt;
    if (preferEditable && choose.chance(0.8)) {
        std::vector<size_t> editable;
        for (size_t index = 0; index < drafts.size(); ++index)
            if (drafts[index].state == MessageState::draft || drafts[index].state == MessageState::cancelled)
                editable.push_back(index);
        if (!editable.empty())
            return choose.pick(editable);
    }
    return choose.below(drafts.size());
}

// The editor's "Save draft", with the recipient and text the user typed.
void SimulatedWorld::editDraft(Random& choose, MessageDraft draft)
{
    // The draft is taken by value: the copy is changed and then handed to `updateDraft` as one
    // save.
    const auto& allowed = app_->outbox->allowedRecipients();
    // 75% of the time, when there are any, an allowed recipient; otherwise a typed address, which
    // may not be an address at all.
    if (!allowed.empty() && choose.chance(0.75))
        draft.recipient = *std::next(allowed.begin(), static_cast<std::ptrdiff_t>(choose.below(allowed.size())));
    else
        draft.recipient = choose.pick(typedAddresses);
    // Body kinds: below 0.03 whitespace only (3%); from 0.03 to 0.05 one character over
    // `OutboxRules::bodyLimit` (2%); otherwise a body numbered by `bodies_`, which is new on every
    // edit.
    const auto kind = choose.unit();
    if (kind < 0.03)
        draft.body = " \n ";
    else if (kind < 0.05)
        draft.body = std::string(OutboxRules::bodyLimit + 1, 'x');
    else
        draft.body = "Local #" + std::to_string(++bodies_) + ": lunch at noon?";
    // Messages 95% of the time, WhatsApp 5%.
    draft.channel = choose.chance(0.95) ? MessageChannel::messages : MessageChannel::whatsapp;
    note("  outbox: edit " + draftName(draft) + " to " + draft.recipient);
    app_->outbox->updateDraft(draft);
}

void SimulatedWorld::outboxAction()
{
    auto& choose = random(user);
    auto& outbox = *app_->outbox;
    const auto errorBefore = outbox.error();
    // The user mostly works towards a send: recipients allowed, automatic
    // sending on, a draft written and scheduled.
    const bool hasDraft = std::ranges::any_of(
        outbox.drafts(), [](const MessageDraft& draft) { return draft.state == MessageState::draft; });
    // Eleven cases in order: new (3 when no draft is in the draft state), edit, schedule (4 when
    // automatic), cancel, toggle automatic (4 when off, 0.3 when on), pause, daily limit, allow (4
    // when none allowed), remove, WhatsApp review, and clear error as the default.
    const std::vector<double> weights{hasDraft ? 1.0 : 3.0, 3, outbox.automatic() ? 4.0 : 1.0, 0.7,
        outbox.automatic() ? 0.3 : 4.0, 0.2, 0.5, outbox.allowedRecipients().empty() ? 4.0 : 1.0, 0.4, 0.4, 0.3};
    switch (choose.weighted(weights)) {
    case 0:
        note("  outbox: new message");
        outbox.addDraft("");
        break;
    case 1:
        if (const auto index = pickDraft(choose, true))
            editDraft(choose, outbox.drafts()[*index]);
        break;
    case 2:
        if (const auto index = pickDraft(choose, true)) {
            const auto id = outbox.drafts()[*index].id;
            note("  outbox: schedule " + draftName(outbox.drafts()[*index]));
            app_->operations.push_back(watched(outbox.scheduleDraft(id), "scheduleDraft"));
        }
        break;
    case 3:
        // Cancelling may pick a draft in any state, not only an editable one.
        if (const auto index = pickDraft(choose, false)) {
            note("  outbox: cancel " + draftName(outbox.drafts()[*index]));
            outbox.cancelDraft(outbox.drafts()[*index].id);
        }
        break;
    case 4:
        note(std::string("  outbox: automatic sending ") + (outbox.automatic() ? "off" : "on"));
        outbox.setAutomatic(!outbox.automatic());
        break;
    case 5:
        note("  outbox: pause sending");
        outbox.pauseSending();
        break;
    case 6: {
        // Inclusive at both ends: twelve limits from 0 to 11.
        const auto limit = static_cast<int>(choose.between(0, 11));
        note("  outbox: daily limit " + std::to_string(limit));
        outbox.setDailyLimit(limit);
        break;
    }
    case 7: {
        const auto& address = choose.pick(typedAddresses);
        note("  outbox: allow \"" + address + "\"");
        outbox.allowRecipient(address);
        break;
    }
    case 8:
        if (!outbox.allowedRecipients().empty()) {
            auto recipient = *std::next(outbox.allowedRecipients().begin(),
                static_cast<std::ptrdiff_t>(choose.below(outbox.allowedRecipients().size())));
            note("  outbox: remove " + recipient);
            outbox.removeRecipient(recipient);
        }
        break;
    case 9:
        // "Review in WhatsApp", offered only for an editable draft.
        if (const auto index = pickDraft(choose, true)) {
            auto draft = outbox.drafts()[*index];
            // `pickDraft` can still return a draft that is not editable (the 20% branch, or no
            // editable draft at all), and then the review is not offered.
            if (draft.state != MessageState::draft && draft.state != MessageState::cancelled)
                break;
            draft.channel = MessageChannel::whatsapp;
            draft.recipient = "+1 (415) 555-0102";
            note("  outbox: review " + draftName(draft) + " in WhatsApp");
            outbox.updateDraft(draft);
            // When no review URL comes back, the draft stays saved with WhatsApp but neither a
            // hand-off nor an error is recorded.
            if (!OutboxRules::whatsAppReviewURL(draft.recipient, draft.body))
                break;
            // 90% of the time the hand-off is recorded; otherwise the outbox shows the failure to
            // open.
            if (choose.chance(0.9))
                outbox.recordHandOff(draft.id, "Opened for review. Sending and delivery are not verified.");
            else
                outbox.setError("Could not open WhatsApp.");
        }
        break;
    default:
        outbox.clearError();
        break;
    }
    if (app_->outbox && app_->outbox->error() && app_->outbox->error() != errorBefore)
        note("  outbox says: " + *app_->outbox->error());
}

void SimulatedWorld::serviceAction()
{
    auto& choose = random(service);
    // Approve, autopilot change, revoke: with weights 5, 0.5 and 0.3, an approval is 5/5.8, about
    // 86% of the time.
    const std::vector<double> weights{5, 0.5, 0.3};
    switch (choose.weighted(weights)) {
    case 0: {
        // The same account choice as in `pair`, so approvals mostly land where the user last
        // paired.
        const size_t account
            = choose.chance(bothAccounts_ ? 0.3 : 0.8) ? lastPairedAccount_ : choose.below(cloud_.accounts.size());
        const auto& draft = cloud_.approveDraft(account, choose.pick(serviceRecipients));
        // The trace shows the body up to its first ':'; without one, `substr` gives the whole
        // body.
        note("  service: the user approves " + draft.draft.body.substr(0, draft.draft.body.find(':')) + " to "
            + draft.draft.recipient + " in account " + std::to_string(account));
        break;
    }
    case 1: {
        auto& account = cloud_.accounts[choose.below(cloud_.accounts.size())];
        // Two independent draws: running 70% of the time, ready 80%.
        account.running = choose.chance(0.7);
        account.ready = choose.chance(0.8);
        note("  service: " + account.name + " autopilot " + (account.running ? "running" : "stopped")
            + (account.ready ? ", ready" : ", not ready"));
        break;
    }
    default: {
        const size_t account = choose.below(cloud_.accounts.size());
        // The account is drawn first and `inject` always draws too, so a switched-off service
        // group leaves this stream's later draws where they were; the credentials are revoked only
        // when the fault fires.
        if (faults_.inject(Fault::credentialRevoked, choose)) {
            note("  service: the user disconnects this computer from account " + std::to_string(account));
            cloud_.revokeCredentials(account);
        }
        break;
    }
    }
}

} // namespace tessimor
