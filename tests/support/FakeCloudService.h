#pragma once

#include "Platform/CurlHttpTransport.h"
#include "TestCertificates.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessimor {

// How the fake service answers one request.
struct FakeCloudAnswer {
    int status = 200;
    std::string body = "{}";
    std::vector<std::pair<std::string, std::string>> headers; // Location, Set-Cookie...
    std::chrono::milliseconds delay{0}; // waited before answering
    // After this many body bytes the service stops sending and holds the
    // connection open until it is stopped itself.
    std::optional<size_t> stallAfter;
    std::string contentType = "application/json";

    static FakeCloudAnswer json(const nlohmann::json& body, int status = 200);
    static FakeCloudAnswer text(std::string body, int status = 200);
    static FakeCloudAnswer html(std::string page);

    FakeCloudAnswer& withHeader(std::string name, std::string value);
    FakeCloudAnswer& delayedBy(std::chrono::milliseconds wait);
    FakeCloudAnswer& stallingAfter(size_t bytes);
};

// One request as the service received it.
struct FakeCloudRequest {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first header of that name, compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
    // The "action" of a JSON object body, or nothing.
    std::optional<std::string> action() const;
    // What answers are scripted by: the action of a bridge request, the path
    // of any other.
    std::optional<std::string> scriptedName() const;
};

// The cloud service for tests: a real HTTPS server on 127.0.0.1 with a
// certificate for both service hosts, signed by an authority made for it
// alone. POST to the bridge path is answered from answers scripted per
// action; any other request (the sign-in endpoints, console pages) from
// answers scripted per path. Anything without an answer gets 404. Every
// request is recorded before it is answered.
class FakeCloudService {
public:
    static constexpr std::string_view bridgePath = "/api/verovovir/imessage-bridge";
    static constexpr std::string_view signInStartPath = "/api/native/auth/start";
    static constexpr std::string_view signInExchangePath = "/api/native/auth/exchange";

    // Listens on `port` of 127.0.0.1, or on any free port when it is 0.
    explicit FakeCloudService(int port = 0);
    ~FakeCloudService();

    FakeCloudService(const FakeCloudService&) = delete;
    FakeCloudService& operator=(const FakeCloudService&) = delete;

    int port() const;
    const TestCertificates& certificates() const;
    // Both service hosts lead here on port 443, and only this service's
    // authority is trusted.
    CurlHttpTransport::TestRouting routing() const;

    // Answers every later request of `name` (a bridge action or a path).
    void answer(const std::string& name, FakeCloudAnswer answer);
    // Answers the next request of `name`, before the standing answer;
    // several are used in the order given.
    void answerOnce(const std::string& name, FakeCloudAnswer answer);

    // Answers from `responder` first, when it has an answer for a request;
    // it runs on the service's threads.
    void respondWith(std::function<std::optional<FakeCloudAnswer>(const FakeCloudRequest&)> responder);

    std::vector<FakeCloudRequest> requests() const;
    size_t requestCount(std::string_view name) const;

private:
    struct Server;
    std::unique_ptr<Server> server_;
};

} // namespace tessimor
