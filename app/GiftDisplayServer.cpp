#include "GiftDisplayServer.h"

#include "BackgroundTier.h"
#include "Clock.h"
#include "LogThrottle.h"
#include "Logger.h"
#include "StoredGiftDisplaySource.h"

#include <QFile>
#include <QHostAddress>
#include <QMetaObject>
#include <QNetworkInterface>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace {

using Json = nlohmann::json;

const QString kPageResource = QStringLiteral(":/qt/qml/Corvalen/Src/GUI/resources/html/gift_display.html");
const QString kRegularFontResource = QStringLiteral(":/qt/qml/Corvalen/Src/GUI/resources/fonts/MiSans-Regular.ttf");
const QString kLogoFontResource = QStringLiteral(":/qt/qml/Corvalen/Src/GUI/resources/fonts/LOGO.otf");

// Compact, keys in ascending order (the object type is ordered), UTF-8 kept
// raw; text that is not valid UTF-8 is replaced rather than thrown on.
std::string Serialise(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

QString Envelope(const char* type, Json data)
{
    Json message = Json::object();
    message["data"] = std::move(data);
    message["type"] = type;
    return QString::fromStdString(Serialise(message));
}

// How old the list of this machine's interface addresses may grow.
constexpr std::chrono::seconds kOwnAddressesMaxAge{1};

// An IPv4 peer on the dual-stack socket shows as ::ffff:a.b.c.d: the IPv4
// address. Any other IPv6 address (also an IPv4-compatible ::a.b.c.d, which
// names another host's IPv6 address) stays as it is.
QHostAddress Unmapped(const QHostAddress& address)
{
    bool isV4 = false;
    if (const quint32 v4 = address.toIPv4Address(&isV4); isV4) return QHostAddress(v4);
    return address;
}

}  // namespace

GiftDisplayServer& GiftDisplayServer::Instance()
{
    // Lives until the process ends, like every process-wide object.
    static GiftDisplayServer* server = [] {
        auto* created = new GiftDisplayServer();
        created->SetSource(std::make_shared<StoredGiftDisplaySource>());
        return created;
    }();
    return *server;
}

GiftDisplayServer::GiftDisplayServer(GiftDisplayLimits limits, QObject* parent)
    : QObject(parent),
      limits_(limits),
      tcpServer_(new QTcpServer(this)),
      webSocketServer_(
          new QWebSocketServer(QStringLiteral("Gift Display Server"), QWebSocketServer::NonSecureMode, this)),
      presence_(std::make_shared<Presence>()),
      source_(std::make_shared<GiftDisplaySource>())
{
    presence_->server = this;
    webSocketServer_->setHandshakeTimeout(limits.requestTimeout);
    SetLoopbackTest({});
    SetOwnAddressSource({});
}

GiftDisplayServer::~GiftDisplayServer()
{
    {
        std::lock_guard lock(presence_->mutex);
        presence_->server = nullptr;
    }
    if (heldBackReport_) heldBackReport_->Cancel();
    if (ownAddressCheck_) ownAddressCheck_->Cancel();
    tcpServer_->close();
    webSocketServer_->close();
    const auto remaining = clients_;
    clients_.clear();
    for (QWebSocket* client : remaining) {
        client->disconnect(this);
        delete client;
    }
}

void GiftDisplayServer::SetSource(std::shared_ptr<const GiftDisplaySource> newSource)
{
    std::lock_guard lock(sourceMutex_);
    source_ = newSource ? std::move(newSource) : std::make_shared<GiftDisplaySource>();
}

std::shared_ptr<const GiftDisplaySource> GiftDisplayServer::Source() const
{
    std::lock_guard lock(sourceMutex_);
    return source_;
}

