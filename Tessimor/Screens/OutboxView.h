#pragma once

// Qt first: moc cannot read the standard library's <compare> before it.
#include <QCoroTask>
#include <QWidget>

#include "Instant.h"
#include "MessageDraft.h"

#include <stop_token>
#include <vector>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tessimor {

class Clock;
class OutboxStore;

// The local outbox as a list titled "Messages": an introduction, a panel while
// there are no drafts, and one row per draft in the store's order (newest
// first) that opens it. A queued draft's row says how far its planned time is
// and keeps saying it as time passes, while the list is showing.
//
// The store and the clock must outlive the view.
class OutboxView final : public QWidget {
    Q_OBJECT

public:
    OutboxView(OutboxStore& store, Clock& clock, QWidget* parent = nullptr);
    ~OutboxView() override;

    // The status label of a draft in the list.
    static QString statusLabel(MessageState state);

Q_SIGNALS:
    // A row was chosen: the editor for this draft should open.
    void draftOpened(const MessageDraft& draft);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    struct ScheduledTime {
        QLabel* label;
        Instant sendAfter;
    };

    void showDrafts();
    void showScheduledTimes();
    QCoro::Task<> keepTimesCurrent(std::stop_token stop);
    void stopKeepingTimes();

    OutboxStore& store_;
    Clock& clock_;
    QPushButton* pauseSending_;
    QWidget* emptyPanel_;
    QWidget* rowsSection_;
    QVBoxLayout* rows_;
    std::vector<ScheduledTime> scheduled_;
    std::stop_source ticking_;
};

} // namespace tessimor
