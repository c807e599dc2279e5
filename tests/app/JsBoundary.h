#pragma once

// Reaches C++ objects from JavaScript the way the window's pages do: the
// engine's own conversions carry every argument and result across, so a
// uid handed over as a JavaScript number shows its rounding here.
// Objects stay owned by the test. GUI thread only.

#include <QJSEngine>
#include <QObject>
#include <QString>
#include <QVariant>

#include <gtest/gtest.h>

class JsBoundary {
public:
    void Expose(const QString& name, QObject* object)
    {
        QJSEngine::setObjectOwnership(object, QJSEngine::CppOwnership);
        engine_.globalObject().setProperty(name, engine_.newQObject(object));
    }
    void Set(const QString& name, const QVariant& value)
    {
        engine_.globalObject().setProperty(name, engine_.toScriptValue(value));
    }

    // The result of `script` as JavaScript's String() gives it.
    QString Text(const QString& script)
    {
        const QJSValue result = engine_.evaluate(script);
        if (result.isError()) ADD_FAILURE() << script.toStdString() << ": " << result.toString().toStdString();
        return result.toString();
    }
    bool Bool(const QString& script) { return Text(script) == QStringLiteral("true"); }

private:
    QJSEngine engine_;
};
