#pragma once

// The gift overlay's server: one TCP port on every interface serving the
// overlay page and its two fonts over plain HTTP, and WebSocket clients (the
// page itself) to which it pushes one JSON message per gift and per overlay
// setting. Lives on the GUI thread; the broadcast methods may be called from
// any thread and re-post themselves there.

#include "Clock.h"
#include "GiftDisplaySource.h"

#include <nlohmann/json_fwd.hpp>

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class QTcpServer;
class QTcpSocket;
class QTimer;
class QWebSocket;
class QWebSocketServer;

// What one outside peer may cost the server.
struct GiftDisplayLimits {
    // A connection must send its whole request head within this time.
    std::chrono::milliseconds requestTimeout{5000};
    // A served reply must have gone out within this time.
    std::chrono::milliseconds replyTimeout{30000};
    // Open connections at once: undecided ones and WebSocket clients.
    int maxConnections = 64;
    // The same from one remote address, so that one host cannot take every
    // place (a streaming program needs a handful).
    int maxConnectionsPerAddress = 16;
    // Places of maxConnections only this machine's own peers may take
    // (loopback, 127.0.0.0/8 and ::1, or one of its interface addresses, as
    // a page opened through the LAN address listed in the window comes): the
    // streaming program on this machine always finds one, however many other
    // hosts hold connections open.
    int loopbackReserve = 8;
    // Bytes of a request head, up to and including its blank line.
    qint64 maxRequestBytes = 16 * 1024;
    // Bytes of one frame or message a client may send (they are ignored).
    qint64 maxClientMessageBytes = 64 * 1024;
    // Unsent bytes queued for one client before it is dropped as stalled.
    qint64 maxClientBacklogBytes = 64 * 1024 * 1024;
};

// What a caller knows of a gift better than the overlay's caches; an empty
// field leaves it to them. The gift commands name the sender from the
// message (a first-time sender has no cache row); a guard purchase also its
// level with the price, since its stand-in gift id has no picture row.
struct GiftDisplayFacts {
    std::string senderName;
    std::string giftName;  // with price; no gift picture then
    uint32_t price = 0;    // one piece, thousandths of a yuan
};

class GiftDisplayServer : public QObject {
    Q_OBJECT
public:
    static constexpr quint16 kDefaultPort = 22136;

    // The process-wide server; the first call must come from the GUI thread
    // before any worker can reach it.
    static GiftDisplayServer& Instance();

    explicit GiftDisplayServer(GiftDisplayLimits limits = {}, QObject* parent = nullptr);
    ~GiftDisplayServer() override;

    // Where settings, caches and pictures come from (default: the settings'
    // defaults and empty caches).
    void SetSource(std::shared_ptr<const GiftDisplaySource> source);

    // Which peers count as this machine's own (default: IsThisMachine);
    // tests put other local addresses in the place of remote hosts.
    void SetLoopbackTest(std::function<bool(const QHostAddress&)> isLoopback);
    // Where this machine's interface addresses come from (default: every
    // interface's, QNetworkInterface::allAddresses).
    using AddressSource = std::function<QList<QHostAddress>()>;
    void SetOwnAddressSource(AddressSource source);
    // True for a loopback address and for an address of one of this
    // machine's network interfaces, a link-local one only with the same
    // scope (the same address on another link is another host's). The
    // interface addresses are read again at most once a second by the
    // program's clock: a flood of connections from other hosts costs one
    // enumeration a second, an address gained counts within a second. While
    // connections from this machine's interface addresses are open, they
    // are also read once a second without a new connection: a connection
    // from an address this machine no longer has is another host's from
    // then on, under the limits of other hosts (those beyond them closed).
    // On the server's thread.
    bool IsThisMachine(const QHostAddress& peer);
    // Whether `peer` is one of `own`, link-local addresses with their scope;
    // an IPv4-mapped peer as its IPv4 address, any other IPv6 one as it is.
    static bool IsAmong(const QHostAddress& peer, const QList<QHostAddress>& own);

    // Binds every interface at `port` (0: any free port) and starts serving.
    // False when the port cannot be bound: another instance is running.
    bool Start(quint16 port = kDefaultPort);

    // Composes a "gift_new" message from `known` and the caches and
    // broadcasts it; called on worker threads. guardLevel 0 to 3 (0: none).
    void BroadcastUserGift(uint64_t uid, uint32_t giftId, int32_t count, int32_t guardLevel,
                           const GiftDisplayFacts& known = {});

