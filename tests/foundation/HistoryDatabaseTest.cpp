#include "BackToBackReads.h"
#include "BilibiliConfig.h"
#include "DataBase.h"
#include "EncryptedDatabase.h"
#include "EncryptorUtil.h"
#include "Endpoints.h"
#include "LockHolders.h"
#include "LogCapture.h"
#include "LogThrottle.h"
#include "ManualClock.h"
#include "ScopedClock.h"
#include "SettingsTestSupport.h"
#include "SharedThreadPool.h"
#include "SqlCipherKey.h"
#include "WaitUntil.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <boost/asio/post.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

User Viewer(std::uint64_t uid, const std::string& name)
{
    User user;
    user.SetUid(uid);
    user.SetUname(name);
    return user;
}

class HistoryDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        clock_.SetNow(std::chrono::system_clock::time_point(std::chrono::seconds(1767225600)));  // 2026-01-01
        BilibiliConfig::GetInstance().SetRoomId(3);
        file_ = SettingsTest::ScratchDir() / "database.sqlite";
        db_ = std::make_unique<DataBase>(file_.string());
        ASSERT_TRUE(db_->CreateTables());
        ASSERT_TRUE(db_->CommitPending());  // the writer makes them
    }

    void TearDown() override
    {
        db_.reset();
        BilibiliConfig::GetInstance().SetRoomId(3);
    }

    std::string Shell(const std::string& program, const std::string& script)
    {
        return SettingsTest::RunShell(program, file_, script);
    }

    ManualClock clock_;
    ScopedClock installedClock_{clock_};  // after the clock it installs
    std::filesystem::path file_;
    std::unique_ptr<DataBase> db_;
};

TEST_F(HistoryDatabaseTest, FileIsEncryptedAndHoldsTheSchema)
{
    EXPECT_TRUE(db_->CreateTables());  // a second run changes nothing
    ASSERT_TRUE(db_->AddDanmaku("你好", Viewer(42, "观众")));
    ASSERT_TRUE(db_->CommitPending());

    const std::string key = std::string("PRAGMA key = '") + SettingsTest::kHistoryKey + "';\n";
    EXPECT_EQ(Shell("sqlcipher", key + ".schema\n"),
              "CREATE TABLE gifts_3 (timeStamp INTEGER PRIMARY KEY, giftName TEXT, giftPrice INTEGER, giftCount "
              "INTEGER,sendUserName TEXT, sendUserUID INTEGER);\n"
              "CREATE TABLE blindBox_3 (timeStamp INTEGER PRIMARY KEY, giftName TEXT, giftPrice INTEGER,  giftCount "
              "INTEGER,originalGiftName TEXT, originalGiftPrice INTEGER, sendUserName TEXT, sendUserUID INTEGER);\n"
              "CREATE TABLE danmaku_3 (timeStamp INTEGER PRIMARY KEY, content TEXT, sendUserName TEXT, sendUserUID "
              "INTEGER);\n"
              "CREATE TABLE enterRoomUser_3 (timeStamp INTEGER PRIMARY KEY, enterUserName TEXT, enterUserUID "
              "INTEGER);\n"
              "CREATE TABLE signInUser_3 (signInUserUID INTEGER PRIMARY KEY, signInUserName TEXT, streakDays INTEGER, "
              "lastSignInTimeStamp INTEGER);\n"
              "CREATE TABLE sendGiftUser_3 (sendUserUID INTEGER PRIMARY KEY, sendUserName TEXT, faceURL TEXT, "
              "faceBase64 TEXT, updateTimeStamp INTEGER);\n"
              "CREATE TABLE config (uid INTEGER PRIMARY KEY, jsonConfig TEXT);\n");
    EXPECT_EQ(Shell("sqlcipher", key + "SELECT content, sendUserName, sendUserUID FROM danmaku_3;\n"),
              "你好|观众|42\n");
    // A write-ahead log, with commits that do not wait for the disk.
    EXPECT_EQ(Shell("sqlcipher", key + "PRAGMA journal_mode;\n"), "wal\n");

    // Only SQLCipher is in the process, serialising use of each connection.
    EXPECT_EQ(SqlCipherKey::ThreadSafeMode(), 1);
    std::ifstream maps("/proc/self/maps");
    const std::string mapped{std::istreambuf_iterator<char>(maps), std::istreambuf_iterator<char>()};
    EXPECT_NE(mapped.find("libsqlcipher"), std::string::npos);
    EXPECT_EQ(mapped.find("libsqlite3"), std::string::npos);

    for (const char* program : {"sqlcipher", "sqlite3"}) {
        EXPECT_NE(Shell(program, "SELECT count(*) FROM sqlite_master;\n").find("not a database"), std::string::npos)
            << program;
    }
}

