// Cost of LogUploader::Submit on the live path: the live session's
// received-text hook calls it for every decoded live message, on the robot
// thread and the packet-decoding workers.
//
// The uploader's worker sends to a closed loopback port, so its calls fail at
// once and it keeps draining the queue; the single-thread cases pause now and
// then until the queue is empty, so they time the accepting path rather than
// the drop of a full queue.

#include "LogUploader.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <thread>

namespace {

const std::string kDanmaku =
    R"({"cmd":"DANMU_MSG","info":[[0,1,25,16777215,1700000000000,0,0,"",0,0,0,"",0],"主播晚上好",[12345,"观众",0,0,0,10000,1,""],[],[0,0,0,"",0],["",""],0,0,null,{"ts":1700000000,"ct":"ABC"},0,0,null,null,0,105]})";
const std::string kRank =
    R"({"cmd":"ONLINE_RANK_COUNT","data":{"count":1234,"count_text":"1234","online_count":1234}})";
const std::string kDanmakuCmd = "DANMU_MSG";
const std::string kRankCmd = "ONLINE_RANK_COUNT";

LogUploader& Uploader()
{
    static std::unique_ptr<LogUploader> uploader = [] {
        LogUploader::Options options;
        options.ids = [] { return std::make_pair(std::uint64_t{12345}, std::uint64_t{678}); };
        options.limits.callDeadline = std::chrono::milliseconds(200);
        auto made = std::make_unique<LogUploader>(options);
        made->SetConfig("127.0.0.1", "1", "bench-key");
        made->SetEnabled(true);
        return made;
    }();
    return *uploader;
}

void WaitUntilDrained(LogUploader& uploader)
{
    while (uploader.QueuedLines() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void BM_SubmitSkippedKind(benchmark::State& state)
{
    LogUploader& uploader = Uploader();
    for (auto _ : state) uploader.Submit(kRankCmd, kRank);
}
BENCHMARK(BM_SubmitSkippedKind);

void BM_SubmitQueuedLine(benchmark::State& state)
{
    LogUploader& uploader = Uploader();
    WaitUntilDrained(uploader);
    std::int64_t n = 0;
    for (auto _ : state) {
        uploader.Submit(kDanmakuCmd, kDanmaku);
        if (++n % 10000 == 0) {
            state.PauseTiming();
            WaitUntilDrained(uploader);
            state.ResumeTiming();
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kDanmaku.size()));
}
BENCHMARK(BM_SubmitQueuedLine);

// Four submitting threads at once, as the decoding workers do; the queue may
// fill, so this is the contended mix of accepting and dropping.
void BM_SubmitContended(benchmark::State& state)
{
    LogUploader& uploader = Uploader();
    for (auto _ : state) uploader.Submit(kDanmakuCmd, kDanmaku);
}
BENCHMARK(BM_SubmitContended)->Threads(4)->UseRealTime();

void BM_SubmitDisabled(benchmark::State& state)
{
    static LogUploader disabled{LogUploader::Options{}};
    for (auto _ : state) disabled.Submit(kDanmakuCmd, kDanmaku);
}
BENCHMARK(BM_SubmitDisabled);

}  // namespace

BENCHMARK_MAIN();
