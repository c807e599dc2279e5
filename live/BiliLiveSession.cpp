#include "BiliLiveSession.h"

#include "BiliApiUtil.h"
#include "BiliRequestHeader.h"
#include "BilibiliConfig.h"
#include "Endpoints.h"
#include "GetSession.h"
#include "Hook.h"
#include "HttpClient.h"
#include "IoManager.h"
#include "JsonErrorText.h"
#include "LogThrottle.h"
#include "Logger.h"
#include "PlatformRequest.h"
#include "ProcessingMessageThreadPool.h"
#include "TlsClientContext.h"
#include "WbiSign.h"

#include <fmt/format.h>
#include <boost/asio/post.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <thread>
#include <unordered_map>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

namespace {

Hook<BiliLiveSession::PresenceSignature>& Presence()
{
    static auto* const hook = new Hook<BiliLiveSession::PresenceSignature>;
    return *hook;
}

Hook<void(std::string_view, std::string_view)>& ReceivedText()
{
    static auto* const hook = new Hook<void(std::string_view, std::string_view)>;
    return *hook;
}

// TLS 1.3 only, and the server is verified like every other peer.
asio::ssl::context MakeLiveTlsContext()
{
    auto context = Tls::MakeClientContext(Endpoints::Get().ExtraCaFile(), asio::ssl::context::tls_client);
    SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_3_VERSION);
    SSL_CTX_set_max_proto_version(context.native_handle(), TLS1_3_VERSION);
    return context;
}

// "1", "16", "0.05": a delay in seconds as the log shows it.
std::string Seconds(std::chrono::milliseconds delay) { return fmt::format("{:g}", delay.count() / 1000.0); }

// The log says how the maker's server took the report.
void ReportPresence(BiliLiveSession::PresenceAction action)
{
    const bool login = action == BiliLiveSession::PresenceAction::Login;
    const char* what = login ? "login" : "offline";
    const auto& platform = BilibiliConfig::GetInstance();
    const std::uint64_t uid = platform.GetUid();
    auto done = [login, uid](bool accepted) {
        if (accepted) {
            LOG_INFO("✓ Async {} successful: UID={}", login ? "login" : "Offline", uid);
        } else {
            LOG_ERROR(login ? "Async login failed during on_auth" : "Async offline report failed");
        }
    };
    try {
        if (!Presence().Call(action, uid, std::to_string(platform.GetRoomId()), std::move(done)))
            LOG_DEBUG("No presence hook set; {} not reported", what);
    } catch (const std::exception& e) {
        LOG_ERROR("The {} presence report could not be sent: {}", what, e.what());
    }
}

}  // namespace

void BiliLiveSession::SetPresenceHook(PresenceHook hook) { Presence().Set(std::move(hook)); }

void BiliLiveSession::SetReceivedTextHook(BiliApiUtil::TextSink hook) { ReceivedText().Set(std::move(hook)); }

BiliLiveSession::BiliLiveSession(Options options)
    : options_(std::move(options)),
      sslContext_(std::make_shared<asio::ssl::context>(MakeLiveTlsContext())),
      loop_(std::make_unique<Loop>())
{
    door_->loop = &loop_->ioContext;
    BiliApiUtil::Pack("{}", static_cast<std::uint32_t>(PacketOperation::Heartbeat), heartbeatPacket_);
}

BiliLiveSession::~BiliLiveSession() { TearDown(); }

// ---- start and stop ----

void BiliLiveSession::start()
{
    if (!stopped_) {
        LOG_ERROR("BiliLiveSession is already running");
        return;
    }
    if (!loop_) {
        LOG_ERROR("BiliLiveSession has already run; a new run needs a new session");
        return;
    }
    stopped_ = false;
    // stop() raises its flag before it lowers `stopped_`: one of us sees the other.
    if (stopRequested_) {
        stopped_ = true;
        LOG_WARNING("BiliLiveSession was stopped before it started");
        TearDown();
        return;
    }

    asio::post(loop_->ioContext, [self = shared_from_this()] { self->new_try(); });
    for (;;) {
        try {
            loop_->ioContext.run();
            break;
        } catch (const std::exception& e) {
            LOG_ERROR("Live session handler failed: {}", e.what());
        }
    }
    stopped_ = true;
    ReportPresence(PresenceAction::Offline);
    TearDown();
}

