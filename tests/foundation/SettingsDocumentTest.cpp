#include "BilibiliConfig.h"
#include "Config.h"
#include "DataBase.h"
#include "LogCapture.h"
#include "SettingsPersistence.h"
#include "SettingsTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using nlohmann::json;

namespace {

class SettingsDocumentTest : public SettingsFixture {
protected:
    // Loads `document` with a stored code, so no new code is made.
    bool Load(json document)
    {
        if (document.is_object() && !document.contains("robotAuthorizationCode")) {
            document["robotAuthorizationCode"] = "STORED";
        }
        return config_->LoadFromJson(document);
    }

    static std::string ReadFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // The defaults that an unreadable row left behind, with no maker's copy to
    // take over, are saved in the row (its old text is kept aside) but never
    // uploaded over the maker's copy: not by the save at quit, not by a change.
    void ExpectDefaultsStayLocal(Config& loaded, std::uint64_t uid)
    {
        const std::size_t before = Uploads();
        ASSERT_TRUE(loaded.SaveToJson());
        loaded.SetCanSignIn(false);
        EXPECT_EQ(Uploads(), before);
        EXPECT_NE(DataBase::GetInstance().GetConfig(uid).find(R"("canSignIn":false)"), std::string::npos);
    }
};

TEST_F(SettingsDocumentTest, DefaultDocumentByteForByte)
{
    ASSERT_TRUE(config_->SaveToJson());
    const std::string expected =
        R"({"bilibiliDanmuMaxCharLimit":20,"blacklistUids":[],"canComeAroundNotice":false,"canDrawByLot":false,)"
        R"("canEntryNotice":false,"canGuardNotice":false,"canPKNotice":false,"canSignIn":true,)"
        R"("canSuperChatNotice":false,"canThanksBlindBox":false,"canThanksFocus":false,"canThanksGift":false,)"
        R"("canThanksShare":false,"danmuLength":20,"drawByLotList":[],"enableGiftSpecialEffects":false,)"
        R"("giftExpirationTime":6,"giftScrollSpeed":1.0,"guardEntryNoticeList":[],"isGiftMergeEnabled":true,)"
        R"("isGiftSortByValue":false,"liveAnchorAuthorizationCode":"","medalLevelLimit":1,"minShowGiftValue":0,)"
        R"("normalEntryNoticeList":[],"openAIConfig":{"enable":false,"systemPrompt":"You are a helpful assistant.",)"
        R"("wakeWord":"小爱同学"},"robotAuthorizationCode":"","roomId":3,"roomIdChosen":false,"thanksFocusNotice":"",)"
        R"("thanksGiftTimeout":10,"thanksShareNotice":"","timedDanmukus":[],"timestamp":1767225600123,)"
        R"("uidEntryNoticeMap":{},"wealthLevelLimit":1})";
    EXPECT_EQ(LastUpload(), std::make_pair(kRobotUid, expected));
    EXPECT_EQ(DataBase::GetInstance().GetConfig(kRobotUid), expected);
    EXPECT_EQ(json::parse(expected).size(), 36u);

    // The row is readable with the shell under the key once the writer has it.
    ASSERT_TRUE(DataBase::FlushPending());
    const auto row = SettingsTest::RunShell("sqlcipher", SettingsTest::WorkDir() / "database.sqlite",
                                            std::string("PRAGMA key = '") + SettingsTest::kHistoryKey +
                                                "';\nSELECT jsonConfig FROM config WHERE uid = 4242;\n");
    EXPECT_EQ(row, expected + "\n");
}

TEST_F(SettingsDocumentTest, SavedDocumentLoadsBack)
{
    config_->SetGiftScrollSpeed(0.1F);
    config_->AddWordByUid(100, "百");
    config_->AddWordByUid(2, "二");
    config_->AddBlacklistUid(9);
    config_->AddTimedDanmuku(3, {"x"});
    config_->AddTimedDanmuku(4, {"y", "z"});
    config_->RemoveTimedDanmuku(1);
    config_->SetMinShowGiftValue(-5);
    config_->SetWealthLevelLimit(12);  // a limit below 10 would come back as 10
    const std::string saved = LastUpload().second;
    EXPECT_NE(saved.find(R"("giftScrollSpeed":0.10000000149011612)"), std::string::npos) << saved;
    EXPECT_NE(saved.find(R"("uidEntryNoticeMap":{"100":"百","2":"二"})"), std::string::npos) << saved;
    EXPECT_NE(saved.find(R"("timedDanmukus":[{"content":["y","z"],"minutes":4}])"), std::string::npos) << saved;

    Config loaded;
    ASSERT_TRUE(loaded.LoadFromJson(json::parse(saved)));
    EXPECT_EQ(loaded.BuildDocument(), config_->BuildDocument());
    EXPECT_EQ(loaded.GetTimedDanmuku(1)->content, (std::vector<std::string>{"y", "z"}));  // renumbered from 1
    EXPECT_EQ(rearms_.back(), std::vector<std::int32_t>{1});
}

TEST_F(SettingsDocumentTest, EveryKeyOffItsInitialValueLoadsBack)
{
    // Each of the 36 keys differs from the default document, so a key that is
    // written but not read back (or read by the wrong rule) shows here.
    const std::string document =
        R"({"bilibiliDanmuMaxCharLimit":30,"blacklistUids":[7,9],"canComeAroundNotice":true,"canDrawByLot":true,)"
        R"("canEntryNotice":true,"canGuardNotice":true,"canPKNotice":true,"canSignIn":false,)"
        R"("canSuperChatNotice":true,"canThanksBlindBox":true,"canThanksFocus":true,"canThanksGift":true,)"
        R"("canThanksShare":true,"danmuLength":40,"drawByLotList":["抽"],"enableGiftSpecialEffects":true,)"
        R"("giftExpirationTime":0,"giftScrollSpeed":2.5,"guardEntryNoticeList":["g"],"isGiftMergeEnabled":false,)"
        R"("isGiftSortByValue":true,"liveAnchorAuthorizationCode":"L","medalLevelLimit":3,"minShowGiftValue":-5,)"
        R"("normalEntryNoticeList":["n1","n2"],"openAIConfig":{"enable":true,"systemPrompt":"p","wakeWord":"w"},)"
        R"("robotAuthorizationCode":"R","roomId":77,"roomIdChosen":true,"thanksFocusNotice":"f","thanksGiftTimeout":5,)"
        R"("thanksShareNotice":"s","timedDanmukus":[{"content":["t"],"minutes":2}],"timestamp":1767225600123,)"
        R"("uidEntryNoticeMap":{"5":"u"},"wealthLevelLimit":12})";
    ASSERT_EQ(json::parse(document).size(), 36u);

    ASSERT_TRUE(config_->LoadFromJson(json::parse(document)));
    EXPECT_EQ(config_->BuildDocument(), document);
    EXPECT_TRUE(registrations_.empty());  // a code was in the document
}

TEST_F(SettingsDocumentTest, LoadNarrowsAndRaises)
{
    struct Case {
        json document;
        std::function<std::uint64_t(Config&)> read;
        std::uint64_t expected;
    };
    const std::vector<Case> cases = {
        {{{"thanksGiftTimeout", 300}}, [](Config& c) { return c.GetThanksGiftTimeout(); }, 44},
        {{{"danmuLength", -1}}, [](Config& c) { return c.GetDanmuLength(); }, 255},
        {{{"bilibiliDanmuMaxCharLimit", 300}}, [](Config& c) { return c.GetBilibiliDanmuMaxCharLimit(); }, 44},
        {{{"wealthLevelLimit", 5}}, [](Config& c) { return c.GetWealthLevelLimit(); }, 10},
        {{{"wealthLevelLimit", 15}}, [](Config& c) { return c.GetWealthLevelLimit(); }, 15},
        {{{"wealthLevelLimit", 5.0}}, [](Config& c) { return c.GetWealthLevelLimit(); }, 1},  // integers only
        {{{"medalLevelLimit", "3"}}, [](Config& c) { return c.GetMedalLevelLimit(); }, 1},
        {{{"giftExpirationTime", 4294967297ull}}, [](Config& c) { return c.GetGiftExpirationTime(); }, 1},
        {{{"minShowGiftValue", -7}},
         [](Config& c) { return static_cast<std::uint64_t>(c.GetMinShowGiftValue() + 10); },
         3},
        {{{"canSignIn", 0}}, [](Config& c) { return c.CanSignIn(); }, 1},  // booleans only
        {{{"roomId", 12345}}, [](Config& c) { return c.GetRoomId(); }, 12345},
        {{{"giftScrollSpeed", 2}},
         [](Config& c) { return static_cast<std::uint64_t>(c.GetGiftScrollSpeed() * 10); },
         20},
    };
    for (const auto& test : cases) {
        Config fresh;
        ASSERT_TRUE(fresh.LoadFromJson(test.document)) << test.document;
        EXPECT_EQ(test.read(fresh), test.expected) << test.document;
    }
    EXPECT_TRUE(std::filesystem::is_directory("./Log"));
    BilibiliConfig::GetInstance().SetRoomId(3);
}

TEST_F(SettingsDocumentTest, PerEntrySkipRules)
{
    config_->AddWordByUid(77, "kept");
    config_->AddBlacklistUid(3);
    config_->AddTimedDanmuku(9, {"replaced"});
    LogCapture log;

    ASSERT_TRUE(Load({
        {"uidEntryNoticeMap", {{"123", "a"}, {"abc", "b"}, {"456", 7}, {" -1x", "wraps"}}},
        {"timedDanmukus", json::array({{{"minutes", 5}, {"content", "one"}},
                                       {{"content", {"no minutes"}}},
                                       {{"minutes", 3}, {"content", json::array()}},
                                       {{"minutes", 7.9}, {"content", {"two", "lines"}}},
                                       {{"minutes", true}, {"content", {"x", 1}}},
                                       "not an object"})},
        {"blacklistUids", json::array({5, "x", 7.5})},
        {"openAIConfig", {{"enable", true}, {"wakeWord", ""}, {"systemPrompt", ""}}},
    }));

    EXPECT_EQ(config_->GetWordByUid(123), "a");
    EXPECT_EQ(config_->GetWordByUid(77), "kept");
    EXPECT_EQ(config_->GetWordByUid(0xFFFFFFFFFFFFFFFFull), "wraps");
    EXPECT_EQ(config_->GetUidEntryNoticeWords().size(), 3u);
    EXPECT_TRUE(log.Contains(LogLevel::Error, "Failed to parse uidEntryNoticeMap: abc, stoll")) << log.Dump();
    EXPECT_EQ(log.CountContaining(LogLevel::Error, "Failed to parse uidEntryNoticeMap: 456, "), 1);

    ASSERT_EQ(config_->GetTimedDanmukus().size(), 2u);
    EXPECT_EQ(config_->GetTimedDanmuku(1)->minutes, 5u);
    EXPECT_EQ(config_->GetTimedDanmuku(1)->content, std::vector<std::string>{"one"});
    EXPECT_EQ(config_->GetTimedDanmuku(2)->minutes, 7u);
    EXPECT_EQ(config_->GetTimedDanmuku(2)->content, (std::vector<std::string>{"two", "lines"}));
    EXPECT_EQ(log.CountContaining(LogLevel::Error, "Failed to parse timedDanmuku: "), 3) << log.Dump();
    EXPECT_EQ(config_->AddTimedDanmuku(1, {"next"}), 3);

    EXPECT_EQ(config_->GetBlacklistUids(), (std::set<std::uint64_t>{3, 5, 7}));
    EXPECT_EQ(log.Count(LogLevel::Error, "Failed to parse blacklistUids: type must be number, but is string"), 1);

    EXPECT_TRUE(config_->GetIsOpenAIEnable());
    EXPECT_EQ(config_->GetOpenAIWakeWord(), "小爱同学");
    EXPECT_EQ(config_->GetOpenAISystemPrompt(), "");
    EXPECT_EQ(rearms_.back(), (std::vector<std::int32_t>{1, 2}));
}

TEST_F(SettingsDocumentTest, MistypedMembersAreNamedAndTheRestLoads)
{
    config_->AddTimedDanmuku(1, {"x"});
    config_->GetDrawByLotWords() = {"before"};
    LogCapture log;
    ASSERT_TRUE(Load({{"canDrawByLot", true},
                      {"drawByLotList", {"a", 1}},
                      {"canEntryNotice", true},
                      {"medalLevelLimit", "3F9A2C7E"},
                      {"openAIConfig", {{"enable", "yes"}, {"systemPrompt", "p"}}},
                      {"roomIdChosen", 1},
                      {"roomId", 77},
                      {"timedDanmukus", json::array()}}));
    for (const char* key : {"drawByLotList", "medalLevelLimit", "openAIConfig.enable", "roomIdChosen"}) {
        EXPECT_EQ(
            log.Count(LogLevel::Warning, std::string("Settings key ") + key + " has the wrong type and is not applied"),
            1)
            << key << log.Dump();
    }
    EXPECT_FALSE(log.Contains(LogLevel::Warning, "3F9A2C7E")) << "values are never shown";
    EXPECT_TRUE(config_->CanDrawByLot());
    EXPECT_EQ(config_->GetDrawByLotWords(), std::vector<std::string>{"before"});
    EXPECT_TRUE(config_->CanEntryNotice());
    EXPECT_EQ(config_->GetMedalLevelLimit(), 1u);
    EXPECT_FALSE(config_->GetIsOpenAIEnable());
    EXPECT_EQ(config_->GetOpenAISystemPrompt(), "p");
    EXPECT_TRUE(config_->GetTimedDanmukus().empty());
    EXPECT_EQ(rearms_.back(), std::vector<std::int32_t>{});

    // A document that is no object applies nothing but re-arms the timers.
    config_->AddTimedDanmuku(1, {"y"});
    EXPECT_TRUE(Load(json::array({1, 2})));
    EXPECT_EQ(rearms_.back(), std::vector<std::int32_t>{1});
    BilibiliConfig::GetInstance().SetRoomId(3);
}

TEST_F(SettingsDocumentTest, NoAccountNoSaveUploadOrDownload)
{
    SettingsTest::LogInAs(0);
    LogCapture log;
    EXPECT_FALSE(config_->SaveToJson());
    config_->SetCanThanksGift(true);
    EXPECT_EQ(Uploads(), 0u);
    EXPECT_EQ(DataBase::GetInstance().GetConfig(0), "");
    EXPECT_TRUE(config_->LoadSettings());
    EXPECT_TRUE(downloads_.empty());
    EXPECT_GE(log.CountContaining(LogLevel::Warning, "No logged-in account"), 2);
    SettingsTest::LogInAs(kRobotUid);
}

TEST_F(SettingsDocumentTest, UploadAnswersAreLogged)
{
    LogCapture log;
    SettingsPersistence::OnUploaded(std::nullopt);
    SettingsPersistence::OnUploaded(MakerAnswer{200, "ok", ""});
    SettingsPersistence::OnUploaded(MakerAnswer{500, "boom", ""});
    EXPECT_TRUE(log.Contains(LogLevel::Error, "Failed to upload config"));
    EXPECT_TRUE(log.Contains(LogLevel::Info, "Config uploaded successfully"));
    EXPECT_TRUE(log.Contains(LogLevel::Error, "Failed to upload config, code: 500, body: boom"));

    // Without an upload hook the save still stores the row.
    SettingsSync::SetUploadHook(nullptr);
    config_->SetCanGuardNotice(true);
    EXPECT_NE(DataBase::GetInstance().GetConfig(kRobotUid).find(R"("canGuardNotice":true)"), std::string::npos);
}

TEST_F(SettingsDocumentTest, LoadDownloadsWhenTheRowIsEmpty)
{
    constexpr std::uint64_t kUid = 99001;
    SettingsTest::LogInAs(kUid);
    downloadAnswer_ = MakerAnswer{200, "ok", R"({"canSignIn":false,"robotAuthorizationCode":"CODE"})"};
    ASSERT_TRUE(config_->LoadSettings());
    EXPECT_EQ(downloads_, std::vector<std::uint64_t>{kUid});
    EXPECT_FALSE(config_->CanSignIn());
    EXPECT_EQ(DataBase::GetInstance().GetConfig(kUid), downloadAnswer_->data);

    // The stored row is used from now on.
    Config again;
    ASSERT_TRUE(again.LoadSettings());
    EXPECT_EQ(downloads_.size(), 1u);
    EXPECT_FALSE(again.CanSignIn());

    // A failed download or an unreadable row leaves every setting as it was.
    LogCapture log;
    SettingsTest::LogInAs(kUid + 1);
    downloadAnswer_ = MakerAnswer{500, "no", "{}"};
    Config third;
    ASSERT_TRUE(third.LoadSettings());
    EXPECT_TRUE(third.CanSignIn());
    EXPECT_EQ(DataBase::GetInstance().GetConfig(kUid + 1), "");
    ASSERT_TRUE(DataBase::GetInstance().SaveConfig(kUid + 1, "{broken"));
    ASSERT_TRUE(third.LoadSettings());
    EXPECT_EQ(log.CountContaining(LogLevel::Error, "Failed to parse config json: "), 1) << log.Dump();
    SettingsTest::LogInAs(kRobotUid);
}

TEST_F(SettingsDocumentTest, UnreadableRowIsKeptAsideAndTheMakersCopyTakesOver)
{
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        {"cut mid-key", R"({"canSignIn":false,"wealthLevelLimit":30,"thanksFoc)"},
        {"binary bytes", std::string("\x89PNG\r\n\x1a\n\0\0\xff\xfe\x01{\"roomId\"", 19)},
        {"no object", "[1,2,3]"},
    };
    const std::string makersCopy = R"({"canThanksShare":true,"robotAuthorizationCode":"CODE"})";
    std::uint64_t uid = 99101;
    long long stamp = 1767300000000;
    for (const auto& [what, text] : cases) {
        SCOPED_TRACE(what);
        SettingsTest::LogInAs(++uid);
        clock_.SetNow(Clock::SystemTime(std::chrono::milliseconds(++stamp)));
        const std::string kept = "config-unreadable-" + std::to_string(stamp) + ".json";
        ASSERT_TRUE(DataBase::GetInstance().SaveConfig(uid, text));
        downloadAnswer_ = MakerAnswer{200, "ok", makersCopy};
        LogCapture log;

        Config loaded;
        ASSERT_TRUE(loaded.LoadSettings());
        // The stored text survives byte for byte, for the owner alone.
        ASSERT_TRUE(fs::exists(kept)) << log.Dump();
        EXPECT_EQ(ReadFile(kept), text);
        EXPECT_EQ(fs::status(kept).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
        const auto named = fs::absolute(kept).string();
        EXPECT_EQ(log.CountContaining(LogLevel::Error, "Failed to parse config json: "), 1) << log.Dump();
        EXPECT_EQ(log.CountContaining(LogLevel::Error, "the stored text is kept in " + named), 1) << log.Dump();

        // Then it counts as missing: the maker's copy is applied and stored,
        // and the save at quit carries it, not the defaults.
        EXPECT_EQ(downloads_.back(), uid);
        EXPECT_TRUE(loaded.CanThanksShare());
        EXPECT_EQ(DataBase::GetInstance().GetConfig(uid), makersCopy);
        ASSERT_TRUE(loaded.SaveToJson());
        EXPECT_EQ(LastUpload().first, uid);
        EXPECT_NE(LastUpload().second.find(R"("canThanksShare":true)"), std::string::npos);
        EXPECT_NE(DataBase::GetInstance().GetConfig(uid).find(R"("canThanksShare":true)"), std::string::npos);
    }

    // A maker's copy that is no object is neither applied nor stored.
    SettingsTest::LogInAs(++uid);
    clock_.SetNow(Clock::SystemTime(std::chrono::milliseconds(++stamp)));
    ASSERT_TRUE(DataBase::GetInstance().SaveConfig(uid, "{broken"));
    downloadAnswer_ = MakerAnswer{200, "ok", R"(["canThanksShare"])"};
    LogCapture log;
    Config loaded;
    ASSERT_TRUE(loaded.LoadSettings());
    EXPECT_EQ(ReadFile("config-unreadable-" + std::to_string(stamp) + ".json"), "{broken");
    EXPECT_TRUE(log.Contains(LogLevel::Error, "Failed to parse downloaded config json: not a JSON object"))
        << log.Dump();
    EXPECT_EQ(DataBase::GetInstance().GetConfig(uid), "{broken");
    EXPECT_FALSE(loaded.CanThanksShare());
    ExpectDefaultsStayLocal(loaded, uid);

    // So is a row whose maker's copy cannot be had at all.
    SettingsTest::LogInAs(++uid);
    clock_.SetNow(Clock::SystemTime(std::chrono::milliseconds(++stamp)));
    ASSERT_TRUE(DataBase::GetInstance().SaveConfig(uid, "[1,2,3]"));
    downloadAnswer_.reset();
    Config unreachable;
    ASSERT_TRUE(unreachable.LoadSettings());
    EXPECT_EQ(ReadFile("config-unreadable-" + std::to_string(stamp) + ".json"), "[1,2,3]");
    ExpectDefaultsStayLocal(unreachable, uid);
    SettingsTest::LogInAs(kRobotUid);
}

TEST_F(SettingsDocumentTest, UnreadableRowThatCannotBeKeptIsNeverReplaced)
{
    namespace fs = std::filesystem;
    constexpr std::uint64_t kUid = 99201;
    SettingsTest::LogInAs(kUid);
    auto& database = DataBase::GetInstance();  // open before the working directory goes
    ASSERT_TRUE(database.SaveConfig(kUid, "[]"));
    downloadAnswer_ = MakerAnswer{200, "ok", R"({"canThanksShare":true,"robotAuthorizationCode":"CODE"})"};
    LogCapture log;

    // A working directory that is gone takes no new file.
    const auto home = fs::current_path();
    const auto gone = SettingsTest::ScratchDir();
    fs::current_path(gone);
    fs::remove(gone);
    Config loaded;
    const bool applied = loaded.LoadSettings();
    fs::current_path(home);
    ASSERT_TRUE(applied);
    EXPECT_TRUE(log.Contains(LogLevel::Error,
                             "Failed to parse config json: not a JSON object; the stored text could not "
                             "be kept, so the settings row is not replaced while the program runs"))
        << log.Dump();
    EXPECT_TRUE(loaded.CanThanksShare());
    loaded.SetCanSignIn(false);
    EXPECT_NE(LastUpload().second.find(R"("canSignIn":false)"), std::string::npos);
    EXPECT_EQ(database.GetConfig(kUid), "[]");
    SettingsTest::LogInAs(kRobotUid);
}

TEST_F(SettingsDocumentTest, OnlyAChosenRoomCarriesTheMark)
{
    // A document's mark says whether its room was chosen; without one (older
    // documents) any room but the built-in default was.
    struct Case {
        json document;
        bool chosen;
    };
    const Case cases[] = {
        {{{"roomId", 3}}, false},
        {{{"roomId", 3}, {"roomIdChosen", false}}, false},
        {{{"roomId", 3}, {"roomIdChosen", "yes"}}, false},
        {{{"roomId", 3}, {"roomIdChosen", true}}, true},
        {{{"roomId", 77}}, true},
        {{{"roomId", 77}, {"roomIdChosen", false}}, false},
        {{{"roomId", 77}, {"roomIdChosen", "yes"}}, true},
    };
    for (const auto& [document, chosen] : cases) {
        ASSERT_TRUE(Load(document));
        EXPECT_EQ(config_->IsRoomIdChosen(), chosen) << document;
    }
    Config fresh;
    EXPECT_FALSE(fresh.IsRoomIdChosen());
    EXPECT_TRUE(Load({{"canSignIn", false}}));
    EXPECT_TRUE(config_->IsRoomIdChosen()) << "a document without a room leaves the choice alone";

    // A room the user connected to stays chosen through a save and a load,
    // the default one included.
    ASSERT_TRUE(fresh.LoadSettings());
    fresh.SetRoomId(BilibiliConfig::kDefaultRoomId);
    fresh.MarkRoomIdChosen();
    EXPECT_TRUE(fresh.IsRoomIdChosen());
    const std::string saved = LastUpload().second;
    EXPECT_NE(saved.find(R"("roomId":3,"roomIdChosen":true)"), std::string::npos) << saved;
    Config reloaded;
    ASSERT_TRUE(reloaded.LoadFromJson(json::parse(saved)));
    EXPECT_TRUE(reloaded.IsRoomIdChosen());
}

// A room typed in (each keystroke stored and saved) is chosen only once the
// user connects to it: what each save holds, and what the next start would
// load from it, is the room connected to before, or the default room
// unmarked when there is none. Never the typed room, marked or not: an
// older version takes any room but the default as chosen and would join
// it at its next start (the maker's copy reaches every version).
TEST_F(SettingsDocumentTest, TypedRoomIsChosenOnlyByConnecting)
{
    const auto savedRoom = [&] {
        const json saved = json::parse(LastUpload().second);
        return std::make_pair(saved.at("roomId").get<std::uint64_t>(), saved.at("roomIdChosen").get<bool>());
    };
    const auto loadsChosen = [&](std::uint64_t room, bool chosen) {
        Config next;
        json saved = json::parse(LastUpload().second);
        saved["robotAuthorizationCode"] = "STORED";
        ASSERT_TRUE(next.LoadFromJson(saved));
        EXPECT_EQ(next.GetRoomId(), room);
        EXPECT_EQ(next.IsRoomIdChosen(), chosen);
    };
    for (const bool connectedBefore : {false, true}) {
        SCOPED_TRACE(connectedBefore ? "connected to 5000 before" : "never connected");
        // A store saves only once the account's document is loaded.
        ASSERT_TRUE(DataBase::GetInstance().SaveConfig(kRobotUid, "{}"));
        Config config;
        ASSERT_TRUE(config.LoadSettings());
        config.SetRoomId(connectedBefore ? 5000 : BilibiliConfig::kDefaultRoomId);
        if (connectedBefore) config.MarkRoomIdChosen();
        for (const std::uint64_t typed : {2, 21, 214}) {
            config.SetRoomId(typed);
            EXPECT_EQ(config.GetRoomId(), typed);
            EXPECT_FALSE(config.IsRoomIdChosen());
            EXPECT_EQ(savedRoom(),
                      std::make_pair(connectedBefore ? std::uint64_t{5000} : BilibiliConfig::kDefaultRoomId,
                                     connectedBefore));
        }
        loadsChosen(connectedBefore ? 5000 : BilibiliConfig::kDefaultRoomId, connectedBefore);

        config.SetRoomId(214);
        config.MarkRoomIdChosen();
        EXPECT_TRUE(config.IsRoomIdChosen());
        EXPECT_EQ(savedRoom(), std::make_pair(std::uint64_t{214}, true));
        loadsChosen(214, true);
    }
    BilibiliConfig::GetInstance().SetRoomId(BilibiliConfig::kDefaultRoomId);
}

TEST_F(SettingsDocumentTest, DownloadedRoomCountsAsChosenOnlyAsAStoredOneWould)
{
    struct Case {
        const char* download;
        bool chosen;
    };
    // A copy saved before the mark existed names the default room without
    // anybody having chosen it: like a stored one, it counts as not chosen.
    const Case cases[] = {
        {R"({"roomId":3,"robotAuthorizationCode":"C"})", false},
        {R"({"roomId":3,"roomIdChosen":false,"robotAuthorizationCode":"C"})", false},
        {R"({"roomId":3,"roomIdChosen":true,"robotAuthorizationCode":"C"})", true},
        {R"({"roomId":77,"robotAuthorizationCode":"C"})", true},
        {R"({"canSignIn":true,"robotAuthorizationCode":"C"})", false},
    };
    std::uint64_t uid = 99301;
    for (const auto& [download, chosen] : cases) {
        SettingsTest::LogInAs(++uid);
        downloadAnswer_ = MakerAnswer{200, "ok", download};
        Config fresh;
        ASSERT_TRUE(fresh.LoadSettings());
        EXPECT_EQ(fresh.IsRoomIdChosen(), chosen) << download;
        EXPECT_EQ(DataBase::GetInstance().GetConfig(uid), download) << "stored as downloaded";
    }
    BilibiliConfig::GetInstance().SetRoomId(BilibiliConfig::kDefaultRoomId);
    SettingsTest::LogInAs(kRobotUid);
}

TEST_F(SettingsDocumentTest, LegacyFileMigratesOnceAndOnlyAsAnObject)
{
    const std::string path = Config::GetConfigFilePath();
    LogCapture log;

    for (const char* content : {"[1,2]", "\"text\"", "{broken"}) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
        Config fresh;
        EXPECT_NO_THROW(EXPECT_TRUE(fresh.LoadSettings()));
        EXPECT_EQ(ReadFile(path), content);
    }
    EXPECT_EQ(log.Count(LogLevel::Error, "Failed to parse local config json: not a JSON object"), 2) << log.Dump();
    EXPECT_EQ(log.CountContaining(LogLevel::Error, "Failed to parse local config json: "), 3);

