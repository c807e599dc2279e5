#include "SystemStoreStandIn.h"

#include "ReleaseServer.h"

#include <gtest/gtest.h>

namespace {

// Binds the store over the system's and runs the rest of the command line.
const QString kBindAndRun = QStringLiteral(R"(mount --bind "$0" /etc/ssl/certs && exec "$@")");

QStringList UnshareArguments() { return {QStringLiteral("--mount"), QStringLiteral("--map-root-user")}; }

}  // namespace

SystemStoreStandIn::SystemStoreStandIn(const std::filesystem::path& folder, const std::string& caPem) : folder_(folder)
{
    std::filesystem::create_directories(folder_);
    WriteFile(folder_ / "corvalen-system-test-ca.pem", caPem);
    // OpenSSL finds a trusted authority by the hash of its subject name.
    QProcess rehash;
    rehash.start(QStringLiteral("openssl"), {QStringLiteral("rehash"), QString::fromStdString(folder_.string())});
    EXPECT_TRUE(rehash.waitForFinished(30000) && rehash.exitCode() == 0)
        << "openssl rehash: " << rehash.readAllStandardError().toStdString();
}

bool SystemStoreStandIn::Usable()
{
    static const bool usable = [] {
        QProcess probe;
        probe.start(QStringLiteral("unshare"), UnshareArguments()
                                                   << QStringLiteral("sh") << QStringLiteral("-c") << kBindAndRun
                                                   << QStringLiteral("/etc/ssl/certs") << QStringLiteral("true"));
        return probe.waitForFinished(30000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
    }();
    return usable;
}

void SystemStoreStandIn::Start(QProcess& process, const QString& program, const QStringList& arguments) const
{
    process.start(QStringLiteral("unshare"), UnshareArguments()
                                                 << QStringLiteral("sh") << QStringLiteral("-c") << kBindAndRun
                                                 << QString::fromStdString(folder_.string()) << program << arguments);
}
