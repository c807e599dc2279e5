#pragma once

// The connection of one robot run to the live message stream of the
// configured room: fetches the signed danmu server list and token, connects
// over TLS 1.3 and WebSocket to "/sub" of the last listed server, sends the
// auth packet and, once it is accepted, a heartbeat every 25 s, hands every
// received message to the parsing pool, reports the room entry and the
// robot's presence, and reconnects at most 5 times in a row after 1, 2, 4, 8
// and 16 s. Each try fetches a new token and takes the next server of the
// list (wrapping around).
//
// A missed deadline of the link (LiveLink), a refused auth (op 8 with a code
// other than 0), a failed server-list fetch, a failed connect or a close is a
// failed try; only a proven connection gives the budget back. When the
// budget is spent the run ends and EndReason() says why.
//
// One session per run: the robot thread creates it with std::make_shared and
// calls start(), which runs the session's own I/O context on that thread
// until the session stops. Every handler runs there, one at a time, and the
// link state is theirs alone. stop() may come from any thread, also before
// start() or while it is starting; it ends the run in any case. When start()
// returns, every socket, timer and pending handler of its loop is gone and
// the offline report has been sent. The name lookups and the server-list
// request run where nothing waits for them: a lookup that hangs never holds
// a stop back, and an answer that comes after the run is dropped. Each
// try's request is signed once the mix key is at hand; its refresh, too, is
// nothing the loop waits for. A try whose request is refused for its key
// (-352: the platform changed its keys) signs it again, once, with the key
// the account gives now.

#include "BiliApiUtil.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// One danmu server as the server list gives it; host and wss_port are used.
struct DanmuHostEntry {
    std::string host;
    std::int32_t port = 0;
    std::int32_t wss_port = 0;
};

// Where a run is; each stage is announced as it begins.
enum class LiveSessionStage {
    ServerList,  // the getDanmuInfo request is out
    Resolving,   // resolving the danmu server's name
    Connecting,  // TCP connect
    TlsHandshake,
    WebSocketHandshake,
    Authenticating,  // the auth packet is being written
    Reading,         // the auth packet is written: the read loop runs
    ReconnectWait,   // the back-off timer runs
};

// Where the current connection stands. Each state that waits has the link
// timer as its deadline: the auth reply within authReplyLimit of the written
// auth packet, each heartbeat's reply by the time the next one is due. Once a
// heartbeat is out, any frame holding a packet of the stream (a message, a
// reply) answers it as its reply does: a connection that delivers messages
// is alive; bytes that hold no such packet prove nothing.
enum class LiveLink {
    Down,                // no connection: before the start, in the back-off wait, after the end
    Connecting,          // server list, lookup, TCP, TLS and WebSocket handshakes, auth write; each step bounded
    AuthSent,            // the auth packet is written; its reply is due within authReplyLimit
    Accepted,            // the auth was accepted; the first heartbeat is due
    FirstHeartbeatSent,  // ... and is out: its reply (or any packet) is due by the next heartbeat
    Proven,              // a heartbeat of this connection was answered (the budget is back); the next is due
    HeartbeatSent,       // a later heartbeat is out: its reply (or any packet) is due by the next heartbeat
};

// A connection whose auth was accepted and that has missed no deadline since.
constexpr bool IsLinked(LiveLink link) { return link >= LiveLink::Accepted; }

// Why a run ended; Stopped unless it ended by itself.
struct LiveSessionEnd {
    enum class Kind {
        Stopped,         // stop() was called
        NoServerList,    // the tries ran out; the last getDanmuInfo fetch failed
        AuthRefused,     // ... the last auth was refused with `code`
        ClosedByServer,  // ... the server closed the last connection early (`code`: its close code, 0 none)
        Unreachable,     // ... the last try reached no danmu server
        Unanswered,      // ... the server left the last auth or heartbeat unanswered past its deadline
    };
    Kind kind = Kind::Stopped;
    int code = 0;
};

struct LiveSessionOptions {
    std::chrono::milliseconds heartbeatInterval{25000};  // also each heartbeat reply's deadline
    std::chrono::milliseconds authReplyLimit{5000};      // from the written auth packet to its reply
    std::chrono::milliseconds baseReconnectDelay{1000};  // doubled per attempt
    std::chrono::milliseconds maxReconnectDelay{30000};
    int maxReconnectAttempts = 5;
    std::chrono::milliseconds connectLimit{30000};          // name resolution, TCP connect, then the TLS handshake
    std::chrono::milliseconds handshakeLimit{30000};        // WebSocket opening handshake
    std::chrono::milliseconds closeLimit{3000};             // WebSocket closing handshake at stop
    std::chrono::milliseconds serverListStageLimit{30000};  // each stage of the getDanmuInfo request
    // Called on the robot thread as each stage begins (diagnostics, tests).
    std::function<void(LiveSessionStage)> onStage;
    // Called on the robot thread when the link turns linked (auth accepted)
    // or stops being so (the connection failed, or the run ends).
    std::function<void(bool linked)> onLinked;
};

class BiliLiveSession : public std::enable_shared_from_this<BiliLiveSession> {
public:
    using Stage = LiveSessionStage;
    using Options = LiveSessionOptions;

    // Presence of the robot account in the room, reported to the maker's
    // server. The layer that owns the maker client sets the hook at start-up;
    // `done` is called once with true when the server accepted it.
    enum class PresenceAction { Login, Offline };
    using PresenceDone = std::function<void(bool accepted)>;
    using PresenceSignature = void(PresenceAction action, std::uint64_t uid, const std::string& roomId,
                                   PresenceDone done);
    using PresenceHook = std::function<PresenceSignature>;
    static void SetPresenceHook(PresenceHook hook);

