#pragma once

#include "Bridge/MacBridgeStateFile.h"
#include "JsonWriter.h"
#include "ReferenceStateFilesJson.h"

#include <stdexcept>
#include <string>

namespace tessimor {

inline MacBridgeReceipt sampleReceipt(const std::string& id, MacReceiptState state, bool acknowledged)
{
    return {id, "0123456789abcdef0123456789abcdef", state, acknowledged};
}

// A record with something in every field, so that a file mixing two versions
// would not decode as either.
inline MacBridgeStateFile::Saved sampleSaved(int version)
{
    MacBridgeStateFile::Saved saved;
    saved.allowed
        = {"+4915550000" + std::to_string(100 + version), "friend" + std::to_string(version) + "@example.com"};
    saved.paused = version % 2 == 1;
    for (int index = 0; index <= version; ++index) {
        const std::string id = "00000000-0000-4000-8000-" + std::to_string(100000000000 + index);
        saved.ledger.restore(
            sampleReceipt(id, index % 2 == 0 ? MacReceiptState::sent : MacReceiptState::uncertain, index < version));
    }
    return saved;
}

// The state file's text as the application writes it.
inline std::string stateFileText(const MacBridgeStateFile::Saved& saved)
{
    JsonWriter writer;
    MacBridgeStateFile::encode(writer, saved);
    const auto text = writer.finished();
    if (!text)
        throw std::invalid_argument("the record has no JSON form");
    return std::string(*text);
}

// The record the application reads from a state file's text; throws
// JsonDecodingError when the text is not one.
inline MacBridgeStateFile::Saved stateFileRecord(const std::string& text)
{
    auto saved = MacBridgeStateFile::decode(text);
    if (!saved)
        throw JsonDecodingError("not a state file");
    return std::move(*saved);
}

} // namespace tessimor
