#include "AccountManager.h"

#include "Base64.h"

#include "IoManager.h"
#include "JsonErrorText.h"
#include "LogThrottle.h"
#include "Logger.h"
#include "PoolWaitCheck.h"
#include "PostSession.h"

#include <cryptopp/aes.h>
#include <cryptopp/filters.h>
#include <cryptopp/gcm.h>
#include <cryptopp/osrng.h>

#include <nlohmann/json.hpp>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>

namespace {

using Completion = AccountManager::Completion;

// The first entry of this thread's OpenSSL error queue as text; the queue is
// emptied so that no stale entry is read by a later step.
std::string TakeOpenSslError()
{
    char text[256] = {};
    ERR_error_string_n(ERR_get_error(), text, sizeof(text));
    ERR_clear_error();
    return text;
}

// Compact JSON text of an action's parameter object; empty (after the
// request's failure line) when a text in it is not UTF-8.
std::optional<std::string> Compact(const nlohmann::json& value)
{
    try {
        return value.dump();
    } catch (const std::exception& e) {
        LOG_THROTTLED(LogLevel::Error, "SendEncryptedRequest exception: {}", e.what());
        return std::nullopt;
    }
}

// Makes sure a completion runs once, whichever path reaches it first.
Completion CallOnce(Completion completion)
{
    struct State {
        std::atomic<bool> called{false};
        Completion completion;
    };
    auto state = std::make_shared<State>();
    state->completion = std::move(completion);
    return [state](std::optional<Response> result) {
        if (state->called.exchange(true)) return;
        Completion completion = std::move(state->completion);
        if (completion) completion(std::move(result));
    };
}

// The reply of the server: the outer object, then the sealed payload.
Response ReadReply(const CryptoPP::SecByteBlock& key, const std::string& body)
{
    const auto outer = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/true, /*ignore_comments=*/false);
    if (!outer.at("success").get<bool>()) {
        Response rejected;
        rejected.code = 401;
        rejected.message = outer.contains("message") ? outer.at("message").get<std::string>() : "Authentication failed";
        return rejected;
    }
    const std::string plaintext = AccountManager::DecryptPayload(key, outer.at("encrypted_payload").get<std::string>());
    const auto payload = nlohmann::json::parse(plaintext);

    Response response;
    response.code = payload.at("code").get<int>();
    if (payload.contains("message")) response.message = payload.at("message").get<std::string>();
    if (const auto data = payload.find("data"); data != payload.end()) {
        if (data->is_string()) {
            response.data = data->get<std::string>();
        } else if (!data->is_null()) {
            response.data = data->dump();
        }
    }
    return response;
}

// Whether `body` is a reply of the server to this request: accepted, with
// a payload that opens under the request's own key.
bool SealedUnder(const CryptoPP::SecByteBlock& key, const std::string& body)
{
    try {
        const auto outer = nlohmann::json::parse(body);
        if (outer.at("success").get<bool>() != true) return false;
        AccountManager::DecryptPayload(key, outer.at("encrypted_payload").get<std::string>());
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

struct AccountManager::OpenRequests {
    std::uint64_t Open()
    {
        std::lock_guard lock(mutex);
        open.insert(next);
        return next++;
    }
    void Close(std::uint64_t number)
    {
        {
            std::lock_guard lock(mutex);
            open.erase(number);
        }
        closed.notify_all();
    }

    mutable std::mutex mutex;
    mutable std::condition_variable closed;
    std::uint64_t next = 0;
    std::set<std::uint64_t> open;
};
void AccountManager::KeyDeleter::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }

AccountManager& AccountManager::GetInstance()
{
    static AccountManager* instance = new AccountManager();
    return *instance;
}

AccountManager::AccountManager() : AccountManager(WaitLimits{}) {}

AccountManager::AccountManager(WaitLimits limits) : limits_(limits), openRequests_(std::make_shared<OpenRequests>()) {}

AccountManager::~AccountManager() = default;

bool AccountManager::Init(const std::string& host, const std::string& port, const std::string& publicKeyPem,
                          const std::string& appToken)
{
    host_ = host;
    port_ = port;
    appToken_ = appToken;
    initialized_ = false;

    if (publicKeyPem.empty()) {
        LOG_ERROR("Public key file is empty");
        return false;
    }
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(publicKeyPem.data(), static_cast<int>(publicKeyPem.size())), &BIO_free);
    if (!bio) {
        LOG_ERROR("Failed to create BIO for public key");
        return false;
    }
    std::unique_ptr<EVP_PKEY, KeyDeleter> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    bio.reset();
    if (!key) {
        LOG_ERROR("Failed to read RSA public key: {}", TakeOpenSslError());
        return false;
    }
    // Another key type would be accepted here and then fail every request.
    if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
        LOG_ERROR("Failed to read RSA public key: {}",
                  fmt::format("not an RSA key ({})", EVP_PKEY_get0_type_name(key.get())));
        return false;
    }
    publicKey_ = std::move(key);
    initialized_ = true;
    LOG_INFO("AccountManagerClient initialized: {}:{}", host_, port_);
    return true;
}

