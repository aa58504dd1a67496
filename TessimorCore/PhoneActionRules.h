#pragma once

#include "PhoneAction.h"

#include <optional>
#include <string>
#include <string_view>

namespace tessimor {

struct PhoneActionRules {
    // Nothing when the action is valid at `now`, otherwise one sentence for the user.
    static std::optional<std::string> validationMessage(const PhoneAction& action, Instant now);

    // The system link that carries out a shortcut, directions or call action.
    static std::optional<std::string> systemLink(const PhoneAction& action);

    // The route of one of the application's own "tessimor://<route>" links.
    static std::optional<std::string> appLinkRoute(std::string_view url);
};

} // namespace tessimor