// Two starts in one folder, and the user's sqlcipher shell opening, reading
// and closing the file while each runs: the shell reads every committed row
// and never takes itself for the file's last user (which would copy the log
// into the file and delete it under the program, whose later rows would
// then go into a deleted log), as the program keeps its lock on the file
// throughout. At the quit the log is copied into the file even while
// another program has it open.
TEST_F(HistoryDatabaseTest, AnotherProgramReadingTheFileWhileItRunsLosesNoRow)
{
    db_.reset();
    const std::string key = std::string("PRAGMA key = '") + SettingsTest::kHistoryKey + "';\n";
    const auto count = [&] { return Shell("sqlcipher", key + "SELECT count(*) FROM danmaku_3;\n"); };
    const std::string self = std::to_string(::getpid());
    const std::filesystem::path log = file_.string() + "-wal";
    int rows = 0;
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        clock_.Advance(std::chrono::hours(1));  // the rows' stamps follow the clock
        auto db = std::make_unique<DataBase>(file_.string());
        ASSERT_TRUE(db->CreateTables());
        for (int round = 0; round < 3; ++round) {
            for (int i = 0; i < 50; ++i) ASSERT_TRUE(db->AddDanmaku("row", Viewer(++rows, "v")));
            ASSERT_TRUE(db->CommitPending());
            EXPECT_EQ(LockHolders(file_).count(self), 1u) << "the program holds no lock on its file";
            EXPECT_EQ(count(), fmt::format("{}\n", rows));
            EXPECT_TRUE(std::filesystem::exists(log)) << "the log was removed under the program";
        }

        // A reader that stays open over the quit.
        FILE* reader = ::popen(("sqlcipher '" + file_.string() + "' > /dev/null 2>&1").c_str(), "w");
        ASSERT_NE(reader, nullptr);
        std::fputs((key + "SELECT count(*) FROM sqlite_master;\n").c_str(), reader);
        std::fflush(reader);
        ASSERT_TRUE(WaitUntil([&] { return LockHolders(file_).size() > 1; })) << "the shell never opened the file";
        db.reset();
        std::error_code error;
        EXPECT_EQ(std::filesystem::file_size(log, error), 0u) << "the log was not copied into the file at the quit";
        ::pclose(reader);
        EXPECT_EQ(count(), fmt::format("{}\n", rows));
    }
}

TEST_F(HistoryDatabaseTest, KeysThatDoNotFitNeverOpen)
{
    db_.reset();
    LogCapture log;

    // A key text that does not decipher: nothing is opened or created.
    const auto fresh = SettingsTest::ScratchDir() / "database.sqlite";
    Endpoints::Get().Set("historyDatabaseKey", "not a cipher text");
    EXPECT_ANY_THROW(DataBase db(fresh.string()));
    EXPECT_FALSE(std::filesystem::exists(fresh));
    EXPECT_EQ(log.CountContaining(LogLevel::Error, "historyDatabaseKey"), 1) << log.Dump();

    // A key that deciphers but is not the file's key.
    Endpoints::Get().Set("historyDatabaseKey", EncryptorUtil::Encrypt("some other key"));
    EXPECT_ANY_THROW(DataBase db(file_.string()));
    EXPECT_EQ(log.CountContaining(LogLevel::Error, "is not a database"), 1) << log.Dump();

    // The built-in key (no setting) opens and reopens a file of its own.
    Endpoints::Get().Set("historyDatabaseKey", nullptr);
    const auto builtIn = SettingsTest::ScratchDir() / "database.sqlite";
    EXPECT_NO_THROW({
        DataBase db(builtIn.string());
        EXPECT_TRUE(db.CreateTables());
    });
    EXPECT_NO_THROW(DataBase db(builtIn.string()));

    Endpoints::Get().Set("historyDatabaseKey", EncryptorUtil::Encrypt(SettingsTest::kHistoryKey));
    EXPECT_NO_THROW(DataBase db(file_.string()));
}

TEST_F(HistoryDatabaseTest, SettingsOfANewDatabaseAreNoError)
{
    // A first start reads the settings, and may store them, before the
    // room's tables exist: no settings yet is not an error.
    const auto fresh = SettingsTest::ScratchDir() / "database.sqlite";
    LogCapture log;
    DataBase db(fresh.string());
    EXPECT_EQ(db.GetConfig(4242), "");
    EXPECT_TRUE(db.SaveConfig(4242, R"({"canSignIn":false})"));
    EXPECT_EQ(db.GetConfig(4242), R"({"canSignIn":false})");
    ASSERT_TRUE(db.CommitPending());
    for (auto level : {LogLevel::Warning, LogLevel::Error, LogLevel::Critical})
        EXPECT_EQ(log.CountContaining(level, ""), 0) << log.Dump();
    const auto row = SettingsTest::RunShell("sqlcipher", fresh,
                                            std::string("PRAGMA key = '") + SettingsTest::kHistoryKey +
                                                "';\nSELECT jsonConfig FROM config WHERE uid = 4242;\n");
    EXPECT_EQ(row, "{\"canSignIn\":false}\n");
}

