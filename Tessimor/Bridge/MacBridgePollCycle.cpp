#include "Bridge/MacBridgeStore.h"

#include "Bridge/MacBridgeProtocol.h"
#include "Bridge/MacBridgeStateFile.h"
#include "Coroutines.h"
#include "Messages/MacMessages.h"
#include "Platform/Clock.h"
#include "Published.h"
#include "QtText.h"

#include <QPointer>

// The store's polling task and its cycle: status, reports of unconfirmed
// receipts, then at most one claimed draft sent through Messages.
namespace tessimor {
namespace {

// The bridge request of `Record` with the grant's origin and credential.
template <typename Record>
QCoro::Task<Record> request(
    HttpTransport& transport, const MacBridgeGrant& grant, nlohmann::json body, std::stop_token cancellation)
{
    return MacBridgeProtocol::bridgeRequest<Record>(
        transport, grant.origin, grant.credential, std::move(body), std::move(cancellation));
}

} // namespace

void MacBridgeStore::startPolling()
{
    cancelPollingTask();
    loop_ = std::stop_source();
    // The task runs on by itself and frees itself when it ends.
    pollingTask(loop_.get_token());
}

QCoro::Task<> MacBridgeStore::pollingTask(std::stop_token cancellation)
{
    while (!cancellation.stop_requested()) {
        co_await pollOnce(cancellation);
        if (cancellation.stop_requested())
            co_return;
        co_await clock_.sleep(pauseBetweenCycles, cancellation);
    }
}

QCoro::Task<> MacBridgeStore::pollOnce(std::stop_token cancellation)
{
    // An older cycle may still be finishing after the task was restarted.
    if (polling_ || !grant_)
        co_return;
    const MacBridgeGrant grant = *grant_;
    if (!isCurrent(grant, cancellation))
        co_return;
    polling_ = true;
    // The one wait after which the store may be gone with the token untouched
    // by anything but its destructor: the flag belongs to the store, not the task.
    const QPointer<MacBridgeStore> self(this);
    const auto cycle = co_await outcomeOf(runCycle(grant, cancellation));
    if (!self)
        co_return;
    polling_ = false;
    if (cycle.failure)
        cycleBroke();
}

// Every wait may return to a store that has gone away, been paused or been
// paired anew, each of which stops the task's token: every wait is followed by
// that check before anything else, and a cycle that fails it stops without
// publishing anything more.
QCoro::Task<> MacBridgeStore::runCycle(MacBridgeGrant grant, std::stop_token cancellation)
{
    const auto status = co_await outcomeOf(request<MacBridgeProtocol::Status>(
        transport_, grant, MacBridgeProtocol::pollStatusBody(allowed_.size()), cancellation));
    if (cancellation.stop_requested())
        co_return;
    if (status.failure) {
        cycleFailed(status.failure);
        co_return;
    }
    if (!isCurrent(grant, cancellation))
        co_return;
    applyStatus(status.value->name, status.value->running, status.value->companionOnline);

    for (const auto& receipt : ledger_.pendingAcknowledgements(grant.accountId)) {
        if (!isCurrent(grant, cancellation))
            co_return;
        const auto reported = co_await outcomeOf(reportReceipt(receipt, grant, cancellation));
        if (cancellation.stop_requested())
            co_return;
        if (reported.failure) {
            cycleFailed(reported.failure);
            co_return;
        }
    }
    if (!isCurrent(grant, cancellation))
        co_return;
    if (allowed_.empty() || !status.value->running || !status.value->verovovirReady)
        co_return;

    const auto claimed = co_await outcomeOf(
        request<MacBridgeProtocol::Claimed>(transport_, grant, MacBridgeProtocol::claimBody(), cancellation));
    if (cancellation.stop_requested())
        co_return;
    if (claimed.failure) {
        cycleFailed(claimed.failure);
        co_return;
    }
    if (!claimed.value->draft || !isCurrent(grant, cancellation))
        co_return;
    const MacBridgeDraft draft = *claimed.value->draft;

    // From the decision to the pre-send save nothing waits, so the receipt is
    // on disk before Messages can be called.
    std::optional<MacBridgeDispatch> decision;
    try {
        decision = ledger_.dispatch(
            draft, grant, grant_ ? std::optional(grant_->accountId) : std::nullopt, paused_, allowed_, now());
    } catch (...) {
        cycleFailed(std::current_exception());
        co_return;
    }
    if (!save())
        co_return;
    // Otherwise the receipt stays unacknowledged on disk for a later cycle.
    if (!isCurrent(grant, cancellation))
        co_return;

    if (decision->action == MacBridgeDispatch::acknowledge) {
        const auto reported = co_await outcomeOf(reportReceipt(decision->receipt, grant, cancellation));
        if (!cancellation.stop_requested() && reported.failure)
            cycleFailed(reported.failure);
        co_return;
    }

    // The message may have gone out whenever this fails: the receipt stays
    // uncertain, is never sent again, and the connection pauses.
    try {
        MacMessages::deliver(scriptHost_, draft.recipient, draft.body);
        ledger_.markSent(draft.id, grant.accountId);
        publish(this, recentResult_, qtText(handedToMessages), &MacBridgeStore::recentResultChanged);
    } catch (...) {
        publish(this, recentResult_, qtText(sendNotConfirmed), &MacBridgeStore::recentResultChanged);
        publish(this, paused_, true, &MacBridgeStore::pausedChanged);
        unconfirmedSendUnseen_ = true;
    }
    if (!save())
        co_return;

    const auto reported = co_await outcomeOf(reportReceipt(ledger_.find(draft.id).value(), grant, cancellation));
    if (cancellation.stop_requested())
        co_return;
    if (reported.failure) {
        cycleFailed(reported.failure);
        co_return;
    }
    if (paused_) {
        publish(this, online_, false, &MacBridgeStore::onlineChanged);
        cancelPollingTask();
        setError(stdText(recentResult_));
    }
}

bool MacBridgeStore::isCurrent(const MacBridgeGrant& grant, const std::stop_token& cancellation) const
{
    return storageHealthy() && !paused_ && grant_ == grant && grant.isUsable(now()) && !cancellation.stop_requested();
}

QCoro::Task<> MacBridgeStore::reportReceipt(
    MacBridgeReceipt receipt, MacBridgeGrant grant, std::stop_token cancellation)
{
    if (grant_ != grant || receipt.accountId != grant.accountId)
        throw MacBridgeFailure(MacBridgeFailure::changed);
    const auto ack = co_await request<MacBridgeProtocol::Ack>(
        transport_, grant, MacBridgeProtocol::ackBody(receipt.id, receipt.state), cancellation);
    // Not recorded once the task has stopped: the next cycle reports the receipt again.
    if (cancellation.stop_requested())
        throw MacBridgeFailure(MacBridgeFailure::changed);
    if (!ack.ok)
        throw MacBridgeFailure(MacBridgeFailure::journal);
    ledger_.acknowledge(receipt);
    if (!save())
        throw MacBridgeFailure(MacBridgeFailure::journal);
}

void MacBridgeStore::cycleFailed(std::exception_ptr failure)
{
    publish(this, online_, false, &MacBridgeStore::onlineChanged);
    try {
        std::rethrow_exception(failure);
    } catch (const MacBridgeProtocol::BridgeError& error) {
        if (error.status() == credentialRejectedStatus) {
            pause();
            setError(std::string(accessExpired));
            return;
        }
    } catch (...) {
    }
    setError(std::string(requestNotConfirmed));
}

// What failed is unknown, so the ledger in memory and the one on disk may
// disagree: the storage is treated as failed, which writes nothing more and
// sends nothing until the next start, and its sentence tells the user to look
// at Messages first. Nothing here can fail again.
void MacBridgeStore::cycleBroke()
{
    stateFile_->markUnhealthy();
    publish(this, paused_, true, &MacBridgeStore::pausedChanged);
    cancelPollingTask();
    publish(this, online_, false, &MacBridgeStore::onlineChanged);
    setError(std::string(saveFailed));
}

} // namespace tessimor