bool GiftDisplayServer::Start(quint16 port)
{
    connect(webSocketServer_, &QWebSocketServer::newConnection, this, &GiftDisplayServer::onNewWebSocketConnection,
            Qt::UniqueConnection);
    if (tcpServer_->isListening()) {
        LOG_WARNING("Gift Display Server already listening on port {}", tcpServer_->serverPort());
        return true;
    }
    // Every interface, so that a streaming PC elsewhere on the network can load the overlay.
    if (!tcpServer_->listen(QHostAddress::Any, port)) {
        LOG_ERROR("Gift Display Server failed to listen on port {}: {}", port, tcpServer_->errorString().toStdString());
        return false;
    }
    LOG_INFO("Gift Display Server listening on port {}", tcpServer_->serverPort());
    connect(tcpServer_, &QTcpServer::newConnection, this, &GiftDisplayServer::onTcpNewConnection, Qt::UniqueConnection);
    return true;
}

quint16 GiftDisplayServer::GetPort() const { return tcpServer_->isListening() ? tcpServer_->serverPort() : 0; }

void GiftDisplayServer::SetLoopbackTest(std::function<bool(const QHostAddress&)> isLoopback)
{
    if (isLoopback)
        isLoopback_ = std::move(isLoopback);
    else
        isLoopback_ = [this](const QHostAddress& peer) { return IsThisMachine(peer); };
}

void GiftDisplayServer::SetOwnAddressSource(AddressSource source)
{
    ownAddressSource_ = source ? std::move(source) : AddressSource(&QNetworkInterface::allAddresses);
    ownAddresses_.clear();
    ownAddressesRead_.reset();
}

bool GiftDisplayServer::IsThisMachine(const QHostAddress& peer)
{
    if (peer.isLoopback()) return true;
    // Reading every interface takes long on a machine with many of them
    // (containers, VPNs, bridges): not once per connection.
    const Clock::SteadyTime now = Clock::Get().SteadyNow();
    if (!ownAddressesRead_ || now - *ownAddressesRead_ >= kOwnAddressesMaxAge) ReadOwnAddresses(now);
    return IsAmong(peer, ownAddresses_);
}

void GiftDisplayServer::ReadOwnAddresses(Clock::SteadyTime now)
{
    ownAddresses_ = ownAddressSource_();
    ownAddressesRead_ = now;
    JudgeOwnAddressConnectionsAgain();
}

void GiftDisplayServer::JudgeOwnAddressConnectionsAgain()
{
    // An address this machine gave up may be a LAN host's now: its
    // connections are that host's, and must not keep the places of this
    // machine's streaming program. (Judging may read the list again: the
    // open connections are looked up afresh after it.)
    QList<QTcpSocket*> judgedRemote;
    for (const OpenSocket& open : QList<OpenSocket>(openSockets_)) {
        if (open.loopback && !open.peer.isLoopback() && !open.socket.isNull() && !isLoopback_(open.peer))
            judgedRemote.append(open.socket);
    }
    if (judgedRemote.isEmpty()) return;
    for (OpenSocket& open : openSockets_)
        if (judgedRemote.contains(open.socket.data())) open.loopback = false;
    const auto remote =
        std::count_if(openSockets_.cbegin(), openSockets_.cend(), [](const OpenSocket& o) { return !o.loopback; });
    // Those beyond the places of other hosts go, the latest first.
    const qsizetype excess =
        std::clamp<qsizetype>(remote - (limits_.maxConnections - limits_.loopbackReserve), 0, judgedRemote.size());
    LOG_INFO(
        "Gift Display Server counts {} connections as another host's now that their address is no longer "
        "this machine's; {} of them closed",
        judgedRemote.size(), excess);
    for (qsizetype i = 0; i < excess; ++i) {
        QTcpSocket* socket = judgedRemote[judgedRemote.size() - 1 - i];
        openSockets_.removeIf([socket](const OpenSocket& o) { return o.socket == socket; });
        // Its disconnection deletes it, or the WebSocket that took it over.
        socket->abort();
    }
}