    std::ofstream(path, std::ios::binary | std::ios::trunc) << R"({"canPKNotice":true,"robotAuthorizationCode":"C"})";
    namespace fs = std::filesystem;
    fs::permissions(path,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    Config migrated;
    ASSERT_TRUE(migrated.LoadSettings());
    EXPECT_TRUE(migrated.CanPKNotice());
    ASSERT_TRUE(DataBase::FlushPending());  // the row holds it: the file is stamped
    // The rewritten settings are for the account's owner only.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(ReadFile(path),
              "{\n    \"canPKNotice\": true,\n    \"robotAuthorizationCode\": \"C\",\n"
              "    \"timestamp\": 1767225600123\n}");

    // The document that took the file is stored with the stamp.
    EXPECT_NE(DataBase::GetInstance().GetConfig(kRobotUid).find(R"("canPKNotice":true)"), std::string::npos);

    // Once stamped, the file is ignored.
    ASSERT_TRUE(DataBase::GetInstance().SaveConfig(kRobotUid, "{}"));
    Config later;
    ASSERT_TRUE(later.LoadSettings());
    EXPECT_FALSE(later.CanPKNotice());
    // Its code, missing from the row, is registered before the store goes:
    // never by the next test's maker.
    EXPECT_TRUE(later.WaitForCodeRegistration(std::chrono::seconds(10)));
    std::filesystem::remove(path);
}

