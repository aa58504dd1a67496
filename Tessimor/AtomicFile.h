#pragma once

#include "Platform/FileSystem.h"

#include <filesystem>
#include <string_view>

namespace tessimor {

// Durable, all-or-nothing writes of the application's private files.
struct AtomicFile {
    static constexpr mode_t privateFileMode = 0600;
    static constexpr mode_t privateFolderMode = 0700;

    // Replaces `target` with `bytes`: a new temporary file in the same folder
    // is written in full and flushed to the disk, renamed over `target`, the
    // folder is flushed, and `target` is set to 0600. At every moment, and
    // after a crash, `target` is either the previous complete file or the new
    // one. A failed step removes the temporary file and answers false; when it
    // failed before the rename, the previous file is untouched.
    static bool write(FileSystem& fileSystem, const std::filesystem::path& target, std::string_view bytes);

    // Removes the temporary files that writes of `target` left behind when the
    // process ended before their rename: only names `write` gives, nothing
    // else. Call it only while no other write of `target` can be under way.
    // Best effort: a leftover that stays takes space but no effect.
    static void removeLeftovers(FileSystem& fileSystem, const std::filesystem::path& target);

    // Creates `folder` with its missing intermediate folders, each 0700 and
    // recorded durably in its parent, then sets `folder` itself to 0700 even if
    // it existed with wider permissions. `folder` is recorded durably in its
    // parent also when it existed. False when `folder` is not a folder
    // afterwards or a step failed.
    static bool createPrivateFolder(FileSystem& fileSystem, const std::filesystem::path& folder);
};

} // namespace tessimor
