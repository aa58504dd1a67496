/*
 * Builds the scrolling outbox page and rebuilds its rows from the store whenever the store signals
 * draftsChanged. Each row holds a copy of its draft and emits draftOpened with it when clicked.
 * Rows of queued drafts with a planned time register their caption in scheduled_, and
 * showScheduledTimes rewrites those captions against the clock. While the page is showing, a
 * coroutine tied to ticking_'s stop token repeats that rewrite each interval. Showing the page
 * starts a fresh coroutine, and hiding or destroying it requests a stop.
 */
#include "Screens/OutboxView.h"

#include "Outbox/OutboxStore.h"
#include "Platform/Clock.h"
#include "QtText.h"
#include "Screens/DisplayTime.h"
#include "Screens/FormParts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <chrono>

namespace tessimor {

using namespace std::chrono_literals;
using FormParts::FormSection;

namespace {

// How often a showing list brings its relative times up to date.
constexpr auto refreshInterval = 1s;

QWidget* emptyPanel()
{
    auto* panel = new QWidget;
    panel->setObjectName(QStringLiteral("emptyOutboxPanel"));
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 28, 0, 28);
    layout->setSpacing(8);
    auto* icon = new QLabel;
    icon->setPixmap(FormParts::symbol(FormParts::Symbol::bubble, FormParts::secondaryColor, 40));
    icon->setAlignment(Qt::AlignCenter);
    auto* title = FormParts::title2(QStringLiteral("Your outbox is clear"), true);
    title->setAlignment(Qt::AlignCenter);
    auto* description = FormParts::secondaryText(QStringLiteral("Create a message or bring a draft from your twin."));
    description->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon);
    layout->addWidget(title);
    layout->addWidget(description);
    return panel;
}

} // namespace

OutboxView::OutboxView(OutboxStore& store, Clock& clock, QWidget* parent)
    : QWidget(parent)
    , store_(store)
    , clock_(clock)
{
    setWindowTitle(QStringLiteral("Messages"));
    auto* content = new QWidget;
    auto* list = new QVBoxLayout(content);
    list->setContentsMargins(24, 16, 24, 24);
    list->setSpacing(22);

    auto* header = new QHBoxLayout;
    // The large title reuses the window title set just above, so the two read the same.
    header->addWidget(FormParts::largeTitle(windowTitle()), 1);
    auto* add = FormParts::button(QStringLiteral("New message"), QStringLiteral("newMessageButton"));
    add->setIcon(QIcon(FormParts::symbol(FormParts::Symbol::plus, FormParts::primaryColor, 14)));
    pauseSending_ = FormParts::button(QStringLiteral("Pause sending"), QStringLiteral("pauseSendingButton"));
    header->addWidget(add, 0, Qt::AlignVCenter);
    header->addWidget(pauseSending_, 0, Qt::AlignVCenter);
    list->addLayout(header);
    // The button only adds an empty draft to the store; it opens no editor itself.
    connect(add, &QPushButton::clicked, this, [this] { store_.addDraft({}); });
    connect(pauseSending_, &QPushButton::clicked, this, [this] { store_.pauseSending(); });

    auto* intro = new FormSection;
    intro->addRow(FormParts::title2(QStringLiteral("Send a thoughtful message. Keep the rest of your day."), true));
    intro->addRow(FormParts::secondaryText(QStringLiteral("Drafts stay on this device. Your twin\u2019s posts can be "
                                                          "copied here with \u2018Use in Messages\u2019.")));
    list->addWidget(intro);
    // The empty panel and the rows section sit next to each other, and showDrafts makes just one
    // of them visible.
    emptyPanel_ = emptyPanel();
    list->addWidget(emptyPanel_);
    auto* rows = new FormSection;
    rowsSection_ = rows;
    // Rows are added to and taken from the section's own layout, held in rows_.
    rows_ = rows->rows();
    rows_->setSpacing(2);
    rows_->setContentsMargins(6, 6, 6, 6);
    list->addWidget(rows);
    list->addStretch();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(FormParts::scrollingPage(content));

    connect(&store_, &OutboxStore::draftsChanged, this, &OutboxView::showDrafts);
    // Rows are built once here, and again on each draftsChanged.
    showDrafts();
}

OutboxView::~OutboxView()
{
    // Stops the ticking coroutine so that it no longer rewrites labels once the view is gone.
    stopKeepingTimes();
}

QString OutboxView::statusLabel(MessageState state)
{
    // Each MessageState has a label; the empty string after the switch is reached only for a value
    // outside the enumeration.
    switch (state) {
    case MessageState::draft:
        return QStringLiteral("Draft");
    case MessageState::queued:
        return QStringLiteral("Scheduled");
    case MessageState::sending:
        return QStringLiteral("Sending");
    case MessageState::submitted:
        return QStringLiteral("Submitted");
    case MessageState::handedOff:
        return QStringLiteral("Opened for review");
    case MessageState::cancelled:
        return QStringLiteral("Paused");
    case MessageState::failed:
        return QStringLiteral("Failed");
    case MessageState::uncertain:
        return QStringLiteral("Check Messages");
    }
    return {};
}