void BiliLiveSession::stop()
{
    LOG_INFO("BiliLiveSession::stop() called.");
    if (stopRequested_.exchange(true)) {
        LOG_WARNING("stop 已执行，跳过");
        return;
    }
    stopped_ = true;
    OnLoop(door_, weak_from_this(), [](BiliLiveSession& self) { self.do_stop(); });
}

void BiliLiveSession::OnLoop(const std::shared_ptr<Door>& door, const std::weak_ptr<BiliLiveSession>& session,
                             std::function<void(BiliLiveSession&)> step)
{
    std::lock_guard lock(door->mutex);
    if (!door->loop) return;
    asio::post(*door->loop, [session, step = std::move(step)] {
        if (auto self = session.lock()) step(*self);
    });
}

void BiliLiveSession::do_stop()
{
    auto& loop = *loop_;
    SetLink(LiveLink::Down);
    loop.reconnectTimer.cancel();
    loop.linkTimer.cancel();
    if (loop.ws && loop.ws->is_open()) {
        // The closing handshake gets a short bound of its own; a peer that
        // never answers cannot hold the run (and the offline report) back.
        loop.ws->set_option(
            websocket::stream_base::timeout{options_.closeLimit, websocket::stream_base::none(), false});
        loop.ws->async_close(websocket::close_code::normal, [self = shared_from_this()](error_code ec) {
            if (ec == asio::error::operation_aborted) {
                LOG_INFO("BiliLiveSession on_close: Operation aborted (expected during shutdown).");
            } else if (ec) {
                LOG_ERROR("{}: {}", "\"BiliLiveSession on_close error: \" + ec.message()",
                          "BiliLiveSession on_close error: " + ec.message());
            } else {
                LOG_ERROR("BiliLiveSession WebSocket connection closed gracefully.");
            }
            self->FinishLoop();
        });
        LOG_DEBUG("WebSocket async_close initiated.");
        loop.closeTimer.expires_after(options_.closeLimit * 2);
        loop.closeTimer.async_wait([self = shared_from_this()](error_code ec) {
            if (ec) return;
            LOG_WARNING("The WebSocket close did not complete in time");
            self->FinishLoop();
        });
    } else {
        LOG_WARNING("WebSocket is not open, no need to async_close.");
        FinishLoop();
    }
    LOG_DEBUG("BiliLiveSession::stop() finished initiating shutdown.");
}

void BiliLiveSession::FinishLoop()
{
    loop_->closeTimer.cancel();
    loop_->workGuard.reset();
    loop_->ioContext.stop();
}

void BiliLiveSession::TearDown()
{
    {
        std::lock_guard lock(door_->mutex);
        door_->loop = nullptr;
    }
    // The stream and timers go first, then the context with every handler
    // still queued.
    loop_.reset();
}

void BiliLiveSession::Announce(Stage stage) const
{
    if (options_.onStage) options_.onStage(stage);
}

void BiliLiveSession::SetLink(LiveLink link)
{
    const bool wasLinked = IsLinked(link_);
    link_ = link;
    if (IsLinked(link) != wasLinked && options_.onLinked) options_.onLinked(IsLinked(link));
}

// ---- the connection chain ----

