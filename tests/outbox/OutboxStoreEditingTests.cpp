/*
 * Tests OutboxStore's draft editing through the shared fixture, which supplies the store, clock,
 * failing file system and notifications. The tests cover adding, inserting, updating, reviewing in
 * WhatsApp and refusing drafts with times that are not finite. Each result is checked in both the
 * in-memory drafts and the outbox file on disk. Injected file-system failures show what is undone
 * when a save fails, and restarts show that the file stays loadable. The error sentence changes
 * only through setError and clearError, never as a side effect.
 */
#include "OutboxRules.h"
#include "OutboxStoreFixture.h"
#include "RecordingUrlOpener.h"

#include <QStringList>
#include <QVariantMap>

#include <cerrno>
#include <limits>

using namespace tessimor;

TEST_F(OutboxStoreTest, AddDraftPutsAFreshIMessageDraftAtTheTopAndSavesIt)
{
    startStore();
    store->addDraft("First.");
    // Advancing the clock gives the second draft a later createdAt, which must equal now().
    clock.advance(5s);

    store->addDraft("Second.");

    ASSERT_EQ(store->drafts().size(), 2u);
    const auto& newest = store->drafts().front();
    EXPECT_EQ(newest.body, "Second.");
    EXPECT_EQ(newest.channel, MessageChannel::messages);
    EXPECT_EQ(newest.recipient, "");
    EXPECT_EQ(newest.state, MessageState::draft);
    EXPECT_EQ(newest.createdAt, clock.now());
    EXPECT_EQ(newest.sendAfter, std::nullopt);
    EXPECT_EQ(newest.submittedAt, std::nullopt);
    EXPECT_EQ(newest.note, "");
    EXPECT_EQ(store->drafts().back().body, "First.");
    EXPECT_NE(newest.id, store->drafts().back().id);
    // The file's drafts array must equal the JSON of the in-memory list, newest first.
    EXPECT_EQ(outboxJson().at("drafts"), nlohmann::json(store->drafts()));
}

TEST_F(OutboxStoreTest, ADraftThatCannotBeSavedIsTakenOutAgain)
{
    startSendingStore();
    // startSendingStore turns automatic on, so the failed rename must also switch it off.
    fileSystem.failCall(FileSystemCall::rename, 1, EIO);

    store->addDraft("Lost?");

    EXPECT_TRUE(store->drafts().empty());
    EXPECT_FALSE(store->automatic());
    EXPECT_EQ(store->error(), OutboxStore::saveFailed);
    EXPECT_TRUE(outboxJson().at("drafts").empty());
}

TEST_F(OutboxStoreTest, InsertingAKnownIdentifierAnswersYesAndChangesNothing)
{
    startStore();
    const auto draft = MessageDraft::make(MessageChannel::messages, allowedNumber, "Original.");
    ASSERT_TRUE(store->insertDraft(draft));
    // The count of open calls serves as a count of file writes.
    const int writes = fileSystem.calls(FileSystemCall::open);
    auto copy = draft;
    copy.body = "Replacement.";

    // A known id answers true but keeps the original body, and the unchanged open count shows
    // nothing was written.
    EXPECT_TRUE(store->insertDraft(copy));

    EXPECT_EQ(store->drafts(), std::vector{draft});
    EXPECT_EQ(fileSystem.calls(FileSystemCall::open), writes);
}

TEST_F(OutboxStoreTest, UpdateDraftTakesTheEditedFieldsAndClearsThePlanAndNote)
{
    startStore();
    // The draft starts cancelled, with a plan and the paused note, so the update must reset all
    // three.
    auto placed = MessageDraft::make(MessageChannel::messages, "", "Old.", std::nullopt, clock.now());
    placed.state = MessageState::cancelled;
    placed.sendAfter = clock.now();
    placed.note = std::string(OutboxStore::pausedNote);
    ASSERT_TRUE(store->insertDraft(placed));
    auto edited = placed;
    edited.channel = MessageChannel::whatsapp;
    edited.recipient = "+4915512345678";
    edited.body = "New.";

    store->updateDraft(edited);

    auto expected = edited;
    expected.state = MessageState::draft;
    expected.sendAfter.reset();
    expected.note.clear();
    EXPECT_EQ(store->drafts(), std::vector{expected});
    EXPECT_EQ(storedDraftWithId(placed.id), expected);
}

