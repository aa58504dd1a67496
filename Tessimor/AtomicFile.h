#pragma once

#include "Platform/FileSystem.h"

#include <filesystem>
#include <string_view>

namespace tessimor {

// Durable, all-or-nothing writes of the application's private files.
struct AtomicFile {
    static constexpr mode_t privateFileMode = 0600;

    // Replaces `target` with `bytes`: a new temporary file in the same folder
    // is set to 0600, written in full and flushed to the disk, renamed over
    // `target`, and the folder is flushed. At every moment, and after a crash,
    // `target` is either the previous complete file or the new one, and never
    // readable by anyone else. A failed step removes the temporary file and
    // answers false; when it failed before the rename, the previous file is
    // untouched.
    static bool write(FileSystem& fileSystem, const std::filesystem::path& target, std::string_view bytes);

    // Removes the temporary files that writes of `target` left behind when the
    // process ended before their rename: only names `write` gives, nothing
    // else. Call it only while no other write of `target` can be under way.
    // Best effort: a leftover that stays takes space but no effect.
    static void removeLeftovers(FileSystem& fileSystem, const std::filesystem::path& target);
};

} // namespace tessimor
