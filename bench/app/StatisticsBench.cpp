// The statistics of the gift page over a history of one million gift rows,
// spread evenly over one local month (June 2026), about 33 000 a day, from
// 5 000 senders. The history is written once, by the sqlcipher shell, into
// a scratch folder. Cases, each for the month and for one day:
//   Totals    the value total (what the statistics load reads and sums);
//   Ranking   the value ranking model (read, aggregate per sender, sort, fill);
//   PageLoad  what the page asks for: the ranking and the totals loads
//             together on the worker pool, until both answered on this thread.
//   MonthLoadsAgainstOneScan  the page's two month loads started together
//             against one SELECT summing the same month on a fresh
//             connection of the same library on the same file; counters
//             loads_ms, scan_ms and their ratio.
//   LoadsBesideLiveMessages  live messages at 1,000 or 5,000 a second into
//             the parsing pool (each stored as a danmaku row) for 6 s while
//             month loads pile up: every second 12 of them at once (six
//             rankings, six totals), as quick month stepping queues them.
//             Counters: messages dropped (count and share), the delay of a
//             task posted to the parsing pool every 10 ms until the loads
//             answered (max, p99), the loads answered, and the size of the
//             history's write-ahead log at its peak and a second after the
//             last answer.
//   LogBesideOverlappingLoads  5,000 danmaku rows a second handed to the
//             history writer for 30 s while the gift page's month loads
//             keep overlapping (a ranking and a totals load every 250 ms):
//             the write-ahead log at its peak and a second after the loads
//             and the rows ended (counters wal_peak_mb, wal_after_mb).
// Aim: the month under 1 s, the day under 50 ms; the two month loads within
// 1.5 times the one scan (each load reads on a connection of its own); no
// message dropped and the pool's delay far below 100 ms beside the loads;
// the log back within its limit (4 MiB) once the loads ended.

#include "BilibiliConfig.h"
#include "DataBase.h"
#include "DataBaseShow.h"
#include "EncryptedDatabase.h"
#include "EncryptorUtil.h"
#include "Endpoints.h"
#include "EntityPool.h"
#include "LiveMessageFeeder.h"
#include "Logger.h"
#include "PoolProbe.h"
#include "ProcessingMessageThreadPool.h"
#include "ScratchFolder.h"
#include "SharedThreadPool.h"
#include "StoringDanmakuCommand.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <SQLiteCpp/Statement.h>
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

