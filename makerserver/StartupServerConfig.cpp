#include "StartupServerConfig.h"

#include "AccountManager.h"
#include "BiliRequestHeader.h"
#include "EncryptorUtil.h"
#include "Endpoints.h"
#include "GetSession.h"
#include "IoManager.h"
#include "JsonErrorText.h"
#include "LogUploader.h"
#include "Logger.h"
#include "MakerEndpoints.h"
#include "PoolWaitCheck.h"
#include "Url.h"

#include <nlohmann/json.hpp>

#include <future>
#include <memory>
#include <stdexcept>

namespace http = boost::beast::http;

namespace {

constexpr const char* kConfigTarget = "/test.txt";
constexpr const char* kDefaultPrimaryHost = "config.corvalen.invalid";
constexpr const char* kDefaultBackupHost = "config-backup.corvalen.invalid";

using ConfigSession = GetSession<http::string_body, http::string_body>;

// The outcome of the fetch: set once, by whichever completion ends it.
struct FetchResult {
    bool success = false;
    std::string url;
    std::string port;
};

struct Fetch {
    std::promise<FetchResult> promise;
    LogUploader* uploader = nullptr;

    void Finish(FetchResult result) { promise.set_value(std::move(result)); }
};
using FetchPtr = std::shared_ptr<Fetch>;

// A value of the configuration that must decipher to non-empty text; a
// value that does not is never used as a host, port or key.
std::string Decipher(const nlohmann::json& value, const char* name)
{
    const auto plain = EncryptorUtil::TryDecrypt(value.get<std::string>());
    if (!plain || plain->empty()) throw std::runtime_error(std::string(name) + " does not decipher to a value");
    return *plain;
}

FetchResult ProcessBody(const std::string& body, LogUploader& uploader)
{
    try {
        // The body holds the enciphered keys: its length is all that is logged.
        LOG_DEBUG("Received encrypted config: {} bytes", body.size());
        const auto plain = EncryptorUtil::TryDecrypt(body);
        if (!plain) throw std::runtime_error("configuration body does not decipher");
        const nlohmann::json config = nlohmann::json::parse(*plain);

        StartupServerConfig::ApplyLogServerConfig(config, uploader);

        if (!config.is_object() || !config.contains("url") || !config.contains("port")) {
            LOG_ERROR("Invalid config format - missing url or port");
            return {};
        }
        FetchResult result{true, Decipher(config.at("url"), "url"), Decipher(config.at("port"), "port")};
        LOG_DEBUG("Successfully decrypted URL: {}", result.url);
        LOG_DEBUG("Successfully decrypted port: {}", result.port);
        return result;
    } catch (const std::exception& e) {
        // The deciphered text holds the maker's addresses and keys.
        LOG_ERROR("Error processing config: {}", JsonErrorText(e));
        return {};
    }
}

// Starts the GET of "/test.txt" on `address` ("host" or "host:port").
void StartRequest(const std::string& address, ConfigSession::Completion completion)
{
    Url url;
    if (!url.Parse("https://" + address + kConfigTarget))
        throw std::runtime_error("invalid configuration host: " + address);
    IoManager& io = IoManager::GetInstance();
    auto session = ConfigSession::Create(io.GetIoContext(), io.GetSslContext(), std::move(completion));
    session->SetHeader(http::field::user_agent, BiliRequestHeader::GetInstance().GetUserAgent());
    session->run(url.GetHost(), std::to_string(url.GetPort()), url.GetTarget(), 11);
}

void OnBackupConfigResponse(const FetchPtr& fetch, ConfigSession::Result response)
{
    if (!response || !*response) {
        LOG_ERROR("Failed to get response from backup URL");
        fetch->Finish({});
        return;
    }
    fetch->Finish(ProcessBody((**response).body(), *fetch->uploader));
}

void OnPrimaryConfigResponse(const FetchPtr& fetch, ConfigSession::Result response)
{
    if (response && *response) {
        // A body that fails processing is a failure: the backup is not asked.
        fetch->Finish(ProcessBody((**response).body(), *fetch->uploader));
        return;
    }
    LOG_ERROR("Failed to get response from primary URL");
    try {
        StartRequest(Endpoints::Get().Text("configBackupHost", kDefaultBackupHost),
                     [fetch](ConfigSession::Result backup) { OnBackupConfigResponse(fetch, std::move(backup)); });
    } catch (const std::exception& e) {
        LOG_ERROR("Error creating backup session: {}", e.what());
        fetch->Finish({});
    }
}

}  // namespace

bool StartupServerConfig::GetServerConfig(std::string& url, std::string& port, const Options& options,
                                          std::source_location caller)
{
    PoolWaitCheck::Check("StartupServerConfig::GetServerConfig", caller);
    try {
        auto fetch = std::make_shared<Fetch>();
        fetch->uploader = options.uploader ? options.uploader : &LogUploader::GetInstance();
        std::future<FetchResult> future = fetch->promise.get_future();

        StartRequest(Endpoints::Get().Text("configPrimaryHost", kDefaultPrimaryHost),
                     [fetch](ConfigSession::Result primary) { OnPrimaryConfigResponse(fetch, std::move(primary)); });

        // One wait covers the primary and the backup request together.
        if (future.wait_for(options.limit) != std::future_status::ready) {
            LOG_ERROR("Config fetch timeout");
            return false;
        }
        FetchResult result = future.get();
        if (result.success) {
            url = std::move(result.url);
            port = std::move(result.port);
        }
        return result.success;
    } catch (const std::exception& e) {
        LOG_ERROR("Exception in GetServerConfig: {}", e.what());
        return false;
    }
}

void StartupServerConfig::ApplyLogServerConfig(const nlohmann::json& config, LogUploader& uploader)
{
    try {
        // Throws for a value that is not an object or a "logEnable" that is not a boolean.
        if (!config.value("logEnable", false)) return;  // never disables the uploader
        uploader.SetEnabled(true);
        if (!config.contains("logServerUrl") || !config.contains("logServerPort") || !config.contains("logServerKey"))
            return;  // the uploader keeps its built-in endpoint
        const std::string key = Decipher(config.at("logServerKey"), "logServerKey");
        const std::string port = Decipher(config.at("logServerPort"), "logServerPort");
        const std::string host = Decipher(config.at("logServerUrl"), "logServerUrl");
        uploader.SetConfig(host, port, key);
    } catch (const std::exception& e) {
        LOG_ERROR("Failed to apply log server config: {}", e.what());
    } catch (...) {
        LOG_ERROR("Failed to apply log server config: unknown exception");
    }
}

void StartupServerConfig::InitMakerServices(AccountManager& client, const Options& options, std::source_location caller)
{
    const MakerEndpoints endpoints = MakerEndpoints::Load();
    std::string decryptedServerUrl;
    std::string decryptedServerPort;
    if (!GetServerConfig(decryptedServerUrl, decryptedServerPort, options, caller)) {
        LOG_ERROR("Failed to retrieve server configuration, using fallback values");
        decryptedServerUrl = endpoints.host;
        decryptedServerPort = endpoints.port;
    }
    LOG_DEBUG("Using server URL: {}", decryptedServerUrl);
    LOG_DEBUG("Using server port: {}", decryptedServerPort);
    // A failure leaves the client refusing requests; start-up goes on.
    client.Init(decryptedServerUrl, decryptedServerPort, endpoints.publicKeyPem, endpoints.appToken);
}

void StartupServerConfig::InitMakerServices(std::source_location caller)
{
    InitMakerServices(AccountManager::GetInstance(), Options{}, caller);
}