void BiliLiveSession::recreate_websocket()
{
    auto& ws = loop_->ws;
    if (ws) {
        // No closing handshake here: it would have no time limit, and the
        // connection is being given up anyway.
        error_code ec;
        beast::get_lowest_layer(*ws).socket().close(ec);
        if (ec) {
            LOG_WARNING("{}: {}", "\"Error closing WebSocket during recreation: \" + ec.message()",
                        "Error closing WebSocket during recreation: " + ec.message());
        }
    }
    ++generation_;
    writingHeartbeat_ = false;
    ws = std::make_unique<WebSocket>(asio::make_strand(loop_->ioContext), *sslContext_);
    LOG_WARNING("WebSocket object recreated for new connection attempt");
}

void BiliLiveSession::connect()
{
    buffer_.consume(buffer_.size());
    // The last listed server first, then one further per reconnection, so
    // that one dead server cannot use up the whole budget. The list is never
    // empty: an empty list fails the fetch.
    server_ = hostList_[(hostList_.size() - 1 + connectionsTried_++) % hostList_.size()];
    failure_ = {LiveSessionEnd::Kind::Unreachable};
    Announce(Stage::Resolving);
    arm_link_timer(options_.connectLimit);  // the lookup has no deadline of its own
    // The system resolver may take minutes to give up, and an Asio resolver
    // would tie its thread to the loop, whose end waits for it: the lookup
    // runs on a thread of its own that nothing joins.
    std::thread([door = door_, session = weak_from_this(), host = server_.host, port = std::to_string(server_.wss_port),
                 generation = generation_] {
        asio::io_context context;  // the lookup runs right here, on this thread
        error_code ec;
        auto results = asio::ip::tcp::resolver(context).resolve(host, port, ec);
        OnLoop(door, session, [=](BiliLiveSession& self) { self.on_resolve(generation, ec, results); });
    }).detach();
}

bool BiliLiveSession::ChainStepMayProceed(std::uint64_t generation, const error_code& ec, const char* step)
{
    if (generation != generation_) return false;  // a replaced stream's completion
    // The try was given up (a lookup answering past its limit): the next one connects.
    if (link_ == LiveLink::Down) return false;
    if (ec) {
        LOG_ERROR("{}: {}", "ec.message()", ec.message());
        schedule_reconnect();
        return false;
    }
    if (stopped_) {
        LOG_WARNING("BiliLiveSession is stopped, {} returning.", step);
        return false;
    }
    return true;
}

void BiliLiveSession::on_resolve(std::uint64_t generation, error_code ec, asio::ip::tcp::resolver::results_type results)
{
    if (!ChainStepMayProceed(generation, ec, "on_resolve")) return;
    loop_->linkTimer.cancel();
    auto& tcp = beast::get_lowest_layer(*loop_->ws);
    tcp.expires_after(options_.connectLimit);
    Announce(Stage::Connecting);
    tcp.async_connect(results,
                      beast::bind_front_handler(&BiliLiveSession::on_connect, shared_from_this(), generation_));
}

void BiliLiveSession::on_connect(std::uint64_t generation, error_code ec, asio::ip::tcp::endpoint)
{
    if (!ChainStepMayProceed(generation, ec, "on_connect")) return;
    auto& ws = *loop_->ws;
    beast::get_lowest_layer(ws).expires_after(options_.connectLimit);  // now bounds the TLS handshake
    if (!Tls::PrepareStream(ws.next_layer(), server_.host, ec)) {
        LOG_ERROR("{}: {}", "ec.message()", ec.message());
        schedule_reconnect();
        return;
    }
    Announce(Stage::TlsHandshake);
    ws.next_layer().async_handshake(
        asio::ssl::stream_base::client,
        beast::bind_front_handler(&BiliLiveSession::on_ssl_handshake, shared_from_this(), generation_));
}

