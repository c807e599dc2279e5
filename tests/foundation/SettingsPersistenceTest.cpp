// Where the settings come from at each start, and what may leave the
// machine: settings that were not read from a good copy stay in the row and
// never replace the maker's copy or the account's authorization code, across
// starts, until the maker's copy can be had. A "start" is a new store over
// the same history database, loaded as the program loads it.

#include "BilibiliConfig.h"
#include "Config.h"
#include "DataBase.h"
#include "HeldWriteLock.h"
#include "LogCapture.h"
#include "PoolWaitCheck.h"
#include "SettingsPersistence.h"
#include "SettingsTestSupport.h"
#include "TextBound.h"
#include "WaitUntil.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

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
        EXPECT_TRUE(store->WaitForCodeRegistration(10s));
        return store;
    }

    static std::string Row(std::uint64_t uid) { return DataBase::GetInstance().GetConfig(uid); }

    // Logs in as `uid`, whose document `text` is the maker's copy
    // (`downloaded`) or the stored row.
    void LogInWithDocument(std::uint64_t uid, bool downloaded, const std::string& text)
    {
        SettingsTest::LogInAs(uid);
        if (downloaded)
            downloadAnswer_ = MakerAnswer{200, "ok", text};
        else
            ASSERT_TRUE(DataBase::GetInstance().SaveConfig(uid, text));
    }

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

    // The history database through the sqlcipher shell, which waits for the
    // lock while the program's own writer commits (a settings row that met
    // the connection busy is written by it, after the save returned).
    static std::string Shell(const std::string& script)
    {
        const std::string key = std::string(".timeout 10000\nPRAGMA key = '") + SettingsTest::kHistoryKey + "';\n";
        return SettingsTest::RunShell("sqlcipher", SettingsTest::WorkDir() / "database.sqlite", key + script);
    }
    // Reads of "config" fail from now on (an integer overflow while the rows
    // are read); writes still reach the rows, as a table that takes them
    // would. Empty when that is so, else what the shell said.
    static std::string BreakSettingsReads()
    {
        return Shell(
            "ALTER TABLE config RENAME TO config_rows;\n"
            "CREATE VIEW config AS SELECT uid, jsonConfig FROM config_rows "
            "WHERE abs(-9223372036854775808) > 0;\n"
            "CREATE TRIGGER config_write INSTEAD OF INSERT ON config BEGIN "
            "INSERT OR REPLACE INTO config_rows VALUES (NEW.uid, NEW.jsonConfig); END;\n");
    }
    static std::string MendSettingsReads()
    {
        return Shell("DROP VIEW config;\nALTER TABLE config_rows RENAME TO config;\n");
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
    BilibiliConfig::GetInstance().SetRobotLiveRoomId(kUid, 555);

    auto unreachable = Start();
    EXPECT_EQ(unreachable->GetRobotAuthorizationCode(), "");
    EXPECT_FALSE(SettingsTest::FreshCode(*unreachable));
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
        LogInWithDocument(++uid, downloaded, text);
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

// A stored row or the maker's copy whose texts are megabytes long: the texts
// are applied cut to their bound, the rest of the document as it is, and
// the row keeps no text whole.
TEST_F(SettingsPersistenceTest, TextsPastTheirBoundAreCutAndTheRowKeepsThemCut)
{
    const std::string huge(4u << 20, 'x');
    const nlohmann::json document = {
        {"canSignIn", false},
        {"thanksShareNotice", huge},
        {"drawByLotList", {"short", huge}},
        {"uidEntryNoticeMap", {{"5", huge}}},
        {"timedDanmukus", {{{"content", {huge}}, {"minutes", 2}}}},
        {"openAIConfig", {{"enable", true}, {"systemPrompt", huge}, {"wakeWord", "w"}}},
    };
    const std::string text = document.dump();
    const std::string bounded(TextBound::kMaxSettingText, 'x');
    std::uint64_t uid = 99810;
    for (const bool downloaded : {false, true}) {
        SCOPED_TRACE(downloaded ? "the maker's copy" : "the stored row");
        LogInWithDocument(++uid, downloaded, text);

        auto store = Start();
        EXPECT_FALSE(store->CanSignIn());
        EXPECT_EQ(store->GetThanksShareWord(), bounded);
        EXPECT_EQ(store->GetDrawByLotWords(), (std::vector<std::string>{"short", bounded}));
        EXPECT_EQ(store->GetWordByUid(5), bounded);
        ASSERT_EQ(store->GetTimedDanmukus().size(), 1u);
        EXPECT_EQ(store->GetTimedDanmukus().begin()->second.content, std::vector<std::string>{bounded});
        EXPECT_EQ(store->GetOpenAISystemPrompt(), bounded);

        ASSERT_TRUE(DataBase::GetInstance().CommitPending(10s));
        const std::string stored = Shell(fmt::format("SELECT length(jsonConfig) FROM config WHERE uid = {};\n", uid));
        EXPECT_LT(std::stoul(stored), 1u << 20) << stored;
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
    // The legacy file is read by a start that has the account's settings.
    SettingsTest::LogInAs(99853);
    ASSERT_TRUE(DataBase::GetInstance().SaveConfig(99853, "{}"));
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

// The start gave up waiting for the account (Init returned before loading the
// settings); the account answer came later and named the user. Nothing of the
// store's defaults may reach the user's row or the maker's copy: not an
// edit's save, not the save at quit, not a code registration.
TEST_F(SettingsPersistenceTest, StoreThatNeverLoadedTheAccountsDocumentSavesNothing)
{
    constexpr std::uint64_t kUid = 99951;
    const std::string row =
        R"({"blacklistUids":[31],"canSignIn":false,"canThanksGift":true,"robotAuthorizationCode":"USER-CODE",)"
        R"("roomId":1234,"roomIdChosen":true,"thanksFocusNotice":"谢谢关注"})";
    ASSERT_TRUE(DataBase::GetInstance().SaveConfig(kUid, row));
    BilibiliConfig::GetInstance().SetRobotLiveRoomId(kUid, 555);

    SettingsTest::LogInAs(0);
    Config store;                 // the program's store at a start without an account
    SettingsTest::LogInAs(kUid);  // the late account answer
    LogCapture log;
    store.SetCanPKNotice(true);
    EXPECT_FALSE(SettingsTest::FreshCode(store));
    EXPECT_FALSE(store.SaveToJson());  // the save at quit
    EXPECT_EQ(Row(kUid), row);
    EXPECT_EQ(Uploads(), 0u);
    EXPECT_TRUE(registrations_.empty());
    EXPECT_GE(log.CountContaining(LogLevel::Warning, "are not read yet"), 2) << log.Dump();
    EXPECT_EQ(store.GetEditsState(), Config::EditsState::NotStored);

    // The login that follows loads the user's settings whole; saves go on.
    ASSERT_TRUE(store.LoadSettings());
    EXPECT_FALSE(store.CanSignIn());
    EXPECT_EQ(store.GetRobotAuthorizationCode(), "USER-CODE");
    ASSERT_TRUE(store.SaveToJson());
    EXPECT_EQ(LastUpload().first, kUid);
    EXPECT_TRUE(Has(LastUpload().second, R"("blacklistUids":[31])")) << LastUpload().second;
    EXPECT_TRUE(registrations_.empty());
}

// The database answers, but the settings row cannot be read: that is no
// empty row. Neither the maker's copy nor the defaults replace it, nothing is
// uploaded, and once the row reads again the user's settings are all there.
TEST_F(SettingsPersistenceTest, RowThatCannotBeReadIsLeftAloneAndNothingReplacesIt)
{
    constexpr std::uint64_t kUid = 99961;
    const std::string row = R"({"blacklistUids":[41],"canSignIn":false,"robotAuthorizationCode":"USER-CODE"})";
    ASSERT_TRUE(DataBase::GetInstance().SaveConfig(kUid, row));
    ASSERT_TRUE(DataBase::FlushPending());  // in the row before its reads break
    ASSERT_EQ(BreakSettingsReads(), "");
    const auto storedRow = [&] {
        return Shell("SELECT jsonConfig FROM config_rows WHERE uid = " + std::to_string(kUid) + ";\n");
    };

    SettingsTest::LogInAs(kUid);
    BilibiliConfig::GetInstance().SetRobotLiveRoomId(kUid, 555);
    downloadAnswer_ = MakerAnswer{200, "ok", R"({"canSignIn":true,"robotAuthorizationCode":"OLDER"})"};
    LogCapture log;
    {
        auto unread = Start();
        EXPECT_TRUE(unread->IsProvisional());
        unread->AddBlacklistUid(42);
        unread->SaveToJson();  // the save at quit
    }
    EXPECT_EQ(log.CountContaining(LogLevel::Error, "Failed to load config: "), 1) << log.Dump();
    EXPECT_TRUE(downloads_.empty());
    EXPECT_EQ(Uploads(), 0u);
    EXPECT_TRUE(registrations_.empty());
    EXPECT_EQ(storedRow(), row + "\n");

    // The row reads again: the next load finds it whole and saves go on.
    ASSERT_EQ(MendSettingsReads(), "");
    auto readable = Start();
    EXPECT_FALSE(readable->IsProvisional());
    EXPECT_EQ(readable->GetBlacklistUids(), std::set<std::uint64_t>{41});
    readable->SetCanThanksShare(true);
    EXPECT_TRUE(Has(Row(kUid), R"("canThanksShare":true)")) << Row(kUid);
    EXPECT_EQ(LastUpload().first, kUid);
}

// The legacy settings file is used once: while the row can't be read, the
// document it gives could be neither stored in the row nor told from the
// row's, so it waits, unused and unstamped, for a start that reads the row.
// That start keeps the row's text aside and the row's code: the file holds
// none, and a new one would replace the user's at the maker's.
TEST_F(SettingsPersistenceTest, LegacyFileWaitsForAStartThatReadsTheRowAndKeepsWhatItReplaces)
{
    constexpr std::uint64_t kUid = 99962;
    const std::string row = R"({"canSignIn":false,"robotAuthorizationCode":"USER-CODE"})";
    ASSERT_TRUE(DataBase::GetInstance().SaveConfig(kUid, row));
    const std::string legacyPath = Config::GetConfigFilePath();
    const std::string legacy = R"({"canPKNotice":true})";
    std::ofstream(legacyPath, std::ios::binary | std::ios::trunc) << legacy;
    ASSERT_TRUE(DataBase::FlushPending());  // in the row before its reads break
    ASSERT_EQ(BreakSettingsReads(), "");

    SettingsTest::LogInAs(kUid);
    BilibiliConfig::GetInstance().SetRobotLiveRoomId(kUid, 555);
    {
        auto unread = Start();
        EXPECT_TRUE(unread->IsProvisional());
        unread->SaveToJson();  // the save at quit
    }
    EXPECT_EQ(ReadFile(legacyPath), legacy);
    EXPECT_EQ(Uploads(), 0u);
    EXPECT_TRUE(registrations_.empty());
    EXPECT_EQ(Shell("SELECT jsonConfig FROM config_rows WHERE uid = " + std::to_string(kUid) + ";\n"), row + "\n");

    ASSERT_EQ(MendSettingsReads(), "");
    const auto before = Files();
    LogCapture log;
    auto readable = Start();
    EXPECT_TRUE(readable->CanPKNotice());
    EXPECT_EQ(readable->GetRobotAuthorizationCode(), "USER-CODE");
    EXPECT_TRUE(registrations_.empty()) << registrations_[0].second;
    readable->SaveToJson();
    ASSERT_TRUE(DataBase::FlushPending());  // the row holds it: the file is stamped
    EXPECT_TRUE(Has(Row(kUid), R"("canPKNotice":true)")) << Row(kUid);
    EXPECT_TRUE(Has(Row(kUid), R"("robotAuthorizationCode":"USER-CODE")")) << Row(kUid);
    EXPECT_TRUE(Has(ReadFile(legacyPath), R"("timestamp")"));
    EXPECT_FALSE(Has(ReadFile(legacyPath), "USER-CODE"));
    const auto kept = NewFiles(before);
    ASSERT_EQ(kept.size(), 1u);
    ExpectKeptFile(kept[0], "config-replaced-", row, log);
    fs::remove(legacyPath);
}

// A login's set-up reads the settings on its own thread and applies them on
// the window's; a login overtaken in between (a new QR code asked for) never
// applies what it read, and a load whose row refuses the document keeps
// nothing of the file. The legacy file is used up only by a load that
// applied and stored the document that took it: the next load takes it.
TEST_F(SettingsPersistenceTest, LegacyFileIsUsedUpOnlyByALoadThatAppliesAndStoresIt)
{
    constexpr std::uint64_t kUid = 99964;
    SettingsTest::LogInAs(kUid);
    BilibiliConfig::GetInstance().SetRobotLiveRoomId(kUid, 555);
    ASSERT_TRUE(DataBase::GetInstance().SaveConfig(kUid, R"({"robotAuthorizationCode":"USER"})"));
    ASSERT_TRUE(DataBase::FlushPending());  // in the row before it refuses writes
    const std::string legacyPath = Config::GetConfigFilePath();
    const std::string legacy = R"({"canPKNotice":true})";
    std::ofstream(legacyPath, std::ios::binary | std::ios::trunc) << legacy;

    Config store;
    const LoadedSettings overtaken = store.ReadSettings();
    EXPECT_TRUE(overtaken.document.value("canPKNotice", false));
    EXPECT_EQ(ReadFile(legacyPath), legacy) << "read, never applied";

    // Applied, but the row refuses it: nothing holds the file's settings.
    ASSERT_EQ(Shell("CREATE TRIGGER refuse_settings BEFORE INSERT ON config BEGIN SELECT RAISE(ABORT, 'refused'); "
                    "END;\n"),
              "");
    {
        Config refused;
        EXPECT_TRUE(refused.LoadSettings());
        EXPECT_TRUE(refused.CanPKNotice());
        ASSERT_TRUE(DataBase::FlushPending());  // the row has refused it
    }
    ASSERT_EQ(Shell("DROP TRIGGER refuse_settings;\n"), "");
    EXPECT_FALSE(Has(Row(kUid), R"("canPKNotice":true)")) << Row(kUid);
    EXPECT_EQ(ReadFile(legacyPath), legacy) << "applied, never stored";

    ASSERT_TRUE(store.LoadSettings());
    EXPECT_TRUE(store.CanPKNotice());
    EXPECT_EQ(store.GetRobotAuthorizationCode(), "USER");
    ASSERT_TRUE(DataBase::FlushPending());  // the row holds it: the file is used up
    EXPECT_TRUE(Has(Row(kUid), R"("canPKNotice":true)")) << Row(kUid);
    EXPECT_TRUE(Has(ReadFile(legacyPath), R"("timestamp")")) << ReadFile(legacyPath);
    fs::remove(legacyPath);
}

// Settings that are provisional may not be the account's: its own, its
// code included, may sit in the maker's copy that could not be had. The
// legacy file, holding no code, would have one registered over the user's
// and its document uploaded over that copy, so it waits, unused and
// unstamped, for a start that has the account's settings.
TEST_F(SettingsPersistenceTest, LegacyFileWaitsWhileTheSettingsAreProvisional)
{
    constexpr std::uint64_t kUid = 99963;
    SettingsTest::LogInAs(kUid);
    BilibiliConfig::GetInstance().SetRobotLiveRoomId(kUid, 555);
    ASSERT_TRUE(DataBase::GetInstance().SaveConfig(kUid, R"({"canThanksGift":true,"settingsProvisional":true})"));
    const std::string legacyPath = Config::GetConfigFilePath();
    const std::string legacy = R"({"canPKNotice":true})";
    std::ofstream(legacyPath, std::ios::binary | std::ios::trunc) << legacy;
    {
        auto unsettled = Start();  // the maker does not answer
        EXPECT_TRUE(unsettled->IsProvisional());
        EXPECT_FALSE(unsettled->CanPKNotice());
        unsettled->SaveToJson();  // the save at quit
    }
    EXPECT_EQ(ReadFile(legacyPath), legacy);
    EXPECT_EQ(Uploads(), 0u);
    EXPECT_TRUE(registrations_.empty()) << registrations_[0].second;
    EXPECT_TRUE(Has(Row(kUid), kProvisionalMark)) << Row(kUid);

    // The maker's copy comes: the file replaces it, keeping its code.
    downloadAnswer_ = MakerAnswer{200, "ok", R"({"canSignIn":false,"robotAuthorizationCode":"USER"})"};
    auto settled = Start();
    EXPECT_FALSE(settled->IsProvisional());
    EXPECT_TRUE(settled->CanPKNotice());
    EXPECT_EQ(settled->GetRobotAuthorizationCode(), "USER");
    EXPECT_TRUE(registrations_.empty()) << registrations_[0].second;
    ASSERT_TRUE(DataBase::FlushPending());  // the row holds it: the file is stamped
    EXPECT_TRUE(Has(ReadFile(legacyPath), R"("timestamp")"));
    fs::remove(legacyPath);
}

// A code that is no text is the account's code all the same: no new code is
// registered in its place (that would replace it at the maker's), and the
// row and the uploads keep it as it was.
TEST_F(SettingsPersistenceTest, AuthorizationCodeOfTheWrongTypeRegistersNothing)
{
    const std::string codes[] = {"31415926535", R"({"code":"USER"})"};
    std::uint64_t uid = 99970;
    for (const auto& code : codes) {
        SCOPED_TRACE(code);
        SettingsTest::LogInAs(++uid);
        BilibiliConfig::GetInstance().SetRobotLiveRoomId(uid, 555);
        const std::string member = R"("robotAuthorizationCode":)" + code;
        ASSERT_TRUE(DataBase::GetInstance().SaveConfig(uid, R"({"canSignIn":false,)" + member + "}"));
        for (int start = 0; start < 2; ++start) {
            auto store = Start();
            EXPECT_FALSE(store->CanSignIn());
            EXPECT_EQ(store->GetRobotAuthorizationCode(), "");
            EXPECT_FALSE(SettingsTest::FreshCode(*store));
            store->SetCanThanksShare(start == 0);
            EXPECT_TRUE(Has(Row(uid), member)) << Row(uid);
            EXPECT_TRUE(Has(LastUpload().second, member)) << LastUpload().second;
        }
        EXPECT_TRUE(registrations_.empty());
    }
}

// After a login as another account the settings are loaded before the new
// account's live room is looked up: the previous account's room must not
// receive the new account's code, and without the new room no code goes out.
TEST_F(SettingsPersistenceTest, AccountSwitchRegistersTheCodeForTheNewAccountsRoom)
{
    constexpr std::uint64_t kA = 99981;
    constexpr std::uint64_t kB = 99982;
    ASSERT_TRUE(DataBase::GetInstance().SaveConfig(kA, R"({"robotAuthorizationCode":"A-CODE","roomId":77})"));
    Config& store = *config_;
    SettingsTest::LogInAs(kA);
    BilibiliConfig::GetInstance().SetRobotLiveRoomId(kA, 77);
    ASSERT_TRUE(store.LoadSettings());

    // B is new: the maker holds no copy, so B's first load registers a code.
    SettingsTest::LogInAs(kB);
    downloadAnswer_ = MakerAnswer{200, "ok", ""};
    bool roomKnown = false;
    BilibiliConfig::SetRobotRoomHook([&roomKnown](std::uint64_t, BilibiliConfig::RobotRoomDone done) {
        done(roomKnown ? 88 : 0);  // the platform's wait: the room, or none to be had
    });
    ASSERT_TRUE(store.LoadSettings());
    ASSERT_TRUE(store.WaitForCodeRegistration(10s));
    EXPECT_TRUE(registrations_.empty()) << registrations_[0].first;
    EXPECT_EQ(store.GetRobotAuthorizationCode(), "");

    roomKnown = true;
    ASSERT_TRUE(store.LoadSettings());
    ASSERT_TRUE(store.WaitForCodeRegistration(10s));
    ASSERT_EQ(registrations_.size(), 1u);
    EXPECT_EQ(registrations_[0].first, "88");
    EXPECT_EQ(store.GetRobotAuthorizationCode(), registrations_[0].second);
    EXPECT_EQ(LastUpload().first, kB);
}

// The history file refuses an edit's row for good (no other program holds
// it): the edit is said as not stored, and saves of the same text (the
// window's notice, the quit's) do not hand it to the writer again. Once the
// file takes rows again, the next edit stores the whole document, the
// refused edit's value with it.
TEST_F(SettingsPersistenceTest, EditTheFileRefusedIsStoredWholeByTheNextEdit)
{
    constexpr std::uint64_t kUid = 99971;
    SettingsTest::LogInAs(kUid);
    BilibiliConfig::GetInstance().SetRobotLiveRoomId(kUid, 555);
    ASSERT_TRUE(DataBase::GetInstance().SaveConfig(kUid, R"({"canSignIn":false,"robotAuthorizationCode":"USER"})"));
    const auto store = Start();
    ASSERT_TRUE(DataBase::FlushPending());
    ASSERT_EQ(store->GetEditsState(), Config::EditsState::Stored);

    ASSERT_EQ(Shell("CREATE TRIGGER refuse_settings BEFORE INSERT ON config BEGIN SELECT RAISE(ABORT, 'refused'); "
                    "END;\n"),
              "");
    LogCapture log;
    store->SetCanSignIn(true);
    ASSERT_TRUE(DataBase::FlushPending());  // the row has refused it
    store->RunPostedSteps();
    EXPECT_EQ(store->GetEditsState(), Config::EditsState::NotStored);
    EXPECT_TRUE(store->IsEditsRefused());
    store->SaveToJson();
    ASSERT_TRUE(DataBase::FlushPending());
    store->RunPostedSteps();
    EXPECT_EQ(log.CountContaining(LogLevel::Error, "The settings row could not be written"), 1) << log.Dump();
    EXPECT_EQ(store->GetEditsState(), Config::EditsState::NotStored);

    ASSERT_EQ(Shell("DROP TRIGGER refuse_settings;\n"), "");
    ASSERT_TRUE(store->SetThanksFocusWord("after the refusal"));
    ASSERT_TRUE(DataBase::FlushPending());
    store->RunPostedSteps();
    EXPECT_EQ(store->GetEditsState(), Config::EditsState::Stored);
    EXPECT_FALSE(store->IsEditsRefused());
    EXPECT_TRUE(Has(Row(kUid), R"("canSignIn":true)")) << Row(kUid);
    EXPECT_TRUE(Has(Row(kUid), "after the refusal")) << Row(kUid);
}

// A store that ends while its code registration waits for the robot's
// live room takes the registration with it: a room that comes after
// registers no code with the maker, where no row of the store would keep it.
TEST_F(SettingsPersistenceTest, RegistrationWaitingForTheRoomEndsWithItsStore)
{
    std::mutex mutex;
    BilibiliConfig::RobotRoomDone awaited;
    BilibiliConfig::SetRobotRoomHook([&](std::uint64_t, BilibiliConfig::RobotRoomDone done) {
        std::lock_guard lock(mutex);
        awaited = std::move(done);
    });
    ASSERT_TRUE(config_->FreshRobotAuthorizationCodeInBackground(nullptr));
    BilibiliConfig::RobotRoomDone room;
    {
        std::lock_guard lock(mutex);
        room = std::move(awaited);
    }
    ASSERT_TRUE(room) << "the registration did not wait for the room";
    LogCapture log;
    config_.reset();
    room(88);
    // The registration's step on the background lane says it found its store ended.
    ASSERT_TRUE(WaitUntil([&] { return log.CountContaining(LogLevel::Warning, "The settings store ended while") > 0; }))
        << log.Dump();
    std::lock_guard lock(mutex_);
    EXPECT_TRUE(registrations_.empty()) << registrations_[0].first;
}

namespace {

// A maker's answer that the test lets go when it wants; the caller stops
// waiting at its own limit (or 10 s), as the real client does.
class HeldAnswer {
public:
    std::optional<MakerAnswer> Wait(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(mutex_);
        ++calls_;
        released_.wait_for(lock, std::min<std::chrono::milliseconds>(limit, 10s),
                           [this] { return answer_.has_value(); });
        ++returned_;
        return answer_;
    }
    void Release(MakerAnswer answer)
    {
        {
            std::lock_guard lock(mutex_);
            answer_ = std::move(answer);
        }
        released_.notify_all();
    }
    int Calls()
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    int Returned()
    {
        std::lock_guard lock(mutex_);
        return returned_;
    }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    std::optional<MakerAnswer> answer_;
    int calls_ = 0;
    int returned_ = 0;
};

}  // namespace

// A document without a code registers one; the load (the start, before the
// window shows) and the store's end do not wait for the maker's answer, and
// the code is kept once the maker took it, so the next start has it.
TEST_F(SettingsPersistenceTest, CodeRegistrationHoldsNeitherTheLoadNorTheStoresEnd)
{
    constexpr std::uint64_t kUid = 99991;
    SettingsTest::LogInAs(kUid);
    BilibiliConfig::GetInstance().SetRobotLiveRoomId(kUid, 555);
    ASSERT_TRUE(DataBase::GetInstance().SaveConfig(kUid, R"({"canThanksGift":true})"));
    auto maker = std::make_shared<HeldAnswer>();
    SettingsSync::SetRegisterCodeHook([this, maker](const std::string& room, const std::string& code) {
        {
            std::lock_guard lock(mutex_);
            registrations_.emplace_back(room, code);
        }
        return maker->Wait(30s);
    });

    // A store that ends (the quit) while its registration is out.
    LogCapture log;
    {
        Config ending;
        ASSERT_TRUE(ending.LoadSettings());
        EXPECT_EQ(maker->Returned(), 0) << "the load waited for the maker";
    }
    ASSERT_TRUE(WaitUntil([&] { return maker->Calls() == 1; }));

    auto store = std::make_unique<Config>();
    ASSERT_TRUE(store->LoadSettings());
    EXPECT_EQ(maker->Returned(), 0) << "the load waited for the maker";
    EXPECT_TRUE(store->CanThanksGift());
    EXPECT_EQ(store->GetRobotAuthorizationCode(), "");

    maker->Release(MakerAnswer{200, "ok", ""});
    ASSERT_TRUE(store->WaitForCodeRegistration(10s));
    ASSERT_TRUE(WaitUntil([&] { return maker->Returned() == 2; }));
    // Written on the lane after the maker's answer has come back.
    EXPECT_TRUE(WaitUntil([&] {
        return log.Contains(LogLevel::Warning, "The settings store ended while the authorization code was registered");
    })) << log.Dump();
    ASSERT_EQ(registrations_.size(), 2u);
    const std::string code = registrations_[1].second;
    EXPECT_EQ(registrations_[1].first, "555");
    EXPECT_EQ(store->GetRobotAuthorizationCode(), code);
    EXPECT_TRUE(Has(Row(kUid), "\"robotAuthorizationCode\":\"" + code + "\"")) << Row(kUid);
    EXPECT_TRUE(Has(LastUpload().second, "\"robotAuthorizationCode\":\"" + code + "\""));

    auto next = Start();
    EXPECT_EQ(next->GetRobotAuthorizationCode(), code);
    EXPECT_EQ(registrations_.size(), 2u);
}

// A provisional row and a maker slower than the load's short wait: its
// answer is still used when it comes. A copy takes over while the user has
// not edited the settings; once they have, their settings stay (provisional,
// nothing uploaded over the copy). "No copy" makes the settings as they are
// then the account's: stored without the mark, uploaded, a code registered.
TEST_F(SettingsPersistenceTest, MakersAnswerAfterTheLoadsWaitIsStillUsed)
{
    enum class Outcome { CopyTakesOver, EditsStay, BecomeTheAccounts };
    struct Case {
        const char* name;
        MakerAnswer answer;
        bool edit;
        Outcome outcome;
    };
    const std::string copy = R"({"blacklistUids":[5],"canSignIn":false,"robotAuthorizationCode":"USER"})";
    const std::vector<Case> cases = {
        {"copy before any edit", {200, "ok", copy}, false, Outcome::CopyTakesOver},
        {"copy after an edit", {200, "ok", copy}, true, Outcome::EditsStay},
        {"no copy", {404, "none", ""}, true, Outcome::BecomeTheAccounts},
    };
    std::uint64_t uid = 99992;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++uid;
        SettingsTest::LogInAs(uid);
        BilibiliConfig::GetInstance().SetRobotLiveRoomId(uid, 555);
        const std::string provisionalRow = R"({"canThanksGift":true,"settingsProvisional":true})";
        ASSERT_TRUE(DataBase::GetInstance().SaveConfig(uid, provisionalRow));
        auto maker = std::make_shared<HeldAnswer>();
        SettingsSync::SetDownloadHook(
            [maker](std::uint64_t, std::chrono::milliseconds limit) { return maker->Wait(limit); });
        {
            std::lock_guard lock(mutex_);
            uploads_.clear();
            registrations_.clear();
        }
        const auto before = Files();
        LogCapture log;

        auto store = std::make_unique<Config>();
        ASSERT_TRUE(store->LoadSettings());
        ASSERT_TRUE(store->IsProvisional());
        EXPECT_TRUE(store->CanThanksGift());
        if (c.edit) store->AddBlacklistUid(77);
        maker->Release(c.answer);

        switch (c.outcome) {
        case Outcome::CopyTakesOver: {
            ASSERT_TRUE(WaitUntil([&] {
                store->RunPostedSteps();
                return store->IsUidInBlacklist(5);
            })) << log.Dump();
            EXPECT_FALSE(store->IsProvisional());
            EXPECT_FALSE(store->CanSignIn());
            EXPECT_EQ(store->GetRobotAuthorizationCode(), "USER");
            EXPECT_EQ(Row(uid), copy);
            const auto kept = NewFiles(before);
            ASSERT_EQ(kept.size(), 1u);
            ExpectKeptFile(kept[0], "config-provisional-", provisionalRow, log);
            ASSERT_TRUE(store->SaveToJson());
            EXPECT_TRUE(Has(LastUpload().second, R"("robotAuthorizationCode":"USER")"));
            break;
        }
        case Outcome::EditsStay:
            ASSERT_TRUE(WaitUntil([&] {
                store->RunPostedSteps();
                return log.CountContaining(LogLevel::Warning, "came after the settings were edited") == 1;
            })) << log.Dump();
            EXPECT_TRUE(store->IsProvisional());
            EXPECT_TRUE(store->IsUidInBlacklist(77));
            EXPECT_FALSE(store->IsUidInBlacklist(5));
            EXPECT_TRUE(Has(Row(uid), kProvisionalMark)) << Row(uid);
            EXPECT_TRUE(NewFiles(before).empty());
            EXPECT_EQ(Uploads(), 0u);
            break;
        case Outcome::BecomeTheAccounts:
            ASSERT_TRUE(WaitUntil([&] {
                store->RunPostedSteps();
                return !store->IsProvisional();
            })) << log.Dump();
            ASSERT_TRUE(store->WaitForCodeRegistration(10s));
            EXPECT_FALSE(Has(Row(uid), "settingsProvisional")) << Row(uid);
            EXPECT_TRUE(Has(Row(uid), R"("blacklistUids":[77])")) << Row(uid);
            ASSERT_GE(Uploads(), 1u);
            EXPECT_EQ(LastUpload().first, uid);
            EXPECT_TRUE(Has(LastUpload().second, R"("blacklistUids":[77])"));
            EXPECT_TRUE(Has(LastUpload().second, R"("canThanksGift":true)"));
            EXPECT_FALSE(Has(LastUpload().second, "settingsProvisional"));
            ASSERT_EQ(registrations_.size(), 1u);
            EXPECT_EQ(store->GetRobotAuthorizationCode(), registrations_[0].second);
            break;
        }
    }
}

// The maker answers late for account A's provisional settings after a
// login as B loaded B's (provisional too: B's maker failed): the answer is
// A's alone. A copy does not land in B's settings or row, "no copy" does
// not make B's settings the account's (no upload, no code for B), and A's
// row keeps its mark until a load of A has the answer.
TEST_F(SettingsPersistenceTest, LateAnswerForTheAccountLoggedOutOfChangesNothing)
{
    const MakerAnswer answers[] = {
        {200, "ok", R"({"blacklistUids":[5],"canSignIn":true,"robotAuthorizationCode":"A-CODE"})"},
        {200, "ok", ""},
    };
    std::uint64_t uid = 99970;
    for (const MakerAnswer& answer : answers) {
        SCOPED_TRACE(answer.data);
        const std::uint64_t a = ++uid;
        const std::uint64_t b = ++uid;
        BilibiliConfig::GetInstance().SetRobotLiveRoomId(a, 555);
        BilibiliConfig::GetInstance().SetRobotLiveRoomId(b, 556);
        const std::string rowA = R"({"canThanksGift":true,"settingsProvisional":true})";
        const std::string rowB = R"({"canSignIn":false,"settingsProvisional":true})";
        ASSERT_TRUE(DataBase::GetInstance().SaveConfig(a, rowA));
        ASSERT_TRUE(DataBase::GetInstance().SaveConfig(b, rowB));
        auto maker = std::make_shared<HeldAnswer>();
        SettingsSync::SetDownloadHook([maker, a](std::uint64_t asked, std::chrono::milliseconds limit) {
            return asked == a ? maker->Wait(limit) : std::optional<MakerAnswer>{};
        });
        LogCapture log;
        Config store;
        SettingsTest::LogInAs(a);
        ASSERT_TRUE(store.LoadSettings());
        ASSERT_TRUE(store.IsProvisional());
        SettingsTest::LogInAs(b);
        ASSERT_TRUE(store.LoadSettings());
        ASSERT_TRUE(store.IsProvisional());
        const std::size_t uploads = Uploads();

        maker->Release(answer);
        ASSERT_TRUE(WaitUntil([&] {
            store.RunPostedSteps();
            return log.Contains(LogLevel::Info,
                                "The maker answered for settings that are no longer loaded: the answer is not used");
        })) << log.Dump();
        ASSERT_TRUE(store.WaitForCodeRegistration(10s));
        EXPECT_TRUE(store.IsProvisional());
        EXPECT_FALSE(store.IsUidInBlacklist(5));
        EXPECT_FALSE(store.CanSignIn());
        EXPECT_EQ(store.GetRobotAuthorizationCode(), "");
        store.SaveToJson();
        EXPECT_TRUE(Has(Row(b), kProvisionalMark)) << Row(b);
        EXPECT_FALSE(Has(Row(b), "blacklistUids\":[5]")) << Row(b);
        EXPECT_EQ(Row(a), rowA);
        EXPECT_EQ(Uploads(), uploads);
        EXPECT_TRUE(registrations_.empty()) << registrations_[0].second;
    }
}

// The room field saves at each keystroke, and a room only typed in is not
// part of the document: the unchanged document is written and sent once,
// then again only when it changes, or when its last upload failed.
TEST_F(SettingsPersistenceTest, UnchangedDocumentIsNeitherStoredNorUploadedAgain)
{
    Config& store = *config_;
    const std::size_t before = Uploads();
    for (const std::uint64_t room : {1, 12, 123, 1234, 123, 1234, 12345, 12345}) {
        clock_.Advance(std::chrono::milliseconds(50));
        store.SetRoomId(room);
        ASSERT_TRUE(DataBase::FlushPending());  // the row written: the store knows it is
    }
    EXPECT_EQ(Uploads(), before + 1);
    const std::string written = Row(kRobotUid);
    EXPECT_TRUE(Has(written, R"("timestamp":1767225600173)")) << "the first keystroke's save: " << written;

    clock_.Advance(std::chrono::milliseconds(50));
    store.SetCanThanksGift(!store.CanThanksGift());
    EXPECT_EQ(Uploads(), before + 2);
    EXPECT_NE(Row(kRobotUid), written);

    // An upload that failed is made again by the next save.
    SettingsSync::SetUploadHook([this](std::uint64_t uid, const std::string& text, SettingsSync::UploadDone done) {
        {
            std::lock_guard lock(mutex_);
            uploads_.emplace_back(uid, text);
        }
        done(std::nullopt);
    });
    store.SetCanThanksShare(!store.CanThanksShare());
    store.SetRoomId(7);
    EXPECT_EQ(Uploads(), before + 4);
    store.SetRoomId(8);
    EXPECT_EQ(Uploads(), before + 5);
}

// The maker answers the first upload late, from its client's thread, while
// a second edit is saved: that edit's upload waits its turn, the answer is
// posted to the settings thread, and the quit's save that follows sends the
// latest edit, which the maker and the row then hold.
TEST_F(SettingsPersistenceTest, UploadAnsweredOnAnotherThreadLeavesTheLatestEditSaved)
{
    Config& store = *config_;
    LogCapture log;
    std::mutex gate;
    SettingsSync::UploadDone held;
    SettingsSync::SetUploadHook([&](std::uint64_t uid, const std::string& text, SettingsSync::UploadDone done) {
        {
            std::lock_guard lock(mutex_);
            uploads_.emplace_back(uid, text);
        }
        std::lock_guard lock(gate);
        if (!held) {
            held = std::move(done);
        } else {
            done(MakerAnswer{200, "ok", ""});
        }
    });
    const std::size_t before = Uploads();

    store.SetCanThanksGift(true);
    store.SetCanThanksShare(true);
    EXPECT_EQ(Uploads(), before + 1);
    EXPECT_TRUE(log.Contains(LogLevel::Debug, "A settings upload waits for the one under way")) << log.Dump();
    std::thread maker([&] {
        std::lock_guard lock(gate);
        held(MakerAnswer{200, "ok", ""});
    });
    maker.join();

    ASSERT_TRUE(store.SaveToJson());
    ASSERT_TRUE(store.WaitForUploads(10s));
    EXPECT_EQ(Uploads(), before + 2);
    const std::string sent = LastUpload().second;
    EXPECT_TRUE(Has(sent, R"("canThanksGift":true)") && Has(sent, R"("canThanksShare":true)")) << sent;
    EXPECT_EQ(Row(kRobotUid), sent);
}

// The quit blocks the settings thread (the window's): a step posted there
// before it (here the maker's late copy, which the host's event loop would
// have run) is run by the quit before its save, so the row the next start
// reads holds the copy, not the provisional settings it replaced. A save
// meanwhile (a list model's edit) applies no document inside it: the models
// would be reset in the middle of their own edit.
TEST_F(SettingsPersistenceTest, QuitRunsTheStepsPostedBeforeIt)
{
    // The fixture's store ends first: a late notice of its own (its row
    // written) would reach the event loop below and pass for the copy's.
    config_.reset();
    const std::uint64_t uid = 99962;
    SettingsTest::LogInAs(uid);
    ASSERT_TRUE(DataBase::GetInstance().SaveConfig(uid, R"({"canThanksGift":true,"settingsProvisional":true})"));
    auto maker = std::make_shared<HeldAnswer>();
    SettingsSync::SetDownloadHook(
        [maker](std::uint64_t, std::chrono::milliseconds limit) { return maker->Wait(limit); });
    // The window's event loop, which the quit keeps from running.
    std::mutex mutex;
    std::vector<std::function<void()>> events;
    SettingsSync::SetSettingsThreadHook([&](std::function<void()> step) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(step));
    });
    struct Unhook {
        ~Unhook() { SettingsSync::SetSettingsThreadHook(nullptr); }
    } unhook;

    auto store = std::make_unique<Config>();
    ASSERT_TRUE(store->LoadSettings());
    ASSERT_TRUE(store->IsProvisional());
    maker->Release({200, "ok", R"({"blacklistUids":[5],"canSignIn":false,"robotAuthorizationCode":"USER"})"});
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard lock(mutex);
        return !events.empty();
    }));

    int reloads = 0;
    store->AddReloadHooks([&reloads] { ++reloads; }, [] {});
    store->SaveToJson();
    EXPECT_EQ(reloads, 0);
    EXPECT_TRUE(store->IsProvisional());

    store->RunPostedSteps();  // the quit's, before its save
    store->SaveToJson();
    EXPECT_EQ(reloads, 1);
    EXPECT_FALSE(store->IsProvisional());
    const std::string row = Row(uid);
    EXPECT_TRUE(Has(row, R"("blacklistUids":[5])") && !Has(row, kProvisionalMark)) << row;
    store.reset();
    SettingsSync::SetDownloadHook([](std::uint64_t, std::chrono::milliseconds) { return std::nullopt; });
    auto next = Start();
    EXPECT_TRUE(next->IsUidInBlacklist(5));
    EXPECT_FALSE(next->IsProvisional());
}

