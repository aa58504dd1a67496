#include "ConsoleProcessLog.h"

#include <unicode/utf8.h>

#include <cstdint>

namespace tessimor {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD"; // U+FFFD

bool isControl(UChar32 codePoint)
{
    return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F);
}

// The printable text of a line, cut at the limit on a character boundary.
std::string printable(std::string_view line)
{
    std::string text;
    const auto* bytes = reinterpret_cast<const uint8_t*>(line.data());
    const auto length = static_cast<int32_t>(line.size());
    int32_t index = 0;
    while (index < length) {
        const int32_t start = index;
        UChar32 codePoint = 0;
        U8_NEXT(bytes, index, length, codePoint);
        const std::string_view piece = codePoint < 0 || (isControl(codePoint) && codePoint != '\t')
            ? replacement
            : line.substr(static_cast<size_t>(start), static_cast<size_t>(index - start));
        if (text.size() + piece.size() > ConsoleProcessLogReader::maximumLineBytes)
            break;
        text.append(piece);
    }
    return text;
}

} // namespace

std::vector<std::string> ConsoleProcessLogReader::read(std::string_view bytes)
{
    // A line is kept to the limit plus the longest character: enough for its
    // printable form to reach the limit, whatever was replaced.
    constexpr size_t kept = maximumLineBytes + 4;
    std::vector<std::string> lines;
    while (!bytes.empty()) {
        const size_t end = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, end);
        pending_.append(piece.substr(0, kept - std::min(kept, pending_.size())));
        if (end == std::string_view::npos)
            break;
        if (pending_.ends_with('\r'))
            pending_.pop_back();
        lines.push_back(printable(pending_));
        pending_.clear();
        bytes.remove_prefix(end + 1);
    }
    return lines;
}

} // namespace tessimor
