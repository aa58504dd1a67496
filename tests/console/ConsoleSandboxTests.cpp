#include "Console/ConsoleSandbox.h"

#include <QByteArray>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <sstream>

using namespace tessimor;

TEST(ConsoleSandbox, OnlyRootRunsWithoutItAndIsToldSoInOneLine)
{
    const auto before = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");

    std::ostringstream root;
    applyWebEngineSandboxPolicy(0, root);
    EXPECT_EQ(qgetenv("QTWEBENGINE_DISABLE_SANDBOX"), "1");
    EXPECT_EQ(root.str(),
        "Tessimor runs as root, where the web engine's sandbox cannot run: the web console runs without it.\n");

    std::ostringstream user;
    applyWebEngineSandboxPolicy(1000, user);
    EXPECT_FALSE(qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"));
    EXPECT_EQ(user.str(), "");

    qputenv("QTWEBENGINE_DISABLE_SANDBOX", before);
}
