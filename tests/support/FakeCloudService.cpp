/*
 * Runs an HTTPS test server on its own thread and answers each request as the test scripted. Each
 * request becomes a FakeCloudRequest. The responder sees it first, then it is recorded. If the
 * responder gives nothing, the answer comes from that name's once-queue, then its standing answer,
 * and otherwise is a 404 JSON error. The scripted answers and the request log live in Server
 * behind one mutex, which both the public methods and the server threads use. Delays and stalls
 * wait on a condition variable that the destructor signals before it stops the server.
 */
#include "FakeCloudService.h"

#include "ServiceOrigin.h"
#include "UnicodeText.h"

#include <httplib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace tessimor {
namespace {

// Largest piece that one call of the stalling content provider writes.
constexpr size_t chunkBytes = 16 * 1024;

std::filesystem::path newTemporaryDirectory()
{
    // mkdtemp replaces the trailing XXXXXX in this buffer in place, so the returned path names the
    // directory it made.
    auto pattern = (std::filesystem::temp_directory_path() / "tessimor-fake-cloud-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary directory");
    return pattern;
}

FakeCloudRequest recorded(const httplib::Request& request)
{
    // Headers start empty and are copied one by one below, so a header that appears several times
    // keeps each of its values.
    FakeCloudRequest made{request.method, request.path, {}, request.body};
    for (const auto& [name, value] : request.headers)
        made.headers.emplace_back(name, value);
    return made;
}

} // namespace

// Members are initialised in declaration order: the directory must exist before the certificates
// are written into it, and the certificate files before the SSL server loads them.
struct FakeCloudService::Server {
    std::filesystem::path directory = newTemporaryDirectory();
    TestCertificates certificates = TestCertificates::generate(
        directory, {std::string(ServiceOrigin::host), std::string(ServiceOrigin::marketingHost)});
    httplib::SSLServer http{certificates.certificateFile.c_str(), certificates.keyFile.c_str()};
    // Stays -1 when binding fails, which the constructor turns into an exception.
    int port = -1;
    std::thread listener;

    mutable std::mutex mutex;
    std::condition_variable stateChanged;
    bool stopping = false;
    // Per scripted name, answers used once each in the order queued; a queue emptied by requests
    // stays in the map and is skipped.
    std::map<std::string, std::deque<FakeCloudAnswer>, std::less<>> onceAnswers;
    std::map<std::string, FakeCloudAnswer, std::less<>> standingAnswers;
    std::vector<FakeCloudRequest> requests;
    // Consulted before any scripted answer; empty until respondWith is called.
    std::function<std::optional<FakeCloudAnswer>(const FakeCloudRequest&)> responder;

