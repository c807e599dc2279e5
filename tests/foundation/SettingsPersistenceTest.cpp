// Where the settings come from at each start, and what may leave the
// machine: settings that were not read from a good copy stay in the row and
// never replace the maker's copy or the account's authorization code, across
// starts, until the maker's copy can be had. A "start" is a new store over
// the same history database, loaded as the program loads it.

#include "BilibiliConfig.h"
#include "Config.h"
#include "DataBase.h"
#include "LogCapture.h"
#include "SettingsTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr const char* kProvisionalMark = R"("settingsProvisional":true)";

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class SettingsPersistenceTest : public SettingsFixture {
protected:
    void TearDown() override
    {
        SettingsTest::LogInAs(kRobotUid);
        BilibiliConfig::GetInstance().SetRoomId(BilibiliConfig::kDefaultRoomId);
        SettingsFixture::TearDown();
    }

    // One start of the program for the logged-in account.
    std::unique_ptr<Config> Start()
    {
        auto store = std::make_unique<Config>();
        EXPECT_TRUE(store->LoadSettings());
        return store;
    }

    static std::string Row(std::uint64_t uid) { return DataBase::GetInstance().GetConfig(uid); }

    static std::string ReadFile(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    static std::set<std::string> Files()
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(fs::current_path())) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    // The files of the working directory that are not in `before`.
    static std::vector<std::string> NewFiles(const std::set<std::string>& before)
    {
        std::vector<std::string> added;
        for (const auto& name : Files()) {
            if (!before.count(name)) added.push_back(name);
        }
        return added;
    }

    static void ExpectKeptFile(const std::string& name, const std::string& prefix, const std::string& text,
                               const LogCapture& log)
    {
        EXPECT_EQ(name.rfind(prefix, 0), 0u) << name;
        EXPECT_EQ(ReadFile(name), text);
        EXPECT_EQ(fs::status(name).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(log.CountContaining(LogLevel::Warning, "kept in " + fs::absolute(name).string()), 1) << log.Dump();
    }
};

TEST_F(SettingsPersistenceTest, UnreadableRowWithoutTheMakersCopyStaysLocalUntilTheCopyReads)
{
    constexpr std::uint64_t kUid = 99501;
    SettingsTest::LogInAs(kUid);
    ASSERT_TRUE(DataBase::GetInstance().SaveConfig(kUid, "{broken"));

    // First start: the maker does not answer. The user's edit is kept in the
    // row, marked, and the quit uploads nothing.
    {
        auto first = Start();
        first->AddBlacklistUid(77);
        ASSERT_TRUE(first->SaveToJson());
    }
    EXPECT_EQ(Uploads(), 0u);
    EXPECT_TRUE(Has(Row(kUid), kProvisionalMark)) << Row(kUid);
    EXPECT_TRUE(Has(Row(kUid), R"("blacklistUids":[77])")) << Row(kUid);

    // Later starts read the row, ask the maker again and, while it still
    // fails, upload nothing: the maker's good copy is never replaced.
    for (const auto& failure : {std::optional<MakerAnswer>{}, std::optional(MakerAnswer{503, "busy", ""})}) {
        downloadAnswer_ = failure;
        auto again = Start();
        EXPECT_TRUE(again->IsUidInBlacklist(77));
        again->SetCanThanksShare(!again->CanThanksShare());
        ASSERT_TRUE(again->SaveToJson());
    }
    EXPECT_EQ(downloads_.size(), 3u);
    EXPECT_EQ(Uploads(), 0u);
    EXPECT_TRUE(registrations_.empty());

    // The start at which the maker's copy reads: it takes over, and the
    // provisional row is kept aside for the user.
    const std::string provisionalRow = Row(kUid);
    const std::string makersCopy = R"({"blacklistUids":[5],"canSignIn":false,"robotAuthorizationCode":"USER"})";
    downloadAnswer_ = MakerAnswer{200, "ok", makersCopy};
    const auto before = Files();
    LogCapture log;
    auto recovered = Start();
    EXPECT_EQ(recovered->GetBlacklistUids(), std::set<std::uint64_t>{5});
    EXPECT_FALSE(recovered->CanSignIn());
    EXPECT_EQ(Row(kUid), makersCopy);
    const auto kept = NewFiles(before);
    ASSERT_EQ(kept.size(), 1u);
    ExpectKeptFile(kept[0], "config-provisional-", provisionalRow, log);

    ASSERT_TRUE(recovered->SaveToJson());
    ASSERT_EQ(Uploads(), 1u);
    EXPECT_EQ(LastUpload().first, kUid);
    EXPECT_FALSE(Has(LastUpload().second, "settingsProvisional"));
    EXPECT_TRUE(Has(LastUpload().second, R"("robotAuthorizationCode":"USER")"));
    EXPECT_TRUE(registrations_.empty());
}

TEST_F(SettingsPersistenceTest, EmptyRowWhileTheMakerFailsStaysLocalUntilItHoldsNoCopy)
{
    constexpr std::uint64_t kUid = 99601;
    SettingsTest::LogInAs(kUid);
    {
        auto first = Start();  // a new machine; the maker does not answer
        first->SetCanThanksGift(true);
        ASSERT_TRUE(first->SaveToJson());
    }
    EXPECT_EQ(Uploads(), 0u);
    EXPECT_TRUE(Has(Row(kUid), kProvisionalMark)) << Row(kUid);

    // Failures, not answers about the copy: an error code, a copy that is
    // no object, a copy cut short.
    const MakerAnswer failures[] = {
        {500, "down", ""},
        {200, "ok", "[1]"},
        {200, "ok", R"({"canSignIn":fal)"},
    };
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.data);
        downloadAnswer_ = failure;
        auto again = Start();
        EXPECT_TRUE(again->CanThanksGift());
        again->SetCanThanksShare(!again->CanThanksShare());
        ASSERT_TRUE(again->SaveToJson());
        EXPECT_EQ(Uploads(), 0u);
        EXPECT_TRUE(Has(Row(kUid), kProvisionalMark)) << Row(kUid);
    }

    // The maker holds no copy: the settings with their edits become the
    // account's, and nothing is kept aside.
    downloadAnswer_ = MakerAnswer{200, "ok", ""};
    const auto before = Files();
    auto settled = Start();
    EXPECT_TRUE(settled->CanThanksGift());
    ASSERT_TRUE(settled->SaveToJson());
    ASSERT_GE(Uploads(), 1u);
    EXPECT_EQ(LastUpload().first, kUid);
    EXPECT_TRUE(Has(LastUpload().second, R"("canThanksGift":true)")) << LastUpload().second;
    EXPECT_FALSE(Has(LastUpload().second, "settingsProvisional"));
    EXPECT_FALSE(Has(Row(kUid), "settingsProvisional"));
    EXPECT_TRUE(NewFiles(before).empty());
}

