// The whole program as a streamer uses it, in this process under the
// offscreen platform: the real start-up (MainProgram) against the loopback
// platform and live stream. QR login, connecting a typed room, the pushed
// messages on the live page, the thanks danmaku, the history database read
// back with the sqlcipher shell, reconnects, the give-up after refusals and
// the quit with the settings saved.

#include "BilibiliApi.h"
#include "BiliLiveSession.h"
#include "Config.h"
#include "EndToEndStage.h"
#include "MainProgram.h"
#include "ScratchWorkingDirectory.h"
#include "ShutdownSequence.h"
#include "WbiSign.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>

#include <algorithm>
#include <map>

namespace {

using namespace EndToEnd;

const auto* gScratch = ::testing::AddGlobalTestEnvironment(new ScratchWorkingDirectory("corvalen-e2e-"));

class EndToEndTest : public ::testing::Test {
protected:
    void SetUp() override { SetUpStage(live_); }
    StandInLiveServer live_;
};

}  // namespace

TEST_F(EndToEndTest, LoginConnectMessagesReconnectGiveUpAndQuit)
{
    if (!fs::exists(FixtureDir() / "bac" / "DANMU_MSG.json")) GTEST_SKIP() << "the captured messages are absent";
    // The account's settings are stored from an earlier session.
    ASSERT_TRUE(DataBase::GetInstance().CreateTables());
    ASSERT_TRUE(DataBase::GetInstance().SaveConfig(
        kRobotUid, R"({"timestamp":1,"roomId":5151,"canThanksGift":true,"thanksGiftTimeout":1})"));
    ASSERT_EQ(Sqlcipher("SELECT count(*) FROM config;\n"), "1\n") << "the history database is not readable";

    InProcessProgram program;
    LiveSessionOptions session;
    session.baseReconnectDelay = 50ms;
    session.maxReconnectDelay = 200ms;
    BilibiliApi::GetInstance()->SetRobotOptions(session);
    ASSERT_FALSE(program.Load().has_value());
    auto* window = program.Window();
    ASSERT_NE(window, nullptr);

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
    ASSERT_TRUE(PumpEventsUntil([&] { return Config::GetInstance().GetRoomId() == 6262u; }, 10s)) << Text(roomField).toStdString();
    Click(window, qobject_cast<QQuickItem*>(Named(page, "connectButton")));
    ASSERT_TRUE(PumpEventsUntil([&] { return live_.Packets(7).size() == 1; }, 60s)) << "no auth packet reached the stream";
    EXPECT_EQ(live_.BadSignatures(), 0u);
    const auto fetches = live_.DanmuInfoRequests();
    ASSERT_FALSE(fetches.empty());
    EXPECT_EQ(fetches.back().Query("id").value_or(""), "6262");
    const json auth = json::parse(live_.Packets(7).front().second.body);
    EXPECT_EQ(auth.value("roomid", std::uint64_t{0}), 6262u);
    EXPECT_EQ(auth.value("uid", std::uint64_t{0}), kRobotUid);
    EXPECT_EQ(auth.value("key", ""), StandInLiveServer::TokenOf(fetches.size()));
    EXPECT_EQ(auth.value("protover", 0), 3);
    EXPECT_EQ(Text(Named(page, "statusIndicator")), "已连接");

    // 3. The messages, in one brotli frame.
    DanmakuModel::Instance()->clearMessages();
    live_.Push(BrotliFrame({Fixture("bac/DANMU_MSG.json"), Fixture("starbot/INTERACT_WORD__3.json"),
                            Fixture("starbot/SEND_GIFT__6.json"), ProtobufGift(), Fixture("bac/GUARD_BUY.json"),
                            Fixture("bac/SUPER_CHAT_MESSAGE.json")}));
    ASSERT_TRUE(PumpEventsUntil([] { return AnyRowHas("白花300块[热]"); }, 30s)) << Joined(LiveRows());
    QObject* list = Named(Named(page, "contentLoader"), "danmakuListView");
    ASSERT_NE(list, nullptr);
    PumpEventsUntil([&] { return list->property("count").toInt() == DanmakuModel::Instance()->rowCount(); }, 5s);
    EXPECT_EQ(list->property("count").toInt(), DanmakuModel::Instance()->rowCount()) << Joined(LiveRows());

    ASSERT_TRUE(PumpEventsUntil([&] { return !SentDanmaku(live_).empty(); }, 60s))
        << "no thanks danmaku was sent";
    const RecordedRequest thanks = SentDanmaku(live_).front();
    EXPECT_EQ(thanks.Form("csrf").value_or(""), "csrf-e2e");
    EXPECT_EQ(thanks.Form("csrf_token").value_or(""), "csrf-e2e");
    EXPECT_EQ(thanks.Form("roomid").value_or(""), "6262");
    std::map<std::string, std::string> signedPart;
    for (const auto& [key, value] : thanks.form)
        if (key != "w_rid") signedPart.emplace(key, value);
    ASSERT_TRUE(thanks.Form("w_rid").has_value());
    EXPECT_EQ(*thanks.Form("w_rid"), SignWbiParams(signedPart, kMixKey).at("w_rid"));

    // Every gift, the guard purchase and the super chat are thanked.
    const std::vector<std::string> thanked = {"感谢羽於菟的礼物: 荣耀皇冠x1", "感谢协议送礼人的礼物: 协议礼物x3",
                                              "感谢妙妙喵喵妙妙喵O_O购买了舰长x1", "感谢界原虚送出了30元的SC"};
    std::vector<std::string> sent;
    PumpEventsUntil(
        [&] {
            sent.clear();
            for (const auto& request : SentDanmaku(live_)) sent.push_back(request.Form("msg").value_or(""));
            return sent.size() >= thanked.size();
        },
        60s);
    for (const auto& text : thanked)
        EXPECT_NE(std::find(sent.begin(), sent.end(), text), sent.end()) << text << " not among\n" << Joined(sent);
    ASSERT_TRUE(DataBase::FlushPending());
    const std::string danmaku = Sqlcipher("SELECT content, sendUserName FROM danmaku_6262;\n");
    EXPECT_NE(danmaku.find("白花300块[热]"), std::string::npos) << danmaku;
    const std::string gifts = Sqlcipher("SELECT giftName, giftCount, sendUserName FROM gifts_6262;\n");
    for (const char* row : {"荣耀皇冠|1|羽於菟", "协议礼物|3|协议送礼人", "舰长|1|妙妙喵喵妙妙喵O_O", "SC|1|界原虚"})
        EXPECT_NE(gifts.find(row), std::string::npos) << row << " not in\n" << gifts;

    // 4. A dropped socket is reconnected; five refusals give up.
    live_.Stream().CloseAll(true);
    ASSERT_TRUE(PumpEventsUntil([&] { return live_.Packets(7).size() == 2; }, 60s)) << "the robot did not reconnect";
    live_.SetConnectFault(ConnectFault::Refuse);
    live_.Stream().CloseAll(true);
    ASSERT_TRUE(PumpEventsUntil([] { return !BilibiliApi::GetInstance()->RobotIsRunning(); }, 120s))
        << "the robot never gave up";
    // The page reads the state on its timer's tick.
    QMetaObject::invokeMethod(page, "updateStatus");
    EXPECT_EQ(Text(Named(page, "statusIndicator")), "未连接");

    // 5. Quit: the program's own shutdown (in a child, since it ends its
    // process) ends with 0 and leaves the settings row with the typed room.
    EXPECT_EXIT(
        {
            QMetaObject::invokeMethod(window, "close", Qt::QueuedConnection);
            program.application.exec();
            ShutdownSequence::OnAboutToQuit();
        },
        ::testing::ExitedWithCode(0), "");
    const std::string saved = Sqlcipher("SELECT jsonConfig FROM config WHERE uid = 5000000001;\n");
    EXPECT_NE(saved.find("\"roomId\":6262"), std::string::npos) << saved;
}
