#pragma once

// Loopback stand-in of the log-ingest service: a gRPC server on 127.0.0.1
// over TLS with the test PKI's server certificate. It accepts the unary
// method "/ingest.v1.LogIngest/SendLogs" as raw bytes, checks the three call
// metadata values against its own HMAC key, decompresses and parses the
// batch, records every call, and answers as scripted: OK, a status code, or
// only after a delay (a stall past the client's deadline).

#include "Ingest.pb.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class StandInIngestServer {
public:
    // One answer: the status code to return (0 = OK) after `delay`.
    struct Outcome {
        int statusCode = 0;
        std::chrono::milliseconds delay{0};
    };

    // One received call, recorded before it is answered.
    struct Call {
        std::string method;
        std::string machineId, timestamp, signature;
        bool signatureValid = false;  // HMAC of machineId|timestamp under the server's key
        int compression = -1;
        std::uint32_t rawSize = 0;
        std::size_t decompressedSize = 0;
        bool batchParsed = false;
        ingest::v1::LogBatch batch;
        int answeredCode = 0;
    };

    explicit StandInIngestServer(std::string key);
    ~StandInIngestServer();
    StandInIngestServer(const StandInIngestServer&) = delete;
    StandInIngestServer& operator=(const StandInIngestServer&) = delete;

    int Port() const { return port_; }
    // The host to reach it at, beside Port() (the certificate names localhost
    // and 127.0.0.1). The address, not the name: resolving "localhost" leaves a
    // small allocation inside c-ares that leak checkers report.
    std::string Host() const { return "127.0.0.1"; }

    // Answers of the next calls, in order; afterwards every call gets OK.
    void Script(std::vector<Outcome> outcomes);

    std::vector<Call> Calls() const;
    std::size_t CallCount() const;
    // Blocks until at least `count` calls were recorded or `timeout` passed.
    bool WaitForCalls(std::size_t count, std::chrono::milliseconds timeout) const;
    // Blocks until at least `count` calls were answered (the stand-in is free
    // for the next call) or `timeout` passed.
    bool WaitForAnswers(std::size_t count, std::chrono::milliseconds timeout) const;
    // Lines of every call that was answered OK, in arrival order.
    std::vector<std::string> AcceptedLines() const;

private:
    void Serve();
    Outcome NextOutcome();
    Call Inspect(const std::string& method, const std::multimap<std::string, std::string>& metadata,
                 const std::string& body) const;

    std::string key_;
    int port_ = 0;
    struct Grpc;
    std::unique_ptr<Grpc> grpc_;
    std::thread thread_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stopping_ = false;
    std::deque<Outcome> script_;
    std::vector<Call> calls_;
    std::size_t answered_ = 0;
};