void OutboxView::showDrafts()
{
    // The labels in scheduled_ belong to the rows about to be removed, so the list is emptied
    // first.
    scheduled_.clear();
    // takeAt(0) returns null once the layout is empty, which ends the loop.
    while (auto* item = rows_->takeAt(0)) {
        // A row may be the sender of the click that changed the list.
        item->widget()->hide();
        item->widget()->deleteLater();
        // Deleting the layout item does not delete the widget; the widget goes later through
        // deleteLater.
        delete item;
    }
    QList<QWidget*> tabOrder;
    for (const auto& draft : store_.drafts()) {
        auto* row = new FormParts::LinkRow;
        tabOrder.append(row);
        row->setObjectName(QStringLiteral("draftRow"));
        row->setProperty("draftId", qtText(draft.id.text()));
        auto* layout = new QVBoxLayout(row);
        layout->setContentsMargins(8, 5, 28, 5);
        layout->setSpacing(3);

        auto* line = new QHBoxLayout;
        // A draft with no recipient yet gets the same title as the New message button.
        const QString title = draft.recipient.empty() ? QStringLiteral("New message") : qtText(draft.recipient);
        auto* titleLabel = new QLabel(title);
        titleLabel->setObjectName(QStringLiteral("draftTitle"));
        titleLabel->setTextFormat(Qt::PlainText);
        QFont medium = titleLabel->font();
        medium.setWeight(QFont::Medium);
        titleLabel->setFont(medium);
        auto* status = FormParts::caption(statusLabel(draft.state), FormParts::secondaryColor);
        status->setObjectName(QStringLiteral("draftStatus"));
        status->setWordWrap(false);
        line->addWidget(titleLabel, 1);
        line->addWidget(status);
        layout->addLayout(line);

        auto* body = FormParts::secondaryText(
            draft.body.empty() ? QStringLiteral("Write something useful\u2026") : qtText(draft.body));
        body->setObjectName(QStringLiteral("draftBody"));
        // At most two lines of the body.
        body->setMaximumHeight(body->fontMetrics().lineSpacing() * 2 + 1);
        layout->addWidget(body);

        // Only a queued draft with a planned time gets a caption. Its text is filled by
        // showScheduledTimes at the end of this method and on each tick.
        if (draft.state == MessageState::queued && draft.sendAfter) {
            auto* scheduled = FormParts::caption({}, FormParts::blueColor);
            scheduled->setObjectName(QStringLiteral("draftScheduled"));
            layout->addWidget(scheduled);
            scheduled_.push_back({scheduled, *draft.sendAfter});
        }
        row->setAccessibleName(title + QStringLiteral(", ") + statusLabel(draft.state));
        // The lambda captures the draft by value, so the signal carries the draft as it was when
        // the list was built, not any later change.
        connect(row, &QAbstractButton::clicked, this, [this, draft] { Q_EMIT draftOpened(draft); });
        rows_->addWidget(row);
    }
    // The rows are passed in list order after the pause button.
    FormParts::placeInTabOrder(pauseSending_, tabOrder);
    // Just one of the rows section and the empty panel is shown: the rows when there are drafts,
    // the panel when there are none.
    rowsSection_->setVisible(!store_.drafts().empty());
    emptyPanel_->setVisible(store_.drafts().empty());
    showScheduledTimes();
}

void OutboxView::showScheduledTimes()
{
    // The clock is read once for all rows, so every caption is relative to the same moment.
    const Instant now = clock_.now();
    for (const auto& [label, sendAfter] : scheduled_)
        label->setText(QStringLiteral("Scheduled ") + DisplayTime::relative(sendAfter, now));
}

void OutboxView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Stopping the old source before replacing it keeps a repeated show from leaving two loops
    // running. The new source's token shares nothing with the stopped one.
    stopKeepingTimes();
    ticking_ = std::stop_source();
    // Times are brought up to date at once, not only after the first interval.
    showScheduledTimes();
    // Runs on by itself until its token stops it.
    keepTimesCurrent(ticking_.get_token());
}

void OutboxView::hideEvent(QHideEvent* event)
{
    stopKeepingTimes();
    QWidget::hideEvent(event);
}

QCoro::Task<> OutboxView::keepTimesCurrent(std::stop_token stop)
{
    // Stopped when the list hides or goes away; nothing here is touched after that.
    while (true) {
        // After each wait the token is checked before any label is touched, so a stop requested
        // during the wait ends the loop.
        co_await clock_.sleep(refreshInterval, stop);
        if (stop.stop_requested())
            co_return;
        showScheduledTimes();
    }
}

void OutboxView::stopKeepingTimes()
{
    // This only requests a stop; the coroutine notices it after its current wait.
    ticking_.request_stop();
}

} // namespace tessimor
