/*
 * Keeps every file and folder as a Node in one map keyed by NodeId, tracking both what a running
 * process sees now and what a crash is sure to keep. Name changes go through change, which updates
 * a folder's live entries and queues the batch; flushing a folder folds its queue into
 * flushedEntries and collects garbage, and flushing a file copies its data into flushed. crash
 * replays a random prefix of each folder's queue, keeps only nodes reachable from the root,
 * mangles unflushed file data on power loss, and leaves everything flushed with no locks or open
 * descriptors. possibleAfterCrash walks the same prefixes without changing anything.
 */
#include "SimulatedDisk.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <set>

namespace tessimor {
namespace {

// The names of an absolute path after the root; "." and empty names are skipped.
std::vector<std::string> namesOf(const std::filesystem::path& path)
{
    std::vector<std::string> names;
    const std::string& text = path.native();
    for (size_t start = 0; start < text.size();) {
        // find gives npos after the last name, which min clamps to the end; for example
        // "/a//b/./c" yields a, b, c, while ".." is kept as an ordinary name.
        const size_t end = std::min(text.find('/', start), text.size());
        if (end > start && text.compare(start, end - start, ".") != 0)
            names.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

} // namespace

SimulatedDisk::SimulatedDisk()
{
    // The root takes id 0, the first value of nextNode_.
    root_ = newNode(true, 0755);
}

SimulatedDisk::NodeId SimulatedDisk::newNode(bool folder, mode_t mode)
{
    // Ids only grow, so one freed by collectGarbage or a crash is never handed out again.
    const NodeId id = nextNode_++;
    nodes_[id].folder = folder;
    nodes_[id].mode = mode;
    return id;
}

void SimulatedDisk::makeDurableFolders(const std::filesystem::path& path)
{
    NodeId folder = root_;
    for (const auto& name : namesOf(path)) {
        auto& entries = nodes_.at(folder).entries;
        auto found = entries.find(name);
        if (found == entries.end()) {
            // Written into both entries and flushedEntries without a queued change, so these
            // folders survive any crash.
            const NodeId made = newNode(true, 0755);
            nodes_.at(folder).entries[name] = made;
            nodes_.at(folder).flushedEntries[name] = made;
            folder = made;
        } else {
            folder = found->second;
        }
    }
}

std::optional<SimulatedDisk::NodeId> SimulatedDisk::find(const std::filesystem::path& path) const
{
    // A relative path never resolves.
    if (!path.is_absolute())
        return std::nullopt;
    NodeId node = root_;
    for (const auto& name : namesOf(path)) {
        const auto& folder = nodes_.at(node);
        if (!folder.folder)
            return std::nullopt;
        const auto found = folder.entries.find(name);
        if (found == folder.entries.end())
            return std::nullopt;
        node = found->second;
    }
    return node;
}

SimulatedDisk::Result SimulatedDisk::parentOf(
    const std::filesystem::path& path, NodeId& parent, std::string& name) const
{
    auto names = namesOf(path);
    // "/" has no last name, so it gets EINVAL just like a relative path.
    if (!path.is_absolute() || names.empty())
        return {EINVAL};
    name = names.back();
    names.pop_back();
    NodeId node = root_;
    for (const auto& part : names) {
        const auto& folder = nodes_.at(node);
        if (!folder.folder)
            return {ENOTDIR};
        const auto found = folder.entries.find(part);
        if (found == folder.entries.end())
            return {ENOENT};
        node = found->second;
    }
    // The holder itself must be a folder: with /f a file, "/f/x" gives ENOTDIR.
    if (!nodes_.at(node).folder)
        return {ENOTDIR};
    parent = node;
    return {};
}

void SimulatedDisk::change(NodeId folder, std::vector<NameChange> names)
{
    auto& node = nodes_.at(folder);
    for (const auto& [name, target] : names) {
        if (target)
            node.entries[name] = *target;
        else
            node.entries.erase(name);
    }
    // The whole batch is one entry in changes, so a crash keeps all of it or none; rename depends
    // on this to stay atomic.
    node.changes.push_back(std::move(names));
}

std::optional<std::string> SimulatedDisk::content(const std::filesystem::path& path) const
{
    const auto node = find(path);
    if (!node || nodes_.at(*node).folder)
        return std::nullopt;
    return nodes_.at(*node).data;
}

bool SimulatedDisk::exists(const std::filesystem::path& path) const
{
    return find(path).has_value();
}

std::vector<std::string> SimulatedDisk::namesIn(const std::filesystem::path& folder) const
{
    std::vector<std::string> names;
    const auto node = find(folder);
    if (node && nodes_.at(*node).folder)
        for (const auto& entry : nodes_.at(*node).entries)
            names.push_back(entry.first);
    return names;
}

std::map<std::string, SimulatedDisk::NodeId> SimulatedDisk::entriesAfter(const Node& folder, size_t keptChanges) const
{
    // Replays the first keptChanges batches over the flushed names; 0 gives the flushed names,
    // changes.size() gives the live ones.
    auto entries = folder.flushedEntries;
    for (size_t index = 0; index < keptChanges; ++index) {
        for (const auto& [name, target] : folder.changes[index]) {
            if (target)
                entries[name] = *target;
            else
                entries.erase(name);
        }
    }
    return entries;
}

std::vector<std::optional<std::string>> SimulatedDisk::possibleAfterCrash(const std::filesystem::path& path) const
{
    std::vector<std::optional<std::string>> outcomes;
    const auto names = namesOf(path);
    // For "/" the list stays empty rather than holding a missing file.
    if (names.empty())
        return outcomes;
    possibleFrom(root_, names.begin(), names.end(), outcomes);
    return outcomes;
}

// Every combination of how many changes each folder on the way keeps.
void SimulatedDisk::possibleFrom(NodeId folder, std::vector<std::string>::const_iterator name,
    std::vector<std::string>::const_iterator end, std::vector<std::optional<std::string>>& outcomes) const
{
    const auto& node = nodes_.at(folder);
    // Each folder on the path offers changes.size() + 1 versions and the outcomes multiply down
    // the path: a root with 1 pending batch over a folder with 2 yields up to 2 × 3 = 6 entries,
    // duplicates kept.
    for (size_t kept = 0; kept <= node.changes.size(); ++kept) {
        const auto entries = entriesAfter(node, kept);
        const auto found = entries.find(*name);
        if (found == entries.end()) {
            outcomes.emplace_back(std::nullopt);
            continue;
        }
        const auto& child = nodes_.at(found->second);
        if (std::next(name) == end) {
            if (child.folder)
                outcomes.emplace_back(std::nullopt);
            else
                outcomes.emplace_back(child.flushed);
        } else if (child.folder) {
            possibleFrom(found->second, std::next(name), end, outcomes);
        } else {
            outcomes.emplace_back(std::nullopt);
        }
    }
}

void SimulatedDisk::crash(Random& random, Trace& trace)
{
    // A process killed alone leaves the kernel's caches to be written out; a
    // power loss or a kernel crash loses what was not flushed.
    const bool powerLoss = random.chance(0.5);
    trace.add(
        powerLoss ? "  disk: power lost, unflushed data and names may go" : "  disk: process killed, caches kept");
    std::map<NodeId, std::map<std::string, NodeId>> survivingEntries;
    for (const auto& [id, node] : nodes_)
        if (node.folder)
            survivingEntries[id]
                = entriesAfter(node, powerLoss ? random.below(node.changes.size() + 1) : node.changes.size());

    // Only nodes reachable from the root through surviving names live on; a file whose name was
    // not kept is dropped even if it was open.
    std::set<NodeId> reachable{root_};
    std::vector<NodeId> pending{root_};
    while (!pending.empty()) {
        const NodeId id = pending.back();
        pending.pop_back();
        if (!nodes_.at(id).folder)
            continue;
        for (const auto& entry : survivingEntries.at(id))
            if (reachable.insert(entry.second).second)
                pending.push_back(entry.second);
    }

    std::map<NodeId, Node> kept;
    for (const NodeId id : reachable) {
        Node node = std::move(nodes_.at(id));
        if (node.folder) {
            node.entries = survivingEntries.at(id);
        } else if (powerLoss && node.data != node.flushed) {
            // Length of the shared prefix of new and flushed data: with data "abcXY" and flushed
            // "abcd" it is 3.
            const auto common = static_cast<size_t>(
                std::mismatch(node.data.begin(), node.data.end(), node.flushed.begin(), node.flushed.end()).first
                - node.data.begin());
            // Case 0 returns to the flushed data, 1 keeps the new data, 2 cuts it to a length
            // between common and its size, 3 zeros everything after common; "abcXY" may become
            // "abcX" or "abc\0\0", while data "ab" over flushed "abcd" stays "ab" in cases 2 and
            // 3.
            switch (random.below(4)) {
            case 0:
                node.data = node.flushed;
                break;
            case 1:
                break;
            case 2:
                node.data.resize(static_cast<size_t>(
                    random.between(static_cast<int64_t>(common), static_cast<int64_t>(node.data.size()))));
                break;
            default:
                std::fill(node.data.begin() + static_cast<std::ptrdiff_t>(common), node.data.end(), '\0');
                break;
            }
        }
        // After a crash everything counts as flushed, so a later crash starts from this state.
        node.flushed = node.data;
        node.flushedEntries = node.entries;
        node.changes.clear();
        // Every descriptor is gone, so no lock or open count survives.
        node.lockOwner.reset();
        node.openCount = 0;
        kept.emplace(id, std::move(node));
    }
    // Nodes left out of reachable are dropped with the old map.
    nodes_ = std::move(kept);
}

void SimulatedDisk::collectGarbage()
{
    // A node stays while it is open or named in any node's live entries, flushed entries or
    // pending batches, so a removed but open file, or a node a crash could still bring back, is
    // kept.
    std::set<NodeId> referenced{root_};
    for (const auto& [id, node] : nodes_) {
        if (node.openCount > 0)
            referenced.insert(id);
        for (const auto& entry : node.entries)
            referenced.insert(entry.second);
        for (const auto& entry : node.flushedEntries)
            referenced.insert(entry.second);
        for (const auto& names : node.changes)
            for (const auto& changed : names)
                if (changed.node)
                    referenced.insert(*changed.node);
    }
    std::erase_if(nodes_, [&](const auto& entry) { return !referenced.contains(entry.first); });
}

SimulatedDisk::Result SimulatedDisk::openNode(const std::filesystem::path& path, int flags, mode_t mode, NodeId& node)
{
    NodeId parent = 0;
    std::string name;
    if (const auto found = parentOf(path, parent, name); !found.ok())
        return found;
    // Any access mode other than read-only counts as writing.
    const bool writes = (flags & O_ACCMODE) != O_RDONLY;
    const auto& entries = nodes_.at(parent).entries;
    if (const auto existing = entries.find(name); existing != entries.end()) {
        // O_EXCL matters only together with O_CREAT.
        if ((flags & O_CREAT) && (flags & O_EXCL))
            return {EEXIST};
        auto& target = nodes_.at(existing->second);
        if ((flags & O_DIRECTORY) && !target.folder)
            return {ENOTDIR};
        if (target.folder && writes)
            return {EISDIR};
        // Truncating clears data but not flushed, so a crash can bring the old content back.
        if ((flags & O_TRUNC) && writes)
            target.data.clear();
        node = existing->second;
        return {};
    }
    if (!(flags & O_CREAT))
        return {ENOENT};
    node = newNode(false, mode);
    // The new file's name is only a pending change until its folder is flushed.
    change(parent, {{name, node}});
    return {};
}

SimulatedDisk::Result SimulatedDisk::makeFolder(const std::filesystem::path& path, mode_t mode)
{
    // "/" itself always exists.
    if (path.is_absolute() && namesOf(path).empty())
        return {EEXIST};
    NodeId parent = 0;
    std::string name;
    if (const auto found = parentOf(path, parent, name); !found.ok())
        return found;
    if (nodes_.at(parent).entries.contains(name))
        return {EEXIST};
    change(parent, {{name, newNode(true, mode)}});
    return {};
}

SimulatedDisk::Result SimulatedDisk::rename(const std::filesystem::path& from, const std::filesystem::path& to)
{
    NodeId fromParent = 0;
    NodeId toParent = 0;
    std::string fromName;
    std::string toName;
    if (const auto found = parentOf(from, fromParent, fromName); !found.ok())
        return found;
    if (const auto found = parentOf(to, toParent, toName); !found.ok())
        return found;
    // The stores rename only inside one folder; across folders a crash could
    // keep one half of the rename, which this disk does not model.
    if (fromParent != toParent)
        return {EXDEV};
    const auto& entries = nodes_.at(fromParent).entries;
    const auto source = entries.find(fromName);
    if (source == entries.end())
        return {ENOENT};
    if (const auto target = entries.find(toName); target != entries.end()) {
        // A file cannot replace a folder, though a folder may replace a file; renaming a name onto
        // another name for the same node succeeds and changes nothing.
        if (nodes_.at(target->second).folder && !nodes_.at(source->second).folder)
            return {EISDIR};
        if (target->second == source->second)
            return {};
    }
    const NodeId moved = source->second;
    // Setting the new name and removing the old one in one batch makes the rename all or nothing
    // at a crash; a replaced target loses its name and is freed only once nothing refers to it.
    change(fromParent, {{toName, moved}, {fromName, std::nullopt}});
    if (onReplaced && !nodes_.at(moved).folder)
        onReplaced(to.lexically_normal(), nodes_.at(moved).data);
    return {};
}

SimulatedDisk::Result SimulatedDisk::unlink(const std::filesystem::path& path)
{
    NodeId parent = 0;
    std::string name;
    if (const auto found = parentOf(path, parent, name); !found.ok())
        return found;
    const auto& entries = nodes_.at(parent).entries;
    const auto existing = entries.find(name);
    if (existing == entries.end())
        return {ENOENT};
    if (nodes_.at(existing->second).folder)
        return {EISDIR};
    // The removal is pending like any other change, so a power loss may bring the name back.
    change(parent, {{name, std::nullopt}});
    return {};
}

SimulatedDisk::Result SimulatedDisk::read(const std::filesystem::path& path, std::string& content) const
{
    const auto node = find(path);
    if (!node)
        return {ENOENT};
    if (nodes_.at(*node).folder)
        return {EISDIR};
    content = nodes_.at(*node).data;
    return {};
}

void SimulatedDisk::writeAt(NodeId node, size_t offset, std::string_view bytes)
{
    auto& data = nodes_.at(node).data;
    // Writing past the end grows the file with zero bytes: a 4-byte file written with 2 bytes at
    // offset 6 becomes 8 bytes, bytes 4 and 5 zero.
    if (data.size() < offset + bytes.size())
        data.resize(offset + bytes.size());
    data.replace(offset, bytes.size(), bytes);
}

void SimulatedDisk::flush(NodeId node)
{
    auto& flushed = nodes_.at(node);
    if (flushed.folder) {
        // Every pending name becomes durable; dropping the batches can leave nodes with no
        // reference at all, which collectGarbage then frees.
        flushed.flushedEntries = flushed.entries;
        flushed.changes.clear();
        collectGarbage();
    } else {
        // A file's flush covers its data only; whether its name survives still depends on its
        // folder's flush.
        flushed.flushed = flushed.data;
    }
}

void SimulatedDisk::setMode(NodeId node, mode_t mode)
{
    nodes_.at(node).mode = mode;
}

bool SimulatedDisk::isFolder(NodeId node) const
{
    return nodes_.at(node).folder;
}

bool SimulatedDisk::takeLock(NodeId node, std::pair<int, int> owner)
{
    auto& lockOwner = nodes_.at(node).lockOwner;
    // The same owner may take the lock again; a different owner is refused at once instead of
    // waiting.
    if (lockOwner && *lockOwner != owner)
        return false;
    lockOwner = owner;
    return true;
}

void SimulatedDisk::releaseLock(NodeId node, std::pair<int, int> owner)
{
    auto& lockOwner = nodes_.at(node).lockOwner;
    // A release by anyone but the owner does nothing.
    if (lockOwner == owner)
        lockOwner.reset();
}

} // namespace tessimor