void BiliLiveSession::on_ssl_handshake(std::uint64_t generation, error_code ec)
{
    if (!ChainStepMayProceed(generation, ec, "on_ssl_handshake")) return;
    auto& ws = *loop_->ws;
    beast::get_lowest_layer(ws).expires_never();
    ws.set_option(websocket::stream_base::timeout{options_.handshakeLimit, websocket::stream_base::none(), false});
    ws.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
        for (const auto& [name, value] : BiliRequestHeader::GetInstance().Headers(BiliRequestKind::LiveWebSocket))
            request.set(name, value);
    }));
    // Packets are binary data: a text message must be valid UTF-8, and the
    // packet header is not.
    ws.binary(true);
    Announce(Stage::WebSocketHandshake);
    ws.async_handshake(fmt::format("{}:{}", server_.host, server_.wss_port), "/sub",
                       beast::bind_front_handler(&BiliLiveSession::on_handshake, shared_from_this(), generation_));
}

void BiliLiveSession::on_handshake(std::uint64_t generation, error_code ec)
{
    if (!ChainStepMayProceed(generation, ec, "on_handshake")) return;
    const BiliCookie cookie = BiliRequestHeader::GetInstance().GetCookie();
    // nlohmann's object keeps its members in key order: buvid, key, platform,
    // protover, roomid, type, uid.
    const nlohmann::json auth = {
        {"roomid", BilibiliConfig::GetInstance().GetRoomId()},
        {"uid", cookie.GetDedeUserID()},
        {"protover", 3},
        {"platform", "web"},
        {"type", 2},
        {"buvid", cookie.GetBuvid3()},
        {"key", token_},
    };
    BiliApiUtil::Pack(auth.dump(), static_cast<std::uint32_t>(PacketOperation::Auth), authPacket_);
    Announce(Stage::Authenticating);
    loop_->ws->async_write(asio::buffer(authPacket_),
                           beast::bind_front_handler(&BiliLiveSession::on_auth, shared_from_this(), generation_));
}

void BiliLiveSession::on_auth(std::uint64_t generation, error_code ec, std::size_t)
{
    if (!ChainStepMayProceed(generation, ec, "on_auth")) return;
    Announce(Stage::Reading);
    // From here on an end of the connection is the server's doing.
    failure_ = {LiveSessionEnd::Kind::ClosedByServer};
    SetLink(LiveLink::AuthSent);
    arm_link_timer(options_.authReplyLimit);
    do_read();
    // The heartbeat, the room entry and the presence wait for the server's
    // answer to the auth (on_auth_reply): a refused connection reports neither.
}

// ---- established: read loop and heartbeat ----

void BiliLiveSession::do_read()
{
    loop_->ws->async_read(buffer_,
                          beast::bind_front_handler(&BiliLiveSession::on_read, shared_from_this(), generation_));
}

void BiliLiveSession::on_read(std::uint64_t generation, error_code ec, std::size_t)
{
    if (generation != generation_) return;
    if (ec == asio::error::operation_aborted) {
        LOG_INFO("BiliLiveSession on_read: Operation aborted (expected during shutdown).");
        return;
    }
    if (ec == websocket::error::closed && stopped_) {
        LOG_INFO("BiliLiveSession on_read: WebSocket closed during shutdown.");
        return;
    }
    if (ec) {
        on_read_error(ec);
        return;
    }
    if (stopped_) {
        LOG_WARNING("BiliLiveSession is stopped, on_read returning.");
        return;
    }

    const auto data = buffer_.data();
    const std::span<const std::uint8_t> frame(static_cast<const std::uint8_t*>(data.data()), data.size());
    // The codec notes the auth reply in its one walk of the frame, before
    // any body is decoded: it holds also when decoding fails.
    BiliApiUtil::FrameControl control;
    try {
        // One copy of the hook for the whole frame.
        const BiliApiUtil::TextSink hook = ReceivedText().Get();
        for (auto& item : BiliApiUtil::Unpack(frame, hook, {}, &control))
            ProcessingMessageThreadPool::GetInstance().AddTask(std::move(item));
    } catch (const std::exception& e) {
        // Per frame: a stream that keeps failing must not fill the log at its rate.
        LOG_THROTTLED(LogLevel::Error, "A received frame could not be decoded: {}", e.what());
    }
    buffer_.consume(buffer_.size());

    if (control.authReply && !on_auth_reply(*control.authReply)) {
        schedule_reconnect();
        return;
    }
    // Bytes that hold no packet of the stream's own are no sign of the server.
    if (control.livePacket) on_frame();
    do_read();
}

