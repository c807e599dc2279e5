#include "StandInMakerServer.h"

#include "Logger.h"

#include <cryptopp/filters.h>
#include <cryptopp/oaep.h>
#include <cryptopp/osrng.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>

#include <nlohmann/json.hpp>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>

namespace {

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kIvSize = 12;
constexpr std::size_t kTagSize = 16;

// ---- Base64 and AES-256-GCM through OpenSSL ----

std::string EncodeBase64(const std::string& bytes)
{
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(length));
    return text;
}

// Strict: the client must send the plain alphabet without line breaks.
std::string DecodeBase64(const std::string& text)
{
    if (text.size() % 4 != 0) throw std::runtime_error("Base64 length is not a multiple of 4");
    std::string bytes(text.size() / 4 * 3, '\0');
    const int length =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (length < 0) throw std::runtime_error("not Base64");
    std::size_t padding = 0;
    for (auto it = text.rbegin(); it != text.rend() && *it == '=' && padding < 2; ++it) ++padding;
    bytes.resize(static_cast<std::size_t>(length) - padding);
    return bytes;
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

std::string SealGcm(const std::string& key, const std::string& plaintext)
{
    std::string iv(kIvSize, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(iv.data()), static_cast<int>(iv.size()));
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    std::string out(plaintext.size() + 16, '\0');
    int length = 0, finalLength = 0;
    std::string tag(kTagSize, '\0');
    if (EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr,
                           reinterpret_cast<const unsigned char*>(key.data()),
                           reinterpret_cast<const unsigned char*>(iv.data())) != 1 ||
        EVP_EncryptUpdate(context.get(), reinterpret_cast<unsigned char*>(out.data()), &length,
                          reinterpret_cast<const unsigned char*>(plaintext.data()),
                          static_cast<int>(plaintext.size())) != 1 ||
        EVP_EncryptFinal_ex(context.get(), reinterpret_cast<unsigned char*>(out.data()) + length, &finalLength) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag.data()) != 1)
        throw std::runtime_error("AES-GCM sealing failed");
    out.resize(static_cast<std::size_t>(length + finalLength));
    return iv + out + tag;
}

std::string OpenGcm(const std::string& key, const std::string& sealed)
{
    if (sealed.size() < kIvSize + kTagSize) throw std::runtime_error("sealed payload too short");
    const std::string iv = sealed.substr(0, kIvSize);
    const std::string ciphertext = sealed.substr(kIvSize, sealed.size() - kIvSize - kTagSize);
    std::string tag = sealed.substr(sealed.size() - kTagSize);
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    std::string out(ciphertext.size() + 16, '\0');
    int length = 0, finalLength = 0;
    if (EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr,
                           reinterpret_cast<const unsigned char*>(key.data()),
                           reinterpret_cast<const unsigned char*>(iv.data())) != 1 ||
        EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char*>(out.data()), &length,
                          reinterpret_cast<const unsigned char*>(ciphertext.data()),
                          static_cast<int>(ciphertext.size())) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1 ||
        EVP_DecryptFinal_ex(context.get(), reinterpret_cast<unsigned char*>(out.data()) + length, &finalLength) != 1)
        throw std::runtime_error("AES-GCM tag does not verify");
    out.resize(static_cast<std::size_t>(length + finalLength));
    return out;
}

// ---- RSA through Crypto++ ----

// One key pair per test process: generating it costs a noticeable fraction
// of a second.
struct KeyPair {
    CryptoPP::RSA::PrivateKey privateKey;
    std::string publicPem;

    static const KeyPair& Get()
    {
        static const KeyPair pair = [] {
            KeyPair made;
            CryptoPP::AutoSeededRandomPool random;
            made.privateKey.GenerateRandomWithKeySize(random, 2048);
            std::string der;
            CryptoPP::StringSink sink(der);
            CryptoPP::RSA::PublicKey(made.privateKey).DEREncode(sink);
            const std::string base64 = EncodeBase64(der);
            made.publicPem = "-----BEGIN PUBLIC KEY-----\n";
            for (std::size_t at = 0; at < base64.size(); at += 64) made.publicPem += base64.substr(at, 64) + "\n";
            made.publicPem += "-----END PUBLIC KEY-----\n";
            return made;
        }();
        return pair;
    }
};