// An older file (rollback journal, as earlier versions kept it) that another
// program's sqlcipher shell reads, writes or locks whole as the program
// starts: the file opens at once, the settings row is read (by the writer,
// once an exclusive lock has gone), an edit made meanwhile
// waits in memory, and the writer switches the file to the write-ahead log
// and stores the edit once the other program has left.
TEST_F(HistoryDatabaseTest, OlderFileHeldByAnotherProgramAtTheStartOpensAndKeepsTheEdits)
{
    db_.reset();
    const std::string key = std::string("PRAGMA key = '") + SettingsTest::kHistoryKey + "';\n";
    struct Holder {
        const char* name;
        const char* begin;
        bool readable;  // the row can be read while it holds the file
    };
    const Holder holders[] = {
        {"a reader", "BEGIN;\nSELECT count(*) FROM config;\n", true},
        {"a writer", "BEGIN IMMEDIATE;\nUPDATE config SET jsonConfig = jsonConfig;\n", true},
        {"an exclusive lock", "BEGIN EXCLUSIVE;\n", false},
    };
    for (const auto& [name, begin, readable] : holders) {
        SCOPED_TRACE(name);
        const auto file = SettingsTest::ScratchDir() / "database.sqlite";
        ASSERT_EQ(SettingsTest::RunShell("sqlcipher", file,
                                         key + "CREATE TABLE config (uid INTEGER PRIMARY KEY, jsonConfig TEXT);\n"
                                               "INSERT INTO config VALUES (4242, '{\"thanksGiftTimeout\":4}');\n"
                                               "PRAGMA journal_mode;\n"),
                  "delete\n");
        FILE* other = ::popen(("sqlcipher '" + file.string() + "' > /dev/null 2>&1").c_str(), "w");
        ASSERT_NE(other, nullptr);
        std::fputs((key + ".timeout 10000\n" + begin).c_str(), other);  // past the probes below
        std::fflush(other);
        ASSERT_TRUE(WaitUntil([&] {
            return SettingsTest::RunShell("sqlcipher", file, key + ".timeout 0\nBEGIN EXCLUSIVE;\n").find("locked") !=
                   std::string::npos;
        })) << "the shell never took the file";
        LogCapture log;

        std::unique_ptr<DataBase> db;
        ASSERT_NO_THROW(db = std::make_unique<DataBase>(file.string())) << log.Dump();
        // The read queued to the writer, answered once the file lets it read.
        std::promise<DataBase::SettingsRow> read;
        db->ReadConfig(4242, [&](const DataBase::SettingsRow& found) { read.set_value(found); });
        auto row = read.get_future();
        if (readable) {
            const DataBase::SettingsRow found = row.get();
            EXPECT_EQ(found.state, DataBase::SettingsRow::State::Read);
            EXPECT_EQ(found.text, R"({"thanksGiftTimeout":4})");
        } else {
            ASSERT_TRUE(WaitUntil([&] { return log.CountContaining(LogLevel::Warning, "A history read waits") > 0; }))
                << log.Dump();
            EXPECT_NE(row.wait_for(0s), std::future_status::ready) << "an unread row was answered";
        }
        ASSERT_TRUE(db->SaveConfig(4242, R"({"thanksGiftTimeout":9})"));

        std::fputs("COMMIT;\n", other);
        ::pclose(other);
        if (!readable) {
            const DataBase::SettingsRow found = row.get();
            EXPECT_EQ(found.state, DataBase::SettingsRow::State::Read);
            EXPECT_EQ(found.text, R"({"thanksGiftTimeout":9})") << "the edit waiting is the row";
        }
        ASSERT_TRUE(db->CommitPending(20s)) << log.Dump();
        EXPECT_EQ(db->GetConfig(4242), R"({"thanksGiftTimeout":9})");
        db.reset();
        EXPECT_EQ(
            SettingsTest::RunShell("sqlcipher", file, key + "SELECT jsonConfig FROM config;\nPRAGMA journal_mode;\n"),
            "{\"thanksGiftTimeout\":9}\nwal\n");
        EXPECT_EQ(log.CountContaining(LogLevel::Error, ""), 0) << log.Dump();
    }
}

// An older file (rollback journal) that another program (the user's
// sqlcipher shell, in a read transaction) holds as the program starts: the
// writer's switch to the write-ahead log waits for that reader without
// holding the lock that keeps new readers out, so the program's own reads
// (a viewer's 签到 record, never waiting) and another program's new reads
// go on meanwhile; the switch, and the rows behind it, come once the reader
// lets go.
TEST_F(HistoryDatabaseTest, AnOlderFilesJournalSwitchKeepsNoReaderOut)
{
    db_.reset();
    const std::string key = std::string("PRAGMA key = '") + SettingsTest::kHistoryKey + "';\n";
    const auto file = SettingsTest::ScratchDir() / "database.sqlite";
    const auto shell = [&](const std::string& script) {
        return SettingsTest::RunShell("sqlcipher", file, key + script);
    };
    ASSERT_EQ(shell("CREATE TABLE signInUser_3 (signInUserUID INTEGER PRIMARY KEY, signInUserName TEXT, streakDays "
                    "INTEGER, lastSignInTimeStamp INTEGER);\n"
                    "INSERT INTO signInUser_3 VALUES (800001, '观众', 7, 1767139200000000);\nPRAGMA journal_mode;\n"),
              "delete\n");
    FILE* reader = ::popen(("sqlcipher '" + file.string() + "' > /dev/null 2>&1").c_str(), "w");
    ASSERT_NE(reader, nullptr);
    // The read waits out a probe below that holds the file for its moment.
    std::fputs((key + ".timeout 10000\nBEGIN;\nSELECT count(*) FROM signInUser_3;\n").c_str(), reader);
    std::fflush(reader);
    ASSERT_TRUE(WaitUntil([&] { return shell(".timeout 0\nBEGIN EXCLUSIVE;\n").find("locked") != std::string::npos; }))
        << "the shell never began its read";
    LogCapture log;

    DataBase db(file.string());
    ASSERT_TRUE(db.CreateTables());
    ASSERT_TRUE(WaitUntil([&] { return log.CountContaining(LogLevel::Warning, "History batch of 1 rows waits") > 0; }))
        << log.Dump();
    // Said as it is: the other program only reads.
    EXPECT_EQ(log.CountContaining(LogLevel::Warning,
                                  "History batch of 1 rows waits: another program is using the history database, "
                                  "which keeps its journal switch out"),
              1)
        << log.Dump();
    EXPECT_EQ(log.CountContaining(LogLevel::Warning, "write lock"), 0) << log.Dump();
    for (int read = 0; read < 10; ++read) {
        SCOPED_TRACE(read);
        const auto record = db.FindSignInUser(Viewer(800001, "观众"));
        ASSERT_TRUE(record.has_value()) << log.Dump();
        EXPECT_EQ(record->streakDays, 7);
        EXPECT_EQ(shell("SELECT streakDays FROM signInUser_3 WHERE signInUserUID = 800001;\n"), "7\n");
    }
    EXPECT_EQ(shell("PRAGMA journal_mode;\n"), "delete\n") << "switched under a reader";

    std::fputs("COMMIT;\n", reader);
    ::pclose(reader);
    ASSERT_TRUE(db.CommitPending(20s)) << log.Dump();
    EXPECT_EQ(shell("PRAGMA journal_mode;\nSELECT count(*) FROM sqlite_master WHERE name = 'gifts_3';\n"), "wal\n1\n");
    // The program's readers, opened on the older file, read it in its new journal.
    const auto record = db.FindSignInUser(Viewer(800001, "观众"));
    ASSERT_TRUE(record.has_value()) << log.Dump();
    EXPECT_EQ(record->streakDays, 7);
    EXPECT_EQ(log.CountContaining(LogLevel::Error, ""), 0) << log.Dump();
}

