// The streaming coders of the bridge state file and the outbox file against
// the reference coder, nlohmann/json's tree, which the application used
// before: the same texts accepted and refused with the same records, the same
// JSON value written for every record, and files written before read back.
#include "ArbitraryRecords.h"
#include "StateFileDifferential.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace tessimor;
using differential::decodingDifference;
using differential::encodingDifference;

namespace {

using BridgeSaved = MacBridgeStateFile::Saved;
using OutboxSaved = OutboxFile::Saved;

// Key and "id" of the one written receipt. The cases that add a receipt under this same key test a
// duplicate key inside "receipts".
const std::string receiptId = "6F9619FF-8B86-D011-B42D-00C04FC964FF";

// A bridge state file as the application writes it: members in sorted order, two allowed contacts
// and one acknowledged receipt whose key equals its id. Each bridge case is this text with one
// small change, so a disagreement points at that change.
const std::string bridgeFile = R"({"allowed":["+14155550100","ada@example.com"],"ledger":{"receipts":{")" + receiptId
    + R"(":{"accountId":"0123456789abcdef0123456789abcdef","acknowledged":true,"id":")" + receiptId
    + R"(","state":"sent"}}},"paused":false})";

// An outbox file with one queued draft, fractional creation and send times, and a limit. The
// outbox cases edit single members of it, mostly numbers, where readers differ most in range and
// rounding.
const std::string outboxFile = R"({"drafts":[{"body":"Hello","channel":"messages","createdAt":760000000.25,)"
                               R"("id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","note":"","recipient":"+14155550100",)"
                               R"("sendAfter":760000300.5,"state":"queued"}],"limit":3,"recipients":["+14155550100"]})";

// `text` with its first `what` replaced by `with`.
std::string replaced(std::string text, const std::string& what, const std::string& with)
{
    // Only the first occurrence is replaced, so a pattern of "{" changes the outermost object and
    // puts a member ahead of all others. Example: replaced(bridgeFile, "{", "{\"ledger\":[],")
    // makes a broken ledger precede the good one.
    const auto at = text.find(what);
    // A pattern not in the text fails the test and prints the pattern, instead of quietly
    // returning the text as written, which would pass as the unchanged case.
    EXPECT_NE(at, std::string::npos) << what;
    if (at != std::string::npos)
        text.replace(at, what.size(), with);
    return text;
}

// Builds depth opening brackets followed by as many closing ones, a valid array nested that deep.
// Example: nested(2) is "[[]]". Used to probe how deep each coder lets an unknown member go.
std::string nested(int depth)
{
    return std::string(static_cast<size_t>(depth), '[') + std::string(static_cast<size_t>(depth), ']');
}

// The largest double, written out as an integer in full.
const std::string largestDouble = "17976931348623157" + std::string(292, '0');

// One input for the differential check. name is streamed into the failure message so a failing
// text can be found; text is the whole file as bytes.
struct Case {
    std::string name;
    std::string text;
};