std::string OpenSessionKey(const std::string& sealed)
{
    CryptoPP::AutoSeededRandomPool random;
    CryptoPP::RSAES<CryptoPP::OAEP<CryptoPP::SHA256>>::Decryptor decryptor(KeyPair::Get().privateKey);
    if (sealed.size() != decryptor.FixedCiphertextLength())
        throw std::runtime_error("sealed session key is " + std::to_string(sealed.size()) + " bytes");
    std::string key(decryptor.FixedMaxPlaintextLength(), '\0');
    const auto result = decryptor.Decrypt(random, reinterpret_cast<const CryptoPP::byte*>(sealed.data()), sealed.size(),
                                          reinterpret_cast<CryptoPP::byte*>(key.data()));
    if (!result.isValidCoding) throw std::runtime_error("RSA-OAEP decoding failed");
    key.resize(result.messageLength);
    if (key.size() != kKeySize) throw std::runtime_error("session key is " + std::to_string(key.size()) + " bytes");
    return key;
}

StandInHttpServer::Reply JsonReply(int status, const nlohmann::json& body)
{
    return {.status = status, .headers = {{"Content-Type", "application/json"}}, .body = body.dump()};
}

}  // namespace

// ---- answers ----

using Answer = StandInMakerServer::Answer;

Answer Answer::Payload(int code, std::optional<std::string> message, std::optional<std::string> dataJson)
{
    Answer answer;
    answer.code = code;
    answer.message = std::move(message);
    answer.dataJson = std::move(dataJson);
    return answer;
}

Answer Answer::PayloadText(std::string payloadJson)
{
    Answer answer;
    answer.payloadJson = std::move(payloadJson);
    return answer;
}

Answer Answer::Rejected(std::optional<std::string> message)
{
    Answer answer;
    answer.kind = Kind::Rejected;
    answer.message = std::move(message);
    return answer;
}

Answer Answer::Raw(std::string body, int httpStatus)
{
    Answer answer;
    answer.kind = Kind::Raw;
    answer.body = std::move(body);
    answer.httpStatus = httpStatus;
    return answer;
}

Answer Answer::HttpError(int httpStatus)
{
    Answer answer = Payload(200, "ok", R"({"sealed":true})");
    answer.httpStatus = httpStatus;
    return answer;
}

Answer Answer::Broken(Kind kind)
{
    Answer answer = Payload(200, "ok");
    answer.kind = kind;
    return answer;
}

Answer Answer::Silent()
{
    Answer answer;
    answer.kind = Kind::NoAnswer;
    return answer;
}

Answer Answer::After(std::chrono::milliseconds wait) const
{
    Answer answer = *this;
    answer.delay = wait;
    return answer;
}

// ---- the server ----

struct StandInMakerServer::State {
    mutable std::mutex mutex;
    mutable std::condition_variable arrived;
    std::vector<Request> requests;
    std::map<std::string, Responder> responders;
    Answer fallback = Answer::Payload(200);
};

StandInMakerServer::StandInMakerServer(StandInOptions options) : state_(std::make_shared<State>()), http_(options)
{
    KeyPair::Get();
    http_.Route("POST", "/api/request", [this](const RecordedRequest& request) { return Handle(request); });
}

StandInMakerServer::~StandInMakerServer() = default;

const std::string& StandInMakerServer::PublicKeyPem() const { return KeyPair::Get().publicPem; }

void StandInMakerServer::Script(const std::string& action, Answer answer)
{
    Script(action, [answer](const Request&) { return answer; });
}

void StandInMakerServer::Script(const std::string& action, Responder responder)
{
    std::lock_guard lock(state_->mutex);
    state_->responders[action] = std::move(responder);
}

void StandInMakerServer::ScriptDefault(Answer answer)
{
    std::lock_guard lock(state_->mutex);
    state_->fallback = std::move(answer);
}

