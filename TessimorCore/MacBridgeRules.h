#pragma once

#include "MacBridgeRecords.h"

#include <optional>
#include <string>
#include <string_view>

namespace tessimor {

struct MacBridgeRules {
    static constexpr std::string_view credentialPrefix = "ts_im_";
    static constexpr size_t pairingCodeLength = 32;
    static constexpr size_t credentialSecretLength = 43;
    static constexpr size_t accountIdLength = 32;
    static constexpr size_t draftBodyLimit = 3000; // UTF-16 code units

    // 32 characters of the URL-safe Base64 alphabet. Callers trim first.
    static bool isPairingCode(std::string_view text);

    // "https://" and the host when `text` names one of the service hosts and
    // nothing else (no port, user, query or fragment, path empty or "/").
    static std::optional<std::string> canonicalOrigin(std::string_view text);

    // A claimed draft that may be acted on: a UUID, a body that is not blank and
    // fits, and a recipient already in normalised form.
    static bool isValidDraft(const MacBridgeDraft& draft);
};

} // namespace tessimor
