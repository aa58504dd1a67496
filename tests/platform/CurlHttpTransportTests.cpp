/*
 * Runs CurlHttpTransport against FakeCloudService, a local TLS server. The transport reaches it
 * through the service's routing: its certificate authority file plus connect-to entries that send
 * public host names to the local port. Each test scripts answers per bridge action, posts through
 * the transport directly or through MacBridgeProtocol::bridgeRequest, and blocks on the task with
 * waitForResult. It then checks what the service received and how the transfer ended. failureOf
 * catches a failure of one expected type so its reason or status can be compared. Timing checks
 * against `prompt` show that size limits, timeouts, stops and destroying the transport each end a
 * transfer long before a delayed or stalled answer would.
 */
#include "Bridge/MacBridgeProtocol.h"
#include "FakeCloudService.h"
#include "Platform/CurlHttpTransport.h"
#include "TaskResult.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

using namespace tessimor;
using namespace std::chrono_literals;
using nlohmann::json;
using Protocol = MacBridgeProtocol;
using Clock = std::chrono::steady_clock;

namespace {

const std::string serviceOrigin = "https://app.tessimor.ai";
const std::string bridgeUrl = "https://app.tessimor.ai/api/verovovir/imessage-bridge";
const std::string credential = "ts_im_abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123_-K";
// Decodes to Status{"Jane", true, true, false}, as the first test expects.
const json statusAnswer = {{"name", "Jane"}, {"running", true}, {"verovovirReady", true}, {"companionOnline", false}};

// Far longer than any test may take: an answer this slow is never waited out.
constexpr auto neverAnswered = 60s;
// Upper bound for "promptly": well above a working abort, far below `neverAnswered`.
constexpr auto prompt = 3s;

// A bare claim request with no Authorization header. Tests change its URL, headers, body, limit,
// timeout or cancellation before posting it.
HttpRequest claimRequest()
{
    HttpRequest request;
    request.url = bridgeUrl;
    request.headers = {{"Content-Type", "application/json"}};
    request.body = R"({"action":"claim"})";
    return request;
}

// Returns the caught exception only if it has exactly the type Failure; any other exception passes
// through. Finishing without an exception throws runtime_error, which fails the test.
template <typename Failure>
Failure failureOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const Failure& failure) {
        return failure;
    }
    throw std::runtime_error("the expected failure did not happen");
}

class CurlHttpTransportWithService : public ::testing::Test {
protected:
    // The origin parameter lets a test reach a second host name that the routing also sends to the
    // service.
    template <typename Record>
    Record bridgeRequest(json body, const std::string& origin = serviceOrigin)
    {
        return waitForResult(Protocol::bridgeRequest<Record>(*transport, origin, credential, std::move(body)));
    }

    // Runs the event loop until `condition` holds; fails after a few seconds.
    static void waitUntil(const std::function<bool()>& condition)
    {
        // The 5 s deadline bounds the wait, and the 2 ms sleep keeps the loop from spinning
        // between event passes.
        const auto deadline = Clock::now() + 5s;
        while (!condition()) {
            ASSERT_LT(Clock::now(), deadline) << "the condition never held";
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(2ms);
        }
    }

    // The service is declared first, so it is built before the transport that takes its routing
    // and outlives it. The unique_ptr lets a test destroy the transport mid-transfer.
    FakeCloudService service;
    std::unique_ptr<CurlHttpTransport> transport = std::make_unique<CurlHttpTransport>(service.routing());
};

TEST_F(CurlHttpTransportWithService, DeliversTheRequestAndDecodesTheAnswerOverVerifiedTls)
{
    service.answer("status", FakeCloudAnswer::json(statusAnswer));

    EXPECT_EQ(bridgeRequest<Protocol::Status>(Protocol::statusBody()), (Protocol::Status{"Jane", true, true, false}));
    // Two origins, two requests: both must reach the same bridge path with identical bodies and
    // credentials.
    EXPECT_EQ(bridgeRequest<Protocol::Status>(Protocol::statusBody(), "https://tessimor.ai"),
        (Protocol::Status{"Jane", true, true, false}));

    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& received : requests) {
        EXPECT_EQ(received.method, "POST");
        EXPECT_EQ(received.path, "/api/verovovir/imessage-bridge");
        EXPECT_EQ(received.body, R"({"action":"status"})");
        EXPECT_EQ(received.header("Content-Type"), "application/json");
        EXPECT_EQ(received.header("Authorization"), "Bearer " + credential);
        // The service must see no Expect header, so the body is sent without waiting for a 100
        // Continue reply.
        EXPECT_EQ(received.header("Expect"), std::nullopt);
    }
    // The Host header follows each request's origin even though both connect to the same local
    // port.
    EXPECT_EQ(requests[0].header("Host"), "app.tessimor.ai");
    EXPECT_EQ(requests[1].header("Host"), "tessimor.ai");
}

