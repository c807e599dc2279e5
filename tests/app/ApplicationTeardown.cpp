// Linked into the test programs that make a QGuiApplication on first use
// (GuiTestApplication, TestGuiApplication): once every test has run, the
// shared pool's threads end first (they keep Qt's per-thread font caches,
// which can only be freed while the application still exists), then the
// application object goes, so a leak checker finds nothing lost.

#include "SharedThreadPool.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace {

class ApplicationTeardown : public ::testing::Environment {
public:
    void TearDown() override
    {
        if (!QCoreApplication::instance()) return;
        GetSharedThreadPool().join();
        delete QCoreApplication::instance();
    }
};

[[maybe_unused]] auto* const kTeardown = ::testing::AddGlobalTestEnvironment(new ApplicationTeardown);

}  // namespace
