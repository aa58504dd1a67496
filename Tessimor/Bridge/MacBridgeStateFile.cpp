#include "Bridge/MacBridgeStateFile.h"

#include "AtomicFile.h"
#include "JsonWriter.h"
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

// The file's record, or nothing when it cannot be decoded or holds contacts
// that the bridge would never have written.
std::optional<MacBridgeStateFile::Saved> acceptedRecord(const std::string& bytes)
{
    auto saved = MacBridgeStateFile::decode(bytes);
    if (!saved || saved->allowed.size() > MacBridgeStateFile::allowedLimit
        || !std::ranges::all_of(saved->allowed, isNormalised))
        return std::nullopt;
    return saved;
}

// Reads the state file's object; every key is required.
class SavedReader final : public JsonContainerReader {
public:
    void reset() override
    {
        field_ = Field::other;
        allowed_.reset();
        paused_.reset();
        ledger_.reset();
    }

    void key(std::string_view key) override
    {
        field_ = key == "allowed" ? Field::allowed
            : key == "paused"     ? Field::paused
            : key == "ledger"     ? Field::ledger
                                  : Field::other;
    }

    void scalar(const JsonScalar& value) override
    {
        if (field_ == Field::paused)
            readBoolean(paused_, value);
        else
            refuse();
    }

    JsonContainerReader* nested(bool isObject) override
    {
        if (field_ == Field::allowed && !isObject) {
            allowedReader_.reset();
            return &allowedReader_;
        }
        if (field_ == Field::ledger && isObject) {
            ledgerReader_.reset();
            return &ledgerReader_;
        }
        refuse();
        return nullptr;
    }

    void nestedEnded(bool valid) override
    {
        if (!valid)
            refuse();
        else if (field_ == Field::allowed)
            allowed_.accept(allowedReader_.take());
        else
            ledger_.accept(ledgerReader_.take());
    }

    bool ended() override { return allowed_.valid() && paused_.valid() && ledger_.valid(); }

    MacBridgeStateFile::Saved take()
    {
        return {std::move(allowed_.value()), paused_.value(), std::move(ledger_.value())};
    }

private:
    enum class Field { other, allowed, paused, ledger };

    // The current member has a value of the wrong kind.
    void refuse()
    {
        if (field_ == Field::allowed)
            allowed_.refuse();
        else if (field_ == Field::paused)
            paused_.refuse();
        else if (field_ == Field::ledger)
            ledger_.refuse();
    }

    Field field_ = Field::other;
    JsonMember<std::set<std::string>> allowed_;
    JsonMember<bool> paused_;
    JsonMember<MacBridgeLedger> ledger_;
    JsonTextSetReader allowedReader_;
    MacBridgeLedgerReader ledgerReader_;
};

} // namespace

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
    if (!PrivateFolder::create(fileSystem_, folder_))
        return std::nullopt;
    // Close-on-exec: a child process must not inherit, and so keep, the lock.
    // A link in its place is not followed: it would lock, or create, another file.
    lock_ = fileSystem_.open(
        folder_ / lockFileName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, AtomicFile::privateFileMode);
    if (lock_ < 0 || fileSystem_.flock(lock_, LOCK_EX | LOCK_NB) != 0)
        return std::nullopt;
    // With the lock held no other save of the state file can be under way, so
    // any temporary file of one is left from a process that ended mid-save.
    AtomicFile::removeLeftovers(fileSystem_, file_);
    const auto bytes = fileSystem_.readFile(file_);
    if (!bytes)
        return errno == ENOENT ? std::optional<Saved>(Saved{}) : std::nullopt;
    lastSize_ = bytes->size();
    return acceptedRecord(*bytes);
}

bool MacBridgeStateFile::save(const SavedView& saved)
{
    if (healthy_ && lock_ >= 0) {
        // Each save is about as large as the one before.
        JsonWriter writer(lastSize_ + lastSize_ / 8);
        encode(writer, saved);
        const auto bytes = writer.finished(); // nothing when a text is not UTF-8
        if (bytes && AtomicFile::write(fileSystem_, file_, *bytes)) {
            lastSize_ = bytes->size();
            return true;
        }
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

void MacBridgeStateFile::encode(JsonWriter& writer, const SavedView& saved)
{
    // Keys in the order the application has always written them.
    writer.startObject();
    writer.key("allowed");
    writer.startArray();
    for (const auto& contact : saved.allowed)
        writer.text(contact);
    writer.endArray();
    writer.key("ledger");
    writeJson(writer, saved.ledger);
    writer.key("paused");
    writer.boolean(saved.paused);
    writer.endObject();
}

std::optional<MacBridgeStateFile::Saved> MacBridgeStateFile::decode(const std::string& bytes)
{
    return readJsonRecord<SavedReader>(bytes);
}

} // namespace tessimor