// The program's own reads of an older file while its writer switches the
// file to the write-ahead log (once another program's read has gone): the
// switch takes the file's exclusive lock for a moment, which a read of ours
// (never waiting) would meet and fail busy, a 签到 unanswered, a day's export
// refused as if another program held the file. None of them fails: the
// switch waits for no read of ours and none meets it.
TEST_F(HistoryDatabaseTest, TheProgramsOwnReadsNeverMeetItsJournalSwitch)
{
    db_.reset();
    const std::string key = std::string("PRAGMA key = '") + SettingsTest::kHistoryKey + "';\n";
    const auto file = SettingsTest::ScratchDir() / "database.sqlite";
    const auto shell = [&](const std::string& script) {
        return SettingsTest::RunShell("sqlcipher", file, key + script);
    };
    ASSERT_EQ(shell("CREATE TABLE signInUser_3 (signInUserUID INTEGER PRIMARY KEY, signInUserName TEXT, streakDays "
                    "INTEGER, lastSignInTimeStamp INTEGER);\n"
                    "INSERT INTO signInUser_3 VALUES (800001, '观众', 7, 1767139200000000);\nPRAGMA journal_mode;\n"),
              "delete\n");
    FILE* reader = ::popen(("sqlcipher '" + file.string() + "' > /dev/null 2>&1").c_str(), "w");
    ASSERT_NE(reader, nullptr);
    // The read waits out a probe below that holds the file for its moment.
    std::fputs((key + ".timeout 10000\nBEGIN;\nSELECT count(*) FROM signInUser_3;\n").c_str(), reader);
    std::fflush(reader);
    ASSERT_TRUE(WaitUntil([&] { return shell(".timeout 0\nBEGIN EXCLUSIVE;\n").find("locked") != std::string::npos; }))
        << "the shell never began its read";
    LogCapture log;
    DataBase db(file.string());
    ASSERT_TRUE(WaitUntil([&] { return log.CountContaining(LogLevel::Warning, "not ready for rows yet") > 0; }))
        << log.Dump();

    // 签到 lookups on three threads, as the live messages' workers ask them,
    // until the switch is done.
    std::atomic<bool> switched{false};
    std::atomic<int> asked{0};
    std::atomic<int> unanswered{0};
    std::vector<std::thread> askers;
    for (int i = 0; i < 3; ++i)
        askers.emplace_back([&] {
            while (!switched) {
                const auto record = db.FindSignInUser(Viewer(800001, "观众"));
                ++asked;
                if (!record || record->streakDays != 7) ++unanswered;
                std::this_thread::sleep_for(200us);  // a room's pace, leaving the switch its moments
            }
        });
    std::fputs("COMMIT;\n", reader);
    ::pclose(reader);
    const bool done = WaitUntil([&] { return log.CountContaining(LogLevel::Info, "ready for rows once") > 0; }, 20s);
    switched = true;
    for (auto& asker : askers) asker.join();
    ASSERT_TRUE(done) << log.Dump();
    EXPECT_GT(asked, 0);
    EXPECT_EQ(unanswered, 0) << "of " << asked << " lookups" << log.Dump();
    EXPECT_EQ(shell("PRAGMA journal_mode;\n"), "wal\n");
}

// An older file that another program (a tool: two sqlcipher shells taking
// turns) reads back to back, each read beginning before the last ends: the
// file is never free of a reader, and a switch refused at once would keep
// the rows in memory for the tool's whole run, lost at the quit. Once rows
// have waited a minute for it, and at the quit's flush, the switch goes
// ahead of the tool's new reads for a moment, as a commit does, while the
// reads under way end: the rows are in the file while the tool still reads.
TEST_F(HistoryDatabaseTest, RowsBehindAnOlderFilesSwitchGoAheadOfAToolReadingInALoop)
{
    db_.reset();
    const std::string key = std::string("PRAGMA key = '") + SettingsTest::kHistoryKey + "';\n";
    struct Case {
        const char* name;
        bool quit;  // else a minute of waiting
    };
    for (const Case& c : {Case{"the quit's flush", true}, Case{"a minute of waiting", false}}) {
        SCOPED_TRACE(c.name);
        const auto file = SettingsTest::ScratchDir() / "database.sqlite";
        const auto shell = [&](const std::string& script) {
            return SettingsTest::RunShell("sqlcipher", file, key + script);
        };
        ASSERT_EQ(shell("CREATE TABLE signInUser_3 (signInUserUID INTEGER PRIMARY KEY, signInUserName TEXT, "
                        "streakDays INTEGER, lastSignInTimeStamp INTEGER);\nPRAGMA journal_mode;\n"),
                  "delete\n");
        BackToBackReads tool(file, SettingsTest::kHistoryKey);
        LogCapture log;
        DataBase db(file.string());
        ASSERT_TRUE(db.CreateTables());
        ASSERT_TRUE(db.AddDanmaku("还在吗", Viewer(42, "观众")));
        ASSERT_TRUE(db.UpsertSignInUser(Viewer(800002, "新观众"), 1));
        ASSERT_TRUE(WaitUntil([&] {
            return log.CountContaining(LogLevel::Warning, "rows waits: another program is using the history") > 0;
        })) << log.Dump();

        if (c.quit) {
            EXPECT_TRUE(db.CommitPending()) << log.Dump();
        } else {
            clock_.Advance(1min);
            EXPECT_TRUE(WaitUntil([&] { return shell("SELECT count(*) FROM danmaku_3;\n") == "1\n"; }, 20s))
                << log.Dump();
        }
        // Read back while the tool still reads: after a quit nothing else writes them.
        EXPECT_EQ(shell("SELECT content, sendUserUID FROM danmaku_3;\n"
                        "SELECT streakDays FROM signInUser_3 WHERE signInUserUID = 800002;\nPRAGMA journal_mode;\n"),
                  "还在吗|42\n1\nwal\n")
            << log.Dump();
        EXPECT_GT(log.CountContaining(LogLevel::Info, "journal switch goes ahead of another program's reads"), 0)
            << log.Dump();
        tool.Stop();
        EXPECT_GT(tool.Reads(), 2);
        EXPECT_EQ(log.CountContaining(LogLevel::Error, ""), 0) << log.Dump();
    }
}