TEST_F(SettingsPersistenceTest, SettingsThatWereNotHadRegisterNoAuthorizationCode)
{
    constexpr std::uint64_t kUid = 99701;
    SettingsTest::LogInAs(kUid);
    BilibiliConfig::GetInstance().SetRobotLiveRoomId(555);

    auto unreachable = Start();
    EXPECT_EQ(unreachable->GetRobotAuthorizationCode(), "");
    EXPECT_FALSE(unreachable->FreshRobotAuthorizationCode());
    EXPECT_TRUE(registrations_.empty()) << "the user's code at the maker's would be replaced";
    EXPECT_EQ(Uploads(), 0u);

    // Once the maker says it holds no copy, the account gets its first code.
    downloadAnswer_ = MakerAnswer{200, "ok", ""};
    auto settled = Start();
    ASSERT_EQ(registrations_.size(), 1u);
    EXPECT_EQ(registrations_[0].first, "555");
    EXPECT_EQ(settled->GetRobotAuthorizationCode(), registrations_[0].second);
    EXPECT_TRUE(Has(LastUpload().second, "\"robotAuthorizationCode\":\"" + registrations_[0].second + "\""));
}

TEST_F(SettingsPersistenceTest, MistypedMemberKeepsItsDefaultTheRestLoadsAndTheTextIsKeptOnce)
{
    const std::string text =
        R"({"blacklistUids":[9],"canSignIn":false,"drawByLotList":["a",1],"medalLevelLimit":"3F9A2C7E",)"
        R"("openAIConfig":{"enable":true,"systemPrompt":"p","wakeWord":"w"},)"
        R"("robotAuthorizationCode":"3F9A2C7E11B04D6A9E5C","timedDanmukus":[{"content":["t"],"minutes":2}],)"
        R"("uidEntryNoticeMap":{"5":"u"}})";
    std::uint64_t uid = 99801;
    for (const bool downloaded : {false, true}) {
        SCOPED_TRACE(downloaded ? "the maker's copy" : "the stored row");
        SettingsTest::LogInAs(++uid);
        if (downloaded)
            downloadAnswer_ = MakerAnswer{200, "ok", text};
        else
            ASSERT_TRUE(DataBase::GetInstance().SaveConfig(uid, text));
        auto before = Files();
        LogCapture log;

        auto first = Start();
        EXPECT_EQ(first->GetBlacklistUids(), std::set<std::uint64_t>{9});
        EXPECT_FALSE(first->CanSignIn());
        EXPECT_TRUE(first->GetIsOpenAIEnable());
        EXPECT_EQ(first->GetWordByUid(5), "u");
        EXPECT_EQ(first->GetTimedDanmukus().size(), 1u);
        EXPECT_EQ(first->GetRobotAuthorizationCode(), "3F9A2C7E11B04D6A9E5C");
        EXPECT_TRUE(first->GetDrawByLotWords().empty());
        EXPECT_EQ(first->GetMedalLevelLimit(), 1u);
        for (const char* key : {"drawByLotList", "medalLevelLimit"}) {
            EXPECT_EQ(log.Count(LogLevel::Warning,
                                std::string("Settings key ") + key + " has the wrong type and is not applied"),
                      1)
                << log.Dump();
        }
        EXPECT_FALSE(Has(log.Dump(), "3F9A2C7E")) << log.Dump();
        const auto kept = NewFiles(before);
        ASSERT_EQ(kept.size(), 1u);
        ExpectKeptFile(kept[0], "config-mistyped-", text, log);

        ASSERT_TRUE(first->SaveToJson());
        EXPECT_EQ(LastUpload().first, uid);
        EXPECT_TRUE(Has(LastUpload().second, R"("blacklistUids":[9])")) << LastUpload().second;
        EXPECT_TRUE(Has(LastUpload().second, R"("uidEntryNoticeMap":{"5":"u"})")) << LastUpload().second;

        // Kept once: the next start finds the row whole.
        before = Files();
        auto second = Start();
        EXPECT_TRUE(NewFiles(before).empty());
        EXPECT_EQ(second->GetBlacklistUids(), std::set<std::uint64_t>{9});
    }
}

