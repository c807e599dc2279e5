#pragma once

// A loopback stand-in of the maker's request API ("POST /api/request") over
// StandInHttpServer. It owns an RSA key pair made at test time and opens each
// envelope with other libraries than the client seals it with (Crypto++ for
// RSA-OAEP-SHA-256, OpenSSL for AES-256-GCM and Base64), so the two sides
// check each other. Every envelope is recorded; the answer is scripted per
// action: a sealed payload, a rejection, an HTTP error, a raw body, a broken
// payload, no answer at all, each optionally delayed.
//
//   StandInMakerServer maker;
//   manager.Init(maker.Host(), maker.Port(), maker.PublicKeyPem(), maker.AppToken());
//   maker.Script("topic", StandInMakerServer::Answer::Payload(200, "ok", R"([{"title":"x"}])"));
//   ... manager.GetDailyTopic(42) ...
//   ASSERT_TRUE(maker.WaitForRequests(1, std::chrono::seconds(5)));
//   EXPECT_EQ(maker.Requests()[0].action, "topic");

#include "StandInHttpServer.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class StandInMakerServer {
public:
    // One envelope as the stand-in received and opened it.
    struct Request {
        std::string body;         // the outer body exactly as sent
        std::string contentType;  // the request's Content-Type
        std::string appToken;
        std::string inner;  // the decrypted inner text exactly as sealed
        std::string action;
        uint64_t uid = 0;
        std::string liveRoomId;
        std::string data;
        // True when the text equals its own compact rendering with sorted
        // keys and unescaped UTF-8.
        bool bodyCanonical = false;
        bool innerCanonical = false;
        std::string sessionKeyBase64;  // the "encrypted_session_key" text
        std::string payloadBase64;     // the "encrypted_payload" text
        std::string openError;         // why the envelope could not be opened; empty when it was
        bool tokenAccepted = false;
    };

    // The scripted answer to one request.
    struct Answer {
        enum class Kind {
            Payload,    // success true, payload sealed under the request's key
            Rejected,   // success false, with or without "message"
            Raw,        // exactly `body` (garbage, missing "success", ...)
            WrongTag,   // a sealed payload with one tag byte flipped
            Truncated,  // a payload shorter than IV and tag
            OtherKey,   // a payload sealed under a key of its own
            NoAnswer,   // read the request, never answer
        };
        Kind kind = Kind::Payload;
        int httpStatus = 200;
        int code = 200;
        std::optional<std::string> message;      // payload or rejection "message"; none: key absent
        std::optional<std::string> dataJson;     // "data" as JSON text ("{...}", "\"x\"", "7", "null"); none: absent
        std::optional<std::string> payloadJson;  // the whole decrypted payload, overriding code/message/data
        std::string body;                        // Raw only
        std::chrono::milliseconds delay{0};

        static Answer Payload(int code, std::optional<std::string> message = std::nullopt,
                              std::optional<std::string> dataJson = std::nullopt);
        static Answer PayloadText(std::string payloadJson);
        static Answer Rejected(std::optional<std::string> message = std::nullopt);
        static Answer Raw(std::string body, int httpStatus = 200);
        // A well-formed sealed answer under an HTTP error status.
        static Answer HttpError(int httpStatus);
        static Answer Broken(Kind kind);  // WrongTag, Truncated or OtherKey
        static Answer Silent();
        Answer After(std::chrono::milliseconds wait) const;
    };
    using Responder = std::function<Answer(const Request&)>;

    static constexpr const char* kAppToken = "stand-in-app-token";

    explicit StandInMakerServer(StandInOptions options = {});
    ~StandInMakerServer();
    StandInMakerServer(const StandInMakerServer&) = delete;
    StandInMakerServer& operator=(const StandInMakerServer&) = delete;

    std::string Host() const { return http_.Host(); }
    std::string Port() const { return std::to_string(http_.Port()); }
    const std::string& PublicKeyPem() const;  // SubjectPublicKeyInfo PEM of the stand-in's RSA key
    std::string AppToken() const { return kAppToken; }

    // The answer for one action; unscripted actions get the default answer,
    // a code-200 payload without message or data.
    void Script(const std::string& action, Answer answer);
    void Script(const std::string& action, Responder responder);
    void ScriptDefault(Answer answer);

    std::vector<Request> Requests() const;
    bool WaitForRequests(size_t count, std::chrono::milliseconds timeout) const;
    void ClearRequests();
    size_t Connections() const { return http_.Connections(); }
    void SetConnectFault(ConnectFault fault) { http_.SetConnectFault(fault); }

    // The compact rendering the stand-in compares envelopes with.
    static std::string Canonical(const std::string& json);

private:
    struct State;
    StandInHttpServer::Reply Handle(const RecordedRequest& request);

    std::shared_ptr<State> state_;
    StandInHttpServer http_;  // last: its thread stops before the state goes
};
