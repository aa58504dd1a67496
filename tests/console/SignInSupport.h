/*
 * Shared fixtures for the sign-in tests: fixed flow and code tokens, the start and callback URLs
 * built from them, the expired sentence, a session cookie header, and a helper that pumps the Qt
 * event loop until a condition holds.
 */
#pragma once

#include "Console/NativeSignIn.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace tessimor {

inline const std::string flowToken = "Fq3-xZ9_aB4cD5eF6gH7iJ8kL9mN0oP1qR2sT3uV4wX"; // 43 characters
inline const std::string codeToken = "Cd3-xZ9_aB4cD5eF6gH7iJ8kL9mN0oP1qR2sT3uV4wX"; // 43 characters
inline const QString startURL = QString::fromStdString("https://app.tessimor.ai/native/start?flow=" + flowToken);
inline const QString expiredSentence
    = QStringLiteral("The app connection expired or changed. Start again from Tessimor.");
inline const std::string sessionCookieHeader
    = "__Secure-tessimor.session_token=s3ss10n; Path=/; Secure; HttpOnly; Max-Age=3600";

inline QString callbackFor(const std::string& state, const std::string& code = codeToken)
{
    return QString::fromStdString("tessimor://auth?code=" + code + "&state=" + state);
}

// Runs the event loop until `condition` holds; fails after a few seconds.
inline void waitUntil(const std::function<bool()>& condition)
{
    // After ten seconds the ASSERT fails and returns from this helper only, so the calling test
    // goes on with its later checks.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the condition never held";
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

} // namespace tessimor