    Q_INVOKABLE quint16 GetPort() const;
    // Sends a "gift_new" message whose data is the given JSON text.
    Q_INVOKABLE void BroadcastGift(QString jsonString);
    Q_INVOKABLE void BroadcastMergeMode(bool merge);
    Q_INVOKABLE void BroadcastScrollSpeed(double speed);
    Q_INVOKABLE void BroadcastGiftExpirationTime(uint32_t hours);
    Q_INVOKABLE void BroadcastSortMode(bool sortByValue);

    int ClientCount() const { return static_cast<int>(clients_.size()); }

private slots:
    void onTcpNewConnection();
    void onTcpReadyRead();
    void onNewWebSocketConnection();
    void onSocketDisconnected();
    void processTextMessage(QString message);

private:
    std::shared_ptr<const GiftDisplaySource> Source() const;
    // Runs `call` on the server's thread: at once there, else queued.
    template <typename Call>
    bool PostedToOwnThread(Call call);
    // Sends {"type", "data"} to every client: composed on the calling
    // thread, sent on the server's.
    void Broadcast(const char* type, nlohmann::json data);
    void SendToAll(const QString& text);
    void SendTo(QWebSocket* client, const QString& text);
    void Serve(QTcpSocket* socket, const QString& resource, const QByteArray& contentType, bool isFont);
    void Forget(QTcpSocket* socket);
    // Why `peer` may not open one more connection now; empty when it may.
    std::string RefusalOf(const QHostAddress& peer, bool loopback) const;
    // Logs a refused connection at most once a second, with how many were
    // refused since the last line. Refusals held back are written a second
    // after that line by a call on the program's clock, also when no later
    // refusal comes.
    void ReportRefused(const std::string& reason);
    // Writes the line now; a held-back line still due is folded into it.
    void WriteRefusalReport();
    // The held-back line scheduled as `generation`; a stale one is ignored
    // (its call may have been posted before a line took its place).
    void WriteHeldBackRefusals(std::uint64_t generation);
    void ArmTimer(QTcpSocket* socket, std::chrono::milliseconds timeout);
    // Runs `call` on the server's thread after `delay` on the program's
    // clock, unless the server is gone by then.
    std::shared_ptr<ScheduledCall> ScheduleOnOwnThread(Clock::Duration delay, std::function<void()> call);
    // Reads this machine's interface addresses now and judges again the
    // open connections marked as this machine's by one of them.
    void ReadOwnAddresses(Clock::SteadyTime now);
    void JudgeOwnAddressConnectionsAgain();
    // The next reading while such connections are open.
    void ScheduleOwnAddressCheck();

    GiftDisplayLimits limits_;
    QTcpServer* tcpServer_;
    QWebSocketServer* webSocketServer_;
    QList<QWebSocket*> clients_;
    // Accepted TCP connections still open, whatever became of them, with
    // the remote address each came from.
    struct OpenSocket {
        QPointer<QTcpSocket> socket;
        QHostAddress peer;
        bool loopback = false;
    };
    QList<OpenSocket> openSockets_;
    // Deadline of each connection still sending its request or its reply.
    QHash<QTcpSocket*, QTimer*> deadlines_;
    std::function<bool(const QHostAddress&)> isLoopback_;
    // This machine's interface addresses as last read, and when.
    AddressSource ownAddressSource_;
    QList<QHostAddress> ownAddresses_;
    std::optional<Clock::SteadyTime> ownAddressesRead_;
    std::shared_ptr<ScheduledCall> ownAddressCheck_;
    // Refused connections not yet in the log, the reason of the last one,
    // and when the last line went out.
    qint64 refusedSinceReport_ = 0;
    std::string lastRefusal_;
    std::optional<Clock::SteadyTime> lastRefusalReport_;
    // The line for refusals held back, due a second after the last line.
    std::shared_ptr<ScheduledCall> heldBackReport_;
    std::uint64_t heldBackGeneration_ = 0;
    // The server as the clock's thread sees it: cleared when it goes, so a
    // call falling due then posts nothing.
    struct Presence {
        std::mutex mutex;
        GiftDisplayServer* server = nullptr;
    };
    std::shared_ptr<Presence> presence_;

    mutable std::mutex sourceMutex_;
    std::shared_ptr<const GiftDisplaySource> source_;
};
