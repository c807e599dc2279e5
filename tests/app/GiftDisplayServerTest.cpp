#include "GiftDisplayServer.h"

#include "BiliLiveCommandGuardBuy.h"
#include "CommandHooks.h"
#include "CommonDatabase.h"
#include "Config.h"
#include "DataBase.h"
#include "DrawnPictures.h"
#include "FieldGiftSource.h"
#include "LogCapture.h"
#include "ManualClock.h"
#include "QtTestLoop.h"
#include "ResourceDatabase.h"
#include "ScopedClock.h"
#include "StoredGiftDisplaySource.h"

#include <QCoreApplication>
#include <QFile>
#include <QNetworkInterface>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QWebSocket>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

namespace {

using Json = nlohmann::json;

class FakeSource : public FieldGiftSource {
public:
    FakeSource()
    {
        backgrounds = {"bg0", "bg1", "bg2", "bg3"};
        guards = {"guard1", "guard2", "guard3"};
    }
};

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

// Sends raw bytes (in pieces, `pauseMs` apart) and collects everything the
// server sends until it closes the connection.
struct Exchange {
    QByteArray reply;
    bool closed = false;
};
Exchange Talk(quint16 port, const QList<QByteArray>& pieces, int pauseMs = 0, int waitMs = 5000,
              const QHostAddress& from = QHostAddress())
{
    Exchange result;
    QTcpSocket socket;
    if (!from.isNull()) { EXPECT_TRUE(socket.bind(from, 0)) << from.toString().toStdString(); }
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { result.reply += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, [&] { result.closed = true; });
    bool connected = false;
    QObject::connect(&socket, &QTcpSocket::connected, [&] { connected = true; });
    socket.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_TRUE(PumpEventsUntil([&] { return connected; }));
    for (const QByteArray& piece : pieces) {
        socket.write(piece);
        PumpEventsFor(std::chrono::milliseconds(pauseMs));
    }
    PumpEventsUntil([&] { return result.closed; }, std::chrono::milliseconds(waitMs));
    result.reply += socket.readAll();
    return result;
}

// A manual clock that, once told, moves on from another thread at the next
// reading of the time: a call falling due then reaches the server queued,
// as the system clock's calls do, while the server handles what it was
// reading the time for.
class RacingClock final : public Clock {
public:
    SystemTime Now() const override { return clock_.Now(); }
    SteadyTime SteadyNow() const override
    {
        if (const Duration by = onNextRead_.exchange(Duration::zero()); by != Duration::zero())
            std::thread([&] { clock_.Advance(by); }).join();
        return clock_.SteadyNow();
    }
    std::shared_ptr<ScheduledCall> Schedule(Duration delay, std::function<void()> call) override
    {
        return clock_.Schedule(delay, std::move(call));
    }
    void Advance(Duration by) { clock_.Advance(by); }
    void AdvanceOnNextRead(Duration by) { onNextRead_ = by; }

private:
    mutable ManualClock clock_;
    mutable std::atomic<Duration> onNextRead_{Duration::zero()};
};

// One of this machine's IPv4 addresses besides loopback; null if it has none.
QHostAddress OwnIPv4Address()
{
    QHostAddress own;
    for (const QHostAddress& address : QNetworkInterface::allAddresses())
        if (!address.isLoopback() && address.protocol() == QAbstractSocket::IPv4Protocol) own = address;
    return own;
}

// The program's own stores in a scratch folder: sender 77 ("阿强") with an
// avatar, gift 5 ("棒棒糖", 1000) with its picture.
struct ProgramStores {
    QTemporaryDir dir;
    DataBase history{dir.filePath(QStringLiteral("database.sqlite")).toStdString()};
    ResourceDatabase resources{dir.filePath(QStringLiteral("resourceDatabase.sqlite")).toStdString()};

    bool Fill()
    {
        User sender;
        sender.SetUid(77);
        sender.SetUname("阿强");
        return history.CreateTables() && history.UpsertSendGiftUser(sender, "https://face.example/77.png", "face77") &&
               resources.CreateTables() &&
               resources.AddGift(GiftImage{5, "棒棒糖", 1000, "https://gift.example/5.gif", "gift5"});
    }
};

class GiftDisplayServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApplication();
        source = std::make_shared<FakeSource>();
    }

    std::unique_ptr<GiftDisplayServer> StartServer(GiftDisplayLimits limits = {})
    {
        auto server = std::make_unique<GiftDisplayServer>(limits);
        server->SetSource(source);
        EXPECT_TRUE(server->Start(0));
        EXPECT_NE(server->GetPort(), 0);
        return server;
    }

    // A server that takes `own` for this machine's interface addresses and
    // counts its readings of them in `reads`.
    std::unique_ptr<GiftDisplayServer> StartServerOwning(GiftDisplayLimits limits, const QList<QHostAddress>& own,
                                                         int& reads)
    {
        auto server = StartServer(limits);
        server->SetOwnAddressSource([&own, &reads] {
            ++reads;
            return own;
        });
        return server;
    }

    // A connected WebSocket client that records every text frame.
    struct Client {
        std::unique_ptr<QWebSocket> socket = std::make_unique<QWebSocket>();
        QStringList frames;
        bool disconnected = false;
    };
    std::unique_ptr<Client> Connect(quint16 port, int expectFrames = 4)
    {
        auto client = std::make_unique<Client>();
        Client* raw = client.get();
        QObject::connect(raw->socket.get(), &QWebSocket::textMessageReceived,
                         [raw](const QString& text) { raw->frames << text; });
        QObject::connect(raw->socket.get(), &QWebSocket::disconnected, [raw] { raw->disconnected = true; });
        raw->socket->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port)));
        EXPECT_TRUE(PumpEventsUntil([&] { return raw->frames.size() >= expectFrames; }));
        return client;
    }

    std::shared_ptr<FakeSource> source;
    LogCapture log;
};