TEST_F(HistoryDatabaseTest, RowsComeBackByRangeAndUid)
{
    LogCapture log;
    const User alice = Viewer(1, "alice");
    const User bob = Viewer(0xFFFFFFFFFFFFFFFFull, "bob");  // stored as the same 64 bits
    ASSERT_TRUE(db_->AddGift("小心心", 100, 2, alice));
    clock_.Advance(1s);
    ASSERT_TRUE(db_->AddGift("辣条", 5000, 1, bob));
    clock_.Advance(1s);
    ASSERT_TRUE(db_->AddGift("SC", 30000, 1, alice));
    ASSERT_TRUE(db_->CommitPending());
    EXPECT_TRUE(log.Contains(LogLevel::Debug, "Added gift: 小心心 x 2, sent by alice (UID: 1)")) << log.Dump();

    const auto all = db_->GetGifts(0, UINT64_MAX >> 1).value();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_LT(all[0].timeStamp, all[1].timeStamp);
    EXPECT_EQ(all[1].giftName, "辣条");
    EXPECT_EQ(all[1].giftPrice, 5000);
    EXPECT_EQ(all[1].giftCount, 1);
    EXPECT_EQ(all[1].sender.GetUid(), 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(all[1].sender.GetUname(), "bob");

    // Both bounds are inclusive.
    const auto first = static_cast<std::uint64_t>(all[0].timeStamp);
    const auto second = static_cast<std::uint64_t>(all[1].timeStamp);
    EXPECT_EQ(db_->GetGifts(first, second).value().size(), 2u);
    EXPECT_EQ(db_->GetGifts(first + 1, second - 1).value().size(), 0u);
    EXPECT_EQ(db_->GetGiftsByUid(first, UINT64_MAX >> 1, 1).value().size(), 2u);
    EXPECT_EQ(db_->GetGiftsByUid(first, second, 0xFFFFFFFFFFFFFFFFull).value().size(), 1u);

    ASSERT_TRUE(db_->AddBlindBox("浪漫城堡", 22330, 1, "心动盲盒", 15000, bob));
    ASSERT_TRUE(db_->CommitPending());
    EXPECT_TRUE(
        log.Contains(LogLevel::Debug, "Added blind box: 浪漫城堡 x 1, sent by bob (UID: 18446744073709551615)"));
    const auto boxes = db_->GetBlindBoxesByUid(0, UINT64_MAX >> 1, 0xFFFFFFFFFFFFFFFFull).value();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].giftName, "浪漫城堡");
    EXPECT_EQ(boxes[0].giftPrice, 22330);
    EXPECT_EQ(boxes[0].originalGiftName, "心动盲盒");
    EXPECT_EQ(boxes[0].originalGiftPrice, 15000);
    EXPECT_EQ(db_->GetBlindBoxes(0, UINT64_MAX >> 1).value().size(), 1u);
    EXPECT_TRUE(db_->GetBlindBoxesByUid(0, UINT64_MAX >> 1, 1).value().empty());

    ASSERT_TRUE(db_->AddEnterRoomUser(alice));
    ASSERT_TRUE(db_->CommitPending());
    EXPECT_TRUE(log.Contains(LogLevel::Debug, "Added enter room user: alice, UID: 1"));
    EXPECT_EQ(Shell("sqlcipher", std::string("PRAGMA key = '") + SettingsTest::kHistoryKey +
                                     "';\nSELECT enterUserName, enterUserUID FROM enterRoomUser_3;\n"),
              "alice|1\n");
    // An entry of a robot run in another room than the settings' one (the
    // run ended and the next joined elsewhere) goes into its own room's table.
    ASSERT_TRUE(db_->AddEnterRoomUser(alice, 5151));
    ASSERT_TRUE(db_->CommitPending());
    EXPECT_EQ(Shell("sqlcipher", std::string("PRAGMA key = '") + SettingsTest::kHistoryKey +
                                     "';\nSELECT enterUserName, enterUserUID FROM enterRoomUser_5151;\n"
                                     "SELECT count(*) FROM enterRoomUser_3;\n"),
              "alice|1\n1\n");
}

