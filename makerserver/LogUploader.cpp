#include "LogUploader.h"

#include "Config.h"
#include "EncryptorUtil.h"
#include "Endpoints.h"
#include "IngestClient.h"
#include "IngestSignature.h"
#include "LogBatchEncoder.h"
#include "LogUploadQueue.h"
#include "Logger.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {

// Built-in fallback endpoint, as EncryptorUtil texts under the built-in key.
constexpr const char* kFallbackHost = "VYFYqsaTKk2pXUvBJVyoSaQtruoX38oYw2RAgJyNliIVjEagAjosbFB96EfXs8Cy";
constexpr const char* kFallbackPort = "WIUPpj/FBLO65RDRmhoUh5ZByPJt1iqxZE9WZVgJr04=";
constexpr const char* kFallbackKey =
    "qZygTw6Z2bA922Jyr9EthSEgsdJTG34IACYdgpprRGxDARl88gessKXePE1ztCWAb20J408Ewfw0Sh81KNOzFg==";

// High-volume kinds that carry nothing worth keeping.
constexpr std::array<std::string_view, 29> kSkippedCommands = {
    "DANMU_AGGREGATION",
    "DM_INTERACTION",
    "COMBO_SEND",
    "LIKE_INFO_V3_CLICK",
    "LIKE_INFO_V3_UPDATE",
    "WATCHED_CHANGE",
    "ONLINE_RANK_COUNT",
    "ONLINE_RANK_V2",
    "ONLINE_RANK_V3",
    "HOT_RANK_CHANGED",
    "HOT_RANK_CHANGED_V2",
    "AREA_RANK_CHANGED",
    "GIFT_STAR_PROCESS",
    "WIDGET_GIFT_STAR_PROCESS",
    "WIDGET_BANNER",
    "SUPER_CHAT_MESSAGE_JPN",
    "SUPER_CHAT_MESSAGE_DELETE",
    "SUPER_CHAT_MESSAGE_ENTRANCE",
    "USER_TOAST_MSG",
    "STOP_LIVE_ROOM_LIST",
    "LIVE_INTERACTIVE_GAME",
    "GUARD_HONOR_THOUSAND",
    "VOICE_JOIN_STATUS",
    "VOICE_JOIN_LIST",
    "RING_STATUS_CHANGE",
    "RING_STATUS_CHANGE_V2",
    "ROOM_SILENT_ON",
    "ROOM_SILENT_OFF",
    "PLAY_TOGETHER_ICON_CHANGE",
};

std::pair<std::uint64_t, std::uint64_t> SettingsIds()
{
    const Config& config = Config::GetInstance();
    return {config.GetRobotUID(), config.GetRoomId()};
}

}  // namespace

class LogUploader::Impl {
public:
    Impl(Options options, bool processInstance) : options_(std::move(options)), processInstance_(processInstance)
    {
        if (!options_.ids) options_.ids = &SettingsIds;
    }

    // --- configuration ------------------------------------------------
    bool SetServerConfig(std::string host, std::string port, std::string key)
    {
        std::lock_guard lock(configMutex_);
        server_ = LogUploaderConfig{std::move(host) + ":" + std::move(port), std::move(key), true};
        generation_.fetch_add(1);
        return enabled_.load() && !WorkerUp();
    }

    LogUploaderConfig GetConfig()
    {
        std::lock_guard lock(configMutex_);
        if (server_) return *server_;
        if (!fallbackTried_) {
            fallbackTried_ = true;
            if (!DecryptFallbackConfig()) LOG_ERROR("LogUploader fallback config decrypt failed, upload disabled");
        }
        return fallback_;
    }

    // Deciphers the built-in endpoint; a value that does not decipher is
    // never used as a host or key. Called under the configuration mutex.
    bool DecryptFallbackConfig()
    {
        try {
            const auto host = EncryptorUtil::TryDecrypt(Endpoints::Get().Text("logIngestHost", kFallbackHost));
            const auto port = EncryptorUtil::TryDecrypt(Endpoints::Get().Text("logIngestPort", kFallbackPort));
            const auto key = EncryptorUtil::TryDecrypt(Endpoints::Get().Text("logIngestKey", kFallbackKey));
            if (!host || !port || !key || host->empty() || port->empty() || key->empty()) return false;
            fallback_ = LogUploaderConfig{*host + ":" + *port, *key, true};
            return true;
        } catch (...) {
            return false;
        }
    }

    // --- lifecycle ----------------------------------------------------
    bool WorkerUp() const { return running_.load() && workerAlive_.load(); }

    void Start()
    {
        std::lock_guard lock(lifecycleMutex_);
        if (!enabled_.load()) return;
        if (running_.load()) {
            if (workerAlive_.load()) return;
            // The worker ended abnormally: join it before starting another.
            if (worker_.joinable()) worker_.join();
            running_.store(false);
        }
        if (!GetConfig().valid) return;
        try {
            running_.store(true);
            workerAlive_.store(true);
            worker_ = std::thread([this] { RunWorker(); });
            if (processInstance_ && !atExitRegistered_) {
                std::atexit(&LogUploader::StopAtExit);
                atExitRegistered_ = true;
            }
        } catch (...) {
            running_.store(false);
            workerAlive_.store(false);
        }
    }

    void Stop()
    {
        std::lock_guard lock(lifecycleMutex_);
        if (running_.exchange(false)) WakeAndJoin();
    }

    void WakeAndJoin()
    {
        running_.store(false);
        queue_.WakeAll();
        if (worker_.joinable()) worker_.join();
    }

