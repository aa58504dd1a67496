#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tessimor {

// The one address normaliser of the system. The bridge, the outbox, Messages
// delivery and phone actions all compare addresses in this form, so that an
// address typed anywhere compares equal.
struct RecipientAddress {
    static constexpr size_t emailLimit = 254; // characters

    // An e-mail address in lower case or an international phone number as "+"
    // and digits; nothing when the raw text is neither (with `phoneOnly`, when
    // it is not a phone number).
    static std::optional<std::string> normalized(std::string_view raw, bool phoneOnly);
};

} // namespace tessimor