void BiliLiveSession::on_read_error(const error_code& ec)
{
    if (ec == websocket::error::closed) {
        const auto& reason = loop_->ws->reason();
        failure_ = {LiveSessionEnd::Kind::ClosedByServer, static_cast<int>(reason.code)};
        // The server's own words, cut short: they name the cause ("kicked").
        LOG_ERROR("BiliLiveSession on_read: WebSocket closed by the server (code {} {}), attempting reconnect.",
                  static_cast<int>(reason.code), std::string(reason.reason.substr(0, 64)));
    } else {
        LOG_ERROR("{}: {}", "\"Read error: \" + ec.message()", "Read error: " + ec.message());
    }
    schedule_reconnect();
}

bool BiliLiveSession::on_auth_reply(std::string_view body)
{
    // Only the answer to this connection's auth counts, and only once.
    if (link_ != LiveLink::AuthSent) return true;
    const auto reply = nlohmann::json::parse(body, nullptr, false);
    if (!reply.is_object() || !reply.contains("code") || !reply["code"].is_number_integer()) {
        // Neither accepted nor refused: the auth's deadline still runs. Per
        // packet, so at most a line a second.
        LOG_THROTTLED(LogLevel::Warning, "The live server's auth reply holds no code");
        return true;
    }
    const int code = reply["code"].get<int>();
    if (code != 0) {
        LOG_ERROR("The live server refused the auth (code {})", code);
        failure_ = {LiveSessionEnd::Kind::AuthRefused, code};
        return false;
    }
    LOG_INFO("The live server accepted the auth");
    SetLink(LiveLink::Accepted);
    arm_link_timer(options_.heartbeatInterval);  // the first heartbeat
    send_room_entry_action();
    ReportPresence(PresenceAction::Login);
    return true;
}

void BiliLiveSession::on_frame()
{
    // The heartbeat's reply or any other frame: after a silence, a server
    // that delivers messages again keeps its connection, and with it the
    // messages that follow.
    switch (link_) {
    case LiveLink::FirstHeartbeatSent:
        // Accepted and kept until its first heartbeat was answered: a server
        // that kicks the robot at once never gets here, nor one that sends
        // frames (a heartbeat reply too) only before it was asked for one.
        SetLink(LiveLink::Proven);
        reconnectAttempts_ = 0;
        LOG_WARNING("WebSocket connection fully established, reconnection counter reset");
        break;
    case LiveLink::HeartbeatSent: SetLink(LiveLink::Proven); break;
    default: break;  // unasked: proves nothing
    }
}

void BiliLiveSession::arm_link_timer(std::chrono::milliseconds after)
{
    loop_->linkTimer.expires_after(after);
    loop_->linkTimer.async_wait(
        beast::bind_front_handler(&BiliLiveSession::on_link_timer, shared_from_this(), generation_));
}

