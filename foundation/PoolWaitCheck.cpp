#include "PoolWaitCheck.h"

#include "SharedThreadPool.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace PoolWaitCheck {
namespace {

std::atomic<bool> gAbort{false};

}  // namespace

void AbortOnPoolWait(bool on) { gAbort = on; }

bool AbortsOnPoolWait() { return gAbort.load(); }

bool OnSharedPool() { return GetSharedThreadPool().get_executor().running_in_this_thread(); }

void Check(std::string_view what, const std::source_location& caller)
{
    if (!gAbort.load() || !OnSharedPool()) return;
    // Straight to stderr: the logger may be what the pool waits behind.
    const std::string name(what);
    std::fprintf(stderr, "%s waits on a thread of the shared worker pool, called from %s:%u (%s)\n", name.c_str(),
                 caller.file_name(), static_cast<unsigned>(caller.line()), caller.function_name());
    std::fflush(stderr);
    std::abort();
}

}  // namespace PoolWaitCheck
