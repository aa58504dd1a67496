#include "Bridge/MacBridgeStateFile.h"

#include "AtomicFile.h"
#include "JsonFields.h"
#include "RecipientAddress.h"

#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>

namespace tessimor {
namespace {

bool isNormalised(const std::string& contact)
{
    return RecipientAddress::normalized(contact, false) == contact;
}

} // namespace

// Contacts that the bridge would never have written refuse the whole file.
std::optional<MacBridgeStateFile::Saved> MacBridgeStateFile::decode(std::string_view bytes)
{
    try {
        auto saved = decodeJson<Saved>(bytes);
        if (saved.allowed.size() > allowedLimit || !std::ranges::all_of(saved.allowed, isNormalised))
            return std::nullopt;
        return saved;
    } catch (const JsonDecodingError&) {
        return std::nullopt;
    }
}

std::optional<std::string> MacBridgeStateFile::encode(const Saved& saved)
{
    try {
        return encodeJson(saved);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt; // text that is not UTF-8
    }
}

MacBridgeStateFile::MacBridgeStateFile(FileSystem& fileSystem, const std::filesystem::path& dataHome)
    : fileSystem_(fileSystem)
    , folder_(dataHome / folderName)
    , file_(folder_ / stateFileName)
{
}

MacBridgeStateFile::~MacBridgeStateFile()
{
    close();
}

std::optional<MacBridgeStateFile::Saved> MacBridgeStateFile::open()
{
    auto saved = openStorage();
    if (!saved)
        healthy_ = false;
    return saved;
}

std::optional<MacBridgeStateFile::Saved> MacBridgeStateFile::openStorage()
{
    // Without a data home the folder would land wherever the process happens to run.
    if (!healthy_ || lock_ >= 0 || !folder_.is_absolute())
        return std::nullopt;
    if (!AtomicFile::createPrivateFolder(fileSystem_, folder_))
        return std::nullopt;
    // Close-on-exec: a child process must not inherit, and so keep, the lock.
    lock_ = fileSystem_.open(folder_ / lockFileName, O_RDWR | O_CREAT | O_CLOEXEC, AtomicFile::privateFileMode);
    if (lock_ < 0 || fileSystem_.flock(lock_, LOCK_EX | LOCK_NB) != 0)
        return std::nullopt;
    // With the lock held no other save of the state file can be under way, so
    // any temporary file of one is left from a process that ended mid-save.
    AtomicFile::removeLeftovers(fileSystem_, file_);
    const auto bytes = fileSystem_.readFile(file_);
    if (!bytes)
        return errno == ENOENT ? std::optional<Saved>(Saved{}) : std::nullopt;
    return decode(*bytes);
}

bool MacBridgeStateFile::save(const Saved& saved)
{
    if (healthy_ && lock_ >= 0) {
        const auto bytes = encode(saved);
        if (bytes && AtomicFile::write(fileSystem_, file_, *bytes))
            return true;
    }
    healthy_ = false;
    return false;
}

void MacBridgeStateFile::close()
{
    if (lock_ < 0)
        return;
    fileSystem_.close(lock_);
    lock_ = -1;
}

void MacBridgeStateFile::markUnhealthy()
{
    healthy_ = false;
}

void to_json(nlohmann::json& json, const MacBridgeStateFile::Saved& saved)
{
    json = {{"allowed", saved.allowed}, {"paused", saved.paused}, {"ledger", saved.ledger}};
}

void from_json(const nlohmann::json& json, MacBridgeStateFile::Saved& saved)
{
    const auto& allowed = JsonFields::required(json, "allowed");
    if (!allowed.is_array())
        throw JsonDecodingError("\"allowed\" must be an array of strings");
    saved.allowed.clear();
    for (const auto& contact : allowed) {
        if (!contact.is_string())
            throw JsonDecodingError("\"allowed\" must be an array of strings");
        saved.allowed.insert(contact.get<std::string>());
    }
    saved.paused = JsonFields::boolean(json, "paused");
    saved.ledger = JsonFields::required(json, "ledger").get<MacBridgeLedger>();
}

} // namespace tessimor
