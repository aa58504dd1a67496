/*
 * Turns a sign-in endpoint's HTTP answer into its JSON object, or throws. The order of checks is
 * size, then parse, then object shape, then status.
 */
#include "NativeAuthAnswer.h"

#include "NativeAuth.h"

namespace tessimor {

nlohmann::json NativeAuthAnswer::decode(int status, std::string_view body, bool bodyExceededLimit)
{
    if (bodyExceededLimit || body.size() > bodyLimit)
        throw NativeAuthError(NativeAuthError::invalidCallback);
    auto object = nlohmann::json::parse(body);
    if (!object.is_object())
        throw NativeAuthError(NativeAuthError::invalidCallback);
    // A non-200 answer must still be a JSON object. Its `error` text is used only when it is a
    // string; otherwise the fixed fallback sentence is used.
    if (status == 200)
        return object;
    const auto error = object.find("error");
    throw NativeAuthServiceError(status,
        error != object.end() && error->is_string() ? error->get<std::string>()
                                                    : std::string(NativeAuthServiceError::fallbackSentence));
}

} // namespace tessimor