void GiftDisplayServer::ScheduleOwnAddressCheck()
{
    if (ownAddressCheck_) return;
    const bool fromOwnInterface = std::any_of(openSockets_.cbegin(), openSockets_.cend(), [](const OpenSocket& o) {
        return o.loopback && !o.peer.isLoopback() && !o.socket.isNull();
    });
    if (!fromOwnInterface) return;
    ownAddressCheck_ = ScheduleOnOwnThread(kOwnAddressesMaxAge, [this] {
        ownAddressCheck_.reset();
        ReadOwnAddresses(Clock::Get().SteadyNow());
        ScheduleOwnAddressCheck();
    });
}

std::shared_ptr<ScheduledCall> GiftDisplayServer::ScheduleOnOwnThread(Clock::Duration delay, std::function<void()> call)
{
    // The clock runs the call on its own thread: it reaches the server, if
    // still there, on the server's thread.
    return Clock::Get().Schedule(delay, [presence = presence_, call = std::move(call)] {
        std::lock_guard lock(presence->mutex);
        if (GiftDisplayServer* server = presence->server) QMetaObject::invokeMethod(server, call);
    });
}

namespace {

// The interface a scope names: a number is an interface index.
QString ScopeInterface(const QHostAddress& address)
{
    const QString scope = address.scopeId();
    bool isIndex = false;
    const int index = scope.toInt(&isIndex);
    if (isIndex) {
        if (const QString name = QNetworkInterface::interfaceNameFromIndex(index); !name.isEmpty()) return name;
    }
    return scope;
}

}  // namespace

bool GiftDisplayServer::IsAmong(const QHostAddress& peer, const QList<QHostAddress>& own)
{
    const QHostAddress unmapped = Unmapped(peer);
    // The same link-local address may be in use on each link: only the
    // interface it came in on tells this machine's from a neighbour's.
    const bool linkLocal = unmapped.isLinkLocal();
    return std::any_of(own.cbegin(), own.cend(), [&](const QHostAddress& address) {
        if (!address.isEqual(unmapped, QHostAddress::StrictConversion)) return false;
        return !linkLocal || ScopeInterface(address) == ScopeInterface(unmapped);
    });
}

void GiftDisplayServer::onTcpNewConnection()
{
    while (tcpServer_->hasPendingConnections()) {
        QTcpSocket* socket = tcpServer_->nextPendingConnection();
        // Counted until the socket object is gone, also after a WebSocket took it over.
        openSockets_.removeIf([](const OpenSocket& open) { return open.socket.isNull(); });
        const QHostAddress peer = Unmapped(socket->peerAddress());
        const bool loopback = isLoopback_(peer);
        if (const std::string refusal = RefusalOf(peer, loopback); !refusal.empty()) {
            ReportRefused(refusal);
            socket->abort();
            socket->deleteLater();
            continue;
        }
        openSockets_.append({socket, peer, loopback});
        ScheduleOwnAddressCheck();
        connect(socket, &QTcpSocket::readyRead, this, &GiftDisplayServer::onTcpReadyRead);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        ArmTimer(socket, limits_.requestTimeout);
    }
}

std::string GiftDisplayServer::RefusalOf(const QHostAddress& peer, bool loopback) const
{
    const auto open = openSockets_.size();
    if (open >= limits_.maxConnections) return fmt::format("{} connections open", open);
    if (!loopback) {
        // The last places wait for the streaming program on this machine.
        const auto remote =
            std::count_if(openSockets_.cbegin(), openSockets_.cend(), [](const OpenSocket& o) { return !o.loopback; });
        if (remote >= limits_.maxConnections - limits_.loopbackReserve)
            return fmt::format("{} connections open from other hosts", remote);
    }
    const auto fromPeer =
        std::count_if(openSockets_.cbegin(), openSockets_.cend(), [&](const OpenSocket& o) { return o.peer == peer; });
    if (fromPeer >= limits_.maxConnectionsPerAddress)
        return fmt::format("{} connections open from {}", fromPeer, peer.toString().toStdString());
    return {};
}

