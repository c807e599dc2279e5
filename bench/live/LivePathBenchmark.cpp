// The live path as users get it: live frames through BiliApiUtil::Unpack,
// the parsing pool and the real command classes, into the real encrypted
// history and picture databases in a scratch folder. Every network address
// the commands could reach (platform hosts, gift pictures, avatars) points
// at a closed port on 127.0.0.1, so each request is refused at once.
//
// The corpus is a file of live frames as the server sends them, back to back
// (--corpus=<file>); without one it is built from the captured messages in
// ../shared/fixtures/messages (--write-corpus=<file> saves it). Cases:
//   RealPath   frames back to back through the real path; messages/s, CPU
//              time per message, peak memory growth, and the lag from the
//              last frame to the last stored row.
//   Latency    one frame at a time: frame arrival to every danmaku, gift and
//              blind-box row of the frame readable (p50, p99).
//   Overload   the decoded messages queued from several threads at once,
//              far above what the commands can take, for a few seconds: the
//              longest parsing queue seen (its bound holding), messages
//              dropped, peak memory growth.
//   HangingLookups  the corpus at 1,000 messages a second for 12 s while
//              the guard purchases of 40 buyers nobody knows have their
//              avatars looked up at a profile host that takes connections
//              and never answers: messages dropped, and how long a task
//              posted to the shared pool waits to start (max, p50).
//   SilentRoomHost  the corpus at 1,500 messages a second for 12 s while six
//              timed danmaku of one minute fire every 4 s (a manual clock)
//              and ask whether the room is live, its state stale and the
//              room-info host silent: messages dropped, pool delay (max,
//              p50), questions that got a pool thread. Arg "waiting" 0 asks as the
//              program does (the cached state; the refresh is left to the
//              asynchronous client), 1 as it did before (a refresh waited
//              for on the pool thread, up to 10 s).
//   LockedHistory  the corpus at 1,500 messages a second for 12 s while
//              another program (the sqlcipher shell) holds the history
//              file's write lock and new viewers send 签到 (arg: sign-ins a
//              second): messages dropped, pool delay (max, p50), and of the
//              sign-ins answered, how many are in the file once the lock goes.
//   Floor      at the same thread count: a plain brotli/zlib decode and one
//              simdjson parse per message (the least a real path must do).
//   Unpack / CmdFloor  the decoder against a plain decode that also only
//              finds "cmd" in each message.
// Every case but Overload counts the same messages: every live message the
// frames carry (each JSON text with a "cmd"), whether or not a command of
// ours handles its kind, as the floors do. "handled" says how many go on to
// a command; Overload offers only those, as they are what the queue holds.

#include "BiliApiUtil.h"
#include "BiliLiveCommandBase.h"
#include "BiliRoomInfo.h"
#include "BilibiliConfig.h"
#include "CommandOutput.h"
#include "CommandRegistry.h"
#include "Config.h"
#include "DataBase.h"
#include "EncryptorUtil.h"
#include "Endpoints.h"
#include "EntityPool.h"
#include "Logger.h"
#include "ManualClock.h"
#include "MessageDeque.h"
#include "PacketBuilder.h"
#include "ProcessingMessageThreadPool.h"
#include "ResourceDatabase.h"
#include "RobotHooks.h"
#include "RobotRun.h"
#include "SharedThreadPool.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <brotli/decode.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <oneapi/tbb/global_control.h>
#include <simdjson.h>
#include <spdlog/spdlog.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <zlib.h>
#include <boost/asio/post.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <unordered_set>

using namespace PacketBuilder;
using Clocks = std::chrono::steady_clock;

namespace {

constexpr int kPoolThreads = 4;     // the shared worker pool's size
constexpr int kBuiltFrames = 6000;  // frames of the corpus built from the captures
constexpr std::uint64_t kRoomId = 777;
// The history file's key, for the sqlcipher shell of LockedHistory.
constexpr const char* kHistoryKey = "live bench key";

std::string gCorpusFile;
std::string gWriteCorpusFile;

// The received-text hook as the program has it while the log uploader is
// off: one call per text that takes nothing.
const BiliApiUtil::TextSink kTextHook = [](std::string_view, std::string_view) {};

// ---------------------------------------------------------------- corpus

// Points every absolute address inside a message at a closed local port.
void RefuseAddresses(nlohmann::json& value)
{
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        for (const char* scheme : {"http://", "https://"}) {
            if (text.rfind(scheme, 0) != 0) continue;
            const auto slash = text.find('/', std::strlen(scheme));
            value = "http://127.0.0.1:9" + (slash == std::string::npos ? std::string("/") : text.substr(slash));
            return;
        }
    } else if (value.is_structured()) {
        for (auto& item : value) RefuseAddresses(item);
    }
}

