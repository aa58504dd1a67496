#pragma once

#include "Platform/ScriptHost.h"

#include <exception>
#include <string_view>

namespace tessimor {

// The only way to hand a message to Messages: one recipient, one body, one
// handler call. Nothing is retried or recorded here; what a failure means
// for the message is the caller's decision.
struct MacMessages {
    MacMessages() = delete;

    // `invalid` guarantees that nothing was handed over; after `script` the
    // message may or may not have been sent.
    class Failure : public std::exception {
    public:
        enum Case { invalid, script };

        explicit Failure(Case failureCase)
            : case_(failureCase)
        {
        }

        Case failureCase() const { return case_; }
        const char* what() const noexcept override;

        bool operator==(const Failure& other) const { return case_ == other.case_; }

    private:
        Case case_;
    };

    static constexpr std::string_view handlerName = "deliver";

    // Sends the body to the recipient's iMessage buddy and answers "submitted".
    static constexpr std::string_view handlerText
        = "on deliver(recipientAddress, messageBody)\n"
          "    tell application \"Messages\"\n"
          "        set targetService to first service whose service type is iMessage\n"
          "        set targetBuddy to buddy recipientAddress of targetService\n"
          "        send messageBody to targetBuddy\n"
          "    end tell\n"
          "    return \"submitted\"\n"
          "end deliver";

    // Hands the body to the recipient, both exactly as given, after checking
    // them as an iMessage draft of the outbox. Returns only once the handler
    // answered exactly "submitted". Throws Failure.
    static void deliver(ScriptHost& host, std::string_view recipient, std::string_view body);
};

} // namespace tessimor
