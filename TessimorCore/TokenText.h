#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// Tokens: text of the URL-safe Base64 alphabet (A-Z, a-z, 0-9, "-", "_") without
// padding. Pairing codes, credentials and sign-in proofs are tokens.
namespace tessimor::TokenText {

// Every byte from the alphabet and a length (in bytes) within the closed range.
bool isToken(std::string_view text, size_t minimumLength, size_t maximumLength);

// Standard Base64 (OpenSSL) turned URL-safe: "+" to "-", "/" to "_", no "=".
std::string base64UrlUnpadded(std::span<const uint8_t> bytes);

} // namespace tessimor::TokenText
