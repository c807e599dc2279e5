// The history writer writing the backlog that built up while another
// connection held the file's write lock: rows queued behind the lock (arg:
// how many; at 1,500 messages a second a minute of lock is about 90,000),
// then the lock goes and the backlog is written while live rows keep coming
// (one a millisecond from another thread). Reports rows written a second and
// the longest a live row's hand-over (Push) took meanwhile: the parsing pool
// hands its rows over the same way, so that wait holds up live messages.

#include "DatabaseWriter.h"
#include "ScratchFolder.h"

#include <SQLiteCpp/Database.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

DatabaseRow Danmaku(int i)
{
    DatabaseRow row;
    row.table = DatabaseRow::Table::Danmaku;
    row.room = 3;
    row.name = "a danmaku of usual length " + std::to_string(i);
    row.uname = "a viewer's name";
    row.uid = i + 1;
    return row;
}

void BacklogAfterLock(benchmark::State& state)
{
    const int rows = static_cast<int>(state.range(0));
    double rowsPerSecond = 0;
    std::chrono::nanoseconds worstPush{0};
    for (auto _ : state) {
        state.PauseTiming();
        const ScratchFolder dir("corvalen-history-bench-");
        const std::string file = (dir / "history.sqlite").string();
        SQLite::Database holder(file, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        holder.exec("PRAGMA journal_mode=WAL;");
        holder.exec(
            "CREATE TABLE danmaku_3 (timeStamp INTEGER PRIMARY KEY, content TEXT, sendUserName TEXT, sendUserUID "
            "INTEGER);");
        DatabaseWriter writer(SQLite::Database(file, SQLite::OPEN_READWRITE | SQLite::OPEN_FULLMUTEX), "history",
                              DatabaseWriter::Timing{.busyTimeout = 10ms, .stopLimit = 600s});
        holder.exec("BEGIN IMMEDIATE;");
        for (int i = 0; i < rows; ++i) writer.Push(Danmaku(i));
        holder.exec("COMMIT;");
        state.ResumeTiming();

        const auto start = std::chrono::steady_clock::now();
        std::atomic<bool> written{false};
        std::chrono::nanoseconds worst{0};
        std::thread live([&] {
            for (int i = rows; !written; ++i) {
                const auto before = std::chrono::steady_clock::now();
                writer.Push(Danmaku(i));
                worst = std::max<std::chrono::nanoseconds>(worst, std::chrono::steady_clock::now() - before);
                std::this_thread::sleep_for(1ms);
            }
        });
        if (!writer.Flush(600s)) state.SkipWithError("the backlog was not written");
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        written = true;
        live.join();
        rowsPerSecond = rows / took.count();
        worstPush = std::max(worstPush, worst);
    }
    state.counters["rows_per_s"] = rowsPerSecond;
    state.counters["worst_push_ms"] = std::chrono::duration<double, std::milli>(worstPush).count();
}

BENCHMARK(BacklogAfterLock)
    ->ArgName("rows")
    ->Arg(90'000)
    ->Arg(400'000)
    ->Arg(1'600'000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
