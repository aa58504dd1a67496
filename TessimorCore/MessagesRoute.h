#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessimor {

// Where the Linux Messages runner sends what it is handed: only recorded on
// this computer, or sent as SMS from a phone paired in KDE Connect. The user
// chooses in the application, which writes the choice to the runner's own
// settings file; the runner reads it at every call. The file is one object:
//   {"route":"record"}
//   {"route":"kdeconnect","device":"<KDE Connect device id>","deviceName":"<name shown>"}
struct MessagesRoute {
    static constexpr size_t maximumBytes = 4096; // of the settings file
    static constexpr size_t maximumDeviceBytes = 64;
    static constexpr size_t maximumDeviceNameBytes = 256;
    static constexpr std::string_view folderName = "TessimorMessages";
    static constexpr std::string_view fileName = "settings.json";
    // The record route's file, in the same folder of the XDG data home.
    static constexpr std::string_view recordFileName = "sent.jsonl";

    enum Kind { record, kdeConnect };

    Kind kind = record;
    std::string device; // for kdeConnect: the daemon's id of the phone
    std::string deviceName; // for kdeConnect: the phone's name as the user saw it

    bool operator==(const MessagesRoute&) const = default;

    // The settings file's bytes.
    std::string encoded() const;

    // The route a settings file holds, or nothing for anything but one object
    // of exactly one of the two forms, within the size limit, with a device id
    // and a device name that `isDevice` and `isDeviceName` accept.
    static std::optional<MessagesRoute> decode(std::string_view bytes);

    // A KDE Connect device id as the daemon gives it, and as it names the
    // device's D-Bus object: 1 to 64 ASCII letters, digits or underscores.
    static bool isDevice(std::string_view text);
    // A name that can be shown in one sentence: 1 to 256 bytes of UTF-8
    // without control characters.
    static bool isDeviceName(std::string_view text);

    // The settings file in the XDG config home: `xdgConfigHome` when it is an
    // absolute path, `home`/.config when `home` is one; nothing otherwise.
    static std::optional<std::filesystem::path> settingsFile(const char* xdgConfigHome, const char* home);
};

} // namespace tessimor
