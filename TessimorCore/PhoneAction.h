#pragma once

#include "Instant.h"
#include "Uuid.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace tessimor {

enum class PhoneActionKind { message, reminder, event, alarm, call, directions, shortcut };

enum class PhoneActionState { pending, working, done, uncertain, cancelled };

std::string_view textValue(PhoneActionKind kind);
std::string_view textValue(PhoneActionState state);

// An action to be carried out on a phone on the user's behalf.
struct PhoneAction {
    Uuid id;
    PhoneActionKind kind = PhoneActionKind::message;
    std::string title; // reminder, event or alarm title; the exact shortcut name
    std::string detail; // the message text of a `message`
    std::string destination; // recipient, phone number or place
    Instant date;
    Instant endDate;
    PhoneActionState state = PhoneActionState::pending;
    Instant createdAt;
    std::string note;
    std::optional<std::string> systemIdentifier;

    static constexpr double defaultDuration = 3600; // seconds

    // A fresh pending action created now; it ends an hour after `date` unless told.
    static PhoneAction make(PhoneActionKind kind, std::string title, std::string detail, std::string destination,
        Instant date, std::optional<Instant> endDate = std::nullopt);

    bool operator==(const PhoneAction&) const = default;
};

void to_json(nlohmann::json& json, PhoneActionKind kind);
void from_json(const nlohmann::json& json, PhoneActionKind& kind);
void to_json(nlohmann::json& json, PhoneActionState state);
void from_json(const nlohmann::json& json, PhoneActionState& state);
void to_json(nlohmann::json& json, const PhoneAction& action);
void from_json(const nlohmann::json& json, PhoneAction& action);

} // namespace tessimor
