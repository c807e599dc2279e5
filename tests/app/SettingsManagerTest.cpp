#include "SettingsManager.h"

#include "AccountManager.h"
#include "GiftDisplayServer.h"
#include "JsBoundary.h"
#include "SettingsPersistence.h"
#include "SettingsStoreFixture.h"
#include "StandInMakerServer.h"

#include <QAbstractItemModelTester>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QThread>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using nlohmann::json;

class SettingsManagerTest : public SettingsStoreFixture {
protected:
    SettingsManager& facade = *SettingsManager::Instance();
};

// An overlay page joined to the process's overlay server; the settings it is
// sent on joining are read and cleared, so `frames` holds what came after.
struct JoinedOverlayPage {
    QWebSocket client;
    QStringList frames;

    bool Join()
    {
        auto& server = GiftDisplayServer::Instance();
        if (server.GetPort() == 0 && !server.Start(0)) return false;
        QObject::connect(&client, &QWebSocket::textMessageReceived, [this](const QString& text) { frames << text; });
        client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(server.GetPort())));
        if (!PumpEventsUntil([this] { return frames.size() >= 4; })) return false;
        frames.clear();
        return true;
    }
};

// Every getter/setter pair: the value round-trips, and the store saves
// (writes the settings row and uploads the document) exactly when the
// document changed. Each row first sets `a`, then counts the saves of setting `b`
// once and once more.
TEST_F(SettingsManagerTest, SettingPairsRoundTripAndSaveAsPromised)
{
    SettingsManager& s = facade;
    struct Row {
        const char* name;
        const char* pointer;  // where the value sits in the saved document; nullptr: not saved as set
        std::function<QVariant()> get;
        std::function<void(const QVariant&)> set;
        QVariant a, b;
        std::size_t firstSaves, secondSaves;
    };
#define PAIR(getter, setter, type) \
    [&] { return QVariant::fromValue<type>(s.getter()); }, [&](const QVariant& v) { s.setter(v.value<type>()); }
    const std::vector<Row> rows = {
        {"danmaku char limit", "/bilibiliDanmuMaxCharLimit",
         PAIR(GetBilibiliDanmuMaxCharLimit, SetBilibiliDanmuMaxCharLimit, int), 20, 30, 1, 0},
        // the document names only a room connected to: typing one changes
        // nothing to save
        {"room id", nullptr, PAIR(GetRoomId, SetRoomId, quint64), QVariant::fromValue<quint64>(3),
         QVariant::fromValue<quint64>(1234567890123ULL), 0, 0},
        {"pk notice", "/canPKNotice", PAIR(CanPKNotice, SetCanPKNotice, bool), false, true, 1, 0},
        {"come around", "/canComeAroundNotice", PAIR(CanComeAroundNotice, SetCanComeAroundNotice, bool), false, true, 1,
         0},
        {"sign in", "/canSignIn", PAIR(CanSignIn, SetCanSignIn, bool), true, false, 1, 0},
        {"guard notice", "/canGuardNotice", PAIR(CanGuardNotice, SetCanGuardNotice, bool), false, true, 1, 0},
        {"wealth level", "/wealthLevelLimit", PAIR(GetWealthLevelLimit, SetWealthLevelLimit, quint32), 1u, 7u, 1, 0},
        {"medal level", "/medalLevelLimit", PAIR(GetMedalLevelLimit, SetMedalLevelLimit, quint32), 1u, 9u, 1, 0},
        {"thanks gift", "/canThanksGift", PAIR(CanThanksGift, SetCanThanksGift, bool), false, true, 1, 0},
        {"special effects", nullptr, PAIR(EnableGiftSpecialEffects, SetEnableGiftSpecialEffects, bool), false, true, 0,
         0},
        {"effects transparent", nullptr, PAIR(GetSpecialEffectsBeTransparent, SpecialEffectsBeTransparent, bool), false,
         true, 0, 0},
        {"effects tip", nullptr, PAIR(EnableSpecialEffectsTipShow, SpecialEffectsTipShow, bool), true, false, 0, 0},
        {"thanks blind box", "/canThanksBlindBox", PAIR(CanThanksBlindBox, SetCanThanksBlindBox, bool), false, true, 1,
         0},
        {"super chat", "/canSuperChatNotice", PAIR(CanSuperChatNotice, SetCanSuperChatNotice, bool), false, true, 1, 0},
        {"thanks timeout", "/thanksGiftTimeout", PAIR(GetThanksGiftTimeout, SetThanksGiftTimeout, quint8),
         QVariant::fromValue<quint8>(10), QVariant::fromValue<quint8>(255), 1, 0},
        {"draw by lot", "/canDrawByLot", PAIR(CanDrawByLot, SetCanDrawByLot, bool), false, true, 1, 0},
        {"thanks focus", "/canThanksFocus", PAIR(CanThanksFocus, SetCanThanksFocus, bool), false, true, 1, 0},
        {"focus word", "/thanksFocusNotice", PAIR(GetThanksFocusWord, SetThanksFocusWord, QString), QString(),
         QStringLiteral("感谢{}的关注"), 1, 0},
        {"thanks share", "/canThanksShare", PAIR(CanThanksShare, SetCanThanksShare, bool), false, true, 1, 0},
        {"share word", "/thanksShareNotice", PAIR(GetThanksShareWord, SetThanksShareWord, QString), QString(),
         QStringLiteral("谢谢{}的分享"), 1, 0},
        {"entry notice", "/canEntryNotice", PAIR(CanEntryNotice, SetCanEntryNotice, bool), false, true, 1, 0},
        {"ai enable", "/openAIConfig/enable", PAIR(GetIsOpenAIEnable, SetIsOpenAIEnable, bool), false, true, 1, 0},
        {"wake word", "/openAIConfig/wakeWord", PAIR(GetOpenAIWakeWord, SetOpenAIWakeWord, QString),
         QStringLiteral("小爱同学"), QStringLiteral("小冰 "), 1, 0},
        {"system prompt", "/openAIConfig/systemPrompt", PAIR(GetOpenAISystemPrompt, SetOpenAISystemPrompt, QString),
         QStringLiteral("You are a helpful assistant."), QStringLiteral("你是直播间助手"), 1, 0},
        {"min gift value", "/minShowGiftValue", PAIR(GetMinShowGiftValue, SetMinShowGiftValue, int), 0, -5, 1, 0},
        {"gift merge", "/isGiftMergeEnabled", PAIR(GetIsGiftMergeEnabled, SetIsGiftMergeEnabled, bool), true, false, 1,
         0},
        {"scroll speed", "/giftScrollSpeed", PAIR(GetGiftScrollSpeed, SetGiftScrollSpeed, float), 1.0F, 2.5F, 1, 0},
        {"expiration hours", "/giftExpirationTime", PAIR(GetGiftExpirationTime, SetGiftExpirationTime, int), 6, 0, 1,
         0},
        {"sort by value", "/isGiftSortByValue", PAIR(GetIsGiftSortByValue, SetIsGiftSortByValue, bool), false, true, 1,
         0},
        {"anchor code", "/liveAnchorAuthorizationCode",
         PAIR(GetLiveAnchorAuthorizationCode, SetLiveAnchorAuthorizationCode, QString), QString(),
         QStringLiteral("CODE-1"), 1, 0},
    };
#undef PAIR
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NE(row.a, row.b);
        row.set(row.a);
        ASSERT_EQ(row.get(), row.a);

        const std::size_t before = Saves();
        row.set(row.b);
        EXPECT_EQ(row.get(), row.b);
        EXPECT_EQ(Saves() - before, row.firstSaves);
        if (row.pointer != nullptr && row.firstSaves > 0) {
            const json stored = SavedDocument().at(json::json_pointer(row.pointer));
            const QVariant value = row.b;
            if (value.typeId() == QMetaType::QString)
                EXPECT_EQ(stored, value.toString().toStdString());
            else if (value.typeId() == QMetaType::Bool)
                EXPECT_EQ(stored, value.toBool());
            else
                EXPECT_DOUBLE_EQ(stored.get<double>(), value.toDouble());
        }
        row.set(row.b);
        EXPECT_EQ(row.get(), row.b);
        EXPECT_EQ(Saves() - before, row.firstSaves + row.secondSaves);
    }

    // The special-effects switch is written with the next save of anything.
    s.SetEnableGiftSpecialEffects(false);
    s.SetCanPKNotice(!s.CanPKNotice());
    EXPECT_EQ(SavedDocument().at("enableGiftSpecialEffects"), false);

    // Store refusals reach the window as unchanged values, nothing saved.
    const std::size_t before = Saves();
    const QString wakeWord = s.GetOpenAIWakeWord();
    s.SetOpenAIWakeWord(QString());
    s.SetOpenAISystemPrompt(QString());
    EXPECT_EQ(s.GetOpenAIWakeWord(), wakeWord);
    EXPECT_EQ(Saves(), before);
    EXPECT_TRUE(log_.Contains(LogLevel::Warning, "OpenAI Wake Word cannot be empty"));
    EXPECT_TRUE(log_.Contains(LogLevel::Warning, "OpenAI System Prompt cannot be empty"));
}

