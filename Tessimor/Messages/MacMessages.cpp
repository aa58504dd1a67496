/*
 * Checks the recipient and body as an iMessage draft of the outbox and as UTF-8, then calls the
 * handler through the script host. It throws invalid before any call and script after one.
 */
#include "Messages/MacMessages.h"

#include "OutboxRules.h"
#include "UnicodeText.h"

#include <string>
#include <vector>

namespace tessimor {
namespace {

constexpr std::string_view submitted = "submitted";

bool isValidMessage(std::string_view recipient, std::string_view body)
{
    const auto draft = MessageDraft::make(MessageChannel::messages, std::string(recipient), std::string(body));
    return OutboxRules::isValid(draft) && UnicodeText::isValidUtf8(recipient) && UnicodeText::isValidUtf8(body);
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
    // A result that is not a string, or any string other than exactly "submitted", throws script;
    // the host has already run by then.
    if (text == nullptr || *text != submitted)
        throw Failure(Failure::script);
}

} // namespace tessimor