void BiliLiveSession::on_link_timer(std::uint64_t generation, error_code ec)
{
    if (generation != generation_ || ec == asio::error::operation_aborted || stopped_) return;
    if (ec) {
        LOG_ERROR("The live connection's timer failed: {}", ec.message());
        schedule_reconnect();
        return;
    }
    switch (link_) {
    case LiveLink::AuthSent:
        LOG_ERROR("The live server did not answer the auth within {} seconds", Seconds(options_.authReplyLimit));
        failure_ = {LiveSessionEnd::Kind::Unanswered};
        schedule_reconnect();
        return;
    case LiveLink::FirstHeartbeatSent:
    case LiveLink::HeartbeatSent:
        LOG_ERROR("The live server did not answer the heartbeat within {} seconds",
                  Seconds(options_.heartbeatInterval));
        failure_ = {LiveSessionEnd::Kind::Unanswered};
        schedule_reconnect();
        return;
    case LiveLink::Accepted: SetLink(LiveLink::FirstHeartbeatSent); break;
    case LiveLink::Proven: SetLink(LiveLink::HeartbeatSent); break;
    case LiveLink::Connecting:  // armed only while the server's name resolves; its late answer is dropped
        LOG_ERROR("The danmu server's name did not resolve within {} seconds", Seconds(options_.connectLimit));
        schedule_reconnect();
        return;
    case LiveLink::Down: return;
    }
    // Its reply is due when the next one is.
    arm_link_timer(options_.heartbeatInterval);
    do_ping();
}

void BiliLiveSession::do_ping()
{
    if (stopped_) {
        LOG_WARNING("BiliLiveSession is stopped, do_ping returning.");
        return;
    }
    auto& ws = loop_->ws;
    LOG_DEBUG("do_ping");
    if (!ws->is_open()) {
        LOG_WARNING("WebSocket not open for ping, attempting reconnection.");
        schedule_reconnect();
        return;
    }
    if (writingHeartbeat_) {
        LOG_WARNING("The previous heartbeat is still being written; this one is skipped");
        return;
    }
    writingHeartbeat_ = true;
    ws->async_write(asio::buffer(heartbeatPacket_),
                    beast::bind_front_handler(&BiliLiveSession::on_write, shared_from_this(), generation_));
}

void BiliLiveSession::on_write(std::uint64_t generation, error_code ec, std::size_t)
{
    if (generation != generation_) return;
    writingHeartbeat_ = false;
    if (ec == asio::error::operation_aborted) {
        LOG_ERROR("BiliLiveSession on_write: Operation aborted (expected during shutdown).");
        return;
    }
    if (!ec) return;
    if (ec == websocket::error::closed) {
        LOG_ERROR("BiliLiveSession on_write: WebSocket closed (expected during shutdown).");
    } else {
        LOG_ERROR("{}: {}", "ec.message()", ec.message());
    }
    schedule_reconnect();
}

// ---- one try: server list, then the connection ----

void BiliLiveSession::new_try()
{
    SetLink(LiveLink::Connecting);
    recreate_websocket();
    // Signed afresh for every fetch, once the mix key is at hand: at once
    // while it is fresh, else when its refresh answered. Nothing on this loop
    // waits for it, so a stop meanwhile ends the run at once; a key that
    // comes after the run is dropped.
    WithWbiMixKey([door = door_, session = weak_from_this(), generation = generation_](const std::string& mixKey) {
        OnLoop(door, session, [generation, mixKey](BiliLiveSession& self) {
            if (self.stopped_ || generation != self.generation_ || self.link_ != LiveLink::Connecting) return;
            self.fetch_server_list(mixKey, false);
        });
    });
}

void BiliLiveSession::sign_again(const std::string& refusedKey)
{
    // As the first key: nothing on this loop waits for the renewal, and a
    // key that comes after the try or the run is dropped.
    WithRenewedWbiMixKey(refusedKey, [door = door_, session = weak_from_this(),
                                      generation = generation_](std::optional<std::string> mixKey) {
        OnLoop(door, session, [generation, mixKey](BiliLiveSession& self) {
            if (self.stopped_ || generation != self.generation_ || self.link_ != LiveLink::Connecting) return;
            if (mixKey) return self.fetch_server_list(*mixKey, true);
            LOG_WARNING("The server list was refused for its signing key, and there is no other key to sign with");
            self.fail_server_list();
        });
    });
}