// Settings edits on the window's thread while the user's sqlcipher shell
// holds the history file's write lock: no edit waits for the database there
// (the GUI thread's check would stop the run), a read of the row in this
// run, as a login's load makes, has the last edit at once, and once the lock
// goes the quit's commit leaves the last edit in the file, which a start
// then loads.
TEST_F(SettingsPersistenceTest, EditsWhileTheHistoryFileIsLockedNeverHoldTheWindowAndTheLastOneIsStored)
{
    Config& store = *config_;
    LogCapture log;
    const std::string read = "SELECT jsonConfig FROM config WHERE uid = " + std::to_string(kRobotUid) + ";\n";
    HeldWriteLock other(SettingsTest::WorkDir() / DataBase::kFileName, SettingsTest::kHistoryKey);
    const std::string before = other.Run(read);

    // This thread is the settings thread: the window's.
    PoolWaitCheck::WatchGuiThread();
    PoolWaitCheck::AbortOnGuiWait(true);
    store.SetCanThanksGift(!store.CanThanksGift());
    store.AddBlacklistUid(31);
    store.SetThanksFocusWord("edited while locked");
    store.SetCanThanksGift(!store.CanThanksGift());
    PoolWaitCheck::AbortOnGuiWait(false);
    const std::string edited = store.BuildDocument();
    EXPECT_EQ(other.Run(read), before) << "the file took a write under the shell's lock";
    {
        auto reloaded = Start();
        EXPECT_EQ(reloaded->GetThanksFocusWord(), "edited while locked");
        EXPECT_TRUE(reloaded->IsUidInBlacklist(31));
    }

    // A quit while the lock stays gives up at its bound and says what it loses.
    EXPECT_FALSE(DataBase::FlushPending(200ms));
    EXPECT_EQ(log.CountContaining(LogLevel::Error, "the last settings change is lost if the process ends now"), 1)
        << log.Dump();

    // Once the lock goes, the quit's commit writes the row.
    other.Release();
    ASSERT_TRUE(DataBase::FlushPending());
    // The last edit, never an older text written after it.
    EXPECT_EQ(nlohmann::json::parse(other.Run(read)).dump(), nlohmann::json::parse(edited).dump());
    auto started = Start();
    EXPECT_EQ(started->GetThanksFocusWord(), "edited while locked");
    EXPECT_TRUE(started->IsUidInBlacklist(31));
    EXPECT_EQ(started->CanThanksGift(), store.CanThanksGift());
}

