// The application's store of where messages go: the route read from the
// runner's settings file at start-up, each choice written back, and the
// sentences for a file that cannot be read or written.
#include "FailingFileSystem.h"
#include "FakeKdeConnectPhones.h"
#include "Messages/MessagesRouteStore.h"
#include "MessagesRoute.h"
#include "TestFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace tessimor;

namespace {

// A phone route shared by the tests below. Its kind is kdeConnect, so the expectations for
// sendsFromPhone and reaches switch on it.
const MessagesRoute phoneRoute{MessagesRoute::kdeConnect, "a1b2c3d4e5f60718", "Pixel 7"};

// Each test gets a fresh folder, a file system that can be told to fail chosen calls, fake phones,
// and counters for the store's two signals.
class MessagesRouteStoreTest : public testing::Test {
protected:
    TestFolder folder;
    FailingFileSystem fileSystem;
    FakeKdeConnectPhones phones;
    std::unique_ptr<MessagesRouteStore> store;
    // Neither counter is reset by start(), so each one totals the signals from every store started
    // in the same test.
    int routeChanges = 0;
    int errorChanges = 0;

    std::filesystem::path settingsFile() const { return folder.path() / "config/TessimorMessages/settings.json"; }

    void writeSettings(const std::string& bytes) const
    {
        // The folder is created here so the bytes are placed directly, without going through the
        // store's own save.
        std::filesystem::create_directories(settingsFile().parent_path());
        folder.write("config/TessimorMessages/settings.json", bytes, 0600);
    }

    // Replaces any earlier store, so each call is a fresh start-up that reads the settings file
    // again. Passing std::nullopt models a missing config home.
    MessagesRouteStore& start(std::optional<std::filesystem::path> file)
    {
        store = std::make_unique<MessagesRouteStore>(
            fileSystem, std::move(file), folder.path() / "data/TessimorMessages/sent.jsonl", phones);
        // The connections are made only after the constructor returns, so anything the store emits
        // while reading the file at start-up is not counted.
        QObject::connect(store.get(), &MessagesRouteStore::routeChanged, [this] { ++routeChanges; });
        QObject::connect(store.get(), &MessagesRouteStore::errorChanged, [this] { ++errorChanges; });
        return *store;
    }
    MessagesRouteStore& start() { return start(settingsFile()); }
};

} // namespace

TEST_F(MessagesRouteStoreTest, StartsWithTheRouteTheFileHoldsAndRecordsWithoutOne)
{
    // With no file at all, the route is the default record route, there is no error, and the check
    // below shows that reading creates nothing.
    start();
    EXPECT_EQ(store->route(), MessagesRoute{}) << "no file is the record route, as the runner reads it";
    EXPECT_FALSE(store->error());
    EXPECT_FALSE(std::filesystem::exists(settingsFile())) << "reading writes nothing";

    // Each route is written in its encoded form and read back by a new store. sendsFromPhone is
    // true only for the kdeConnect kind.
    for (const auto& route : {MessagesRoute{}, phoneRoute}) {
        writeSettings(route.encoded());
        start();
        EXPECT_EQ(store->route(), route);
        EXPECT_EQ(store->sendsFromPhone(), route.kind == MessagesRoute::kdeConnect);
        EXPECT_FALSE(store->error());
    }
}

TEST_F(MessagesRouteStoreTest, AFileThatCannotBeReadIsNoRouteAndSaysSo)
{
    // Every case leaves a settings file the store must refuse. The "longer" case follows valid
    // JSON with maximumBytes spaces, so the total exceeds the limit even though the content would
    // parse. The link points at a valid record route, yet it is still refused.
    const std::vector<std::pair<const char*, std::function<void()>>> cases{
        {"not JSON", [this] { writeSettings("{\"route\":"); }},
        {"another route", [this] { writeSettings(R"({"route":"carrier pigeon"})"); }},
        {"a phone without its name", [this] { writeSettings(R"({"route":"kdeconnect","device":"a1b2"})"); }},
        {"longer than the runner reads",
            [this] { writeSettings(R"({"route":"record"})" + std::string(MessagesRoute::maximumBytes, ' ')); }},
        {"a folder in its place", [this] { std::filesystem::create_directories(settingsFile()); }},
        {"a link to a valid file",
            [this] {
                folder.write("elsewhere.json", MessagesRoute{}.encoded());
                std::filesystem::create_directories(settingsFile().parent_path());
                std::filesystem::create_symlink(folder.path() / "elsewhere.json", settingsFile());
            }},
        // A pipe no one writes to would hold the start-up up forever if read.
        {"a pipe",
            [this] {
                std::filesystem::create_directories(settingsFile().parent_path());
                ASSERT_EQ(::mkfifo(settingsFile().c_str(), 0600), 0);
            }},
        {"a read that fails",
            [this] {
                writeSettings(MessagesRoute{}.encoded());
                // The file itself is valid, so the injected EIO on reading is the only reason it
                // is unreadable.
                fileSystem.failCall(FileSystemCall::readFile, 1, EIO);
            }},
    };
    for (const auto& [name, make] : cases) {
        SCOPED_TRACE(name);
        // Clears what the previous case left behind. Otherwise, for example, the folder or pipe at
        // the settings path would stand in the way of the next case.
        std::filesystem::remove_all(folder.path() / "config");
        make();
        start();
        // An empty route means no route at all, which is distinct from the default record route
        // that a missing file gives.
        EXPECT_FALSE(store->route()) << "never taken for the record route";
        EXPECT_FALSE(store->sendsFromPhone());
        EXPECT_EQ(store->error(), MessagesRouteStore::unreadable(settingsFile()));
    }
}

