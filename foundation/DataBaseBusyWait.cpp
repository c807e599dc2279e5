#include "DataBaseBusyWait.h"

#include "PoolWaitCheck.h"

#include <sqlcipher/sqlite3.h>

#include <algorithm>
#include <array>
#include <cstddef>

namespace {

// SQLite's own steps between two tries, the last one repeated.
constexpr std::array<int, 12> kDelaysMs{1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};

int DelayOfTry(int tries)
{
    return kDelaysMs[std::min<std::size_t>(static_cast<std::size_t>(tries), kDelaysMs.size() - 1)];
}

}  // namespace

DataBaseBusyWait::DataBaseBusyWait(sqlite3* connection, std::chrono::milliseconds timeout)
    : timeoutMs_(static_cast<int>(timeout.count()))
{
    sqlite3_busy_handler(connection, &DataBaseBusyWait::WaitForLock, this);
    sqlite3_trace_v2(connection, SQLITE_TRACE_STMT, &DataBaseBusyWait::OnStatement, this);
}

void DataBaseBusyWait::SetTimeout(std::chrono::milliseconds timeout) { timeoutMs_ = static_cast<int>(timeout.count()); }

int DataBaseBusyWait::OnStatement(unsigned, void* self, void* statement, void*)
{
    const auto* watch = static_cast<const DataBaseBusyWait*>(self);
    if (watch->timeoutMs_.load() == 0 || watch->waiter_.load() == std::this_thread::get_id()) return 0;
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
    PoolWaitCheck::CheckDatabaseStatement(sql ? sql : "");
    return 0;
}

int DataBaseBusyWait::WaitForLock(void* self, int tries)
{
    auto* watch = static_cast<DataBaseBusyWait*>(self);
    if (watch->waiter_.load() != std::this_thread::get_id()) return 0;  // busy, at once
    const int timeoutMs = watch->timeoutMs_.load();
    int waited = 0;
    for (int i = 0; i < tries && waited < timeoutMs; ++i) waited += DelayOfTry(i);
    if (waited >= timeoutMs) return 0;
    if (watch->giveWay_ && watch->giveWay_()) return 0;  // the waiter's own work goes first
    if (!watch->waited_.exchange(true) && watch->onWait_) watch->onWait_();
    sqlite3_sleep(std::min(DelayOfTry(tries), timeoutMs - waited));
    return 1;
}
