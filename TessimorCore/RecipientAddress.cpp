#include "RecipientAddress.h"

#include "UnicodeText.h"

#include <algorithm>

namespace tessimor {
namespace {

// Compiled once; ICU patterns may be shared by threads for matching.
const UnicodeText::WholeTextPattern& emailPattern()
{
    static const UnicodeText::WholeTextPattern pattern(
        "^[A-Za-z0-9.!#$%&'*+/=?^_`{|}~-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,}$");
    return pattern;
}

const UnicodeText::WholeTextPattern& phonePattern()
{
    static const UnicodeText::WholeTextPattern pattern("^\\+[1-9][0-9]{7,14}$");
    return pattern;
}

} // namespace

std::optional<std::string> RecipientAddress::normalized(std::string_view raw, bool phoneOnly)
{
    const auto trimmed = UnicodeText::trimmingWhiteSpaceAndNewlines(raw);
    // The e-mail pattern admits ASCII only, so a match has as many characters as bytes.
    if (!phoneOnly && emailPattern().matches(trimmed) && trimmed.size() <= emailLimit)
        return UnicodeText::asciiLowercased(trimmed);

    std::string phone(trimmed);
    std::erase_if(phone, [](char byte) { return byte == ' ' || byte == '(' || byte == ')' || byte == '-'; });
    if (phonePattern().matches(phone))
        return phone;
    return std::nullopt;
}

} // namespace tessimor