TEST_F(SettingsManagerTest, RoomZeroIsRefused)
{
    facade.SetRoomId(77);
    const std::size_t before = Saves();
    facade.SetRoomId(0);
    EXPECT_EQ(facade.GetRoomId(), 77u);
    EXPECT_EQ(Saves(), before);
    EXPECT_EQ(log_.Count(LogLevel::Warning, "Invalid room id: 0"), 1);
}

// Every blacklist call asks for a save; adding a uid already listed changes
// nothing to write or send.
TEST_F(SettingsManagerTest, BlacklistCallsSaveWhatChanged)
{
    const std::size_t before = Saves();
    const QString uid = QStringLiteral("18446744073709551615");
    EXPECT_TRUE(facade.AddBlacklistUid(uid));
    EXPECT_TRUE(facade.AddBlacklistUid(uid));
    EXPECT_TRUE(facade.IsUidInBlacklist(uid));
    EXPECT_EQ(SavedDocument().at("blacklistUids"), json::array({18446744073709551615ULL}));
    EXPECT_TRUE(facade.RemoveBlacklistUid(uid));
    EXPECT_FALSE(facade.IsUidInBlacklist(uid));
    EXPECT_EQ(Saves() - before, 2u);
}

// The robot's uid and the blacklist calls cross into JavaScript as decimal
// text: a number would round them beyond 2^53.
TEST_F(SettingsManagerTest, UidsCrossIntoJavaScriptAsExactText)
{
    JsBoundary js;
    js.Expose(QStringLiteral("facade"), &facade);
    for (const std::uint64_t uid : {18446744073709551615ULL, 9007199254740993ULL}) {
        const QString text = QString::number(uid);
        SCOPED_TRACE(text.toStdString());
        const nlohmann::json reply = {{"code", 0},
                                      {"data", {{"isLogin", true}, {"mid", uid}, {"uname", "大号"}, {"face", ""}}}};
        ASSERT_TRUE(BilibiliConfig::GetInstance().HandleAccountReply(reply.dump()));
        EXPECT_EQ(js.Text(QStringLiteral("facade.GetRobotUID()")), text.toStdString());
        js.Text(QStringLiteral("var robotUid = facade.GetRobotUID()"));
        // The robot's uid read from the page goes back exactly (edited in
        // the fixture's account, whose settings are read).
        ASSERT_TRUE(BilibiliConfig::GetInstance().LoadUID());
        EXPECT_TRUE(js.Bool(QStringLiteral("facade.AddBlacklistUid(robotUid)")));
        EXPECT_TRUE(Config::GetInstance().IsUidInBlacklist(uid));
        EXPECT_TRUE(js.Bool(QStringLiteral("facade.IsUidInBlacklist('%1')").arg(text)));
        EXPECT_TRUE(js.Bool(QStringLiteral("facade.RemoveBlacklistUid('%1')").arg(text)));
        EXPECT_FALSE(Config::GetInstance().IsUidInBlacklist(uid));
    }
    const std::size_t listed = Config::GetInstance().GetBlacklistUids().size();
    for (const char* refused : {"", "+5", "5 ", "1e3", "18446744073709551616"}) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(js.Bool(QStringLiteral("facade.AddBlacklistUid('%1')").arg(QString::fromUtf8(refused))));
        EXPECT_FALSE(js.Bool(QStringLiteral("facade.IsUidInBlacklist('%1')").arg(QString::fromUtf8(refused))));
    }
    EXPECT_EQ(Config::GetInstance().GetBlacklistUids().size(), listed);
    ASSERT_TRUE(BilibiliConfig::GetInstance().LoadUID());  // the fixture's account again
}

