/*
 * Checks three console guards by what they return: a rate bound that passes a burst and then one
 * event per interval, a gate that admits a hand-over only within that bound and the rule of its
 * kind, and a log reader that turns raw process output into printable lines of bounded length.
 * Time is passed in as plain milliseconds, so each test steps it exactly.
 */
#include "ConsoleHandOverGate.h"
#include "ConsoleProcessLog.h"
#include "RateBound.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tessimor;
using namespace std::chrono_literals;

TEST(RateBound, LetsABurstPassThenOneEachInterval)
{
    RateBound bound(3, 1000ms);
    const auto start = 5'000'000ms;
    for (int event = 0; event < 3; ++event)
        EXPECT_TRUE(bound.take(start)) << event;
    EXPECT_FALSE(bound.take(start));
    EXPECT_FALSE(bound.take(start + 999ms));
    EXPECT_TRUE(bound.take(start + 1000ms));
    EXPECT_FALSE(bound.take(start + 1999ms));
    // Time left over from one interval counts towards the next.
    EXPECT_TRUE(bound.take(start + 2000ms));
    // A long quiet time gives back the burst, no more.
    for (int event = 0; event < 3; ++event)
        EXPECT_TRUE(bound.take(start + 1h)) << event;
    EXPECT_FALSE(bound.take(start + 1h));
    // Time that runs backwards gives nothing back.
    EXPECT_FALSE(bound.take(start));
    // Going back did not reset the bound: after the hour it still needs a full interval.
    EXPECT_FALSE(bound.take(start + 1h));
    EXPECT_TRUE(bound.take(start + 1h + 1000ms));
}

TEST(ConsoleHandOverGate, OnlyHandOversThatMeetTheirRulePass)
{
    using Verdict = ConsoleHandOverGate::Verdict;
    // 4000 pairs of a letter and a combining accent: 4000 characters in 12000 bytes, so the draft
    // limit counts characters as a reader sees them, not bytes or code points.
    const std::string accented4000 = [] {
        std::string text;
        for (int character = 0; character < 4000; ++character)
            text += "e\xCC\x81"; // e and a combining acute accent: one character
        return text;
    }();
    // Drafts pass up to 4000 characters, blank ones included, and fail when empty, longer, holding
    // a NUL or not valid UTF-8; a pairing code fails one character shorter or longer, with an
    // equals sign, or with NUL bytes.
    const std::pair<ConsoleHandOver, Verdict> cases[] = {
        {{ConsoleHandOver::draft, "See you at six."}, Verdict::pass},
        {{ConsoleHandOver::draft, "  "}, Verdict::pass},
        {{ConsoleHandOver::draft, std::string(4000, 'x')}, Verdict::pass},
        {{ConsoleHandOver::draft, accented4000}, Verdict::pass},
        {{ConsoleHandOver::draft, std::string(4001, 'x')}, Verdict::brokenRule},
        {{ConsoleHandOver::draft, accented4000 + "e"}, Verdict::brokenRule},
        {{ConsoleHandOver::draft, ""}, Verdict::brokenRule},
        {{ConsoleHandOver::draft, std::string("a\0b", 3)}, Verdict::brokenRule},
        {{ConsoleHandOver::draft, "caf\xC3"}, Verdict::brokenRule},
        {{ConsoleHandOver::draft, "\xED\xA0\x80"}, Verdict::brokenRule}, // a surrogate
        {{ConsoleHandOver::pairing, "Tq4Wm8Zp2Xc6Vb0Nr5Ks9Lh3Jd7Fg1A_"}, Verdict::pass},
        {{ConsoleHandOver::pairing, ""}, Verdict::brokenRule},
        {{ConsoleHandOver::pairing, "Tq4Wm8Zp2Xc6Vb0Nr5Ks9Lh3Jd7Fg1A"}, Verdict::brokenRule},
        {{ConsoleHandOver::pairing, "Tq4Wm8Zp2Xc6Vb0Nr5Ks9Lh3Jd7Fg1A_x"}, Verdict::brokenRule},
        {{ConsoleHandOver::pairing, "Tq4Wm8Zp2Xc6Vb0Nr5Ks9Lh3Jd7Fg1A="}, Verdict::brokenRule},
        {{ConsoleHandOver::pairing, std::string("Tq4Wm8Zp2Xc6Vb0Nr5Ks9Lh3Jd7Fg1A\0", 33)}, Verdict::brokenRule},
    };
    auto now = 0ms;
    for (const auto& [handOver, verdict] : cases) {
        // A fresh gate and an hour between cases keep the rate bound out of these verdicts.
        ConsoleHandOverGate gate;
        EXPECT_EQ(gate.admit(handOver, now), verdict) << handOver.text.substr(0, 40);
        now += 1h;
    }
}

TEST(ConsoleHandOverGate, EveryHandOverOfferedCountsAgainstTheBound)
{
    using Verdict = ConsoleHandOverGate::Verdict;
    ConsoleHandOverGate gate;
    const ConsoleHandOver good{ConsoleHandOver::draft, "Hello"};
    const ConsoleHandOver broken{ConsoleHandOver::draft, ""};
    const auto start = 77'000ms;
    // The broken hand-over takes from the bound too, so burst minus one good ones use up the
    // burst.
    EXPECT_EQ(gate.admit(broken, start), Verdict::brokenRule);
    for (int handOver = 1; handOver < ConsoleHandOverGate::burst; ++handOver)
        EXPECT_EQ(gate.admit(good, start), Verdict::pass);
    EXPECT_EQ(gate.admit(good, start), Verdict::tooMany);
    // The bound comes before the rule: a broken hand-over offered too soon is tooMany, not
    // brokenRule.
    EXPECT_EQ(gate.admit(broken, start + ConsoleHandOverGate::interval - 1ms), Verdict::tooMany);
    EXPECT_EQ(gate.admit(good, start + ConsoleHandOverGate::interval), Verdict::pass);
    EXPECT_EQ(gate.admit(good, start + ConsoleHandOverGate::interval), Verdict::tooMany);
}

TEST(ConsoleProcessLogReader, ShowsEachLineAsPrintableTextWithinItsLimit)
{
    ConsoleProcessLogReader reader;
    const std::string longLine(3 * ConsoleProcessLogReader::maximumLineBytes, 'a');
    const std::string stream = "plain\tline ✓\r\n" + std::string("\x1b[31mred\x07\x00!\n", 12) + "\xC2\x9B" + "2J\n"
        + "bad \xFF\xC3 bytes\n" + longLine + "\n" + std::string(ConsoleProcessLogReader::maximumLineBytes - 2, 'b')
        + "✓✓\n" + "unended";

    std::vector<std::string> lines;
    for (char byte : stream)
        for (auto& line : reader.read(std::string_view(&byte, 1)))
            lines.push_back(std::move(line));

    const std::string replaced = "\xEF\xBF\xBD";
    // The CR before LF and the unended last line are dropped, control characters and invalid bytes
    // each become one replacement, an overlong line keeps its first maximumLineBytes and its rest
    // never appears as another line, and a line ends before a character that would not fit whole.
    const std::vector<std::string> expected{
        "plain\tline ✓", replaced + "[31mred" + replaced + replaced + "!", replaced + "2J",
        "bad " + replaced + replaced + " bytes", std::string(ConsoleProcessLogReader::maximumLineBytes, 'a'),
        std::string(ConsoleProcessLogReader::maximumLineBytes - 2, 'b'), // a character is never cut
    };
    EXPECT_EQ(lines, expected);
}