TEST_F(SettingsDocumentTest, AuthorizationCodeIsRegisteredBeforeItIsKept)
{
    // The load's own registration (in the background) has ended first, so
    // every registration counted below is one this test asked for.
    ASSERT_TRUE(config_->WaitForCodeRegistration(std::chrono::seconds(10)));
    LogCapture log;
    // The robot's own room is unknown, and no platform layer awaits it here.
    EXPECT_FALSE(SettingsTest::FreshCode(*config_));
    EXPECT_TRUE(log.Contains(LogLevel::Error,
                             "The robot account's live room is not known (it has none, or it is no longer "
                             "awaited): the authorization code is not registered"));
    EXPECT_EQ(config_->GetRobotAuthorizationCode(), "");

    // The platform's wait answers that the account has no room: nothing is registered.
    BilibiliConfig::SetRobotRoomHook([](std::uint64_t, BilibiliConfig::RobotRoomDone done) { done(0); });
    EXPECT_FALSE(SettingsTest::FreshCode(*config_));
    EXPECT_TRUE(registrations_.empty());
    BilibiliConfig::SetRobotRoomHook(nullptr);

    BilibiliConfig::GetInstance().SetRobotLiveRoomId(kRobotUid, 555);
    for (const auto& answer :
         {std::optional<MakerAnswer>{}, std::optional<MakerAnswer>{MakerAnswer{403, "denied", ""}}}) {
        registerAnswer_ = answer;
        EXPECT_FALSE(SettingsTest::FreshCode(*config_));
        EXPECT_EQ(config_->GetRobotAuthorizationCode(), "");
    }
    EXPECT_EQ(Uploads(), 0u);

    registerAnswer_ = MakerAnswer{200, "ok", ""};
    ASSERT_TRUE(SettingsTest::FreshCode(*config_));
    const std::string first = config_->GetRobotAuthorizationCode();
    EXPECT_EQ(registrations_.back(), std::make_pair(std::string("555"), first));
    EXPECT_EQ(first.size(), 32u);
    EXPECT_EQ(first.find_first_not_of("0123456789ABCDEF"), std::string::npos) << first;
    EXPECT_NE(LastUpload().second.find("\"robotAuthorizationCode\":\"" + first + "\""), std::string::npos);

    ASSERT_TRUE(SettingsTest::FreshCode(*config_));
    EXPECT_NE(config_->GetRobotAuthorizationCode(), first);

    // A store that has not loaded the account's document registers nothing:
    // the code could not be kept in that document.
    const std::size_t before = registrations_.size();
    Config fresh;
    EXPECT_FALSE(SettingsTest::FreshCode(fresh));
    EXPECT_EQ(registrations_.size(), before);

    // Loading a document without a code makes one.
    ASSERT_TRUE(DataBase::GetInstance().SaveConfig(kRobotUid, R"({"timestamp":0})"));
    ASSERT_TRUE(fresh.LoadSettings());
    ASSERT_TRUE(fresh.WaitForCodeRegistration(std::chrono::seconds(10)));
    EXPECT_EQ(registrations_.size(), before + 1);
    EXPECT_EQ(fresh.GetRobotAuthorizationCode(), registrations_.back().second);
}

