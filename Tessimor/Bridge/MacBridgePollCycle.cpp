#include "Bridge/MacBridgeStore.h"

#include "Messages/MacMessages.h"

namespace tessimor {
namespace {

const QString handedToMessages = QStringLiteral("Approved message handed to Messages. Delivery is not verified.");
const QString sendNotConfirmed
    = QStringLiteral("Messages did not confirm the send. Check Messages; this draft will not resend.");
const QString accessExpired = QStringLiteral("Mac access expired or was disconnected. Pair this Mac again.");
const QString requestNotConfirmed = QStringLiteral(
    "The connection could not confirm its latest request. Saved receipts prevent repeat sends; it will check again.");

} // namespace

void MacBridgeStore::startPolling()
{
    cancelPollingTask();
    epoch_ = Uuid::random();
    loop_.emplace();
    // The task runs on by itself and frees itself when it ends.
    pollingTask(QPointer<MacBridgeStore>(this), clock_, epoch_, loop_->get_token());
}

QCoro::Task<> MacBridgeStore::pollingTask(
    QPointer<MacBridgeStore> store, Clock& clock, Uuid epoch, std::stop_token cancellation)
{
    while (!cancellation.stop_requested() && store) {
        co_await store->pollOnce(epoch, cancellation);
        co_await clock.sleep(pauseBetweenCycles);
    }
}

QCoro::Task<> MacBridgeStore::pollOnce(Uuid epoch, std::stop_token cancellation)
{
    // An older cycle may still be finishing after the task was restarted.
    if (polling_ || !grant_)
        co_return;
    const MacBridgeGrant grant = *grant_;
    if (!isCurrent(grant, epoch, cancellation))
        co_return;
    polling_ = true;
    const QPointer<MacBridgeStore> self(this);
    co_await runCycle(grant, epoch, cancellation);
    if (self)
        polling_ = false;
}

// Every wait may return to a store that has gone away, been paused or been
// paired anew: each one is followed by a check, and a cycle that fails it
// stops without publishing anything more.
QCoro::Task<> MacBridgeStore::runCycle(MacBridgeGrant grant, Uuid epoch, std::stop_token cancellation)
{
    const QPointer<MacBridgeStore> self(this);
    const auto status
        = co_await attempt(request<Status>(grant, MacBridgeProtocol::pollStatusBody(allowed_.size()), cancellation));
    if (!self)
        co_return;
    if (status.failure) {
        cycleFailed(status.failure, cancellation);
        co_return;
    }
    if (!isCurrent(grant, epoch, cancellation))
        co_return;
    setAccountName(QString::fromStdString(status.value->name));
    setOnline(status.value->companionOnline);
    setCloudVerovovir(status.value->running);
    setLastCheck(QDateTime::fromMSecsSinceEpoch(now(), Qt::UTC));
    clearError();

    for (const auto& receipt : ledger_.pendingAcknowledgements(grant.accountId)) {
        if (!isCurrent(grant, epoch, cancellation))
            co_return;
        const auto reported = co_await attempt(reportReceipt(receipt, grant, cancellation));
        if (!self)
            co_return;
        if (reported.failure) {
            cycleFailed(reported.failure, cancellation);
            co_return;
        }
    }
    if (!isCurrent(grant, epoch, cancellation))
        co_return;
    if (allowed_.empty() || !status.value->running || !status.value->verovovirReady)
        co_return;

    const auto claimed = co_await attempt(request<Claimed>(grant, MacBridgeProtocol::claimBody(), cancellation));
    if (!self)
        co_return;
    if (claimed.failure) {
        cycleFailed(claimed.failure, cancellation);
        co_return;
    }
    if (!claimed.value->draft || !isCurrent(grant, epoch, cancellation))
        co_return;
    const MacBridgeDraft draft = *claimed.value->draft;

    // From the decision to the pre-send save nothing waits, so the receipt is
    // on disk before Messages can be called.
    std::optional<MacBridgeDispatch> decision;
    try {
        decision = ledger_.dispatch(
            draft, grant, grant_ ? std::optional(grant_->accountId) : std::nullopt, paused_, allowed_, now());
    } catch (...) {
        cycleFailed(std::current_exception(), cancellation);
        co_return;
    }
    if (!save())
        co_return;
    // Otherwise the receipt stays unacknowledged on disk for a later cycle.
    if (!isCurrent(grant, epoch, cancellation))
        co_return;

    if (decision->action == MacBridgeDispatch::acknowledge) {
        const auto reported = co_await attempt(reportReceipt(decision->receipt, grant, cancellation));
        if (self && reported.failure)
            cycleFailed(reported.failure, cancellation);
        co_return;
    }

    // The message may have gone out whenever this fails: the receipt stays
    // uncertain, is never sent again, and the connection pauses.
    try {
        MacMessages::deliver(scriptHost_, draft.recipient, draft.body);
        ledger_.markSent(draft.id, grant.accountId);
        setRecentResult(handedToMessages);
    } catch (...) {
        setRecentResult(sendNotConfirmed);
        setPaused(true);
    }
    if (!save())
        co_return;

    const auto reported = co_await attempt(reportReceipt(ledger_.receipts.at(draft.id), grant, cancellation));
    if (!self)
        co_return;
    if (reported.failure) {
        cycleFailed(reported.failure, cancellation);
        co_return;
    }
    if (paused_) {
        setOnline(false);
        cancelPollingTask();
        setError(recentResult_);
    }
}

bool MacBridgeStore::isCurrent(
    const MacBridgeGrant& grant, const Uuid& epoch, const std::stop_token& cancellation) const
{
    return stateFile_.healthy() && !paused_ && epoch_ == epoch && grant_ == grant && grant.isUsable(now())
        && !cancellation.stop_requested();
}

QCoro::Task<> MacBridgeStore::reportReceipt(
    MacBridgeReceipt receipt, MacBridgeGrant grant, std::stop_token cancellation)
{
    if (grant_ != grant || receipt.accountId != grant.accountId)
        throw MacBridgeFailure(MacBridgeFailure::changed);
    const QPointer<MacBridgeStore> self(this);
    const auto ack
        = co_await request<Ack>(grant, MacBridgeProtocol::ackBody(receipt.id, receipt.state), std::move(cancellation));
    if (!self)
        throw MacBridgeFailure(MacBridgeFailure::changed);
    if (!ack.ok)
        throw MacBridgeFailure(MacBridgeFailure::journal);
    ledger_.acknowledge(receipt);
    if (!save())
        throw MacBridgeFailure(MacBridgeFailure::journal);
}

void MacBridgeStore::cycleFailed(std::exception_ptr failure, const std::stop_token& cancellation)
{
    setOnline(false);
    // The user paused, the pairing changed or a save failed meanwhile: that
    // change has said all there is to say.
    if (cancellation.stop_requested())
        return;
    try {
        std::rethrow_exception(failure);
    } catch (const BridgeError& error) {
        if (error.status() == credentialRejectedStatus) {
            pause();
            setError(accessExpired);
            return;
        }
    } catch (...) {
    }
    setError(requestNotConfirmed);
}

} // namespace tessimor