void BiliLiveSession::fetch_server_list(const std::string& mixKey, bool signedAgain)
{
    const auto& platform = BilibiliConfig::GetInstance();
    const Url url = platform.GetDanmuSeverConfUrl();
    LOG_DEBUG("{}: {}", "url.GetHost()", url.GetHost());
    LOG_DEBUG("{}: {}", "url.GetPort()", url.GetPort());
    LOG_DEBUG("{}: {}", "url.GetTarget()", url.GetTarget());
    const std::string target = url.GetTargetWithWbiParamSafeQuery(mixKey);
    LOG_DEBUG("{}: {}", "url.GetTargetWithWbiParamSafeQuery()", target);

    using Request = GetSession<http::string_body, http::string_body>;
    // On the shared I/O context, as every platform request: its name lookup
    // is not the loop's to wait for at a stop. The answer comes back to the
    // loop; one that comes after the run is dropped. The TLS context lives
    // as long as the request.
    auto request = Request::Create(
        IoManager::GetInstance().GetIoContext(), *sslContext_,
        [door = door_, session = weak_from_this(), tls = sslContext_, mixKey, signedAgain](Request::Result result) {
            OnLoop(door, session, [result, mixKey, signedAgain](BiliLiveSession& self) {
                if (self.stopped_) return;
                if (!result) LOG_ERROR("Network error during room info retrieval: the request failed");
                if (result && self.on_room_info((*result)->body(), static_cast<int>((*result)->result_int()))) {
                    self.connect();
                    return;
                }
                // Refused for its key (the platform changed its keys): once
                // per try, signed again with the one the account gives now.
                if (result && !signedAgain && RefusesWbiKey((*result)->body())) {
                    self.sign_again(mixKey);
                    return;
                }
                self.fail_server_list();
            });
        });
    BiliRequestHeader::GetInstance().Apply(*request, BiliRequestKind::LiveApiRead, platform.GetRoomId());
    request->SetStageLimit(options_.serverListStageLimit);
    request->SetCompletionThread(CompletionThread::IoThread);
    Announce(Stage::ServerList);
    request->run(url.GetHost(), std::to_string(url.GetPort()), target, 11);
}

void BiliLiveSession::fail_server_list()
{
    // A failed fetch is a failed try like any other, the first one too.
    LOG_ERROR(reconnectAttempts_ == 0 ? "Failed to init room info"
                                      : "Failed to re-initialize room info during reconnection");
    failure_ = {LiveSessionEnd::Kind::NoServerList};
    schedule_reconnect();
}

bool BiliLiveSession::on_room_info(const std::string& body, int status)
{
    if (status != 200) {
        LOG_ERROR("{}: {}", "res.result_int()", status);
        return false;
    }
    try {
        const auto danmuInfoJson = nlohmann::json::parse(body);
        // The stream token is a credential: the dump shows it masked.
        auto logged = danmuInfoJson;
        if (logged.is_object() && logged.contains("data") && logged["data"].is_object() &&
            logged["data"].contains("token"))
            logged["data"]["token"] = "***";
        LOG_DEBUG("{}: {}", "danmuInfoJson.dump(-1)", logged.dump(-1));
        if (danmuInfoJson.at("code").get<int>() != 0) {
            const auto message = danmuInfoJson.contains("message") ? danmuInfoJson["message"] : nlohmann::json();
            LOG_ERROR("{}: {}", "danmuInfoJson[\"message\"].dump(4)", message.dump(4));
            return false;
        }
        const auto& data = danmuInfoJson.at("data");
        std::vector<DanmuHostEntry> hosts;
        for (const auto& item : data.at("host_list")) {
            hosts.push_back({item.at("host").get<std::string>(), item.at("port").get<std::int32_t>(),
                             item.at("wss_port").get<std::int32_t>()});
        }
        std::string token = data.at("token").get<std::string>();
        if (hosts.empty()) {
            LOG_ERROR("The danmu server list is empty");
            return false;
        }
        hostList_ = std::move(hosts);
        token_ = std::move(token);
        return true;
    } catch (const std::exception& e) {
        // The reply holds the stream token: a cut-short one is named by position only.
        LOG_ERROR("{}: {}", "\"Exception during room info retrieval: \" + std::string(e.what())",
                  "Exception during room info retrieval: " + JsonErrorText(e));
        return false;
    }
}

