#pragma once

// The start-up of Corvalen-gui, split so that a test can run it in its own
// process: Run is the whole of main; InitProcess and Load are its two
// halves around the application object and the QML engine.
//
//   MainProgram::InitProcess();                  // settings store, logger
//   QGuiApplication app(argc, argv);
//   QQmlApplicationEngine engine;
//   if (auto code = MainProgram::Load(app, engine)) return *code;
//   return app.exec();
//
// Load starts the gift overlay's server on its port, which doubles as the
// single-instance check: when the port is taken only the notice window
// "WarningRunNotSingle" is loaded and nothing else of the start-up happens
// (no hooks, no maker configuration, no database). Otherwise it wires the
// services, fetches the maker's configuration (waiting at most 30 s), sets
// font, identity, icon and style, registers the QML types and loads "Main".
// Every quit of the main window then runs ShutdownSequence, which ends the
// process. Everything here runs on the GUI thread.

#include <QtGlobal>

#include <optional>

class QGuiApplication;
class QObject;
class QQmlApplicationEngine;
class QUrl;

class MainProgram {
public:
    static constexpr quint16 kOverlayPort = 22136;
    // The log file: "./Log/log-<ms since 1970>.txt".
    static constexpr const char* kLogPrefix = "./Log/log";

    struct Options {
        quint16 overlayPort = kOverlayPort;
        // False: a quit only ends the event loop, the process goes on (a
        // test acting on the window in its own process).
        bool shutdownOnQuit = true;
    };

    // The whole start-up and the event loop; returns the exit code on the
    // paths that end before the main window runs.
    static int Run(int argc, char** argv);

    // Creates the settings store and starts the logger (WARNING and above,
    // to a new timestamped file, echoed on the console).
    static void InitProcess();

    // Everything after the application object and the engine exist, up to
    // a loaded window. An exit code when start-up ended early (1: the font
    // could not be installed, -1: a window yielded no root object); nothing
    // when a window is up and the caller runs the event loop.
    static std::optional<int> Load(QGuiApplication& application, QQmlApplicationEngine& engine, const Options& options);
    static std::optional<int> Load(QGuiApplication& application, QQmlApplicationEngine& engine)
    {
        return Load(application, engine, Options{});
    }

    // Handler of the engine's object-created signal: a null object means
    // the window failed to load, and the application exits with -1.
    static void OnQmlObjectCreated(QObject* object, const QUrl& url);
};
