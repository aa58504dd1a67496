#pragma once

#include "Bridge/MacBridgeStateFile.h"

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
        saved.ledger.receipts[id]
            = sampleReceipt(id, index % 2 == 0 ? MacReceiptState::sent : MacReceiptState::uncertain, index < version);
    }
    return saved;
}

} // namespace tessimor
