/*
 * Tests the bridge's state file: the JSON record of allowed contacts, the pause flag and the
 * receipt ledger, plus the folder, lock and file modes around it. Encoding and decoding are
 * checked directly through stateFileText and stateFileRecord. The fixture tests build a
 * MacBridgeStateFile over a FailingFileSystem in a throwaway data home and call open() first,
 * because save() refuses without the lock that open() takes. Any refused or failed file leaves the
 * object unhealthy, after which save() writes nothing.
 */
#include "Bridge/MacBridgeStateFile.h"
#include "FailingFileSystem.h"
#include "JsonFields.h"
#include "StateFileSamples.h"
#include "TestFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tessimor;
using Saved = MacBridgeStateFile::Saved;

namespace {

// The smallest ledger the decoder accepts; a ledger object without "receipts" is refused.
const std::string emptyLedger = R"({"receipts":{}})";

// Builds a complete state file whose allowed list holds count distinct numbers starting at
// +49155100000. For example, count 2 gives "+49155100000" and "+49155100001".
std::string thousandPhoneNumbers(int count)
{
    std::string allowed;
    for (int index = 0; index < count; ++index)
        allowed += (index == 0 ? "\"+49155" : ",\"+49155") + std::to_string(100000 + index) + "\"";
    return R"({"allowed":[)" + allowed + R"(],"paused":false,"ledger":)" + emptyLedger + "}";
}

// Each test gets its own folder; the state file sits in the bridge folder under the data home,
// beside companion.lock.
class MacBridgeStateFileTest : public testing::Test {
protected:
    TestFolder folder;
    FailingFileSystem fileSystem;
    std::filesystem::path dataHome = folder.path() / "data";
    std::filesystem::path bridgeFolder = dataHome / "TessimorMacBridge";
    std::filesystem::path stateFile = bridgeFolder / "settings-and-receipts.json";

    // Creates the folder, writes the bytes as the state file and sets its mode. Tests can then
    // check that a refusal leaves a widened mode such as 0644 alone.
    void placeStateFile(const std::string& bytes, mode_t mode = 0600)
    {
        std::filesystem::create_directories(bridgeFolder);
        writeBytes(stateFile, bytes);
        ::chmod(stateFile.c_str(), mode);
    }
};

} // namespace

// stateFileText writes a single line with exactly three keys. The allowed set comes out as a JSON
// array in set order, and decoding the text gives back an equal record.
TEST(MacBridgeStateFileRecord, RoundTripsThroughCompactJsonWithAllowedAsAnArray)
{
    const Saved saved = sampleSaved(3);
    const std::string text = stateFileText(saved);

    EXPECT_EQ(stateFileRecord(text), saved);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    const auto json = nlohmann::json::parse(text);
    EXPECT_EQ(json.size(), 3u);
    EXPECT_EQ(json.at("allowed"), nlohmann::json(std::vector<std::string>(saved.allowed.begin(), saved.allowed.end())));
    EXPECT_EQ(json.at("paused"), true);
}

// Each refused text either drops one key or gives one a wrong JSON type: a string, number or
// object for allowed; a number or null for paused; a ledger without receipts; or an array for the
// whole file.
TEST(MacBridgeStateFileRecord, DecodingRequiresEveryKeyWithItsType)
{
    const std::vector<std::string> refused = {
        R"({"paused":false,"ledger":{"receipts":{}}})",
        R"({"allowed":[],"ledger":{"receipts":{}}})",
        R"({"allowed":[],"paused":false})",
        R"({"allowed":"+4915550000101","paused":false,"ledger":{"receipts":{}}})",
        R"({"allowed":[15550000101],"paused":false,"ledger":{"receipts":{}}})",
        R"({"allowed":{},"paused":false,"ledger":{"receipts":{}}})",
        R"({"allowed":[],"paused":0,"ledger":{"receipts":{}}})",
        R"({"allowed":[],"paused":null,"ledger":{"receipts":{}}})",
        R"({"allowed":[],"paused":false,"ledger":{}})",
        R"([])",
    };
    for (const auto& text : refused)
        EXPECT_THROW(stateFileRecord(text), JsonDecodingError) << text;

    const auto decoded = stateFileRecord(R"({"ledger":{"receipts":{}},"paused":true,"allowed":["a@b.co","a@b.co"]})");
    EXPECT_EQ(decoded.allowed, std::set<std::string>{"a@b.co"});
    EXPECT_TRUE(decoded.paused);
}

// Opening without a state file returns a default Saved and creates only the empty lock file, with
// the lock at 0600 and the folder at 0700.
TEST_F(MacBridgeStateFileTest, WithoutAStateFileOpensWithDefaultsAndWritesNone)
{
    MacBridgeStateFile storage(fileSystem, dataHome);

    EXPECT_EQ(storage.open(), Saved{});

    EXPECT_TRUE(storage.healthy());
    EXPECT_EQ(storage.file(), stateFile);
    EXPECT_EQ(namesIn(bridgeFolder), std::set<std::string>{"companion.lock"});
    EXPECT_EQ(readBytes(bridgeFolder / "companion.lock"), "");
    EXPECT_EQ(permissionsOf(bridgeFolder / "companion.lock"), 0600u);
    EXPECT_EQ(permissionsOf(bridgeFolder), 0700u);
}

