#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tessimor {

// This user's runtime folder, where the instance channel's socket lives: the
// folder XDG_RUNTIME_DIR names or, where it names none (a session without a
// login manager), "runtime-<user>" in /tmp, made when missing. It is used
// only when it is a folder, not a link, owned by this user and closed to
// everyone else, so that no other user can listen in the application's place
// or reach its socket. There is no further fallback: without such a folder
// the application does not start.
struct RuntimeFolder {
    std::filesystem::path path; // empty when there is none
    std::string problem; // then: why, as one sentence for the user

    // From this process's environment.
    static RuntimeFolder find();
    // The same from the value of XDG_RUNTIME_DIR (nothing when it is unset or
    // empty), with the fallback made in `fallbackParent`.
    static RuntimeFolder check(const std::optional<std::string>& named, const std::filesystem::path& fallbackParent);
};

} // namespace tessimor