// Bridge texts covering duplicate members, unknown members of every JSON kind, escapes, surrogates
// and bytes that are not UTF-8, numbers out of double range, byte order marks and trailing data.
// Each is checked only for agreement with the reference, so a case may be accepted or refused.
std::vector<Case> bridgeCases()
{
    // Adds the unknown member after "paused", the last member, so every known member has been read
    // before the unknown value is met.
    const auto withExtra = [](const std::string& value) {
        return replaced(bridgeFile, R"("paused":false)", R"("paused":false,"extra":)" + value);
    };
    // Replaces the address in "allowed", where a string's content becomes part of the record, so
    // escapes and encodings land in a decoded value.
    const auto withContact
        = [](const std::string& contact) { return replaced(bridgeFile, R"("ada@example.com")", contact); };
    // A second receipt under `key`, after the one written: the written one
    // may be read whole before this one is met.
    const auto withSecond = [](const std::string& key, const std::string& receipt) {
        // Inserts the new receipt right after the closing brace of the first one, inside the same
        // "receipts" object.
        return replaced(bridgeFile, R"("sent"}})", R"("sent"},")" + key + R"(":)" + receipt + "}");
    };
    // An identifier distinct from receiptId, so the receipt under it is new unless a case reuses
    // receiptId.
    const std::string secondId = "7A000000-0000-4000-8000-000000000001";
    // Wraps the members in braces and files them under secondId; the cases below vary the order,
    // presence and kinds of those members.
    const auto second = [&](const std::string& members) { return withSecond(secondId, "{" + members + "}"); };
    const std::string account = R"("accountId":"0123456789abcdef0123456789abcdef")";
    const std::string id = R"("id":")" + secondId + '"';
    // Each case is decoded on its own, so their order does not matter to the checks.
    return {
        {"a second receipt as written", second(account + R"(,"acknowledged":false,)" + id + R"(,"state":"uncertain")")},
        {"a second receipt in another order", second(id + "," + account + R"(,"acknowledged":false,"state":"sent")")},
        {"a second receipt with an extra member",
            second(account + R"(,"acknowledged":false,)" + id + R"(,"state":"sent","note":"x")")},
        {"a second receipt without its state", second(account + R"(,"acknowledged":false,)" + id)},
        {"a second receipt with its state twice",
            second(account + R"(,"acknowledged":false,)" + id + R"(,"state":"lost","state":"sent")")},
        {"a second receipt with white space inside",
            second(account + R"(, "acknowledged":false,)" + id + R"(,"state":"sent")")},
        {"a second receipt with an escape in its identifier",
            second(account + R"(,"acknowledged":false,"id":"7A0000000-0000-4000-8000-000000000001","state":"sent")")},
        {"a second receipt with an escape in its key",
            withSecond("7A00\\u00300000-0000-4000-8000-000000000001",
                "{" + account + R"(,"acknowledged":false,)" + id + R"(,"state":"sent"})")},
        {"a second receipt acknowledged in text",
            second(account + R"(,"acknowledged":"false",)" + id + R"(,"state":"sent")")},
        {"a second receipt in an unknown state", second(account + R"(,"acknowledged":false,)" + id + R"(,"state":"lost")")},
        {"a second receipt that is an array", withSecond(secondId, "[]")},
        {"a second receipt under the first one's key",
            withSecond(receiptId, "{" + account + R"(,"acknowledged":false,"id":")" + receiptId + R"(","state":"uncertain"})")},
        {"as written", bridgeFile},
        {"after a byte order mark", "\xEF\xBB\xBF" + bridgeFile},
        {"after two byte order marks", "\xEF\xBB\xBF\xEF\xBB\xBF" + bridgeFile},
        {"after half a byte order mark", "\xEF\xBB" + bridgeFile},
        {"with white space around and inside", " \t\r\n" + replaced(bridgeFile, ":", " :\n\t ") + "\n "},
        {"with a form feed as white space", "\f" + bridgeFile},
        {"with something after it", bridgeFile + "x"},
        {"twice", bridgeFile + bridgeFile},
        {"with a NUL after it", bridgeFile + std::string(1, '\0')},
        {"with a NUL and more after it", bridgeFile + std::string(1, '\0') + "{}"},
        {"empty", ""},
        {"null", "null"},
        {"an array", "[" + bridgeFile + "]"},
        {"a later pause replacing a wrong one", replaced(bridgeFile, "{", R"({"paused":"no",)")},
        {"a wrong pause replacing a right one",
            replaced(bridgeFile, R"("paused":false)", R"("paused":false,"paused":1)")},
        {"a later ledger replacing a broken one", replaced(bridgeFile, "{", R"({"ledger":[],)")},
        {"an empty ledger replacing a full one",
            replaced(bridgeFile, R"("paused":false)", R"("paused":false,"ledger":{"receipts":{}})")},
        {"a receipt replacing a broken one under its key",
            replaced(bridgeFile, R"("receipts":{)", R"("receipts":{")" + receiptId + R"(":{"state":"lost"},)")},
        {"a broken receipt replacing a good one",
            replaced(bridgeFile, R"("state":"sent"}})", R"("state":"sent"},")" + receiptId + R"(":7})")},
        {"a receipt under another key", replaced(bridgeFile, "\"" + receiptId + "\":{", R"("another":{)")},
        {"receipts twice", replaced(bridgeFile, R"("receipts":{)", R"("receipts":{},"receipts":{)")},
        {"contacts twice", replaced(bridgeFile, "{", R"({"allowed":[1],)")},
        {"a contact that is a number", withContact("15550100")},
        {"a contact with escapes", withContact(R"("\u0061da\/x\"\\\n\u00e9\uD83D\uDE00")")},
        {"a contact with NUL", withContact(R"("a\u0000b")")},
        {"a contact with a lone low surrogate", withContact(R"("a\uDC00b")")},
        {"a contact with a lone high surrogate", withContact(R"("a\uD800b")")},
        {"a contact with a high surrogate then a letter", withContact(R"("\uD800\u0061")")},
        {"a contact with two high surrogates", withContact(R"("\uD800\uD800")")},
        {"a contact with a bad escape", withContact(R"("a\qb")")},
        {"a contact with a short escape", withContact(R"("a\u12")")},
        {"a contact with a raw control character", withContact("\"a\tb\"")},
        {"a contact with raw UTF-8", withContact("\"é€😀\"")},
        {"a contact with bytes that are not UTF-8", withContact("\"a\xff\"")},
        {"a contact with a truncated sequence", withContact("\"a\xe2\x82\"")},
        {"a contact with an encoded surrogate", withContact("\"a\xed\xa0\x80\"")},
        {"a contact with an overlong slash", withContact("\"a\xc0\xaf\"")},
        {"a contact beyond U+10FFFF", withContact("\"a\xf4\x90\x80\x80\"")},
        {"a key written with escapes", replaced(bridgeFile, R"("paused")", R"("p\u0061used")")},
        {"a key with a NUL after it", replaced(bridgeFile, R"("paused")", R"("paused\u0000")")},
        {"a byte outside texts that is not ASCII", replaced(bridgeFile, "{", "{\xc3\xa9")},
        {"a pause of 0", replaced(bridgeFile, "false}", "0}")},
        {"a pause of null", replaced(bridgeFile, "false}", "null}")},
        {"a pause of \"true\"", replaced(bridgeFile, "false}", "\"true\"}")},
        {"an acknowledgement of 1", replaced(bridgeFile, R"("acknowledged":true)", R"("acknowledged":1)")},
        {"a state in capitals", replaced(bridgeFile, R"("sent")", R"("Sent")")},
        {"a trailing comma", replaced(bridgeFile, "false}", "false,}")},
        {"a comment", replaced(bridgeFile, "{", "{/* */")},
        {"single quotes", replaced(bridgeFile, R"("paused")", "'paused'")},
        {"an unknown member nested 300 deep", withExtra(nested(300))},
        {"an unknown member nested 3000 deep", withExtra(nested(3000))},
        {"an unknown member nested 3000 deep and unclosed", withExtra(std::string(3000, '['))},
        {"an unknown member of every kind", withExtra(R"([null,true,false,-0,1.5e-3,"x",{"a":[{}]}])")},
        {"an unknown member with a broken literal", withExtra("tru")},
        {"an unknown member of 0e400", withExtra("0e400")},
        {"an unknown member of -0.0E+999", withExtra("-0.0E+999")},
        {"an unknown member of 1e400", withExtra("1e400")},
        {"an unknown member of -1e400", withExtra("-1e400")},
        {"an unknown member of 1e-400", withExtra("1e-400")},
        {"an unknown member of the largest double in full", withExtra(largestDouble)},
        {"an unknown member just past the largest double", withExtra("17976931348623159" + std::string(292, '0'))},
        {"an unknown member of 400 digits", withExtra("1" + std::string(400, '0'))},
        {"an unknown member of 2^64", withExtra("18446744073709551616")},
        {"an unknown member with a leading zero", withExtra("01")},
        {"an unknown member with a bare fraction", withExtra(".5")},
        {"an unknown member ending in a point", withExtra("5.")},
        {"an unknown member with a plus", withExtra("+5")},
        {"an unknown member of NaN", withExtra("NaN")},
        {"an unknown member of Infinity", withExtra("-Infinity")},
        {"an unknown member with an empty exponent", withExtra("1e")},
        {"an unknown member of a lone minus", withExtra("-")},
        {"an unknown member with letters after a number", withExtra("1x")},
        {"an unknown member with letters after a literal", withExtra("[truex,nullx]")},
        {"an unknown member with a trailing comma in an array", withExtra("[1,]")},
        {"an unknown member with two elements and no comma", withExtra("[1 2]")},
        {"an unknown member with a member and no colon", withExtra(R"({"a" 1})")},
        {"an unknown member closed by the wrong bracket", withExtra("[1}")},
        {"a member without a value", replaced(bridgeFile, "false}", "}")},
        {"cut inside a text", bridgeFile.substr(0, bridgeFile.find("0123456789abcdef") + 5)},
        {"cut after the last member", bridgeFile.substr(0, bridgeFile.size() - 1)},
        {"a contact with DEL and a unit separator", withContact("\"a\x7f\x1f\"")},
        {"a contact escaping the letters around the surrogates", withContact(R"("\uD7FF\ue000\u00ff")")},
        {"a contact with an escaped backslash before a u", withContact(R"("\\uD800")")},
        {"a key with an escaped quote", replaced(bridgeFile, R"("paused")", R"("pau\"sed")")},
    };
}

// Outbox texts aimed mostly at numbers. They cover integers at and past the signed 64-bit range
// for the limit; creation times that underflow, overflow, fall halfway between doubles or carry
// hundreds of digits; null or repeated send times; and a few members of the wrong kind.
std::vector<Case> outboxCases()
{
    // Changes only the limit's value.
    const auto withLimit
        = [](const std::string& limit) { return replaced(outboxFile, R"("limit":3)", R"("limit":)" + limit); };
    // Changes only the first draft's creation time.
    const auto withCreatedAt = [](const std::string& at) {
        return replaced(outboxFile, R"("createdAt":760000000.25)", R"("createdAt":)" + at);
    };
    // Replaces the whole sendAfter member, name and value, so a case can repeat it or put another
    // member in its place.
    const auto withSendAfter
        = [](const std::string& member) { return replaced(outboxFile, R"("sendAfter":760000300.5)", member); };
    return {
        {"as written", outboxFile},
        {"a limit of 3.0", withLimit("3.0")},
        {"a limit of 3e0", withLimit("3e0")},
        {"a limit of -0", withLimit("-0")},
        {"a limit of 0e400", withLimit("0e400")},
        {"a limit of the largest signed 64-bit integer", withLimit("9223372036854775807")},
        {"a limit one past it", withLimit("9223372036854775808")},
        {"a limit of the smallest signed 64-bit integer", withLimit("-9223372036854775808")},
        {"a limit one below it", withLimit("-9223372036854775809")},
        {"a limit of 2^64", withLimit("18446744073709551616")},
        {"a limit of 1e400", withLimit("1e400")},
        {"a limit as text", withLimit("\"3\"")},
        {"a limit of null", withLimit("null")},
        {"a creation at 0e400", withCreatedAt("0e400")},
        {"a creation at -0e999", withCreatedAt("-0e999")},
        {"a creation at 1e-400", withCreatedAt("1e-400")},
        {"a creation at the smallest subnormal", withCreatedAt("4.9406564584124654e-324")},
        {"a creation at 1e400", withCreatedAt("1e400")},
        {"a creation at the largest double in full", withCreatedAt(largestDouble)},
        {"a creation at the largest double in full with a fraction", withCreatedAt(largestDouble + ".9e0")},
        {"a creation at 2^64", withCreatedAt("18446744073709551616")},
        {"a creation at -2^63 - 1", withCreatedAt("-9223372036854775809")},
        {"a creation at 2^53 + 1", withCreatedAt("9007199254740993")},
        {"a creation with many digits", withCreatedAt("760000000." + std::string(800, '3') + "e-2")},
        {"a creation halfway between two doubles", withCreatedAt("9007199254740993.000000000000000000001")},
        {"a creation of -0", withCreatedAt("-0")},
        {"a creation of -0.0", withCreatedAt("-0.0")},
        {"a creation as text", withCreatedAt("\"760000000\"")},
        {"a creation of null", withCreatedAt("null")},
        {"no creation", replaced(outboxFile, R"("createdAt":760000000.25,)", "")},
        {"a send time of null", withSendAfter(R"("sendAfter":null)")},
        {"a send time replaced by null", withSendAfter(R"("sendAfter":1,"sendAfter":null)")},
        {"a null send time replaced by a time", withSendAfter(R"("sendAfter":null,"sendAfter":5)")},
        {"a send time of false", withSendAfter(R"("sendAfter":false)")},
        {"a broken send time replaced by null", withSendAfter(R"("sendAfter":[],"sendAfter":null)")},
        {"a commit time of 0e400", withSendAfter(R"("submittedAt":0e400)")},
        {"an identifier in small letters",
            replaced(outboxFile, "E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "e621e1f8-c36c-495a-93fc-0c247a3e6e5f")},
        {"an identifier in braces",
            replaced(outboxFile, "E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}")},
        {"an identifier that is a number", replaced(outboxFile, R"("E621E1F8-C36C-495A-93FC-0C247A3E6E5F")", "1")},
        {"a channel outside the two", replaced(outboxFile, R"("messages")", R"("sms")")},
        {"a state outside the eight", replaced(outboxFile, R"("queued")", R"("sent")")},
        {"a draft that is not an object", replaced(outboxFile, R"("drafts":[)", R"("drafts":[1,)")},
        {"a draft that is an array", replaced(outboxFile, R"("drafts":[)", R"("drafts":[[],)")},
        {"drafts as an object", replaced(outboxFile, R"("drafts":[)", R"("drafts":{"a":[]},"x":[)")},
        {"a recipient that is not text", replaced(outboxFile, R"("recipients":[)", R"("recipients":[2,)")},
        {"drafts twice, the first broken", replaced(outboxFile, "{", R"({"drafts":7,)")},
        {"an unknown member in a draft", replaced(outboxFile, R"("note":"")", R"("note":"","x":[{"y":0e400}])")},
    };
}

} // namespace

// A nullopt from decodingDifference means the streaming coder and the reference agreed on this
// text, both refusing or both accepting with the same record. The case name is printed on failure.
TEST(StateFileJsonDifferential, TheBridgeStateFileIsReadAsTheReferenceReadsIt)
{
    for (const auto& [name, text] : bridgeCases())
        EXPECT_EQ(decodingDifference<BridgeSaved>(text), std::nullopt) << name;
}

// The same agreement check for every outbox case.
TEST(StateFileJsonDifferential, TheOutboxFileIsReadAsTheReferenceReadsIt)
{
    for (const auto& [name, text] : outboxCases())
        EXPECT_EQ(decodingDifference<OutboxSaved>(text), std::nullopt) << name;
}

// Whether the cases above reach both answers, so that they prove something.
TEST(StateFileJsonDifferential, TheCasesHoldFilesAcceptedAndFilesRefused)
{
    // Counted against the reference alone: a case is accepted when referenceRecord yields a
    // record.
    int accepted = 0;
    int refused = 0;
    for (const auto& [name, text] : bridgeCases())
        (differential::referenceRecord<BridgeSaved>(text) ? accepted : refused) += 1;
    for (const auto& [name, text] : outboxCases())
        (differential::referenceRecord<OutboxSaved>(text) ? accepted : refused) += 1;
    // At least 30 of each across both lists. If nearly every case were refused, for example
    // because a base text stopped decoding, agreement would prove little.
    EXPECT_GE(accepted, 30);
    EXPECT_GE(refused, 30);
}

TEST(StateFileJsonDifferential, ArbitraryRecordsAreWrittenAsTheReferenceWritesThem)
{
    // A fixed seed makes the records the same on every run, so a failing round number names a
    // reproducible record.
    std::mt19937_64 random(20261212);
    // The callback captures random by reference, so all of ArbitraryRecords' draws advance one
    // sequence.
    ArbitraryRecords records([&] { return random(); });
    // Each round writes one bridge record and one outbox record and compares what the two coders
    // make of each.
    for (int round = 0; round < 3000; ++round) {
        const auto bridge = records.bridgeState();
        EXPECT_EQ(encodingDifference(bridge), std::nullopt) << "bridge record " << round;
        const auto outbox = records.outbox();
        EXPECT_EQ(encodingDifference(outbox), std::nullopt) << "outbox record " << round;
    }
}

// Texts near the ones the application writes, spoiled in small ways, reach
// most of the places where a reader could be more or less strict than another.
TEST(StateFileJsonDifferential, DamagedFilesAreReadAsTheReferenceReadsThem)
{
    // The array's closing NUL is one of the spoilers.
    static constexpr char spoilerBytes[] = "{}[],:\"\\0123456789eE.-+ ntfrul\xff\xed\xa0\x80";
    // sizeof counts the closing NUL, so the view keeps it as a spoiler byte, as the comment above
    // says.
    static constexpr std::string_view spoilers(spoilerBytes, sizeof spoilerBytes);
    // A seed different from the encoding test's, so the records damaged here are not the ones
    // written there.
    std::mt19937_64 random(20261213);
    ArbitraryRecords records([&] { return random(); });
    // Applies at least one random edit to a copy of the text. Each edit picks a position, then
    // overwrites a byte with a spoiler, erases a few bytes, inserts a spoiler, or inserts a slice
    // copied from elsewhere in the same text.
    const auto damaged = [&](std::string text) {
        // The loop stops if erasures empty the text, so a position is only drawn from a text that
        // has one.
        for (auto changes = 1 + records.below(3); changes > 0 && !text.empty(); --changes) {
            const auto at = records.below(text.size());
            switch (records.below(4)) {
            case 0:
                text[at] = spoilers[records.below(spoilers.size())];
                break;
            case 1:
                // erase takes at most what follows at, so a count past the end only shortens the
                // text.
                text.erase(at, 1 + records.below(3));
                break;
            case 2:
                text.insert(at, 1, spoilers[records.below(spoilers.size())]);
                break;
            default:
                // substr also clamps its length. Copying part of the text into itself repeats
                // brackets, quotes or whole members, giving duplicate keys and extra nesting like
                // the hand-written cases.
                text.insert(at, text.substr(records.below(text.size()), records.below(12)));
                break;
            }
        }
        return text;
    };
    for (int round = 0; round < 3000; ++round) {
        // Only records the streaming coder writes are damaged; a round skips a file whose record
        // streamedText gives no text for.
        if (const auto text = differential::streamedText(records.bridgeState())) {
            const auto spoiled = damaged(*text);
            // The spoiled text itself is printed on failure, since no case name can rebuild it.
            EXPECT_EQ(decodingDifference<BridgeSaved>(spoiled), std::nullopt) << spoiled;
        }
        if (const auto text = differential::streamedText(records.outbox())) {
            const auto spoiled = damaged(*text);
            EXPECT_EQ(decodingDifference<OutboxSaved>(spoiled), std::nullopt) << spoiled;
        }
    }
}

// What the application wrote before this coder reads back unchanged.
TEST(StateFileJsonDifferential, FilesWrittenBeforeReadBackUnchanged)
{
    // A third fixed seed, so these records differ from both tests above.
    std::mt19937_64 random(20261214);
    ArbitraryRecords records([&] { return random(); });
    for (int round = 0; round < 1000; ++round) {
        const auto bridge = records.bridgeState();
        // Only texts the reference both writes and reads back are used, the files the application
        // could have saved and then loaded.
        if (const auto text = differential::referenceText(bridge);
            text && differential::referenceRecord<BridgeSaved>(*text)) {
            // Compared with the record that was written, not with the reference's decoding, so the
            // new decoder must return it exactly.
            EXPECT_EQ(MacBridgeStateFile::decode(*text), bridge) << *text;
        }
        const auto outbox = records.outbox();
        if (const auto text = differential::referenceText(outbox);
            text && differential::referenceRecord<OutboxSaved>(*text)) {
            EXPECT_EQ(OutboxFile::decode(*text), outbox) << *text;
        }
    }
}
