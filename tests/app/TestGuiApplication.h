#pragma once

// One QGuiApplication for a test program whose QML makes windows; made
// before anything asks for a plain QCoreApplication (QtTestLoop.h then
// finds this one). Deleted after the last test (ApplicationTeardown.cpp).

#include <QGuiApplication>

inline QGuiApplication& TestGuiApplication()
{
    static int argc = 1;
    static char name[] = "gui_tests";
    static char* argv[] = {name, nullptr};
    static auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                           ? qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                           : new QGuiApplication(argc, argv);
    return *app;
}
