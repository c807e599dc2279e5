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

// A loopback port that refuses connections for as long as the test program
// runs: bound by it and never listened on, so that no other program (a
// stand-in of a test running beside this one) can take it meanwhile.
int RefusingLoopbackPort();

// Lowercase hex SHA-256 of a file; empty when it is missing.
std::string HashOf(const std::filesystem::path& path);

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& bytes);
