#pragma once

#include "MacBridgeLedger.h"
#include "Platform/FileSystem.h"

#include <nlohmann/json_fwd.hpp>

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

    static constexpr std::string_view folderName = "TessimorMacBridge";
    static constexpr std::string_view stateFileName = "settings-and-receipts.json";
    static constexpr std::string_view lockFileName = "companion.lock";
    static constexpr size_t allowedLimit = 1000;

    // The record in the state file's bytes, exactly as `open` accepts it:
    // nothing when they cannot be decoded or hold more than `allowedLimit`
    // contacts or a contact not in normalised form.
    static std::optional<Saved> decode(std::string_view bytes);
    // The state file's bytes for `saved`, or nothing when a text is not UTF-8.
    static std::optional<std::string> encode(const Saved& saved);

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
    bool save(const Saved& saved);

    // Releases the lock. Also done when the object goes away.
    void close();

    // For a failure of the owner's start-up that makes the storage untrustworthy
    // as well: from now on nothing is written.
    void markUnhealthy();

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
};

void to_json(nlohmann::json& json, const MacBridgeStateFile::Saved& saved);
void from_json(const nlohmann::json& json, MacBridgeStateFile::Saved& saved);

} // namespace tessimor
