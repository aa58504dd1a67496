/*
 * Turns the Messages runner's standard-input bytes into one delivery request. The bytes are
 * size-checked, parsed without exceptions, and every required member is shape-checked before the
 * two argument texts are copied out.
 */
#include "MessagesDeliverRequest.h"

#include <nlohmann/json.hpp>

namespace tessimor {

std::optional<MessagesDeliverRequest> MessagesDeliverRequest::decode(std::string_view bytes)
{
    if (bytes.size() > maximumBytes)
        return std::nullopt;
    // The parser refuses text that is not UTF-8 and anything after the object.
    const auto request = nlohmann::json::parse(bytes, nullptr, false);
    if (!request.is_object())
        return std::nullopt;
    const auto source = request.find("source");
    const auto handler = request.find("handler");
    const auto arguments = request.find("arguments");
    // A handler that is not a string compares unequal to "deliver", so it is refused here. The
    // source only has to be a string, and any extra members are ignored.
    if (source == request.end() || !source->is_string() || handler == request.end() || *handler != "deliver"
        || arguments == request.end() || !arguments->is_array() || arguments->size() != 2
        || !(*arguments)[0].is_string() || !(*arguments)[1].is_string())
        return std::nullopt;
    return MessagesDeliverRequest{(*arguments)[0].get<std::string>(), (*arguments)[1].get<std::string>()};
}

} // namespace tessimor