// Only names of the form .settings-and-receipts.json.<uuid>.tmp count as leftovers of an
// interrupted save. A .bak file, another file's .tmp and unrelated files all survive opening.
TEST_F(MacBridgeStateFileTest, OpeningRemovesTheLeftoversOfASaveCutShortAndNothingElse)
{
    placeStateFile(encodeJson(sampleSaved(2)));
    const std::string uuid = "0F3C2A4E-1B2D-4C5E-8F90-A1B2C3D4E5F6";
    writeBytes(bridgeFolder / (".settings-and-receipts.json." + uuid + ".tmp"), R"({"allowed":[)");
    const std::set<std::string> kept{"companion.lock", "settings-and-receipts.json", "notes.txt",
        ".settings-and-receipts.json.bak", ".outbox.json." + uuid + ".tmp"};
    for (const auto& name : kept)
        if (name != "settings-and-receipts.json")
            writeBytes(bridgeFolder / name, "");

    MacBridgeStateFile storage(fileSystem, dataHome);

    EXPECT_EQ(storage.open(), sampleSaved(2));
    EXPECT_EQ(namesIn(bridgeFolder), kept);
}

// The inner scope destroys the first object, releasing its lock, before the second opens.
TEST_F(MacBridgeStateFileTest, LoadsWhatAnEarlierSaveWrote)
{
    {
        MacBridgeStateFile first(fileSystem, dataHome);
        ASSERT_TRUE(first.open());
        ASSERT_TRUE(first.save(sampleSaved(4)));
    }
    MacBridgeStateFile second(fileSystem, dataHome);

    EXPECT_EQ(second.open(), sampleSaved(4));
}

// 1000 contacts is the largest count accepted; the refusal cases below show that 1001 is refused.
TEST_F(MacBridgeStateFileTest, AcceptsExactlyTheLimitOfNormalisedContacts)
{
    placeStateFile(thousandPhoneNumbers(1000));
    MacBridgeStateFile storage(fileSystem, dataHome);

    const auto saved = storage.open();

    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->allowed.size(), 1000u);
    EXPECT_TRUE(storage.healthy());
}

// Covers every kind of file the bridge would not have written: invalid or empty JSON, a missing
// key, an unknown receipt state, too many contacts, contacts not in normalised form, or invalid
// UTF-8. Each opens as nullopt, marks storage unhealthy and blocks save(). The file's bytes, its
// 0644 mode and the folder's names stay unchanged.
TEST_F(MacBridgeStateFileTest, RefusesAStateFileItWouldNeverHaveWrittenAndLeavesItUntouched)
{
    // "delivered" is not a receipt state the decoder knows.
    const std::string ledgerWithUnknownState
        = R"({"receipts":{"d1":{"id":"d1","accountId":"0123456789abcdef0123456789abcdef",)"
          R"("state":"delivered","acknowledged":false}}})";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"invalid JSON", R"({"allowed":[],"paused":false,)"},
        {"empty file", ""},
        {"missing key", R"({"allowed":[],"paused":false})"},
        {"unknown receipt state", R"({"allowed":[],"paused":false,"ledger":)" + ledgerWithUnknownState + "}"},
        {"1001 contacts", thousandPhoneNumbers(1001)},
        {"phone number with spaces", R"({"allowed":["+49 155 5000 0101"],"paused":false,"ledger":{"receipts":{}}})"},
        {"upper-case e-mail address", R"({"allowed":["Friend@Example.com"],"paused":false,"ledger":{"receipts":{}}})"},
        {"empty contact", R"({"allowed":[""],"paused":false,"ledger":{"receipts":{}}})"},
        {"not UTF-8", "{\"allowed\":[\"\xff\"],\"paused\":false,\"ledger\":{\"receipts\":{}}}"},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        placeStateFile(bytes, 0644);
        MacBridgeStateFile storage(fileSystem, dataHome);

        EXPECT_EQ(storage.open(), std::nullopt);
        EXPECT_FALSE(storage.healthy());
        EXPECT_FALSE(storage.save(Saved{}));

        EXPECT_EQ(readBytes(stateFile), bytes);
        EXPECT_EQ(permissionsOf(stateFile), 0644u);
        EXPECT_EQ(namesIn(bridgeFolder), (std::set<std::string>{"companion.lock", "settings-and-receipts.json"}));
    }
}

// A directory in the state file's place cannot be read as a file, so opening fails.
TEST_F(MacBridgeStateFileTest, RefusesAStateFileThatCannotBeRead)
{
    std::filesystem::create_directories(stateFile);
    MacBridgeStateFile storage(fileSystem, dataHome);

    EXPECT_EQ(storage.open(), std::nullopt);
    EXPECT_FALSE(storage.healthy());
}