// The statistics read gifts row by row inside SQLite's loop: each value as
// stored (NULL reads as 0 or ""), senders only when selected, and a visitor
// that throws ends the read without harming the next one.
TEST_F(HistoryDatabaseTest, ForEachGiftVisitsRowsInOrderWithWhatItSelects)
{
    ASSERT_TRUE(db_->AddGift("小心心", 100, 2, Viewer(1, "alice")));
    clock_.Advance(1s);
    ASSERT_TRUE(db_->AddGift("辣条", 5000, 1, Viewer(0xFFFFFFFFFFFFFFFFull, "bob")));
    ASSERT_TRUE(db_->CommitPending());
    ASSERT_EQ(Shell("sqlcipher", std::string("PRAGMA key = '") + SettingsTest::kHistoryKey +
                                     "';\nINSERT INTO gifts_3 VALUES (1767225700000000, 'g', NULL, 3, NULL, 9);\n"),
              "");
    const auto visitAll = [&](GiftRowView::Columns columns, std::uint64_t from = 0,
                              std::uint64_t to = UINT64_MAX >> 1) {
        std::vector<std::string> rows;
        EXPECT_TRUE(db_->ForEachGift(from, to, columns, [&](const GiftRowView& row) {
            rows.push_back(
                fmt::format("{} {} {} {}", row.GiftPrice(), row.GiftCount(), row.SenderUid(), row.SenderName()));
        }));
        return rows;
    };
    EXPECT_EQ(visitAll(GiftRowView::Columns::AmountsAndSenders),
              (std::vector<std::string>{"100 2 1 alice", "5000 1 18446744073709551615 bob", "0 3 9 "}));
    EXPECT_EQ(visitAll(GiftRowView::Columns::Amounts), (std::vector<std::string>{"100 2 0 ", "5000 1 0 ", "0 3 0 "}));
    const auto bob = static_cast<std::uint64_t>(db_->GetGifts(0, UINT64_MAX >> 1).value()[1].timeStamp);
    EXPECT_EQ(visitAll(GiftRowView::Columns::Amounts, bob), (std::vector<std::string>{"5000 1 0 ", "0 3 0 "}));
    EXPECT_EQ(visitAll(GiftRowView::Columns::Amounts, bob, bob), (std::vector<std::string>{"5000 1 0 "}))
        << "both bounds are inclusive";

    LogCapture log;
    int visited = 0;
    EXPECT_FALSE(db_->ForEachGift(0, UINT64_MAX >> 1, GiftRowView::Columns::Amounts, [&](const GiftRowView&) {
        if (++visited == 2) throw std::runtime_error("visitor gave up");
    }));
    EXPECT_EQ(visited, 2);
    EXPECT_TRUE(log.Contains(LogLevel::Error, "Failed to get gifts: visitor gave up")) << log.Dump();
    EXPECT_EQ(visitAll(GiftRowView::Columns::AmountsAndSenders).size(), 3u);
}

// A read under way keeps the write-ahead log from restarting while rows
// come in (overlapping statistics loads do so for as long as they overlap);
// once the readers are done the log shrinks back within its limit, also
// when no row follows.
TEST_F(HistoryDatabaseTest, LogShrinksBackOnceTheReadersAreDone)
{
    ASSERT_TRUE(db_->AddGift("小心心", 100, 1, Viewer(1, "alice")));
    ASSERT_TRUE(db_->CommitPending());
    std::promise<void> inside;
    std::promise<void> release;
    std::thread load([&] {
        db_->ForEachGift(0, UINT64_MAX >> 1, GiftRowView::Columns::Amounts, [&](const GiftRowView&) {
            inside.set_value();
            release.get_future().wait();
        });
    });
    inside.get_future().wait();
    // About 6 MB of log.
    const User viewer = Viewer(7, "v");
    for (int i = 0; i < 60000; ++i) ASSERT_TRUE(db_->AddDanmaku(std::string(60, 'x') + std::to_string(i), viewer));
    ASSERT_TRUE(db_->CommitPending());
    const std::filesystem::path log = file_.string() + "-wal";
    const auto limit = static_cast<std::uintmax_t>(EncryptedDatabase::kWriteAheadLogLimit);
    const std::uintmax_t grown = std::filesystem::file_size(log);
    release.set_value();
    load.join();
    EXPECT_GT(grown, limit);
    EXPECT_TRUE(WaitUntil([&] { return std::filesystem::file_size(log) <= limit; }))
        << std::filesystem::file_size(log) << " bytes";
    EXPECT_EQ(db_->GetDanmakus(0, UINT64_MAX >> 1).value().size(), 60000u);
}

TEST_F(HistoryDatabaseTest, ContentSearchBindsItsPattern)
{
    const User viewer = Viewer(7, "v");
    for (const char* text : {"xABy", "ab", "abc", "a'b", "nothing"}) ASSERT_TRUE(db_->AddDanmaku(text, viewer));
    ASSERT_TRUE(db_->CommitPending());

    auto contents = [&](const std::string& search) {
        std::multiset<std::string> found;
        const auto rows = db_->GetDanmakusByContent(0, UINT64_MAX >> 1, search);
        for (const auto& row : rows.value()) found.insert(row.content);
        return found;
    };
    EXPECT_EQ(contents("ab"), (std::multiset<std::string>{"xABy", "ab", "abc"}));
    EXPECT_EQ(contents("a_c"), (std::multiset<std::string>{"abc"}));
    EXPECT_EQ(contents("a'b"), (std::multiset<std::string>{"a'b"}));
    EXPECT_TRUE(contents("' OR 1=1 --").empty());
    EXPECT_EQ(db_->GetDanmakus(0, UINT64_MAX >> 1).value().size(), 5u);
}

