#pragma once

// A system certificate store of a test's own: a program started through it
// sees a scratch folder holding one given CA (hashed as OpenSSL looks it up)
// at /etc/ssl/certs, where Qt and OpenSSL read the system's trusted
// authorities on Debian. The program runs in a mount namespace of its own
// (util-linux unshare, as root or in a user namespace); the machine's store
// is never touched.

#include <QProcess>
#include <QStringList>

#include <filesystem>
#include <string>

class SystemStoreStandIn {
public:
    // `caPem`: the one authority of the stand-in store.
    SystemStoreStandIn(const std::filesystem::path& folder, const std::string& caPem);

    // Whether this machine lets a test make such a namespace.
    static bool Usable();

    // Starts `program` with `arguments` in `process` (its working directory
    // and environment as set there) seeing the stand-in store.
    void Start(QProcess& process, const QString& program, const QStringList& arguments = {}) const;

private:
    std::filesystem::path folder_;
};
