// The codec's own forms on a seeded corpus of real-shaped messages: 1 to 16
// minified messages per brotli frame, with zlib frames and heartbeat replies
// mixed in. BiliApiUtil::Unpack at 1, 2 and 8 TBB threads in each packet
// mode (messages/s, per-frame latency), and the parallel forms of the
// codec's inner loops against their plain forms. The whole live path (real
// commands and databases) and the floors at the same thread count are in
// LivePathBenchmark.cpp.

#include "BiliApiUtil.h"
#include "CodecTuning.h"
#include "Logger.h"
#include "PacketBuilder.h"

#include <benchmark/benchmark.h>
#include <brotli/decode.h>
#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_for.h>
#include <zlib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>

using namespace PacketBuilder;
using Clocks = std::chrono::steady_clock;

namespace {

// Shapes of the platform's messages, used when no captures are at hand.
const char* kBuiltInMessages[] = {
    R"({"cmd":"DANMU_MSG","info":[[0,1,25,16777215,1700000000000,1700000000,0,"a1b2c3d4",0,0,0,"",0,"{}","{}",{"mode":0,"show_player_type":0,"extra":"{\"send_from_me\":false,\"mode\":0,\"color\":16777215,\"dm_type\":0,\"font_size\":25,\"player_mode\":1,\"show_player_type\":0,\"content\":\"主播晚上好\",\"user_hash\":\"1234567890\",\"emoticon_unique\":\"\",\"bulge_display\":0,\"recommend_score\":3,\"main_state_dm_color\":\"\",\"objective_state_dm_color\":\"\",\"direction\":0,\"pk_direction\":0,\"quartet_direction\":0,\"anniversary_crowd\":0,\"yeah_space_type\":\"\",\"yeah_space_url\":\"\",\"jump_to_url\":\"\",\"space_type\":\"\",\"space_url\":\"\",\"animation\":{},\"emots\":null,\"is_audited\":false,\"id_str\":\"abcdef\",\"icon\":null,\"show_reply\":true,\"reply_mid\":0,\"reply_uname\":\"\",\"reply_uname_color\":\"\",\"reply_is_mystery\":false,\"hit_combo\":0}"},{"activity_identity":"","activity_source":0,"not_show":0},0],"主播晚上好",[12345678,"观众甲",0,0,0,10000,1,""],[21,"粉丝牌","主播",1234567,398668,"",0,398668,398668,398668,0,1,12345],[11,0,6406234,">50000",0],["",""],0,0,null,{"ts":1700000000,"ct":"ABCDEF12"},0,0,null,null,0,105,[5]]})",
    R"({"cmd":"SEND_GIFT","data":{"action":"投喂","batch_combo_id":"batch:gift:combo_id:1:2:3:1700000000.1","batch_combo_send":null,"beatId":"","biz_source":"Live","blind_gift":null,"broadcast_id":0,"coin_type":"gold","combo_resources_id":1,"combo_send":null,"combo_stay_time":5,"combo_total_coin":100,"crit_prob":0,"demarcation":1,"discount_price":100,"dmscore":56,"draw":0,"effect":0,"effect_block":0,"face":"https://i0.hdslb.com/bfs/face/member/noface.jpg","face_effect_id":0,"face_effect_type":0,"float_sc_resource_id":0,"giftId":31036,"giftName":"小花花","giftType":0,"gold":0,"guard_level":0,"is_first":true,"is_join_receiver":false,"is_naming":false,"is_special_batch":0,"magnification":1,"medal_info":{"anchor_roomid":0,"anchor_uname":"","guard_level":0,"icon_id":0,"is_lighted":1,"medal_color":1725515,"medal_level":9,"medal_name":"粉丝牌","special":"","target_id":1234567},"name_color":"","num":1,"original_gift_name":"","price":100,"rcost":200000,"receive_user_info":{"uid":1234567,"uname":"主播"},"remain":0,"rnd":"1700000000123456789","send_master":null,"silver":0,"super":0,"super_batch_gift_num":1,"super_gift_num":1,"svga_block":0,"switch":true,"tag_image":"","tid":"1700000000123456789","timestamp":1700000000,"top_list":null,"total_coin":100,"uid":12345678,"uname":"观众乙"}})",
    R"({"cmd":"INTERACT_WORD","data":{"contribution":{"grade":0},"dmscore":2,"fans_medal":{"anchor_roomid":0,"guard_level":0,"icon_id":0,"is_lighted":0,"medal_color":0,"medal_color_border":0,"medal_color_end":0,"medal_color_start":0,"medal_level":0,"medal_name":"","score":0,"special":"","target_id":0},"identities":[1],"is_spread":0,"msg_type":1,"roomid":23090051,"score":1626324624442,"spread_desc":"","spread_info":"","tail_icon":0,"timestamp":1626324624,"trigger_time":1626324623404263200,"uid":174102117,"uname":"观众丙","uname_color":""}})",
    R"({"cmd":"WATCHED_CHANGE","data":{"num":22097,"text_small":"2.2万","text_large":"2.2万人看过"}})",
    R"({"cmd":"ONLINE_RANK_COUNT","data":{"count":1234,"count_text":"1234","online_count":2345,"online_count_text":"2345"}})",
    R"({"cmd":"LIKE_INFO_V3_UPDATE","data":{"click_count":12345}})",
};