void GiftDisplayServer::ReportRefused(const std::string& reason)
{
    ++refusedSinceReport_;
    lastRefusal_ = reason;
    const Clock::SteadyTime now = Clock::Get().SteadyNow();
    if (!lastRefusalReport_ || now - *lastRefusalReport_ >= std::chrono::seconds(1)) {
        WriteRefusalReport();
        return;
    }
    if (heldBackReport_) return;  // already due
    const auto due = *lastRefusalReport_ + std::chrono::seconds(1) - now;
    const std::uint64_t generation = ++heldBackGeneration_;
    heldBackReport_ = ScheduleOnOwnThread(due, [this, generation] { WriteHeldBackRefusals(generation); });
}

void GiftDisplayServer::WriteHeldBackRefusals(std::uint64_t generation)
{
    if (!heldBackReport_ || generation != heldBackGeneration_) return;
    heldBackReport_.reset();
    if (refusedSinceReport_ > 0) WriteRefusalReport();
}

void GiftDisplayServer::WriteRefusalReport()
{
    // This line counts the refusals held back so far: the call for them,
    // due or already posted, must not write a second one right after it.
    if (heldBackReport_) {
        heldBackReport_->Cancel();
        heldBackReport_.reset();
    }
    if (refusedSinceReport_ == 1)
        LOG_WARNING("Gift Display Server refused a connection: {}", lastRefusal_);
    else
        LOG_WARNING("Gift Display Server refused {} connections since its last report, the last: {}",
                    refusedSinceReport_, lastRefusal_);
    refusedSinceReport_ = 0;
    lastRefusalReport_ = Clock::Get().SteadyNow();
}

void GiftDisplayServer::ArmTimer(QTcpSocket* socket, std::chrono::milliseconds timeout)
{
    QTimer*& timer = deadlines_[socket];
    if (!timer) {
        timer = new QTimer(socket);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, socket, [socket] {
            LOG_THROTTLED(LogLevel::Info, "Gift Display Server closed a connection that ran out of time");
            socket->abort();
            socket->deleteLater();
        });
        connect(socket, &QObject::destroyed, this, [this, socket] { deadlines_.remove(socket); });
    }
    timer->start(timeout);
}

void GiftDisplayServer::Forget(QTcpSocket* socket)
{
    disconnect(socket, &QTcpSocket::readyRead, this, &GiftDisplayServer::onTcpReadyRead);
    disconnect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    if (QTimer* timer = deadlines_.take(socket)) { delete timer; }
}

void GiftDisplayServer::onTcpReadyRead()
{
    auto* socket = qobject_cast<QTcpSocket*>(sender());
    if (!socket) return;

    // Decide on the whole request head, which must fit the limit.
    const QByteArray buffered = socket->peek(limits_.maxRequestBytes);
    const qsizetype headEnd = buffered.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        if (buffered.size() >= limits_.maxRequestBytes) {
            LOG_THROTTLED(LogLevel::Warning, "Gift Display Server closed a connection whose request exceeds {} bytes",
                          limits_.maxRequestBytes);
            Forget(socket);
            socket->abort();
            socket->deleteLater();
        }
        return;  // the rest of the head is still on its way
    }
    const QByteArray request = buffered.left(headEnd + 4);

    if (request.contains("Upgrade: websocket")) {
        // The WebSocket server reads the request from the socket and answers the handshake.
        Forget(socket);
        webSocketServer_->handleConnection(socket);
        return;
    }
    if (request.startsWith("GET / ") || request.startsWith("GET /gift_display.html") ||
        request.startsWith("GET /index.html")) {
        Serve(socket, kPageResource, "text/html; charset=utf-8", false);
    } else if (request.startsWith("GET /fonts/MiSans-Regular.ttf")) {
        Serve(socket, kRegularFontResource, "font/ttf", true);
    } else if (request.startsWith("GET /fonts/LOGO.otf")) {
        Serve(socket, kLogoFontResource, "font/otf", true);
    } else {
        disconnect(socket, &QTcpSocket::readyRead, this, &GiftDisplayServer::onTcpReadyRead);
        socket->disconnectFromHost();
    }
}

