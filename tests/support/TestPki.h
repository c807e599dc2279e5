#pragma once

// A certificate authority and a server certificate made at test time, for
// the loopback TLS stand-ins. The server certificate names "localhost" and
// 127.0.0.1; the CA file is what clients trust through "extraCaFile". The
// files live in a scratch folder removed when the test program ends.

#include <filesystem>
#include <string>

class TestPki {
public:
    static const TestPki& Get();

    const std::filesystem::path& CaFile() const { return caFile_; }
    const std::filesystem::path& ServerCertFile() const { return serverCertFile_; }
    const std::filesystem::path& ServerKeyFile() const { return serverKeyFile_; }
    const std::string& CaPem() const { return caPem_; }
    const std::string& ServerCertPem() const { return serverCertPem_; }
    const std::string& ServerKeyPem() const { return serverKeyPem_; }
    // The same names, signed by another CA that no client trusts.
    const std::string& UntrustedCertPem() const { return untrustedCertPem_; }
    const std::string& UntrustedKeyPem() const { return untrustedKeyPem_; }
    // That other CA, for a test that puts it in a certificate store of its own.
    const std::string& UntrustedCaPem() const { return untrustedCaPem_; }

    ~TestPki();
    TestPki(const TestPki&) = delete;
    TestPki& operator=(const TestPki&) = delete;

private:
    TestPki();

    std::filesystem::path dir_;
    int ownerPid_ = 0;  // a forked child leaving by exit() must not remove the parent's files
    std::filesystem::path caFile_, serverCertFile_, serverKeyFile_;
    std::string caPem_, serverCertPem_, serverKeyPem_;
    std::string untrustedCertPem_, untrustedKeyPem_, untrustedCaPem_;
};