namespace {

constexpr const char* kKey = "statistics bench key";
constexpr int kRows = 1'000'000;
constexpr int kSenders = 5'000;
const QDate kMonth(2026, 6, 1);
const QDate kDay(2026, 6, 15);

QDate DateOf(int period) { return period == 1 ? kMonth : kDay; }

// Writes the history into the working directory; false when that failed.
bool WriteHistory()
{
    BilibiliConfig::GetInstance().SetRoomId(3);
    // Made by the history writer, before the shell writes into them.
    if (!DataBase::GetInstance().CreateTables() || !DataBase::GetInstance().CommitPending()) return false;
    const auto [start, end] = DataBaseShow::GetTimeStampRange(1, kMonth);
    const std::int64_t step = (end - start) / kRows;
    // Prices of 0.1 to 52 yuan, 1 to 10 pieces; one row in 1000 without a name.
    std::ofstream(std::string("history.sql"))
        << "PRAGMA key = '" << kKey << "';\n"
        << fmt::format(
               "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n LIMIT {}) "
               "INSERT INTO gifts_3 SELECT {} + i * {}, '小花花', 100 + (i % 7) * 8650, 1 + i % 10, "
               "CASE WHEN i % 1000 = 0 THEN '' ELSE '观众' || (i % {}) END, 100000 + i % {} FROM n;\n",
               kRows, start, step, kSenders, kSenders)
        // The write-ahead log starts empty: what it grows to is the cases' own.
        << "PRAGMA wal_checkpoint(TRUNCATE);\n";
    const int status = std::system("sqlcipher database.sqlite < history.sql > /dev/null");
    std::filesystem::remove("history.sql");
    return status == 0 &&
           DataBase::GetInstance().GetGifts(start, end - 1).value_or(std::vector<GiftData>{}).size() == kRows;
}

void Totals(benchmark::State& state)
{
    DataBaseShow& show = *DataBaseShow::Instance();
    const int period = static_cast<int>(state.range(0));
    double total = 0;
    for (auto _ : state) {
        total = show.GetTotalValueOfGift(period, DateOf(period));
        benchmark::DoNotOptimize(total);
    }
    state.counters["yuan"] = total;
}

void Ranking(benchmark::State& state)
{
    DataBaseShow& show = *DataBaseShow::Instance();
    const int period = static_cast<int>(state.range(0));
    int senders = 0;
    for (auto _ : state) {
        std::unique_ptr<GifiModel> model(show.GetDataBaseShowGiftModel(period, 0, DateOf(period)));
        senders = model->rowCount();
    }
    state.counters["senders"] = senders;
}

// Starts the page's two loads (ranking and totals) together and waits until
// both answered on this thread; false after 60 s without.
bool LoadPage(DataBaseShow& show, int period)
{
    int finished = 0;
    QEventLoop loop;
    QObject::connect(&show, &DataBaseShow::loadingFinished, &loop, [&] {
        if (++finished == 2) loop.quit();
    });
    // Models handed over with no one listening are dropped by the facade;
    // this one takes them instead, as a page would.
    QObject::connect(&show, &DataBaseShow::giftModelReady, &loop, [](GifiModel* model) { delete model; });
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    show.LoadGiftDataAsync(period, 0, DateOf(period));
    show.LoadGiftStatsAsync(period, DateOf(period));
    loop.exec();
    return finished == 2;
}

void PageLoad(benchmark::State& state)
{
    DataBaseShow& show = *DataBaseShow::Instance();
    const int period = static_cast<int>(state.range(0));
    for (auto _ : state) {
        if (!LoadPage(show, period)) state.SkipWithError("the loads did not answer within 60 s");
    }
}

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void MonthLoadsAgainstOneScan(benchmark::State& state)
{
    DataBaseShow& show = *DataBaseShow::Instance();
    const auto [start, end] = DataBaseShow::GetTimeStampRange(1, kMonth);
    double scan = 0;
    double loads = 0;
    for (auto _ : state) {
        {
            // Opened (its key derived) before the clock starts.
            SQLite::Database fresh = EncryptedDatabase::OpenReader(DataBase::kFileName, "historyDatabaseKey", "");
            SQLite::Statement sum(fresh,
                                  "SELECT sum(giftPrice * giftCount), count(*) FROM gifts_3 "
                                  "WHERE timeStamp >= ? AND timeStamp <= ?;");
            sum.bind(1, static_cast<std::int64_t>(start));
            sum.bind(2, static_cast<std::int64_t>(end - 1));
            const auto began = std::chrono::steady_clock::now();
            if (!sum.executeStep() || sum.getColumn(1).getInt() != kRows) state.SkipWithError("the scan missed rows");
            scan += SecondsSince(began);
        }
        const auto began = std::chrono::steady_clock::now();
        if (!LoadPage(show, 1)) state.SkipWithError("the loads did not answer within 60 s");
        const double took = SecondsSince(began);
        loads += took;
        state.SetIterationTime(took);
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["loads_ms"] = loads * 1000 / runs;
    state.counters["scan_ms"] = scan * 1000 / runs;
    state.counters["loads_per_scan"] = scan > 0 ? loads / scan : 0;
}

// Runs this thread's events for `ms` milliseconds, or until `done` holds.
void RunEvents(
    int ms, const std::function<bool()>& done = [] { return false; })
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done() && std::chrono::steady_clock::now() < end) {
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

std::uintmax_t LogSize()
{
    std::error_code error;
    const auto size = std::filesystem::file_size(std::string(DataBase::kFileName) + "-wal", error);
    return error ? 0 : size;
}

double Mb(std::uintmax_t bytes) { return static_cast<double>(bytes) / (1 << 20); }

double Ms(std::chrono::steady_clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

void LoadsBesideLiveMessages(benchmark::State& state)
{
    constexpr int kSeconds = 6;
    constexpr int kLoadsPerSecond = 12;
    const int rate = static_cast<int>(state.range(0));
    DataBaseShow& show = *DataBaseShow::Instance();
    ProcessingMessageThreadPool& parsing = ProcessingMessageThreadPool::GetInstance();
    EntityPool::GetInstance().SetCreator(BiliApiUtil::LiveCommand::Danmu,
                                         [] { return std::make_shared<StoringDanmakuCommand>(); });
    int started = 0;
    int finished = 0;
    int answered = 0;
    QObject context;
    QObject::connect(&show, &DataBaseShow::loadingStarted, &context, [&] { ++started; });
    QObject::connect(&show, &DataBaseShow::loadingFinished, &context, [&] { ++finished; });
    QObject::connect(&show, &DataBaseShow::giftModelReady, &context, [&](GifiModel* model) {
        ++answered;
        delete model;
    });
    QObject::connect(&show, &DataBaseShow::giftStatsReady, &context, [&] { ++answered; });

    for (auto _ : state) {
        const std::uint64_t droppedBefore = parsing.DroppedCount();
        const std::uint64_t executedBefore = StoringDanmakuCommand::Executed();
        started = finished = answered = 0;
        state.counters["wal_before_mb"] = Mb(LogSize());
        std::uintmax_t peakLog = 0;
        PoolProbe probe(GetSharedThreadPool(), std::chrono::milliseconds(10),
                        [&peakLog] { peakLog = std::max(peakLog, LogSize()); });
        LiveMessageFeeder feeder(rate);
        for (int second = 0; second < kSeconds; ++second) {
            // Six steps through the month, each asking for the ranking and
            // the totals, as the page does.
            for (int i = 0; i < kLoadsPerSecond / 2; ++i) {
                show.LoadGiftDataAsync(1, i % 2, kMonth);
                show.LoadGiftStatsAsync(1, kMonth);
            }
            RunEvents(1000);
        }
        const std::uint64_t sent = feeder.Stop();
        RunEvents(120000, [&] { return finished == started; });
        probe.Stop();
        if (finished != started) state.SkipWithError("loads still running after 120 s");
        const std::uint64_t dropped = parsing.DroppedCount() - droppedBefore;
        // Every message is run or dropped before the next case.
        RunEvents(60000, [&] { return StoringDanmakuCommand::Executed() - executedBefore + dropped >= sent; });
        RunEvents(1000);

        state.counters["sent"] = static_cast<double>(sent);
        state.counters["dropped"] = static_cast<double>(dropped);
        state.counters["dropped_pct"] = sent ? 100.0 * static_cast<double>(dropped) / static_cast<double>(sent) : 0;
        state.counters["delay_max_ms"] = Ms(probe.MaxDelay());
        state.counters["delay_p99_ms"] = Ms(probe.P99Delay());
        state.counters["loads"] = started;
        state.counters["answered"] = answered;
        state.counters["wal_peak_mb"] = Mb(peakLog);
        state.counters["wal_after_mb"] = Mb(LogSize());
    }
    EntityPool::GetInstance().SetCreator(BiliApiUtil::LiveCommand::Danmu, {});
}

void LogBesideOverlappingLoads(benchmark::State& state)
{
    constexpr int kSeconds = 30;
    constexpr int kRowsPerSecond = 5000;
    DataBaseShow& show = *DataBaseShow::Instance();
    int started = 0;
    int finished = 0;
    QObject context;
    QObject::connect(&show, &DataBaseShow::loadingStarted, &context, [&] { ++started; });
    QObject::connect(&show, &DataBaseShow::loadingFinished, &context, [&] { ++finished; });
    QObject::connect(&show, &DataBaseShow::giftModelReady, &context, [](GifiModel* model) { delete model; });

    for (auto _ : state) {
        state.counters["wal_before_mb"] = Mb(LogSize());
        std::uintmax_t peakLog = 0;
        std::atomic<bool> writing{true};
        std::thread writer([&] {
            User viewer;
            viewer.SetUid(42);
            viewer.SetUname("观众");
            auto next = std::chrono::steady_clock::now();
            for (std::uint64_t row = 0; writing; ++row) {
                DataBase::GetInstance().AddDanmaku(fmt::format("弹幕 {}", row), viewer);
                next += std::chrono::microseconds(1'000'000 / kRowsPerSecond);
                std::this_thread::sleep_until(next);
            }
        });
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kSeconds);
        while (std::chrono::steady_clock::now() < end) {
            show.LoadGiftDataAsync(1, 0, kMonth);
            show.LoadGiftStatsAsync(1, kMonth);
            RunEvents(250);
            peakLog = std::max(peakLog, LogSize());
        }
        RunEvents(120000, [&] { return finished == started; });
        writing = false;
        writer.join();
        DataBase::FlushPending();
        peakLog = std::max(peakLog, LogSize());
        RunEvents(1000);
        state.counters["loads"] = started;
        state.counters["wal_peak_mb"] = Mb(peakLog);
        state.counters["wal_after_mb"] = Mb(LogSize());
    }
}

BENCHMARK(Totals)->ArgName("month")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(Ranking)->ArgName("month")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(PageLoad)->ArgName("month")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(MonthLoadsAgainstOneScan)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(LoadsBesideLiveMessages)
    ->ArgName("msg_per_s")
    ->Arg(1000)
    ->Arg(5000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(LogBesideOverlappingLoads)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    QCoreApplication app(argc, argv);
    Logger::Options options;
    options.level = LogLevel::Warning;
    options.asynchronous = false;
    Logger::Init(options);

    const auto previous = std::filesystem::current_path();
    const ScratchFolder dir("corvalen-statistics-bench-");  // removed also when a benchmark throws
    std::filesystem::current_path(dir.Path());
    Endpoints::Get().Set("historyDatabaseKey", EncryptorUtil::Encrypt(kKey));

    int result = 0;
    if (WriteHistory()) {
        benchmark::RunSpecifiedBenchmarks();
    } else {
        std::fprintf(stderr, "could not write the history of %d gifts\n", kRows);
        result = 1;
    }
    benchmark::Shutdown();
    std::filesystem::current_path(previous);
    Logger::Shutdown();
    return result;
}
