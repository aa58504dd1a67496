#include "Console/ConsoleSandbox.h"

#include <QApplication>
#include <QByteArray>

#include <gtest/gtest.h>

#include <unistd.h>

#include <iostream>

// Test programs with widgets and the web console: a widget application whose
// web engine reaches no network (every host name fails to resolve) unless a
// test maps one itself, offscreen unless told otherwise, and without the
// engine's sandbox only as root, as the application does.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests, as the build does, needs no display.
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    tessimor::applyWebEngineSandboxPolicy(geteuid(), std::cerr);
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--host-resolver-rules=\"MAP * ~NOTFOUND\"");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
