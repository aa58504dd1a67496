#include "Platform/ComputerName.h"

#include "UnicodeText.h"

#include <unistd.h>

#include <climits>
#include <fstream>
#include <iterator>

namespace tessimor {
namespace {

// Reads the assignments of an environment-style file as systemd writes and
// reads them: `KEY=value` lines, comments starting with "#" or ";", values
// quoted with '...' (literal) or "..." (where \ escapes " \ ` $ and a line
// break), and outside quotes \ escaping any character. A later assignment
// replaces an earlier one.
class AssignmentReader {
public:
    AssignmentReader(std::string_view text, std::string_view wantedKey)
        : text_(text)
        , wantedKey_(wantedKey)
    {
    }

    std::optional<std::string> value()
    {
        while (position_ < text_.size())
            readLine();
        return found_;
    }

private:
    bool atEnd() const { return position_ >= text_.size(); }
    char next() { return text_[position_++]; }

    void readLine()
    {
        skipBlanks();
        if (atEnd())
            return;
        if (text_[position_] == '#' || text_[position_] == ';')
            return skipComment();
        const auto equals = text_.find_first_of("=\n", position_);
        if (equals == std::string_view::npos || text_[equals] == '\n') {
            position_ = equals == std::string_view::npos ? text_.size() : equals + 1;
            return;
        }
        const auto key = UnicodeText::trimmingWhiteSpaceAndNewlines(text_.substr(position_, equals - position_));
        position_ = equals + 1;
        auto assigned = readValue();
        if (key == wantedKey_)
            found_ = std::move(assigned);
    }

    void skipBlanks()
    {
        while (!atEnd() && (isBlank(text_[position_]) || text_[position_] == '\n'))
            ++position_;
    }

    void skipComment()
    {
        while (!atEnd()) {
            const char character = next();
            if (character == '\\' && !atEnd())
                ++position_;
            else if (character == '\n')
                return;
        }
    }

    static bool isBlank(char character) { return character == ' ' || character == '\t' || character == '\r'; }

    // The value up to the end of its line. Quotes open a quoted part only at
    // the start or right after another quoted part; unescaped blanks at
    // either end of the unquoted text are dropped.
    std::string readValue()
    {
        std::string value;
        size_t keptLength = 0; // the length without trailing unescaped blanks
        bool quoteMayOpen = true;
        while (!atEnd()) {
            const char character = next();
            if (character == '\n')
                break;
            if (quoteMayOpen && isBlank(character))
                continue;
            if (quoteMayOpen && (character == '\'' || character == '"')) {
                character == '\'' ? readSingleQuoted(value) : readDoubleQuoted(value);
                keptLength = value.size();
                continue;
            }
            quoteMayOpen = false;
            if (character == '\\') {
                if (!atEnd() && next() != '\n') // an escaped line break continues the value
                    value += text_[position_ - 1];
                keptLength = value.size();
            } else {
                value += character;
                if (!isBlank(character))
                    keptLength = value.size();
            }
        }
        value.resize(keptLength);
        return value;
    }

    void readSingleQuoted(std::string& value)
    {
        while (!atEnd()) {
            const char character = next();
            if (character == '\'')
                return;
            value += character;
        }
    }

    void readDoubleQuoted(std::string& value)
    {
        constexpr std::string_view escapable = "\"\\`$";
        while (!atEnd()) {
            const char character = next();
            if (character == '"')
                return;
            if (character != '\\' || atEnd()) {
                value += character;
                continue;
            }
            const char escaped = next();
            if (escapable.find(escaped) != std::string_view::npos)
                value += escaped;
            else if (escaped != '\n')
                value.append({'\\', escaped});
        }
    }

    std::string_view text_;
    std::string_view wantedKey_;
    size_t position_ = 0;
    std::optional<std::string> found_;
};

std::string hostName()
{
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

bool isBlank(std::string_view text)
{
    return UnicodeText::trimmingWhiteSpaceAndNewlines(text).empty();
}

} // namespace

std::string ComputerName::current(const std::filesystem::path& machineInfo)
{
    std::optional<std::string> prettyName;
    if (std::ifstream file(machineInfo, std::ios::binary); file)
        prettyName = prettyHostname(std::string(std::istreambuf_iterator<char>(file), {}));
    return chosen(prettyName, hostName());
}

std::string ComputerName::chosen(const std::optional<std::string>& prettyName, std::string_view hostName)
{
    if (prettyName && !isBlank(*prettyName))
        return UnicodeText::leadingCharacters(*prettyName, characterLimit);
    if (!isBlank(hostName))
        return UnicodeText::leadingCharacters(hostName, characterLimit);
    return std::string(fallback);
}

std::optional<std::string> ComputerName::prettyHostname(std::string_view machineInfoText)
{
    return AssignmentReader(machineInfoText, "PRETTY_HOSTNAME").value();
}

} // namespace tessimor
