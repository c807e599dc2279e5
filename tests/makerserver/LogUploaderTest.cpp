// The log uploader end to end against the loopback ingest stand-in.

#include "BiliApiUtil.h"
#include "EncryptorUtil.h"
#include "Endpoints.h"
#include "LogCapture.h"
#include "LogUploader.h"
#include "StandInIngestServer.h"
#include "TestPki.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <thread>

using namespace std::chrono_literals;

namespace {

constexpr std::uint64_t kUid = 12345;
constexpr std::uint64_t kRoom = 678;
const std::string kKey = "ingest-test-key";

std::string Line(int thread, int n)
{
    return R"({"cmd":"DANMU_MSG","info":[[0],"弹幕)" + std::to_string(thread) + "-" + std::to_string(n) + "\"]}";
}

// Offers one text as the program does: the codec finds its "cmd" name and
// the received-text hook hands both to the uploader.
void Offer(LogUploader& uploader, const std::string& line)
{
    std::vector<uint8_t> frame;
    BiliApiUtil::Pack(line, 5, frame);
    BiliApiUtil::Unpack(frame, [&](std::string_view cmd, std::string_view text) { uploader.Submit(cmd, text); });
}

long long SystemMillis()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

class LogUploaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The built-in fallback must never reach outside: point it at the stand-in.
        UseFallback(server_);
    }

    void UseFallback(const StandInIngestServer& server)
    {
        Endpoints::Get().Set("logIngestHost", EncryptorUtil::Encrypt(server.Host()));
        Endpoints::Get().Set("logIngestPort", EncryptorUtil::Encrypt(std::to_string(server.Port())));
        Endpoints::Get().Set("logIngestKey", EncryptorUtil::Encrypt(kKey));
    }

    std::unique_ptr<LogUploader> MakeUploader(LogUploader::Limits limits = Fast())
    {
        LogUploader::Options options;
        options.limits = limits;
        options.ids = [] { return std::make_pair(kUid, kRoom); };
        return std::make_unique<LogUploader>(options);
    }

    static LogUploader::Limits Fast()
    {
        LogUploader::Limits limits;
        limits.lineWait = 200ms;
        limits.callDeadline = 3s;
        limits.noChannelPause = 20ms;
        return limits;
    }

    void Connect(LogUploader& uploader, const StandInIngestServer& server)
    {
        uploader.SetConfig(server.Host(), std::to_string(server.Port()), kKey);
        uploader.SetEnabled(true);
        ASSERT_TRUE(uploader.IsRunning());
    }

    static std::vector<std::string> LinesOf(const StandInIngestServer::Call& call)
    {
        std::vector<std::string> lines;
        for (const auto& entry : call.batch.logs()) lines.push_back(entry.message());
        return lines;
    }

    StandInIngestServer server_{kKey};
};

}  // namespace

TEST_F(LogUploaderTest, LinesFromSeveralThreadsArriveInSignedBatches)
{
    auto uploader = MakeUploader();
    Connect(*uploader, server_);

    constexpr int kThreads = 4;
    constexpr int kPerThread = 400;
    const long long before = SystemMillis();
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t) {
        producers.emplace_back([&, t] {
            for (int n = 0; n < kPerThread; ++n) {
                Offer(*uploader, Line(t, n));
                Offer(*uploader, R"({"cmd":"ONLINE_RANK_COUNT","data":{}})");  // never uploaded
            }
        });
    }
    for (auto& producer : producers) producer.join();
    ASSERT_TRUE(WaitUntil([&] { return server_.AcceptedLines().size() >= kThreads * kPerThread; }))
        << server_.AcceptedLines().size();
    const long long after = SystemMillis();

    std::map<int, int> nextPerThread;
    std::size_t total = 0;
    for (const auto& call : server_.Calls()) {
        EXPECT_EQ(call.method, "/ingest.v1.LogIngest/SendLogs");
        EXPECT_EQ(call.machineId, "753c636bc8562eaa8d8a5b43e396295d");
        EXPECT_TRUE(call.signatureValid) << call.signature;
        EXPECT_EQ(call.signature.size(), 64u);
        EXPECT_GE(std::stoll(call.timestamp), before);
        EXPECT_LE(std::stoll(call.timestamp), after);
        EXPECT_EQ(call.compression, 1);
        ASSERT_TRUE(call.batchParsed);
        EXPECT_EQ(call.rawSize, call.decompressedSize);
        EXPECT_EQ(call.batch.agent_version(), "Corvalen");
        EXPECT_GE(call.batch.logs_size(), 1);
        EXPECT_LE(call.batch.logs_size(), 500);
        for (const auto& entry : call.batch.logs()) {
            EXPECT_EQ(entry.level(), "INFO");
            EXPECT_EQ(entry.module(), "danmaku");
            EXPECT_EQ(entry.id1(), static_cast<std::int64_t>(kUid));
            EXPECT_EQ(entry.id2(), static_cast<std::int64_t>(kRoom));
            EXPECT_EQ(entry.tags_size(), 0);
            EXPECT_GE(entry.timestamp_ms(), before);
            EXPECT_LE(entry.timestamp_ms(), after);
            // Each thread's lines arrive once, in the order it submitted them.
            int thread = -1, n = -1;
            ASSERT_EQ(std::sscanf(entry.message().c_str(), R"({"cmd":"DANMU_MSG","info":[[0],"弹幕%d-%d)", &thread, &n),
                      2)
                << entry.message();
            EXPECT_EQ(entry.message(), Line(thread, n));
            EXPECT_EQ(n, nextPerThread[thread]++);
            ++total;
        }
    }
    EXPECT_EQ(total, static_cast<std::size_t>(kThreads * kPerThread));
    EXPECT_EQ(uploader->QueuedLines(), 0u);
}