// Until the logged-in account's own settings are read the store holds the
// built-in defaults: the window is told so (why, too, when another program
// holds the history file), shows no room as the streamer's, and no edit of
// the facade or of a list model is made on those values, nor saved. Once
// the settings are read, edits go through again.
TEST_F(SettingsManagerTest, EditsWaitForTheAccountsOwnSettings)
{
    auto& config = Config::GetInstance();
    ASSERT_TRUE(facade.property("settingsRead").toBool());
    EXPECT_EQ(facade.property("settingsNotice").toString(), QString());
    std::unique_ptr<SettingComboModel> words(facade.GetDrawByLotWords());
    std::unique_ptr<UidEntryNoticeWords> welcomes(facade.GetUidEntryNoticeWords());
    std::unique_ptr<TimedDanmukusModel> timed(facade.GetTimedDanmukusModel());
    std::unique_ptr<BlacklistUids> blacklist(facade.GetBlacklistUidsModel());
    const std::string before = config.BuildDocument();
    const auto withoutStamp = [](const std::string& text) {
        auto document = json::parse(text);
        document.erase("timestamp");
        return document;
    };
    const std::uint64_t room = config.GetRoomId();

    // The platform names another account; its settings are not read yet.
    QSignalSpy changed(&facade, &SettingsManager::settingsStateChanged);
    const json reply = {{"code", 0}, {"data", {{"isLogin", true}, {"mid", 5151}, {"uname", "另一个"}, {"face", ""}}}};
    ASSERT_TRUE(BilibiliConfig::GetInstance().HandleAccountReply(reply.dump()));
    EXPECT_FALSE(facade.property("settingsRead").toBool());
    EXPECT_EQ(facade.property("settingsNotice").toString(), QString::fromUtf8(SettingsManager::kReadingSettings));
    EXPECT_EQ(facade.GetRoomId(), 0u);
    // Its read meets another program's hold on the history file.
    config.ApplySettings(LoadedSettings{5151});
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(facade.property("settingsRead").toBool());
    EXPECT_EQ(facade.property("settingsNotice").toString(), QString::fromUtf8(SettingsManager::kSettingsHeld));

    const std::size_t saves = Saves();
    const std::function<void()> edits[] = {
        [&] { facade.SetThanksGiftTimeout(config.GetThanksGiftTimeout() + 1); },
        [&] { facade.SetCanThanksGift(!config.CanThanksGift()); },
        [&] { facade.SetThanksFocusWord(QStringLiteral("谢谢关注")); },
        [&] { facade.SetOpenAISystemPrompt(QStringLiteral("另一个角色")); },
        [&] { facade.SetBilibiliDanmuMaxCharLimit(33); },
        [&] { facade.SetRoomId(77); },
        [&] { facade.MarkRoomIdChosen(); },
        [&] { facade.SetGiftScrollSpeed(config.GetGiftScrollSpeed() + 1); },
        [&] { facade.SetLiveAnchorAuthorizationCode(QStringLiteral("CODE")); },
        [&] { facade.AddBlacklistUid(QStringLiteral("77")); },
        [&] { words->appendItem(QStringLiteral("新签")); },
        [&] { words->clearItems(); },
        [&] { welcomes->AddWordByUid(QStringLiteral("77"), QStringLiteral("欢迎")); },
        [&] { timed->AddTimedDanmuku(5, QStringLiteral("定时")); },
        [&] { blacklist->AddUid(QStringLiteral("78")); },
    };
    for (const auto& edit : edits) edit();
    EXPECT_EQ(withoutStamp(config.BuildDocument()), withoutStamp(before));
    EXPECT_EQ(config.GetRoomId(), room);
    EXPECT_EQ(Saves(), saves);
    EXPECT_EQ(blacklist->rowCount(), static_cast<int>(config.GetBlacklistUids().size()));

    // The fixture's account again, its settings read: edits are made.
    ASSERT_TRUE(BilibiliConfig::GetInstance().LoadUID());
    EXPECT_TRUE(facade.property("settingsRead").toBool());
    EXPECT_EQ(facade.GetRoomId(), room);
    const std::uint8_t delay = config.GetThanksGiftTimeout();
    facade.SetThanksGiftTimeout(delay == 20 ? 19 : delay + 1);
    EXPECT_NE(config.GetThanksGiftTimeout(), delay);
    EXPECT_EQ(Saves(), saves + 1);
    facade.SetThanksGiftTimeout(delay);
}