// "Review in WhatsApp": the edit is stored, its link opened, and the draft
// counts as handed off only when an application took the link.
TEST_F(OutboxStoreTest, ReviewInWhatsAppRecordsTheHandOffOnlyWhenTheLinkWasTaken)
{
    // Each pass starts a store, then stops it and deletes the data folder, so the second pass does
    // not see the first pass's draft.
    for (const bool taken : {true, false}) {
        SCOPED_TRACE(taken);
        startStore();
        auto placed = MessageDraft::make(MessageChannel::whatsapp, "+4915512345678", "Old.", std::nullopt, clock.now());
        ASSERT_TRUE(store->insertDraft(placed));
        auto edited = placed;
        edited.body = "See you at 8?";
        RecordingUrlOpener opener;
        opener.succeeds = taken;

        QCoro::waitFor(store->reviewInWhatsApp(edited, opener));

        // Exactly one link was opened, built by OutboxRules from the edited recipient and body.
        EXPECT_EQ(opener.opened,
            QStringList{QString::fromStdString(*OutboxRules::whatsAppReviewURL(edited.recipient, edited.body))});
        auto expected = edited;
        // A taken link becomes handedOff with handedOffNote. A refused link keeps the edit as a
        // draft and sets whatAppNotOpened.
        if (taken) {
            expected.state = MessageState::handedOff;
            expected.note = std::string(OutboxStore::handedOffNote);
        }
        EXPECT_EQ(storedDraftWithId(placed.id), expected);
        EXPECT_EQ(store->error(), taken ? std::nullopt : std::optional(std::string(OutboxStore::whatsAppNotOpened)));
        stopStore();
        std::filesystem::remove_all(dataHome);
    }
}

TEST_F(OutboxStoreTest, ADraftHoldingATimeThatIsNotFiniteIsRefusedSoTheFileStaysReadable)
{
    startSendingStore();
    const auto kept = insertDraftIn(MessageState::cancelled);
    const auto before = store->drafts();
    const auto onDisk = readBytes(outboxFile);

    // NaN and both infinities are each tried as createdAt, as submittedAt and as an edited
    // createdAt.
    for (const double value : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
             -std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(value);
        const auto created
            = MessageDraft::make(MessageChannel::messages, allowedNumber, "New.", std::nullopt, Instant{value});
        auto submitted = MessageDraft::make(MessageChannel::messages, allowedNumber, "New.", std::nullopt, clock.now());
        submitted.submittedAt = Instant{value};
        auto edited = draftWithId(kept);
        edited.createdAt = Instant{value};

        // insertDraft answers false, and updateDraft silently ignores the edit. The checks below
        // show neither the list nor the file bytes changed.
        EXPECT_FALSE(store->insertDraft(created));
        EXPECT_FALSE(store->insertDraft(submitted));
        store->updateDraft(edited);
    }

    EXPECT_EQ(store->drafts(), before);
    EXPECT_EQ(readBytes(outboxFile), onDisk);
    // Automatic stays on and no error is set, because a refusal is not a disk failure.
    EXPECT_TRUE(store->automatic()) << "nothing failed on disk";
    EXPECT_EQ(store->error(), std::nullopt);

    // A planned time is cleared by the edit, so it never reaches the file.
    auto edited = draftWithId(kept);
    edited.body = "Edited.";
    edited.sendAfter = Instant{std::numeric_limits<double>::infinity()};
    store->updateDraft(edited);
    // The infinite sendAfter did not block the update.
    EXPECT_EQ(storedDraftWithId(kept).body, "Edited.");

    stopStore();
    // A restart loads the file without error and finds the one draft, so the file stayed readable.
    startStore();
    EXPECT_EQ(store->error(), std::nullopt);
    EXPECT_EQ(store->drafts().size(), 1u);
}