TEST_F(SettingsPersistenceTest, ParseErrorsNameThePositionNeverTheText)
{
    const std::string cut = R"({"canSignIn":false,"robotAuthorizationCode":"3F9A2C7E11B04D6A9E5C)";
    LogCapture log;

    SettingsTest::LogInAs(99851);
    ASSERT_TRUE(DataBase::GetInstance().SaveConfig(99851, cut));
    Start();
    SettingsTest::LogInAs(99852);
    downloadAnswer_ = MakerAnswer{200, "ok", cut};
    Start();
    downloadAnswer_.reset();
    std::ofstream(Config::GetConfigFilePath(), std::ios::binary | std::ios::trunc) << cut;
    Start();
    fs::remove(Config::GetConfigFilePath());

    const std::string at = "syntax error at byte " + std::to_string(cut.size() + 1);
    EXPECT_EQ(log.CountContaining(LogLevel::Error, "Failed to parse config json: " + at), 1) << log.Dump();
    EXPECT_EQ(log.Count(LogLevel::Error, "Failed to parse downloaded config json: " + at), 1) << log.Dump();
    EXPECT_EQ(log.Count(LogLevel::Error, "Failed to parse local config json: " + at), 1) << log.Dump();
    EXPECT_FALSE(Has(log.Dump(), "3F9A2C7E")) << log.Dump();
}

