/*
 * Tests how the outbox store reads and writes its JSON file. It covers the encode and decode round
 * trip, the first start, clamping of the daily limit, and recovery of drafts left sending. It also
 * covers rejecting and preserving files that cannot be used, removing leftover temporary files,
 * owner-only permissions, and how a failed save stops automatic sending. Most tests place bytes on
 * disk with placeOutboxFile, start the store, then check both the store's in-memory state and the
 * file through outboxJson, readBytes and namesIn. The fake fileSystem injects errno failures into
 * chosen calls to drive the error paths of start and save. Looping tests stop the store between
 * cases, and most also remove the folder.
 */
#include "JsonFields.h"
#include "JsonWriter.h"
#include "OutboxStoreFixture.h"

#include <cerrno>

using namespace tessimor;

namespace {

// Fixed id, so a test can find the placed draft again through Uuid::parse; draftJson uses it
// unless a case passes another id.
const std::string draftId = "0F3C2A4E-1B2D-4C5E-8F90-A1B2C3D4E5F6";

// Builds one complete draft record in the file's layout, varying only state and id. It carries a
// submittedAt and the note "Earlier." so tests can see whether loading keeps or replaces them.
std::string draftJson(const std::string& state, const std::string& id = draftId)
{
    return R"({"id":")" + id + R"(","channel":"messages","recipient":"+14155550100","body":"Hello",)" + R"("state":")"
        + state + R"(","createdAt":799990000.5,"submittedAt":799999000,"note":"Earlier."})";
}

// The limit is pasted in unquoted, so a case can write "3.5", a negative number or a huge number
// as raw JSON. The one allowed recipient is the number used in draftJson.
std::string outboxFileWith(const std::string& drafts, const std::string& limit = "3")
{
    return R"({"drafts":[)" + drafts + R"(],"recipients":["+14155550100"],"limit":)" + limit + "}";
}

} // namespace

TEST(OutboxStoreSaved, WritesDraftsRecipientsAndLimitAndReadsThemBack)
{
    OutboxStore::Saved saved;
    // The Saved value is built directly, with no store involved, so only the file format is
    // exercised.
    saved.drafts.push_back(
        MessageDraft::make(MessageChannel::whatsapp, "+4915510000", "Hi", std::nullopt, Instant{1.5}));
    saved.recipients = {"+14155550100", "anna@example.com"};
    saved.limit = 7;

    JsonWriter writer;
    OutboxFile::encode(writer, saved);
    // The test relies on finished() holding a value after a complete encode; value() would throw
    // otherwise.
    const auto json = nlohmann::json::parse(writer.finished().value());

    // Exactly three top-level keys, so nothing beyond drafts, recipients and limit is written.
    EXPECT_EQ(json.size(), 3u);
    EXPECT_EQ(json.at("recipients"), nlohmann::json::array({"+14155550100", "anna@example.com"}));
    EXPECT_EQ(json.at("limit"), 7);
    EXPECT_EQ(json.at("drafts").size(), 1u);
    // Decoding the dumped JSON must give back an equal Saved, so any field that encode writes must
    // also be read by decode.
    EXPECT_EQ(OutboxFile::decode(json.dump()), saved);
}

TEST_F(OutboxStoreTest, FirstStartCreatesAnOwnerOnlyFolderAndWritesNoFile)
{
    startStore();

    // Both the data home and the outbox folder are created with mode 0700 at start.
    EXPECT_EQ(permissionsOf(dataHome), 0700u);
    EXPECT_EQ(permissionsOf(outboxFolder), 0700u);
    // With no file on disk, start leaves the folder empty rather than writing the defaults.
    EXPECT_TRUE(namesIn(outboxFolder).empty());
    EXPECT_TRUE(store->drafts().empty());
    EXPECT_TRUE(store->allowedRecipients().empty());
    // Three is the default daily limit when nothing has been loaded.
    EXPECT_EQ(store->dailyLimit(), 3);
    EXPECT_FALSE(store->automatic());
    EXPECT_EQ(store->error(), std::nullopt);
    EXPECT_EQ(clock.sleeperCount(), 1u) << "the send loop runs";
}