TEST_F(MessagesRouteStoreTest, ChoosingWritesThePrivateFileAndPublishesEachChangeOnce)
{
    start();
    // A successful choice returns true, emits routeChanged once, and writes the file with mode
    // 0600 inside a folder with mode 0700.
    ASSERT_TRUE(store->choose(phoneRoute));
    EXPECT_EQ(store->route(), phoneRoute);
    EXPECT_TRUE(store->sendsFromPhone());
    EXPECT_EQ(routeChanges, 1);
    EXPECT_EQ(errorChanges, 0);
    EXPECT_EQ(MessagesRoute::decode(readBytes(settingsFile())), phoneRoute) << "the runner reads what was chosen";
    struct stat status { };
    ASSERT_EQ(::stat(settingsFile().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(settingsFile().parent_path().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);

    // Choosing the route already in effect still succeeds but emits no second routeChanged.
    ASSERT_TRUE(store->choose(phoneRoute));
    EXPECT_EQ(routeChanges, 1) << "the same route again is no change";
    ASSERT_TRUE(store->choose(MessagesRoute{}));
    EXPECT_EQ(routeChanges, 2);
    EXPECT_EQ(MessagesRoute::decode(readBytes(settingsFile())), MessagesRoute{});

    // A new store reads the file the previous choice wrote.
    start();
    EXPECT_EQ(store->route(), MessagesRoute{}) << "the next start reads the last choice";
}

TEST_F(MessagesRouteStoreTest, ChoosingAgainAfterAnUnreadableFileWritesANewOne)
{
    writeSettings("not a route");
    start();
    ASSERT_TRUE(store->error());

    ASSERT_TRUE(store->choose(MessagesRoute{}));
    EXPECT_EQ(store->route(), MessagesRoute{});
    EXPECT_FALSE(store->error());
    EXPECT_EQ(routeChanges, 1);
    // Only the clearing is counted, because the unreadable error was set during construction,
    // before the connection existed.
    EXPECT_EQ(errorChanges, 1);
    EXPECT_EQ(MessagesRoute::decode(readBytes(settingsFile())), MessagesRoute{});
}

TEST_F(MessagesRouteStoreTest, AChoiceThatCannotBeSavedLeavesTheRouteInEffect)
{
    writeSettings(MessagesRoute{}.encoded());
    start();
    // The rename fails, so the new file never replaces the old one on disk.
    fileSystem.failCall(FileSystemCall::rename, 1, EIO);

    EXPECT_FALSE(store->choose(phoneRoute));
    EXPECT_EQ(store->route(), MessagesRoute{}) << "the screen shows what the runner will do";
    EXPECT_EQ(routeChanges, 0);
    EXPECT_EQ(store->error(), MessagesRouteStore::notSaved);
    EXPECT_EQ(MessagesRoute::decode(readBytes(settingsFile())), MessagesRoute{});

    // The injected failure has already been used, so this attempt saves and clears the notSaved
    // error.
    ASSERT_TRUE(store->choose(phoneRoute)) << "the next choice is written";
    EXPECT_FALSE(store->error());
}

TEST_F(MessagesRouteStoreTest, WithoutAConfigHomeNothingCanBeChosen)
{
    // Without a settings path there is no route and a noConfigHome error, and choose refuses even
    // the record route.
    start(std::nullopt);
    EXPECT_FALSE(store->route());
    EXPECT_EQ(store->error(), MessagesRouteStore::noConfigHome);
    EXPECT_FALSE(store->choose(MessagesRoute{}));
    EXPECT_FALSE(store->route());
}

TEST_F(MessagesRouteStoreTest, OnlyPhoneNumbersAreReachedBySms)
{
    start();
    for (const auto& route : {MessagesRoute{}, phoneRoute}) {
        ASSERT_TRUE(store->choose(route));
        const bool sms = route.kind == MessagesRoute::kdeConnect;
        // A phone number is reached on both routes. The email address is reached only when sms is
        // false, that is, on the record route.
        EXPECT_TRUE(store->reaches("+14155550100"));
        EXPECT_EQ(store->reaches("ada@example.com"), !sms);
    }
}

TEST(MessagesRouteStoreSentences, AreTheSystemsOwnWords)
{
    // The sentences are compared word for word, and unreadable embeds the path it is given.
    EXPECT_EQ(MessagesRouteStore::unreadable("/home/ada/.config/TessimorMessages/settings.json"),
        "The delivery settings file /home/ada/.config/TessimorMessages/settings.json cannot be read, so every message "
        "fails until you choose where messages go.");
    EXPECT_EQ(MessagesRouteStore::notSaved,
        "Could not save where messages go. Messages still go where this screen showed before.");
    EXPECT_EQ(MessagesRouteStore::noConfigHome,
        "Tessimor cannot keep where messages go: neither XDG_CONFIG_HOME nor HOME is an absolute path, so every "
        "message fails.");
    EXPECT_EQ(MessagesRouteStore::cannotReceiveSms, "An email address cannot receive SMS.");
}