void GiftDisplayServer::Serve(QTcpSocket* socket, const QString& resource, const QByteArray& contentType, bool isFont)
{
    disconnect(socket, &QTcpSocket::readyRead, this, &GiftDisplayServer::onTcpReadyRead);
    socket->readAll();

    QFile file(resource);
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray body = file.readAll();
        QByteArray reply = "HTTP/1.1 200 OK\r\nContent-Type: " + contentType +
                           "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
        if (isFont) reply += "Access-Control-Allow-Origin: *\r\n";
        reply += "Connection: close\r\n\r\n";
        reply += body;
        socket->write(reply);
    } else if (isFont) {
        socket->write("HTTP/1.1 404 Not Found\r\n\r\nFont not found.");
        LOG_THROTTLED(LogLevel::Error, "Failed to serve font: {}", resource.toStdString());
    } else {
        socket->write("HTTP/1.1 404 Not Found\r\n\r\nFile not found.");
        LOG_THROTTLED(LogLevel::Error, "Failed to serve gift_display.html from resources: {}", resource.toStdString());
    }
    // A peer that does not take the reply in time is cut off.
    ArmTimer(socket, limits_.replyTimeout);
    socket->disconnectFromHost();
}

void GiftDisplayServer::onNewWebSocketConnection()
{
    QWebSocket* client = webSocketServer_->nextPendingConnection();
    if (!client) return;

    // Overlay pages send nothing worth reading: keep what they may send small.
    client->setMaxAllowedIncomingFrameSize(static_cast<quint64>(limits_.maxClientMessageBytes));
    client->setMaxAllowedIncomingMessageSize(static_cast<quint64>(limits_.maxClientMessageBytes));
    connect(client, &QWebSocket::textMessageReceived, this, &GiftDisplayServer::processTextMessage);
    connect(client, &QWebSocket::disconnected, this, &GiftDisplayServer::onSocketDisconnected);
    clients_.append(client);
    LOG_THROTTLED(LogLevel::Info, "New Gift Display Client connected. Total clients: {}", clients_.size());

    const auto settings = Source();
    SendTo(client, Envelope("merge_mode_changed", settings->IsGiftMergeEnabled()));
    SendTo(client, Envelope("scroll_speed_changed", static_cast<double>(settings->GetGiftScrollSpeed())));
    SendTo(client, Envelope("gift_expiration_time_changed", settings->GetGiftExpirationTime()));
    SendTo(client, Envelope("sort_mode_changed", settings->IsGiftSortByValue()));
}

void GiftDisplayServer::onSocketDisconnected()
{
    auto* client = qobject_cast<QWebSocket*>(sender());
    if (!client) return;
    clients_.removeAll(client);
    client->deleteLater();
    LOG_THROTTLED(LogLevel::Info, "Gift Display Client disconnected. Total clients: {}", clients_.size());
}

void GiftDisplayServer::processTextMessage(QString message)
{
    // Overlay pages only listen; what they send is ignored.
}

void GiftDisplayServer::SendTo(QWebSocket* client, const QString& text)
{
    if (client->bytesToWrite() > limits_.maxClientBacklogBytes) {
        LOG_THROTTLED(LogLevel::Warning, "Gift Display Client stopped reading, dropping it ({} bytes unsent)",
                      client->bytesToWrite());
        client->abort();
        return;
    }
    client->sendTextMessage(text);
}

void GiftDisplayServer::Broadcast(const char* type, Json data)
{
    // Composed on the calling thread (a card with its pictures is some 100 KB
    // of JSON): the server's thread only sends.
    SendToAll(Envelope(type, std::move(data)));
}

