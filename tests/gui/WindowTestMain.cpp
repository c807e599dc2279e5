// GoogleTest main of the window tests: the page-test environment is set up
// before the application object, as in the program.

#include "PageTestEnvironment.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    PageTestEnvironment environment("corvalen-window-");
    QGuiApplication app(argc, argv);
    environment.ApplicationAvailable();
    const int result = RUN_ALL_TESTS();
    PageTestEnvironment::TestsFinished();
    return result;
}
