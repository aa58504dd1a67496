#include <QCoreApplication>

#include <gtest/gtest.h>

// Awaiting a task runs the Qt event loop, which needs an application object.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