namespace {

// The fixture's clock, except that the first wall-clock read made on the
// test's thread after Arm first runs `step` there.
class StepAtReadClock final : public Clock {
public:
    explicit StepAtReadClock(Clock& base) : base_(base), testThread_(std::this_thread::get_id()) {}
    void Arm(std::function<void()> step)
    {
        std::lock_guard lock(mutex_);
        step_ = std::move(step);
    }
    bool Fired()
    {
        std::lock_guard lock(mutex_);
        return fired_;
    }
    SystemTime Now() const override
    {
        std::function<void()> step;
        {
            std::lock_guard lock(mutex_);
            if (step_ && std::this_thread::get_id() == testThread_) {
                step = std::exchange(step_, nullptr);
                fired_ = true;
            }
        }
        if (step) step();
        return base_.Now();
    }
    SteadyTime SteadyNow() const override { return base_.SteadyNow(); }
    std::shared_ptr<ScheduledCall> Schedule(Duration delay, std::function<void()> call) override
    {
        return base_.Schedule(delay, std::move(call));
    }

private:
    Clock& base_;
    const std::thread::id testThread_;
    mutable std::mutex mutex_;
    mutable std::function<void()> step_;
    mutable bool fired_ = false;
};

}  // namespace

// The maker's copy comes late for a provisional document that is unedited
// when its answer is looked at; a command on another thread edits the
// settings while the copy is being taken over (the first clock read of the
// take-over: the name of the file keeping the provisional text). The edit
// is posted to the settings thread and made after the take-over, over the
// copy; the row, the store and the next start agree on both.
TEST_F(SettingsPersistenceTest, EditDuringALateTakeOverLeavesRowAndStoreAgreeing)
{
    const std::uint64_t uid = 99961;
    SettingsTest::LogInAs(uid);
    const std::string provisionalRow = R"({"canThanksGift":true,"settingsProvisional":true})";
    ASSERT_TRUE(DataBase::GetInstance().SaveConfig(uid, provisionalRow));
    auto maker = std::make_shared<HeldAnswer>();
    SettingsSync::SetDownloadHook(
        [maker](std::uint64_t, std::chrono::milliseconds limit) { return maker->Wait(limit); });
    StepAtReadClock clock(clock_);
    ScopedClock installed(clock);
    const auto before = Files();
    LogCapture log;

    auto store = std::make_unique<Config>();
    ASSERT_TRUE(store->LoadSettings());
    ASSERT_TRUE(store->IsProvisional());
    clock.Arm([&] { std::thread([&] { store->Post([&] { store->AddBlacklistUid(77); }); }).join(); });
    maker->Release({200, "ok", R"({"blacklistUids":[5],"canSignIn":false,"robotAuthorizationCode":"USER"})"});

    ASSERT_TRUE(WaitUntil([&] {
        store->RunPostedSteps();
        return store->IsUidInBlacklist(77);
    })) << log.Dump();
    ASSERT_TRUE(clock.Fired());
    EXPECT_FALSE(store->IsProvisional());
    EXPECT_TRUE(store->IsUidInBlacklist(5));
    const std::string row = Row(uid);
    EXPECT_TRUE(Has(row, R"("blacklistUids":[5,77])") && !Has(row, kProvisionalMark)) << row;
    EXPECT_EQ(row, store->BuildDocument());
    EXPECT_EQ(NewFiles(before).size(), 1u) << "the provisional text is kept aside once";
    store.reset();
    // The next start, its maker unreachable, has the copy and the edit.
    SettingsSync::SetDownloadHook([](std::uint64_t, std::chrono::milliseconds) { return std::nullopt; });
    auto next = Start();
    EXPECT_TRUE(next->IsUidInBlacklist(77));
    EXPECT_TRUE(next->IsUidInBlacklist(5));
}

