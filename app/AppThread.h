#pragma once

#include <QCoreApplication>
#include <QThread>

// Hands a newly made process-wide object to the application's (GUI) thread:
// start-up makes it there, but should another thread be first, it still
// belongs to the application's thread.
template <class Object>
Object* OnAppThread(Object* object)
{
    if (const auto* app = QCoreApplication::instance(); app && object->thread() != app->thread())
        object->moveToThread(app->thread());
    return object;
}