TEST_F(OutboxStoreTest, TheDailyLimitIsClampedToOneToTenAndWrittenBackAtStart)
{
    // Each pair is the limit written to the file and the value the store must end up with. Values
    // below 1, including 0 and -4, become 1. Values above 10 become 10, including one far too
    // large for an int, and none of them counts as a load error.
    const std::vector<std::pair<std::string, int>> cases = {
        {"0", 1},
        {"25", 10},
        {"-4", 1},
        {"1", 1},
        {"10", 10},
        {"7", 7},
        {"9223372036854775807", 10},
    };
    for (const auto& [written, loaded] : cases) {
        SCOPED_TRACE("limit " + written);
        // placeOutboxFile replaces the file for each case, so every start reads only that case's
        // limit.
        placeOutboxFile(outboxFileWith(draftJson("draft"), written));

        startStore();

        EXPECT_EQ(store->dailyLimit(), loaded);
        // The clamped value, not the written one, is what the file holds after start, so start
        // saves the corrected limit.
        EXPECT_EQ(outboxJson().at("limit"), loaded);
        EXPECT_EQ(store->error(), std::nullopt);
        stopStore();
    }
}

TEST_F(OutboxStoreTest, ADraftLeftSendingLoadsAsUncertainAndIsRewrittenAtOnce)
{
    const std::string otherId = "1A2B3C4D-0000-4000-8000-000000000001";
    // Two drafts in one file: only the one left sending should change, while the submitted one is
    // the control.
    placeOutboxFile(outboxFileWith(draftJson("sending") + "," + draftJson("submitted", otherId)));
    const auto recovered = Uuid::parse(draftId).value();

    startStore();

    const auto& draft = draftWithId(recovered);
    EXPECT_EQ(draft.state, MessageState::uncertain);
    EXPECT_EQ(draft.note, OutboxStore::closedWhileSending);
    EXPECT_EQ(draft.submittedAt, Instant{799999000}) << "it still counts against the daily limit";
    // The file already holds the uncertain draft, so the recovery was saved during start rather
    // than waiting for the next change.
    EXPECT_EQ(storedDraftWithId(recovered), draft);
    EXPECT_EQ(draftWithId(Uuid::parse(otherId).value()).state, MessageState::submitted);
    // A submitted draft keeps its own earlier note; only the sending draft gets
    // closedWhileSending.
    EXPECT_EQ(draftWithId(Uuid::parse(otherId).value()).note, "Earlier.");
    EXPECT_EQ(store->error(), std::nullopt);
}

TEST_F(OutboxStoreTest, StartUpRewritesTheFileEvenWhenNothingChanged)
{
    // dump(4) indents the JSON, so the store's rewrite gives different bytes that still parse to
    // the same value.
    const std::string spacious = nlohmann::json::parse(outboxFileWith(draftJson("queued"))).dump(4);
    // A looser 0644 mode on the placed file lets the test see start tighten it.
    placeOutboxFile(spacious, 0644);

    startStore();

    // The bytes differ while the parsed JSON is equal, which shows start rewrote an unchanged
    // file. The rewrite also sets the mode to 0600.
    EXPECT_NE(readBytes(outboxFile), spacious);
    EXPECT_EQ(outboxJson(), nlohmann::json::parse(spacious));
    EXPECT_EQ(permissionsOf(outboxFile), 0600u);
    EXPECT_FALSE(store->automatic()) << "automatic sending is off after every start";
}

