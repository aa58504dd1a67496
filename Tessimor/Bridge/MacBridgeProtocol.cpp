/*
 * Decodes the bridge service's JSON answers into their records and builds the body of each action.
 * It sends a body after approving the origin again, and answers the raw text only for a 200 answer
 * within the size limit.
 */
#include "Bridge/MacBridgeProtocol.h"

#include "MacBridgeRules.h"

namespace tessimor {

void from_json(const nlohmann::json& json, MacBridgeProtocol::Paired& paired)
{
    paired.credential = JsonFields::text(json, "credential");
    paired.accountId = JsonFields::text(json, "accountId");
    paired.expiresAt = JsonFields::integer(json, "expiresAt");
}

void from_json(const nlohmann::json& json, MacBridgeProtocol::Status& status)
{
    status.name = JsonFields::text(json, "name");
    status.running = JsonFields::boolean(json, "running");
    status.verovovirReady = JsonFields::boolean(json, "verovovirReady");
    status.companionOnline = JsonFields::boolean(json, "companionOnline");
}

// An absent draft and a null one both mean there is nothing to send.
void from_json(const nlohmann::json& json, MacBridgeProtocol::Claimed& claimed)
{
    JsonFields::requireObject(json);
    const auto draft = json.find("draft");
    // Any other value must decode as a MacBridgeDraft.
    if (draft == json.end() || draft->is_null())
        claimed.draft.reset();
    else
        claimed.draft = draft->get<MacBridgeDraft>();
}

void from_json(const nlohmann::json& json, MacBridgeProtocol::Ack& ack)
{
    ack.ok = JsonFields::boolean(json, "ok");
}

MacBridgeProtocol::BridgeError::BridgeError(int status)
    : status_(status)
    , message_("The bridge answered with HTTP status " + std::to_string(status) + ".")
{
}

nlohmann::json MacBridgeProtocol::pairBody(std::string_view code, std::string_view name)
{
    return {{"action", "pair"}, {"code", code}, {"name", name}};
}

nlohmann::json MacBridgeProtocol::statusBody()
{
    return {{"action", "status"}};
}

nlohmann::json MacBridgeProtocol::pollStatusBody(size_t allowedContacts)
{
    // Only the count of allowed contacts is sent, never the contacts themselves. For example, 3
    // contacts gives {"action":"status","companion":true,"allowedContacts":3}.
    return {{"action", "status"}, {"companion", true}, {"allowedContacts", allowedContacts}};
}

nlohmann::json MacBridgeProtocol::claimBody()
{
    return {{"action", "claim"}};
}

nlohmann::json MacBridgeProtocol::ackBody(std::string_view id, MacReceiptState state)
{
    return {{"action", "ack"}, {"id", id}, {"state", textValue(state)}};
}

QCoro::Task<std::string> MacBridgeProtocol::answerBody(HttpTransport& transport, std::string_view origin,
    std::optional<std::string> credential, nlohmann::json body, std::stop_token cancellation)
{
    // The origin is approved again on every request, and the request is built
    // from the approved form only.
    const auto approvedOrigin = MacBridgeRules::canonicalOrigin(origin);
    if (!approvedOrigin)
        throw MacBridgeFailure(MacBridgeFailure::invalid);
    HttpRequest request{
        .url = *approvedOrigin + std::string(endpointPath),
        .headers = {{"Content-Type", "application/json"}},
        .body = body.dump(),
        .timeout = requestTimeout,
        .maximumAnswerBytes = answerLimit,
        .cancellation = std::move(cancellation),
    };
    // The credential travels as a bearer token; with no credential, no Authorization header is
    // added.
    if (credential)
        request.headers.push_back({"Authorization", "Bearer " + *credential});

    auto response = co_await transport.post(std::move(request));
    // Both the transport's flag for an answer cut off at maximumAnswerBytes and the body's own
    // length are checked. This comes before the status, so an oversized answer throws invalid
    // whatever its status.
    if (response.bodyExceededLimit || response.body.size() > answerLimit)
        throw MacBridgeFailure(MacBridgeFailure::invalid);
    // The status is kept in the error, so the poll cycle can tell a rejected credential from other
    // failures.
    if (response.status != 200)
        throw BridgeError(response.status);
    co_return std::move(response.body);
}

} // namespace tessimor
