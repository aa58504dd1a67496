#include "InstanceHandOver.h"

#include "UnicodeText.h"
#include "Url.h"

namespace tessimor {

std::optional<InstanceHandOver> InstanceHandOver::decode(std::string_view bytes)
{
    if (bytes.size() > maximumBytes || !bytes.ends_with('\n'))
        return std::nullopt;
    bytes.remove_suffix(1);
    if (bytes.empty())
        return InstanceHandOver{};
    if (!UnicodeText::isValidUtf8(bytes))
        return std::nullopt;
    // A URL holds no white space or control characters; the parser refuses them.
    const auto parsed = Url::parse(bytes);
    if (!parsed || parsed->scheme != "tessimor")
        return std::nullopt;
    return InstanceHandOver{url, std::string(bytes)};
}

} // namespace tessimor