    // Sees every JSON text the session receives, of any kind, with its "cmd"
    // name (the log uploader). Installed by the start-up wiring; empty: none.
    // Called on the robot thread and on TBB workers at once, so it must not
    // block; it is taken once per received frame.
    static void SetReceivedTextHook(BiliApiUtil::TextSink hook);

    explicit BiliLiveSession(Options options = {});
    ~BiliLiveSession();
    BiliLiveSession(const BiliLiveSession&) = delete;
    BiliLiveSession& operator=(const BiliLiveSession&) = delete;

    // Runs the whole session on the calling thread; returns when it stopped.
    void start();
    // Any thread, any number of times; the first call ends the run.
    void stop();
    // Why the run ended; read on the robot thread once start() has returned.
    LiveSessionEnd EndReason() const { return end_; }

private:
    using WebSocket = boost::beast::websocket::stream<boost::asio::ssl::stream<boost::beast::tcp_stream>>;
    using error_code = boost::beast::error_code;

    // Everything bound to the session's I/O context; destroyed as a whole at
    // the end of the run, the context last, which also drops every pending
    // handler and with it their references to the session.
    struct Loop {
        boost::asio::io_context ioContext;
        boost::asio::executor_work_guard<boost::asio::io_context::executor_type> workGuard{ioContext.get_executor()};
        boost::asio::steady_timer linkTimer{ioContext};  // the deadline of the link's current wait
        boost::asio::steady_timer reconnectTimer{ioContext};
        boost::asio::steady_timer closeTimer{ioContext};
        std::unique_ptr<WebSocket> ws;
    };
    // The way into the run's loop from other threads (stop(), the lookups'
    // answers); closed (null) before the loop goes.
    struct Door {
        std::mutex mutex;
        boost::asio::io_context* loop = nullptr;
    };
    // Queues `step` on the loop if the run and the session are still there.
    // Any thread; never inline: a step may stop the run, which comes back here.
    static void OnLoop(const std::shared_ptr<Door>& door, const std::weak_ptr<BiliLiveSession>& session,
                       std::function<void(BiliLiveSession&)> step);

    // Connection chain, in the order it runs. `generation` names the stream a
    // completion belongs to; completions of a replaced stream are ignored.
    void recreate_websocket();
    void connect();
    void on_resolve(std::uint64_t generation, error_code ec, boost::asio::ip::tcp::resolver::results_type results);
    void on_connect(std::uint64_t generation, error_code ec, boost::asio::ip::tcp::endpoint endpoint);
    void on_ssl_handshake(std::uint64_t generation, error_code ec);
    void on_handshake(std::uint64_t generation, error_code ec);
    void on_auth(std::uint64_t generation, error_code ec, std::size_t bytesWritten);
    void do_read();
    void on_read(std::uint64_t generation, error_code ec, std::size_t bytesRead);
    // The server's answer to the auth; false when it refused it and the
    // connection is given up.
    bool on_auth_reply(std::string_view body);
    // A frame holding a live packet came: after a heartbeat went out, it answers it.
    void on_frame();
    void on_read_error(const error_code& ec);
    void arm_link_timer(std::chrono::milliseconds after);
    // The link's deadline: a missed reply fails the try, else the next heartbeat goes out.
    void on_link_timer(std::uint64_t generation, error_code ec);
    void do_ping();
    void on_write(std::uint64_t generation, error_code ec, std::size_t bytesWritten);
    // The checks every chain step makes first; false when it must not go on.
    bool ChainStepMayProceed(std::uint64_t generation, const error_code& ec, const char* step);

    // Server list, reconnection, room entry, presence.
    // One try: a fresh server list and token, then the connection chain.
    void new_try();
    // The try's signed getDanmuInfo request, once the mix key is at hand;
    // `signedAgain` after a refusal of the key before.
    void fetch_server_list(const std::string& mixKey, bool signedAgain);
    // The request was refused for `refusedKey`: fetches again with the
    // renewed key, or fails the try when there is none.
    void sign_again(const std::string& refusedKey);
    bool on_room_info(const std::string& body, int status);
    // The try's server list could not be had.
    void fail_server_list();
    // The current try failed (`failure_` says how): the next one after the
    // back-off, or the end of the run once the budget is spent.
    void schedule_reconnect();
    void on_reconnect_timer(error_code ec);
    void send_room_entry_action() const;

    // Stop, on the loop.
    void do_stop();
    void FinishLoop();
    void TearDown();

    void Announce(Stage stage) const;
    void SetLink(LiveLink link);

    const Options options_;
    // Shared with the server-list request, which may outlive the session.
    const std::shared_ptr<boost::asio::ssl::context> sslContext_;
    std::unique_ptr<Loop> loop_;
    const std::shared_ptr<Door> door_ = std::make_shared<Door>();
    boost::beast::flat_buffer buffer_;
    std::vector<DanmuHostEntry> hostList_;
    DanmuHostEntry server_;             // the server of the current connection
    std::size_t connectionsTried_ = 0;  // connect() calls of this run; picks the server
    LiveLink link_ = LiveLink::Down;    // the robot thread's alone
    LiveSessionEnd failure_;            // what went wrong with the current try
    LiveSessionEnd end_;                // why the run ended
    std::string token_;
    std::vector<std::uint8_t> authPacket_;       // alive until its write completes
    std::vector<std::uint8_t> heartbeatPacket_;  // the same bytes every time
    bool writingHeartbeat_ = false;
    std::uint64_t generation_ = 0;
    std::atomic<bool> stopped_{true};
    std::atomic<bool> stopRequested_{false};
    int reconnectAttempts_ = 0;  // failed tries since the start or the last proven connection
};