TEST_F(HistoryDatabaseTest, RowsOfOneMicrosecondAreAllKept)
{
    // The clock stands still: every row still gets a key of its own.
    std::set<std::int64_t> stamps;
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(db_->AddDanmaku("same time", Viewer(1, "a")));
    ASSERT_TRUE(db_->CommitPending());
    const auto rows = db_->GetDanmakus(0, UINT64_MAX >> 1);
    for (const auto& row : rows.value()) stamps.insert(row.timeStamp);
    EXPECT_EQ(stamps.size(), 5u);
}

TEST_F(HistoryDatabaseTest, ConcurrentWritersShareTheConnection)
{
    constexpr int kThreads = 4;
    constexpr int kRows = 50;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRows; ++i) {
                const User viewer = Viewer(t + 1, "t" + std::to_string(t));
                if (!db_->AddDanmaku(std::to_string(i), viewer)) ++failures;
                if (!db_->AddGift("g", 1, 1, viewer)) ++failures;
                if (!db_->UpsertSignInUser(viewer, i)) ++failures;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    ASSERT_TRUE(db_->CommitPending());
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(db_->GetDanmakus(0, UINT64_MAX >> 1).value().size(), std::size_t{kThreads * kRows});
    EXPECT_EQ(db_->GetGifts(0, UINT64_MAX >> 1).value().size(), std::size_t{kThreads * kRows});
    EXPECT_EQ(db_->GetAllSignInUsers().value().size(), std::size_t{kThreads});
}

TEST_F(HistoryDatabaseTest, UpsertsKeepOneRowPerKey)
{
    LogCapture log;
    EXPECT_EQ(db_->GetSignInUser(Viewer(9, "x")).user.GetUid(), 0u);
    EXPECT_TRUE(log.Contains(LogLevel::Debug, "Sign-in user not found"));
    EXPECT_EQ(db_->GetSendGiftUser(9).updateTimeStamp, 0);
    EXPECT_TRUE(log.Contains(LogLevel::Debug, "Send gift user not found"));

    ASSERT_TRUE(db_->UpsertSignInUser(Viewer(9, "old"), 1));
    clock_.Advance(24h);
    ASSERT_TRUE(db_->UpsertSignInUser(Viewer(9, "new"), 2));
    ASSERT_TRUE(db_->UpsertSignInUser(Viewer(3, "three"), 5));
    const auto signIn = db_->GetSignInUser(Viewer(9, "ignored"));
    EXPECT_EQ(signIn.user.GetUid(), 9u);
    EXPECT_EQ(signIn.user.GetUname(), "new");
    EXPECT_EQ(signIn.streakDays, 2);
    EXPECT_EQ(signIn.lastSignInTimeStamp, NowMicroseconds());
    const auto everyone = db_->GetAllSignInUsers().value();
    ASSERT_EQ(everyone.size(), 2u);
    EXPECT_EQ(everyone[0].user.GetUid(), 3u);  // ascending uid
    EXPECT_EQ(everyone[1].user.GetUname(), "new");

    // The avatar URL asked on every gift is remembered, and follows each
    // upsert and the room.
    EXPECT_EQ(db_->GetSendGiftUserFaceUrl(9), "");
    ASSERT_TRUE(db_->UpsertSendGiftUser(Viewer(9, "a"), "http://face/1", "AAAA"));
    EXPECT_EQ(db_->GetSendGiftUserFaceUrl(9), "http://face/1");
    clock_.Advance(1s);
    ASSERT_TRUE(db_->UpsertSendGiftUser(Viewer(9, "b"), "http://face/2", "BBBB"));
    EXPECT_EQ(db_->GetSendGiftUserFaceUrl(9), "http://face/2");
    BilibiliConfig::GetInstance().SetRoomId(4);
    ASSERT_TRUE(db_->CreateTables());
    ASSERT_TRUE(db_->CommitPending());
    EXPECT_EQ(db_->GetSendGiftUserFaceUrl(9), "");
    BilibiliConfig::GetInstance().SetRoomId(3);
    const auto sender = db_->GetSendGiftUser(9);
    EXPECT_EQ(sender.sender.GetUid(), 9u);
    EXPECT_EQ(sender.sender.GetUname(), "b");
    EXPECT_EQ(sender.faceURL, "http://face/2");
    EXPECT_EQ(sender.faceBase64, "BBBB");
    EXPECT_EQ(sender.updateTimeStamp, NowMicroseconds());

    log.Clear();
    EXPECT_EQ(db_->GetConfig(77), "");
    EXPECT_TRUE(log.Lines().empty()) << log.Dump();
    ASSERT_TRUE(db_->SaveConfig(77, R"({"a":1})"));
    ASSERT_TRUE(db_->SaveConfig(77, R"({"a":"二"})"));
    EXPECT_EQ(db_->GetConfig(77), R"({"a":"二"})");
    // Either row may wait behind the other's write: both are in the file after a commit.
    ASSERT_TRUE(db_->CommitPending());
    EXPECT_EQ(Shell("sqlcipher", std::string("PRAGMA key = '") + SettingsTest::kHistoryKey +
                                     "';\nSELECT count(*) FROM config; SELECT count(*) FROM sendGiftUser_3;\n"),
              "1\n1\n");
}

