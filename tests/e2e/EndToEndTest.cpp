// The whole program as a streamer uses it, in this process under the
// offscreen platform: the real start-up (MainProgram) against the loopback
// platform and live stream. QR login, connecting a typed room, the pushed
// messages on the live page and on the gift overlay in headless Chromium,
// the paced thanks danmaku, the history database read back with the
// sqlcipher shell, reconnects, the give-up after refusals and the quit with
// the settings saved.

#include "Base64.h"
#include "BiliLiveSession.h"
#include "BilibiliApi.h"
#include "CommonDatabase.h"
#include "Config.h"
#include "EndToEndStage.h"
#include "Endpoints.h"
#include "GiftDisplayServer.h"
#include "MainProgram.h"
#include "ScratchWorkingDirectory.h"
#include "ShutdownSequence.h"
#include "User.h"
#include "WbiSign.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QQmlApplicationEngine>

#include <algorithm>
#include <iostream>
#include <map>

#include <sys/wait.h>

namespace {

using namespace EndToEnd;

const auto* gScratch = ::testing::AddGlobalTestEnvironment(new ScratchWorkingDirectory("corvalen-e2e-"));

constexpr std::uint64_t kRegularUid = 4105324;  // the captured gift's sender

// An 8×8 PNG of one colour: the stand-in's avatars and gift pictures.
std::string Png(QRgb colour)
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// The captured gift with its avatar and picture on the stand-in: no
// request leaves the machine.
std::string RehostedGift(const std::string& base)
{
    json gift = json::parse(Fixture("starbot/SEND_GIFT__6.json"));
    gift["data"]["face"] = base + "/face/new.png";
    gift["data"]["gift_info"]["gif"] = base + "/gift/crown.png";
    return gift.dump();
}

// The gift overlay in headless Chromium, through the overlay page test's
// browser helper: overlay_cards.mjs prints "connected" once the page's
// WebSocket is up, then the cards as one JSON line once `count` are shown.
class OverlayBrowser {
public:
    // Readies the browser folder: an empty text, or why the browser cannot
    // run (Chromium or Node.js missing; any other trouble fails the test).
    static std::string Prepare()
    {
        const std::string command = std::string("bash '") + CORVALEN_OVERLAY_PAGE_DIR + "/prepare.sh' '" +
                                    CORVALEN_OVERLAY_PAGE_DIR + "' '" + CORVALEN_BROWSER_DIR + "' '" +
                                    CORVALEN_E2E_SOURCE_DIR + "/overlay_cards.mjs' 2>&1";
        FILE* pipe = ::popen(command.c_str(), "r");
        std::string out;
        char buffer[4096];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
        const int status = ::pclose(pipe);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 77) ADD_FAILURE() << "prepare.sh failed:\n" << out;
        return out.empty() ? "prepare.sh failed" : out;
    }

    void Start(quint16 port, int count, std::chrono::milliseconds limit)
    {
        process.setWorkingDirectory(CORVALEN_BROWSER_DIR);
        process.start("node", {"overlay_cards.mjs", QString("http://127.0.0.1:%1/").arg(port), QString::number(count),
                               QString::number(limit.count())});
    }
    bool Connected() { return Output().find("connected\n") != std::string::npos; }
    bool Finished() { return process.state() == QProcess::NotRunning; }
    int ExitCode() const { return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1; }
    // The cards of the last line.
    json Cards()
    {
        const std::string& out = Output();
        const auto start = out.rfind('\n', out.size() > 1 ? out.size() - 2 : 0);
        return json::parse(out.substr(start == std::string::npos ? 0 : start + 1), nullptr, false);
    }
    const std::string& Output()
    {
        out += process.readAllStandardOutput().toStdString();
        err += process.readAllStandardError().toStdString();
        return out;
    }
    std::string Log() { return Output() + err; }
    ~OverlayBrowser()
    {
        if (process.state() == QProcess::NotRunning) return;
        process.kill();
        process.waitForFinished(5000);
    }

private:
    QProcess process;
    std::string out;
    std::string err;
};

class EndToEndTest : public ::testing::Test {
protected:
    void SetUp() override { SetUpStage(live_); }
    StandInLiveServer live_;
};

}  // namespace

