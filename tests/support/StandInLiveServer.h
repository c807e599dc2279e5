#pragma once

// The platform's live message stream for tests, on 127.0.0.1: the signed
// getDanmuInfo endpoint and roomEntryAction on a stand-in platform (TLS), and
// a TLS 1.3 WebSocket server on "/sub" that speaks the packet protocol.
//
//   StandInLiveServer live({.mixKey = key});
//   Endpoints::Get().Set("biliLiveApiHost", "127.0.0.1");
//   Endpoints::Get().Set("biliLiveApiPort", live.Platform().Port());
//   ... run a live session ...
//   ASSERT_TRUE(live.WaitForPackets(7, 1, 5s));          // the auth packet
//   live.Push(StandInLiveServer::Encode(R"({"cmd":"DANMU_MSG"})", 5));
//
// getDanmuInfo checks the request signature ("w_rid" over the other query
// parameters with `mixKey`) and answers a wrong one as the platform does
// (code -352). Fetch n hands out the token "stand-in-token-<n>" and a server
// list whose last entry is the stream (the entries before it point at a
// closed port; SetServerList changes that). The stream answers the auth packet
// and heartbeats with the platform's own reply bytes.

#include "RecordedRequest.h"
#include "StandInHttpServer.h"
#include "StandInWebSocketServer.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class StandInLiveServer {
public:
    struct Options {
        std::string mixKey = "ea1db124af3c7062474693fa704f4ff8";
        std::string danmuHost = "127.0.0.1";  // host written into the server list
    };
    // One packet, header in host order.
    struct Packet {
        uint32_t totalSize = 0;
        uint16_t headerSize = 0;
        uint16_t version = 0;
        uint32_t operation = 0;
        uint32_t sequence = 0;
        std::string body{};
    };
    // One data frame a client sent, with its packets.
    struct ClientFrame {
        std::chrono::steady_clock::time_point arrival;
        bool binary = true;
        std::string payload{};
        std::vector<Packet> packets{};
        size_t connection = 0;
    };

    static constexpr const char* kDanmuInfoPath = "/xlive/web-room/v1/index/getDanmuInfo";
    static constexpr const char* kRoomEntryPath = "/xlive/web-room/v1/index/roomEntryAction";

    StandInLiveServer();
    explicit StandInLiveServer(Options options);
    StandInLiveServer(const StandInLiveServer&) = delete;
    StandInLiveServer& operator=(const StandInLiveServer&) = delete;

    StandInHttpServer& Platform() { return platform_; }
    StandInWebSocketServer& Stream() { return stream_; }

    // From now on getDanmuInfo takes only requests signed with `mixKey` (the
    // platform changed its keys) and refuses the others with -352.
    void SetMixKey(std::string mixKey);
    // getDanmuInfo fetch `fetch` (1 for the first) gets `reply` instead.
    void ScriptDanmuInfo(size_t fetch, StandInHttpServer::Reply reply);
    // Every later fetch gets `reply` (a stall, say); nullopt goes back to normal.
    void SetDanmuInfoReply(std::optional<StandInHttpServer::Reply> reply);
    // Closes each connection (normal close) right after its auth packet, by
    // default after answering it, with `answerFirst` false without a word.
    void SetCloseAfterAuth(bool close, bool answerFirst = true);
    // How the stream answers each auth packet: `before` (a frame of its own;
    // empty: none), `reply` (empty: no word), then with `close` a close of the
    // connection with the server's code and reason, `closeAfter` later (0:
    // right after the reply). Heartbeats get their reply unless
    // `answerHeartbeats` is false.
    struct AuthAnswer {
        std::string reply;
        bool close = false;
        uint16_t closeCode = 1000;
        std::string closeReason{};
        std::chrono::milliseconds closeAfter{0};
        std::string before{};
        bool answerHeartbeats = true;
    };
    void SetAuthAnswer(AuthAnswer answer);
    // The server list that later fetches hand out, in order: the stream, or a
    // server at a closed port. Default {Dead, Dead, Stream}.
    enum class Listed { Dead, Stream };
    void SetServerList(std::vector<Listed> servers);
    void SetConnectFault(ConnectFault fault) { stream_.SetConnectFault(fault); }

    static std::string TokenOf(size_t fetch) { return "stand-in-token-" + std::to_string(fetch); }
    std::vector<RecordedRequest> DanmuInfoRequests() const;
    size_t BadSignatures() const;

    std::vector<ClientFrame> Frames() const;
    // Client packets of one operation (7 auth, 2 heartbeat) with their frame's arrival.
    std::vector<std::pair<std::chrono::steady_clock::time_point, Packet>> Packets(uint32_t operation) const;
    bool WaitForPackets(uint32_t operation, size_t count, std::chrono::milliseconds timeout) const;
    // Sends bytes as one binary frame to every open connection.
    size_t Push(std::string bytes) { return stream_.Push(std::move(bytes), true); }

    // One packet: totalSize = 16 + body, headerSize 16.
    static std::string Encode(std::string_view body, uint32_t operation, uint16_t version = 0, uint32_t sequence = 0);
    // The packets back to back in `bytes`; stops at the first that does not fit.
    static std::vector<Packet> Decode(std::string_view bytes);
    // The platform's answers as captured: auth reply {"code":0}, heartbeat reply.
    static const std::string& AuthReply();
    // An auth reply as the platform sends a refusal: {"code":<code>}.
    static std::string AuthReplyWithCode(int code);
    static const std::string& HeartbeatReply();

private:
    StandInHttpServer::Reply AnswerDanmuInfo(const RecordedRequest& request);
    std::vector<StandInWebSocketServer::Outgoing> AnswerFrame(const StandInWebSocketServer::Frame& frame,
                                                              StandInWebSocketServer::Connection& connection);

    const Options options_;
    mutable std::mutex mutex_;
    std::string mixKey_;  // the key getDanmuInfo takes
    size_t fetches_ = 0;
    size_t badSignatures_ = 0;
    std::map<size_t, StandInHttpServer::Reply> scripted_;
    std::optional<StandInHttpServer::Reply> override_;
    AuthAnswer authAnswer_{.reply = AuthReply()};
    std::vector<Listed> servers_{Listed::Dead, Listed::Dead, Listed::Stream};
    StandInWebSocketServer stream_;
    StandInHttpServer platform_;
};
