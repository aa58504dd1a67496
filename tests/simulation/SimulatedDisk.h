#pragma once

#include "Platform/FileSystem.h"
#include "SimulationSupport.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessimor {

// A disk in memory that keeps what a real one keeps across a crash, and no
// more: file data counts only once the file was flushed (fsync), and a name
// created, renamed or removed in a folder counts only once that folder was
// flushed. At a crash, a file's unflushed data is kept, lost, cut short or
// left as zeros; a folder keeps its flushed names plus the oldest of its
// later changes, in order, up to a random point (as a journal replays them).
// A rename is one change, so a crash never leaves a half-done rename.
class SimulatedDisk {
public:
    using NodeId = uint64_t;

    // A name that changed in a folder: to a node, or removed.
    struct NameChange {
        std::string name;
        std::optional<NodeId> node;
    };

    SimulatedDisk();

    // Folders that exist, flushed, before the first process starts.
    void makeDurableFolders(const std::filesystem::path& path);

    // The file's content as a running process reads it now; nothing when it
    // is not a file.
    std::optional<std::string> content(const std::filesystem::path& path) const;
    // Every content the file may have after a crash at this moment, counting
    // only flushed data; nothing stands for a missing file.
    std::vector<std::optional<std::string>> possibleAfterCrash(const std::filesystem::path& path) const;
    // Whether the file (or folder) exists now.
    bool exists(const std::filesystem::path& path) const;
    std::vector<std::string> namesIn(const std::filesystem::path& folder) const;

    // The crash: every process's descriptors and locks are gone and the disk
    // holds what survived, all of it flushed.
    void crash(Random& random, Trace& trace);

    // Told of every rename, with the content now under the target's name.
    std::function<void(const std::filesystem::path& target, const std::string& content)> onReplaced;

    // The operations of the file-system calls, on behalf of one process.
    // Each answers 0 or sets `error` and answers -1, as the system call does.
    struct Result {
        int error = 0;
        bool ok() const { return error == 0; }
    };
    Result openNode(const std::filesystem::path& path, int flags, mode_t mode, NodeId& node);
    Result makeFolder(const std::filesystem::path& path, mode_t mode);
    Result rename(const std::filesystem::path& from, const std::filesystem::path& to);
    Result unlink(const std::filesystem::path& path);
    Result read(const std::filesystem::path& path, std::string& content) const;
    void writeAt(NodeId node, size_t offset, std::string_view bytes);
    void flush(NodeId node);
    void setMode(NodeId node, mode_t mode);
    bool isFolder(NodeId node) const;
    // Whether `owner` (a process and a descriptor) may hold the node's lock;
    // takes it when it may.
    bool takeLock(NodeId node, std::pair<int, int> owner);
    void releaseLock(NodeId node, std::pair<int, int> owner);
    void retain(NodeId node) { ++nodes_.at(node).openCount; }
    void release(NodeId node) { --nodes_.at(node).openCount; }

private:
    struct Node {
        bool folder = false;
        mode_t mode = 0;
        std::string data; // a file's content now
        std::string flushed; // what survives a crash for sure
        std::map<std::string, NodeId> entries; // a folder's names now
        std::map<std::string, NodeId> flushedEntries;
        std::vector<std::vector<NameChange>> changes; // since the last flush, oldest first
        std::optional<std::pair<int, int>> lockOwner;
        int openCount = 0;
    };

    NodeId newNode(bool folder, mode_t mode);
    std::optional<NodeId> find(const std::filesystem::path& path) const;
    // The folder that holds `path`'s last name, and that name.
    Result parentOf(const std::filesystem::path& path, NodeId& parent, std::string& name) const;
    void change(NodeId folder, std::vector<NameChange> change);
    std::map<std::string, NodeId> entriesAfter(const Node& folder, size_t keptChanges) const;
    void possibleFrom(NodeId folder, std::vector<std::string>::const_iterator name,
        std::vector<std::string>::const_iterator end, std::vector<std::optional<std::string>>& outcomes) const;
    // Frees the nodes nothing can reach any more.
    void collectGarbage();

    std::map<NodeId, Node> nodes_;
    NodeId root_ = 0;
    NodeId nextNode_ = 0;
};

} // namespace tessimor