std::vector<std::string> LoadMessages()
{
    std::vector<std::string> messages;
    const std::filesystem::path root =
        std::filesystem::path(CORVALEN_SOURCE_DIR) / ".." / "shared" / "fixtures" / "messages";
    std::error_code error;
    if (std::filesystem::exists(root, error)) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root, error)) {
            if (entry.path().extension() != ".json") continue;
            try {
                const auto json = nlohmann::json::parse(std::ifstream(entry.path()));
                if (json.is_object() && json.contains("cmd")) messages.push_back(json.dump());  // minified
            } catch (const std::exception&) {
            }
        }
    }
    std::sort(messages.begin(), messages.end());  // directory order is not stable
    if (messages.empty()) messages.assign(std::begin(kBuiltInMessages), std::end(kBuiltInMessages));
    return messages;
}

struct Frame {
    Bytes bytes;
    int messages = 0;  // carried in the frame, handled or not
};

const std::vector<Frame>& Corpus()
{
    static const std::vector<Frame> corpus = [] {
        const auto messages = LoadMessages();
        std::mt19937 random(20261214);
        std::uniform_int_distribution<std::size_t> pick(0, messages.size() - 1);
        std::uniform_int_distribution<int> count(1, 16);
        std::uniform_int_distribution<int> shape(0, 99);
        std::vector<Frame> frames;
        for (int i = 0; i < 600; ++i) {
            const int kind = shape(random);
            if (kind < 8) {  // heartbeat reply: popularity, then the echo
                frames.push_back({Packet({0, 0, 0x12, 0x34, '{', '}'}, 1, 3, 20), 0});
                continue;
            }
            Frame frame;
            Bytes inner;
            frame.messages = count(random);
            for (int m = 0; m < frame.messages; ++m) {
                const Bytes packet = Json(messages[pick(random)]);
                inner.insert(inner.end(), packet.begin(), packet.end());
            }
            frame.bytes = kind < 18 ? ZlibPacket(inner) : Packet(Brotli(inner, 11), 3);
            frames.push_back(std::move(frame));
        }
        return frames;
    }();
    return corpus;
}

int TotalMessages()
{
    int total = 0;
    for (const Frame& frame : Corpus()) total += frame.messages;
    return total;
}

