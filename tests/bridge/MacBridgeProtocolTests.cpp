/*
 * Tests MacBridgeProtocol's request function and body builders against a scripted transport that
 * records every request sent and gives back answers queued with reply. Each test queues an answer,
 * then calls bridgeRequest through the fixture's request helper. That helper waits for the task's
 * result, so a failed request comes back as an exception the test can catch. The tests then
 * inspect the recorded requests or the decoded record. Together they pin down which origins are
 * refused, the URL, headers and limits of each request, the exact compact body of each action, and
 * how status, answer length and JSON decoding failures come back.
 */
#include "Bridge/MacBridgeProtocol.h"
#include "ScriptedHttpTransport.h"
#include "TaskResult.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace tessimor;
using nlohmann::json;
using Protocol = MacBridgeProtocol;

namespace {

const std::string serviceOrigin = "https://app.tessimor.ai";
const std::string credential = "ts_im_abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123_-K";
const std::string pairingCode = "abcdefghijklmnopqrstuvwxyzABCDEF";
const std::string draftId = "6F9619FF-8B86-D011-B42D-00C04FC964FF";

// The third field false means the transport did not cut the answer off; the length test sets it
// true to stand for a truncated answer.
HttpResponse answered(std::string body, int status = 200)
{
    return {status, std::move(body), false};
}

// `text` padded with trailing spaces, which JSON ignores, to `length` bytes.
std::string paddedTo(std::string text, size_t length)
{
    // resize only pads when `length` exceeds the text; for example, the 11-byte {"ok":true} padded
    // to 64000 gains 63989 spaces. A shorter length would cut the JSON instead.
    text.resize(length, ' ');
    return text;
}

class MacBridgeProtocolRequest : public ::testing::Test {
public:
    template <typename Record>
    Record request(std::string_view origin, std::optional<std::string> signedWith, json body)
    {
        // waitForResult yields the task's value, or rethrows its failure here, which is why the
        // tests wrap calls in try and catch the failure type they expect.
        return waitForResult(
            Protocol::bridgeRequest<Record>(transport, origin, std::move(signedWith), std::move(body)));
    }

    // The one request sent for `body`.
    HttpRequest sentRequest(std::optional<std::string> signedWith, json body)
    {
        // The queued ok answer lets the request complete, and the size check proves exactly one
        // request went out for this body.
        const auto sentBefore = transport.requests().size();
        transport.reply(answered("{\"ok\":true}"));
        request<Protocol::Ack>(serviceOrigin, std::move(signedWith), std::move(body));
        EXPECT_EQ(transport.requests().size(), sentBefore + 1);
        return transport.requests().back();
    }

    // Gives the first header with that name, or nullopt when none; duplicates are counted
    // separately in the signing test.
    static std::optional<std::string> header(const HttpRequest& request, std::string_view name)
    {
        for (const auto& header : request.headers)
            if (header.name == name)
                return header.value;
        return std::nullopt;
    }