// ---- actions ----

void AccountManager::ChatAsync(uint64_t uid, const std::string& userName, const std::string& roomId,
                               const std::string& systemPrompt, const std::string& wakeWord, const std::string& content,
                               Completion completion)
{
    const auto data = Compact({{"content", content},
                               {"room_id", roomId},
                               {"system_prompt", systemPrompt},
                               {"uid", uid},
                               {"user_name", userName},
                               {"wake_word", wakeWord}});
    if (!data) {
        if (completion) completion(std::nullopt);
        return;
    }
    SendEncryptedRequest("chat", uid, roomId, *data, std::move(completion), CompletionThread::WorkerPool);
}

void AccountManager::DownloadConfigAsync(uint64_t uid, Completion completion)
{
    SendEncryptedRequest("download_config", uid, "", "", std::move(completion), CompletionThread::WorkerPool);
}

void AccountManager::UploadConfigAsync(uint64_t uid, const std::string& configJson, Completion completion)
{
    SendEncryptedRequest("upload_config", uid, "", configJson, std::move(completion), CompletionThread::WorkerPool);
}

void AccountManager::GetDailyTopicAsync(uint64_t uid, Completion completion)
{
    SendEncryptedRequest("topic", uid, "", "", std::move(completion), CompletionThread::WorkerPool);
}

void AccountManager::LoginAsync(uint64_t uid, const std::string& roomId, Completion completion)
{
    SendEncryptedRequest("login", uid, roomId, "", std::move(completion), CompletionThread::WorkerPool);
}

void AccountManager::SyncOfflineAsync(uint64_t uid, const std::string& roomId, Completion completion)
{
    // The room goes in "data" here, not in "live_room_id".
    SendEncryptedRequest("sync_offline", uid, "", roomId, std::move(completion), CompletionThread::WorkerPool);
}

void AccountManager::SetAuthorizationCodeAsync(const std::string& liveRoomId, const std::string& code,
                                               Completion completion)
{
    SendAuthorizationCode(liveRoomId, code, std::move(completion), CompletionThread::WorkerPool);
}

void AccountManager::SendAuthorizationCode(const std::string& liveRoomId, const std::string& code,
                                           Completion completion, CompletionThread thread)
{
    const auto data = Compact({{"authorization_code", code}, {"live_room_id", liveRoomId}});
    if (!data) {
        if (completion) completion(std::nullopt);
        return;
    }
    SendEncryptedRequest("set_authorization_code", 0, liveRoomId, *data, std::move(completion), thread);
}

std::optional<Response> AccountManager::DownloadConfig(uint64_t uid, std::string& out, std::source_location caller)
{
    return DownloadConfig(uid, out, limits_.downloadConfig, caller);
}

std::optional<Response> AccountManager::DownloadConfig(uint64_t uid, std::string& out, std::chrono::milliseconds limit,
                                                       std::source_location caller)
{
    auto result = Wait(
        std::min(limit, limits_.downloadConfig), "DownloadConfig request timeout",
        [&](Completion done) {
            SendEncryptedRequest("download_config", uid, "", "", std::move(done), CompletionThread::IoThread);
        },
        caller);
    if (result && result->code == 200) out = result->data;
    return result;
}

std::optional<Response> AccountManager::GetDailyTopic(uint64_t uid, std::source_location caller)
{
    return Wait(
        limits_.dailyTopic, "GetDailyTopic request timeout",
        [&](Completion done) {
            SendEncryptedRequest("topic", uid, "", "", std::move(done), CompletionThread::IoThread);
        },
        caller);
}

std::optional<Response> AccountManager::SetAuthorizationCode(const std::string& liveRoomId, const std::string& code,
                                                             std::source_location caller)
{
    return Wait(
        limits_.authorizationCode, "SetAuthorizationCode request timeout",
        [&](Completion done) { SendAuthorizationCode(liveRoomId, code, std::move(done), CompletionThread::IoThread); },
        caller);
}

