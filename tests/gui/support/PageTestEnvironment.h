#pragma once

// The environment of every page test program (the Qt Quick Test runner, the
// screenshot tool, the window tests):
//
//   int main(int argc, char** argv) {
//       PageTestEnvironment environment("corvalen-pages-");  // before the application
//       QGuiApplication app(argc, argv);
//       environment.ApplicationAvailable();
//       QQmlEngine engine;
//       environment.EngineAvailable(&engine);
//       ...
//   }
//
// The process runs in a fresh scratch working directory (removed at the
// end), with the Material style, the Chinese (China) default locale and the
// program's font. The QML types of "Tamrisk" 1.0 are the program's own,
// except BilibiliApi, which is a BilibiliApiStub; "CorvalenTest" 1.0 adds
// the singletons PageTestSeeder and PageTestWindow and PageTest, the
// TestCase with the page tests' shared helpers. The robot account
// kPageTestRobotUid ("机器人") is logged in with its settings read, as after
// a start. GUI thread only; one per process.

#include <QString>

inline constexpr unsigned long long kPageTestRobotUid = 4242;
// The key of the working directory's history file (endpoints.json), so that
// the user's sqlcipher shell can open it.
inline constexpr const char* kPageTestHistoryKey = "page test history key";

class BilibiliApiStub;
class PageTestSeeder;
class QQmlEngine;

class PageTestEnvironment {
public:
    explicit PageTestEnvironment(const char* scratchPrefix);
    ~PageTestEnvironment();
    PageTestEnvironment(const PageTestEnvironment&) = delete;
    PageTestEnvironment& operator=(const PageTestEnvironment&) = delete;

    // Once the application object exists: font and the QML types.
    void ApplicationAvailable();
    // For each engine: the import path of the compiled-in module.
    static void EngineAvailable(QQmlEngine* engine);
    // After the last test, while the application still exists: waits for
    // the work the pages started on the shared pool (statistics loads), so
    // none of it runs on into the process's exit.
    static void TestsFinished();

    static BilibiliApiStub* Api();
    static PageTestSeeder* Seeder();
    QString WorkingDirectory() const { return workingDirectory_; }

private:
    QString workingDirectory_;
    QString previousDirectory_;
};

// Registers the types of "Tamrisk" 1.0 with BilibiliApi replaced by `api`,
// and "CorvalenTest" 1.0 (`seeder` parents the PageTestWindow). Called once
// per process.
void RegisterPageTestTypes(BilibiliApiStub* api, PageTestSeeder* seeder);
