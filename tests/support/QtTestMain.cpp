#include <QCoreApplication>

#include <gtest/gtest.h>

// The stores and every awaited task run on a Qt main thread, whose event loop
// needs an application object.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
