#pragma once

// Client of the maker's request API. Every action is one HTTP/1.1 POST of a
// JSON envelope to "/api/request": the action and its parameters are sealed
// with AES-256-GCM under a fresh 32-byte session key, which travels sealed
// with the server's RSA public key (OAEP, SHA-256). The server answers with a
// payload sealed under the same session key.
//
// Completions are called exactly once: on the calling thread for failures
// before anything is sent, otherwise on a thread of the shared worker pool.
// Every failure arrives as an empty optional after one log line.
//
// Requests are numbered in the order they are sent, so that a caller can wait
// for those it started (the shutdown: the offline report of the robot's stop
// and the settings upload of the save) before the process ends.

#include "Response.h"

#include <cryptopp/secblock.h>

#include <openssl/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>

enum class CompletionThread;

class AccountManager {
public:
    using Completion = std::function<void(std::optional<Response>)>;

    // How long each blocking action waits for its answer; the request itself
    // goes on after the wait has given up.
    struct WaitLimits {
        std::chrono::milliseconds downloadConfig{std::chrono::seconds(30)};
        std::chrono::milliseconds dailyTopic{std::chrono::seconds(10)};
        std::chrono::milliseconds authorizationCode{std::chrono::seconds(30)};
    };

    static constexpr const char* kTarget = "/api/request";
    static constexpr std::size_t kSessionKeySize = 32;
    static constexpr std::size_t kIvSize = 12;
    static constexpr std::size_t kTagSize = 16;
    // HTTP status of the maker's answer to "download_config" when it holds
    // no copy. Such a reply that opens under the request's key is delivered
    // as its sealed payload says, which decides whether a copy is held; any
    // other 404 is a failure.
    static constexpr int kNoCopyStatus = 404;

    // The process-wide client, created on first use and never destroyed.
    static AccountManager& GetInstance();

    AccountManager();
    // A separately owned client (tests use short wait limits).
    explicit AccountManager(WaitLimits limits);
    ~AccountManager();
    AccountManager(const AccountManager&) = delete;
    AccountManager& operator=(const AccountManager&) = delete;

    // Stores host, port and token, then reads the RSA public key (PEM,
    // SubjectPublicKeyInfo). False leaves requests refused until a later
    // successful call. Call before any request; fields are read without lock.
    bool Init(const std::string& host, const std::string& port, const std::string& publicKeyPem,
              const std::string& appToken);
    bool IsInitialized() const { return initialized_; }
    const std::string& Host() const { return host_; }
    const std::string& Port() const { return port_; }

    // The actions; each returns at once.
    void ChatAsync(uint64_t uid, const std::string& userName, const std::string& roomId,
                   const std::string& systemPrompt, const std::string& wakeWord, const std::string& content,
                   Completion completion);
    void DownloadConfigAsync(uint64_t uid, Completion completion);
    void UploadConfigAsync(uint64_t uid, const std::string& configJson, Completion completion);
    void GetDailyTopicAsync(uint64_t uid, Completion completion);
    void LoginAsync(uint64_t uid, const std::string& roomId, Completion completion);
    void SyncOfflineAsync(uint64_t uid, const std::string& roomId, Completion completion);
    void SetAuthorizationCodeAsync(const std::string& liveRoomId, const std::string& code, Completion completion);

    // Blocking forms: empty on any failure and when the wait limit passes.
    // DownloadConfig copies the data of a code-200 answer into `out` and
    // otherwise leaves `out` untouched; given a `limit`, it waits the
    // shorter of that and its own. The maker's "no copy" arrives as code 200
    // without data or as code kNoCopyStatus, under either HTTP status.
    std::optional<Response> DownloadConfig(uint64_t uid, std::string& out,
                                           std::source_location caller = std::source_location::current());
    std::optional<Response> DownloadConfig(uint64_t uid, std::string& out, std::chrono::milliseconds limit,
                                           std::source_location caller = std::source_location::current());
    std::optional<Response> GetDailyTopic(uint64_t uid, std::source_location caller = std::source_location::current());
    std::optional<Response> SetAuthorizationCode(const std::string& liveRoomId, const std::string& code,
                                                 std::source_location caller = std::source_location::current());

    // The number the next request sent will get.
    std::uint64_t NextRequestNumber() const;
    // Waits until every request numbered `first` or later has finished (its
    // completion has returned); false when some are still out after `limit`.
    bool WaitForRequestsFrom(std::uint64_t first, std::chrono::milliseconds limit,
                             std::source_location caller = std::source_location::current()) const;

    // The envelope's cryptography.
    static CryptoPP::SecByteBlock GenerateSessionKey();
    // Base64 of the RSA-OAEP-SHA-256 sealed key; empty on any failure.
    std::string EncryptSessionKey(const CryptoPP::SecByteBlock& key) const;
    // Base64(IV ‖ ciphertext ‖ tag); throws on a cipher failure.
    static std::string EncryptPayload(const CryptoPP::SecByteBlock& key, const std::string& plaintext);
    // Throws when the data is too short or the tag does not verify.
    static std::string DecryptPayload(const CryptoPP::SecByteBlock& key, const std::string& base64);

private:
    void SendEncryptedRequest(const std::string& action, uint64_t uid, const std::string& liveRoomId,
                              const std::string& data, Completion completion, CompletionThread thread);
    void SendAuthorizationCode(const std::string& liveRoomId, const std::string& code, Completion completion,
                               CompletionThread thread);
    // The reply handler, on the session's completion thread (the I/O thread
    // for a blocking form); it uses no member, so a late reply never touches
    // the client.
    static void OnEncryptedResponse(const CryptoPP::SecByteBlock& key, unsigned status,
                                    const std::optional<std::string>& body, const Completion& completion);
    std::optional<Response> Wait(std::chrono::milliseconds limit, const char* timeoutLine,
                                 const std::function<void(Completion)>& start, const std::source_location& caller);

    struct KeyDeleter {
        void operator()(EVP_PKEY* key) const;
    };
    // The requests still out; shared with their completions, which may come
    // after a separately owned client is gone.
    struct OpenRequests;

    std::string host_;
    std::string port_ = "8080";
    std::string appToken_;
    std::unique_ptr<EVP_PKEY, KeyDeleter> publicKey_;
    bool initialized_ = false;
    const WaitLimits limits_;
    const std::shared_ptr<OpenRequests> openRequests_;
};
