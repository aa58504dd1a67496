/*
 * Provides to_json and from_json for the two saved state files. They build on the ledger and draft
 * overloads in ReferenceJson.h, so each file's pieces are written and read by the same reference
 * rules.
 */
#pragma once

// The two state files through nlohmann/json's tree, as the application wrote
// and read them before the streaming coders: the reference of the
// differential tests and fuzz targets.

#include "Bridge/MacBridgeStateFile.h"
#include "Outbox/OutboxFile.h"
#include "ReferenceJson.h"

#include <nlohmann/json.hpp>

namespace tessimor {

inline void to_json(nlohmann::json& json, const MacBridgeStateFile::Saved& saved)
{
    json = {{"allowed", saved.allowed}, {"paused", saved.paused}, {"ledger", saved.ledger}};
}

inline void from_json(const nlohmann::json& json, MacBridgeStateFile::Saved& saved)
{
    // "allowed" must be present and be an array whose every element is a string. A single number
    // in it rejects the whole file.
    const auto& allowed = JsonFields::required(json, "allowed");
    if (!allowed.is_array())
        throw JsonDecodingError("\"allowed\" must be an array of strings");
    // The fields are cleared before filling, so decoding into a used Saved replaces its contents
    // instead of adding to them.
    saved.allowed.clear();
    for (const auto& contact : allowed) {
        if (!contact.is_string())
            throw JsonDecodingError("\"allowed\" must be an array of strings");
        saved.allowed.insert(contact.get<std::string>());
    }
    saved.paused = JsonFields::boolean(json, "paused");
    // The ledger is read through MacBridgeLedger's from_json, which also checks each receipt's key
    // against its id.
    saved.ledger = JsonFields::required(json, "ledger").get<MacBridgeLedger>();
}

inline void to_json(nlohmann::json& json, const OutboxFile::Saved& saved)
{
    json = {{"drafts", saved.drafts}, {"recipients", saved.recipients}, {"limit", saved.limit}};
}

inline void from_json(const nlohmann::json& json, OutboxFile::Saved& saved)
{
    const auto& drafts = JsonFields::required(json, "drafts");
    if (!drafts.is_array())
        throw JsonDecodingError("\"drafts\" must be an array of drafts");
    saved.drafts.clear();
    // Each draft goes through MessageDraft's from_json, and the first malformed draft throws.
    for (const auto& draft : drafts)
        saved.drafts.push_back(draft.get<MessageDraft>());
    const auto& recipients = JsonFields::required(json, "recipients");
    if (!recipients.is_array())
        throw JsonDecodingError("\"recipients\" must be an array of strings");
    saved.recipients.clear();
    for (const auto& recipient : recipients) {
        if (!recipient.is_string())
            throw JsonDecodingError("\"recipients\" must be an array of strings");
        saved.recipients.insert(recipient.get<std::string>());
    }
    // "limit" is read last, through JsonFields::integer.
    saved.limit = JsonFields::integer(json, "limit");
}

} // namespace tessimor