TEST_F(OutboxStoreTest, AnUndecodableFileIsRejectedWholeAndPreservedBeforeTheNextSaveReplacesIt)
{
    // Each case breaks the file in one way: an unknown state or channel, a missing top-level key,
    // a wrong type, a draft without a note, truncated JSON, or an empty file. Any one of these
    // rejects the whole file.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"unknown state", outboxFileWith(draftJson("paused"))},
        {"unknown channel", outboxFileWith(draftJson("draft").replace(draftJson("draft").find("messages"), 8, "sms"))},
        {"missing limit", R"({"drafts":[],"recipients":[]})"},
        {"missing recipients", R"({"drafts":[],"limit":3})"},
        {"missing drafts", R"({"recipients":[],"limit":3})"},
        {"limit not an integer", outboxFileWith(draftJson("draft"), "3.5")},
        {"recipient not a string", R"({"drafts":[],"recipients":[7],"limit":3})"},
        {"draft without note",
            outboxFileWith(R"({"id":")" + draftId + R"(","channel":"messages","recipient":"","body":"",)"
                + R"("state":"draft","createdAt":1})")},
        {"not JSON", "{\"drafts\":["},
        {"empty", ""},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        placeOutboxFile(bytes);

        startStore();

        // After a rejected file the store falls back to the defaults: no drafts, no recipients,
        // limit 3.
        EXPECT_EQ(store->error(), OutboxStore::loadFailed);
        EXPECT_TRUE(store->drafts().empty());
        EXPECT_TRUE(store->allowedRecipients().empty());
        EXPECT_EQ(store->dailyLimit(), 3);
        EXPECT_EQ(readBytes(outboxFile), bytes) << "nothing is written at start";
        EXPECT_EQ(clock.sleeperCount(), 1u) << "the send loop starts all the same";

        // The first save after a rejected load must first move the old bytes aside to
        // outbox.unreadable-1.json, then write the new file with the one fresh draft.
        store->addDraft("Fresh start.");

        EXPECT_EQ(readBytes(outboxFolder / "outbox.unreadable-1.json"), bytes);
        EXPECT_EQ(outboxJson().at("drafts").size(), 1u);
        // A successful save does not clear loadFailed; the error stays until something clears it.
        EXPECT_EQ(store->error(), OutboxStore::loadFailed) << "a later success leaves the sentence";
        store->save();
        // Exactly the new file and one preserved copy; a second save makes no further copy.
        EXPECT_EQ(namesIn(outboxFolder), (std::set<std::string>{"outbox.json", "outbox.unreadable-1.json"}));
        stopStore();
        // The whole folder is removed, so the next case again starts with no file and its
        // preserved copy is again number 1.
        std::filesystem::remove_all(outboxFolder);
    }
}

TEST_F(OutboxStoreTest, StartUpRemovesTheLeftoversOfASaveCutShortAndNothingElse)
{
    placeOutboxFile(outboxFileWith(draftJson("draft")));
    // A temporary file named like the store's own save of outbox.json, holding truncated JSON, as
    // a save cut short would leave it.
    writeBytes(outboxFolder / (".outbox.json." + draftId + ".tmp"), R"({"drafts":[)");
    // Near-miss names that start must not remove: the preserved copy, a file with the same prefix
    // but no .tmp suffix, and a .tmp file for another file name.
    const std::set<std::string> kept{"outbox.json", "outbox.unreadable-1.json", ".outbox.json.notes",
        ".settings-and-receipts.json." + draftId + ".tmp"};
    // outbox.json is skipped because placeOutboxFile already wrote it with a valid draft.
    for (const auto& name : kept)
        if (name != "outbox.json")
            writeBytes(outboxFolder / name, "kept");

    startStore();

    // Only the outbox temporary file is gone; every name in kept survives.
    EXPECT_EQ(namesIn(outboxFolder), kept);
    EXPECT_EQ(store->drafts().size(), 1u);
    EXPECT_EQ(store->error(), std::nullopt);
}

TEST_F(OutboxStoreTest, APreservedCopyNeverReplacesAnEarlierOne)
{
    // The folder is created by hand so an earlier preserved copy can be in place before the store
    // starts.
    std::filesystem::create_directories(outboxFolder);
    writeBytes(outboxFolder / "outbox.unreadable-1.json", "earlier");
    placeOutboxFile("later");

    startStore();
    // Adding even an empty draft triggers the save that preserves the rejected file. Since number
    // 1 is taken, the later bytes go to number 2.
    store->addDraft("");

    EXPECT_EQ(readBytes(outboxFolder / "outbox.unreadable-1.json"), "earlier");
    EXPECT_EQ(readBytes(outboxFolder / "outbox.unreadable-2.json"), "later");
}

TEST_F(OutboxStoreTest, AFileThatCannotBeReadIsRejectedAndPreservedLikeAnUndecodableOne)
{
    const std::string bytes = outboxFileWith(draftJson("queued"));
    placeOutboxFile(bytes);
    // A read failure with EIO is treated like bad content: the load fails, yet the intact bytes
    // are still preserved on the next save.
    fileSystem.failCall(FileSystemCall::readFile, 1, EIO);

    startStore();

    EXPECT_EQ(store->error(), OutboxStore::loadFailed);
    EXPECT_TRUE(store->drafts().empty());
    store->addDraft("");
    EXPECT_EQ(readBytes(outboxFolder / "outbox.unreadable-1.json"), bytes);
}

