/*
 * Tests the engine sandbox policy and environment clearing. applyWebEngineSandboxPolicy with uid 0
 * sets the sandbox-disable variable and writes one line; with any other uid it leaves that
 * variable unset and writes nothing. clearWebEngineEnvironment removes the engine's variables and
 * keeps others.
 */
#include "Console/ConsoleSandbox.h"

#include <QByteArray>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <sstream>

using namespace tessimor;

TEST(ConsoleSandbox, OnlyRootRunsWithoutItAndIsToldSoInOneLine)
{
    // Saved so the variable is put back at the end for the tests that follow.
    const auto before = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");

    std::ostringstream root;
    applyWebEngineSandboxPolicy(0, root);
    EXPECT_EQ(qgetenv("QTWEBENGINE_DISABLE_SANDBOX"), "1");
    EXPECT_EQ(root.str(),
        "Tessimor runs as root, where the web engine's sandbox cannot run: the web console runs without it.\n");

    std::ostringstream user;
    // Runs right after the root call has set the variable, so this checks that a non-root uid
    // removes it.
    applyWebEngineSandboxPolicy(1000, user);
    EXPECT_FALSE(qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"));
    EXPECT_EQ(user.str(), "");

    qputenv("QTWEBENGINE_DISABLE_SANDBOX", before);
}

TEST(ConsoleSandbox, TheEngineReadsNothingFromTheEnvironment)
{
    const char* weakening[][2] = {
        {"QTWEBENGINE_REMOTE_DEBUGGING", "0.0.0.0:9222"},
        {"QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --ignore-certificate-errors --remote-debugging-port=9223"},
        {"QTWEBENGINE_DISABLE_SANDBOX", "1"},
        {"QTWEBENGINEPROCESS_PATH", "/tmp/planted"},
    };
    for (const auto& [name, value] : weakening)
        qputenv(name, value);
    // A variable outside the engine's set, so the test can show it survives clearing.
    qputenv("QT_QPA_PLATFORM_KEPT", "offscreen");

    clearWebEngineEnvironment();

    for (const auto& [name, value] : weakening)
        EXPECT_FALSE(qEnvironmentVariableIsSet(name)) << name;
    EXPECT_EQ(qgetenv("QT_QPA_PLATFORM_KEPT"), "offscreen") << "only the engine's variables go";
    qunsetenv("QT_QPA_PLATFORM_KEPT");
}
