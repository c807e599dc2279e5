#pragma once

// A loopback stand-in for the update hosting and the download mirrors:
// Python's http.server (release_server.py) serving one folder on 127.0.0.1,
// over TLS with the test CA's server certificate unless told otherwise.

#include <QProcess>

#include <filesystem>
#include <string>
#include <vector>

class ReleaseServer {
public:
    // Serves `root`; `faults` are extra arguments of release_server.py, e.g.
    // {"--stall", "/test.bin"}.
    explicit ReleaseServer(const std::filesystem::path& root, const std::vector<std::string>& faults = {},
                           bool tls = true);
    ~ReleaseServer();
    ReleaseServer(const ReleaseServer&) = delete;
    ReleaseServer& operator=(const ReleaseServer&) = delete;

    int Port() const { return port_; }
    // "127.0.0.1:<port>", the form the update host settings take.
    std::string HostPort() const;
    // "https://127.0.0.1:<port>" (or http).
    std::string Origin() const;
    // Every path requested so far, in order.
    std::vector<std::string> RequestedPaths() const;

private:
    QProcess process_;
    std::filesystem::path log_;
    bool tls_;
    int port_ = 0;
};

// A loopback port on which nothing listens: requests to it are refused.
int UnusedLoopbackPort();

// Writes a shell script that appends its working directory to `marker`
// (a file name relative to where it runs) when started; `tag` makes the
// script's bytes, and so its hash, distinct.
void WriteMarkerProgram(const std::filesystem::path& path, const std::string& marker, const std::string& tag);

// Waits up to `timeoutMs` for `path` to exist.
bool WaitForFile(const std::filesystem::path& path, int timeoutMs);

// Lowercase hex SHA-256 of a file; empty when it is missing.
std::string HashOf(const std::filesystem::path& path);

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& bytes);