TEST_F(OutboxStoreTest, AnUnreadableFileThatCannotBeMovedAsideIsNeverOverwritten)
{
    placeOutboxFile("not an outbox");
    // The text is not JSON, so start rejects it and leaves it in place.
    startStore();
    ASSERT_EQ(readBytes(outboxFile), "not an outbox");

    // A failure of open or of rename with EACCES stops the move aside. Each loop turns automatic
    // sending on again so the case can show the failed save switching it off.
    for (const auto call : {FileSystemCall::open, FileSystemCall::rename}) {
        SCOPED_TRACE(std::string(nameOf(call)));
        store->setAutomatic(true);
        fileSystem.failCall(call, 1, EACCES);

        store->addDraft("Kept out.");

        // The draft is dropped from memory when its save fails, so the store never holds drafts
        // that exist nowhere on disk.
        EXPECT_TRUE(store->drafts().empty());
        EXPECT_FALSE(store->automatic());
        EXPECT_EQ(store->error(), OutboxStore::saveFailed);
        // Nothing else appears in the folder, and the unreadable file keeps its bytes.
        EXPECT_EQ(namesIn(outboxFolder), std::set<std::string>{"outbox.json"});
        EXPECT_EQ(readBytes(outboxFile), "not an outbox");
    }

    // Once the calls succeed, the pending preservation happens first and then the draft is saved.
    store->addDraft("Saved at last.");
    EXPECT_EQ(readBytes(outboxFolder / "outbox.unreadable-1.json"), "not an outbox");
    EXPECT_EQ(store->drafts().size(), 1u);
}

TEST_F(OutboxStoreTest, AFolderThatCannotBeCreatedKeepsTheDefaultsWritesNothingAndStillStartsTheLoop)
{
    // mkdir fails with EACCES, so the outbox folder cannot be created at start.
    fileSystem.failCall(FileSystemCall::mkdir, 1, EACCES);

    startStore();

    EXPECT_EQ(store->error(), OutboxStore::loadFailed);
    EXPECT_EQ(store->dailyLimit(), 3);
    EXPECT_FALSE(std::filesystem::exists(outboxFolder));
    // Not a single open is attempted once the folder cannot be made, so no file is read or
    // written.
    EXPECT_EQ(fileSystem.calls(FileSystemCall::open), 0);
    EXPECT_EQ(clock.sleeperCount(), 1u);
}

// Found by the simulation: a folder that could not be prepared for a moment
// at start made the first save replace the outbox and every draft in it.
TEST_F(OutboxStoreTest, AnOutboxInAFolderThatFailedAtStartIsPreservedBeforeTheNextSaveReplacesIt)
{
    // A submitted draft, so losing the file would also lose a record that counts against the daily
    // limit.
    const std::string bytes = outboxFileWith(draftJson("submitted"));
    // A failure of open or of fchmod during start makes the load fail while the file stays on disk
    // with valid contents.
    for (const auto call : {FileSystemCall::open, FileSystemCall::fchmod}) {
        SCOPED_TRACE(std::string(nameOf(call)));
        // Removed before each case so the preserved copy is number 1 again.
        std::filesystem::remove_all(outboxFolder);
        placeOutboxFile(bytes);
        fileSystem.failCall(call, 1, EIO);

        startStore();
        ASSERT_EQ(store->error(), OutboxStore::loadFailed);
        store->addDraft("");

        EXPECT_EQ(store->drafts().size(), 1u);
        // The valid but unloaded file is preserved rather than overwritten by the first save.
        EXPECT_EQ(readBytes(outboxFolder / "outbox.unreadable-1.json"), bytes);
        stopStore();
    }
}