std::optional<Response> AccountManager::Wait(std::chrono::milliseconds limit, const char* timeoutLine,
                                             const std::function<void(Completion)>& start,
                                             const std::source_location& caller)
{
    PoolWaitCheck::Check(timeoutLine, caller);
    // The promise is shared with the completion, which may come after the
    // wait has given up; its late value is then never read. The reply is read
    // on the I/O thread, so the wait needs no free pool thread.
    auto promise = std::make_shared<std::promise<std::optional<Response>>>();
    auto future = promise->get_future();
    start([promise](std::optional<Response> result) { promise->set_value(std::move(result)); });
    if (future.wait_for(limit) != std::future_status::ready) {
        LOG_ERROR("{}", timeoutLine);
        return std::nullopt;
    }
    return future.get();
}

// ---- requests still out ----

std::uint64_t AccountManager::NextRequestNumber() const
{
    std::lock_guard lock(openRequests_->mutex);
    return openRequests_->next;
}

bool AccountManager::WaitForRequestsFrom(std::uint64_t first, std::chrono::milliseconds limit,
                                         std::source_location caller) const
{
    PoolWaitCheck::Check("AccountManager::WaitForRequestsFrom", caller);
    OpenRequests& requests = *openRequests_;
    std::unique_lock lock(requests.mutex);
    return requests.closed.wait_for(lock, limit,
                                    [&] { return requests.open.lower_bound(first) == requests.open.end(); });
}

// ---- the envelope ----

void AccountManager::SendEncryptedRequest(const std::string& action, uint64_t uid, const std::string& liveRoomId,
                                          const std::string& data, Completion completion, CompletionThread thread)
{
    if (!initialized_) {
        LOG_THROTTLED(LogLevel::Error, "AccountManagerClient not initialized");
        if (completion) completion(std::nullopt);
        return;
    }
    // Open from here until its completion has returned, whichever way it ends.
    const std::uint64_t number = openRequests_->Open();
    completion =
        CallOnce([requests = openRequests_, number, done = std::move(completion)](std::optional<Response> result) {
            try {
                if (done) done(std::move(result));
            } catch (...) {
                requests->Close(number);
                throw;
            }
            requests->Close(number);
        });

    bool failed = false;
    try {
        CryptoPP::SecByteBlock sessionKey = GenerateSessionKey();
        const std::string inner =
            nlohmann::json{{"action", action}, {"data", data}, {"live_room_id", liveRoomId}, {"uid", uid}}.dump();

        const std::string sealedKey = EncryptSessionKey(sessionKey);
        if (sealedKey.empty()) {
            LOG_THROTTLED(LogLevel::Error, "Failed to encrypt session key");
            failed = true;
        } else {
            const std::string body = nlohmann::json{
                {"app_token", appToken_},
                {"encrypted_payload", EncryptPayload(sessionKey, inner)},
                {"encrypted_session_key",
                 sealedKey}}.dump();
            LOG_DEBUG("Sending encrypted request: action={}, uid={}", action, uid);

            // The reply handler owns a copy of the session key; nothing else keeps it.
            using Session = PostSession<boost::beast::http::string_body, boost::beast::http::string_body>;
            IoManager& io = IoManager::GetInstance();
            auto session = Session::Create(io.GetIoContext(), io.GetSslContext(),
                                           [key = std::move(sessionKey), completion](Session::Result response) {
                                               std::optional<std::string> replyBody;
                                               unsigned status = 0;
                                               if (response && *response) {
                                                   status = (*response)->result_int();
                                                   replyBody = std::move((*response)->body());
                                               }
                                               OnEncryptedResponse(key, status, replyBody, completion);
                                           });
            // The maker answers a download of a copy it does not hold with
            // HTTP 404: an answer, not a failure.
            if (action == "download_config") session->SetAnswerStatus(kNoCopyStatus);
            session->SetHeader(boost::beast::http::field::content_type, "application/json");
            session->SetBody(body);
            session->SetCompletionThread(thread);
            session->run(host_, port_, kTarget, 11);
        }
    } catch (const std::exception& e) {
        LOG_THROTTLED(LogLevel::Error, "SendEncryptedRequest exception: {}", e.what());
        failed = true;
    }
    if (failed) completion(std::nullopt);
}