    ScriptedHttpTransport transport;
};

TEST_F(MacBridgeProtocolRequest, RefusesEveryOriginButAServiceOriginBeforeSendingAnything)
{
    // Each entry differs from a bare service origin in one way: a path, a query, another host, a
    // lookalike suffix, plain http, an explicit default port, user info, uppercase letters, or
    // nothing at all.
    const std::vector<std::string> refused{
        "https://app.tessimor.ai/api",
        "https://app.tessimor.ai/?next=x",
        "https://evil.example",
        "https://app.tessimor.ai.evil",
        "http://app.tessimor.ai",
        "https://app.tessimor.ai:443",
        "https://me@app.tessimor.ai",
        "https://APP.tessimor.ai",
        "",
    };
    for (const auto& origin : refused) {
        try {
            request<Protocol::Ack>(origin, credential, Protocol::claimBody());
            ADD_FAILURE() << origin << " was accepted";
        } catch (const MacBridgeFailure& failure) {
            EXPECT_EQ(failure.failureCase(), MacBridgeFailure::invalid) << origin;
        }
    }
    // No recorded request shows that the origin is checked before anything is sent.
    EXPECT_TRUE(transport.requests().empty());
}

TEST_F(MacBridgeProtocolRequest, PostsToTheBridgeEndpointOfTheApprovedOriginWithItsLimits)
{
    // The trailing slash of the first origin is accepted and dropped, so its URL has no doubled
    // slash before the api path.
    for (const std::string origin : {"https://tessimor.ai/", "https://app.tessimor.ai"}) {
        transport.reply(answered("{\"ok\":true}"));
        request<Protocol::Ack>(origin, credential, Protocol::claimBody());
    }
    ASSERT_EQ(transport.requests().size(), 2u);
    EXPECT_EQ(transport.requests()[0].url, "https://tessimor.ai/api/verovovir/imessage-bridge");
    EXPECT_EQ(transport.requests()[1].url, "https://app.tessimor.ai/api/verovovir/imessage-bridge");
    for (const auto& sent : transport.requests()) {
        // Every request carries a 15-second timeout and a 64000-byte cap on the answer, the same
        // limit the length test probes.
        EXPECT_EQ(sent.timeout, std::chrono::seconds(15));
        EXPECT_EQ(sent.maximumAnswerBytes, 64000u);
        EXPECT_EQ(header(sent, "Content-Type"), "application/json");
    }
}

TEST_F(MacBridgeProtocolRequest, SignsWithTheCredentialOnlyWhenOneIsGiven)
{
    // Pairing sends no Authorization header, since no credential exists until pairing succeeds.
    const auto pairing = sentRequest(std::nullopt, Protocol::pairBody(pairingCode, "Jane's Mac"));
    EXPECT_EQ(header(pairing, "Authorization"), std::nullopt);

    const auto signedRequest = sentRequest(credential, Protocol::statusBody());
    EXPECT_EQ(header(signedRequest, "Authorization"), "Bearer " + credential);
    // Counting guards against the credential being added twice, which the header helper alone
    // would not notice.
    EXPECT_EQ(std::count_if(signedRequest.headers.begin(), signedRequest.headers.end(),
                  [](const HttpHeader& header) { return header.name == "Authorization"; }),
        1);
}

TEST_F(MacBridgeProtocolRequest, SendsEachActionAsExactlyItsCompactBody)
{
    struct Case {
        json body;
        std::string text;
    };
    // The expected texts have no spaces and their keys in alphabetical order, as nlohmann::json
    // serializes objects by default: action, allowedContacts, companion. Non-ASCII characters stay
    // raw, and only the quotes are escaped.
    const std::vector<Case> cases{
        {Protocol::pairBody(pairingCode, "Jane's \"Mac\" ✓"),
            R"({"action":"pair","code":")" + pairingCode + R"(","name":"Jane's \"Mac\" ✓"})"},
        {Protocol::statusBody(), R"({"action":"status"})"},
        {Protocol::pollStatusBody(3), R"({"action":"status","allowedContacts":3,"companion":true})"},
        {Protocol::pollStatusBody(0), R"({"action":"status","allowedContacts":0,"companion":true})"},
        {Protocol::claimBody(), R"({"action":"claim"})"},
        {Protocol::ackBody(draftId, MacReceiptState::sent),
            R"({"action":"ack","id":")" + draftId + R"(","state":"sent"})"},
        {Protocol::ackBody(draftId, MacReceiptState::uncertain),
            R"({"action":"ack","id":")" + draftId + R"(","state":"uncertain"})"},
        {Protocol::ackBody(draftId, MacReceiptState::rejected),
            R"({"action":"ack","id":")" + draftId + R"(","state":"rejected"})"},
    };
    for (const auto& [body, text] : cases)
        EXPECT_EQ(sentRequest(credential, body).body, text);
}

TEST_F(MacBridgeProtocolRequest, FailsWithTheStatusOfEveryAnswerButOk)
{
    // Every answer here has a valid body, so the failure comes from the status alone: other 2xx
    // codes, redirects and 304 are refused like errors.
    for (const int status : {204, 201, 302, 304, 401, 404, 500}) {
        transport.reply(answered("{\"ok\":true}", status));
        try {
            request<Protocol::Ack>(serviceOrigin, credential, Protocol::claimBody());
            ADD_FAILURE() << status << " was accepted";
        } catch (const Protocol::BridgeError& error) {
            EXPECT_EQ(error.status(), status);
        }
    }
}

TEST_F(MacBridgeProtocolRequest, DecodesAnAnswerOfExactlyTheLimitAndRefusesOneByteMore)
{
    // Exactly 64000 bytes decodes. One byte more, a truncated flag, or an oversized error answer
    // all fail as invalid.
    transport.reply(answered(paddedTo("{\"ok\":true}", 64000)));
    EXPECT_EQ(request<Protocol::Ack>(serviceOrigin, credential, Protocol::claimBody()), Protocol::Ack{true});

    const std::vector<HttpResponse> tooLong{
        answered(paddedTo("{\"ok\":true}", 64001)),
        HttpResponse{200, "{\"ok\":true}", true}, // the transport cut it off
        answered(paddedTo("{\"error\":\"x\"}", 64001), 500), // length is judged before status
    };
    for (const auto& response : tooLong) {
        transport.reply(response);
        try {
            request<Protocol::Ack>(serviceOrigin, credential, Protocol::claimBody());
            ADD_FAILURE() << "an answer over the limit was accepted";
        } catch (const MacBridgeFailure& failure) {
            EXPECT_EQ(failure.failureCase(), MacBridgeFailure::invalid);
        }
    }
}

TEST_F(MacBridgeProtocolRequest, PassesTransportFailuresOnUnchanged)
{
    // A transport timeout arrives with its reason and message intact, not wrapped in a
    // MacBridgeFailure.
    transport.reply(HttpTransportError(HttpTransportError::timeout, "timed out"));
    try {
        request<Protocol::Ack>(serviceOrigin, credential, Protocol::claimBody());
        ADD_FAILURE() << "no failure";
    } catch (const HttpTransportError& error) {
        EXPECT_EQ(error.reason(), HttpTransportError::timeout);
        EXPECT_STREQ(error.what(), "timed out");
    }
}

TEST_F(MacBridgeProtocolRequest, DecodesEachAnswerRecordIgnoringUnknownKeys)
{
    // The unknown keys "extra", "plan" and "reason" are skipped, and the 13-digit expiresAt
    // decodes as whole milliseconds.
    transport.reply(answered(R"({"credential":"c","accountId":"a","expiresAt":1700000060000,"extra":[1]})"));
    EXPECT_EQ(request<Protocol::Paired>(serviceOrigin, std::nullopt, Protocol::pairBody(pairingCode, "Mac")),
        (Protocol::Paired{"c", "a", 1'700'000'060'000}));

    transport.reply(
        answered(R"({"name":"Jane","running":true,"verovovirReady":false,"companionOnline":true,"plan":"pro"})"));
    EXPECT_EQ(request<Protocol::Status>(serviceOrigin, credential, Protocol::statusBody()),
        (Protocol::Status{"Jane", true, false, true}));

    transport.reply(answered(R"({"ok":false,"reason":"unknown"})"));
    EXPECT_EQ(request<Protocol::Ack>(serviceOrigin, credential, Protocol::ackBody(draftId, MacReceiptState::sent)),
        Protocol::Ack{false});
}

TEST_F(MacBridgeProtocolRequest, ReadsAnAbsentOrNullDraftAsNothingToSend)
{
    const MacBridgeDraft draft{draftId, "Hello", "+14155550100"};
    struct Case {
        std::string answer;
        std::optional<MacBridgeDraft> draft;
    };
    // An absent key, a null value, and a null value beside an extra key all mean nothing to send.
    // A full draft with an extra key "x" still decodes.
    const std::vector<Case> cases{
        {"{}", std::nullopt},
        {R"({"draft":null})", std::nullopt},
        {R"({"draft":null,"next":5})", std::nullopt},
        {R"({"draft":{"id":")" + draftId + R"(","body":"Hello","recipient":"+14155550100","x":1}})", draft},
    };
    for (const auto& [answer, expected] : cases) {
        transport.reply(answered(answer));
        EXPECT_EQ(request<Protocol::Claimed>(serviceOrigin, credential, Protocol::claimBody()).draft, expected)
            << answer;
    }
}

TEST_F(MacBridgeProtocolRequest, FailsToDecodeAnswersWithMissingKeysOrWrongTypes)
{
    using Decode = std::function<void(MacBridgeProtocolRequest&)>;
    // The record argument only fixes the type to decode into; its value is unused, and the status
    // body sent does not matter, since decoding judges only the answer.
    const auto as = [](auto record) -> Decode {
        return [](MacBridgeProtocolRequest& test) {
            test.request<decltype(record)>(serviceOrigin, credential, Protocol::statusBody());
        };
    };
    struct Case {
        std::string answer;
        Decode decode;
    };
    // The cases cover a missing key, a string where a bool belongs, a null name, a number as a
    // bool, a fractional or quoted expiresAt, a missing accountId, a draft of the wrong type or
    // lacking a recipient, a top-level array, an empty body and unterminated JSON.
    const std::vector<Case> cases{
        {R"({"name":"Jane","running":true,"verovovirReady":true})", as(Protocol::Status{})},
        {R"({"name":"Jane","running":"true","verovovirReady":true,"companionOnline":true})", as(Protocol::Status{})},
        {R"({"name":null,"running":true,"verovovirReady":true,"companionOnline":true})", as(Protocol::Status{})},
        {R"({"running":1,"name":"J","verovovirReady":true,"companionOnline":true})", as(Protocol::Status{})},
        {R"({"credential":"c","accountId":"a","expiresAt":1.5})", as(Protocol::Paired{})},
        {R"({"credential":"c","accountId":"a","expiresAt":"1700000060000"})", as(Protocol::Paired{})},
        {R"({"credential":"c","expiresAt":1})", as(Protocol::Paired{})},
        {R"({"draft":"none"})", as(Protocol::Claimed{})},
        {R"({"draft":{"id":"x","body":"Hello"}})", as(Protocol::Claimed{})},
        {R"({"draft":[]})", as(Protocol::Claimed{})},
        {"[]", as(Protocol::Claimed{})},
        {R"({"ok":"yes"})", as(Protocol::Ack{})},
        {R"({})", as(Protocol::Ack{})},
        {"", as(Protocol::Ack{})},
        {"{\"ok\":true", as(Protocol::Ack{})},
    };
    for (const auto& [answer, decode] : cases) {
        transport.reply(answered(answer));
        // These answers are short and carry status 200, so the decoder is what fails, with
        // JsonDecodingError rather than MacBridgeFailure.
        EXPECT_THROW(decode(*this), JsonDecodingError) << answer;
    }
}

} // namespace
