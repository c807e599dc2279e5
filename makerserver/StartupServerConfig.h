#pragma once

// The start-up configuration fetched from the maker's hosting: where the
// maker request API lives and whether and where the live-message log
// uploader sends. GET "/test.txt" over HTTPS on the primary configuration
// host ("configPrimaryHost" in endpoints.json, "host" or "host:port"), and
// on the backup host ("configBackupHost") only when the primary gives no
// response. The body is one EncryptorUtil text of a JSON object whose
// "url", "port", "logServerUrl", "logServerPort" and "logServerKey" are
// EncryptorUtil texts themselves; "logEnable" is a plain boolean.

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <source_location>
#include <string>

class AccountManager;
class LogUploader;

class StartupServerConfig {
public:
    struct Options {
        std::chrono::milliseconds limit{std::chrono::seconds(30)};  // primary and backup together
        LogUploader* uploader = nullptr;  // receives the log-server keys; null: the process uploader
    };

    // Fetches and reads the configuration, blocking at most `limit`. True:
    // url and port hold the deciphered host and port of the request API.
    // False: both are untouched and the reason was logged. A reply that comes
    // after the limit still configures the log uploader, nothing else.
    static bool GetServerConfig(std::string& url, std::string& port, const Options& options,
                                std::source_location caller = std::source_location::current());
    static bool GetServerConfig(std::string& url, std::string& port,
                                std::source_location caller = std::source_location::current())
    {
        return GetServerConfig(url, port, Options{}, caller);
    }

    // Hands "logEnable" and the log-server keys to `uploader`; never throws.
    static void ApplyLogServerConfig(const nlohmann::json& config, LogUploader& uploader);

    // The start-up step of the main program: fetch, fall back to the
    // configured maker host and port ("makerHost", "makerPort") on failure,
    // then initialise `client` with them, the public key and the app token.
    static void InitMakerServices(AccountManager& client, const Options& options,
                                  std::source_location caller = std::source_location::current());
    static void InitMakerServices(std::source_location caller = std::source_location::current());
};
