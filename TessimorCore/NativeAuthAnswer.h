#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tessimor {

// The service refused a sign-in request: the answer's HTTP status and the
// sentence to show, its own `error` text when it gave one.
class NativeAuthServiceError : public std::runtime_error {
public:
    static constexpr std::string_view domain = "Tessimor";
    static constexpr std::string_view fallbackSentence = "Could not connect. Try again from the app.";

    NativeAuthServiceError(int status, const std::string& description)
        : std::runtime_error(description)
        , status_(status)
    {
    }

    int status() const { return status_; }

private:
    int status_;
};

struct NativeAuthAnswer {
    static constexpr size_t bodyLimit = 16000; // bytes

    // The JSON object of an answer of the sign-in endpoints. Throws
    // NativeAuthError::invalidCallback for a body over the limit or one that
    // is not an object, the parser's own nlohmann::json::exception for a body
    // it cannot read (not JSON, or a number beyond its range), and
    // NativeAuthServiceError for any status but 200.
    static nlohmann::json decode(int status, std::string_view body, bool bodyExceededLimit);
};

} // namespace tessimor
