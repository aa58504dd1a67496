#pragma once

#include "Platform/FileSystem.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessimor {

// Whether the application opens when the user logs in, and the switch for it.
class LoginItems {
public:
    virtual ~LoginItems() = default;

    // Whether the user's session starts the application at login now.
    virtual bool isEnabled() = 0;
    // Each answers whether the change was made; a refused change leaves the
    // previous state in place.
    virtual bool registerItem() = 0;
    virtual bool unregisterItem() = 0;
    // The folder where the user reviews the entry.
    virtual std::filesystem::path folder() const = 0;
};

// An XDG autostart entry, `autostart/ai.tessimor.Tessimor.desktop` in the XDG
// config home, which every freedesktop session starts at login. The entry is
// written atomically; removing it unregisters.
class XdgLoginItems final : public LoginItems {
public:
    static constexpr std::string_view folderName = "autostart";
    static constexpr std::string_view entryName = "ai.tessimor.Tessimor.desktop";

    // `executable` is the absolute path of the program the entry starts.
    XdgLoginItems(FileSystem& fileSystem, std::filesystem::path configHome, std::filesystem::path executable);

    // This user's XDG config home: $XDG_CONFIG_HOME when it is an absolute
    // path, ~/.config otherwise.
    static std::filesystem::path userConfigHome();

    // The entry's text, or nothing when `executable` is not an absolute path
    // that a desktop entry can name so that every desktop starts it (a line
    // break or another control character, a `%`, or bytes that are not UTF-8).
    static std::optional<std::string> entryText(const std::filesystem::path& executable);

    // An entry that the user disabled in the desktop's settings (`Hidden` or
    // GNOME's enabled key) does not count.
    bool isEnabled() override;
    bool registerItem() override;
    bool unregisterItem() override;
    std::filesystem::path folder() const override { return configHome_ / folderName; }

    std::filesystem::path entryPath() const { return folder() / entryName; }

private:
    FileSystem& fileSystem_;
    std::filesystem::path configHome_;
    std::filesystem::path executable_;
};

} // namespace tessimor
