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
// Aim: the month under 1 s, the day under 50 ms; the two month loads within
// 1.5 times the one scan (each load reads on a connection of its own).

#include "BilibiliConfig.h"
#include "DataBase.h"
#include "DataBaseShow.h"
#include "EncryptedDatabase.h"
#include "EncryptorUtil.h"
#include "Endpoints.h"
#include "Logger.h"
#include "ScratchFolder.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <SQLiteCpp/Statement.h>
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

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
    if (!DataBase::GetInstance().CreateTables()) return false;
    const auto [start, end] = DataBaseShow::GetTimeStampRange(1, kMonth);
    const std::int64_t step = (end - start) / kRows;
    // Prices of 0.1 to 52 yuan, 1 to 10 pieces; one row in 1000 without a name.
    std::ofstream(std::string("history.sql"))
        << "PRAGMA key = '" << kKey << "';\n"
        << fmt::format(
               "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n LIMIT {}) "
               "INSERT INTO gifts_3 SELECT {} + i * {}, '小花花', 100 + (i % 7) * 8650, 1 + i % 10, "
               "CASE WHEN i % 1000 = 0 THEN '' ELSE '观众' || (i % {}) END, 100000 + i % {} FROM n;\n",
               kRows, start, step, kSenders, kSenders);
    const int status = std::system("sqlcipher database.sqlite < history.sql");
    std::filesystem::remove("history.sql");
    return status == 0 && DataBase::GetInstance().GetGifts(start, end - 1).size() == kRows;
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

BENCHMARK(Totals)->ArgName("month")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(Ranking)->ArgName("month")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(PageLoad)->ArgName("month")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(MonthLoadsAgainstOneScan)->Unit(benchmark::kMillisecond)->UseManualTime();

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
