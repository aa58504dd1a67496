#pragma once

#include "FakeCloudService.h"
#include "MacBridgeRecords.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessimor {

// One account on the fake cloud service, as the bridge of one computer sees
// it: pairing answers this account's credential, its autopilot is running and
// ready, each claim hands out the next approved draft (nothing once the queue
// is empty) and every acknowledgement is confirmed.
//
// The service answers by action and does not read the pairing code; a test
// checks the code the bridge sent with `pairingCodesReceived`.
class FakeCloudAccount {
public:
    static constexpr std::string_view pairingCode = "Pq7Rk2Xv9Lm4Nt8Sw3Yb6Zc1Hd5Jf0G_";
    static constexpr std::string_view accountId = "5f0c2a9e7b3d41c8a6e2f1b0d9c8e7a6";
    static constexpr std::string_view credential = "ts_im_Zx8-Qw3_Lp5Rt7Yu9Io0Pa2Sd4Fg6Hj1Kl3Mn5Bv7Cx";
    static constexpr std::string_view name = "Ada Lovelace";
    static_assert(pairingCode.size() == 32 && accountId.size() == 32 && credential.size() == 6 + 43);

    // Pairings made from now on end at `pairingExpiresAt` (milliseconds since the epoch).
    FakeCloudAccount(FakeCloudService& service, int64_t pairingExpiresAt)
        : service_(service)
        , pairingExpiresAt_(pairingExpiresAt)
    {
        service_.answer("pair", pairedAnswer(std::string(credential)));
        service_.answer("status",
            FakeCloudAnswer::json(
                {{"name", name}, {"running", true}, {"verovovirReady", true}, {"companionOnline", true}}));
        service_.answer("claim", FakeCloudAnswer::json({{"draft", nullptr}}));
        service_.answer("ack", FakeCloudAnswer::json({{"ok", true}}));
    }

    // The next pairing answers `newCredential` for the same account, as the
    // service does when a computer pairs again.
    void issueCredentialOnNextPairing(const std::string& newCredential)
    {
        service_.answerOnce("pair", pairedAnswer(newCredential));
    }

    // Queues a draft the user approved; each claim hands out one, in order.
    void approve(const MacBridgeDraft& draft)
    {
        service_.answerOnce("claim", FakeCloudAnswer::json({{"draft", draft}}));
    }

    // The `code` of every pairing request received, in order.
    std::vector<std::string> pairingCodesReceived() const
    {
        std::vector<std::string> codes;
        for (const auto& request : service_.requests())
            if (request.action() == "pair")
                codes.push_back(nlohmann::json::parse(request.body).value("code", std::string()));
        return codes;
    }

private:
    FakeCloudAnswer pairedAnswer(const std::string& issued) const
    {
        return FakeCloudAnswer::json(
            {{"credential", issued}, {"accountId", accountId}, {"expiresAt", pairingExpiresAt_}});
    }

    FakeCloudService& service_;
    int64_t pairingExpiresAt_;
};

} // namespace tessimor