// Saving resets the state file to 0600 and the folder to 0700 even after both were widened, and
// leaves no temporary file behind.
TEST_F(MacBridgeStateFileTest, SaveLeavesFile0600AndFolder0700EvenWhenWidenedBefore)
{
    placeStateFile(encodeJson(sampleSaved(1)), 0666);
    ::chmod(bridgeFolder.c_str(), 0777);
    MacBridgeStateFile storage(fileSystem, dataHome);
    ASSERT_EQ(storage.open(), sampleSaved(1));

    ASSERT_TRUE(storage.save(sampleSaved(2)));

    EXPECT_EQ(decodeJson<Saved>(readBytes(stateFile)), sampleSaved(2));
    EXPECT_EQ(permissionsOf(stateFile), 0600u);
    EXPECT_EQ(permissionsOf(bridgeFolder), 0700u);
    EXPECT_EQ(namesIn(bridgeFolder), (std::set<std::string>{"companion.lock", "settings-and-receipts.json"}));
}

// A symbolic link in place of the bridge folder, or of companion.lock, makes opening fail. Nothing
// is written into the folder the link points to.
TEST_F(MacBridgeStateFileTest, RefusesLinksPlantedForItsFolderOrItsLockAndWritesNothingBehindThem)
{
    const auto elsewhere = folder.path() / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    std::filesystem::create_directories(dataHome);
    {
        SCOPED_TRACE("the folder");
        std::filesystem::create_directory_symlink(elsewhere, bridgeFolder);
        MacBridgeStateFile storage(fileSystem, dataHome);

        EXPECT_EQ(storage.open(), std::nullopt);
        EXPECT_FALSE(storage.healthy());
        EXPECT_FALSE(storage.save(sampleSaved(1)));
        EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
        // Removing the link lets the second block create a real folder in its place.
        std::filesystem::remove(bridgeFolder);
    }
    {
        SCOPED_TRACE("the lock file");
        std::filesystem::create_directories(bridgeFolder);
        std::filesystem::create_symlink(elsewhere / "lock", bridgeFolder / "companion.lock");
        MacBridgeStateFile storage(fileSystem, dataHome);

        EXPECT_EQ(storage.open(), std::nullopt);
        EXPECT_FALSE(storage.healthy());
        EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    }
}

// An empty or relative data home is refused before any directory is made, as the mkdir count of
// zero shows.
TEST_F(MacBridgeStateFileTest, RefusesADataHomeThatIsNotAnAbsolutePath)
{
    for (const std::filesystem::path relative : {"", "data"}) {
        MacBridgeStateFile storage(fileSystem, relative);

        EXPECT_EQ(storage.open(), std::nullopt);
        EXPECT_FALSE(storage.healthy());
    }
    EXPECT_EQ(fileSystem.calls(FileSystemCall::mkdir), 0);
}

// save() needs the lock that open() takes and close() releases; without that lock no state file
// appears.
TEST_F(MacBridgeStateFileTest, WritesNothingWithoutHoldingTheLock)
{
    MacBridgeStateFile notOpened(fileSystem, dataHome);
    EXPECT_FALSE(notOpened.save(sampleSaved(1)));

    MacBridgeStateFile closed(fileSystem, dataHome);
    ASSERT_TRUE(closed.open());
    closed.close();
    EXPECT_FALSE(closed.save(sampleSaved(1)));

    EXPECT_FALSE(std::filesystem::exists(stateFile));
}

// A byte 0xff is not valid UTF-8, so encoding fails. From then on the object stays unhealthy,
// later saves make no file-system call at all, and version 1 stays on disk.
TEST_F(MacBridgeStateFileTest, AfterAFailedSaveNeverWritesAgain)
{
    placeStateFile(encodeJson(sampleSaved(1)));
    MacBridgeStateFile storage(fileSystem, dataHome);
    ASSERT_TRUE(storage.open());
    Saved unencodable = sampleSaved(2);
    unencodable.allowed.insert("\xff");

    EXPECT_FALSE(storage.save(unencodable));
    // Clearing the log here lets the next checks prove that the second save touched nothing.
    fileSystem.clearLog();

    EXPECT_FALSE(storage.healthy());
    EXPECT_FALSE(storage.save(sampleSaved(3)));
    EXPECT_TRUE(fileSystem.log().empty());
    EXPECT_EQ(decodeJson<Saved>(readBytes(stateFile)), sampleSaved(1));
}

// markUnhealthy() lets the owner stop all later writes on an object that opened fine.
TEST_F(MacBridgeStateFileTest, MarkedUnhealthyByItsOwnerItNeverWrites)
{
    MacBridgeStateFile storage(fileSystem, dataHome);
    ASSERT_TRUE(storage.open());

    storage.markUnhealthy();

    EXPECT_FALSE(storage.save(sampleSaved(1)));
    EXPECT_FALSE(std::filesystem::exists(stateFile));
}