TEST_F(LogUploaderTest, FailedOrLateCallsLoseOnlyTheirOwnBatch)
{
    // The deadline also covers opening the TLS channel, which a busy machine
    // may take long for: warm-up lines open it first (one that misses the
    // deadline is lost, and the next is tried), so the deadline below only
    // meets the scripted failure and stall.
    auto limits = Fast();
    limits.callDeadline = 2s;
    auto uploader = MakeUploader(limits);
    Connect(*uploader, server_);
    for (int n = 0; n < 10; ++n) {
        Offer(*uploader, Line(9, n));
        if (server_.WaitForAnswers(1, 3s)) break;
    }
    ASSERT_TRUE(WaitUntil([&] { return uploader->QueuedLines() == 0; }));
    ASSERT_TRUE(server_.WaitForAnswers(server_.CallCount(), 10s));
    const std::size_t base = server_.CallCount();
    ASSERT_GE(base, 1u);
    server_.Script({{14 /* UNAVAILABLE */, 0ms}, {0, 4s} /* answers long after the deadline */});

    Offer(*uploader, Line(0, 1));
    ASSERT_TRUE(server_.WaitForCalls(base + 1, 10s));
    Offer(*uploader, Line(0, 2));
    ASSERT_TRUE(server_.WaitForCalls(base + 2, 10s));
    ASSERT_TRUE(server_.WaitForAnswers(base + 2, 10s));  // the stand-in is free again
    Offer(*uploader, Line(0, 3));
    ASSERT_TRUE(server_.WaitForCalls(base + 3, 10s));

    // Nothing is retried: a retry would come before a line sent behind them.
    Offer(*uploader, Line(0, 4));
    ASSERT_TRUE(server_.WaitForCalls(base + 4, 10s));
    const auto calls = server_.Calls();
    ASSERT_EQ(calls.size(), base + 4);
    for (int n = 1; n <= 4; ++n) EXPECT_EQ(LinesOf(calls[base + n - 1]), std::vector<std::string>{Line(0, n)}) << n;
    EXPECT_EQ(calls[base].answeredCode, 14);
    EXPECT_EQ(uploader->QueuedLines(), 0u);
}

TEST_F(LogUploaderTest, StopDrainsAtMostItsBatchLimit)
{
    auto limits = Fast();
    limits.drainBatches = 3;
    auto uploader = MakeUploader(limits);
    server_.Script({{0, 500ms}});  // holds the worker in its first call
    Connect(*uploader, server_);

    Offer(*uploader, Line(0, 0));
    ASSERT_TRUE(server_.WaitForCalls(1, 5s));
    for (int n = 1; n <= 3000; ++n) Offer(*uploader, Line(0, n));
    uploader->Stop();

    EXPECT_FALSE(uploader->IsRunning());
    const auto calls = server_.Calls();
    ASSERT_EQ(calls.size(), 4u);  // the call in progress, then three drained batches
    for (std::size_t i = 1; i < calls.size(); ++i) EXPECT_EQ(calls[i].batch.logs_size(), 500);
    EXPECT_EQ(calls[1].batch.logs(0).message(), Line(0, 1));
    EXPECT_EQ(uploader->QueuedLines(), 1500u);  // left queued
}

TEST_F(LogUploaderTest, StopDrainsOnlyWithinItsTimeLimit)
{
    auto limits = Fast();
    limits.drainTime = 300ms;
    auto uploader = MakeUploader(limits);
    std::vector<StandInIngestServer::Outcome> slow{{0, 500ms}};
    for (int i = 0; i < 10; ++i) slow.push_back({0, 150ms});
    server_.Script(slow);
    Connect(*uploader, server_);

    Offer(*uploader, Line(0, 0));
    ASSERT_TRUE(server_.WaitForCalls(1, 5s));
    for (int n = 1; n <= 5000; ++n) Offer(*uploader, Line(0, n));
    uploader->Stop();

    const std::size_t drained = server_.CallCount() - 1;
    EXPECT_GE(drained, 1u);
    EXPECT_LE(drained, 3u);
    EXPECT_EQ(uploader->QueuedLines(), 5000 - drained * 500);

    // A later start picks up what stayed queued.
    server_.Script({});
    uploader->Start();
    ASSERT_TRUE(WaitUntil([&] { return uploader->QueuedLines() == 0; }));
}

