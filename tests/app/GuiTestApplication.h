#pragma once

// The GUI application object that fonts and text drawing need (offscreen in
// the tests): one for the process, made on first use and deleted after the
// last test (ApplicationTeardown.cpp).

#include <QGuiApplication>

inline QGuiApplication& GuiTestApplication()
{
    static int argc = 1;
    static char name[] = "picture_tests";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = new QGuiApplication(argc, argv);
    return *app;
}