// The overlay pages follow the four overlay settings on every call, changed
// or not; refused values reach neither the store nor the pages.
TEST_F(SettingsManagerTest, OverlaySettingsReachEveryPageOnEveryCall)
{
    facade.SetIsGiftSortByValue(false);
    facade.SetGiftScrollSpeed(1.0F);
    facade.SetGiftExpirationTime(6);
    facade.SetIsGiftMergeEnabled(true);

    JoinedOverlayPage page;
    ASSERT_TRUE(page.Join());
    QStringList& frames = page.frames;

    const std::size_t before = Saves();
    facade.SetIsGiftSortByValue(true);
    facade.SetIsGiftSortByValue(true);
    EXPECT_EQ(Saves() - before, 1u);

    facade.SetGiftScrollSpeed(2.5F);
    EXPECT_EQ(facade.GetGiftScrollSpeed(), 2.5F);
    facade.SetGiftExpirationTime(12);
    EXPECT_EQ(Saves() - before, 3u);

    facade.SetGiftScrollSpeed(std::numeric_limits<float>::quiet_NaN());
    facade.SetGiftScrollSpeed(std::numeric_limits<float>::infinity());
    facade.SetGiftExpirationTime(-1);
    EXPECT_EQ(facade.GetGiftScrollSpeed(), 2.5F);
    EXPECT_EQ(facade.GetGiftExpirationTime(), 12);
    EXPECT_EQ(Saves() - before, 3u);
    EXPECT_EQ(log_.CountContaining(LogLevel::Warning, "Gift scroll speed must be a finite number"), 2);
    EXPECT_EQ(log_.Count(LogLevel::Warning, "Gift expiration time cannot be negative: -1"), 1);

    facade.SetIsGiftMergeEnabled(true);  // unchanged: not saved, still sent
    EXPECT_EQ(Saves() - before, 3u);

    const QStringList expected{
        R"({"data":true,"type":"sort_mode_changed"})",   R"({"data":true,"type":"sort_mode_changed"})",
        R"({"data":2.5,"type":"scroll_speed_changed"})", R"({"data":12,"type":"gift_expiration_time_changed"})",
        R"({"data":true,"type":"merge_mode_changed"})",
    };
    ASSERT_TRUE(PumpEventsUntil([&] { return frames.size() >= expected.size(); })) << frames.join('\n').toStdString();
    EXPECT_EQ(frames, expected);
    page.client.close();
}