void GiftDisplayServer::SendToAll(const QString& text)
{
    if (PostedToOwnThread([this, text] { SendToAll(text); })) return;
    // A copy: dropping a stalled client changes the list.
    const auto targets = clients_;
    for (QWebSocket* client : targets) { SendTo(client, text); }
}

template <typename Call>
bool GiftDisplayServer::PostedToOwnThread(Call call)
{
    if (QThread::currentThread() == thread()) return false;
    // Queued calls from one thread arrive in the order they were made.
    QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
    return true;
}

void GiftDisplayServer::BroadcastGift(QString jsonString)
{
    if (PostedToOwnThread([this, jsonString] { BroadcastGift(jsonString); })) return;
    Json data = Json::parse(jsonString.toStdString(), nullptr, false);
    if (data.is_discarded()) {
        LOG_THROTTLED(LogLevel::Error, "Invalid JSON passed to BroadcastGift");
        return;
    }
    Broadcast("gift_new", std::move(data));
}

void GiftDisplayServer::BroadcastMergeMode(bool merge) { Broadcast("merge_mode_changed", merge); }

void GiftDisplayServer::BroadcastScrollSpeed(double speed) { Broadcast("scroll_speed_changed", speed); }

void GiftDisplayServer::BroadcastGiftExpirationTime(uint32_t hours)
{
    Broadcast("gift_expiration_time_changed", hours);
}

void GiftDisplayServer::BroadcastSortMode(bool sortByValue) { Broadcast("sort_mode_changed", sortByValue); }

void GiftDisplayServer::BroadcastUserGift(uint64_t uid, uint32_t giftId, int32_t count, int32_t guardLevel,
                                          const GiftDisplayFacts& known)
{
    const auto caches = Source();
    Json data = Json::object();

    const auto sender = caches->FindSender(uid);
    // A first-time sender is the common case: the message named the sender,
    // only the avatar is missing (its lookup failed or took too long).
    if (!sender && known.senderName.empty())
        LOG_THROTTLED(LogLevel::Warning, "User not found in DB for gift broadcast: {}", uid);
    else if (!sender)
        LOG_DEBUG("No cached avatar for gift sender {}", uid);
    if (sender || !known.senderName.empty()) {
        // The caller's name is the fresher one.
        data["userName"] = known.senderName.empty() ? sender->name : known.senderName;
        if (sender) data["avatarBase64"] = sender->avatarBase64;
        // The sender cache keeps no guard level: only the caller's counts.
        const int32_t level = std::max(guardLevel, 0);
        if (level > 0) {
            const auto frames = caches->GetGuardImages();
            if (frames.size() >= static_cast<size_t>(level)) data["guardBase64"] = frames[level - 1];
        }
    }
    data["userId"] = uid;
    data["giftId"] = giftId;

    auto gift = caches->FindGift(giftId);
    if (!gift && !known.giftName.empty()) gift = GiftDisplaySource::Gift{known.giftName, known.price, {}};
    if (gift) {
        data["giftName"] = gift->name;
        data["giftPrice"] = gift->price;
        data["giftText"] = "投喂了 " + gift->name;
        if (!gift->imageBase64.empty()) data["giftBase64"] = gift->imageBase64;
        const auto backgrounds = caches->GetBackgroundImages();
        if (!backgrounds.empty()) {
            const int64_t value = static_cast<int64_t>(count) * static_cast<int64_t>(gift->price);
            data["backgroundBase64"] = backgrounds[std::min(BackgroundTier(value), backgrounds.size() - 1)];
        }
    } else {
        LOG_THROTTLED(LogLevel::Warning, "Gift ID not found in ResourceDatabase: {}", giftId);
    }
    data["giftCount"] = count;
    data["timestamp"] = NowMilliseconds();

    Broadcast("gift_new", std::move(data));
}
