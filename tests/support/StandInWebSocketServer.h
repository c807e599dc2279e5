#pragma once

// A scripted WebSocket server on 127.0.0.1 for tests: TLS (1.2 and 1.3) with
// TestPki's server certificate, or plain; an ephemeral port; its own thread.
// It upgrades requests for one path (others get 404), records every data
// frame a client sends and each upgrade request, and answers through a
// callback. It knows no application protocol: tests build theirs on top.
//
//   StandInWebSocketServer server;  // path "/sub"
//   server.OnMessage([](const StandInWebSocketServer::Frame& f, StandInWebSocketServer::Connection&) {
//       return std::vector<StandInWebSocketServer::Outgoing>{{.payload = f.payload}};  // echo
//   });
//   ... client connects to server.Url() ...
//   ASSERT_TRUE(server.WaitForFrames(1, std::chrono::seconds(5)));
//   server.Push(bytes);  // to every open connection
//
// Callbacks run on the server thread. The destructor stops the thread and
// closes every socket.

#include "RecordedRequest.h"
#include "StandInTransport.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class StandInWebSocketServer {
public:
    struct Frame {
        std::chrono::steady_clock::time_point arrival;
        bool binary = true;     // opcode binary, else text
        std::string payload{};  // raw bytes
        size_t connection = 0;  // Connection::Id() of the sender
    };
    struct Outgoing {
        std::string payload{};
        bool binary = true;
    };
    // One upgraded client, as seen from a callback on the server thread.
    class Connection {
    public:
        virtual ~Connection() = default;
        virtual size_t Id() const = 0;  // 1, 2, ... in order of upgrade
        virtual const RecordedRequest& Upgrade() const = 0;
        virtual void Send(Outgoing message) = 0;
        virtual void Close() = 0;  // a normal WebSocket close after what is queued
        // A close with the server's own code and reason ("4001 kicked"),
        // queued `after` from now (at once: after what is queued).
        virtual void CloseWith(uint16_t code, std::string reason, std::chrono::milliseconds after = {}) = 0;
    };
    using MessageHandler = std::function<std::vector<Outgoing>(const Frame&, Connection&)>;

    explicit StandInWebSocketServer(std::string path = "/sub", StandInOptions options = {});
    ~StandInWebSocketServer();
    StandInWebSocketServer(const StandInWebSocketServer&) = delete;
    StandInWebSocketServer& operator=(const StandInWebSocketServer&) = delete;

    // Called for every data frame a client sends; the replies go back to it in order.
    void OnMessage(MessageHandler handler);
    // Each connection is closed (normal WebSocket close) once it has sent
    // `count` data frames (answers to the last one go out first); 0 = never.
    void CloseAfterMessages(size_t count);
    // Each connection stops reading once it has received `count` data frames
    // (answers to the last one still go out): what the client sends after
    // them, its close included, goes unanswered; 0 = never.
    void DeafAfterMessages(size_t count);
    void SetConnectFault(ConnectFault fault);

    // Sends to every open connection; returns how many there were. A
    // connection counts once the server has sent its handshake reply: a client
    // may see its handshake done a moment earlier (WaitForConnections first).
    size_t Push(std::string payload, bool binary = true);
    // Closes every open connection: a normal WebSocket close, or with
    // `abrupt` the TCP socket at once.
    void CloseAll(bool abrupt = false);

    uint16_t Port() const;
    std::string Host() const { return "127.0.0.1"; }
    const std::string& Path() const;
    std::string Url() const;  // "wss://127.0.0.1:<port><path>" ("ws://" when plain)

    std::vector<Frame> Frames() const;
    bool WaitForFrames(size_t count, std::chrono::milliseconds timeout) const;
    std::vector<RecordedRequest> Upgrades() const;  // one per successful upgrade
    size_t Connections() const;                     // upgrades so far
    size_t OpenConnections() const;                 // upgraded and not closed yet
    bool WaitForConnections(size_t count, std::chrono::milliseconds timeout) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
