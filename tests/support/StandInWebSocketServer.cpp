#include "StandInWebSocketServer.h"

#include "Logger.h"
#include "StandInLoop.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::ip::tcp;

namespace {

// What the server thread may do to a live connection.
class LiveConnection : public StandInWebSocketServer::Connection {
public:
    virtual void Abort() = 0;  // drop the TCP socket without a close handshake
};

// What the server keeps about its connections; shared with the test thread under `mutex`.
struct ServerState {
    const std::string path;
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    StandInWebSocketServer::MessageHandler handler;
    size_t closeAfter = 0;
    size_t deafAfter = 0;
    std::vector<StandInWebSocketServer::Frame> frames;
    std::vector<RecordedRequest> upgrades;
    std::vector<std::weak_ptr<LiveConnection>> open;

    explicit ServerState(std::string path) : path(std::move(path)) {}

    std::vector<std::shared_ptr<LiveConnection>> OpenNow() const
    {
        std::lock_guard lock(mutex);
        std::vector<std::shared_ptr<LiveConnection>> live;
        for (const auto& weak : open)
            if (auto connection = weak.lock()) live.push_back(std::move(connection));
        return live;
    }
};

template <typename Next>
class Session : public LiveConnection, public std::enable_shared_from_this<Session<Next>> {
public:
    template <typename... Args>
    Session(ServerState& server, Args&&... args) : server_(server),
                                                   ws_(std::forward<Args>(args)...)
    {
    }

    size_t Id() const override { return id_; }
    const RecordedRequest& Upgrade() const override { return upgrade_; }
    void Send(StandInWebSocketServer::Outgoing message) override { Enqueue({std::move(message), Item::Kind::Data}); }
    void Close() override { Enqueue({{}, Item::Kind::Close}); }
    void CloseWith(uint16_t code, std::string reason, std::chrono::milliseconds after) override
    {
        Item close{{}, Item::Kind::Close, websocket::close_reason(static_cast<websocket::close_code>(code), reason)};
        if (after <= std::chrono::milliseconds::zero()) {
            Enqueue(std::move(close));
            return;
        }
        auto timer = std::make_shared<asio::steady_timer>(ws_.get_executor(), after);
        timer->async_wait(
            [self = this->shared_from_this(), timer, close = std::move(close)](boost::system::error_code ec) mutable {
                if (!ec) self->Enqueue(std::move(close));
            });
    }
    void Abort() override
    {
        boost::system::error_code ignored;
        beast::get_lowest_layer(ws_).close(ignored);
    }

    // The whole life of one connection: TLS, upgrade, then the read loop.
    asio::awaitable<void> Run(bool tls)
    {
        auto self = this->shared_from_this();
        try {
            if constexpr (!std::is_same_v<Next, tcp::socket>) {
                if (tls) co_await ws_.next_layer().async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
            }
            if (!co_await Accept()) co_return;
            Register();
            co_await ReadLoop();
        } catch (const std::exception& e) {
            LOG_TRACE("stand-in WebSocket {} ended: {}", id_, e.what());
        }
        Unregister();
    }

private:
    struct Item {
        StandInWebSocketServer::Outgoing message;
        enum class Kind { Data, Close } kind;
        websocket::close_reason close{websocket::close_code::normal};
    };

    // Reads the upgrade request and accepts it when it asks for our path.
    asio::awaitable<bool> Accept()
    {
        beast::flat_buffer buffer;
        http::request_parser<http::string_body> parser;
        co_await http::async_read(ws_.next_layer(), buffer, parser, asio::use_awaitable);
        const auto& message = parser.get();
        upgrade_ = Record(message);
        if (!websocket::is_upgrade(message) || upgrade_.path != server_.path) {
            static const std::string notFound =
                "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            co_await asio::async_write(ws_.next_layer(), asio::buffer(notFound), asio::use_awaitable);
            co_return false;
        }
        co_await ws_.async_accept(message, asio::use_awaitable);
        co_return true;
    }

    void Register()
    {
        {
            std::lock_guard lock(server_.mutex);
            server_.upgrades.push_back(upgrade_);
            id_ = server_.upgrades.size();
            server_.open.push_back(this->weak_from_this());
        }
        server_.changed.notify_all();
    }

    void Unregister()
    {
        {
            std::lock_guard lock(server_.mutex);
            std::erase_if(server_.open, [this](const auto& weak) {
                auto other = weak.lock();
                return !other || other.get() == this;
            });
        }
        server_.changed.notify_all();
    }

    asio::awaitable<void> ReadLoop()
    {
        for (size_t received = 1;; ++received) {
            beast::flat_buffer buffer;
            co_await ws_.async_read(buffer, asio::use_awaitable);
            StandInWebSocketServer::Frame frame{std::chrono::steady_clock::now(), ws_.got_binary(),
                                                beast::buffers_to_string(buffer.data()), id_};
            StandInWebSocketServer::MessageHandler handler;
            size_t closeAfter = 0;
            size_t deafAfter = 0;
            {
                std::lock_guard lock(server_.mutex);
                server_.frames.push_back(frame);
                handler = server_.handler;
                closeAfter = server_.closeAfter;
                deafAfter = server_.deafAfter;
            }
            server_.changed.notify_all();
            if (handler) {
                try {
                    for (auto& reply : handler(frame, *this)) Send(std::move(reply));
                } catch (const std::exception& e) {
                    LOG_ERROR("stand-in WebSocket handler threw: {}", e.what());
                }
            }
            if (closeAfter != 0 && received == closeAfter) Close();
            if (deafAfter != 0 && received == deafAfter) co_await DiscardTheRest();
        }
    }

