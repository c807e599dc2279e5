#include "TestPki.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <unistd.h>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>

namespace {

template <typename T, void (*F)(T*)>
struct Deleter {
    void operator()(T* p) const { F(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;

void Check(bool ok, const char* what)
{
    if (!ok) throw std::runtime_error(std::string("test PKI: ") + what);
}

KeyPtr MakeKey()
{
    KeyPtr key(EVP_EC_gen("P-256"));
    Check(key != nullptr, "EC key");
    return key;
}

void AddExtension(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    Check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

CertPtr MakeCert(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey, bool isCa)
{
    CertPtr cert(X509_new());
    X509_set_version(cert.get(), 2);
    static std::mt19937_64 serials{std::random_device{}()};
    ASN1_INTEGER_set_int64(X509_get_serialNumber(cert.get()), static_cast<int64_t>(serials() >> 2));
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    if (isCa) {
        AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    } else {
        AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        AddExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        AddExtension(cert.get(), signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
        AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    }
    Check(X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) > 0, "sign");
    return cert;
}

std::string CertPem(X509* cert)
{
    std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>> bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), cert);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(size));
}

std::string KeyPem(EVP_PKEY* key)
{
    std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>> bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(size));
}

constexpr const char* kParentFolderVariable = "CORVALEN_TEST_PKI_PARENT";

void WriteFile(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

const TestPki& TestPki::Get()
{
    static const TestPki pki;
    return pki;
}

TestPki::~TestPki()
{
    if (::getpid() != ownerPid_) return;
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

TestPki::TestPki()
{
    // A test program started by another one (a death test run in a fresh
    // process) may end without its destructors: its folder goes inside the
    // parent's, which the parent removes.
    const char* parent = std::getenv(kParentFolderVariable);
    const bool nested = parent && std::filesystem::is_directory(parent);
    const std::filesystem::path base = nested ? std::filesystem::path(parent) : std::filesystem::temp_directory_path();
    std::string pattern = (base / "corvalen-pki-XXXXXX").string();
    Check(::mkdtemp(pattern.data()) != nullptr, "scratch folder");
    dir_ = pattern;
    ownerPid_ = ::getpid();
    if (!nested) ::setenv(kParentFolderVariable, dir_.c_str(), 1);

    KeyPtr caKey = MakeKey();
    CertPtr ca = MakeCert(caKey.get(), "Corvalen Test CA", nullptr, nullptr, true);
    KeyPtr serverKey = MakeKey();
    CertPtr server = MakeCert(serverKey.get(), "localhost", ca.get(), caKey.get(), false);

    caPem_ = CertPem(ca.get());
    serverCertPem_ = CertPem(server.get());
    serverKeyPem_ = KeyPem(serverKey.get());

    KeyPtr otherCaKey = MakeKey();
    CertPtr otherCa = MakeCert(otherCaKey.get(), "Untrusted Test CA", nullptr, nullptr, true);
    KeyPtr untrustedKey = MakeKey();
    CertPtr untrusted = MakeCert(untrustedKey.get(), "localhost", otherCa.get(), otherCaKey.get(), false);
    untrustedCertPem_ = CertPem(untrusted.get());
    untrustedKeyPem_ = KeyPem(untrustedKey.get());
    untrustedCaPem_ = CertPem(otherCa.get());

    caFile_ = dir_ / "ca.pem";
    serverCertFile_ = dir_ / "server.pem";
    serverKeyFile_ = dir_ / "server.key";
    WriteFile(caFile_, caPem_);
    WriteFile(serverCertFile_, serverCertPem_);
    WriteFile(serverKeyFile_, serverKeyPem_);
}
