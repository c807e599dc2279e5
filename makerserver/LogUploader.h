#pragma once

// Forwards the raw JSON text of the room's live messages to the maker's
// log-ingest service. The live session's received-text hook offers it every
// decoded text with its "cmd" name, from the robot thread and from TBB
// workers at once; Submit filters high-volume kinds,
// queues the rest within fixed bounds and returns at once. The uploader's
// own worker thread sends the queued lines in zstd-compressed batches
// through a signed gRPC call over TLS. Best effort: lines that do not fit,
// batches that fail and lines still queued at exit are lost, silently.
//
// Off until the start-up configuration enables it; the endpoint is the one
// that configuration supplies, else the built-in fallback ("logIngestHost",
// "logIngestPort", "logIngestKey" in endpoints.json, stored enciphered).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

// One endpoint: the gRPC target "host:port" and the HMAC key (raw bytes).
struct LogUploaderConfig {
    std::string target;
    std::string key;
    bool valid = false;  // filled from three non-empty values
};

class LogUploader {
public:
    // Waits and limits of the worker; the defaults are those of the program.
    struct Limits {
        std::chrono::milliseconds lineWait{120000};    // idle wait for the first line of a batch
        std::chrono::milliseconds callDeadline{5000};  // per call, from when it is prepared
        std::chrono::milliseconds noChannelPause{1000};
        std::chrono::milliseconds drainTime{10000};  // sending what is queued after Stop
        int drainBatches = 40;
    };
    // The robot account's uid and the live room id, read for every batch.
    using IdsSource = std::function<std::pair<std::uint64_t, std::uint64_t>()>;
    struct Options {
        Limits limits;
        IdsSource ids;                        // empty: the settings store's values
        std::function<void()> onWorkerStart;  // runs first on each new worker thread (tests)
    };

    static LogUploader& GetInstance();

    // A separately owned uploader (tests); the process uses GetInstance().
    explicit LogUploader(Options options);
    ~LogUploader();
    LogUploader(const LogUploader&) = delete;
    LogUploader& operator=(const LogUploader&) = delete;

    // True starts the worker (when an endpoint is known), false stops it.
    void SetEnabled(bool enabled);
    // Installs the service endpoint; ignored unless all three are non-empty.
    // The running worker switches to it at its next iteration.
    void SetConfig(std::string host, std::string port, std::string key);

    // Offers one live-message JSON text and its "cmd" name (empty when it has
    // none), as the codec found it; never waits for the network.
    void Submit(std::string_view cmd, std::string_view line);

    // Starts the worker if enabled and an endpoint is valid; a worker that
    // ended abnormally is joined and replaced.
    void Start();
    // Stops the worker: it finishes its call, then drains at most
    // Limits::drainBatches batches within Limits::drainTime. Lines left
    // after that stay queued. Blocks for that time.
    void Stop();
    static void StopAtExit();

    // True for the "cmd" names of the high-volume kinds that are never uploaded.
    static bool IsSkippedCommand(std::string_view cmd);
    static std::string MakeMachineId(std::uint64_t uid, std::uint64_t roomId);

    bool IsRunning() const;
    std::size_t QueuedLines() const;
    std::size_t QueuedBytes() const;

private:
    struct ProcessInstance {};
    explicit LogUploader(ProcessInstance);

    class Impl;
    std::unique_ptr<Impl> impl_;
};
