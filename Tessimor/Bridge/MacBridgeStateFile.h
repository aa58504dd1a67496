#pragma once

#include "MacBridgeLedger.h"
#include "Platform/FileSystem.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace tessimor {

// The bridge's folder in the data home, its lock and its state file. Holding
// the lock makes this the only user of the folder among all processes of the
// user. Once opening or saving failed, the state file can no longer be trusted:
// the object turns unhealthy for good and never writes again, so that what is
// on disk is preserved.
class MacBridgeStateFile {
public:
    // The record kept in the state file.
    struct Saved {
        std::set<std::string> allowed; // contacts in normalised form
        bool paused = false;
        MacBridgeLedger ledger;

        bool operator==(const Saved&) const = default;
    };

    // The three values to write, as their owner holds them: a save copies
    // none of them.
    struct SavedView {
        SavedView(const std::set<std::string>& contacts, bool isPaused, const MacBridgeLedger& receipts)
            : allowed(contacts)
            , paused(isPaused)
            , ledger(receipts)
        {
        }
        SavedView(const Saved& saved) // NOLINT(google-explicit-constructor): a record is also its own view
            : SavedView(saved.allowed, saved.paused, saved.ledger)
        {
        }

        const std::set<std::string>& allowed;
        bool paused;
        const MacBridgeLedger& ledger;
    };

    static constexpr std::string_view folderName = "TessimorMacBridge";
    static constexpr std::string_view stateFileName = "settings-and-receipts.json";
    static constexpr std::string_view lockFileName = "companion.lock";
    static constexpr size_t allowedLimit = 1000;

    // `dataHome` is the folder that holds the bridge's folder; it must be an
    // absolute path. `fileSystem` must outlive this object.
    MacBridgeStateFile(FileSystem& fileSystem, const std::filesystem::path& dataHome);
    ~MacBridgeStateFile();

    MacBridgeStateFile(const MacBridgeStateFile&) = delete;
    MacBridgeStateFile& operator=(const MacBridgeStateFile&) = delete;

    // Creates the folder (forced to 0700), takes the lock without waiting and
    // reads the state file. Answers the file's record, the defaults when there
    // is no file yet, or nothing when any step failed or the file is refused
    // (undecodable, more than `allowedLimit` contacts, a contact not in
    // normalised form). Never writes the state file. A failure, or a call while
    // already open, leaves the object unhealthy.
    std::optional<Saved> open();

    // Writes `saved` atomically and answers whether it is now on disk. Refuses
    // when not open or unhealthy; any false answer leaves the object unhealthy.
    bool save(const SavedView& saved);

    // Releases the lock. Also done when the object goes away.
    void close();

    // For a failure of the owner's start-up that makes the storage untrustworthy
    // as well: from now on nothing is written.
    void markUnhealthy();

    // The state file's JSON form: {"allowed": [...], "ledger": {...}, "paused": ...},
    // written straight from the values.
    static void encode(JsonWriter& writer, const SavedView& saved);
    // The record in a state file's bytes; nothing when they are not one. Only
    // the form is checked here, not the contacts.
    static std::optional<Saved> decode(const std::string& bytes);

    bool healthy() const { return healthy_; }
    const std::filesystem::path& folder() const { return folder_; }
    const std::filesystem::path& file() const { return file_; }

private:
    std::optional<Saved> openStorage();

    FileSystem& fileSystem_;
    std::filesystem::path folder_;
    std::filesystem::path file_;
    int lock_ = -1;
    bool healthy_ = true;
    size_t lastSize_ = 0; // of the file as last read or written, to size the next save
};

} // namespace tessimor