// A settings document applied while overlay pages are open (the maker's
// copy taking over provisional settings) reaches them as an edit would.
TEST_F(SettingsManagerTest, AppliedDocumentReachesOpenOverlayPages)
{
    const json before = json::parse(Config::GetInstance().BuildDocument());
    JoinedOverlayPage page;
    ASSERT_TRUE(page.Join());
    QStringList& frames = page.frames;

    ASSERT_TRUE(Config::GetInstance().LoadFromJson(json{{"giftScrollSpeed", 3.5},
                                                        {"isGiftMergeEnabled", !before["isGiftMergeEnabled"]},
                                                        {"giftExpirationTime", 48},
                                                        {"isGiftSortByValue", !before["isGiftSortByValue"]}}));
    ASSERT_TRUE(PumpEventsUntil([&] { return frames.size() >= 4; })) << frames.join('\n').toStdString();
    const auto flag = [](bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); };
    EXPECT_TRUE(frames.contains(R"({"data":3.5,"type":"scroll_speed_changed"})")) << frames.join('\n').toStdString();
    EXPECT_TRUE(frames.contains(R"({"data":48,"type":"gift_expiration_time_changed"})"));
    EXPECT_TRUE(frames.contains(QStringLiteral(R"({"data":%1,"type":"merge_mode_changed"})")
                                    .arg(flag(!before["isGiftMergeEnabled"].get<bool>()))));
    EXPECT_TRUE(frames.contains(QStringLiteral(R"({"data":%1,"type":"sort_mode_changed"})")
                                    .arg(flag(!before["isGiftSortByValue"].get<bool>()))));

    page.client.close();
    ASSERT_TRUE(Config::GetInstance().LoadFromJson(json{{"giftScrollSpeed", before["giftScrollSpeed"]},
                                                        {"isGiftMergeEnabled", before["isGiftMergeEnabled"]},
                                                        {"giftExpirationTime", before["giftExpirationTime"]},
                                                        {"isGiftSortByValue", before["isGiftSortByValue"]}}));
}

