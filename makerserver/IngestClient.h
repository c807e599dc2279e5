#pragma once

// The gRPC side of log ingest: one TLS channel to "host:port" and the signed
// unary call "/ingest.v1.LogIngest/SendLogs" made with the raw request bytes
// on a completion queue of its own. The server is verified against the
// system trust store plus the configured extra CA ("extraCaFile"), with its
// name checked against the host of the target. Used by the uploader's
// worker thread only; one call at a time.

#include <chrono>
#include <memory>
#include <string>

class IngestClient {
public:
    static constexpr const char* kMethod = "/ingest.v1.LogIngest/SendLogs";

    explicit IngestClient(const std::string& target);
    ~IngestClient();
    IngestClient(const IngestClient&) = delete;
    IngestClient& operator=(const IngestClient&) = delete;

    // Sends one serialized SendLogsRequest with the metadata "x-machine-id",
    // "x-timestamp" (now, ms since 1970) and "x-signature" (HMAC under
    // `key`). True only when the service answered OK within `deadline`; the
    // answer's body is not read.
    bool Send(const std::string& requestBody, const std::string& key, const std::string& machineId,
              std::chrono::milliseconds deadline);

    // PEM text of every trusted root: the system store's bundle followed by
    // the extra CA file, when one is configured.
    static std::string TrustedRootsPem();

private:
    struct Channel;
    std::unique_ptr<Channel> channel_;
};