// Registrations run one after another: the maker keeps the code registered
// last, and so must the store, however the maker's answers would cross. A
// registration of a missing code finds, by its turn, the code the one
// before it kept, and registers nothing more.
TEST_F(SettingsDocumentTest, CodeRegistrationsRunInTurnAndTheStoreKeepsTheMakersLast)
{
    BilibiliConfig::GetInstance().SetRobotLiveRoomId(kRobotUid, 555);
    // The maker answers the first registration only once a second one
    // reached it, or after a second: a slow answer, overtaken. Shared with
    // the lane, which may still run one when a check fails.
    struct Maker {
        std::mutex mutex;
        std::condition_variable arrived;
        std::vector<std::string> registered;
    };
    const auto maker = std::make_shared<Maker>();
    const auto slowFirstAnswer = [maker] {
        std::lock_guard lock(maker->mutex);
        maker->registered.clear();
        SettingsSync::SetRegisterCodeHook([maker](const std::string&, const std::string& code) {
            std::unique_lock held(maker->mutex);
            maker->registered.push_back(code);
            maker->arrived.notify_all();
            if (maker->registered.size() == 1)
                maker->arrived.wait_for(held, std::chrono::seconds(1), [&] { return maker->registered.size() > 1; });
            return std::optional(MakerAnswer{200, "ok", ""});
        });
    };
    const auto codes = [maker] {
        std::lock_guard lock(maker->mutex);
        return maker->registered;
    };

    {
        SCOPED_TRACE("the new code asked twice");
        Config store;
        ASSERT_TRUE(store.LoadSettings());
        ASSERT_TRUE(store.WaitForCodeRegistration(std::chrono::seconds(10)));
        slowFirstAnswer();
        ASSERT_TRUE(store.FreshRobotAuthorizationCodeInBackground(nullptr));
        ASSERT_TRUE(store.FreshRobotAuthorizationCodeInBackground(nullptr));
        ASSERT_TRUE(store.WaitForCodeRegistration(std::chrono::seconds(10)));
        ASSERT_EQ(codes().size(), 2u);
        EXPECT_EQ(store.GetRobotAuthorizationCode(), codes().back());
    }
    {
        SCOPED_TRACE("a missing code asked for by a load and a later apply");
        ASSERT_TRUE(DataBase::GetInstance().SaveConfig(kRobotUid, "{}"));
        Config store;
        slowFirstAnswer();
        ASSERT_TRUE(store.LoadSettings());
        ASSERT_TRUE(store.LoadFromJson(json::object()));
        ASSERT_TRUE(store.WaitForCodeRegistration(std::chrono::seconds(10)));
        ASSERT_EQ(codes().size(), 1u);
        EXPECT_EQ(store.GetRobotAuthorizationCode(), codes().back());
    }
    SettingsSync::SetRegisterCodeHook(nullptr);
}