// ---- reconnection ----

void BiliLiveSession::schedule_reconnect()
{
    if (stopped_) {
        LOG_WARNING("BiliLiveSession is stopped, not attempting reconnection");
        return;
    }
    // The several failures one broken connection produces (a read error and
    // a heartbeat error, say) count once.
    if (link_ == LiveLink::Down) {
        LOG_DEBUG("Reconnection already in progress, skipping duplicate attempt");
        return;
    }
    SetLink(LiveLink::Down);
    beast::get_lowest_layer(*loop_->ws).cancel();
    loop_->linkTimer.cancel();

    const int attempt = ++reconnectAttempts_;
    if (attempt > options_.maxReconnectAttempts) {
        LOG_ERROR("Exceeded maximum reconnection attempts ({}), giving up", options_.maxReconnectAttempts);
        end_ = failure_;
        stop();
        return;
    }
    auto delay = options_.baseReconnectDelay;
    for (int i = 1; i < attempt && delay < options_.maxReconnectDelay; ++i) delay *= 2;
    delay = std::min(delay, options_.maxReconnectDelay);
    LOG_ERROR("Scheduling reconnection attempt {} in {} seconds", attempt, Seconds(delay));
    loop_->reconnectTimer.expires_after(delay);
    loop_->reconnectTimer.async_wait(
        beast::bind_front_handler(&BiliLiveSession::on_reconnect_timer, shared_from_this()));
    Announce(Stage::ReconnectWait);
}

void BiliLiveSession::on_reconnect_timer(error_code ec)
{
    if (ec == asio::error::operation_aborted) {
        LOG_ERROR("Reconnection timer was cancelled");
        return;
    }
    if (ec) {
        // Not a try of its own: the budget counts connections, not timers.
        LOG_ERROR("Reconnection timer error: {}", ec.message());
    }
    if (stopped_) {
        LOG_WARNING("BiliLiveSession stopped during reconnection wait");
        return;
    }
    LOG_ERROR("Attempting reconnection now");
    new_try();
}

// ---- room entry and presence ----

void BiliLiveSession::send_room_entry_action() const
{
    const std::uint64_t roomId = BilibiliConfig::GetInstance().GetRoomId();
    if (roomId == 0) return;
    HttpRequest request;
    request.method = http::verb::post;
    request.url = PlatformRequest::LiveApi("/xlive/web-room/v1/index/roomEntryAction");
    const BiliCookie cookie = BiliRequestHeader::GetInstance().GetCookie();
    const std::unordered_map<std::string, std::string> form = {
        {"room_id", std::to_string(roomId)},
        {"platform", "pc"},
        {"csrf", cookie.GetBiliJct()},
        {"csrf_token", cookie.GetBiliJct()},
    };
    for (const auto& [name, value] : form) {
        request.body += request.body.empty() ? fmt::format("{}={}", UrlEncode(name), UrlEncode(value))
                                             : fmt::format("&{}={}", UrlEncode(name), UrlEncode(value));
    }
    request.SetHeader(http::field::host, request.url.GetHost());
    BiliRequestHeader::GetInstance().Apply(request, BiliRequestKind::LiveFormPost, roomId);
    HttpClient::SendAsync(std::move(request), [roomId](std::optional<HttpResponse> response) {
        if (response && response->statusCode == 200) {
            LOG_INFO("✓ Room entry action reported successfully for room: {}", roomId);
        } else {
            LOG_WARNING("Room entry action report failed or returned non-200 for room: {}", roomId);
        }
    });
}
