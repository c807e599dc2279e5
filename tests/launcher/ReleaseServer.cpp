#include "ReleaseServer.h"

#include "EndsWithTestProgram.h"
#include "FileHash.h"
#include "TestPki.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

ReleaseServer::ReleaseServer(const std::filesystem::path& root, const std::vector<std::string>& faults, bool tls)
    : tls_(tls)
{
    static int counter = 0;
    log_ = root.parent_path() / ("requests-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".log");
    std::filesystem::remove(log_);
    QStringList arguments{QStringLiteral(RELEASE_SERVER_SCRIPT), QStringLiteral("--dir"),
                          QString::fromStdString(root.string()), QStringLiteral("--log"),
                          QString::fromStdString(log_.string())};
    if (tls_) {
        arguments << QStringLiteral("--cert") << QString::fromStdString(TestPki::Get().ServerCertFile().string())
                  << QStringLiteral("--key") << QString::fromStdString(TestPki::Get().ServerKeyFile().string());
    }
    for (const auto& fault : faults) arguments << QString::fromStdString(fault);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    EndWithTestProgram(process_);
    process_.start(QStringLiteral("/usr/bin/python3"), arguments);
    if (!process_.waitForStarted(60000)) {
        ADD_FAILURE() << "python3 did not start";
        return;
    }
    // Python starts slowly on a loaded machine; the line comes once the port listens.
    while (!process_.canReadLine() && process_.waitForReadyRead(60000)) {}
    port_ = process_.readLine().trimmed().toInt();
    if (port_ == 0) ADD_FAILURE() << "release_server.py reported no port";
}

ReleaseServer::~ReleaseServer()
{
    process_.kill();
    process_.waitForFinished(60000);
}

std::string ReleaseServer::HostPort() const { return "127.0.0.1:" + std::to_string(port_); }

std::string ReleaseServer::Origin() const { return (tls_ ? "https://" : "http://") + HostPort(); }

std::vector<std::string> ReleaseServer::RequestedPaths() const
{
    std::vector<std::string> paths;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) paths.push_back(line);
    return paths;
}

int RefusingLoopbackPort()
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The descriptor stays open until the program ends: the port stays this program's.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ADD_FAILURE() << "no loopback port could be bound: " << std::strerror(errno);
        return 1;
    }
    return ntohs(address.sin_port);
}

std::string HashOf(const std::filesystem::path& path)
{
    return CalculateFileSha256(QString::fromStdString(path.string()));
}

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes)
{
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}
