/*
 * Checks a recipient and body against the outbox rules and for well-formed UTF-8, then runs the
 * Messages handler through the script host. It succeeds only on a "submitted" answer. The two
 * Failure cases tell whether the host was ever called.
 */
#include "MacMessages.h"

#include "OutboxRules.h"

#include <unicode/utf8.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace tessimor {
namespace {

constexpr std::string_view submitted = "submitted";

// Text that is not well-formed UTF-8 is not a message: it has no exact form
// in which the handler could receive it.
bool isUtf8(std::string_view text)
{
    // U8_NEXT works with int32_t offsets, so longer text is refused before the cast below could
    // overflow.
    if (text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        return false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t offset = 0;
    while (offset < length) {
        UChar32 codePoint = 0;
        U8_NEXT(bytes, offset, length, codePoint);
        // U8_NEXT moves offset past each sequence and gives a negative code point for an
        // ill-formed one; empty text never enters the loop and counts as UTF-8.
        if (codePoint < 0)
            return false;
    }
    return true;
}

bool isValidMessage(std::string_view recipient, std::string_view body)
{
    const auto draft = MessageDraft::make(MessageChannel::messages, std::string(recipient), std::string(body));
    return OutboxRules::isValid(draft) && isUtf8(recipient) && isUtf8(body);
}

} // namespace

const char* MacMessages::Failure::what() const noexcept
{
    return case_ == invalid ? "The recipient or the message is not valid; nothing was sent."
                            : "Messages did not confirm the request; the message may have been sent.";
}

void MacMessages::deliver(ScriptHost& host, std::string_view recipient, std::string_view body)
{
    if (!isValidMessage(recipient, body))
        throw Failure(Failure::invalid);
    const std::vector<std::string> arguments{std::string(recipient), std::string(body)};
    const auto result = host.run(handlerText, handlerName, arguments);
    const auto* text = std::get_if<std::string>(&result);
    if (text == nullptr || *text != submitted)
        throw Failure(Failure::script);
}

} // namespace tessimor
