/*
 * Checks token text by bytes and encodes bytes as unpadded URL-safe Base64 through OpenSSL.
 */
#include "TokenText.h"

#include <openssl/evp.h>

#include <algorithm>

namespace tessimor::TokenText {

bool isToken(std::string_view text, size_t minimumLength, size_t maximumLength)
{
    const auto isAlphabetByte = [](char byte) {
        return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9')
            || byte == '-' || byte == '_';
    };
    return text.size() >= minimumLength && text.size() <= maximumLength
        && std::all_of(text.begin(), text.end(), isAlphabetByte);
}

std::string base64UrlUnpadded(std::span<const uint8_t> bytes)
{
    // EVP_EncodeBlock writes 4 characters per started 3-byte group plus a NUL. For 5 bytes that is
    // 9; the 8 characters returned lose one "=" and become 7.
    std::string encoded(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(
        reinterpret_cast<unsigned char*>(encoded.data()), bytes.data(), static_cast<int>(bytes.size()));
    encoded.resize(static_cast<size_t>(length));
    std::erase(encoded, '=');
    std::replace(encoded.begin(), encoded.end(), '+', '-');
    std::replace(encoded.begin(), encoded.end(), '/', '_');
    return encoded;
}

} // namespace tessimor::TokenText