// A registration waits its turn behind one the maker is slow to answer.
// When, by its turn, the store no longer holds the document of the account
// it was asked for (another account logged in meanwhile, its room not looked
// up yet), it registers nothing: a code made then would replace the first
// account's code at the maker's and could be kept nowhere.
TEST_F(SettingsDocumentTest, RegistrationWaitingItsTurnRegistersNothingForAnAccountNoLongerLoaded)
{
    constexpr std::uint64_t kOtherUid = 99101;
    BilibiliConfig::GetInstance().SetRobotLiveRoomId(kRobotUid, 555);
    ASSERT_TRUE(DataBase::GetInstance().SaveConfig(kOtherUid, R"({"robotAuthorizationCode":"OTHER"})"));
    // The maker holds the first registration until the test lets it go.
    struct Maker {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::string> rooms;
        bool released = false;
    };
    const auto maker = std::make_shared<Maker>();
    SettingsSync::SetRegisterCodeHook([maker](const std::string& room, const std::string&) {
        std::unique_lock held(maker->mutex);
        maker->rooms.push_back(room);
        maker->changed.notify_all();
        maker->changed.wait_for(held, std::chrono::seconds(10), [&] { return maker->released; });
        return std::optional(MakerAnswer{200, "ok", ""});
    });
    const auto second = std::make_shared<std::promise<bool>>();
    ASSERT_TRUE(config_->FreshRobotAuthorizationCodeInBackground(nullptr));
    ASSERT_TRUE(config_->FreshRobotAuthorizationCodeInBackground([second](bool kept) { second->set_value(kept); }));
    {
        std::unique_lock held(maker->mutex);
        ASSERT_TRUE(maker->changed.wait_for(held, std::chrono::seconds(10), [&] { return !maker->rooms.empty(); }));
    }

    SettingsTest::LogInAs(kOtherUid);
    ASSERT_TRUE(config_->LoadSettings());
    {
        std::lock_guard held(maker->mutex);
        maker->released = true;
        maker->changed.notify_all();
    }
    ASSERT_TRUE(config_->WaitForCodeRegistration(std::chrono::seconds(10)));
    SettingsSync::SetRegisterCodeHook(nullptr);
    SettingsTest::LogInAs(kRobotUid);

    EXPECT_EQ(maker->rooms, std::vector<std::string>{"555"});
    EXPECT_FALSE(second->get_future().get());
    EXPECT_EQ(config_->GetRobotAuthorizationCode(), "OTHER");
}

}  // namespace