TEST_F(CurlHttpTransportWithService, AnswersARedirectAsItsStatusWithoutFollowingIt)
{
    // answerOnce serves one redirect per round. The bridge error carries the redirect status, and
    // only two requests, both on the bridge path, show that the Location header was never
    // followed.
    for (const int status : {302, 307}) {
        service.answerOnce("claim",
            FakeCloudAnswer::json({{"ok", true}}, status).withHeader("Location", "https://app.tessimor.ai/elsewhere"));

        EXPECT_EQ(
            failureOf<Protocol::BridgeError>([&] { bridgeRequest<Protocol::Ack>(Protocol::claimBody()); }).status(),
            status);
    }
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& received : requests)
        EXPECT_EQ(received.path, "/api/verovovir/imessage-bridge");
}

TEST_F(CurlHttpTransportWithService, NeverSendsACookieBack)
{
    service.answer("status",
        FakeCloudAnswer::json(statusAnswer)
            .withHeader("Set-Cookie", "session=abc; Path=/; Secure; HttpOnly")
            .withHeader("Set-Cookie", "tracker=1; Domain=tessimor.ai; Path=/; Max-Age=3600"));

    // The service sets two cookies in each of three answers, and no later request may carry a
    // Cookie header.
    for (int round = 0; round < 3; ++round)
        bridgeRequest<Protocol::Status>(Protocol::statusBody());

    for (const auto& received : service.requests())
        EXPECT_EQ(received.header("Cookie"), std::nullopt);
}