TEST_F(SettingsManagerTest, OverlayAddressesOfferLocalhostAndTheHomeNetworkOnly)
{
    const QList<QHostAddress> interfaces{
        QHostAddress(QStringLiteral("127.0.0.1")),  QHostAddress(QStringLiteral("192.168.1.20")),
        QHostAddress(QStringLiteral("10.0.0.5")),   QHostAddress(QStringLiteral("::1")),
        QHostAddress(QStringLiteral("fe80::1")),    QHostAddress(QStringLiteral("0.0.0.0")),
        QHostAddress(QStringLiteral("172.16.0.9")), QHostAddress(QStringLiteral("192.168.0.1"))};
    EXPECT_EQ(GiftDisplayAddressModel::BuildAddresses(22136, interfaces),
              QStringList({"http://localhost:22136", "http://192.168.1.20:22136", "http://192.168.0.1:22136"}));
    EXPECT_EQ(GiftDisplayAddressModel::BuildAddresses(0, {}), QStringList({"http://localhost:0"}));

    // The facade's list: a child of the facade, first row with the server's port.
    GiftDisplayAddressModel* model = facade.GetGiftDisplayAddresses();
    EXPECT_EQ(model->parent(), &facade);
    QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_GE(model->rowCount(), 1);
    EXPECT_EQ(model->data(model->index(0, 0), GiftDisplayAddressModel::AddressRole).toString(),
              QStringLiteral("http://localhost:%1").arg(GiftDisplayServer::Instance().GetPort()));
    EXPECT_EQ(model->roleNames().value(257), "address");
    EXPECT_FALSE(model->data(model->index(0, 0), Qt::DisplayRole).isValid());
    EXPECT_EQ(model->rowCount(model->index(0, 0)), 0);
    delete model;
}

TEST_F(SettingsManagerTest, SingletonAccountAndFixedAnswers)
{
    EXPECT_EQ(SettingsManager::Instance(), &facade);
    EXPECT_EQ(SettingsManager::create(nullptr, nullptr), &facade);
    EXPECT_EQ(QQmlEngine::objectOwnership(&facade), QQmlEngine::CppOwnership);
    EXPECT_EQ(facade.thread(), QCoreApplication::instance()->thread());
    EXPECT_EQ(facade.parent(), nullptr);

    EXPECT_EQ(facade.GetRobotUID(), QString::number(kRobotUid));
    EXPECT_EQ(facade.GetRobotUname(), QStringLiteral("机器人"));
    EXPECT_EQ(facade.GetRobotFace(), QUrl(QStringLiteral("https://face.invalid/a%20b.jpg")));
    EXPECT_TRUE(facade.IsLogined());
    EXPECT_EQ(facade.GetDanmuLength(), 20);
    EXPECT_EQ(facade.GetVersion(), QStringLiteral("0.2.25"));
    EXPECT_FALSE(facade.IsDebug());

    const std::size_t before = Saves();
    facade.SetEnableAtWelcome(true);
    EXPECT_FALSE(facade.EnableAtWelcome());
    facade.resetToDefaults();
    facade.CopyToClipboard(QStringLiteral("no clipboard in a core application"));
    EXPECT_EQ(Saves(), before);

    // List models are the caller's: no parent.
    for (QObject* model : std::initializer_list<QObject*>{
             facade.GetNormalEntryNoticeWords(), facade.GetGuardEntryNoticeWords(), facade.GetDrawByLotWords(),
             facade.GetUidEntryNoticeWords(), facade.GetTimedDanmukusModel(), facade.GetBlacklistUidsModel()}) {
        EXPECT_EQ(model->parent(), nullptr);
        delete model;
    }
}