std::vector<std::string> CapturedMessages()
{
    std::vector<std::string> messages;
    const std::filesystem::path root =
        std::filesystem::path(CORVALEN_SOURCE_DIR) / ".." / "shared" / "fixtures" / "messages";
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root, error)) {
        if (entry.path().extension() != ".json") continue;
        try {
            auto json = nlohmann::json::parse(std::ifstream(entry.path()));
            if (!json.is_object() || !json.contains("cmd")) continue;
            RefuseAddresses(json);
            messages.push_back(json.dump());  // minified, as the server sends it
        } catch (const std::exception&) {
        }
    }
    std::sort(messages.begin(), messages.end());  // directory order is not stable
    return messages;
}

// 1 to 16 messages per frame, mostly brotli, some zlib, heartbeat replies mixed in.
Bytes BuildCorpus()
{
    const auto messages = CapturedMessages();
    if (messages.empty()) throw std::runtime_error("no captured messages found and no --corpus given");
    std::mt19937 random(20261214);
    std::uniform_int_distribution<std::size_t> pick(0, messages.size() - 1);
    std::uniform_int_distribution<int> count(1, 16);
    std::uniform_int_distribution<int> shape(0, 99);
    Bytes stream;
    for (int i = 0; i < kBuiltFrames; ++i) {
        const int kind = shape(random);
        Bytes frame;
        if (kind < 8) {
            frame = Packet({0, 0, 0x12, 0x34}, 1, 3);  // popularity
        } else {
            Bytes inner;
            for (int m = count(random); m > 0; --m) {
                const Bytes packet = Json(messages[pick(random)]);
                inner.insert(inner.end(), packet.begin(), packet.end());
            }
            frame = kind < 18 ? Packet(Zlib(inner), 2) : Packet(Brotli(inner, 11), 3);
        }
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    return stream;
}

std::vector<Bytes> SplitFrames(const Bytes& stream)
{
    std::vector<Bytes> frames;
    for (std::size_t at = 0; at + 16 <= stream.size();) {
        const std::uint32_t size = (std::uint32_t{stream[at]} << 24) | (std::uint32_t{stream[at + 1]} << 16) |
                                   (std::uint32_t{stream[at + 2]} << 8) | stream[at + 3];
        if (size < 16 || at + size > stream.size()) throw std::runtime_error("corpus: bad frame length");
        frames.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(at),
                            stream.begin() + static_cast<std::ptrdiff_t>(at + size));
        at += size;
    }
    return frames;
}

struct Frame {
    Bytes bytes;
    std::vector<BiliApiUtil::Message> decoded;  // the messages handed on to commands, decoded once
    std::size_t messages = 0;                   // every message it carries
    int rows = 0;                               // history rows its messages store
};

// ------------------------------------------------------- process figures

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double ResidentMegabytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return 0;
}