TEST_F(CurlHttpTransportWithService, CutsOffAnAnswerAsSoonAsItPassesTheLimit)
{
    // 10 MiB in one answer goes past the bound that bridgeRequest applies, and the protocol
    // reports the answer as invalid instead of decoding it.
    const std::string tenMegabytes(10 * 1024 * 1024, ' ');
    service.answerOnce("claim", FakeCloudAnswer::text(tenMegabytes));
    EXPECT_EQ(
        failureOf<MacBridgeFailure>([&] { bridgeRequest<Protocol::Claimed>(Protocol::claimBody()); }).failureCase(),
        MacBridgeFailure::invalid);

    // The rest of this answer never comes: only a cut-off at the limit ends the
    // transfer before the service stops.
    service.answer("claim", FakeCloudAnswer::text(tenMegabytes).stallingAfter(200'000));
    // With the stall after 200000 bytes and a 64000-byte limit, the transfer must stop within
    // `prompt`. It keeps status 200, flags the overflow and holds no more than 64000 bytes.
    const auto started = Clock::now();
    auto request = claimRequest();
    request.maximumAnswerBytes = 64000;
    const auto response = waitForResult(transport->post(request));
    EXPECT_LT(Clock::now() - started, prompt);
    EXPECT_EQ(response.status, 200);
    EXPECT_TRUE(response.bodyExceededLimit);
    EXPECT_LE(response.body.size(), 64000u);
}

TEST_F(CurlHttpTransportWithService, DeliversAnAnswerOfExactlyTheLimit)
{
    // The limit is inclusive: an answer of exactly 64000 bytes arrives whole and unflagged.
    service.answer("claim", FakeCloudAnswer::text(std::string(64000, 'x')));
    auto request = claimRequest();
    request.maximumAnswerBytes = 64000;

    const auto response = waitForResult(transport->post(request));

    EXPECT_FALSE(response.bodyExceededLimit);
    EXPECT_EQ(response.body, std::string(64000, 'x'));
}

TEST_F(CurlHttpTransportWithService, FailsAsTimedOutWhenTheAnswerIsSlowerThanTheTimeout)
{
    // A 300 ms timeout against a 60 s delay; the failure must be a timeout, not a cancellation or
    // a network error.
    service.answer("claim", FakeCloudAnswer::json({{"ok", true}}).delayedBy(neverAnswered));
    auto request = claimRequest();
    request.timeout = 300ms;
    const auto started = Clock::now();

    const auto error = failureOf<HttpTransportError>([&] { waitForResult(transport->post(request)); });

    EXPECT_EQ(error.reason(), HttpTransportError::timeout);
    EXPECT_LT(Clock::now() - started, prompt);
}

TEST_F(CurlHttpTransportWithService, RefusesAServerWhoseCertificateTheGivenAuthorityDidNotSign)
{
    FakeCloudService impostor;
    // The transport trusts only the service's authority but connects to the impostor, whose
    // certificate another authority signed. The handshake fails before any request reaches the
    // impostor.
    CurlHttpTransport trustingOnlyTheService({service.certificates().caFile, impostor.routing().connectTo});

    const auto error
        = failureOf<HttpTransportError>([&] { waitForResult(trustingOnlyTheService.post(claimRequest())); });

    EXPECT_EQ(error.reason(), HttpTransportError::tls);
    EXPECT_TRUE(impostor.requests().empty());
}

TEST_F(CurlHttpTransportWithService, RefusesACertificateThatDoesNotNameTheHost)
{
    const auto toService = ":443:127.0.0.1:" + std::to_string(service.port());
    CurlHttpTransport routed({service.certificates().caFile, {"www.tessimor.ai" + toService}});
    auto request = claimRequest();
    request.url = "https://www.tessimor.ai/api/verovovir/imessage-bridge";

    const auto error = failureOf<HttpTransportError>([&] { waitForResult(routed.post(request)); });

    EXPECT_EQ(error.reason(), HttpTransportError::tls);
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(CurlHttpTransportWithService, RefusesEverySchemeButHttps)
{
    // Plain http would lead to the service too, so only the refusal keeps it away.
    auto routing = service.routing();
    // With port 80 also routed to the service, a plain-http request would reach it. Only the
    // transport's scheme check keeps the service's request list empty.
    routing.connectTo.push_back("app.tessimor.ai:80:127.0.0.1:" + std::to_string(service.port()));
    CurlHttpTransport routed(routing);
    for (const std::string url : {"http://app.tessimor.ai/api/verovovir/imessage-bridge",
             "ftp://app.tessimor.ai:443/api/verovovir/imessage-bridge"}) {
        auto request = claimRequest();
        request.url = url;
        EXPECT_EQ(failureOf<HttpTransportError>([&] { waitForResult(routed.post(request)); }).reason(),
            HttpTransportError::refused)
            << url;
    }
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(CurlHttpTransportWithService, RefusesAHeaderThatWouldNotStayOneHeader)
{
    // Headers that could not stay one line: a CR LF in a value, an embedded NUL (the 10-byte
    // string keeps it), a CR LF in a name, and an empty name. Each is refused before anything is
    // sent.
    for (const auto& header : {HttpHeader{"Authorization", "Bearer x\r\nX-Injected: 1"},
             HttpHeader{"Authorization", std::string("Bearer x\0y", 10)},
             HttpHeader{"X-Injected: 1\r\nAuthorization", "x"}, HttpHeader{"", "x"}}) {
        auto request = claimRequest();
        request.headers.push_back(header);
        EXPECT_EQ(failureOf<HttpTransportError>([&] { waitForResult(transport->post(request)); }).reason(),
            HttpTransportError::refused)
            << header.name;
    }
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(CurlHttpTransportWithService, AStopRequestAbortsTheTransferPromptly)
{
    service.answer("claim", FakeCloudAnswer::json({{"ok", true}}).delayedBy(neverAnswered));
    std::stop_source stop;
    auto request = claimRequest();
    request.cancellation = stop.get_token();
    auto task = transport->post(request);
    // Stopping only after the service has counted the request makes the abort hit a transfer
    // already in flight.
    waitUntil([&] { return service.requestCount("claim") == 1; });

    const auto stopped = Clock::now();
    stop.request_stop();
    const auto error = failureOf<HttpTransportError>([&] { waitForResult(std::move(task)); });

    EXPECT_EQ(error.reason(), HttpTransportError::cancelled);
    EXPECT_LT(Clock::now() - stopped, prompt);
}

TEST_F(CurlHttpTransportWithService, DestroyingTheTransportAbortsItsTransfersPromptly)
{
    service.answer("claim", FakeCloudAnswer::json({{"ok", true}}).delayedBy(neverAnswered));
    auto task = transport->post(claimRequest());
    waitUntil([&] { return service.requestCount("claim") == 1; });

    const auto destroyed = Clock::now();
    // Destruction itself must return within `prompt` even though the answer is 60 s away.
    transport.reset();
    EXPECT_LT(Clock::now() - destroyed, prompt);

    // The task outlives the transport and still ends cleanly.
    EXPECT_EQ(
        failureOf<HttpTransportError>([&] { waitForResult(std::move(task)); }).reason(), HttpTransportError::cancelled);
}

// Awaits the task to its end and drops any transport error. The shared flag outlives this
// coroutine's caller, so a test can poll it after the returned task is discarded.
QCoro::Task<> awaitIgnoringTheOutcome(QCoro::Task<HttpResponse> task, std::shared_ptr<bool> finished)
{
    try {
        co_await task;
    } catch (const HttpTransportError&) {
    }
    *finished = true;
}

TEST_F(CurlHttpTransportWithService, ATransferWhoseTaskWasDroppedEndsWithoutTouchingFreedState)
{
    service.answer("claim", FakeCloudAnswer::json({{"ok", true}}).delayedBy(100ms));
    service.answer("status", FakeCloudAnswer::json(statusAnswer).delayedBy(neverAnswered));
    const auto answered = std::make_shared<bool>(false);
    const auto aborted = std::make_shared<bool>(false);
    {
        // Same request with the status body: the fake service tells answers apart by the action in
        // the body.
        auto status = claimRequest();
        status.body = R"({"action":"status"})";
        // Both returned tasks are discarded at once. Only the flags show that the transfers still
        // ran and ended.
        awaitIgnoringTheOutcome(transport->post(claimRequest()), answered);
        awaitIgnoringTheOutcome(transport->post(status), aborted);
    }
    // The claim answer arrives after 100 ms. The status request has reached the service but will
    // not be answered before the transport is reset.
    waitUntil([&] { return *answered && service.requestCount("status") == 1; });

    transport.reset();
    // Resetting the transport must end the unanswered status transfer and let its coroutine set
    // the flag.
    waitUntil([&] { return *aborted; });
}

} // namespace

TEST_F(CurlHttpTransportWithService, DeliversTheAnswersHeaderFieldsInOrder)
{
    // Two Set-Cookie fields must come back in order, the second with its trailing space trimmed
    // but its inner double space kept, and a field with an empty value must be kept.
    service.answer("claim",
        FakeCloudAnswer::json({{"ok", true}})
            .withHeader("Set-Cookie", "a=1; Path=/; Secure")
            .withHeader("Set-Cookie", "b=2;  HttpOnly ")
            .withHeader("X-Empty", ""));

    const auto response = waitForResult(transport->post(claimRequest()));

    std::vector<HttpHeader> cookies;
    for (const auto& header : response.headers)
        if (header.name == "Set-Cookie")
            cookies.push_back(header);
    EXPECT_EQ(
        cookies, (std::vector<HttpHeader>{{"Set-Cookie", "a=1; Path=/; Secure"}, {"Set-Cookie", "b=2;  HttpOnly"}}));
    EXPECT_NE(
        std::find(response.headers.begin(), response.headers.end(), HttpHeader{"X-Empty", ""}), response.headers.end());
}

TEST_F(CurlHttpTransportWithService, FailsOnHeaderFieldsBeyondTheirLimit)
{
    auto answer = FakeCloudAnswer::json({{"ok", true}});
    // Twenty fields of 4000 bytes each, 80000 bytes of values, go past the transport's header
    // limit, and the transfer fails as a network error.
    for (int field = 0; field < 20; ++field)
        answer.withHeader("X-Padding-" + std::to_string(field), std::string(4000, 'p'));
    service.answer("claim", answer);

    EXPECT_EQ(failureOf<HttpTransportError>([&] { waitForResult(transport->post(claimRequest())); }).reason(),
        HttpTransportError::network);
}