TEST_F(HistoryDatabaseTest, TablesFollowTheRoomId)
{
    LogCapture log;
    ASSERT_TRUE(db_->AddGift("a", 1, 1, Viewer(1, "x")));

    // A row for a room without tables makes them: it is stored.
    BilibiliConfig::GetInstance().SetRoomId(77);
    EXPECT_TRUE(db_->AddGift("b", 1, 1, Viewer(1, "x")));
    ASSERT_TRUE(db_->CommitPending());
    ASSERT_EQ(db_->GetGifts(0, UINT64_MAX >> 1).value().size(), 1u);
    EXPECT_EQ(db_->GetGifts(0, UINT64_MAX >> 1).value()[0].giftName, "b");

    // CreateTables makes them before any row: an empty room reads as empty.
    BilibiliConfig::GetInstance().SetRoomId(78);
    ASSERT_TRUE(db_->CreateTables());
    ASSERT_TRUE(db_->CommitPending());
    EXPECT_TRUE(db_->GetDanmakus(0, UINT64_MAX >> 1).value().empty());
    EXPECT_TRUE(db_->GetAllSignInUsers().value().empty());

    // A room this run never joined whose tables are not in the file (typed
    // into the main page, not connected): it has no rows, which is no failed
    // read.
    BilibiliConfig::GetInstance().SetRoomId(79);
    EXPECT_EQ(db_->GetGifts(0, UINT64_MAX >> 1).value_or(std::vector<GiftData>(1)).size(), 0u);
    EXPECT_EQ(db_->GetGiftsByUid(0, UINT64_MAX >> 1, 1).value_or(std::vector<GiftData>(1)).size(), 0u);
    EXPECT_EQ(db_->GetBlindBoxes(0, UINT64_MAX >> 1).value_or(std::vector<BlindBoxData>(1)).size(), 0u);
    EXPECT_EQ(db_->GetBlindBoxesByUid(0, UINT64_MAX >> 1, 1).value_or(std::vector<BlindBoxData>(1)).size(), 0u);
    EXPECT_EQ(db_->GetDanmakus(0, UINT64_MAX >> 1).value_or(std::vector<DanmakuData>(1)).size(), 0u);
    EXPECT_EQ(db_->GetDanmakusByContent(0, UINT64_MAX >> 1, "a").value_or(std::vector<DanmakuData>(1)).size(), 0u);
    EXPECT_EQ(db_->GetAllSignInUsers().value_or(std::vector<SignInUserData>(1)).size(), 0u);
    int visited = 0;
    EXPECT_TRUE(
        db_->ForEachGift(0, UINT64_MAX >> 1, GiftRowView::Columns::Amounts, [&](const GiftRowView&) { ++visited; }));
    EXPECT_EQ(visited, 0);
    const std::optional<SignInUserData> record = db_->FindSignInUser(Viewer(1, "x"));
    ASSERT_TRUE(record.has_value()) << "a viewer of a room without rows is one without a record";
    EXPECT_EQ(record->streakDays, 0);
    EXPECT_EQ(log.CountContaining(LogLevel::Error, ""), 0) << log.Dump();

    BilibiliConfig::GetInstance().SetRoomId(3);
    ASSERT_EQ(db_->GetGifts(0, UINT64_MAX >> 1).value().size(), 1u);
    EXPECT_EQ(db_->GetGifts(0, UINT64_MAX >> 1).value()[0].giftName, "a");
}

// Statistics loads read on several pool threads at once; for a room whose
// tables cannot be read (each a view of a table that is not there) every
// read fails, and answers no list at all (never an empty one). Each failure
// must report its own error text: the text belongs to the shared
// connection, and a failure on another thread replaces (and frees) it.
TEST_F(HistoryDatabaseTest, ConcurrentFailingReadsEachReportTheirOwnError)
{
    BilibiliConfig::GetInstance().SetRoomId(77);
    ASSERT_EQ(Shell("sqlcipher", std::string("PRAGMA key = '") + SettingsTest::kHistoryKey +
                                     "';\n"
                                     "CREATE TABLE signInUser_77 (signInUserUID INTEGER PRIMARY KEY);\n"
                                     "CREATE VIEW gifts_77 AS SELECT * FROM giftRows_77;\n"
                                     "CREATE VIEW blindBox_77 AS SELECT * FROM blindBoxRows_77;\n"
                                     "CREATE VIEW danmaku_77 AS SELECT * FROM danmakuRows_77;\n"),
              "");
    LogCapture log;
    constexpr int kRounds = 150;
    const std::vector<std::function<void()>> reads = {
        [this] { EXPECT_FALSE(db_->GetGifts(0, UINT64_MAX >> 1).has_value()); },
        [this] { EXPECT_FALSE(db_->GetBlindBoxes(0, UINT64_MAX >> 1).has_value()); },
        [this] { EXPECT_FALSE(db_->GetDanmakus(0, UINT64_MAX >> 1).has_value()); },
        [this] {
            EXPECT_FALSE(db_->ForEachGift(0, UINT64_MAX >> 1, GiftRowView::Columns::AmountsAndSenders,
                                          [](const GiftRowView&) {}));
        },
    };
    std::vector<std::thread> threads;
    // A failed read's line comes at most once a second: each thread lets its
    // next one through, so that every failure shows its text.
    for (const auto& read : reads)
        threads.emplace_back([&read] {
            for (int i = 0; i < kRounds; ++i) {
                LogThrottle::ForgetEarlierLines();
                read();
            }
        });
    for (auto& thread : threads) thread.join();

    const std::map<std::string, std::string> expected = {
        {"Failed to get gifts", "no such table: main.giftRows_77"},
        {"Failed to get blind boxes", "no such table: main.blindBoxRows_77"},
        {"Failed to get danmakus", "no such table: main.danmakuRows_77"},
    };
    int failures = 0;
    for (const LogLine& line : log.Lines()) {
        if (line.level != LogLevel::Error) continue;
        const auto colon = line.text.find(": ");
        ASSERT_NE(colon, std::string::npos) << line.text;
        const auto found = expected.find(line.text.substr(0, colon));
        ASSERT_NE(found, expected.end()) << line.text;
        EXPECT_EQ(line.text.substr(colon + 2), found->second);
        ++failures;
    }
    EXPECT_EQ(failures, kRounds * static_cast<int>(reads.size()));
}

}  // namespace
