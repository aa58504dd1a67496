#include <QCoreApplication>

#include <gtest/gtest.h>

// The store lives on a Qt main thread, which needs an application object.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
