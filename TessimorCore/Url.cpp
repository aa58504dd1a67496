/*
 * Wraps uriparser behind the Url value type. Parsing fills an owned UriUriA whose text ranges are
 * copied into optional fields, so absent and present-but-empty stay distinct. Resolution reparses
 * both texts, resolves with uriparser, prints the result back to text and parses that again, so
 * every Url comes from parse. The query helpers split and percent-decode query strings and
 * percent-encode single values.
 */
#include "Url.h"

#include <uriparser/Uri.h>

#include <algorithm>
#include <memory>

namespace tessimor {
namespace {

std::optional<std::string> rangeText(const UriTextRangeA& range)
{
    // A null start means the component is absent. A non-null start equal to afterLast gives a
    // present empty string.
    if (range.first == nullptr)
        return std::nullopt;
    return std::string(range.first, range.afterLast);
}

struct UriDeleter {
    void operator()(UriUriA* uri) const
    {
        // The members must be freed before the struct itself is deleted.
        uriFreeUriMembersA(uri);
        delete uri;
    }
};
using UriHandle = std::unique_ptr<UriUriA, UriDeleter>;

UriHandle parseUri(std::string_view text)
{
    auto uri = UriHandle(new UriUriA{});
    const char* errorPosition = nullptr;
    if (uriParseSingleUriExA(uri.get(), text.data(), text.data() + text.size(), &errorPosition) != URI_SUCCESS) {
        // The parser frees what it built when it fails.
        delete uri.release();
        return nullptr;
    }
    return uri;
}

Url components(const UriUriA& uri, std::string text)
{
    Url url;
    url.text = std::move(text);
    url.scheme = rangeText(uri.scheme).value_or("");
    url.host = rangeText(uri.hostText);
    url.port = rangeText(uri.portText);
    if (auto userInformation = rangeText(uri.userInfo)) {
        // The split is at the first colon: "a:b:c" gives user "a" and password "b:c". "a:" gives
        // an empty password, and "a" gives none.
        const auto colon = userInformation->find(':');
        url.user = userInformation->substr(0, colon);
        if (colon != std::string::npos)
            url.password = userInformation->substr(colon + 1);
    }
    // uriparser keeps the path as segments; joined back they give the text as written.
    if (uri.absolutePath || (url.host && uri.pathHead != nullptr))
        url.path = "/";
    for (auto* segment = uri.pathHead; segment != nullptr; segment = segment->next) {
        if (segment != uri.pathHead)
            url.path += '/';
        url.path += rangeText(segment->text).value_or("");
    }
    url.query = rangeText(uri.query);
    url.fragment = rangeText(uri.fragment);
    return url;
}

std::optional<std::string> uriText(const UriUriA& uri)
{
    int length = 0;
    if (uriToStringCharsRequiredA(&uri, &length) != URI_SUCCESS)
        return std::nullopt;
    // The extra byte holds the NUL that uriToStringA writes; the resize drops it again.
    std::string text(static_cast<size_t>(length) + 1, '\0');
    if (uriToStringA(text.data(), &uri, length + 1, nullptr) != URI_SUCCESS)
        return std::nullopt;
    text.resize(static_cast<size_t>(length));
    return text;
}

std::string percentDecoded(std::string_view text)
{
    std::string decoded(text);
    // The unescape works in place on a NUL-terminated string and returns the new end. "+" stays as
    // it is and line breaks are left alone, so "a%20b" becomes "a b".
    decoded.push_back('\0');
    const char* end = uriUnescapeInPlaceExA(decoded.data(), URI_FALSE, URI_BR_DONT_TOUCH);
    decoded.resize(static_cast<size_t>(end - decoded.data()));
    return decoded;
}

} // namespace

std::optional<Url> Url::parse(std::string_view text)
{
    const auto uri = parseUri(text);
    if (!uri)
        return std::nullopt;
    // The original text is kept verbatim so resolving can reparse it.
    return components(*uri, std::string(text));
}

std::optional<Url> Url::resolving(std::string_view reference) const
{
    // Url keeps only strings, so both sides are parsed again here.
    const auto base = parseUri(text);
    const auto relative = parseUri(reference);
    if (!base || !relative)
        return std::nullopt;
    UriUriA resolved{};
    if (uriAddBaseUriExA(&resolved, relative.get(), base.get(), URI_RESOLVE_STRICTLY) != URI_SUCCESS) {
        // Frees whatever the failed resolution left in resolved.
        uriFreeUriMembersA(&resolved);
        return std::nullopt;
    }
    auto resolvedText = uriText(resolved);
    uriFreeUriMembersA(&resolved);
    if (!resolvedText)
        return std::nullopt;
    // Parsing the printed result yields fields built the same way as any other Url.
    return parse(*resolvedText);
}

std::vector<UrlQueryItem> urlQueryItems(std::string_view query)
{
    std::vector<UrlQueryItem> items;
    // Any non-empty query yields at least one item: "x=1&&y" gives {x, "1"}, {"", none} and {y,
    // none}.
    if (query.empty())
        return items;
    size_t start = 0;
    while (true) {
        const auto end = query.find('&', start);
        const auto piece = query.substr(start, end == std::string_view::npos ? query.npos : end - start);
        const auto equals = piece.find('=');
        UrlQueryItem item{percentDecoded(piece.substr(0, equals)), std::nullopt};
        if (equals != std::string_view::npos)
            item.value = percentDecoded(piece.substr(equals + 1));
        items.push_back(std::move(item));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return items;
}

std::string percentEncodedQueryValue(std::string_view value)
{
    // uriparser stops at a NUL byte even inside the given range, so NUL bytes are
    // written here and only the runs between them go through uriparser.
    std::string encoded;
    size_t start = 0;
    while (true) {
        // Capped at the size when no NUL follows, which marks the last run.
        const auto nul = std::min(value.find('\0', start), value.size());
        const auto run = value.substr(start, nul - start);
        // uriparser writes at most three characters per byte and a terminating NUL.
        std::string escaped(run.size() * 3 + 1, '\0');
        // Both flags are false, so a space becomes "%20", not "+", and line breaks are encoded as
        // they are.
        const char* end = uriEscapeExA(run.data(), run.data() + run.size(), escaped.data(), URI_FALSE, URI_FALSE);
        encoded.append(escaped.data(), static_cast<size_t>(end - escaped.data()));
        if (nul == value.size())
            return encoded;
        // "a\0b" becomes "a%00b".
        encoded += "%00";
        start = nul + 1;
    }
}

} // namespace tessimor