QByteArray PageReply()
{
    const QByteArray page = ReadFile(QStringLiteral(CORVALEN_PAGE_FILE));
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
           QByteArray::number(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
}

QByteArray FontReply(const char* file, const char* type)
{
    const QByteArray font = ReadFile(QStringLiteral(CORVALEN_FONT_DIR "/") + file);
    return QByteArray("HTTP/1.1 200 OK\r\nContent-Type: ") + type +
           "\r\nContent-Length: " + QByteArray::number(font.size()) +
           "\r\nAccess-Control-Allow-Origin: *\r\nConnection: close\r\n\r\n" + font;
}

TEST_F(GiftDisplayServerTest, AnswersPageAndFontsByteExactAndNothingElse)
{
    auto server = StartServer();
    const QByteArray page = PageReply();
    const QByteArray ttf = FontReply("MiSans-Regular.ttf", "font/ttf");
    const QByteArray otf = FontReply("LOGO.otf", "font/otf");
    ASSERT_GT(ttf.size(), 100000);

    const struct {
        const char* request;
        QByteArray reply;
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", page},
        {"GET /index.html?room=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", page},
        {"GET /gift_display.html HTTP/1.1\r\n\r\n", page},
        // the upgrade header counts only written exactly so
        {"GET / HTTP/1.1\r\nupgrade: WebSocket\r\nConnection: Upgrade\r\n\r\n", page},
        {"GET /fonts/MiSans-Regular.ttf HTTP/1.1\r\n\r\n", ttf},
        {"GET /fonts/LOGO.otf HTTP/1.1\r\nOrigin: http://127.0.0.1\r\n\r\n", otf},
        {"GET /?room=1 HTTP/1.1\r\n\r\n", ""},
        {"GET /favicon.ico HTTP/1.1\r\n\r\n", ""},
        {"GET /fonts/Other.ttf HTTP/1.1\r\n\r\n", ""},
        {"POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", ""},
        {"HEAD / HTTP/1.1\r\n\r\n", ""},
        {"get / HTTP/1.1\r\n\r\n", ""},
    };
    for (const auto& c : cases) {
        const Exchange result = Talk(server->GetPort(), {c.request});
        EXPECT_TRUE(result.closed) << c.request;
        EXPECT_TRUE(result.reply == c.reply) << c.request << " got " << result.reply.left(200).toStdString();
    }
}

TEST_F(GiftDisplayServerTest, WaitsForTheWholeRequestHead)
{
    auto server = StartServer();
    // A head arriving in pieces is decided on as a whole.
    const Exchange page = Talk(server->GetPort(), {"GET / HT", "TP/1.1\r\nHost: a\r\n", "\r\n"}, 50);
    EXPECT_TRUE(page.reply == PageReply());

    const quint16 port = server->GetPort();
    auto client = std::make_unique<QTcpSocket>();
    client->connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(PumpEventsUntil([&] { return client->state() == QAbstractSocket::ConnectedState; }));
    client->write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\n");
    PumpEventsFor(std::chrono::milliseconds(50));
    client->write(
        "Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
    ASSERT_TRUE(PumpEventsUntil([&] { return client->bytesAvailable() > 0 && client->canReadLine(); }));
    EXPECT_EQ(client->readLine().trimmed().toStdString(), "HTTP/1.1 101 Switching Protocols");
    EXPECT_TRUE(PumpEventsUntil([&] { return server->ClientCount() == 1; }));
}

TEST_F(GiftDisplayServerTest, BoundsWhatPeersCost)
{
    GiftDisplayLimits limits;
    limits.requestTimeout = std::chrono::milliseconds(300);
    limits.maxConnections = 2;
    limits.maxRequestBytes = 1024;
    limits.maxClientMessageBytes = 1000;
    auto server = StartServer(limits);
    const quint16 port = server->GetPort();

    // an unfinished request is cut off after the timeout, unanswered
    const Exchange idle = Talk(port, {"GET / HTTP/1.1\r\n"}, 0, 3000);
    EXPECT_TRUE(idle.closed);
    EXPECT_TRUE(idle.reply.isEmpty());

    // an oversized head is cut off at once, unanswered
    const Exchange big = Talk(port, {"GET / HTTP/1.1\r\nX: " + QByteArray(2000, 'a') + "\r\n\r\n"}, 0, 200);
    EXPECT_TRUE(big.closed);
    EXPECT_TRUE(big.reply.isEmpty());

    // two connections at once; the third is refused until one leaves
    auto first = Connect(port);
    QTcpSocket second;
    second.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(PumpEventsUntil([&] { return second.state() == QAbstractSocket::ConnectedState; }));
    PumpEventsFor(std::chrono::milliseconds(50));
    const Exchange refused = Talk(port, {"GET / HTTP/1.1\r\n\r\n"}, 0, 1000);
    EXPECT_TRUE(refused.closed);
    EXPECT_TRUE(refused.reply.isEmpty());
    second.abort();
    PumpEventsFor(std::chrono::milliseconds(100));
    EXPECT_TRUE(Talk(port, {"GET / HTTP/1.1\r\n\r\n"}).reply == PageReply());

    // a client message over the cap ends that client; small ones are ignored
    first->socket->sendTextMessage(QStringLiteral("hello"));
    int pongs = 0;  // the server reads a ping after the message before it
    QObject::connect(first->socket.get(), &QWebSocket::pong, [&] { ++pongs; });
    first->socket->ping();
    ASSERT_TRUE(PumpEventsUntil([&] { return pongs == 1; }));
    EXPECT_EQ(server->ClientCount(), 1);
    first->socket->sendTextMessage(QString(5000, QLatin1Char('x')));
    EXPECT_TRUE(PumpEventsUntil([&] { return server->ClientCount() == 0 && first->disconnected; }));
    // every connection that ended gave its place back
    auto again = Connect(port);
    auto andAgain = Connect(port);
    EXPECT_EQ(server->ClientCount(), 2);
}

// Idle overlay clients from one host fill its own places only: the next
// connection from there is refused, while another host still loads the page.
TEST_F(GiftDisplayServerTest, OneHostCannotTakeEveryConnection)
{
    const GiftDisplayLimits limits;
    ASSERT_EQ(limits.maxConnectionsPerAddress, 16);
    ASSERT_GT(limits.maxConnections, limits.maxConnectionsPerAddress);
    auto server = StartServer(limits);
    const quint16 port = server->GetPort();

    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < limits.maxConnectionsPerAddress; ++i) clients.push_back(Connect(port));
    ASSERT_EQ(server->ClientCount(), limits.maxConnectionsPerAddress);

    const Exchange refused = Talk(port, {"GET / HTTP/1.1\r\n\r\n"}, 0, 2000);
    EXPECT_TRUE(refused.closed);
    EXPECT_TRUE(refused.reply.isEmpty());
    EXPECT_TRUE(
        log.Contains(LogLevel::Warning, "Gift Display Server refused a connection: 16 connections open from 127.0.0.1"))
        << log.Dump();

    QTcpSocket other;
    QByteArray reply;
    QObject::connect(&other, &QTcpSocket::readyRead, [&] { reply += other.readAll(); });
    ASSERT_TRUE(other.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
    other.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(PumpEventsUntil([&] { return other.state() == QAbstractSocket::ConnectedState; }));
    other.write("GET / HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(PumpEventsUntil([&] { return reply.size() >= PageReply().size(); })) << reply.size();
    EXPECT_TRUE(reply == PageReply());

    // A client that leaves gives its host a place back.
    clients.back()->socket->close();
    ASSERT_TRUE(PumpEventsUntil([&] { return server->ClientCount() == limits.maxConnectionsPerAddress - 1; }));
    PumpEventsFor(std::chrono::milliseconds(100));
    EXPECT_TRUE(Talk(port, {"GET / HTTP/1.1\r\n\r\n"}).reply == PageReply());
}

// Idle connections from other hosts (here 127.0.0.2 to 127.0.0.5, which the
// server is told to take for remote hosts) get every place but those kept for
// this machine: the streaming program on 127.0.0.1 still loads the page and
// joins as a client.
TEST_F(GiftDisplayServerTest, OtherHostsLeavePlacesForThisMachine)
{
    GiftDisplayLimits limits;
    ASSERT_EQ(limits.maxConnections, 64);
    ASSERT_EQ(limits.loopbackReserve, 8);
    limits.requestTimeout = std::chrono::seconds(60);  // the slow ones hold on
    auto server = StartServer(limits);
    server->SetLoopbackTest([](const QHostAddress& peer) { return peer == QHostAddress(QHostAddress::LocalHost); });
    const quint16 port = server->GetPort();

    // As many as the per-host limit lets four hosts open: 64.
    std::vector<std::unique_ptr<QTcpSocket>> slow;
    int refused = 0;
    for (int host = 2; host <= 5; ++host) {
        for (int i = 0; i < limits.maxConnectionsPerAddress; ++i) {
            auto socket = std::make_unique<QTcpSocket>();
            ASSERT_TRUE(socket->bind(QHostAddress(QStringLiteral("127.0.0.%1").arg(host)), 0));
            QObject::connect(socket.get(), &QTcpSocket::disconnected, [&] { ++refused; });
            socket->connectToHost(QHostAddress::LocalHost, port);
            ASSERT_TRUE(PumpEventsUntil([&] { return socket->state() != QAbstractSocket::ConnectingState; }));
            slow.push_back(std::move(socket));
        }
    }
    EXPECT_TRUE(PumpEventsUntil([&] { return refused == limits.loopbackReserve; })) << refused;

    EXPECT_TRUE(Talk(port, {"GET / HTTP/1.1\r\n\r\n"}).reply == PageReply());
    auto streamingPage = Connect(port);
    EXPECT_EQ(server->ClientCount(), 1);
    EXPECT_TRUE(log.Contains(LogLevel::Warning,
                             "Gift Display Server refused a connection: 56 connections open from other hosts"))
        << log.Dump();
}

// A page opened through this machine's LAN address (the window lists it
// beside localhost) is this machine's: with every place kept for this
// machine it still loads, where another host's would be refused.
TEST_F(GiftDisplayServerTest, ThisMachinesInterfaceAddressesCountAsThisMachine)
{
    const QHostAddress own = OwnIPv4Address();
    if (own.isNull()) GTEST_SKIP() << "this machine has no IPv4 address besides loopback";
    // The connection stays inside this machine: from its own address to 127.0.0.1.
    GiftDisplayLimits limits;
    limits.maxConnections = 4;
    limits.loopbackReserve = 4;
    auto server = StartServer(limits);

    EXPECT_TRUE(Talk(server->GetPort(), {"GET / HTTP/1.1\r\n\r\n"}, 0, 5000, own).reply == PageReply())
        << "refused from " << own.toString().toStdString() << "\n"
        << log.Dump();
    EXPECT_FALSE(log.Contains(LogLevel::Warning, "Gift Display Server refused")) << log.Dump();

    struct Case {
        QHostAddress address;
        bool thisMachine;
    } cases[] = {
        {own, true},
        {QHostAddress(QStringLiteral("::ffff:") + own.toString()), true},
        {QHostAddress(QHostAddress::LocalHost), true},
        {QHostAddress(QStringLiteral("127.0.0.9")), true},
        {QHostAddress(QHostAddress::LocalHostIPv6), true},
        {QHostAddress(QStringLiteral("203.0.113.77")), false},
    };
    ASSERT_FALSE(QNetworkInterface::allAddresses().contains(cases[5].address));
    for (const auto& c : cases)
        EXPECT_EQ(server->IsThisMachine(c.address), c.thisMachine) << c.address.toString().toStdString();
}

// A LAN host may use this machine's link-local address of another link, or
// wrap one of its IPv4 addresses in an IPv6 one: it is not this machine and
// takes none of its kept places.
TEST_F(GiftDisplayServerTest, LinkLocalAddressesAreThisMachinesOnlyWithTheirScope)
{
    GiftDisplayServer server;
    const QString loopbackIndex = QString::number(QNetworkInterface::interfaceIndexFromName(QStringLiteral("lo")));
    server.SetOwnAddressSource([] {
        return QList<QHostAddress>{
            QHostAddress(QStringLiteral("fe80::1%eth7")), QHostAddress(QStringLiteral("fe80::5%lo")),
            QHostAddress(QStringLiteral("169.254.3.4")), QHostAddress(QStringLiteral("fd00::2"))};
    });
    const struct {
        QString address;
        bool thisMachine;
    } cases[] = {
        {QStringLiteral("fe80::1%eth7"), true},
        {QStringLiteral("fe80::1%eth8"), false},  // the same address on another link
        {QStringLiteral("fe80::1"), false},       // no link named
        {QStringLiteral("fe80::2%eth7"), false},
        {QStringLiteral("fe80::5%") + loopbackIndex, true},  // the link by its index
        {QStringLiteral("169.254.3.4"), true},
        {QStringLiteral("fd00::2"), true},
        {QStringLiteral("fd00::3"), false},
        {QStringLiteral("::ffff:169.254.3.4"), true},  // as a dual-stack socket shows it
        // An IPv4-compatible address is another host's IPv6 address, not the
        // IPv4 one inside it; neither is "::1" spelled that way.
        {QStringLiteral("::169.254.3.4"), false},
        {QStringLiteral("::127.0.0.1"), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(server.IsThisMachine(QHostAddress(c.address)), c.thisMachine) << c.address.toStdString();
}

// A flood of connections from another host reads this machine's addresses
// once a second at most, however many connections come; an address this
// machine gains counts once that second is over.
TEST_F(GiftDisplayServerTest, OwnAddressesAreReadAtMostOnceASecond)
{
    const QHostAddress lan = OwnIPv4Address();
    if (lan.isNull()) GTEST_SKIP() << "this machine has no IPv4 address besides loopback";
    ManualClock clock;
    const ScopedClock installed(clock);
    // Every place is kept for this machine: another host's connection is refused.
    GiftDisplayLimits limits;
    limits.maxConnections = 1;
    limits.loopbackReserve = 1;
    int reads = 0;
    QList<QHostAddress> own;  // `lan` stands for another host at first
    auto server = StartServerOwning(limits, own, reads);
    const auto servedFromLan = [&] {
        return Talk(server->GetPort(), {"GET / HTTP/1.1\r\n\r\n"}, 0, 5000, lan).reply == PageReply();
    };

    int served = 0;
    for (int i = 0; i < 100; ++i) served += servedFromLan() ? 1 : 0;
    EXPECT_EQ(served, 0);
    EXPECT_EQ(reads, 1);

    own.append(lan);
    clock.Advance(std::chrono::milliseconds(999));
    EXPECT_FALSE(servedFromLan());
    EXPECT_EQ(reads, 1);
    clock.Advance(std::chrono::milliseconds(1));
    for (int i = 0; i < 20; ++i) served += servedFromLan() ? 1 : 0;
    EXPECT_EQ(served, 20) << log.Dump();
    EXPECT_EQ(reads, 2);
}

// An address this machine gives up may be a LAN host's a moment later. Its
// connections count as that host's from the next reading of the addresses,
// a second later at most without any new connection, and those beyond the
// places of other hosts close: the streaming program here loads the page.
TEST_F(GiftDisplayServerTest, ConnectionsFromAnAddressGivenUpBecomeAnotherHostsWithinASecond)
{
    const QHostAddress lan = OwnIPv4Address();
    if (lan.isNull()) GTEST_SKIP() << "this machine has no IPv4 address besides loopback";
    ManualClock clock;
    const ScopedClock installed(clock);
    // One place for other hosts; the connections hold on.
    const GiftDisplayLimits limits{
        .requestTimeout = std::chrono::seconds(60), .maxConnections = 3, .loopbackReserve = 2};
    int reads = 0;
    QList<QHostAddress> own{lan};
    auto server = StartServerOwning(limits, own, reads);
    const quint16 port = server->GetPort();

    // Every place taken from the address while it is this machine's, the
    // last by an overlay page (a WebSocket client).
    std::vector<std::unique_ptr<QTcpSocket>> held;
    int closed = 0;
    for (int i = 0; i < limits.maxConnections; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        ASSERT_TRUE(socket->bind(lan, 0));
        QObject::connect(socket.get(), &QTcpSocket::disconnected, [&] { ++closed; });
        socket->connectToHost(QHostAddress::LocalHost, port);
        ASSERT_TRUE(PumpEventsUntil([&] { return socket->state() == QAbstractSocket::ConnectedState; }));
        held.push_back(std::move(socket));
    }
    held.back()->write(
        "GET / HTTP/1.1\r\nHost: overlay\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    ASSERT_TRUE(PumpEventsUntil([&] { return server->ClientCount() == 1; }));
    const auto servedFrom = [&](const QHostAddress& from) {
        return Talk(port, {"GET / HTTP/1.1\r\n\r\n"}, 0, 5000, from).reply == PageReply();
    };
    EXPECT_FALSE(servedFrom(QHostAddress(QHostAddress::LocalHost)));
    EXPECT_EQ(closed, 0);

    own.clear();
    clock.Advance(std::chrono::milliseconds(999));
    PumpEventsFor(std::chrono::milliseconds(100));
    EXPECT_EQ(closed, 0);
    clock.Advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(PumpEventsUntil([&] { return closed == 2; })) << closed;
    EXPECT_EQ(held[0]->state(), QAbstractSocket::ConnectedState) << "the place of other hosts stays taken";
    EXPECT_TRUE(PumpEventsUntil([&] { return server->ClientCount() == 0; }));
    EXPECT_TRUE(servedFrom(QHostAddress(QHostAddress::LocalHost))) << log.Dump();
    EXPECT_FALSE(servedFrom(lan));
    EXPECT_TRUE(log.Contains(LogLevel::Warning,
                             "Gift Display Server refused a connection: 1 connections open from other hosts"))
        << log.Dump();
    EXPECT_EQ(closed, 2);

    // No connection from an interface address is left: no more readings.
    const int readsBefore = reads;
    clock.Advance(std::chrono::seconds(5));
    EXPECT_EQ(reads, readsBefore);
}

// However many connections are refused, one WARNING a second at most, with
// the number refused since the line before. The line for the refusals held
// back follows a second after the line before, whether or not another
// refusal comes; a line written at once takes the place of one held back.
TEST_F(GiftDisplayServerTest, RefusedConnectionsAreLoggedOnceASecond)
{
    RacingClock clock;
    const ScopedClock installed(clock);
    GiftDisplayLimits limits;
    limits.maxConnections = 1;
    limits.loopbackReserve = 0;
    limits.requestTimeout = std::chrono::seconds(60);
    auto server = StartServer(limits);
    const quint16 port = server->GetPort();
    QTcpSocket holder;
    holder.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(PumpEventsUntil([&] { return holder.state() == QAbstractSocket::ConnectedState; }));

    const auto refusals = [&] { return log.CountContaining(LogLevel::Warning, "Gift Display Server refused"); };
    // When each line went out, by the clock (which moves only when told).
    std::vector<Clock::SteadyTime> lines;
    const auto note = [&] {
        while (static_cast<int>(lines.size()) < refusals()) lines.push_back(clock.SteadyNow());
    };
    // `count` connections that the server takes in one go: all wait in the
    // listening socket's queue before it looks.
    const auto refuse = [&](int count = 1) {
        std::vector<std::unique_ptr<QTcpSocket>> sockets;
        for (int i = 0; i < count; ++i) {
            sockets.push_back(std::make_unique<QTcpSocket>());
            sockets.back()->connectToHost(QHostAddress::LocalHost, port);
            ASSERT_TRUE(sockets.back()->waitForConnected(5000));
        }
        ASSERT_TRUE(PumpEventsUntil([&] {
            return std::all_of(sockets.cbegin(), sockets.cend(),
                               [](const auto& s) { return s->state() == QAbstractSocket::UnconnectedState; });
        }));
        QCoreApplication::sendPostedEvents();
        note();
    };
    const auto advance = [&](Clock::Duration by) {
        clock.Advance(by);
        note();
    };
    for (int i = 0; i < 200; ++i) refuse();
    EXPECT_EQ(refusals(), 1) << log.Dump();
    EXPECT_TRUE(log.Contains(LogLevel::Warning, "Gift Display Server refused a connection: 1 connections open"));

    advance(std::chrono::milliseconds(999));
    refuse();
    EXPECT_EQ(refusals(), 1);
    // The burst's last refusal came before; none follows.
    advance(std::chrono::milliseconds(1));
    EXPECT_EQ(refusals(), 2);
    EXPECT_TRUE(log.Contains(LogLevel::Warning,
                             "Gift Display Server refused 200 connections since its last report, the last: 1 "
                             "connections open"))
        << log.Dump();
    advance(std::chrono::seconds(10));
    EXPECT_EQ(refusals(), 2) << "a line without a refusal";

    // After a quiet second a refusal is written at once; one just after it
    // a second later.
    refuse();
    EXPECT_EQ(refusals(), 3);
    advance(std::chrono::milliseconds(300));
    refuse();
    EXPECT_EQ(refusals(), 3);
    advance(std::chrono::milliseconds(699));
    EXPECT_EQ(refusals(), 3);
    advance(std::chrono::milliseconds(1));
    EXPECT_EQ(refusals(), 4);
    EXPECT_EQ(log.CountContaining(LogLevel::Warning, "Gift Display Server refused a connection: 1 connections open"), 3)
        << log.Dump();

    // The held-back line falls due on the clock's thread while the server
    // takes a burst: the burst's first refusal is written at once with the
    // one held back, the second waits a whole second after that line.
    advance(std::chrono::milliseconds(500));
    refuse();
    EXPECT_EQ(refusals(), 4);
    clock.AdvanceOnNextRead(std::chrono::milliseconds(500));
    refuse(2);
    EXPECT_EQ(refusals(), 5) << log.Dump();
    EXPECT_EQ(log.CountContaining(LogLevel::Warning, "refused 2 connections since its last report"), 1) << log.Dump();
    advance(std::chrono::milliseconds(999));
    EXPECT_EQ(refusals(), 5);
    advance(std::chrono::milliseconds(1));
    EXPECT_EQ(refusals(), 6);
    advance(std::chrono::seconds(5));
    EXPECT_EQ(refusals(), 6) << log.Dump();

    ASSERT_EQ(lines.size(), 6u);
    for (std::size_t i = 1; i < lines.size(); ++i)
        EXPECT_GE(lines[i] - lines[i - 1], std::chrono::seconds(1)) << "line " << i + 1 << "\n" << log.Dump();
}

TEST_F(GiftDisplayServerTest, SecondInstanceCannotBindTheTakenPort)
{
    EXPECT_EQ(GiftDisplayServer::kDefaultPort, 22136);
    auto first = StartServer();
    GiftDisplayServer second;
    EXPECT_FALSE(second.Start(first->GetPort()));
    EXPECT_EQ(second.GetPort(), 0);
    EXPECT_EQ(log.CountContaining(LogLevel::Error, "Gift Display Server failed to listen on port " +
                                                       std::to_string(first->GetPort()) + ": "),
              1)
        << log.Dump();
    // the first one still serves
    EXPECT_TRUE(Talk(first->GetPort(), {"GET / HTTP/1.1\r\n\r\n"}).reply == PageReply());
}

TEST_F(GiftDisplayServerTest, JoiningClientGetsTheStoredSettingsThenBroadcasts)
{
    source->merge = false;
    source->speed = 0.1f;
    source->hours = 12;
    source->sortByValue = true;
    auto server = StartServer();
    auto client = Connect(server->GetPort());
    EXPECT_EQ(client->frames, QStringList({
                                  R"({"data":false,"type":"merge_mode_changed"})",
                                  R"({"data":0.10000000149011612,"type":"scroll_speed_changed"})",
                                  R"({"data":12,"type":"gift_expiration_time_changed"})",
                                  R"({"data":true,"type":"sort_mode_changed"})",
                              }));

    // setting changes go to every client; so does a gift; bad JSON goes nowhere
    auto other = Connect(server->GetPort());
    server->BroadcastMergeMode(true);
    server->BroadcastScrollSpeed(2.5);
    server->BroadcastGiftExpirationTime(0);
    server->BroadcastSortMode(false);
    server->BroadcastGift(QStringLiteral("{not json"));
    server->BroadcastGift(QStringLiteral(R"({"b":1,"a":"名字"})"));
    const QStringList expected{
        R"({"data":true,"type":"merge_mode_changed"})",        R"({"data":2.5,"type":"scroll_speed_changed"})",
        R"({"data":0,"type":"gift_expiration_time_changed"})", R"({"data":false,"type":"sort_mode_changed"})",
        R"({"data":{"a":"名字","b":1},"type":"gift_new"})",
    };
    for (Client* c : {client.get(), other.get()}) {
        ASSERT_TRUE(PumpEventsUntil([&] { return c->frames.size() == 9; }));
        EXPECT_EQ(c->frames.mid(4), expected);
    }
    EXPECT_EQ(log.Count(LogLevel::Error, "Invalid JSON passed to BroadcastGift"), 1);

    client->socket->close();
    EXPECT_TRUE(PumpEventsUntil([&] { return server->ClientCount() == 1; }));
    EXPECT_TRUE(log.Contains(LogLevel::Info, "Gift Display Client disconnected. Total clients: 1"));
}

TEST_F(GiftDisplayServerTest, ComposesGiftMessagesFromTheCaches)
{
    ManualClock clock;
    const ScopedClock installed(clock);
    const long long now = NowMilliseconds();
    const uint64_t bigUid = 18446744073709551000ull;  // beyond the signed 64-bit range
    source->senders[7] = {"小明<b>", "avatar7"};
    source->senders[bigUid] = {"大户", "avatarBig"};
    source->gifts[31] = {"小花花", 100, "gift31"};
    source->gifts[32] = {"Big", 5000, "gift32"};
    // 4 pieces are worth 2^32 + 100: a 32-bit product would wrap to 100
    source->gifts[33] = {"Huge", 1073741849u, "gift33"};
    auto server = StartServer();
    auto client = Connect(server->GetPort());

    const std::set<std::string> userKeys{"userName", "avatarBase64"};
    const std::set<std::string> giftKeys{"giftName", "giftPrice", "giftText", "giftBase64", "backgroundBase64"};
    const struct {
        uint64_t uid;
        uint32_t giftId;
        int32_t count;
        int32_t guardLevel;
        Json expected;  // every key the message must hold, and no other
    } cases[] = {
        // cached sender and gift, guard 2, value 10 x 5000 = 50000: tier 2
        {7,
         32,
         10,
         2,
         {{"userId", 7},
          {"userName", "小明<b>"},
          {"avatarBase64", "avatar7"},
          {"guardBase64", "guard2"},
          {"giftId", 32},
          {"giftName", "Big"},
          {"giftPrice", 5000},
          {"giftText", "投喂了 Big"},
          {"giftBase64", "gift32"},
          {"backgroundBase64", "bg2"},
          {"giftCount", 10},
          {"timestamp", now}}},
        // 49999: tier 3; no guard level passed: no frame
        {7,
         31,
         499,
         0,
         {{"userId", 7},
          {"userName", "小明<b>"},
          {"avatarBase64", "avatar7"},
          {"giftId", 31},
          {"giftName", "小花花"},
          {"giftPrice", 100},
          {"giftText", "投喂了 小花花"},
          {"giftBase64", "gift31"},
          {"backgroundBase64", "bg3"},
          {"giftCount", 499},
          {"timestamp", now}}},
        // 64-bit uid and value; guard level 1
        {bigUid,
         33,
         4,
         1,
         {{"userId", bigUid},
          {"userName", "大户"},
          {"avatarBase64", "avatarBig"},
          {"guardBase64", "guard1"},
          {"giftId", 33},
          {"giftName", "Huge"},
          {"giftPrice", 1073741849u},
          {"giftText", "投喂了 Huge"},
          {"giftBase64", "gift33"},
          {"backgroundBase64", "bg0"},
          {"giftCount", 4},
          {"timestamp", now}}},
        // sender not cached: no user keys even with a guard level; gift not cached: no gift keys
        {8, 99, 1, 3, {{"userId", 8}, {"giftId", 99}, {"giftCount", 1}, {"timestamp", now}}},
    };
    for (const auto& c : cases) {
        const auto before = client->frames.size();
        server->BroadcastUserGift(c.uid, c.giftId, c.count, c.guardLevel);
        ASSERT_TRUE(PumpEventsUntil([&] { return client->frames.size() == before + 1; }));
        const Json message = Json::parse(client->frames.back().toStdString());
        EXPECT_EQ(message["type"], "gift_new");
        EXPECT_EQ(message["data"], c.expected) << message["data"].dump();
        EXPECT_EQ(message.size(), 2u);
    }
    EXPECT_TRUE(log.Contains(LogLevel::Warning, "User not found in DB for gift broadcast: 8"));
    EXPECT_TRUE(log.Contains(LogLevel::Warning, "Gift ID not found in ResourceDatabase: 99"));

    // fewer pictures than tiers or levels: the last background, no frame
    source->backgrounds = {"only0", "only1"};
    source->guards = {"g1", "g2"};
    server->BroadcastUserGift(7, 31, 1, 3);
    ASSERT_TRUE(PumpEventsUntil([&] { return client->frames.size() == 9; }));
    const Json data = Json::parse(client->frames.back().toStdString())["data"];
    EXPECT_EQ(data["backgroundBase64"], "only1");
    EXPECT_FALSE(data.contains("guardBase64"));
}

// A guard purchase has no picture row for its stand-in id and its buyer may
// have sent no gift: the card takes the buyer's name, the level's name and
// the price from the purchase, the background from its value, the avatar
// from the cache when the buyer is there.
TEST_F(GiftDisplayServerTest, GuardPurchaseCardNamesBuyerAndLevel)
{
    ManualClock clock;
    const ScopedClock installed(clock);
    const long long now = NowMilliseconds();
    source->senders[12] = {"旧名字", "avatar12"};
    auto server = StartServer();
    auto client = Connect(server->GetPort());

    User newcomer;
    newcomer.SetUid(11);
    newcomer.SetUname("新舰长");
    User known;
    known.SetUid(12);
    known.SetUname("老总督");
    const struct {
        GiftOverlayHook::ShownGift gift;
        Json expected;
    } cases[] = {
        // one term of 舰长, 198000: tier 1; not cached: no avatar
        {BiliLiveCommandGuardBuy::ShownOnOverlay(newcomer, 3, 1, 198000),
         {{"userId", 11},
          {"userName", "新舰长"},
          {"guardBase64", "guard3"},
          {"giftId", 9999},
          {"giftName", "舰长"},
          {"giftPrice", 198000},
          {"giftText", "投喂了 舰长"},
          {"backgroundBase64", "bg1"},
          {"giftCount", 1},
          {"timestamp", now}}},
        // two terms of 提督 from a cached buyer: the purchase's name, the cached avatar
        {BiliLiveCommandGuardBuy::ShownOnOverlay(known, 2, 2, 1998000),
         {{"userId", 12},
          {"userName", "老总督"},
          {"avatarBase64", "avatar12"},
          {"guardBase64", "guard2"},
          {"giftId", 9998},
          {"giftName", "提督"},
          {"giftPrice", 1998000},
          {"giftText", "投喂了 提督"},
          {"backgroundBase64", "bg0"},
          {"giftCount", 2},
          {"timestamp", now}}},
    };
    for (const auto& c : cases) {
        const auto before = client->frames.size();
        ShowOnOverlay(*server, c.gift);
        ASSERT_TRUE(PumpEventsUntil([&] { return client->frames.size() == before + 1; }));
        EXPECT_EQ(Json::parse(client->frames.back().toStdString())["data"], c.expected);
    }
    EXPECT_FALSE(log.Contains(LogLevel::Warning, "Gift ID not found")) << log.Dump();
}

// A first-time gifter, the common case: the sender cache has no row yet (the
// avatar's lookup failed or took too long), the gift command names the
// sender. The card carries the name and the guard frame, with no warning.
TEST_F(GiftDisplayServerTest, FirstTimeGiftersCardCarriesTheNameFromTheMessage)
{
    source->gifts[1] = {"辣条", 100, "pic1"};
    auto server = StartServer();
    auto client = Connect(server->GetPort());
    ShowOnOverlay(
        *server,
        {.uid = 13, .giftId = 1, .count = 2, .guardLevel = 3, .senderName = "初来者", .giftName = {}, .price = 0});
    ASSERT_TRUE(PumpEventsUntil([&] { return client->frames.size() == 5; }));
    const Json data = Json::parse(client->frames.back().toStdString())["data"];
    EXPECT_EQ(data["userName"], "初来者");
    EXPECT_EQ(data["guardBase64"], "guard3");
    EXPECT_EQ(data["giftName"], "辣条");
    EXPECT_FALSE(data.contains("avatarBase64"));
    EXPECT_EQ(log.CountContaining(LogLevel::Warning, "User not found in DB for gift broadcast"), 0) << log.Dump();
}

TEST_F(GiftDisplayServerTest, GiftsFromWorkerThreadsArriveInOrder)
{
    source->gifts[1] = {"g", 1, "p"};
    auto server = StartServer();
    auto client = Connect(server->GetPort());
    std::thread worker([&] {
        for (int count = 1; count <= 20; ++count) server->BroadcastUserGift(5, 1, count, 0);
        server->BroadcastSortMode(true);
    });
    worker.join();
    ASSERT_TRUE(PumpEventsUntil([&] { return client->frames.size() == 4 + 21; }));
    for (int count = 1; count <= 20; ++count) {
        EXPECT_EQ(Json::parse(client->frames[3 + count].toStdString())["data"]["giftCount"], count);
    }
    EXPECT_EQ(client->frames.back(), R"({"data":true,"type":"sort_mode_changed"})");
}

TEST_F(GiftDisplayServerTest, ProgramStoresFeedTheOverlay)
{
    Config config;  // no robot logged in: the setters change values and save nothing
    config.SetIsGiftMergeEnabled(false);
    config.SetGiftScrollSpeed(0.25f);
    config.SetGiftExpirationTime(3);
    config.SetIsGiftSortByValue(true);
    ProgramStores stores;
    ASSERT_TRUE(stores.Fill());
    DataBase& history = stores.history;
    ResourceDatabase& resources = stores.resources;
    CommonDatabase delivered(CORVALEN_COMMON_DATABASE);

    auto server = std::make_unique<GiftDisplayServer>();
    server->SetSource(std::make_shared<StoredGiftDisplaySource>(
        StoredGiftDisplaySource::Stores{&config, &history, &resources, &delivered}));
    ASSERT_TRUE(server->Start(0));
    auto client = Connect(server->GetPort());
    EXPECT_EQ(client->frames, QStringList({
                                  R"({"data":false,"type":"merge_mode_changed"})",
                                  R"({"data":0.25,"type":"scroll_speed_changed"})",
                                  R"({"data":3,"type":"gift_expiration_time_changed"})",
                                  R"({"data":true,"type":"sort_mode_changed"})",
                              }));

    server->BroadcastUserGift(77, 5, 60, 3);  // worth 60000: the second-cheapest background
    ASSERT_TRUE(PumpEventsUntil([&] { return client->frames.size() == 5; }));
    Json data = Json::parse(client->frames.back().toStdString())["data"];
    data.erase("timestamp");
    EXPECT_EQ(data, Json({{"userId", 77},
                          {"userName", "阿强"},
                          {"avatarBase64", "face77"},
                          {"guardBase64", DrawnPictures({"guard3.png"})[0]},
                          {"giftId", 5},
                          {"giftName", "棒棒糖"},
                          {"giftPrice", 1000},
                          {"giftText", "投喂了 棒棒糖"},
                          {"giftBase64", "gift5"},
                          {"backgroundBase64", DrawnPictures({"background2.png"})[0]},
                          {"giftCount", 60}}));
}

// A card per gift of a stream whose senders and gifts are not known: the
// lines come once a second with the count held back, not once per card.
TEST_F(GiftDisplayServerTest, CardsOfUnknownSendersAndGiftsLogOnceASecond)
{
    ManualClock clock;
    const ScopedClock installed(clock);
    auto server = StartServer();
    LogCapture log;
    constexpr std::uint64_t kCards = 200;
    for (std::uint64_t uid = 1000; uid < 1000 + kCards; ++uid)
        server->BroadcastUserGift(uid, static_cast<std::uint32_t>(90000 + uid), 1, 0);
    EXPECT_EQ(log.CountContaining(LogLevel::Warning, "User not found in DB for gift broadcast"), 1) << log.Dump();
    EXPECT_EQ(log.CountContaining(LogLevel::Warning, "Gift ID not found in ResourceDatabase"), 1) << log.Dump();
    clock.Advance(std::chrono::seconds(1));
    server->BroadcastUserGift(1000 + kCards, 99, 1, 0);
    EXPECT_EQ(log.CountContaining(LogLevel::Warning, " (199 more like this held back since the last one)"), 2)
        << log.Dump();
}

// Floods from the overlay's side, within one second (the clock stands still):
// oversized requests from one LAN host, and cards whose delivered pictures
// cannot be read. Every call site writes once, not once per request or card.
TEST_F(GiftDisplayServerTest, AFloodOfOverlayRequestsAndCardsWritesOneLineASecondPerCallSite)
{
    ManualClock clock;
    const ScopedClock installed(clock);
    GiftDisplayLimits limits;
    limits.maxRequestBytes = 1024;
    auto server = StartServer(limits);
    log.Clear();
    for (int i = 0; i < 40; ++i) {
        const Exchange big = Talk(server->GetPort(), {"GET / HTTP/1.1\r\nX: " + QByteArray(2000, 'a')}, 0, 2000);
        EXPECT_TRUE(big.closed);
    }
    EXPECT_EQ(log.CountContaining(LogLevel::Warning, "request exceeds 1024 bytes"), 1) << log.Dump();
    for (const auto& [site, lines] : log.CountPerCallSite(LogLevel::Info)) EXPECT_EQ(lines, 1) << site << log.Dump();

    Config config;
    ProgramStores stores;
    ASSERT_TRUE(stores.Fill());
    DataBase& history = stores.history;
    ResourceDatabase& resources = stores.resources;
    CommonDatabase noPictures(stores.dir.filePath(QStringLiteral("commonDatabase.sqlite")).toStdString());
    server->SetSource(std::make_shared<StoredGiftDisplaySource>(
        StoredGiftDisplaySource::Stores{&config, &history, &resources, &noPictures}));
    log.Clear();
    for (int i = 0; i < 200; ++i) server->BroadcastUserGift(77, 5, 1, 3);
    EXPECT_EQ(log.CountContaining(LogLevel::Error, "Failed to get background images"), 1) << log.Dump();
    EXPECT_EQ(log.CountContaining(LogLevel::Error, "Failed to get guard images"), 1) << log.Dump();
    for (const auto& [site, lines] : log.CountPerCallSite(LogLevel::Info)) EXPECT_EQ(lines, 1) << site << log.Dump();
}

}  // namespace