// The window asks for a new robot code: the maker's server (and a room
// lookup) may take their time, so the GUI thread, which also serves the
// overlay, never waits on them. The page hears the result on that thread:
// a registered code is kept and saved, a refused one leaves the old code.
TEST_F(SettingsManagerTest, NewRobotCodeIsRegisteredWithoutHoldingTheWindow)
{
    using namespace std::chrono_literals;
    BilibiliConfig::GetInstance().SetRobotLiveRoomId(kRobotUid, 777);
    struct Maker {
        std::mutex mutex;
        std::vector<std::pair<std::string, std::string>> registered;
        std::promise<MakerAnswer> answer;
        bool onGuiThread = false;
    };
    auto maker = std::make_shared<Maker>();
    SettingsSync::SetRegisterCodeHook([maker](const std::string& room, const std::string& code) {
        std::future<MakerAnswer> answer;
        {
            std::lock_guard lock(maker->mutex);
            maker->registered.emplace_back(room, code);
            maker->onGuiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
            // Waiting here on the GUI thread would never end: the answer
            // is given from there.
            if (maker->onGuiThread) return std::optional<MakerAnswer>{};
            answer = maker->answer.get_future();
        }
        if (answer.wait_for(10s) != std::future_status::ready) return std::optional<MakerAnswer>{};
        return std::optional<MakerAnswer>{answer.get()};
    });
    QSignalSpy registering(&facade, &SettingsManager::robotAuthorizationCodeRegisteringChanged);
    QSignalSpy freshed(&facade, &SettingsManager::robotAuthorizationCodeFreshed);

    struct Case {
        const char* name;
        MakerAnswer answer;
        bool kept;
    };
    for (const Case& row : {Case{"refused", {403, "denied", ""}, false}, Case{"taken", {200, "ok", ""}, true}}) {
        SCOPED_TRACE(row.name);
        maker->answer = {};
        freshed.clear();
        registering.clear();
        const QString before = facade.GetRobotAuthorizationCode();
        const std::size_t saves = Saves();

        ASSERT_TRUE(facade.FreshRobotAuthorizationCode());
        // The call came back while the maker has not answered.
        EXPECT_TRUE(facade.IsRobotAuthorizationCodeRegistering());
        EXPECT_EQ(registering.count(), 1);
        // A second press while one is out starts nothing.
        EXPECT_FALSE(facade.FreshRobotAuthorizationCode());
        EXPECT_EQ(facade.GetRobotAuthorizationCode(), before);

        ASSERT_TRUE(PumpEventsUntil([&] {
            std::lock_guard lock(maker->mutex);
            return !maker->registered.empty();
        }));
        maker->answer.set_value(row.answer);
        ASSERT_TRUE(PumpEventsUntil([&] { return freshed.count() == 1; }));
        EXPECT_EQ(freshed.at(0).at(0).toBool(), row.kept);
        EXPECT_FALSE(facade.IsRobotAuthorizationCodeRegistering());
        EXPECT_EQ(registering.count(), 2);

        std::pair<std::string, std::string> registered;
        {
            std::lock_guard lock(maker->mutex);
            EXPECT_FALSE(maker->onGuiThread);
            ASSERT_EQ(maker->registered.size(), 1u);
            registered = maker->registered.back();
            maker->registered.clear();
        }
        EXPECT_EQ(registered.first, "777");
        if (row.kept) {
            EXPECT_EQ(facade.GetRobotAuthorizationCode(), QString::fromStdString(registered.second));
            EXPECT_EQ(Saves(), saves + 1);
            EXPECT_EQ(SavedDocument()["robotAuthorizationCode"], registered.second);
        } else {
            EXPECT_EQ(facade.GetRobotAuthorizationCode(), before);
            EXPECT_EQ(Saves(), saves);
        }
    }
    SettingsSync::SetRegisterCodeHook(nullptr);
    BilibiliConfig::GetInstance().SetRobotLiveRoomId(kRobotUid, 0);
}

