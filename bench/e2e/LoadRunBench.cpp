// The whole program under a danmaku storm, in this process under the
// offscreen platform: the real start-up against the loopback platform and
// live stream, QR login and a connected room as in the end-to-end test, then
// 500 danmaku per second for 60 s (CORVALEN_LOAD_SECONDS shortens the run).
//
// Counters: the GUI thread's answer to a probe posted every 50 ms (worst and
// 99th percentile), the live list's largest row count, danmaku pushed and
// found in the history database afterwards, and resident memory before the
// burst and 10 s after it.

#include "BiliLiveSession.h"
#include "BilibiliApi.h"
#include "Config.h"
#include "EndToEndStage.h"
#include "MainProgram.h"
#include "ResidentMemory.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

using namespace EndToEnd;

namespace {

constexpr int kPerSecond = 500;
constexpr int kPerFrame = 50;  // ten frames a second

std::string Danmaku(const json& captured, int n)
{
    json message = captured;
    message["info"][1] = "load-" + std::to_string(n);
    message["info"][2][0] = 100000 + n % 1000;
    message["info"][2][1] = "观众" + std::to_string(n % 1000);
    return message.dump();
}

void BM_DanmakuStorm(benchmark::State& state)
{
    const char* secondsText = std::getenv("CORVALEN_LOAD_SECONDS");
    const int seconds = secondsText ? std::max(1, std::atoi(secondsText)) : 60;
    if (!fs::exists(FixtureDir() / "bac" / "DANMU_MSG.json")) {
        state.SkipWithError("set CORVALEN_SOURCE_DIR: the captured messages are absent");
        return;
    }
    const json captured = json::parse(Fixture("bac/DANMU_MSG.json"));

    const fs::path dir = fs::temp_directory_path() / ("corvalen-load-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::current_path(dir);
    StandInLiveServer live;
    SetUpStage(live);

    InProcessProgram program;
    if (program.Load() || !program.Window()) {
        state.SkipWithError("start-up failed");
        return;
    }
    auto* window = program.Window();
    ConfirmScan(live);
    if (!PumpEventsUntil([&] { return Named(LoadedPage(window), "connectButton") != nullptr; }, 60s)) {
        state.SkipWithError("no login");
        return;
    }
    QQuickItem* page = LoadedPage(window);
    Click(window, qobject_cast<QQuickItem*>(Named(page, "connectButton")));
    if (!PumpEventsUntil([&] { return live.Packets(7).size() == 1; }, 60s)) {
        state.SkipWithError("no connection");
        return;
    }
    const std::string table = "danmaku_" + std::to_string(Config::GetInstance().GetRoomId());

    // Warm-up: the first rows make the list's delegates and the statements.
    int next = 0;
    for (int frame = 0; frame < 4; ++frame) {
        std::vector<std::string> bodies;
        for (int i = 0; i < kPerFrame; ++i) bodies.push_back(Danmaku(captured, next++));
        live.Push(BrotliFrame(bodies));
    }
    PumpEventsFor(5s);
    DataBase::FlushPending();
    const long rssBefore = ResidentKb();

    for (auto _ : state) {
        std::atomic<bool> pushing{true};
        std::atomic<int> pushed{0};
        std::mutex probeMutex;
        std::vector<double> probeMs;
        std::thread pusher([&] {
            auto due = std::chrono::steady_clock::now();
            const int frames = seconds * kPerSecond / kPerFrame;
            for (int frame = 0; frame < frames; ++frame) {
                std::vector<std::string> bodies;
                for (int i = 0; i < kPerFrame; ++i) bodies.push_back(Danmaku(captured, next + frame * kPerFrame + i));
                live.Push(BrotliFrame(bodies));
                pushed += kPerFrame;
                due += std::chrono::milliseconds(1000 * kPerFrame / kPerSecond);
                std::this_thread::sleep_until(due);
            }
            pushing = false;
        });
        std::thread prober([&] {
            while (pushing) {
                const auto sent = std::chrono::steady_clock::now();
                QMetaObject::invokeMethod(
                    &program.application,
                    [&, sent] {
                        const double ms =
                            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count();
                        std::lock_guard lock(probeMutex);
                        probeMs.push_back(ms);
                    },
                    Qt::QueuedConnection);
                std::this_thread::sleep_for(50ms);
            }
        });
        int mostRows = 0;
        PumpEventsUntil(
            [&] {
                mostRows = std::max(mostRows, DanmakuModel::Instance()->rowCount());
                return !pushing.load();
            },
            std::chrono::seconds(seconds + 120));
        pusher.join();
        prober.join();
        PumpEventsFor(500ms);  // the last probes answer

        // Everything read is handed to the history: wait until the count stops growing.
        const int expected = next + pushed.load();
        int stored = 0;
        PumpEventsUntil(
            [&] {
                DataBase::FlushPending();
                stored =
                    std::atoi(Sqlcipher("SELECT count(*) FROM " + table + " WHERE content LIKE 'load-%';\n").c_str());
                return stored >= expected;
            },
            60s);
        PumpEventsFor(10s);  // idle
        const long rssAfter = ResidentKb();

        std::lock_guard lock(probeMutex);
        std::sort(probeMs.begin(), probeMs.end());
        state.counters["probe_max_ms"] = probeMs.empty() ? -1 : probeMs.back();
        state.counters["probe_p99_ms"] = probeMs.empty() ? -1 : probeMs[probeMs.size() * 99 / 100];
        state.counters["probes"] = static_cast<double>(probeMs.size());
        state.counters["probes_over_100ms"] =
            static_cast<double>(std::count_if(probeMs.begin(), probeMs.end(), [](double ms) { return ms > 100; }));
        state.counters["list_rows_max"] = mostRows;
        state.counters["danmaku_pushed"] = expected;
        state.counters["danmaku_stored"] = stored;
        state.counters["rss_before_MB"] = rssBefore / 1024.0;
        state.counters["rss_after_MB"] = rssAfter / 1024.0;
        state.counters["rss_change_pct"] = rssBefore ? 100.0 * (rssAfter - rssBefore) / rssBefore : 0;
    }
    BilibiliApi::GetInstance()->StopRobot();
    std::error_code ignored;
    fs::current_path(fs::temp_directory_path(), ignored);
    fs::remove_all(dir, ignored);
}

}  // namespace

BENCHMARK(BM_DanmakuStorm)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

BENCHMARK_MAIN();
