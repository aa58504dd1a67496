#pragma once

#include "Platform/HttpTransport.h"

#include <QThreadPool>

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tessimor {

// HTTPS through libcurl, one easy handle per request, each on a worker thread.
// Only https is spoken, redirects are never followed, there is no cookie
// engine and no cache, and the server's certificate is verified against the
// system's trust store. The answer is cut off as soon as it passes the
// request's byte limit. Results reach the awaiting coroutine on its own thread.
class CurlHttpTransport final : public HttpTransport {
public:
    // Lets a test reach its local server under the service's real host name.
    // The product never sets it, and nothing in the environment can.
    struct TestRouting {
        std::filesystem::path caFile; // the only certificate authority trusted
        std::vector<std::string> connectTo; // "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT"
    };

    CurlHttpTransport();
    explicit CurlHttpTransport(TestRouting routing);
    // Aborts the transfers still running and waits for their threads; the
    // tasks awaiting them fail as `cancelled`.
    ~CurlHttpTransport() override;

    CurlHttpTransport(const CurlHttpTransport&) = delete;
    CurlHttpTransport& operator=(const CurlHttpTransport&) = delete;

    QCoro::Task<HttpResponse> post(HttpRequest request) override;

private:
    std::optional<TestRouting> routing_;
    std::stop_source lifetime_;
    QThreadPool workers_;
};

} // namespace tessimor