TEST_F(OutboxStoreTest, OperationsOnUnknownDraftsDoNothing)
{
    startSendingStore();
    store->addDraft("Only one.");
    const auto before = store->drafts();
    const auto unknown = MessageDraft::make(MessageChannel::messages, allowedNumber, "Ghost.");

    // Update, hand-off and cancel with an id that was never stored change nothing, set no error
    // and withdraw no notification.
    store->updateDraft(unknown);
    store->recordHandOff(unknown.id, "Opened.");
    store->cancelDraft(unknown.id);

    EXPECT_EQ(store->drafts(), before);
    EXPECT_EQ(store->error(), std::nullopt);
    EXPECT_TRUE(notifications.withdrawn.empty());
}

TEST_F(OutboxStoreTest, NoOperationClearsTheErrorSentence)
{
    startStore();
    // Neither addDraft nor save clears a sentence set this way.
    store->setError("Could not open WhatsApp.");

    store->addDraft("Fine.");
    store->save();

    EXPECT_EQ(store->error(), "Could not open WhatsApp.");
}

TEST_F(OutboxStoreTest, PublishedFieldsNotifyAndReadAsQtValues)
{
    startStore();
    int draftsChanges = 0;
    int automaticChanges = 0;
    int recipientChanges = 0;
    int errorChanges = 0;
    QObject::connect(store.get(), &OutboxStore::draftsChanged, [&] { ++draftsChanges; });
    QObject::connect(store.get(), &OutboxStore::automaticChanged, [&] { ++automaticChanges; });
    QObject::connect(store.get(), &OutboxStore::allowedRecipientsChanged, [&] { ++recipientChanges; });
    QObject::connect(store.get(), &OutboxStore::errorChanged, [&] { ++errorChanges; });

    store->addDraft("Grüße");
    store->setProperty("automatic", true);
    // The recipient is stored in lower case, as the later checks show.
    store->allowRecipient("Anna@Example.com");
    // Setting dailyLimit as a Qt property also saves it under "limit" in the file.
    store->setProperty("dailyLimit", 4);
    store->setError("Could not open WhatsApp.");
    EXPECT_EQ(store->property("error").toString(), QStringLiteral("Could not open WhatsApp."));
    store->clearError();

    // addDraft may notify more than once, so only at least one notification is required. The error
    // notifies once for the set and once for the clear.
    EXPECT_GE(draftsChanges, 1);
    EXPECT_EQ(automaticChanges, 1);
    EXPECT_EQ(recipientChanges, 1);
    EXPECT_EQ(errorChanges, 2);
    EXPECT_TRUE(store->automatic());
    EXPECT_EQ(store->allowedRecipients(), std::set<std::string>{"anna@example.com"});
    EXPECT_EQ(store->dailyLimit(), 4);
    EXPECT_EQ(store->error(), std::nullopt);
    // No error reads as a null QString through the property.
    EXPECT_TRUE(store->property("error").toString().isNull());
    EXPECT_EQ(store->property("allowedRecipients").toStringList(), QStringList{QStringLiteral("anna@example.com")});
    EXPECT_EQ(outboxJson().at("limit"), 4) << "the limit saves itself";
    const auto published = store->property("drafts").toList();
    ASSERT_EQ(published.size(), 1);
    const auto draft = published.front().toMap();
    EXPECT_EQ(draft.value(QStringLiteral("body")).toString(), QStringLiteral("Grüße"));
    EXPECT_EQ(draft.value(QStringLiteral("state")).toString(), QStringLiteral("draft"));
    EXPECT_EQ(draft.value(QStringLiteral("id")).toString().toStdString(), store->drafts().front().id.text());
    // A draft with no plan publishes sendAfter as an invalid QVariant, not as a zero time.
    EXPECT_FALSE(draft.value(QStringLiteral("sendAfter")).isValid());
}