// The 礼物配置 slider dragged over a connection whose delay varies per
// request, the first the slowest: the maker takes each upload once its
// delay has passed, as a request that travelled that long would arrive.
// One upload out at a time, a burst of saves and the quit's save then leave
// the maker holding the document the row holds.
TEST_F(SettingsManagerTest, BurstOfSavesAndTheQuitLeaveTheMakerWithTheStoredDocument)
{
    StandInMakerServer maker;
    AccountManager manager;
    ASSERT_TRUE(manager.Init(maker.Host(), maker.Port(), maker.PublicKeyPem(), maker.AppToken()));
    struct Taken {
        std::chrono::steady_clock::time_point at;
        std::string document;
    };
    auto taken = std::make_shared<std::vector<Taken>>();
    auto takenMutex = std::make_shared<std::mutex>();
    maker.Script("upload_config", [taken, takenMutex](const StandInMakerServer::Request& request) {
        std::lock_guard lock(*takenMutex);
        const auto delay = std::chrono::milliseconds(std::max<int>(10, 400 - 60 * static_cast<int>(taken->size())));
        taken->push_back({std::chrono::steady_clock::now() + delay, request.data});
        return StandInMakerServer::Answer::Payload(200, "ok").After(delay);
    });
    SettingsSync::SetUploadHook([&manager](std::uint64_t uid, const std::string& text, SettingsSync::UploadDone done) {
        manager.UploadConfigAsync(uid, text, [done = std::move(done)](std::optional<Response> answer) {
            done(answer ? std::optional(MakerAnswer{answer->code, answer->message, answer->data}) : std::nullopt);
        });
    });

    for (int step = 1; step <= 6; ++step) {
        facade.SetGiftScrollSpeed(1.0F + 0.05F * static_cast<float>(step));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The quit: its save, then the uploads still out or waiting.
    Config::GetInstance().SaveToJson();
    ASSERT_TRUE(Config::GetInstance().WaitForUploads(std::chrono::seconds(20)));
    ASSERT_TRUE(manager.WaitForRequestsFrom(0, std::chrono::seconds(20)));

    std::lock_guard lock(*takenMutex);
    ASSERT_FALSE(taken->empty());
    const auto last =
        std::max_element(taken->begin(), taken->end(), [](const Taken& a, const Taken& b) { return a.at < b.at; });
    const std::string row = DataBase::GetInstance().GetConfig(kRobotUid);
    EXPECT_EQ(json::parse(row).value("giftScrollSpeed", 0.0), json::parse(last->document).value("giftScrollSpeed", 0.0))
        << taken->size() << " uploads";
    EXPECT_EQ(last->document, row);
}

// The maker's copy comes after the start stopped waiting for it and takes
// over the provisional settings: the apply is announced as a load's is, the
// facade reads the copy, and one edit stores the copy with that edit, not
// the provisional values.
TEST_F(SettingsManagerTest, LateMakersCopyIsAnnouncedAndTheNextEditKeepsIt)
{
    Config& store = Config::GetInstance();
    const std::string keptRow = DataBase::GetInstance().GetConfig(kRobotUid);
    ASSERT_TRUE(DataBase::GetInstance().SaveConfig(
        kRobotUid,
        R"({"robotAuthorizationCode":"STORED","roomId":3,"settingsProvisional":true,"thanksGiftTimeout":9})"));
    std::promise<std::optional<MakerAnswer>> answer;
    std::shared_future<std::optional<MakerAnswer>> answered = answer.get_future().share();
    SettingsSync::SetDownloadHook([answered](std::uint64_t, std::chrono::milliseconds limit) {
        if (answered.wait_for(limit) != std::future_status::ready) return std::optional<MakerAnswer>();
        return answered.get();
    });
    ASSERT_TRUE(store.LoadSettings());
    ASSERT_TRUE(store.IsProvisional());
    EXPECT_EQ(facade.GetThanksGiftTimeout(), 9);

    QSignalSpy announced(&facade, &SettingsManager::settingsReloaded);
    answer.set_value(MakerAnswer{
        200, "ok", R"({"robotAuthorizationCode":"STORED","roomId":5151,"roomIdChosen":true,"thanksGiftTimeout":1})"});
    ASSERT_TRUE(PumpEventsUntil([&] { return !store.IsProvisional(); })) << log_.Dump();
    EXPECT_GE(announced.count(), 1);
    EXPECT_EQ(facade.GetThanksGiftTimeout(), 1);
    EXPECT_EQ(facade.GetRoomId(), 5151u);

    facade.SetThanksGiftTimeout(2);
    const json row = json::parse(DataBase::GetInstance().GetConfig(kRobotUid));
    EXPECT_EQ(row.value("thanksGiftTimeout", 0), 2);
    EXPECT_EQ(row.value("roomId", 0), 5151);
    EXPECT_TRUE(row.value("roomIdChosen", false));
    EXPECT_FALSE(row.contains("settingsProvisional"));

    SettingsSync::SetDownloadHook(nullptr);
    ASSERT_TRUE(DataBase::GetInstance().SaveConfig(kRobotUid, keptRow));
    ASSERT_TRUE(store.LoadSettings());
}

}  // namespace