// An edit undone while its text still waits behind the user's sqlcipher
// shell: the undone text is what the row ends with, as the store holds it,
// never the edit that waited (the save memory may not take the last text
// written for the text now in the store).
TEST_F(SettingsPersistenceTest, AnEditUndoneWhileItsRowWaitsForTheLockLeavesTheUndoneTextStored)
{
    Config& store = *config_;
    ASSERT_TRUE(store.SaveToJson());
    const bool original = store.CanThanksGift();
    {
        HeldWriteLock other(SettingsTest::WorkDir() / DataBase::kFileName, SettingsTest::kHistoryKey);
        store.SetCanThanksGift(!original);
        store.SetCanThanksGift(original);
    }
    ASSERT_TRUE(DataBase::FlushPending());
    EXPECT_EQ(
        nlohmann::json::parse(Shell("SELECT jsonConfig FROM config WHERE uid = " + std::to_string(kRobotUid) + ";\n"))
            .value("canThanksGift", !original),
        original);
    EXPECT_EQ(Start()->CanThanksGift(), original);
}

namespace {

// In a process of its own, whose history file is an older one (rollback
// journal) that the user's sqlcipher shell locks whole (BEGIN EXCLUSIVE)
// just as the start reads the settings on the window's thread: that read
// meets the lock. Exits 0 when the store says so (Held) until the settings
// are read, and values set meanwhile over the defaults (a "+" on the
// default delay 10, a blacklisted viewer) never reach the row: once the lock
// has gone, the streamer's own settings are read, kept and stored.
[[noreturn]] void StartBehindAnExclusiveLock()
{
    constexpr std::uint64_t kUid = 4343;
    const std::string key = std::string("PRAGMA key = '") + SettingsTest::kHistoryKey + "';\n";
    const auto file = SettingsTest::WorkDir() / DataBase::kFileName;
    const std::string read = "SELECT jsonConfig FROM config WHERE uid = " + std::to_string(kUid) + ";\n";
    if (SettingsTest::RunShell("sqlcipher", file,
                               key + "CREATE TABLE config (uid INTEGER PRIMARY KEY, jsonConfig TEXT);\n" +
                                   "INSERT INTO config VALUES (" + std::to_string(kUid) +
                                   R"(, '{"blacklistUids":[31],"canSignIn":false,"robotAuthorizationCode":"C",)" +
                                   R"("thanksGiftTimeout":4}');)" + "\nPRAGMA journal_mode;\n") != "delete\n")
        _exit(10);
    SettingsSync::SetUploadHook([](std::uint64_t, const std::string&, SettingsSync::UploadDone done) {
        done(MakerAnswer{200, "ok", ""});
    });
    SettingsTest::LogInAs(kUid);
    LogCapture log;
    Config store;
    {
        HeldWriteLock other(file, SettingsTest::kHistoryKey, HeldWriteLock::Mode::Exclusive);
        // The start's read, as the window's thread makes it: it never waits.
        if (store.LoadSettings()) _exit(11);  // nothing read, nothing applied
        if (store.GetSettingsState() != Config::SettingsState::Held) _exit(18);
        store.SetThanksGiftTimeout(store.GetThanksGiftTimeout() + 1);
        store.AddBlacklistUid(77);
        other.Release();
    }
    // The session's read once the file frees.
    if (!store.LoadSettings()) _exit(12);
    if (store.GetSettingsState() != Config::SettingsState::Read) _exit(19);
    if (store.CanSignIn() || store.GetRobotAuthorizationCode() != "C") _exit(13);  // the stored settings
    if (store.GetThanksGiftTimeout() != 4 || !store.IsUidInBlacklist(31) || store.IsUidInBlacklist(77)) _exit(14);
    store.SetCanSignIn(true);  // an edit on the settings read is stored
    if (!DataBase::FlushPending(std::chrono::seconds(20))) _exit(15);
    const auto row = nlohmann::json::parse(SettingsTest::RunShell("sqlcipher", file, key + read), nullptr, false);
    if (!row.is_object() || row.value("thanksGiftTimeout", 0) != 4 || !row.value("canSignIn", false) ||
        row.value("blacklistUids", nlohmann::json()) != nlohmann::json::array({31}) ||
        row.contains("settingsProvisional"))
        _exit(16);
    if (log.CountContaining(LogLevel::Warning, "could not be read") != 0 ||
        log.CountContaining(LogLevel::Error, "") != 0)
        _exit(17);
    _exit(0);
}

}  // namespace

// An older history file locked whole by another program just as the start
// reads the settings on the window's thread: the lock is no unreadable row
// (nothing provisional, no save refused for the run), the store says the
// read waits for it, and nothing set over the defaults meanwhile replaces
// the streamer's settings once they are read.
TEST(SettingsStartTest, ReadBehindAnExclusiveLockStoresNoValueTheStreamerNeverHad)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(StartBehindAnExclusiveLock(), ::testing::ExitedWithCode(0), "");
}