// Samples the resident size every 5 ms while it lives; the peak above the start.
class PeakMemory {
public:
    PeakMemory()
        : start_(ResidentMegabytes()),
          thread_([this] {
              while (!stop_.load()) {
                  peak_ = std::max(peak_.load(), ResidentMegabytes());
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
          })
    {
    }
    ~PeakMemory() { Stop(); }
    double GrowthMegabytes()
    {
        Stop();
        return std::max(0.0, peak_.load() - start_);
    }

private:
    void Stop()
    {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    double start_;
    std::atomic<double> peak_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// ------------------------------------------------------------ the rows

// Whatever commits what the writers hold back, when the database has that.
template <typename Db>
void FlushRows()
{
    if constexpr (requires { Db::FlushPending(); }) Db::FlushPending();
}

// Counts the danmaku, gift and blind-box rows readable through the history
// database's read API, reading only the recent stamps on each poll.
class RowCounter {
public:
    std::size_t Poll()
    {
        // Rows are stamped when they are handed over and may become readable
        // a little out of stamp order: look back a margin and count each once.
        constexpr std::int64_t kMarginUs = 400'000;
        const std::uint64_t from = static_cast<std::uint64_t>(std::max<std::int64_t>(0, newest_ - kMarginUs));
        const std::uint64_t to = std::numeric_limits<std::int64_t>::max();
        auto& db = DataBase::GetInstance();
        auto note = [this](std::unordered_set<std::int64_t>& seen, std::int64_t stamp) {
            if (seen.insert(stamp).second) newest_ = std::max(newest_, stamp);
        };
        for (const auto& row : db.GetDanmakus(from, to).value_or(std::vector<DanmakuData>{}))
            note(danmaku_, row.timeStamp);
        for (const auto& row : db.GetGifts(from, to).value_or(std::vector<GiftData>{})) note(gifts_, row.timeStamp);
        for (const auto& row : db.GetBlindBoxes(from, to).value_or(std::vector<BlindBoxData>{}))
            note(boxes_, row.timeStamp);
        return danmaku_.size() + gifts_.size() + boxes_.size();
    }
    std::size_t Count() const { return danmaku_.size() + gifts_.size() + boxes_.size(); }

private:
    std::int64_t newest_ = 0;
    std::unordered_set<std::int64_t> danmaku_, gifts_, boxes_;
};

// Polls until `target` rows are readable; false once no new row came for
// `stall`. `last` is when the newest row was first seen.
bool WaitForRows(RowCounter& counter, std::size_t target, std::chrono::microseconds pause, std::chrono::seconds stall,
                 Clocks::time_point& last)
{
    std::size_t seen = counter.Count();
    last = Clocks::now();
    for (std::size_t count; (count = counter.Poll()) < target;) {
        if (count != seen) {
            seen = count;
            last = Clocks::now();
        } else if (Clocks::now() - last > stall) {
            return false;
        }
        std::this_thread::sleep_for(pause);
    }
    last = Clocks::now();
    return true;
}

// ---------------------------------------------------------- the set-up

struct Environment {
    std::filesystem::path folder;
    std::vector<Frame> frames;
    std::size_t messages = 0;  // every message of the corpus
    std::size_t handled = 0;   // of those, the ones handed on to commands
    std::size_t rows = 0;
};

// Runs one message straight through its command on this thread; the rows it
// stored, once readable.
int RowsOf(const std::string& text, BiliApiUtil::LiveCommand kind, RowCounter& counter)
{
    const std::size_t before = counter.Poll();
    auto command = EntityPool::GetInstance().Acquire(kind);
    if (!command) return 0;
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (parser.parse(text).get(root)) return 0;
    command->UpdateTimestamp();
    command->Parse(root);
    FlushRows<DataBase>();
    // Avatars are refreshed in the background; rows of this kind come at once.
    return static_cast<int>(counter.Poll() - before);
}

Environment& Setup()
{
    static Environment environment = [] {
        Environment env;
        char folder[] = "/tmp/corvalen-live-bench-XXXXXX";
        if (!mkdtemp(folder)) throw std::runtime_error("no scratch folder");
        env.folder = folder;
        std::filesystem::current_path(env.folder);

        Logger::Options options;
        // Errors to the console only when asked (CORVALEN_BENCH_LOG=1).
        options.level = std::getenv("CORVALEN_BENCH_LOG") ? LogLevel::Error : LogLevel::Off;
        options.echoToConsole = true;
        options.asynchronous = false;
        Logger::Init(options);

        for (const char* key : {"biliApiHost", "biliLiveApiHost", "biliPassportHost"})
            Endpoints::Get().Set(key, "127.0.0.1");
        for (const char* key : {"biliApiPort", "biliLiveApiPort", "biliPassportPort"}) Endpoints::Get().Set(key, 9);
        BilibiliConfig::GetInstance().SetRoomId(kRoomId);
        Endpoints::Get().Set("historyDatabaseKey", EncryptorUtil::Encrypt(kHistoryKey));
        if (!DataBase::GetInstance().CreateTables() || !ResourceDatabase::GetInstance().CreateTables())
            throw std::runtime_error("tables");
        RegisterLiveCommands();
        // Nothing leaves the process: replies and thanks go nowhere.
        CommandOutput::SetSayHook([](const std::string&, std::uint64_t) {});
        CommandOutput::SetWelcomeHook([](const User&) {});
        CommandOutput::SetThanksHook(
            [](const std::string&, const std::string&, std::uint32_t, std::optional<std::int64_t>) {});

        Bytes stream;
        if (!gCorpusFile.empty()) {
            std::ifstream in(gCorpusFile, std::ios::binary);
            stream.assign(std::istreambuf_iterator<char>(in), {});
        } else {
            stream = BuildCorpus();
        }
        if (!gWriteCorpusFile.empty())
            std::ofstream(gWriteCorpusFile, std::ios::binary)
                .write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));

        // How many rows each distinct message stores, measured once on the
        // real commands (before any timing).
        RowCounter counter;
        std::map<std::string, int> rowsOf;
        for (Bytes& bytes : SplitFrames(stream)) {
            Frame frame;
            const auto count = [&frame](std::string_view cmd, std::string_view) {
                if (!cmd.empty()) ++frame.messages;
            };
            for (auto& [kind, text] : BiliApiUtil::Unpack(bytes, count)) {
                auto known = rowsOf.find(text);
                if (known == rowsOf.end()) known = rowsOf.emplace(text, RowsOf(text, kind, counter)).first;
                frame.rows += known->second;
                frame.decoded.emplace_back(kind, std::move(text));
            }
            env.messages += frame.messages;
            env.handled += frame.decoded.size();
            env.rows += static_cast<std::size_t>(frame.rows);
            frame.bytes = std::move(bytes);
            env.frames.push_back(std::move(frame));
        }
        return env;
    }();
    return environment;
}

void Submit(const Frame& frame)
{
    auto& pool = ProcessingMessageThreadPool::GetInstance();
    for (auto& message : BiliApiUtil::Unpack(frame.bytes, kTextHook)) pool.AddTask(std::move(message));
}

// Holds the producer back while the parsing queue is long, where the pool
// tells its length, so that a measured run loses nothing to the bound.
template <typename Pool>
void KeepBelowBound(Pool& pool)
{
    if constexpr (requires { pool.QueuedCount(); }) {
        while (pool.QueuedCount() > Pool::kMaxQueued / 2) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// Messages waiting in the parsing queue, where the pool tells it.
template <typename Pool>
std::size_t Queued(Pool& pool)
{
    if constexpr (requires { pool.QueuedCount(); })
        return pool.QueuedCount();
    else
        return 0;
}

template <typename Pool>
std::uint64_t Dropped(Pool& pool)
{
    if constexpr (requires { pool.DroppedCount(); })
        return pool.DroppedCount();
    else
        return 0;
}

// ------------------------------------------------------------ the cases

void BM_RealPath(benchmark::State& state)
{
    Environment& env = Setup();
    auto& pool = ProcessingMessageThreadPool::GetInstance();
    RowCounter counter;
    double cpu = 0, seconds = 0, lagMs = 0, memory = 0;
    std::size_t handled = 0;
    std::string missing;
    for (auto _ : state) {
        const std::size_t target = counter.Poll() + env.rows;
        PeakMemory peak;
        const double cpuStart = CpuSeconds();
        const auto start = Clocks::now();
        for (const Frame& frame : env.frames) {
            Submit(frame);
            KeepBelowBound(pool);
        }
        const auto sent = Clocks::now();
        Clocks::time_point stored;
        // Timed to the last row seen; rows that never came are reported.
        if (!WaitForRows(counter, target, std::chrono::milliseconds(20), std::chrono::seconds(20), stored))
            missing = fmt::format("{} of {} rows never stored", target - counter.Count(), env.rows);
        cpu += CpuSeconds() - cpuStart;
        seconds += std::chrono::duration<double>(stored - start).count();
        lagMs = std::max(lagMs, std::chrono::duration<double, std::milli>(stored - sent).count());
        memory = std::max(memory, peak.GrowthMegabytes());
        handled += env.messages;
        state.SetIterationTime(std::chrono::duration<double>(stored - start).count());
    }
    if (!missing.empty()) state.SetLabel(missing);
    state.counters["msgs/s"] = static_cast<double>(handled) / seconds;
    state.counters["cpu_us/msg"] = cpu * 1e6 / static_cast<double>(handled);
    state.counters["peak_MB"] = memory;
    state.counters["drain_lag_ms"] = lagMs;
    state.counters["rows"] = static_cast<double>(env.rows);
    state.counters["handled"] = static_cast<double>(env.handled);
    state.counters["dropped"] = static_cast<double>(Dropped(pool));
}

void BM_Latency(benchmark::State& state)
{
    Environment& env = Setup();
    RowCounter counter;
    std::vector<double> latencies;
    for (auto _ : state) {
        for (std::size_t i = 0; i < env.frames.size() && latencies.size() < 400; i += 7) {
            const Frame& frame = env.frames[i];
            if (frame.rows == 0) continue;
            const std::size_t target = counter.Poll() + static_cast<std::size_t>(frame.rows);
            const auto start = Clocks::now();
            Submit(frame);
            Clocks::time_point stored;
            if (!WaitForRows(counter, target, std::chrono::microseconds(200), std::chrono::seconds(10), stored)) {
                state.SkipWithError("a frame's rows never became readable");
                return;
            }
            latencies.push_back(std::chrono::duration<double, std::milli>(stored - start).count());
        }
    }
    std::sort(latencies.begin(), latencies.end());
    if (latencies.empty()) return;
    state.counters["p50_ms"] = latencies[latencies.size() / 2];
    state.counters["p99_ms"] = latencies[latencies.size() * 99 / 100];
    state.counters["frames"] = static_cast<double>(latencies.size());
}

// The frames' messages, decoded beforehand, queued from `producers` threads
// at once as fast as they can for about 3 s: far more than the commands can
// take (as from several decoders, with none of their cost). No waiting for
// rows: the longest queue seen and the messages dropped show the parsing
// queue's bound holding, and the resident size that the backlog stays bounded.
void BM_Overload(benchmark::State& state)
{
    Environment& env = Setup();
    auto& pool = ProcessingMessageThreadPool::GetInstance();
    const std::size_t producers = static_cast<std::size_t>(state.range(0));
    const std::uint64_t droppedBefore = Dropped(pool);
    double memory = 0;
    std::atomic<std::size_t> offered{0};
    std::size_t longest = 0;
    for (auto _ : state) {
        PeakMemory peak;
        std::atomic<bool> done{false};
        std::thread sampler([&] {
            while (!done.load()) {
                longest = std::max(longest, Queued(pool));
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        const auto until = Clocks::now() + std::chrono::seconds(3);
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < producers; ++t) {
            // Each starts at its own place in the corpus and goes round it.
            threads.emplace_back([&, t] {
                std::size_t mine = 0;
                for (std::size_t i = t * env.frames.size() / producers; Clocks::now() < until;
                     i = (i + 1) % env.frames.size()) {
                    for (BiliApiUtil::Message message : env.frames[i].decoded) pool.AddTask(std::move(message));
                    mine += env.frames[i].decoded.size();
                }
                offered += mine;
            });
        }
        for (auto& thread : threads) thread.join();
        done = true;
        sampler.join();
        memory = peak.GrowthMegabytes();
    }
    state.counters["offered_msgs"] = static_cast<double>(offered.load());
    state.counters["peak_MB"] = memory;
    state.counters["max_queued"] = static_cast<double>(longest);
    state.counters["dropped"] = static_cast<double>(Dropped(pool) - droppedBefore);
    // Let the backlog go before the process ends (the old pool keeps it all).
    pool.ClearTasks();
}

// A port on 127.0.0.1 that takes connections (the kernel completes them)
// and never answers: no accept, no read. Lives until the process ends.
std::uint16_t SilentPort()
{
    static const std::uint16_t port = [] {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd, 4096) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error("no silent port");
        return ntohs(address.sin_port);
    }();
    return port;
}

// When tasks posted to the shared pool start: one probe every `every`, each
// noting how long it waited; probes still queued count until `Delays`.
class PoolProbe {
public:
    explicit PoolProbe(std::chrono::milliseconds every)
        : thread_([state = state_, stop = stop_, every] {
              while (!stop->load()) {
                  std::size_t slot;
                  {
                      std::lock_guard lock(state->mutex);
                      slot = state->posted.size();
                      state->posted.push_back(Clocks::now());
                      state->started.push_back({});
                  }
                  // Holds the state: a probe may run long after the case.
                  boost::asio::post(GetSharedThreadPool(), [state, slot] {
                      std::lock_guard lock(state->mutex);
                      state->started[slot] = Clocks::now();
                  });
                  std::this_thread::sleep_for(every);
              }
          })
    {
    }
    ~PoolProbe() { Stop(); }
    // Milliseconds each probe waited, sorted; a probe not started yet waited until now.
    std::vector<double> Delays()
    {
        Stop();
        const auto now = Clocks::now();
        std::vector<double> delays;
        std::lock_guard lock(state_->mutex);
        for (std::size_t i = 0; i < state_->posted.size(); ++i) {
            const auto start = state_->started[i] == Clocks::time_point{} ? now : state_->started[i];
            delays.push_back(std::chrono::duration<double, std::milli>(start - state_->posted[i]).count());
        }
        std::sort(delays.begin(), delays.end());
        return delays;
    }

private:
    struct State {
        std::mutex mutex;  // guards the two below
        std::vector<Clocks::time_point> posted, started;
    };
    void Stop()
    {
        *stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
    std::thread thread_;
};

void BM_HangingLookups(benchmark::State& state)
{
    Environment& env = Setup();
    auto& pool = ProcessingMessageThreadPool::GetInstance();
    constexpr int kRate = 1000;  // messages a second
    constexpr auto kFeed = std::chrono::seconds(12);
    const int buyers = static_cast<int>(state.range(0));
    std::vector<const BiliApiUtil::Message*> messages;
    for (const Frame& frame : env.frames)
        for (const auto& message : frame.decoded) messages.push_back(&message);
    static std::uint64_t nextBuyer = 8800000000;  // never seen: each buyer is looked up
    Endpoints::Get().Set("biliApiPort", static_cast<int>(SilentPort()));
    const std::uint64_t droppedBefore = Dropped(pool);
    std::vector<double> delays;
    std::size_t offered = 0;
    for (auto _ : state) {
        PoolProbe probe(std::chrono::milliseconds(20));
        for (int i = 0; i < buyers; ++i) {
            const nlohmann::json buy = {
                {"cmd", "GUARD_BUY"},
                {"data",
                 {{"uid", nextBuyer++}, {"username", "新舰长"}, {"guard_level", 3}, {"num", 1}, {"price", 198000}}}};
            pool.AddTask({BiliApiUtil::LiveCommand::GuardBuy, buy.dump()});
        }
        // 10 messages every 10 ms, round the corpus.
        const auto start = Clocks::now();
        for (int tick = 0; Clocks::now() - start < kFeed; ++tick) {
            for (int m = 0; m < kRate / 100; ++m, ++offered) {
                BiliApiUtil::Message message = *messages[offered % messages.size()];
                pool.AddTask(std::move(message));
            }
            std::this_thread::sleep_until(start + tick * std::chrono::milliseconds(10));
        }
        delays = probe.Delays();
    }
    state.counters["offered_msgs"] = static_cast<double>(offered);
    state.counters["dropped"] = static_cast<double>(Dropped(pool) - droppedBefore);
    state.counters["queued_at_end"] = static_cast<double>(Queued(pool));
    if (!delays.empty()) {
        state.counters["pool_delay_p50_ms"] = delays[delays.size() / 2];
        state.counters["pool_delay_max_ms"] = delays.back();
    }
    Endpoints::Get().Set("biliApiPort", 9);
    pool.ClearTasks();
}

void BM_SilentRoomHost(benchmark::State& state)
{
    Environment& env = Setup();
    auto& pool = ProcessingMessageThreadPool::GetInstance();
    constexpr int kRate = 1500;  // messages a second
    constexpr auto kFeed = std::chrono::seconds(12);
    constexpr auto kMinuteEvery = std::chrono::seconds(4);
    const bool waiting = state.range(0) != 0;
    std::vector<const BiliApiUtil::Message*> messages;
    for (const Frame& frame : env.frames)
        for (const auto& message : frame.decoded) messages.push_back(&message);

    // A room whose state was never read: every question finds it stale.
    Endpoints::Get().Set("biliLiveApiPort", static_cast<int>(SilentPort()));
    auto room = std::make_shared<BiliRoomInfo>(kRoomId);
    std::atomic<std::size_t> asked{0};
    RobotHooks::SetRobotRunningHook([] { return true; });
    RobotHooks::SetCurrentRunHook([run = std::make_shared<RobotRun>(kRoomId)] { return run; });
    RobotHooks::SetRoomLivingHook([room, waiting, &asked] {
        ++asked;
        return waiting ? room->IsLiving() : room->LivingFromCache();
    });
    static ManualClock clock;  // the queues kept below keep their timers on it
    Clock::Install(&clock);
    std::vector<std::int32_t> ids;
    for (int i = 0; i < 6; ++i) ids.push_back(Config::GetInstance().AddTimedDanmuku(1, {fmt::format("定时 {}", i)}));
    MessageDeque::Options options;
    options.send = [](const DanmuQueueItem&) { return true; };
    options.waitGap = [](std::chrono::milliseconds) {};
    auto timed = std::make_unique<MessageDeque>(Config::GetInstance(), options);
    timed->InitTimedDanmukus();

    const std::uint64_t droppedBefore = Dropped(pool);
    std::vector<double> delays;
    std::size_t offered = 0;
    for (auto _ : state) {
        PoolProbe probe(std::chrono::milliseconds(20));
        const auto start = Clocks::now();
        auto nextMinute = start + kMinuteEvery;
        for (int tick = 0; Clocks::now() - start < kFeed; ++tick) {
            for (int m = 0; m < kRate / 100; ++m, ++offered) {
                BiliApiUtil::Message message = *messages[offered % messages.size()];
                pool.AddTask(std::move(message));
            }
            if (Clocks::now() >= nextMinute) {
                clock.Advance(std::chrono::minutes(1));  // the six firings post their questions
                nextMinute += kMinuteEvery;
            }
            std::this_thread::sleep_until(start + tick * std::chrono::milliseconds(10));
        }
        delays = probe.Delays();
    }
    state.counters["offered_msgs"] = static_cast<double>(offered);
    state.counters["dropped"] = static_cast<double>(Dropped(pool) - droppedBefore);
    state.counters["timed_asks"] = static_cast<double>(asked.load());
    if (!delays.empty()) {
        state.counters["pool_delay_p50_ms"] = delays[delays.size() / 2];
        state.counters["pool_delay_max_ms"] = delays.back();
    }
    timed->StopAllTimedDanmuku();
    for (const auto id : ids) Config::GetInstance().RemoveTimedDanmuku(id);
    Clock::Install(nullptr);
    Endpoints::Get().Set("biliLiveApiPort", 9);
    pool.ClearTasks();
    // Questions still waiting hold the queue: it stays alive with them.
    static std::vector<std::unique_ptr<MessageDeque>> kept;
    kept.push_back(std::move(timed));
}

// The user's sqlcipher shell on the history file, in BEGIN IMMEDIATE until
// the end of its input; returned once another shell finds the file locked.
FILE* HoldHistoryLock()
{
    const std::string key = std::string("PRAGMA key = '") + kHistoryKey + "';\n";
    FILE* shell = ::popen((std::string("sqlcipher ") + DataBase::kFileName + " > /dev/null 2>&1").c_str(), "w");
    if (!shell) throw std::runtime_error("no sqlcipher shell");
    std::fputs((key + "BEGIN IMMEDIATE;\n").c_str(), shell);
    std::fflush(shell);
    std::ofstream("probe.sql") << key << ".timeout 0\nBEGIN IMMEDIATE;\n";
    for (int tries = 0; tries < 500; ++tries) {
        FILE* probe = ::popen((std::string("sqlcipher ") + DataBase::kFileName + " < probe.sql 2>&1").c_str(), "r");
        std::string output(4096, '\0');
        output.resize(probe ? std::fread(output.data(), 1, output.size(), probe) : 0);
        if (probe) ::pclose(probe);
        if (output.find("locked") != std::string::npos) return shell;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("the shell never took the lock");
}

void ReleaseHistoryLock(FILE* shell)
{
    std::fputs("COMMIT;\n", shell);
    ::pclose(shell);
}

void BM_LockedHistory(benchmark::State& state)
{
    Environment& env = Setup();
    auto& pool = ProcessingMessageThreadPool::GetInstance();
    constexpr int kRate = 1500;  // messages a second
    constexpr auto kFeed = std::chrono::seconds(12);
    const auto signInEvery = std::chrono::duration_cast<Clocks::duration>(std::chrono::seconds(1)) / state.range(0);
    std::vector<const BiliApiUtil::Message*> messages;
    for (const Frame& frame : env.frames)
        for (const auto& message : frame.decoded) messages.push_back(&message);
    Config::GetInstance().SetCanSignIn(true);
    std::atomic<std::size_t> answered{0};
    CommandOutput::SetSayHook([&answered](const std::string& text, std::uint64_t) {
        if (text.find("签到天数") != std::string::npos) ++answered;
    });
    static std::uint64_t nextViewer = 7700000000;  // never seen: each sign-in is a first
    const std::uint64_t firstViewer = nextViewer;

    const std::uint64_t droppedBefore = Dropped(pool);
    std::vector<double> delays;
    std::size_t offered = 0;
    std::size_t signIns = 0;
    for (auto _ : state) {
        FILE* shell = HoldHistoryLock();
        PoolProbe probe(std::chrono::milliseconds(20));
        const auto start = Clocks::now();
        auto nextSignIn = start;
        for (int tick = 0; Clocks::now() - start < kFeed; ++tick) {
            for (int m = 0; m < kRate / 100; ++m, ++offered) {
                BiliApiUtil::Message message = *messages[offered % messages.size()];
                pool.AddTask(std::move(message));
            }
            for (; Clocks::now() >= nextSignIn; nextSignIn += signInEvery, ++signIns) {
                const nlohmann::json signIn = {
                    {"cmd", "DANMU_MSG"},
                    {"info", {nlohmann::json::array(), "签到", {nextViewer++, "新观众"}, 0, 0, 0, 0, 0}}};
                pool.AddTask({BiliApiUtil::LiveCommand::Danmu, signIn.dump()});
            }
            std::this_thread::sleep_until(start + tick * std::chrono::milliseconds(10));
        }
        delays = probe.Delays();
        ReleaseHistoryLock(shell);
    }
    // What the pool still holds runs, then the rows go into the file.
    for (const auto end = Clocks::now() + std::chrono::seconds(60); Queued(pool) > 0 && Clocks::now() < end;)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    FlushRows<DataBase>();
    std::size_t stored = 0;
    for (const auto& row : DataBase::GetInstance().GetAllSignInUsers().value_or(std::vector<SignInUserData>{}))
        if (row.user.GetUid() >= firstViewer) ++stored;
    state.counters["offered_msgs"] = static_cast<double>(offered + signIns);
    state.counters["signins"] = static_cast<double>(signIns);
    state.counters["signins_answered"] = static_cast<double>(answered.load());
    state.counters["signins_stored"] = static_cast<double>(stored);
    state.counters["dropped"] = static_cast<double>(Dropped(pool) - droppedBefore);
    if (!delays.empty()) {
        state.counters["pool_delay_p50_ms"] = delays[delays.size() / 2];
        state.counters["pool_delay_max_ms"] = delays.back();
    }
    CommandOutput::SetSayHook([](const std::string&, std::uint64_t) {});
    Config::GetInstance().SetCanSignIn(false);
    pool.ClearTasks();
}

// Frames shared out to `threads` threads, each with its own decoder output
// and parser; `parse` false only finds "cmd" in each message.
void FloorRun(const std::vector<Frame>& frames, int threads, bool parse, std::size_t& messages)
{
    std::atomic<std::size_t> total{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            simdjson::dom::parser parser;
            std::vector<uint8_t> output(1 << 22);
            std::size_t count = 0;
            for (std::size_t i = static_cast<std::size_t>(t); i < frames.size();
                 i += static_cast<std::size_t>(threads)) {
                const Bytes& bytes = frames[i].bytes;
                if (bytes[11] == 3) continue;  // heartbeat reply
                const uint8_t* body = bytes.data() + 16;
                const std::size_t bodySize = bytes.size() - 16;
                std::size_t size = output.size();
                if (bytes[7] == 3) {
                    if (BrotliDecoderDecompress(bodySize, body, &size, output.data()) != BROTLI_DECODER_RESULT_SUCCESS)
                        continue;
                } else if (bytes[7] == 2) {
                    uLongf zsize = static_cast<uLongf>(size);
                    if (uncompress(output.data(), &zsize, body, static_cast<uLong>(bodySize)) != Z_OK) continue;
                    size = zsize;
                } else {
                    std::memcpy(output.data(), bytes.data(), bytes.size());
                    size = bytes.size();
                }
                for (std::size_t at = 0; at + 16 <= size;) {
                    const uint32_t length = (uint32_t{output[at]} << 24) | (uint32_t{output[at + 1]} << 16) |
                                            (uint32_t{output[at + 2]} << 8) | output[at + 3];
                    if (length < 16 || at + length > size) break;
                    const std::string_view text(reinterpret_cast<const char*>(output.data() + at + 16), length - 16);
                    if (parse) {
                        simdjson::dom::element root;
                        std::string_view cmd;
                        if (!parser.parse(text.data(), text.size()).get(root) && !root["cmd"].get(cmd)) ++count;
                    } else {
                        const auto key = text.find("\"cmd\":\"");
                        if (key != std::string_view::npos && text.find('"', key + 7) != std::string_view::npos) ++count;
                    }
                    at += length;
                }
            }
            total += count;
        });
    }
    for (auto& worker : workers) worker.join();
    messages = total.load();
}

void FloorCase(benchmark::State& state, bool parse)
{
    Environment& env = Setup();
    const int threads = static_cast<int>(state.range(0));
    std::size_t handled = 0;
    double cpu = 0;
    for (auto _ : state) {
        std::size_t messages = 0;
        const double cpuStart = CpuSeconds();
        FloorRun(env.frames, threads, parse, messages);
        cpu += CpuSeconds() - cpuStart;
        handled += messages;
    }
    state.counters["msgs/s"] = benchmark::Counter(static_cast<double>(handled), benchmark::Counter::kIsRate);
    state.counters["cpu_us/msg"] = cpu * 1e6 / static_cast<double>(std::max<std::size_t>(handled, 1));
}

void BM_Floor(benchmark::State& state) { FloorCase(state, true); }
void BM_CmdFloor(benchmark::State& state) { FloorCase(state, false); }

// The decoder on the same frames and thread count (frames shared out as in
// the floors; the decoder's own parallel loops get the same count).
void BM_Unpack(benchmark::State& state)
{
    Environment& env = Setup();
    const int threads = static_cast<int>(state.range(0));
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(threads));
    std::size_t handled = 0;
    double cpu = 0;
    for (auto _ : state) {
        const double cpuStart = CpuSeconds();
        std::atomic<std::size_t> total{0};
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&, t] {
                std::size_t count = 0;
                for (std::size_t i = static_cast<std::size_t>(t); i < env.frames.size();
                     i += static_cast<std::size_t>(threads)) {
                    benchmark::DoNotOptimize(BiliApiUtil::Unpack(env.frames[i].bytes, kTextHook));
                    count += env.frames[i].messages;
                }
                total += count;
            });
        }
        for (auto& worker : workers) worker.join();
        cpu += CpuSeconds() - cpuStart;
        handled += total.load();
    }
    state.counters["msgs/s"] = benchmark::Counter(static_cast<double>(handled), benchmark::Counter::kIsRate);
    state.counters["cpu_us/msg"] = cpu * 1e6 / static_cast<double>(std::max<std::size_t>(handled, 1));
}

}  // namespace