    // --- producer side ------------------------------------------------
    void Submit(std::string_view cmd, std::string_view line)
    {
        if (!enabled_.load(std::memory_order_relaxed) || line.empty()) return;
        if (IsSkippedCommand(cmd)) return;
        if (!WorkerUp()) {
            Start();
            if (!WorkerUp()) return;
        }
        Enqueue(line);
    }

    void Enqueue(std::string_view line)
    {
        if (!enabled_.load(std::memory_order_relaxed)) return;
        queue_.Enqueue(line, IngestSignature::NowMillis());
    }

    // --- worker -------------------------------------------------------
    void RunWorker()
    {
        try {
            WorkerLoop();
        } catch (...) {
            // Ends the thread; the next Start replaces it.
        }
        workerAlive_.store(false);
    }

    void WorkerLoop()
    {
        if (options_.onWorkerStart) options_.onWorkerStart();

        std::uint64_t noted = generation_.load();
        LogUploaderConfig snapshot = GetConfig();
        std::unique_ptr<IngestClient> client =
            snapshot.valid ? std::make_unique<IngestClient>(snapshot.target) : nullptr;
        // A new configuration replaces the channel before the next send.
        auto follow = [&] {
            const std::uint64_t current = generation_.load();
            if (current == noted) return;
            noted = current;
            snapshot = GetConfig();
            client = snapshot.valid ? std::make_unique<IngestClient>(snapshot.target) : nullptr;
        };

        std::vector<std::string> lines;
        std::vector<std::int64_t> times;
        lines.reserve(LogUploadQueue::kBatchLines);
        times.reserve(LogUploadQueue::kBatchLines);

        while (running_.load()) {
            try {
                follow();
                if (!client) {
                    std::this_thread::sleep_for(options_.limits.noChannelPause);
                    continue;
                }
                lines.clear();
                times.clear();
                if (!queue_.TakeBatch(lines, times, options_.limits.lineWait, running_)) continue;
                // A configuration that came during the wait already applies to this batch.
                follow();
                if (client) SendBatch(*client, snapshot.key, lines, times);
            } catch (...) {
                // A failed iteration loses its batch at most; the loop goes on.
            }
        }

        if (!client) return;
        // Drain what is queued, within the stop limits.
        const auto begin = std::chrono::steady_clock::now();
        int handled = 0;
        try {
            while (std::chrono::steady_clock::now() - begin < options_.limits.drainTime &&
                   handled < options_.limits.drainBatches) {
                lines.clear();
                times.clear();
                if (!queue_.TakeBatch(lines, times, std::chrono::milliseconds(0), running_)) break;
                SendBatch(*client, snapshot.key, lines, times);
                ++handled;
            }
        } catch (...) {
        }
    }

    bool SendBatch(IngestClient& client, const std::string& key, const std::vector<std::string>& lines,
                   const std::vector<std::int64_t>& times)
    {
        const auto [uid, roomId] = options_.ids();
        const std::string machineId = IngestSignature::MakeMachineId(uid, roomId);
        const auto body = LogBatchEncoder::EncodeRequest(lines, times, uid, roomId);
        if (!body) return false;
        return client.Send(*body, key, machineId, options_.limits.callDeadline);
    }

private:
    friend class LogUploader;

    Options options_;
    const bool processInstance_;
    LogUploadQueue queue_;

    std::mutex lifecycleMutex_;
    std::thread worker_;
    std::atomic<bool> running_{false};
    std::atomic<bool> workerAlive_{false};
    bool atExitRegistered_ = false;

    std::mutex configMutex_;
    std::optional<LogUploaderConfig> server_;
    LogUploaderConfig fallback_;
    bool fallbackTried_ = false;
    std::atomic<std::uint64_t> generation_{0};

    std::atomic<bool> enabled_{false};
};

LogUploader& LogUploader::GetInstance()
{
    static LogUploader instance{ProcessInstance{}};
    return instance;
}

LogUploader::LogUploader(ProcessInstance) : impl_(std::make_unique<Impl>(Options{}, true)) {}

LogUploader::LogUploader(Options options) : impl_(std::make_unique<Impl>(std::move(options), false)) {}

LogUploader::~LogUploader() { Stop(); }

void LogUploader::SetEnabled(bool enabled)
{
    if (!impl_) return;
    impl_->enabled_.store(enabled);
    if (enabled)
        Start();
    else
        Stop();
}

void LogUploader::SetConfig(std::string host, std::string port, std::string key)
{
    if (!impl_ || host.empty() || port.empty() || key.empty()) return;
    if (impl_->SetServerConfig(std::move(host), std::move(port), std::move(key))) Start();
}

void LogUploader::Submit(std::string_view cmd, std::string_view line)
{
    if (impl_) impl_->Submit(cmd, line);
}

void LogUploader::Start()
{
    if (impl_) impl_->Start();
}

void LogUploader::Stop()
{
    if (impl_) impl_->Stop();
}

void LogUploader::StopAtExit() { GetInstance().Stop(); }

bool LogUploader::IsSkippedCommand(std::string_view cmd)
{
    if (cmd.empty()) return false;
    for (const std::string_view skipped : kSkippedCommands)
        if (cmd == skipped) return true;
    return false;
}

std::string LogUploader::MakeMachineId(std::uint64_t uid, std::uint64_t roomId)
{
    return IngestSignature::MakeMachineId(uid, roomId);
}

bool LogUploader::IsRunning() const { return impl_ && impl_->WorkerUp(); }

std::size_t LogUploader::QueuedLines() const { return impl_ ? impl_->queue_.Lines() : 0; }

std::size_t LogUploader::QueuedBytes() const { return impl_ ? impl_->queue_.Bytes() : 0; }
