#include "Screens/FormParts.h"

#include <QApplication>
#include <QLocale>

#include <gtest/gtest.h>

#include <cstdlib>

// The screens under test draw on the offscreen platform, in the application's
// dark colour scheme, with the locale and time zone fixed so that the texts
// they show are the same on every machine.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    setenv("TZ", "UTC", 1);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QApplication application(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication::setPalette(tessimor::FormParts::darkPalette());
    return RUN_ALL_TESTS();
}