BENCHMARK(BM_Floor)->Arg(1)->Arg(kPoolThreads)->ArgName("threads")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CmdFloor)->Arg(1)->Arg(kPoolThreads)->ArgName("threads")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Unpack)->Arg(1)->Arg(kPoolThreads)->ArgName("threads")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RealPath)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Latency)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Overload)
    ->Arg(kPoolThreads)
    ->ArgName("producers")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
// Last: before lookups ran on the asynchronous client, the hanging ones held
// the pool's threads for long after the case.
BENCHMARK(BM_HangingLookups)->Arg(40)->ArgName("buyers")->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
// After the lookups: with "waiting" 1 the questions hold the pool's threads
// for long after the case.
BENCHMARK(BM_SilentRoomHost)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("waiting")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// After the silent hosts: with the sign-ins written on the pool (as before),
// each waits for the lock on a pool thread.
BENCHMARK(BM_LockedHistory)
    ->Arg(2)
    ->ArgName("signins_per_s")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.rfind("--corpus=", 0) == 0)
            gCorpusFile = std::filesystem::absolute(std::string(arg.substr(9))).string();
        else if (arg.rfind("--write-corpus=", 0) == 0)
            gWriteCorpusFile = std::filesystem::absolute(std::string(arg.substr(15))).string();
        else
            rest.push_back(argv[i]);
    }
    int count = static_cast<int>(rest.size());
    benchmark::Initialize(&count, rest.data());
    if (benchmark::ReportUnrecognizedArguments(count, rest.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The scratch folder goes; the databases in it were the benchmark's own.
    std::error_code ignored;
    const auto folder = std::filesystem::current_path(ignored);
    if (folder.filename().string().rfind("corvalen-live-bench-", 0) == 0) {
        FlushRows<DataBase>();
        std::filesystem::current_path("/tmp", ignored);
        std::filesystem::remove_all(folder, ignored);
    }
    spdlog::shutdown();
    std::_Exit(0);  // the pool's threads may still hold the databases
}
