#pragma once

// Reaches C++ objects from JavaScript the way the window's pages do: the
// engine's own conversions carry every argument and result across, so a
// uid handed over as a JavaScript number shows its rounding here.
// Objects stay owned by the test. GUI thread only.

#include <QJSEngine>
#include <QObject>
#include <QString>

#include <gtest/gtest.h>

#include <string>

class JsBoundary {
public:
    void Expose(const QString& name, QObject* object)
    {
        QJSEngine::setObjectOwnership(object, QJSEngine::CppOwnership);
        engine_.globalObject().setProperty(name, engine_.newQObject(object));
    }

    // The result of `script` as JavaScript's String() gives it (UTF-8, so
    // that a failed comparison prints it readably).
    std::string Text(const QString& script)
    {
        const QJSValue result = engine_.evaluate(script);
        if (result.isError()) ADD_FAILURE() << script.toStdString() << ": " << result.toString().toStdString();
        return result.toString().toStdString();
    }
    bool Bool(const QString& script) { return Text(script) == "true"; }

private:
    QJSEngine engine_;
};