std::vector<StandInMakerServer::Request> StandInMakerServer::Requests() const
{
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

bool StandInMakerServer::WaitForRequests(size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(state_->mutex);
    return state_->arrived.wait_for(lock, timeout, [&] { return state_->requests.size() >= count; });
}

void StandInMakerServer::ClearRequests()
{
    std::lock_guard lock(state_->mutex);
    state_->requests.clear();
}

std::string StandInMakerServer::Canonical(const std::string& json) { return nlohmann::json::parse(json).dump(); }

StandInHttpServer::Reply StandInMakerServer::Handle(const RecordedRequest& http)
{
    Request request;
    request.body = http.body;
    request.contentType = http.Header("Content-Type").value_or("");
    std::string sessionKey;
    try {
        request.bodyCanonical = Canonical(http.body) == http.body;
        const auto outer = nlohmann::json::parse(http.body);
        request.appToken = outer.at("app_token").get<std::string>();
        request.sessionKeyBase64 = outer.at("encrypted_session_key").get<std::string>();
        request.payloadBase64 = outer.at("encrypted_payload").get<std::string>();
        sessionKey = OpenSessionKey(DecodeBase64(request.sessionKeyBase64));
        request.inner = OpenGcm(sessionKey, DecodeBase64(request.payloadBase64));
        request.innerCanonical = Canonical(request.inner) == request.inner;
        const auto inner = nlohmann::json::parse(request.inner);
        request.action = inner.at("action").get<std::string>();
        request.uid = inner.at("uid").get<uint64_t>();
        request.liveRoomId = inner.at("live_room_id").get<std::string>();
        request.data = inner.at("data").get<std::string>();
    } catch (const std::exception& e) {
        request.openError = e.what();
    }
    request.tokenAccepted = request.openError.empty() && request.appToken == kAppToken;

    Responder responder;
    {
        std::lock_guard lock(state_->mutex);
        state_->requests.push_back(request);
        const auto found = state_->responders.find(request.action);
        const Answer fallback = state_->fallback;
        responder = found != state_->responders.end() ? found->second : [fallback](const Request&) { return fallback; };
    }
    state_->arrived.notify_all();

    if (!request.openError.empty()) {
        LOG_WARNING("stand-in maker server cannot open the envelope: {}", request.openError);
        return JsonReply(400, {{"success", false}, {"message", "malformed envelope"}});
    }
    if (!request.tokenAccepted) return JsonReply(200, {{"success", false}, {"message", "invalid app token"}});

    const Answer answer = responder(request);
    StandInHttpServer::Reply reply;
    reply.status = answer.httpStatus;
    reply.delay = answer.delay;
    reply.headers = {{"Content-Type", "application/json"}};
    switch (answer.kind) {
    case Answer::Kind::NoAnswer: reply.stall = true; return reply;
    case Answer::Kind::Raw: reply.body = answer.body; return reply;
    case Answer::Kind::Rejected: {
        nlohmann::json body = {{"success", false}};
        if (answer.message) body["message"] = *answer.message;
        reply.body = body.dump();
        return reply;
    }
    default: break;
    }

    std::string payload;
    if (answer.payloadJson) {
        payload = *answer.payloadJson;
    } else {
        nlohmann::json built = {{"code", answer.code}};
        if (answer.message) built["message"] = *answer.message;
        if (answer.dataJson) built["data"] = nlohmann::json::parse(*answer.dataJson);
        payload = built.dump();
    }
    std::string sealed;
    switch (answer.kind) {
    case Answer::Kind::WrongTag:
        sealed = SealGcm(sessionKey, payload);
        sealed.back() = static_cast<char>(sealed.back() ^ 0x01);
        break;
    case Answer::Kind::Truncated: sealed = SealGcm(sessionKey, payload).substr(0, kIvSize + kTagSize - 1); break;
    case Answer::Kind::OtherKey: {
        std::string otherKey(kKeySize, '\0');
        RAND_bytes(reinterpret_cast<unsigned char*>(otherKey.data()), static_cast<int>(otherKey.size()));
        sealed = SealGcm(otherKey, payload);
        break;
    }
    default: sealed = SealGcm(sessionKey, payload); break;
    }
    reply.body = nlohmann::json{{"encrypted_payload", EncodeBase64(sealed)}, {"success", true}}.dump();
    return reply;
}