TEST_F(SettingsPersistenceTest, AnotherAccountStartsFromTheDefaults)
{
    constexpr std::uint64_t kA = 99901;
    constexpr std::uint64_t kB = 99902;
    const std::string rowOfB = R"({"canThanksGift":true,"robotAuthorizationCode":"B-CODE"})";
    ASSERT_TRUE(DataBase::GetInstance().SaveConfig(
        kA, R"({"blacklistUids":[111],"canSignIn":false,"robotAuthorizationCode":"A-CODE","roomId":1001,)"
            R"("uidEntryNoticeMap":{"8":"A-welcome"}})"));
    ASSERT_TRUE(DataBase::GetInstance().SaveConfig(kB, rowOfB));
    Config& store = *config_;  // one store for the whole run, as in the program

    SettingsTest::LogInAs(kA);
    ASSERT_TRUE(store.LoadSettings());
    store.AddBlacklistUid(112);

    // The login as B: the account changes before B's settings are loaded; a
    // save in between reaches neither account.
    SettingsTest::LogInAs(kB);
    const std::size_t uploads = Uploads();
    store.SetCanPKNotice(true);
    EXPECT_EQ(Uploads(), uploads);
    EXPECT_EQ(Row(kB), rowOfB);

    ASSERT_TRUE(store.LoadSettings());
    EXPECT_TRUE(store.GetBlacklistUids().empty());
    EXPECT_EQ(store.GetWordByUid(8), "");
    EXPECT_TRUE(store.CanSignIn()) << "B's copy lacks the key: the default, not A's value";
    EXPECT_FALSE(store.CanPKNotice());
    EXPECT_EQ(store.GetRoomId(), BilibiliConfig::kDefaultRoomId);
    EXPECT_FALSE(store.IsRoomIdChosen());
    store.AddWordByUid(7, "B-welcome");
    ASSERT_EQ(LastUpload().first, kB);
    const std::string documentOfB = LastUpload().second;
    for (const char* of : {"111", "112", "A-CODE", "A-welcome", "1001"}) {
        EXPECT_FALSE(Has(documentOfB, of)) << of << " in " << documentOfB;
        EXPECT_FALSE(Has(Row(kB), of)) << of << " in " << Row(kB);
    }
    EXPECT_TRUE(Has(documentOfB, R"("canThanksGift":true)"));

    // Back to A: A's copy receives nothing of B's.
    SettingsTest::LogInAs(kA);
    ASSERT_TRUE(store.LoadSettings());
    ASSERT_TRUE(store.SaveToJson());
    ASSERT_EQ(LastUpload().first, kA);
    const std::string documentOfA = LastUpload().second;
    for (const char* of : {"B-welcome", "B-CODE", R"("canThanksGift":true)"}) {
        EXPECT_FALSE(Has(documentOfA, of)) << of << " in " << documentOfA;
    }
    EXPECT_TRUE(Has(documentOfA, R"("blacklistUids":[111,112])")) << documentOfA;
    EXPECT_TRUE(Has(documentOfA, R"("roomId":1001)")) << documentOfA;
}

}  // namespace
