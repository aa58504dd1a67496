#include "Outbox/OutboxStore.h"

#include "AtomicFile.h"
#include "JsonWriter.h"
#include "OutboxRules.h"
#include "Published.h"
#include "QtText.h"
#include "RecipientAddress.h"

#include <QPointer>
#include <QVariantMap>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>

namespace tessimor {
namespace {

// How many copies of unreadable outbox files may pile up beside the outbox
// before saving refuses to go on.
constexpr int preservedCopyLimit = 1000;

bool isEditable(MessageState state)
{
    return state == MessageState::draft || state == MessageState::cancelled || state == MessageState::failed;
}

QVariant publishedInstant(const std::optional<Instant>& instant)
{
    return instant ? QVariant(instant->secondsSinceReferenceDate) : QVariant();
}

} // namespace

OutboxStore::OutboxStore(const std::filesystem::path& dataHome, FileSystem& fileSystem, ScriptHost& scriptHost,
    NotificationCenter& notifications, Clock& clock, QObject* parent)
    : QObject(parent)
    , fileSystem_(fileSystem)
    , scriptHost_(scriptHost)
    , notifications_(notifications)
    , clock_(clock)
    , folder_(dataHome / folderName)
    , file_(folder_ / fileName)
{
    load();
    // The loop runs on by itself and frees itself when it ends.
    runSendLoop(loop_.get_token());
}

OutboxStore::~OutboxStore()
{
    loop_.request_stop();
}

void OutboxStore::load()
{
    if (!prepareFolder()) {
        error_ = std::string(loadFailed);
        // A folder that failed only for a moment may hold an outbox all the
        // same: it is moved aside like an unreadable one, never overwritten.
        unreadableFileInPlace_ = true;
        return;
    }
    // Only one process of the user runs the outbox and this store has not saved
    // yet, so any temporary file of a save is left from a process that ended mid-save.
    AtomicFile::removeLeftovers(fileSystem_, file_);
    auto bytes = fileSystem_.readFile(file_);
    if (!bytes && errno == ENOENT)
        return;
    auto saved = bytes ? OutboxFile::decode(*bytes) : std::nullopt;
    lastFileSize_ = bytes ? bytes->size() : 0;
    bytes.reset(); // the start-up save below writes the file anew; its text is not kept meanwhile
    if (!saved) {
        error_ = std::string(loadFailed);
        unreadableFileInPlace_ = true;
        return;
    }
    drafts_ = std::move(saved->drafts);
    allowedRecipients_ = std::move(saved->recipients);
    dailyLimit_ = static_cast<int>(
        std::clamp<int64_t>(saved->limit, OutboxRules::minimumDailyLimit, OutboxRules::maximumDailyLimit));
    // Whatever was being sent when the application stopped may have gone out:
    // it is never sent again.
    for (auto& draft : drafts_) {
        if (draft.state == MessageState::sending) {
            draft.state = MessageState::uncertain;
            draft.note = std::string(closedWhileSending);
        }
    }
    save();
}

bool OutboxStore::save()
{
    // Each save is about as large as the one before.
    JsonWriter writer(lastFileSize_ + lastFileSize_ / 8);
    OutboxFile::encode(writer, {drafts_, allowedRecipients_, dailyLimit_});
    const auto bytes = writer.finished(); // nothing when a text is not UTF-8 or an instant not finite
    if (bytes && prepareFolder() && (!unreadableFileInPlace_ || preserveUnreadableFile())
        && AtomicFile::write(fileSystem_, file_, *bytes)) {
        lastFileSize_ = bytes->size();
        return true;
    }
    setAutomatic(false);
    setError(std::string(saveFailed));
    return false;
}

bool OutboxStore::prepareFolder()
{
    // A relative data home would put the outbox wherever the process happens to run.
    if (!folderReady_)
        folderReady_ = folder_.is_absolute() && PrivateFolder::create(fileSystem_, folder_);
    return folderReady_;
}

bool OutboxStore::preserveUnreadableFile()
{
    for (int number = 1; number <= preservedCopyLimit; ++number) {
        const auto copy = folder_ / ("outbox.unreadable-" + std::to_string(number) + ".json");
        // Claiming the name first guarantees that an earlier copy is never replaced.
        const int claim = fileSystem_.open(copy, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, AtomicFile::privateFileMode);
        if (claim < 0 && errno == EEXIST)
            continue;
        if (claim < 0)
            return false;
        fileSystem_.close(claim);
        if (fileSystem_.rename(file_, copy) != 0) {
            const bool fileGone = errno == ENOENT;
            fileSystem_.unlink(copy);
            if (!fileGone)
                return false;
        }
        unreadableFileInPlace_ = false;
        return true;
    }
    return false;
}

void OutboxStore::addDraft(std::string body)
{
    insertDraft(MessageDraft::make(MessageChannel::messages, "", std::move(body), std::nullopt, clock_.now()));
}

bool OutboxStore::insertDraft(MessageDraft draft)
{
    if (findDraft(draft.id))
        return true;
    // Saved, such a draft would make the whole outbox file unreadable at the next start.
    if (!draft.hasFiniteInstants())
        return false;
    const Uuid id = draft.id;
    drafts_.insert(drafts_.begin(), std::move(draft));
    Q_EMIT draftsChanged();
    if (save())
        return true;
    std::erase_if(drafts_, [&](const MessageDraft& stored) { return stored.id == id; });
    Q_EMIT draftsChanged();
    return false;
}

void OutboxStore::updateDraft(const MessageDraft& edited)
{
    MessageDraft* stored = findDraft(edited.id);
    if (!stored || !isEditable(stored->state))
        return;
    MessageDraft replacement = edited;
    replacement.state = MessageState::draft;
    replacement.sendAfter.reset();
    replacement.note.clear();
    // Saved, such a draft would make the whole outbox file unreadable at the next start.
    if (!replacement.hasFiniteInstants())
        return;
    *stored = std::move(replacement);
    Q_EMIT draftsChanged();
    save();
}

void OutboxStore::recordHandOff(const Uuid& id, std::string note)
{
    MessageDraft* draft = findDraft(id);
    if (!draft)
        return;
    draft->state = MessageState::handedOff;
    draft->note = std::move(note);
    Q_EMIT draftsChanged();
    save();
}

QCoro::Task<> OutboxStore::reviewInWhatsApp(MessageDraft edited, UrlOpener& opener)
{
    const QPointer<OutboxStore> self(this);
    updateDraft(edited);
    const auto link = OutboxRules::whatsAppReviewURL(edited.recipient, edited.body);
    const MessageDraft* stored = findDraft(edited.id);
    if (!link || !stored)
        co_return;
    const MessageDraft opened = *stored;

    const QString url = QString::fromStdString(*link);
    const bool taken = co_await opener.open(url);
    if (!self)
        co_return;
    if (!taken) {
        setError(std::string(whatsAppNotOpened));
        co_return;
    }
    // WhatsApp shows what the link carried: an edit meanwhile is not what was handed off.
    const MessageDraft* now = findDraft(edited.id);
    if (now && *now == opened)
        recordHandOff(edited.id, std::string(handedOffNote));
}

MessageDraft* OutboxStore::findDraft(const Uuid& id)
{
    const auto found = std::ranges::find(drafts_, id, &MessageDraft::id);
    return found == drafts_.end() ? nullptr : &*found;
}

void OutboxStore::setError(std::optional<std::string> error)
{
    publish(this, error_, std::move(error), &OutboxStore::errorChanged);
}

void OutboxStore::setAutomatic(bool automatic)
{
    publish(this, automatic_, automatic, &OutboxStore::automaticChanged);
}

void OutboxStore::setDailyLimit(int limit)
{
    const int kept = std::clamp(limit, OutboxRules::minimumDailyLimit, OutboxRules::maximumDailyLimit);
    if (kept == dailyLimit_)
        return;
    publish(this, dailyLimit_, kept, &OutboxStore::dailyLimitChanged);
    save();
}

bool OutboxStore::allowRecipient(std::string_view raw)
{
    const auto normalised = RecipientAddress::normalized(raw, false);
    if (!normalised) {
        setError(std::string(recipientRefused));
        return false;
    }
    auto recipients = allowedRecipients_;
    recipients.insert(*normalised);
    publish(this, allowedRecipients_, std::move(recipients), &OutboxStore::allowedRecipientsChanged);
    save();
    return true;
}

void OutboxStore::removeRecipient(std::string_view recipient)
{
    auto recipients = allowedRecipients_;
    recipients.erase(std::string(recipient));
    publish(this, allowedRecipients_, std::move(recipients), &OutboxStore::allowedRecipientsChanged);
    save();
}

QVariantList OutboxStore::draftList() const
{
    QVariantList list;
    for (const auto& draft : drafts_) {
        list.append(QVariantMap{
            {QStringLiteral("id"), qtText(draft.id.text())},
            {QStringLiteral("channel"), qtText(textValue(draft.channel))},
            {QStringLiteral("recipient"), qtText(draft.recipient)},
            {QStringLiteral("body"), qtText(draft.body)},
            {QStringLiteral("state"), qtText(textValue(draft.state))},
            {QStringLiteral("createdAt"), draft.createdAt.secondsSinceReferenceDate},
            {QStringLiteral("sendAfter"), publishedInstant(draft.sendAfter)},
            {QStringLiteral("submittedAt"), publishedInstant(draft.submittedAt)},
            {QStringLiteral("note"), qtText(draft.note)},
        });
    }
    return list;
}

QString OutboxStore::errorText() const
{
    return qtTextOrNull(error_);
}

QStringList OutboxStore::allowedRecipientList() const
{
    return qtTextList(allowedRecipients_);
}

} // namespace tessimor