// The reply handler of one request, on the session's completion thread. The
// result is settled first and handed over once, outside the parsing's failure
// handling.
void AccountManager::OnEncryptedResponse(const CryptoPP::SecByteBlock& key, unsigned status,
                                         const std::optional<std::string>& body, const Completion& completion)
{
    std::optional<Response> result;
    if (!body) {
        LOG_THROTTLED(LogLevel::Warning, "Failed to get response from server");
    } else if (status == static_cast<unsigned>(kNoCopyStatus) && !SealedUnder(key, *body)) {
        // A 404 of a proxy, a wrong path or another host taken for "no copy"
        // would have the account's copy overwritten by the defaults.
        LOG_THROTTLED(LogLevel::Warning, "HTTP status {} without the server's sealed reply: no answer", status);
    } else {
        // Under a 404 too the sealed payload is the answer: it says whether
        // the maker holds a copy, whatever the status.
        try {
            result = ReadReply(key, *body);
            LOG_DEBUG("Request successful: code={}, message={}", result->code, result->message);
        } catch (const std::exception& e) {
            // The decrypted payload may carry the account's settings.
            LOG_THROTTLED(LogLevel::Error, "Failed to parse response: {}", JsonErrorText(e));
            result.reset();
        }
    }
    // A completion that throws would end the pool thread and the program.
    try {
        completion(std::move(result));
    } catch (const std::exception& e) {
        LOG_THROTTLED(LogLevel::Error, "Maker request completion failed: {}", e.what());
    } catch (...) {
        LOG_THROTTLED(LogLevel::Error, "Maker request completion failed: unknown exception");
    }
}

CryptoPP::SecByteBlock AccountManager::GenerateSessionKey()
{
    CryptoPP::AutoSeededRandomPool random;
    CryptoPP::SecByteBlock key(kSessionKeySize);
    random.GenerateBlock(key, key.size());
    return key;
}

std::string AccountManager::EncryptSessionKey(const CryptoPP::SecByteBlock& key) const
{
    if (!publicKey_) return {};
    std::string sealed(static_cast<std::size_t>(EVP_PKEY_get_size(publicKey_.get())), '\0');
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new(publicKey_.get(), nullptr),
                                                                        &EVP_PKEY_CTX_free);
    if (!context) {
        LOG_THROTTLED(LogLevel::Error, "Failed to create EVP_PKEY_CTX");
        return {};
    }
    if (EVP_PKEY_encrypt_init(context.get()) <= 0) {
        LOG_THROTTLED(LogLevel::Error, "EVP_PKEY_encrypt_init failed");
        return {};
    }
    if (EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_OAEP_PADDING) <= 0) {
        LOG_THROTTLED(LogLevel::Error, "EVP_PKEY_CTX_set_rsa_padding failed");
        return {};
    }
    // MGF1 follows the OAEP digest; no label.
    if (EVP_PKEY_CTX_set_rsa_oaep_md(context.get(), EVP_sha256()) <= 0) {
        LOG_THROTTLED(LogLevel::Error, "EVP_PKEY_CTX_set_rsa_oaep_md failed");
        return {};
    }
    std::size_t length = sealed.size();
    if (EVP_PKEY_encrypt(context.get(), reinterpret_cast<unsigned char*>(sealed.data()), &length, key.data(),
                         key.size()) <= 0) {
        LOG_THROTTLED(LogLevel::Error, "RSA encryption failed: {}", TakeOpenSslError());
        return {};
    }
    sealed.resize(length);
    return Base64Encode(sealed);
}

std::string AccountManager::EncryptPayload(const CryptoPP::SecByteBlock& key, const std::string& plaintext)
{
    CryptoPP::AutoSeededRandomPool random;
    CryptoPP::byte iv[kIvSize];
    random.GenerateBlock(iv, sizeof(iv));

    CryptoPP::GCM<CryptoPP::AES>::Encryption cipher;
    cipher.SetKeyWithIV(key, key.size(), iv, sizeof(iv));
    std::string sealed(reinterpret_cast<const char*>(iv), sizeof(iv));
    CryptoPP::StringSource(plaintext, true,
                           new CryptoPP::AuthenticatedEncryptionFilter(cipher, new CryptoPP::StringSink(sealed),
                                                                       /*putAAD=*/false, kTagSize));
    return Base64Encode(sealed);
}

std::string AccountManager::DecryptPayload(const CryptoPP::SecByteBlock& key, const std::string& base64)
{
    const std::string sealed = Base64Decode(base64);
    if (sealed.size() < kIvSize + kTagSize) {
        throw std::runtime_error("encrypted payload too short: " + std::to_string(sealed.size()) + " bytes");
    }
    CryptoPP::GCM<CryptoPP::AES>::Decryption cipher;
    cipher.SetKeyWithIV(key, key.size(), reinterpret_cast<const CryptoPP::byte*>(sealed.data()), kIvSize);
    std::string plaintext;
    CryptoPP::AuthenticatedDecryptionFilter filter(cipher, new CryptoPP::StringSink(plaintext),
                                                   CryptoPP::AuthenticatedDecryptionFilter::DEFAULT_FLAGS, kTagSize);
    filter.Put(reinterpret_cast<const CryptoPP::byte*>(sealed.data()) + kIvSize, sealed.size() - kIvSize);
    filter.MessageEnd();  // throws when the tag does not verify
    return plaintext;
}