    explicit Server(int wantedPort)
    {
        if (!http.is_valid())
            throw std::runtime_error("the fake cloud service cannot load its certificate");
        const auto scripted = [this](const httplib::Request& request, httplib::Response& response) {
            answerScripted(request, response);
        };
        // Every POST and GET path reaches the one handler, so the script, not routing, decides
        // each answer.
        http.Post(".*", scripted);
        http.Get(".*", scripted);
        // bind_to_any_port returns the chosen port or -1, while bind_to_port reports only success,
        // so the wanted port is stored here.
        if (wantedPort == 0)
            port = http.bind_to_any_port("127.0.0.1");
        else if (http.bind_to_port("127.0.0.1", wantedPort))
            port = wantedPort;
        if (port < 0)
            throw std::runtime_error("the fake cloud service cannot listen");
        listener = std::thread([this] { http.listen_after_bind(); });
        // stop() has no effect before the server runs, so wait for it.
        while (!http.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    ~Server()
    {
        {
            // The flag is set under the lock, so a handler about to wait in waitFor or
            // holdUntilStopping cannot miss the notification.
            const std::scoped_lock lock(mutex);
            stopping = true;
        }
        stateChanged.notify_all();
        // Waking held handlers first lets their threads finish, so stopping the server and joining
        // the listener do not wait forever on a stalled or delayed response.
        http.stop();
        listener.join();
        std::error_code ignored;
        // Errors are ignored so the destructor never throws.
        std::filesystem::remove_all(directory, ignored);
    }

    void record(FakeCloudRequest request)
    {
        const std::scoped_lock lock(mutex);
        requests.push_back(std::move(request));
    }

    std::function<std::optional<FakeCloudAnswer>(const FakeCloudRequest&)> currentResponder()
    {
        const std::scoped_lock lock(mutex);
        // Copied under the lock and called by answerScripted outside it, so a slow responder does
        // not block the test from scripting or reading requests.
        return responder;
    }

    FakeCloudAnswer scriptedAnswer(const std::optional<std::string>& name)
    {
        const std::scoped_lock lock(mutex);
        // A bridge request whose body has no string action has no name and goes straight to the
        // 404.
        if (name) {
            // Once answers win over the standing answer; an empty queue falls through to it.
            if (auto once = onceAnswers.find(*name); once != onceAnswers.end() && !once->second.empty()) {
                auto answer = std::move(once->second.front());
                once->second.pop_front();
                return answer;
            }
            if (auto standing = standingAnswers.find(*name); standing != standingAnswers.end())
                return standing->second;
        }
        return FakeCloudAnswer::json({{"error", "nothing scripted"}}, 404);
    }

    // False when the service is stopping.
    bool waitFor(std::chrono::milliseconds delay)
    {
        std::unique_lock lock(mutex);
        // wait_for with a predicate returns the predicate's value, so this is true only when the
        // whole delay passed without a stop.
        return !stateChanged.wait_for(lock, delay, [this] { return stopping; });
    }

    void holdUntilStopping()
    {
        std::unique_lock lock(mutex);
        // Blocks this server thread until the destructor sets stopping.
        stateChanged.wait(lock, [this] { return stopping; });
    }

    void answerScripted(const httplib::Request& request, httplib::Response& response)
    {
        auto received = recorded(request);
        // Taken before the request is moved into the log below.
        const auto scriptedName = received.scriptedName();
        const auto respond = currentResponder();
        auto responded = respond ? respond(received) : std::nullopt;
        record(std::move(received));
        // The responder's answer wins; only when it returns nothing, or none is set, is the script
        // consulted.
        auto answer = responded ? std::move(*responded) : scriptedAnswer(scriptedName);
        // A delay cut short by stopping answers 503 instead of the scripted answer.
        if (answer.delay.count() > 0 && !waitFor(answer.delay)) {
            response.status = 503;
            return;
        }
        response.status = answer.status;
        for (const auto& [name, value] : answer.headers)
            response.set_header(name, value);
        if (!answer.stallAfter)
            return response.set_content(answer.body, answer.contentType);
        // Clamped to the body size. For example, a 40000-byte body stalling after 20000 bytes is
        // sent as 16384 bytes, then 3616, and then holds at offset 20000.
        const auto stallAfter = std::min(*answer.stallAfter, answer.body.size());
        response.set_content_provider(answer.body.size(), answer.contentType,
            [this, body = std::move(answer.body), stallAfter](size_t offset, size_t, httplib::DataSink& sink) {
                // The lambda owns the moved body because the provider runs after this handler has
                // returned.
                if (offset < stallAfter)
                    return sink.write(body.data() + offset, std::min(chunkBytes, stallAfter - offset));
                holdUntilStopping();
                // Returning false after the hold ends the response once the service stops.
                return false;
            });
    }
};

FakeCloudAnswer FakeCloudAnswer::json(const nlohmann::json& body, int status)
{
    // Serialises with dump() and reuses text's defaults, including the JSON content type.
    return text(body.dump(), status);
}

FakeCloudAnswer FakeCloudAnswer::text(std::string body, int status)
{
    FakeCloudAnswer answer;
    answer.status = status;
    answer.body = std::move(body);
    return answer;
}

FakeCloudAnswer FakeCloudAnswer::html(std::string page)
{
    auto answer = text(std::move(page));
    // Replaces the JSON content type that text leaves in place.
    answer.contentType = "text/html; charset=utf-8";
    return answer;
}

FakeCloudAnswer& FakeCloudAnswer::withHeader(std::string name, std::string value)
{
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

FakeCloudAnswer& FakeCloudAnswer::delayedBy(std::chrono::milliseconds wait)
{
    delay = wait;
    return *this;
}

FakeCloudAnswer& FakeCloudAnswer::stallingAfter(size_t bytes)
{
    stallAfter = bytes;
    return *this;
}

std::optional<std::string> FakeCloudRequest::header(std::string_view name) const
{
    // Both names are lowercased in ASCII, so "content-type" matches "Content-Type"; the first
    // match in stored order wins.
    const auto wanted = UnicodeText::asciiLowercased(name);
    for (const auto& [headerName, value] : headers)
        if (UnicodeText::asciiLowercased(headerName) == wanted)
            return value;
    return std::nullopt;
}

std::optional<std::string> FakeCloudRequest::action() const
{
    // With exceptions off, bad JSON parses to a discarded value, which fails is_object and yields
    // nothing.
    const auto parsed = nlohmann::json::parse(body, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("action") || !parsed["action"].is_string())
        return std::nullopt;
    return parsed["action"].get<std::string>();
}

std::optional<std::string> FakeCloudRequest::scriptedName() const
{
    // Only the exact bridge path is keyed by its action; every other request is keyed by its path.
    return path == FakeCloudService::bridgePath ? action() : path;
}

FakeCloudService::FakeCloudService(int port)
    : server_(std::make_unique<Server>(port))
{
}

FakeCloudService::~FakeCloudService() = default;

int FakeCloudService::port() const
{
    return server_->port;
}

const TestCertificates& FakeCloudService::certificates() const
{
    return server_->certificates;
}

CurlHttpTransport::TestRouting FakeCloudService::routing() const
{
    const auto target = ":443:127.0.0.1:" + std::to_string(server_->port);
    return {server_->certificates.caFile,
        {std::string(ServiceOrigin::host) + target, std::string(ServiceOrigin::marketingHost) + target}};
}

void FakeCloudService::answer(const std::string& action, FakeCloudAnswer answer)
{
    const std::scoped_lock lock(server_->mutex);
    // Replaces any earlier standing answer for the same name.
    server_->standingAnswers.insert_or_assign(action, std::move(answer));
}

void FakeCloudService::answerOnce(const std::string& action, FakeCloudAnswer answer)
{
    const std::scoped_lock lock(server_->mutex);
    // operator[] creates the queue on first use; a new answer queues behind earlier ones.
    server_->onceAnswers[action].push_back(std::move(answer));
}

void FakeCloudService::respondWith(std::function<std::optional<FakeCloudAnswer>(const FakeCloudRequest&)> responder)
{
    const std::scoped_lock lock(server_->mutex);
    server_->responder = std::move(responder);
}

std::vector<FakeCloudRequest> FakeCloudService::requests() const
{
    const std::scoped_lock lock(server_->mutex);
    // Returns a copy, so the caller can read it while server threads keep appending.
    return server_->requests;
}

size_t FakeCloudService::requestCount(std::string_view name) const
{
    const std::scoped_lock lock(server_->mutex);
    // A request without a scripted name never equals name, so it is not counted.
    return static_cast<size_t>(std::count_if(server_->requests.begin(), server_->requests.end(),
        [name](const FakeCloudRequest& request) { return request.scriptedName() == name; }));
}

} // namespace tessimor
