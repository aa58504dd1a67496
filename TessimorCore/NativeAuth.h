#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace tessimor {

// The error of the native sign-in; every case shows the user the same sentence.
class NativeAuthError : public std::exception {
public:
    enum Case { invalidProof, invalidCallback, invalidDestination, randomFailed };

    explicit NativeAuthError(Case failureCase)
        : case_(failureCase)
    {
    }

    Case failureCase() const { return case_; }
    const char* what() const noexcept override;

    bool operator==(const NativeAuthError& other) const { return case_ == other.case_; }

private:
    Case case_;
};

// 32 bytes from the system's secure generator as a 43-character token.
// Throws NativeAuthError::randomFailed.
std::string randomToken();

// The sign-in proof: the verifier stays on this computer until the code
// exchange; the state goes out with the start request and must come back.
struct NativeAuthProof {
    std::string verifier; // a token of 43 to 128 characters
    std::string state; // a token of exactly 43 characters

    // Two independent random tokens. Throws NativeAuthError.
    static NativeAuthProof fresh();
    // Throws NativeAuthError::invalidProof unless both values keep the invariant.
    static NativeAuthProof fromValues(std::string verifier, std::string state);

    // The S256 code challenge of RFC 7636: SHA-256 of the verifier as a token.
    std::string challenge() const;

    bool operator==(const NativeAuthProof&) const = default;
};

struct NativeAuthCallback {
    // Whether `url` is addressed to the sign-in: scheme "tessimor", host
    // "auth", whatever else it holds. No other URL may end a running sign-in.
    static bool isForSignIn(std::string_view url);

    // The authorization code of a "tessimor://auth?code=...&state=..." callback
    // whose state is the proof's. Throws NativeAuthError::invalidCallback.
    static std::string callbackCode(std::string_view callbackURL, const NativeAuthProof& proof);
};

} // namespace tessimor