TEST_F(EndToEndTest, LoginConnectMessagesReconnectGiveUpAndQuit)
{
    if (!fs::exists(FixtureDir() / "bac" / "DANMU_MSG.json")) GTEST_SKIP() << "the captured messages are absent";
    const std::string browserMissing = OverlayBrowser::Prepare();
    if (!browserMissing.empty()) std::cerr << "The overlay is not looked at: " << browserMissing << std::endl;

    // The delivered card pictures lie beside the program, as installed.
    fs::copy_file(CORVALEN_COMMON_DATABASE, CommonDatabase::kFileName, fs::copy_options::overwrite_existing);
    Endpoints::Get().Set("commonDatabaseKey", std::string(CORVALEN_COMMON_DATABASE_KEY));
    // The account's settings are stored from an earlier session.
    ASSERT_TRUE(DataBase::GetInstance().CreateTables());
    ASSERT_TRUE(DataBase::GetInstance().SaveConfig(
        kRobotUid,
        R"({"timestamp":1,"roomId":5151,"canThanksGift":true,"thanksGiftTimeout":1,"canEntryNotice":true})"));
    ASSERT_TRUE(DataBase::FlushPending());  // the settings row goes through the file's writer
    ASSERT_EQ(Sqlcipher("SELECT count(*) FROM config;\n"), "1\n") << "the history database is not readable";
    // So is a regular of room 6262 with the avatar of that time.
    Config::GetInstance().SetRoomId(6262);
    ASSERT_TRUE(DataBase::GetInstance().CreateTables());
    User regular;
    regular.SetUid(kRegularUid);
    regular.SetUname("羽於菟");
    ASSERT_TRUE(DataBase::GetInstance().UpsertSendGiftUser(regular, live_.Platform().BaseUrl() + "/face/old.png",
                                                           Base64Encode(Png(0xff2080c0))));
    ASSERT_TRUE(DataBase::FlushPending());
    Config::GetInstance().SetRoomId(0);
    live_.Platform().Route("GET", "/face/new.png", StandInHttpServer::Reply{.body = Png(0xff40a060)});
    live_.Platform().Route("GET", "/gift/crown.png", StandInHttpServer::Reply{.body = Png(0xfff0d020)});
    // The guard buyer is new here: the card's avatar comes from the profile.
    live_.Platform().Route(
        "GET", "/x/space/wbi/acc/info",
        JsonReply(
            {{"code", 0},
             {"data", {{"mid", 1}, {"name", "资料名"}, {"face", live_.Platform().BaseUrl() + "/face/guard.png"}}}}));
    live_.Platform().Route("GET", "/face/guard.png", StandInHttpServer::Reply{.body = Png(0xffc040a0)});

    InProcessProgram program;
    LiveSessionOptions session;
    session.baseReconnectDelay = 50ms;
    session.maxReconnectDelay = 200ms;
    // A connection gives the reconnection budget back only once its first
    // heartbeat is answered: soon enough here for the reconnection below.
    session.heartbeatInterval = 200ms;
    BilibiliApi::GetInstance()->SetRobotOptions(session);
    ASSERT_FALSE(program.Load().has_value());
    auto* window = program.Window();
    ASSERT_NE(window, nullptr);
    // The overlay page opens while the streamer logs in: three cards to come,
    // the two gifts and the guard purchase.
    OverlayBrowser overlay;
    if (browserMissing.empty()) overlay.Start(GiftDisplayServer::Instance().GetPort(), 3, 120s);

    // 1. No cookie: the login page with its QR code, then the confirmed scan.
    QQuickItem* page = nullptr;
    ASSERT_TRUE(PumpEventsUntil(
        [&] {
            page = LoadedPage(window);
            QObject* image = Named(page, "qrCodeImage");
            return image && image->property("status").toInt() == 1 /* Image.Ready */;
        },
        60s))
        << "the login page never showed the QR code";
    EXPECT_FALSE(fs::exists(Config::GetCookieFilePath()));
    ConfirmScan(live_);
    ASSERT_TRUE(PumpEventsUntil([&] { return Named(LoadedPage(window), "connectButton") != nullptr; }, 60s))
        << "the window never reached the main page";
    page = LoadedPage(window);
    ASSERT_TRUE(fs::exists(Config::GetCookieFilePath()));
    EXPECT_EQ(fs::status(Config::GetCookieFilePath()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    for (const char* secret : {"sess-e2e", "csrf-e2e"})
        EXPECT_EQ(ReadFile(Config::GetCookieFilePath()).find(secret), std::string::npos) << secret << " in the clear";
    EXPECT_EQ(Config::GetInstance().GetRoomId(), 5151u) << "the stored settings were not loaded";
    EXPECT_TRUE(Config::GetInstance().CanThanksGift());
    EXPECT_TRUE(Config::GetInstance().CanEntryNotice());
    auto* roomField = qobject_cast<QQuickItem*>(Named(page, "roomIdInput"));
    ASSERT_NE(roomField, nullptr);
    EXPECT_EQ(Text(roomField), "5151");
    EXPECT_EQ(Text(Named(page, "statusIndicator")), "未连接");
    ASSERT_TRUE(PumpEventsUntil([&] { return Named(Named(page, "contentLoader"), "danmakuListView") != nullptr; }, 20s))
        << "the main page did not open on the live danmaku list";

    // 2. A room id typed, the robot connected from the main page.
    Click(window, roomField);
    ASSERT_TRUE(PumpEventsUntil([&] { return roomField->hasActiveFocus(); }, 10s));
    QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
    for (const char digit : {'6', '2', '6', '2'}) QTest::keyClick(window, digit);
    ASSERT_TRUE(PumpEventsUntil([&] { return Config::GetInstance().GetRoomId() == 6262u; }, 10s))
        << Text(roomField).toStdString();
    Click(window, qobject_cast<QQuickItem*>(Named(page, "connectButton")));
    ASSERT_TRUE(PumpEventsUntil([&] { return live_.Packets(7).size() == 1; }, 60s))
        << "no auth packet reached the stream";
    EXPECT_EQ(live_.BadSignatures(), 0u);
    const auto fetches = live_.DanmuInfoRequests();
    ASSERT_FALSE(fetches.empty());
    EXPECT_EQ(fetches.back().Query("id").value_or(""), "6262");
    const json auth = json::parse(live_.Packets(7).front().second.body);
    EXPECT_EQ(auth.value("roomid", std::uint64_t{0}), 6262u);
    EXPECT_EQ(auth.value("uid", std::uint64_t{0}), kRobotUid);
    EXPECT_EQ(auth.value("key", ""), StandInLiveServer::TokenOf(fetches.size()));
    EXPECT_EQ(auth.value("protover", 0), 3);
    EXPECT_EQ(auth.value("platform", ""), "web");
    EXPECT_EQ(auth.value("type", 0), 2);
    EXPECT_EQ(auth.value("buvid", ""), "b3-value");
    // Connected once the stream has accepted the auth.
    EXPECT_TRUE(PumpEventsUntil([&] { return Text(Named(page, "statusIndicator")) == "已连接"; }, 30s))
        << Text(Named(page, "statusIndicator")).toStdString();

    // 3. The messages, in one brotli frame, once the overlay page listens.
    if (browserMissing.empty()) {
        ASSERT_TRUE(PumpEventsUntil([&] { return overlay.Connected() || overlay.Finished(); }, 120s)) << overlay.Log();
        ASSERT_TRUE(overlay.Connected()) << "the overlay page did not connect:\n" << overlay.Log();
    }
    DanmakuModel::Instance()->clearMessages();
    live_.Push(BrotliFrame({Fixture("bac/DANMU_MSG.json"), Fixture("starbot/INTERACT_WORD__3.json"),
                            RehostedGift(live_.Platform().BaseUrl()), ProtobufGift(), Fixture("bac/GUARD_BUY.json"),
                            Fixture("bac/SUPER_CHAT_MESSAGE.json")}));
    ASSERT_TRUE(PumpEventsUntil([] { return AnyRowHas("白花300块[热]"); }, 30s)) << Joined(LiveRows());
    QObject* list = Named(Named(page, "contentLoader"), "danmakuListView");
    ASSERT_NE(list, nullptr);
    // The live page draws the row: the newest delegate carries it.
    QQuickItem* newest = nullptr;
    EXPECT_TRUE(PumpEventsUntil(
        [&] {
            QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, newest), Q_ARG(int, 0));
            return newest && newest->property("messageText").toString() == QStringLiteral("白花300块[热]");
        },
        10s))
        << Joined(LiveRows());
    EXPECT_EQ(list->property("count").toInt(), DanmakuModel::Instance()->rowCount()) << Joined(LiveRows());

    // Every gift, the guard purchase and the super chat are thanked and the
    // entering viewer welcomed: each once, signed, with the csrf, one send per
    // gap of 1.3 to 2 s (loose bounds: arrival adds each post's connection).
    std::vector<std::string> expected = {"感谢羽於菟的礼物: 荣耀皇冠x1", "感谢协议送礼人的礼物: 协议礼物x3",
                                         "感谢妙妙喵喵妙妙喵O_O购买了舰长x1", "感谢界原虚送出了30元的SC",
                                         "欢迎平川_K，最喜欢你捏"};
    std::sort(expected.begin(), expected.end());
    ASSERT_TRUE(PumpEventsUntil([&] { return SentDanmaku(live_).size() >= expected.size(); }, 90s))
        << SentDanmaku(live_).size() << " danmaku sent";
    PumpEventsFor(3s);  // past the longest gap: nothing more follows
    const auto sends = SentDanmaku(live_);
    std::vector<std::string> sent;
    for (const auto& request : sends) sent.push_back(request.Form("msg").value_or(""));
    std::vector<std::string> sortedSent = sent;
    std::sort(sortedSent.begin(), sortedSent.end());
    EXPECT_EQ(sortedSent, expected) << Joined(sent);
    for (std::size_t i = 0; i < sends.size(); ++i) {
        const RecordedRequest& request = sends[i];
        EXPECT_EQ(request.Form("csrf").value_or(""), "csrf-e2e") << sent[i];
        EXPECT_EQ(request.Form("csrf_token").value_or(""), "csrf-e2e") << sent[i];
        EXPECT_EQ(request.Form("roomid").value_or(""), "6262") << sent[i];
        std::map<std::string, std::string> signedPart;
        for (const auto& [key, value] : request.form)
            if (key != "w_rid") signedPart.emplace(key, value);
        ASSERT_TRUE(request.Form("w_rid").has_value()) << sent[i];
        EXPECT_EQ(*request.Form("w_rid"), SignWbiParams(signedPart, kMixKey).at("w_rid")) << sent[i];
        if (i == 0) continue;
        const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(request.arrival - sends[i - 1].arrival);
        EXPECT_GE(gap, 900ms) << sent[i - 1] << " then " << sent[i];
        EXPECT_LE(gap, 6000ms) << sent[i - 1] << " then " << sent[i];
    }

    // The overlay page shows the gift cards: the regular with name, avatar and
    // the gift's picture, the new viewer's protobuf gift with the sender's and
    // the gift's names from the message (the picture cache does not know that
    // gift), and the guard purchase with its buyer's name, avatar and level.
    if (browserMissing.empty()) {
        ASSERT_TRUE(PumpEventsUntil([&] { return overlay.Finished(); }, 150s)) << overlay.Log();
        ASSERT_EQ(overlay.ExitCode(), 0) << overlay.Log();
        const json cards = overlay.Cards();
        ASSERT_TRUE(cards.is_array()) << overlay.Log();
        std::vector<std::string> shown;
        for (const auto& card : cards) {
            shown.push_back(card.value("name", "?") + "|" + card.value("text", "?") + "|" + card.value("count", "?"));
            // The guard buyer and the first-time gifter: new here, their
            // cards waited for the avatars their profiles name.
            if (card.value("name", "") == "妙妙喵...O_O" || card.value("name", "") == "协议送礼人") {
                EXPECT_TRUE(card["avatar"].is_string()) << card.dump();
            }
            if (card.value("name", "") != "羽於菟") continue;
            EXPECT_TRUE(card["avatar"].is_string()) << card.dump();
            EXPECT_TRUE(card.value("background", false)) << card.dump();
            // The picture as the stand-in served it: data-URL head and length.
            const std::string head = "data:image/gif;base64,";
            EXPECT_EQ(card["gift"], head + std::to_string(head.size() + Base64Encode(Png(0xfff0d020)).size()))
                << card.dump();
        }
        std::sort(shown.begin(), shown.end());
        EXPECT_EQ(shown, (std::vector<std::string>{"协议送礼人|投喂了 协议礼物|x3", "妙妙喵...O_O|投喂了 舰长|x1",
                                                   "羽於菟|投喂了 荣耀皇冠|x1"}))
            << cards.dump();
    }

    // The history database holds the rows: read back by the sqlcipher shell
    // once the program's queued rows are committed.
    std::string entries, avatars;
    PumpEventsUntil(
        [&] {
            DataBase::FlushPending();
            entries = Sqlcipher("SELECT enterUserName, enterUserUID FROM enterRoomUser_6262;\n");
            avatars = Sqlcipher("SELECT sendUserName, faceURL FROM sendGiftUser_6262 WHERE sendUserUID = " +
                                std::to_string(kRegularUid) + ";\n");
            return entries.find("平川_K|622970139") != std::string::npos &&
                   avatars.find("/face/new.png") != std::string::npos;
        },
        20s);
    EXPECT_NE(entries.find("平川_K|622970139"), std::string::npos) << entries;
    EXPECT_NE(avatars.find("羽於菟|" + live_.Platform().BaseUrl() + "/face/new.png"), std::string::npos) << avatars;
    const std::string danmaku = Sqlcipher("SELECT content, sendUserName FROM danmaku_6262;\n");
    EXPECT_NE(danmaku.find("白花300块[热]"), std::string::npos) << danmaku;
    const std::string gifts = Sqlcipher("SELECT giftName, giftCount, sendUserName FROM gifts_6262;\n");
    for (const char* row : {"荣耀皇冠|1|羽於菟", "协议礼物|3|协议送礼人", "舰长|1|妙妙喵喵妙妙喵O_O", "SC|1|界原虚"})
        EXPECT_NE(gifts.find(row), std::string::npos) << row << " not in\n" << gifts;

    // 4. A dropped socket is reconnected; after five refused reconnections
    // (each fetches the server list first) the robot gives up.
    live_.Stream().CloseAll(true);
    ASSERT_TRUE(PumpEventsUntil([&] { return live_.Packets(7).size() == 2; }, 60s)) << "the robot did not reconnect";
    // The reconnection has really worked once its first heartbeat is answered.
    const auto secondAuth = live_.Packets(7).back().first;
    ASSERT_TRUE(PumpEventsUntil(
        [&] {
            const auto beats = live_.Packets(2);
            return std::any_of(beats.begin(), beats.end(), [&](const auto& beat) { return beat.first > secondAuth; });
        },
        60s))
        << "the reconnection sent no heartbeat";
    const std::size_t fetchesBeforeRefusals = live_.DanmuInfoRequests().size();
    live_.SetConnectFault(ConnectFault::Refuse);
    live_.Stream().CloseAll(true);
    ASSERT_TRUE(PumpEventsUntil([] { return !BilibiliApi::GetInstance()->RobotIsRunning(); }, 120s))
        << "the robot never gave up";
    EXPECT_EQ(live_.DanmuInfoRequests().size() - fetchesBeforeRefusals, 5u);
    // The page reads the state on its timer's tick.
    QMetaObject::invokeMethod(page, "updateStatus");
    EXPECT_EQ(Text(Named(page, "statusIndicator")), "未连接：无法连接弹幕服务器，已停止重连");

    // 5. Quit: the program's own shutdown (in a child, since it ends its
    // process) ends with 0 within 8 s, and the stored settings row holds the
    // room connected to and the settings changed in this run. (An unchanged
    // document is not written again at the quit.)
    const auto quitStarted = std::chrono::steady_clock::now();
    EXPECT_EXIT(
        {
            QMetaObject::invokeMethod(window, "close", Qt::QueuedConnection);
            program.application.exec();
            ShutdownSequence::OnAboutToQuit();
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_LT(std::chrono::steady_clock::now() - quitStarted, 8s);
    const std::string saved = Sqlcipher("SELECT jsonConfig FROM config WHERE uid = 5000000001;\n");
    EXPECT_NE(saved.find("\"roomId\":6262"), std::string::npos) << saved;
    EXPECT_NE(saved.find("\"canEntryNotice\":true"), std::string::npos) << saved;
}
