#pragma once

#include <QCoroTask>

#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

namespace tessimor {

struct HttpHeader {
    std::string name;
    std::string value;

    bool operator==(const HttpHeader&) const = default;
};

struct HttpRequest {
    std::string url;
    std::vector<HttpHeader> headers = {};
    std::string body;
    std::chrono::milliseconds timeout{60'000}; // the whole exchange, connection included
    size_t maximumAnswerBytes = 1024 * 1024;
    // A stop request aborts the transfer; the request then fails as `cancelled`.
    std::stop_token cancellation;
};

struct HttpResponse {
    int status = 0;
    // At most the request's maximumAnswerBytes. When the answer was longer the
    // transfer was cut off there and `bodyExceededLimit` is set.
    std::string body;
    bool bodyExceededLimit = false;
    // The header fields of the answer, in the order received (at most 64 KiB).
    std::vector<HttpHeader> headers = {};
};

// The exchange did not produce an HTTP answer.
class HttpTransportError : public std::runtime_error {
public:
    enum Reason {
        network, // no connection, or the connection broke
        timeout, // the request's time limit passed
        tls, // the server's certificate or the TLS handshake failed
        refused, // not sent: not an https URL, or a header that would not stay one header
        cancelled, // a stop was requested
    };

    HttpTransportError(Reason reason, const std::string& message)
        : std::runtime_error(message)
        , reason_(reason)
    {
    }

    Reason reason() const { return reason_; }

private:
    Reason reason_;
};

// Sends one HTTP POST and awaits its answer without blocking the caller's
// thread. Every request stands alone: no cookie, cache or connection is shared
// between requests, and a redirect is answered as it is, never followed.
class HttpTransport {
public:
    virtual ~HttpTransport() = default;

    // The answer, whatever its status; throws HttpTransportError when there is none.
    virtual QCoro::Task<HttpResponse> post(HttpRequest request) = 0;
};

} // namespace tessimor