// Found by the simulation: after a start whose folder could not be prepared,
// saves went on into a folder that was missing, or that a crash could take
// away with the drafts saved as sending in it.
TEST_F(OutboxStoreTest, AfterAStartWhoseFolderFailedTheFirstSavePreparesTheFolder)
{
    // One way a start can fail while preparing the folder, and how many fsync calls the first save
    // afterwards must make.
    struct Case {
        const char* name;
        FileSystemCall call;
        int error;
        int flushesOfTheSave; // the data home when the folder exists, the file, the folder
    };
    const std::vector<Case> cases{
        {"folder not created", FileSystemCall::mkdir, EACCES, 3},
        {"folder created, not recorded in the data home", FileSystemCall::fsync, EIO, 3},
    };
    for (const auto& [name, call, error, flushesOfTheSave] : cases) {
        SCOPED_TRACE(name);
        // The folder is removed and only the data home is recreated, so start must create the
        // folder itself.
        std::filesystem::remove_all(outboxFolder);
        std::filesystem::create_directories(dataHome);
        fileSystem.failCall(call, 1, error);
        startStore();
        ASSERT_EQ(store->error(), OutboxStore::loadFailed);
        // fsync calls are counted from here, so only the flushes of the save are compared.
        const int flushesBefore = fileSystem.calls(FileSystemCall::fsync);

        store->addDraft("Kept.");

        EXPECT_EQ(store->drafts().size(), 1u);
        EXPECT_EQ(outboxJson().at("drafts").size(), 1u);
        // Both cases expect three flushes, including the second, where the folder was created but
        // its entry in the data home was not flushed. So the first save prepares and flushes the
        // folder again rather than trusting what start left.
        EXPECT_EQ(fileSystem.calls(FileSystemCall::fsync) - flushesBefore, flushesOfTheSave);
        stopStore();
    }
}

TEST_F(OutboxStoreTest, ARelativeDataHomeLoadsNothingAndNeverWrites)
{
    const std::filesystem::path relative = "tessimor-relative-data-home";
    // Built directly, without the fixture's start helper, using a relative path.
    store = std::make_unique<OutboxStore>(relative, fileSystem, messages, notifications, clock);

    EXPECT_EQ(store->error(), OutboxStore::loadFailed);
    // save refuses at once and switches the error from loadFailed to saveFailed.
    EXPECT_FALSE(store->save());
    EXPECT_EQ(store->error(), OutboxStore::saveFailed);
    // Nothing is created under the relative name in the working directory.
    EXPECT_FALSE(std::filesystem::exists(relative));
}

TEST_F(OutboxStoreTest, EverySaveLeavesTheFileReadableByItsOwnerOnly)
{
    placeOutboxFile(outboxFileWith(draftJson("draft")), 0644);
    startStore();
    EXPECT_EQ(permissionsOf(outboxFile), 0600u);

    ::chmod(outboxFile.c_str(), 0644);
    store->addDraft("One more.");
    EXPECT_EQ(permissionsOf(outboxFile), 0600u);

    ::chmod(outboxFile.c_str(), 0666);
    EXPECT_TRUE(store->save());
    EXPECT_EQ(permissionsOf(outboxFile), 0600u);
}

TEST_F(OutboxStoreTest, AFailedSaveStopsSendingWithTheSaveSentence)
{
    startSendingStore();
    // Each of these calls is used by a save; failing any one of them with EIO must fail the whole
    // save.
    for (const auto call : {FileSystemCall::open, FileSystemCall::fchmod, FileSystemCall::write, FileSystemCall::fsync,
             FileSystemCall::rename}) {
        SCOPED_TRACE(std::string(nameOf(call)));
        // Automatic sending is switched back on and the error cleared before each case, so every
        // call is checked on its own.
        store->setAutomatic(true);
        store->clearError();
        fileSystem.failCall(call, 1, EIO);

        EXPECT_FALSE(store->save());

        EXPECT_FALSE(store->automatic());
        EXPECT_EQ(store->error(), OutboxStore::saveFailed);
    }
}

TEST_F(OutboxStoreTest, ARestartKeepsDraftsRecipientsAndLimitButNeverAutomaticSending)
{
    startSendingStore();
    // Both changes are saved as they happen, so stopping the store needs no extra save.
    store->setDailyLimit(5);
    store->addDraft("Remember me.");
    const auto drafts = store->drafts();
    stopStore();

    startStore();

    EXPECT_EQ(store->drafts(), drafts);
    EXPECT_EQ(store->allowedRecipients(), std::set<std::string>{allowedNumber});
    EXPECT_EQ(store->dailyLimit(), 5);
    // Automatic sending is on before the stop and off after the restart.
    EXPECT_FALSE(store->automatic());
    // The automatic flag is never written to the file, which is why a restart cannot restore it.
    EXPECT_FALSE(outboxJson().contains("automatic"));
}
