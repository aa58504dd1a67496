#include "NativeAuth.h"
#include "TokenText.h"
#include "Url.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

using namespace tessimor;

namespace {

const std::string userSentence = "The app connection expired or changed. Start again from Tessimor.";

// Token texts of a given length built from the whole alphabet, so that "-" and "_" are exercised.
std::string tokenOfLength(size_t length, char first = 'a')
{
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string text(length, first);
    for (size_t i = 1; i < length; ++i)
        text[i] = alphabet[(i * 7) % alphabet.size()];
    return text;
}

template <typename Operation>
void expectFailure(Operation operation, NativeAuthError::Case expected)
{
    try {
        operation();
        ADD_FAILURE() << "no NativeAuthError was thrown";
    } catch (const NativeAuthError& error) {
        EXPECT_EQ(error.failureCase(), expected);
        EXPECT_EQ(error.what(), userSentence);
    }
}

} // namespace

TEST(NativeAuthError, EveryCaseShowsTheSameSentence)
{
    for (const auto failureCase : {NativeAuthError::invalidProof, NativeAuthError::invalidCallback,
             NativeAuthError::invalidDestination, NativeAuthError::randomFailed}) {
        const NativeAuthError error(failureCase);
        EXPECT_EQ(error.failureCase(), failureCase);
        EXPECT_EQ(std::string(error.what()), userSentence);
        const std::exception& asException = error;
        EXPECT_EQ(std::string(asException.what()), userSentence);
    }
}

TEST(NativeAuthError, ComparesByCase)
{
    EXPECT_EQ(NativeAuthError(NativeAuthError::invalidProof), NativeAuthError(NativeAuthError::invalidProof));
    EXPECT_FALSE(NativeAuthError(NativeAuthError::invalidProof) == NativeAuthError(NativeAuthError::randomFailed));
}

TEST(NativeAuthTokenText, AcceptsOnlyTheUrlSafeAlphabetWithinTheClosedLengthRange)
{
    struct Case {
        std::string text;
        size_t minimum;
        size_t maximum;
        bool expected;
    };
    const std::vector<Case> cases{
        {"ABCXYZabcxyz0189-_", 1, 100, true}, {"abc", 3, 3, true}, {"abc", 4, 10, false}, {"abcd", 1, 3, false},
        {"", 0, 0, true}, {"", 1, 10, false}, {"ab+c", 1, 10, false}, {"ab/c", 1, 10, false}, {"abc=", 1, 10, false},
        {"ab c", 1, 10, false}, {"ab.c", 1, 10, false}, {"ab~c", 1, 10, false}, {std::string("ab\0c", 4), 1, 10, false},
        {"ab\xc3\xa9", 1, 10, false}, // "abé": a letter, but not ASCII
        {"\xef\xbd\x81\x62", 1, 10, false}, // full-width "a"
    };
    for (const auto& c : cases)
        EXPECT_EQ(TokenText::isToken(c.text, c.minimum, c.maximum), c.expected)
            << "\"" << c.text << "\" in [" << c.minimum << ", " << c.maximum << "]";
}

TEST(NativeAuthTokenText, EncodesBytesAsUnpaddedUrlSafeBase64)
{
    EXPECT_EQ(TokenText::base64UrlUnpadded(std::array<uint8_t, 0>{}), "");
    EXPECT_EQ(TokenText::base64UrlUnpadded(std::array<uint8_t, 1>{0xfb}), "-w"); // standard "+w=="
    EXPECT_EQ(TokenText::base64UrlUnpadded(std::array<uint8_t, 2>{0xff, 0xff}), "__8"); // standard "//8="
    EXPECT_EQ(TokenText::base64UrlUnpadded(std::array<uint8_t, 3>{0xfb, 0xef, 0xbe}), "----");
    EXPECT_EQ(TokenText::base64UrlUnpadded(std::array<uint8_t, 32>{}), std::string(43, 'A'));
}

TEST(NativeAuthRandomToken, IsA43CharacterTokenThatDiffersEveryTime)
{
    std::set<std::string> tokens;
    std::set<char> seen;
    for (int i = 0; i < 200; ++i) {
        const auto token = randomToken();
        EXPECT_EQ(token.size(), 43u);
        EXPECT_TRUE(TokenText::isToken(token, 43, 43)) << token;
        tokens.insert(token);
        seen.insert(token.begin(), token.end());
    }
    EXPECT_EQ(tokens.size(), 200u);
    // 8600 random characters: "-" and "_" stand in for "+" and "/" and must turn up.
    EXPECT_TRUE(seen.contains('-'));
    EXPECT_TRUE(seen.contains('_'));
}

TEST(NativeAuthProofFresh, HoldsTwoIndependent43CharacterTokens)
{
    const auto first = NativeAuthProof::fresh();
    const auto second = NativeAuthProof::fresh();
    for (const auto& proof : {first, second}) {
        EXPECT_TRUE(TokenText::isToken(proof.verifier, 43, 43)) << proof.verifier;
        EXPECT_TRUE(TokenText::isToken(proof.state, 43, 43)) << proof.state;
        EXPECT_NE(proof.verifier, proof.state);
        EXPECT_EQ(NativeAuthProof::fromValues(proof.verifier, proof.state), proof);
    }
    EXPECT_NE(first.verifier, second.verifier);
    EXPECT_NE(first.state, second.state);
}

