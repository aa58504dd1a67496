#pragma once

#include "MessagesRoute.h"
#include "Platform/FileSystem.h"

#include <QObject>
#include <QString>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessimor {

class KdeConnectPhones;

// Where the Linux Messages send what Tessimor hands them: the route the user
// chose, read from the runner's settings file at start-up and written there
// on each choice, and the phones paired in KDE Connect to choose from. Lives
// on the main thread; each published field notifies its change.
//
// A settings file that is there but cannot be read publishes no route and a
// sentence saying so: the runner fails every message then, and the user
// chooses again, which writes a new file.
class MessagesRouteStore final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool sendsFromPhone READ sendsFromPhone NOTIFY routeChanged)
    // The null string when there is no problem to show.
    Q_PROPERTY(QString error READ errorText NOTIFY errorChanged)

public:
    static constexpr std::string_view noConfigHome
        = "Tessimor cannot keep where messages go: neither XDG_CONFIG_HOME nor HOME is an absolute path, so every "
          "message fails.";
    static constexpr std::string_view notSaved
        = "Could not save where messages go. Messages still go where this screen showed before.";

    // Beside an allowed address that the chosen phone cannot send to.
    static constexpr std::string_view cannotReceiveSms = "An email address cannot receive SMS.";

    // The sentence for a settings file that cannot be read.
    static std::string unreadable(const std::filesystem::path& file);

    // `settingsFile` is nothing when this user has no config home;
    // `recordFile` is where the record route writes. The seams must outlive
    // the store.
    MessagesRouteStore(FileSystem& fileSystem, std::optional<std::filesystem::path> settingsFile,
        std::filesystem::path recordFile, KdeConnectPhones& phones, QObject* parent = nullptr);

    // Nothing when the settings file cannot be read or there is none to read.
    const std::optional<MessagesRoute>& route() const { return route_; }
    bool sendsFromPhone() const { return route_ && route_->kind == MessagesRoute::kdeConnect; }
    const std::optional<std::string>& error() const { return error_; }
    QString errorText() const;
    const std::filesystem::path& recordFile() const { return recordFile_; }
    KdeConnectPhones& phones() const { return phones_; }

    // Writes `route` as the user's choice and publishes it; on failure keeps
    // the route that was in effect and says so. False when nothing changed on disk.
    bool choose(const MessagesRoute& route);

    // Whether a normalised allowed address can receive what the route sends:
    // every address when recording, only phone numbers by SMS.
    bool reaches(std::string_view address) const;

Q_SIGNALS:
    void routeChanged();
    void errorChanged();

private:
    void read();

    FileSystem& fileSystem_;
    std::optional<std::filesystem::path> settingsFile_;
    std::filesystem::path recordFile_;
    KdeConnectPhones& phones_;
    std::optional<MessagesRoute> route_;
    std::optional<std::string> error_;
};

} // namespace tessimor
