#include "Platform/LoginItems.h"

#include "AtomicFile.h"
#include "UnicodeText.h"

#include <QStandardPaths>

#include <cerrno>
#include <sstream>
#include <utility>

namespace tessimor {
namespace {

// The program as one quoted argument of a desktop entry's Exec key: inside the
// quotes `"`, `` ` ``, `$` and `\` take a backslash, and then every backslash
// is doubled again, as the value is also an escaped string.
std::string quotedExecArgument(std::string_view program)
{
    std::string quoted = "\"";
    for (const char character : program) {
        if (character == '"' || character == '`' || character == '$' || character == '\\')
            quoted += "\\\\";
        quoted += character == '\\' ? std::string("\\\\") : std::string(1, character);
    }
    return quoted + "\"";
}

// A character no Exec key can carry so that every desktop starts the program:
// a control character, or `%`. An entry writes `%` as `%%`, but GLib (GNOME's
// session) looks for the program under its name as written, `%%` and all,
// before it reads `%%` as `%`, and drops an entry whose program it cannot find.
bool isUnnameable(std::string_view text)
{
    for (const char character : text) {
        const auto byte = static_cast<unsigned char>(character);
        if (byte < 0x20 || byte == 0x7f || character == '%')
            return true;
    }
    return false;
}

std::string_view trimmedLine(std::string_view line)
{
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
        line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
        line.remove_prefix(1);
    return line;
}

// Whether the [Desktop Entry] group of `text` says the entry is switched off.
bool isSwitchedOff(const std::string& text)
{
    std::istringstream lines(text);
    bool inMainGroup = false;
    for (std::string line; std::getline(lines, line);) {
        const auto trimmed = trimmedLine(line);
        if (trimmed.starts_with('[')) {
            inMainGroup = trimmed == "[Desktop Entry]";
            continue;
        }
        const auto equals = trimmed.find('=');
        if (!inMainGroup || equals == std::string_view::npos)
            continue;
        const auto key = trimmedLine(trimmed.substr(0, equals));
        const auto value = trimmedLine(trimmed.substr(equals + 1));
        if ((key == "Hidden" && value == "true") || (key == "X-GNOME-Autostart-enabled" && value == "false"))
            return true;
    }
    return false;
}

} // namespace

XdgLoginItems::XdgLoginItems(FileSystem& fileSystem, std::filesystem::path configHome, std::filesystem::path executable)
    : fileSystem_(fileSystem)
    , configHome_(std::move(configHome))
    , executable_(std::move(executable))
{
}

std::filesystem::path XdgLoginItems::userConfigHome()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation).toStdString();
}

std::optional<std::string> XdgLoginItems::entryText(const std::filesystem::path& executable)
{
    const auto program = executable.string();
    if (!executable.is_absolute() || isUnnameable(program) || !UnicodeText::isValidUtf8(program))
        return std::nullopt;
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Tessimor\n"
           "Comment=Keeps the Mac connection running\n"
           "Exec="
        + quotedExecArgument(program)
        + "\n"
          "Terminal=false\n"
          "X-GNOME-Autostart-enabled=true\n";
}

bool XdgLoginItems::isEnabled()
{
    const auto text = fileSystem_.readFile(entryPath());
    return text && !isSwitchedOff(*text);
}

bool XdgLoginItems::registerItem()
{
    const auto text = entryText(executable_);
    if (!text)
        return false;
    // Missing folders are created private, as XDG asks of the config home;
    // folders that exist keep the permissions their owner gave them.
    std::filesystem::path partial;
    for (const auto& component : entryPath().parent_path()) {
        partial /= component;
        if (fileSystem_.mkdir(partial, PrivateFolder::mode) != 0 && errno != EEXIST)
            return false;
    }
    return AtomicFile::write(fileSystem_, entryPath(), *text);
}

bool XdgLoginItems::unregisterItem()
{
    return fileSystem_.unlink(entryPath()) == 0 || errno == ENOENT;
}

} // namespace tessimor