    // Reads below the WebSocket layer from here on and drops the bytes: the
    // frames, a close among them, are never seen. Ends with the connection.
    asio::awaitable<void> DiscardTheRest()
    {
        std::array<char, 4096> scratch;
        for (;;) co_await ws_.next_layer().async_read_some(asio::buffer(scratch), asio::use_awaitable);
    }

    // One write in flight; the rest wait in the queue.
    void Enqueue(Item item)
    {
        queue_.push_back(std::move(item));
        if (writing_) return;
        writing_ = true;
        asio::co_spawn(ws_.get_executor(), WriteQueue(this->shared_from_this()), [](std::exception_ptr) {});
    }

    asio::awaitable<void> WriteQueue(std::shared_ptr<Session> self)
    {
        try {
            while (!queue_.empty()) {
                Item item = std::move(queue_.front());
                queue_.pop_front();
                if (item.kind == Item::Kind::Close) {
                    queue_.clear();
                    co_await ws_.async_close(item.close, asio::use_awaitable);
                    break;
                }
                ws_.binary(item.message.binary);
                co_await ws_.async_write(asio::buffer(item.message.payload), asio::use_awaitable);
            }
        } catch (const std::exception& e) {
            queue_.clear();
            LOG_TRACE("stand-in WebSocket {} write ended: {}", id_, e.what());
        }
        writing_ = false;
    }

    ServerState& server_;
    websocket::stream<Next> ws_;
    size_t id_ = 0;
    RecordedRequest upgrade_;
    std::deque<Item> queue_;
    bool writing_ = false;
};

}  // namespace

struct StandInWebSocketServer::Impl : ServerState {
    using ServerState::ServerState;
    std::unique_ptr<StandInLoop> loop;  // last: stopped before the rest goes

    asio::awaitable<void> Serve(tcp::socket socket, asio::ssl::context* tls)
    {
        if (!tls) {
            co_await std::make_shared<Session<tcp::socket>>(*this, std::move(socket))->Run(false);
            co_return;
        }
        co_await std::make_shared<Session<asio::ssl::stream<tcp::socket>>>(*this, std::move(socket), *tls)->Run(true);
    }
};

StandInWebSocketServer::StandInWebSocketServer(std::string path, StandInOptions options)
    : impl_(std::make_unique<Impl>(std::move(path)))
{
    impl_->loop =
        std::make_unique<StandInLoop>(options, [impl = impl_.get()](tcp::socket socket, asio::ssl::context* tls) {
            return impl->Serve(std::move(socket), tls);
        });
}

StandInWebSocketServer::~StandInWebSocketServer() { impl_->loop.reset(); }

void StandInWebSocketServer::OnMessage(MessageHandler handler)
{
    std::lock_guard lock(impl_->mutex);
    impl_->handler = std::move(handler);
}

void StandInWebSocketServer::CloseAfterMessages(size_t count)
{
    std::lock_guard lock(impl_->mutex);
    impl_->closeAfter = count;
}

void StandInWebSocketServer::DeafAfterMessages(size_t count)
{
    std::lock_guard lock(impl_->mutex);
    impl_->deafAfter = count;
}

void StandInWebSocketServer::SetConnectFault(ConnectFault fault) { impl_->loop->SetFault(fault); }

size_t StandInWebSocketServer::Push(std::string payload, bool binary)
{
    auto live = impl_->OpenNow();
    const size_t count = live.size();
    asio::post(impl_->loop->Context(), [live = std::move(live), payload = std::move(payload), binary] {
        for (const auto& connection : live) connection->Send({payload, binary});
    });
    return count;
}

void StandInWebSocketServer::CloseAll(bool abrupt)
{
    asio::post(impl_->loop->Context(), [live = impl_->OpenNow(), abrupt] {
        for (const auto& connection : live) abrupt ? connection->Abort() : connection->Close();
    });
}

uint16_t StandInWebSocketServer::Port() const { return impl_->loop->Port(); }

const std::string& StandInWebSocketServer::Path() const { return impl_->path; }

std::string StandInWebSocketServer::Url() const
{
    return std::string(impl_->loop->Tls() ? "wss://" : "ws://") + Host() + ":" + std::to_string(Port()) + Path();
}

std::vector<StandInWebSocketServer::Frame> StandInWebSocketServer::Frames() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->frames;
}

bool StandInWebSocketServer::WaitForFrames(size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->frames.size() >= count; });
}

std::vector<RecordedRequest> StandInWebSocketServer::Upgrades() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->upgrades;
}

size_t StandInWebSocketServer::Connections() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->upgrades.size();
}

size_t StandInWebSocketServer::OpenConnections() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->open.size();
}

bool StandInWebSocketServer::WaitForConnections(size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->upgrades.size() >= count; });
}