TEST(NativeAuthProofFromValues, KeepsValuesThatHoldTheInvariant)
{
    const auto verifier = tokenOfLength(128);
    const auto state = tokenOfLength(43, 's');
    const auto proof = NativeAuthProof::fromValues(verifier, state);
    EXPECT_EQ(proof.verifier, verifier);
    EXPECT_EQ(proof.state, state);
}

TEST(NativeAuthProofFromValues, RejectsValuesThatBreakTheInvariant)
{
    struct Case {
        std::string description;
        std::string verifier;
        std::string state;
        bool accepted;
    };
    const auto verifier = tokenOfLength(43, 'v');
    const auto state = tokenOfLength(43, 's');
    const auto withByte
        = [](std::string text, const std::string& bytes) { return text.replace(10, bytes.size(), bytes); };
    const std::vector<Case> cases{
        {"verifier of 43", tokenOfLength(43), state, true},
        {"verifier of 128", tokenOfLength(128), state, true},
        {"verifier of 42", tokenOfLength(42), state, false},
        {"verifier of 129", tokenOfLength(129), state, false},
        {"empty verifier", "", state, false},
        {"state of 42", verifier, tokenOfLength(42), false},
        {"state of 44", verifier, tokenOfLength(44), false},
        {"state of 128", verifier, tokenOfLength(128), false},
        {"empty state", verifier, "", false},
        {"verifier with +", withByte(verifier, "+"), state, false},
        {"verifier with /", withByte(verifier, "/"), state, false},
        {"verifier with =", withByte(verifier, "="), state, false},
        {"verifier with a space", withByte(verifier, " "), state, false},
        {"verifier with a non-ASCII letter", withByte(verifier, "\xc3\xa9"), state, false},
        {"state with +", verifier, withByte(state, "+"), false},
        {"state with /", verifier, withByte(state, "/"), false},
        {"state with =", verifier, withByte(state, "="), false},
        {"state with a space", verifier, withByte(state, " "), false},
        {"state with a non-ASCII letter", verifier, withByte(state, "\xc3\xa9"), false},
        {"padded state", verifier, tokenOfLength(42) + "=", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        if (c.accepted)
            EXPECT_NO_THROW(NativeAuthProof::fromValues(c.verifier, c.state));
        else
            expectFailure([&] { NativeAuthProof::fromValues(c.verifier, c.state); }, NativeAuthError::invalidProof);
    }
}

TEST(NativeAuthProofChallenge, IsTheS256CodeChallenge)
{
    struct Case {
        std::string verifier;
        std::string challenge;
    };
    const std::vector<Case> cases{
        // The example of RFC 7636, Appendix B.
        {"dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk", "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"},
        // A digest whose Base64 form has both "+" and "/".
        {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA002", "Zz8qf4C6aWxqRZF_Q40szENgTndGtEru0Tjo9Fi8C-g"},
        // The longest verifier.
        {"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_"
         "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_",
            "gDPxeGo2Sa0FwBiH19M0YnU7Yv4_Bg5JWu0sQZ-oDIM"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NativeAuthProof::fromValues(c.verifier, tokenOfLength(43)).challenge(), c.challenge) << c.verifier;
}

TEST(NativeAuthProofChallenge, DependsOnTheVerifierOnly)
{
    const auto verifier = tokenOfLength(60);
    const auto first = NativeAuthProof::fromValues(verifier, tokenOfLength(43, 'a'));
    const auto second = NativeAuthProof::fromValues(verifier, tokenOfLength(43, 'b'));
    EXPECT_EQ(first.challenge(), second.challenge());
    EXPECT_TRUE(TokenText::isToken(first.challenge(), 43, 43));
    EXPECT_NE(NativeAuthProof::fresh().challenge(), NativeAuthProof::fresh().challenge());
}

class NativeAuthCallbackCode : public testing::Test {
protected:
    const std::string state = "Sx4jV-k7Qz_0pLmN2bC9dE5fG8hJ1rT6uW3yA0sD_kQ";
    const std::string code = "Cd7Kq_2mXn-4pRt8vWz0yBf3hJ6lN9sUa1eGi5oQ-wE";
    const NativeAuthProof proof = NativeAuthProof::fromValues(tokenOfLength(64, 'v'), state);

    void expectInvalid(const std::string& callbackURL) const
    {
        SCOPED_TRACE(callbackURL);
        expectFailure([&] { NativeAuthCallback::callbackCode(callbackURL, proof); }, NativeAuthError::invalidCallback);
    }
};

TEST_F(NativeAuthCallbackCode, YieldsTheCodeWhateverTheOrderOfItsTwoItems)
{
    EXPECT_EQ(NativeAuthCallback::callbackCode("tessimor://auth?code=" + code + "&state=" + state, proof), code);
    EXPECT_EQ(NativeAuthCallback::callbackCode("tessimor://auth?state=" + state + "&code=" + code, proof), code);
}

TEST_F(NativeAuthCallbackCode, DecodesPercentEncodedValuesBeforeComparing)
{
    // "%53" is "S", "%43" is "C", "%2D" is "-".
    const std::string encodedState = "%53x4jV-k7Qz_0pLmN2bC9dE5fG8hJ1rT6uW3yA0sD_kQ";
    const std::string encodedCode = "%43d7Kq_2mXn%2D4pRt8vWz0yBf3hJ6lN9sUa1eGi5oQ-wE";
    EXPECT_EQ(NativeAuthCallback::callbackCode("tessimor://auth?code=" + encodedCode + "&state=" + encodedState, proof),
        code);
    // An encoded "+" is a plus sign after decoding, which no token may hold.
    expectInvalid("tessimor://auth?code=" + code.substr(0, 42) + "%2B&state=" + state);
}

TEST_F(NativeAuthCallbackCode, DoesNotLookAtTheVerifier)
{
    const auto otherProof = NativeAuthProof::fromValues(tokenOfLength(43, 'w'), state);
    EXPECT_EQ(NativeAuthCallback::callbackCode("tessimor://auth?code=" + code + "&state=" + state, otherProof), code);
}

TEST_F(NativeAuthCallbackCode, RejectsEveryOtherShapeOfCallback)
{
    const auto query = "code=" + code + "&state=" + state;
    std::string otherState = state;
    otherState.back() = 'R';
    const std::vector<std::string> callbacks{
        // other scheme or host
        "https://auth?" + query,
        "tessimorx://auth?" + query,
        "TESSIMOR://auth?" + query,
        "tessimor://AUTH?" + query,
        "tessimor://auth.evil.com?" + query,
        "tessimor://evil?" + query,
        "tessimor:auth?" + query,
        // user information or port, even empty or default ones
        "tessimor://user@auth?" + query,
        "tessimor://user:secret@auth?" + query,
        "tessimor://@auth?" + query,
        "tessimor://auth:443?" + query,
        "tessimor://auth:?" + query,
        // any path
        "tessimor://auth/?" + query,
        "tessimor://auth/callback?" + query,
        // any fragment, even an empty one
        "tessimor://auth?" + query + "#x",
        "tessimor://auth?" + query + "#",
        // no query, or not exactly the two items
        "tessimor://auth",
        "tessimor://auth?",
        "tessimor://auth?code=" + code,
        "tessimor://auth?" + query + "&extra=1",
        "tessimor://auth?" + query + "&",
        "tessimor://auth?&" + query,
        "tessimor://auth?code=" + code + "&&state=" + state,
        "tessimor://auth?state=" + state + "&state=" + state,
        "tessimor://auth?code=" + code + "&code=" + code,
        "tessimor://auth?Code=" + code + "&State=" + state,
        // the state
        "tessimor://auth?code=" + code + "&state=" + otherState,
        "tessimor://auth?code=" + code + "&state=" + state.substr(0, 42),
        "tessimor://auth?code=" + code + "&state=" + state + "A",
        "tessimor://auth?code=" + code + "&state=",
        "tessimor://auth?code=" + code + "&state",
        // the code
        "tessimor://auth?code=" + code.substr(0, 42) + "&state=" + state,
        "tessimor://auth?code=" + code + "A&state=" + state,
        "tessimor://auth?code=" + code.substr(0, 42) + "=&state=" + state,
        "tessimor://auth?code=" + code.substr(0, 42) + "%20&state=" + state,
        "tessimor://auth?code=&state=" + state,
        "tessimor://auth?code&state=" + state,
        // not a URL at all
        "tessimor://auth?code=" + code + " &state=" + state,
        "",
    };
    for (const auto& callback : callbacks)
        expectInvalid(callback);
}

TEST(NativeAuthCallbackAddress, OnlySchemeTessimorAndHostAuthAddressTheSignIn)
{
    const std::vector<std::pair<std::string, bool>> cases{
        {"tessimor://auth?code=a&state=b", true},
        {"tessimor://auth", true},
        {"tessimor://auth/anything#at-all", true}, // its shape is the sign-in's own to judge
        {"tessimor://user@auth?code=a", true},
        {"tessimor://phone?to=x", false},
        {"tessimor://outbox", false},
        {"tessimor://AUTH?code=a", false},
        {"TESSIMOR://auth?code=a", false},
        {"tessimor://authx?code=a", false},
        {"tessimor://auth.evil.com?code=a", false},
        {"tessimor:auth?code=a", false},
        {"tessimor:///auth?code=a", false},
        {"https://auth?code=a", false},
        {"", false},
        {"not a url", false},
    };
    for (const auto& [url, addressed] : cases)
        EXPECT_EQ(NativeAuthCallback::isForSignIn(url), addressed) << url;
}
