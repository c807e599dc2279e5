#include "DataBaseBusyWait.h"

#include "PoolWaitCheck.h"

#include <sqlcipher/sqlite3.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>

namespace {

// SQLite's own steps between two tries, the last one repeated.
constexpr std::array<int, 12> kDelaysMs{1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};

int DelayOfTry(int tries)
{
    return kDelaysMs[std::min<std::size_t>(static_cast<std::size_t>(tries), kDelaysMs.size() - 1)];
}

thread_local int tNoWait = 0;
thread_local const DataBaseBusyWait::Waiting* tWaiting = nullptr;
// The SQL of the thread's last statement begun outside both scopes, for its wait's check.
thread_local std::string tUnscoped;

}  // namespace

DataBaseBusyWait::Waiting::Waiting(std::string_view name, const std::source_location& from)
    : what(name),
      caller(from),
      outer_(tWaiting)
{
    // The call may wait, whether or not a lock is held now.
    PoolWaitCheck::CheckDatabaseWait(what, caller);
    tWaiting = this;
}

DataBaseBusyWait::Waiting::~Waiting() { tWaiting = outer_; }

DataBaseBusyWait::NoWait::NoWait() { ++tNoWait; }

DataBaseBusyWait::NoWait::~NoWait() { --tNoWait; }

DataBaseBusyWait::DataBaseBusyWait(sqlite3* connection, std::chrono::milliseconds timeout, Statements statements)
    : checked_(statements == Statements::Checked),
      timeoutMs_(static_cast<int>(timeout.count()))
{
    sqlite3_busy_handler(connection, &DataBaseBusyWait::WaitForLock, this);
    if (checked_) sqlite3_trace_v2(connection, SQLITE_TRACE_STMT, &DataBaseBusyWait::OnStatement, nullptr);
}

void DataBaseBusyWait::SetTimeout(std::chrono::milliseconds timeout) { timeoutMs_ = static_cast<int>(timeout.count()); }

int DataBaseBusyWait::OnStatement(unsigned, void*, void* statement, void*)
{
    // Inside a Waiting scope the call was checked as it began.
    if (tNoWait > 0 || tWaiting) return 0;
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
    tUnscoped = sql ? sql : "";
    PoolWaitCheck::CheckDatabaseStatement(tUnscoped, false);
    return 0;
}

int DataBaseBusyWait::WaitForLock(void* self, int tries)
{
    if (tNoWait > 0) return 0;
    auto* watch = static_cast<DataBaseBusyWait*>(self);
    // The GUI thread's check, with the wait itself (the pool's came with the call).
    if (tries == 0 && watch->checked_) {
        if (tWaiting)
            PoolWaitCheck::Check(tWaiting->what, tWaiting->caller);
        else
            PoolWaitCheck::CheckDatabaseStatement(tUnscoped, true);
    }
    const int timeoutMs = watch->timeoutMs_.load();
    int waited = 0;
    for (int i = 0; i < tries && waited < timeoutMs; ++i) waited += DelayOfTry(i);
    if (waited >= timeoutMs) return 0;
    watch->waited_ = true;
    sqlite3_sleep(std::min(DelayOfTry(tries), timeoutMs - waited));
    return 1;
}
