#pragma once

// Records of the two state files built from a stream of numbers (a seeded
// generator in the tests, the input bytes in the fuzz targets), with every
// kind of text and instant the coders must carry or refuse: escapes, control
// characters, NUL, multi-byte UTF-8, bytes that are not UTF-8, instants huge,
// tiny, subnormal, negative zero and not finite.

#include "Bridge/MacBridgeStateFile.h"
#include "Outbox/OutboxFile.h"

#include <array>
#include <bit>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>

namespace tessimor {

class ArbitraryRecords {
public:
    // `next` gives the numbers every choice is made from.
    explicit ArbitraryRecords(std::function<uint64_t()> next)
        : next_(std::move(next))
    {
    }

    uint64_t below(uint64_t bound) { return bound == 0 ? 0 : next_() % bound; }
    bool oneIn(uint64_t chances) { return below(chances) == 0; }

    // Mostly valid UTF-8 that needs no escaping; now and then anything else.
    std::string text()
    {
        static constexpr std::array<std::string_view, 20> plain{"a", "Z", "0", "+1415", " ", "@example.com", "/", "é",
            "€", "😀", "日本", "Ꙭ", "\x7f", "ts_im_", "-", "\u00a0", "\u2028", "'", "{}", "[1]"};
        static constexpr std::array<std::string_view, 10> escaped{
            "\"", "\\", "\n", "\t", "\r", "\b", "\f", "\x01", "\x1f", std::string_view("\0", 1)};
        static constexpr std::array<std::string_view, 8> broken{
            "\xff", "\xc3", "\xe2\x82", "\xed\xa0\x80", "\xc0\xaf", "\xf4\x90\x80\x80", "\x80", "\xf0\x9f\x98"};
        std::string text;
        for (auto pieces = below(6); pieces > 0; --pieces) {
            if (oneIn(8))
                text += escaped[below(escaped.size())];
            else if (oneIn(64))
                text += broken[below(broken.size())];
            else
                text += plain[below(plain.size())];
        }
        return text;
    }

    // Seconds since 2001 as the outbox writes them.
    double seconds()
    {
        static constexpr std::array<double, 16> special{0.0, -0.0, 1.0, 0.1, 1.0 / 3, 760000000.25, 799999999.999999,
            -978307200.5, 1e21, 1e22, 9007199254740993.0, std::numeric_limits<double>::denorm_min(),
            std::numeric_limits<double>::min(), std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
            123456789012345678901234567890.0};
        switch (below(4)) {
        case 0:
            return special[below(special.size())];
        case 1:
            return static_cast<double>(below(2'000'000'000)) + static_cast<double>(below(1'000'000)) / 1e6;
        case 2: {
            // Any bit pattern: now and then infinite or not a number.
            return std::bit_cast<double>(next_());
        }
        default:
            return static_cast<double>(below(1'000'000'000));
        }
    }

    MacBridgeReceipt receipt()
    {
        return {oneIn(4) ? text() : id(), oneIn(4) ? text() : "0123456789abcdef0123456789abcdef",
            static_cast<MacReceiptState>(below(3)), oneIn(2)};
    }

    MacBridgeStateFile::Saved bridgeState()
    {
        MacBridgeStateFile::Saved saved;
        for (auto count = below(4); count > 0; --count)
            saved.allowed.insert(oneIn(2) ? text() : "+1415555" + std::to_string(1000 + below(9000)));
        saved.paused = oneIn(2);
        for (auto count = below(8); count > 0; --count)
            saved.ledger.restore(receipt());
        return saved;
    }

    MessageDraft draft()
    {
        MessageDraft draft;
        draft.id.bytes = std::bit_cast<std::array<uint8_t, 16>>(std::array<uint64_t, 2>{next_(), next_()});
        draft.channel = static_cast<MessageChannel>(below(2));
        draft.recipient = text();
        draft.body = text();
        draft.state = static_cast<MessageState>(below(8));
        draft.createdAt = {seconds()};
        if (oneIn(2))
            draft.sendAfter = Instant{seconds()};
        if (oneIn(2))
            draft.submittedAt = Instant{seconds()};
        draft.note = text();
        return draft;
    }

    OutboxFile::Saved outbox()
    {
        OutboxFile::Saved saved;
        for (auto count = below(6); count > 0; --count)
            saved.drafts.push_back(draft());
        for (auto count = below(4); count > 0; --count)
            saved.recipients.insert(text());
        saved.limit = oneIn(4) ? static_cast<int64_t>(next_()) : static_cast<int64_t>(below(12));
        return saved;
    }

private:
    std::string id()
    {
        static constexpr std::string_view hex = "0123456789ABCDEF";
        std::string id = "00000000-0000-4000-8000-000000000000";
        for (auto& digit : id)
            if (digit == '0')
                digit = hex[below(16)];
        return id;
    }

    std::function<uint64_t()> next_;
};

} // namespace tessimor