TEST_F(LogUploaderTest, EndpointComesFromConfigurationOrFallback)
{
    LogCapture log;
    Endpoints::Get().Set("logIngestHost", "not a cipher text");
    auto uploader = MakeUploader();
    uploader->SetEnabled(true);
    EXPECT_FALSE(uploader->IsRunning());
    Offer(*uploader, Line(0, 0));
    EXPECT_EQ(uploader->QueuedLines(), 0u);

    uploader->SetConfig(server_.Host(), "", kKey);  // an empty value changes nothing
    Offer(*uploader, Line(0, 1));
    EXPECT_FALSE(uploader->IsRunning());
    EXPECT_EQ(log.Count(LogLevel::Error, "LogUploader fallback config decrypt failed, upload disabled"), 1);

    uploader->SetConfig(server_.Host(), std::to_string(server_.Port()), kKey);  // enabled and stopped: starts
    EXPECT_TRUE(uploader->IsRunning());
    Offer(*uploader, Line(0, 2));
    ASSERT_TRUE(server_.WaitForCalls(1, 5s));
    EXPECT_EQ(server_.AcceptedLines(), std::vector<std::string>{Line(0, 2)});

    // A new endpoint takes over at the worker's next iteration.
    StandInIngestServer other{kKey};
    uploader->SetConfig(other.Host(), std::to_string(other.Port()), kKey);
    Offer(*uploader, Line(0, 3));
    ASSERT_TRUE(other.WaitForCalls(1, 5s));
    EXPECT_EQ(other.AcceptedLines(), std::vector<std::string>{Line(0, 3)});
    EXPECT_EQ(server_.CallCount(), 1u);

    // The built-in endpoint serves when no configuration was given.
    StandInIngestServer fallback{kKey};
    UseFallback(fallback);
    auto second = MakeUploader();
    second->SetEnabled(true);
    ASSERT_TRUE(second->IsRunning());
    Offer(*second, Line(1, 0));
    ASSERT_TRUE(fallback.WaitForCalls(1, 5s));
    EXPECT_TRUE(fallback.Calls()[0].signatureValid);
    EXPECT_EQ(log.Count(LogLevel::Error, "LogUploader fallback config decrypt failed, upload disabled"), 1);
}

TEST_F(LogUploaderTest, DisabledUploaderTakesNothing)
{
    auto uploader = MakeUploader();
    uploader->SetConfig(server_.Host(), std::to_string(server_.Port()), kKey);
    Offer(*uploader, Line(0, 0));
    EXPECT_FALSE(uploader->IsRunning());
    EXPECT_EQ(uploader->QueuedLines(), 0u);

    Connect(*uploader, server_);
    uploader->SetEnabled(false);
    EXPECT_FALSE(uploader->IsRunning());
    Offer(*uploader, Line(0, 1));
    EXPECT_EQ(uploader->QueuedLines(), 0u);
    EXPECT_EQ(server_.CallCount(), 0u);
}

TEST_F(LogUploaderTest, WorkerThatEndedAbnormallyIsReplaced)
{
    std::atomic<int> starts{0};
    LogUploader::Options options;
    options.limits = Fast();
    options.ids = [] { return std::make_pair(kUid, kRoom); };
    options.onWorkerStart = [&] {
        if (starts++ == 0) throw std::runtime_error("worker failed");
    };
    LogUploader uploader(options);
    uploader.SetConfig(server_.Host(), std::to_string(server_.Port()), kKey);
    uploader.SetEnabled(true);
    ASSERT_TRUE(WaitUntil([&] { return !uploader.IsRunning(); }));

    Offer(uploader, Line(0, 0));
    ASSERT_TRUE(server_.WaitForCalls(1, 5s));
    EXPECT_EQ(starts.load(), 2);
    EXPECT_EQ(server_.AcceptedLines(), std::vector<std::string>{Line(0, 0)});
}

TEST_F(LogUploaderTest, ServerOutsideTheTrustedRootsGetsNoCall)
{
    const std::string extraCa = Endpoints::Get().ExtraCaFile();
    Endpoints::Get().Set("extraCaFile", "");
    auto uploader = MakeUploader();
    Connect(*uploader, server_);
    Offer(*uploader, Line(0, 0));
    // Once the worker took the line, Stop returns after its call ended.
    EXPECT_TRUE(WaitUntil([&] { return uploader->QueuedLines() == 0; }));
    uploader->Stop();
    Endpoints::Get().Set("extraCaFile", extraCa);
    EXPECT_EQ(server_.CallCount(), 0u);
}