void Report(benchmark::State& state, std::vector<double>& latencies)
{
    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty()) {
        state.counters["p50_us"] = latencies[latencies.size() / 2];
        state.counters["p99_us"] = latencies[latencies.size() * 99 / 100];
    }
    state.counters["msgs/s"] = benchmark::Counter(
        static_cast<double>(TotalMessages()) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

double MicrosSince(Clocks::time_point start)
{
    return std::chrono::duration<double, std::micro>(Clocks::now() - start).count();
}

void QuietLogger()
{
    static const bool once = [] {
        Logger::Options options;
        options.level = LogLevel::Off;
        options.asynchronous = false;
        Logger::Init(options);
        return true;
    }();
    (void)once;
}

void BM_Unpack(benchmark::State& state)
{
    QuietLogger();
    tbb::global_control threads(tbb::global_control::max_allowed_parallelism, state.range(0));
    const CodecTuning tuning{static_cast<PacketParallelism>(state.range(1))};
    const BiliApiUtil::TextSink noSink;
    const auto& corpus = Corpus();
    std::vector<double> latencies;
    for (auto _ : state) {
        for (const Frame& frame : corpus) {
            const auto start = Clocks::now();
            benchmark::DoNotOptimize(BiliApiUtil::Unpack(frame.bytes, noSink, tuning));
            latencies.push_back(MicrosSince(start));
        }
    }
    Report(state, latencies);
}

// --- The parallel forms of the inner loops against their plain forms. ---

// Brotli in 256-byte chunks, each chunk copied byte by byte in a parallel
// loop (grain 1), or appended in one call.
void BM_BrotliChunkCopy(benchmark::State& state)
{
    tbb::global_control threads(tbb::global_control::max_allowed_parallelism, state.range(0));
    const bool parallel = state.range(1) != 0;
    const auto& corpus = Corpus();
    std::size_t bytes = 0;
    for (auto _ : state) {
        for (const Frame& frame : corpus) {
            if (frame.bytes[7] != 3) continue;
            BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
            const uint8_t* nextIn = frame.bytes.data() + 16;
            std::size_t availableIn = frame.bytes.size() - 16;
            std::vector<uint8_t> output;
            uint8_t chunk[256];
            for (;;) {
                uint8_t* nextOut = chunk;
                std::size_t availableOut = sizeof chunk;
                const auto result =
                    BrotliDecoderDecompressStream(decoder, &availableIn, &nextIn, &availableOut, &nextOut, nullptr);
                const std::size_t got = sizeof chunk - availableOut;
                if (parallel) {
                    const std::size_t at = output.size();
                    output.resize(at + got);
                    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, got, 1),
                                      [&](const tbb::blocked_range<std::size_t>& range) {
                                          for (std::size_t i = range.begin(); i != range.end(); ++i)
                                              output[at + i] = chunk[i];
                                      });
                } else {
                    output.insert(output.end(), chunk, chunk + got);
                }
                if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) break;
            }
            BrotliDecoderDestroyInstance(decoder);
            bytes += output.size();
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

// The "cmd" search over texts of 1000 bytes or more: in parallel sub-ranges
// of 100 positions that keep the smallest match, or one plain find.
void BM_CmdSearch(benchmark::State& state)
{
    tbb::global_control threads(tbb::global_control::max_allowed_parallelism, state.range(0));
    const bool parallel = state.range(1) != 0;
    std::vector<std::string> texts;
    for (const auto& message : LoadMessages())
        if (message.size() >= 1000) texts.push_back(message);
    if (texts.empty()) texts.emplace_back(kBuiltInMessages[0]);
    constexpr std::string_view pattern = "\"cmd\":\"";
    std::size_t found = 0;
    for (auto _ : state) {
        for (const std::string& text : texts) {
            std::size_t position = std::string::npos;
            if (parallel) {
                std::atomic<std::size_t> best{std::string::npos};
                tbb::parallel_for(tbb::blocked_range<std::size_t>(0, text.size() - pattern.size() + 1, 100),
                                  [&](const tbb::blocked_range<std::size_t>& range) {
                                      for (std::size_t i = range.begin(); i != range.end(); ++i) {
                                          if (i >= best.load(std::memory_order_relaxed)) return;
                                          if (std::string_view(text).substr(i, pattern.size()) == pattern) {
                                              std::size_t seen = best.load();
                                              while (i < seen && !best.compare_exchange_weak(seen, i)) {}
                                              return;
                                          }
                                      }
                                  });
                position = best.load();
            } else {
                position = text.find(pattern);
            }
            found += position;
        }
    }
    benchmark::DoNotOptimize(found);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * texts.size()));
}

void ThreadAndFormArgs(benchmark::internal::Benchmark* bench)
{
    for (int form : {0, 1})
        for (int threads : {1, 2, 8}) bench->Args({threads, form});
}

void ThreadAndModeArgs(benchmark::internal::Benchmark* bench)
{
    for (auto mode : {PacketParallelism::CompressedOnly, PacketParallelism::EveryPacket, PacketParallelism::Sequential})
        for (int threads : {1, 2, 8}) bench->Args({threads, static_cast<int>(mode)});
}

}  // namespace

BENCHMARK(BM_Unpack)
    ->Apply(ThreadAndModeArgs)
    ->ArgNames({"threads", "mode"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BrotliChunkCopy)->Apply(ThreadAndFormArgs)->ArgNames({"threads", "parallel"})->UseRealTime();
BENCHMARK(BM_CmdSearch)->Apply(ThreadAndFormArgs)->ArgNames({"threads", "parallel"})->UseRealTime();

BENCHMARK_MAIN();
