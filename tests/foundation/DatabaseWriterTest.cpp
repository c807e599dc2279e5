// History rows handed over just before the program ends are in the file
// afterwards, read back by the sqlcipher shell: the program is a child
// process (this test program again) that queues rows and then quits
// normally, or is shut down the forced way (pending rows committed, then the
// process ends without running any destructor). Rows handed over while
// another program holds the file's write lock wait for it.

#include "BilibiliConfig.h"
#include "DataBase.h"
#include "DataBaseBusyWait.h"
#include "DatabaseWriter.h"
#include "EncryptedDatabase.h"
#include "HeldWriteLock.h"
#include "LogCapture.h"
#include "ManualClock.h"
#include "PoolWaitCheck.h"
#include "RunOnSharedPool.h"
#include "ScopedClock.h"
#include "SettingsTestSupport.h"
#include "SharedThreadPool.h"
#include "SqlRows.h"
#include "WaitUntil.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr int kRows = 300;
constexpr const char* kChildMode = "CORVALEN_HISTORY_CHILD_MODE";
constexpr const char* kChildDir = "CORVALEN_HISTORY_CHILD_DIR";

// Runs this program as the child in `dir`; its exit status.
int RunChild(const std::string& mode, const std::filesystem::path& dir)
{
    const pid_t pid = fork();
    if (pid == 0) {
        setenv(kChildMode, mode.c_str(), 1);
        setenv(kChildDir, dir.c_str(), 1);
        execl("/proc/self/exe", "history-child", "--gtest_filter=DatabaseWriterChild.QueuesRowsThenEnds", nullptr);
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// The child's part; skipped in an ordinary run.
TEST(DatabaseWriterChild, QueuesRowsThenEnds)
{
    const char* mode = std::getenv(kChildMode);
    const char* dir = std::getenv(kChildDir);
    if (!mode || !dir) GTEST_SKIP() << "runs only as the child of the tests below";
    std::filesystem::current_path(dir);
    BilibiliConfig::GetInstance().SetRoomId(3);
    auto& database = DataBase::GetInstance();
    if (!database.CreateTables()) std::_Exit(2);
    for (int i = 0; i < kRows; ++i) {
        User viewer;
        viewer.SetUid(static_cast<std::uint64_t>(i + 1));
        viewer.SetUname("v");
        if (!database.AddDanmaku("row " + std::to_string(i), viewer)) std::_Exit(3);
    }
    if (std::string(mode) == "quit") std::exit(0);  // static objects are destroyed
    if (!DataBase::FlushPending()) std::_Exit(4);   // forced: commit, then end at once
    std::_Exit(0);
}

// The second start ends while another program has the file open, which
// keeps the log from being removed with the program's last connection: the
// end copies the log into the file all the same, the forced one included.
TEST(DatabaseWriterTest, RowsQueuedBeforeTheEndAreInTheFile)
{
    for (const std::string mode : {"quit", "forced"}) {
        SCOPED_TRACE(mode);
        const auto dir = SettingsTest::ScratchDir();
        const auto file = dir / DataBase::kFileName;
        const std::string key = std::string("PRAGMA key = '") + SettingsTest::kHistoryKey + "';\n";
        const auto rows = [&] {
            return SettingsTest::RunShell("sqlcipher", file,
                                          key + "SELECT count(*), min(content), max(sendUserUID) FROM danmaku_3;\n");
        };
        ASSERT_EQ(RunChild(mode, dir), 0);
        EXPECT_EQ(rows(), std::to_string(kRows) + "|row 0|" + std::to_string(kRows) + "\n");

        FILE* reader = ::popen(("sqlcipher '" + file.string() + "' > /dev/null 2>&1").c_str(), "w");
        ASSERT_NE(reader, nullptr);
        std::fputs((key + "SELECT count(*) FROM sqlite_master;\n").c_str(), reader);
        std::fflush(reader);
        ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(file.string() + "-shm"); }));
        ASSERT_EQ(RunChild(mode, dir), 0);
        std::error_code error;
        EXPECT_EQ(std::filesystem::file_size(file.string() + "-wal", error), 0u) << "the log was left at the end";
        ::pclose(reader);
        EXPECT_EQ(rows(), std::to_string(2 * kRows) + "|row 0|" + std::to_string(kRows) + "\n");
    }
}

namespace {

// A writer with short waits on a fresh history file, and the user's own
// sqlcipher shell that takes the file's write lock and keeps it until told.
class LockedHistoryTest : public ::testing::Test {
protected:
    static constexpr DatabaseWriter::Timing kTiming{.busyTimeout = 100ms, .stopLimit = 300ms};

    void SetUp() override
    {
        BilibiliConfig::GetInstance().SetRoomId(3);
        file_ = SettingsTest::ScratchDir() / DataBase::kFileName;
        ASSERT_TRUE(DataBase(file_.string()).CreateTables());
        writer_ = std::make_unique<DatabaseWriter>(EncryptedDatabase::Open(file_.string(), "historyDatabaseKey", "",
                                                                           EncryptedDatabase::Journal::WriteAheadLog),
                                                   "history", kTiming);
    }

    void TearDown() override
    {
        Release();
        writer_.reset();
    }

    void Push(int i, std::uint64_t room = 3)
    {
        DatabaseRow row;
        row.table = DatabaseRow::Table::Danmaku;
        row.room = room;
        row.name = "row " + std::to_string(i);
        row.uname = "v";
        row.uid = i + 1;
        writer_->Push(std::move(row));
    }

    // Returns once the shell holds the lock.
    void HoldLock() { held_ = std::make_unique<HeldWriteLock>(file_, SettingsTest::kHistoryKey); }
    void Release() { held_.reset(); }

    std::string Read(const std::string& script) { return SettingsTest::RunShell("sqlcipher", file_, key_ + script); }

    const std::string key_ = std::string("PRAGMA key = '") + SettingsTest::kHistoryKey + "';\n";
    std::filesystem::path file_;
    std::unique_ptr<DatabaseWriter> writer_;
    std::unique_ptr<HeldWriteLock> held_;
};

// The batch that meets the lock stays whole, rows keep queuing behind it,
// and all of them are written, in order, once the lock goes.
TEST_F(LockedHistoryTest, RowsWaitForAnotherProgramsWriteLock)
{
    HoldLock();
    for (int i = 0; i < 5; ++i) Push(i);
    EXPECT_FALSE(writer_->Flush(5 * kTiming.busyTimeout));  // several tries meet the lock
    for (int i = 5; i < 10; ++i) Push(i);
    EXPECT_EQ(writer_->Waiting(), 10u);
    Release();

    ASSERT_TRUE(writer_->Flush(10s));
    EXPECT_EQ(writer_->Waiting(), 0u);
    EXPECT_EQ(Read("SELECT count(*), group_concat(content, ',') FROM (SELECT content FROM danmaku_3 "
                   "ORDER BY timeStamp);\n"),
              "10|row 0,row 1,row 2,row 3,row 4,row 5,row 6,row 7,row 8,row 9\n");
}

// A new room joined while another program holds the lock: its tables are
// made by the writer, behind the lock, before its rows, and never on the
// window's thread; once the lock goes every row of the room is stored, and
// a sign-in is answered from memory meanwhile.
TEST_F(LockedHistoryTest, ANewRoomsTablesWaitBehindTheLockBeforeItsRows)
{
    DataBase database(file_.string());
    HoldLock();
    BilibiliConfig::GetInstance().SetRoomId(5151);
    {
        // This thread is the window's: a wait for the lock there stops the run.
        const bool guiCheck = PoolWaitCheck::AbortsOnGuiWait();
        PoolWaitCheck::WatchGuiThread();
        PoolWaitCheck::AbortOnGuiWait(true);
        EXPECT_TRUE(database.CreateTables());
        PoolWaitCheck::AbortOnGuiWait(guiCheck);
    }
    User viewer;
    viewer.SetUid(7);
    viewer.SetUname("v");
    // A viewer's record read meanwhile is no failure: the room has none yet.
    ASSERT_TRUE(database.FindSignInUser(viewer).has_value());
    EXPECT_EQ(database.FindSignInUser(viewer)->streakDays, 0);
    constexpr int kRows = 100;
    for (int i = 0; i < kRows; ++i) ASSERT_TRUE(database.AddDanmaku("row " + std::to_string(i), viewer));
    ASSERT_TRUE(database.UpsertSignInUser(viewer, 3));
    ASSERT_TRUE(database.FindSignInUser(viewer).has_value());
    EXPECT_EQ(database.FindSignInUser(viewer)->streakDays, 3);
    EXPECT_FALSE(database.CommitPending(300ms));
    EXPECT_EQ(Read("SELECT count(*) FROM sqlite_master WHERE name = 'danmaku_5151';\n"), "0\n");
    Release();
    ASSERT_TRUE(database.CommitPending(30s));
    BilibiliConfig::GetInstance().SetRoomId(3);
    EXPECT_EQ(Read("SELECT count(*) FROM danmaku_5151;\n"), std::to_string(kRows) + "\n");
    EXPECT_EQ(Read("SELECT signInUserUID, streakDays FROM signInUser_5151;\n"), "7|3\n");
}

// A room changed while the robot runs (no CreateTables): from its first row
// on, its reads answer from what waits, without a failed read, while the
// lock is held; its tables are made before that row once the lock goes, and
// every row is stored.
TEST_F(LockedHistoryTest, ARoomChangedWhileTheRobotRunsReadsWhatWaitsBehindTheLock)
{
    DataBase database(file_.string());
    ASSERT_TRUE(database.CommitPending());
    HoldLock();
    BilibiliConfig::GetInstance().SetRoomId(6262);
    const LogCapture log;
    User viewer;
    viewer.SetUid(7);
    viewer.SetUname("v");
    ASSERT_TRUE(database.AddDanmaku("签到", viewer));
    ASSERT_TRUE(database.FindSignInUser(viewer).has_value()) << log.Dump();
    EXPECT_EQ(database.FindSignInUser(viewer)->streakDays, 0);
    ASSERT_TRUE(database.UpsertSignInUser(viewer, 2));
    ASSERT_TRUE(database.FindSignInUser(viewer).has_value()) << log.Dump();
    EXPECT_EQ(database.FindSignInUser(viewer)->streakDays, 2);
    EXPECT_EQ(database.GetAllSignInUsers().value().size(), 1u);
    EXPECT_TRUE(database.GetSendGiftUserFaceUrl(7).empty());
    EXPECT_FALSE(database.CommitPending(300ms));
    EXPECT_EQ(log.CountContaining(LogLevel::Error, "no such table"), 0) << log.Dump();
    Release();
    ASSERT_TRUE(database.CommitPending(30s));
    BilibiliConfig::GetInstance().SetRoomId(3);
    EXPECT_EQ(Read("SELECT content FROM danmaku_6262;\n"), "签到\n");
    EXPECT_EQ(Read("SELECT signInUserUID, streakDays FROM signInUser_6262;\n"), "7|2\n");
}

// The quit commits behind a lock held to its end and then ends the process
// at once, without the writer's own end: its line says which sign-ins among
// the rows it loses were already answered to their viewers (their answers
// sent) and which were not.
TEST_F(LockedHistoryTest, AQuitBehindTheLockSaysTheSignInsItLoses)
{
    DataBase database(file_.string());
    ASSERT_TRUE(database.CommitPending());
    HoldLock();
    const LogCapture log;
    const auto sent = std::make_shared<std::atomic<bool>>(true);
    const auto queued = std::make_shared<std::atomic<bool>>(false);
    for (std::uint64_t uid = 1; uid <= 4; ++uid) {
        User viewer;
        viewer.SetUid(uid);
        viewer.SetUname("v");
        ASSERT_TRUE(database.AddDanmaku("签到", viewer));
        ASSERT_TRUE(database.UpsertSignInUser(viewer, 1, uid == 4 ? nullptr : uid == 3 ? queued : sent));
    }
    EXPECT_FALSE(database.CommitPending(300ms));
    EXPECT_EQ(log.CountContaining(LogLevel::Error,
                                  "8 rows still wait, lost if the process ends now; 2 of them are sign-ins already "
                                  "answered to their viewers, whose streaks are not stored; 2 of them are sign-ins "
                                  "whose answers were not sent, nor their streaks stored"),
              1)
        << log.Dump();
    Release();
    ASSERT_TRUE(database.CommitPending(30s));
}

// The robot's stop commits behind a lock held past its limit, and the
// writer goes on: its line says the rows wait and are written once the lock
// goes, nothing of a loss, and they are.
TEST_F(LockedHistoryTest, ARobotStopBehindTheLockSaysTheRowsWaitNotThatTheyAreLost)
{
    DataBase database(file_.string());
    ASSERT_TRUE(database.CommitPending());
    HoldLock();
    const LogCapture log;
    User viewer;
    viewer.SetUid(1);
    viewer.SetUname("v");
    ASSERT_TRUE(database.AddDanmaku("停止时", viewer));
    ASSERT_TRUE(database.UpsertSignInUser(viewer, 1));
    EXPECT_FALSE(database.CommitPending(300ms, DataBase::Then::WriterGoesOn));
    EXPECT_EQ(log.CountContaining(LogLevel::Error, "lost"), 0) << log.Dump();
    EXPECT_EQ(log.CountContaining(LogLevel::Warning,
                                  "History rows not committed within 300 ms: another program holds the history "
                                  "database's write lock; 2 rows wait and are written once it lets go"),
              1)
        << log.Dump();
    Release();
    ASSERT_TRUE(WaitUntil([&] { return Read("SELECT count(*) FROM signInUser_3;\n") == "1\n"; })) << log.Dump();
    EXPECT_EQ(Read("SELECT content FROM danmaku_3;\n"), "停止时\n");
}

// A room joined behind the lock with no message yet: its waiting tables are
// no lost row, neither at the quit's commit nor at the writer's end; the
// room's first danmaku is.
TEST_F(LockedHistoryTest, TablesLeftUnmadeBehindTheLockAreNoLostRows)
{
    {
        DataBase database(file_.string());
        ASSERT_TRUE(database.CommitPending());
        HoldLock();
        BilibiliConfig::GetInstance().SetRoomId(5151);
        const LogCapture log;
        ASSERT_TRUE(database.CreateTables());
        EXPECT_FALSE(database.CommitPending(300ms));
        EXPECT_EQ(log.CountContaining(LogLevel::Error, "rows still wait"), 0) << log.Dump();
        EXPECT_EQ(log.CountContaining(LogLevel::Warning, "the next start makes them"), 1) << log.Dump();
        User viewer;
        viewer.SetUid(7);
        viewer.SetUname("v");
        ASSERT_TRUE(database.AddDanmaku("row", viewer));
        EXPECT_FALSE(database.CommitPending(300ms));
        EXPECT_EQ(log.CountContaining(LogLevel::Error, "1 rows still wait, lost if the process ends now"), 1)
            << log.Dump();
        Release();
        ASSERT_TRUE(database.CommitPending(30s));
        BilibiliConfig::GetInstance().SetRoomId(3);
    }

    HoldLock();
    DatabaseRow tables;
    tables.table = DatabaseRow::Table::Tables;
    tables.room = 6161;
    writer_->Push(tables);
    const LogCapture log;
    writer_.reset();
    EXPECT_EQ(log.CountContaining(LogLevel::Error, "history rows lost"), 0) << log.Dump();
    EXPECT_EQ(log.CountContaining(LogLevel::Warning, "the next start makes them"), 1) << log.Dump();

    writer_ = std::make_unique<DatabaseWriter>(
        EncryptedDatabase::Open(file_.string(), "historyDatabaseKey", "", EncryptedDatabase::Journal::WriteAheadLog),
        "history", kTiming);
    writer_->Push(tables);
    Push(1, 6161);
    writer_.reset();
    EXPECT_EQ(log.CountContaining(LogLevel::Error, "1 history rows lost: the database stayed locked until the end"), 1)
        << log.Dump();
}

// With the lock held to the end, the writer still ends, after its limit,
// and says how many rows it could not write.
TEST_F(LockedHistoryTest, EndWithTheLockStillHeldSaysHowManyRowsAreLost)
{
    Push(0);
    ASSERT_TRUE(writer_->Flush(10s));
    HoldLock();
    for (int i = 1; i < 4; ++i) Push(i);
    const LogCapture log;
    writer_.reset();
    EXPECT_TRUE(log.Contains(LogLevel::Error, "3 history rows lost: the database stayed locked until the end"))
        << log.Dump();
    EXPECT_EQ(log.CountContaining(LogLevel::Error, "sign-ins"), 0) << log.Dump();
    Release();
    EXPECT_EQ(Read("SELECT group_concat(content, ',') FROM danmaku_3;\n"), "row 0\n");

    // Sign-ins among them, answered to their viewers or not: the line says so.
    writer_ = std::make_unique<DatabaseWriter>(
        EncryptedDatabase::Open(file_.string(), "historyDatabaseKey", "", EncryptedDatabase::Journal::WriteAheadLog),
        "history", kTiming);
    HoldLock();
    Push(4);
    for (int uid = 1; uid <= 3; ++uid) {
        DatabaseRow signIn;
        signIn.table = DatabaseRow::Table::SignInUser;
        signIn.room = 3;
        signIn.uid = uid;
        signIn.count = 1;
        signIn.answered = std::make_shared<std::atomic<bool>>(uid != 3);
        writer_->Push(std::move(signIn));
    }
    writer_.reset();
    EXPECT_EQ(log.CountContaining(LogLevel::Error,
                                  "4 history rows lost: the database stayed locked until the end; 2 of them are "
                                  "sign-ins already answered to their viewers, whose streaks are not stored; 1 of "
                                  "them are sign-ins whose answers were not sent"),
              1)
        << log.Dump();
}

// A lock held for minutes: the backlog (rows and bytes) is logged once a
// minute, not at every try, and once it is written the queues' room goes
// back to about one batch.
TEST_F(LockedHistoryTest, ALongHeldLockIsReportedEveryMinuteAndItsBacklogFreedAfter)
{
    ManualClock clock;
    const ScopedClock installed(clock);
    constexpr int kBacklog = 20000;
    const LogCapture log;
    HoldLock();
    for (int i = 0; i < kBacklog; ++i) Push(i);
    ASSERT_TRUE(WaitUntil([&] { return log.CountContaining(LogLevel::Warning, "another program holds") > 0; }))
        << log.Dump();

    const auto backlogLines = [&] {
        std::vector<std::string> lines;
        for (const LogLine& line : log.Lines())
            if (line.level == LogLevel::Warning && line.text.find("History backlog") != std::string::npos)
                lines.push_back(line.text);
        return lines;
    };
    for (int minute = 1; minute <= 2; ++minute) {
        clock.Advance(30s);  // tries go on meanwhile, silently
        clock.Advance(30s);
        ASSERT_TRUE(WaitUntil([&] { return backlogLines().size() == static_cast<std::size_t>(minute); })) << log.Dump();
    }
    Release();
    ASSERT_TRUE(writer_->Flush(30s));

    const auto lines = backlogLines();
    ASSERT_EQ(lines.size(), 2u) << log.Dump();
    std::smatch figures;
    ASSERT_TRUE(std::regex_search(lines[1], figures, std::regex("(\\d+) rows \\((\\d+) bytes\\).* for (\\d+) s")))
        << lines[1];
    EXPECT_EQ(std::stoi(figures[1]), kBacklog);
    EXPECT_GE(std::stoull(figures[2]), kBacklog * sizeof(DatabaseRow));
    EXPECT_EQ(figures[3], "120");
    EXPECT_EQ(Read("SELECT count(*) FROM danmaku_3;\n"), std::to_string(kBacklog) + "\n");
    EXPECT_LE(writer_->ReservedRows(), 4 * DatabaseWriter::kMaxBatchRows) << "the backlog's room is kept";
}

// A connection's busy handler waits as SQLite's busy timeout does, on its
// waiter's thread: it gives up after its timeout, and a write goes through
// once the lock has gone. On any other thread it gives up at once.
TEST_F(LockedHistoryTest, TheSharedConnectionWaitsForTheLockAtMostItsTimeout)
{
    auto shared =
        EncryptedDatabase::Open(file_.string(), "historyDatabaseKey", "", EncryptedDatabase::Journal::WriteAheadLog);
    const auto insert = [&](int uid) {
        return shared.exec(fmt::format("INSERT INTO config (uid, jsonConfig) VALUES ({}, '');", uid));
    };
    HoldLock();
    {
        DataBaseBusyWait shortWait(shared.getHandle(), 200ms);
        shortWait.SetWaiter(std::this_thread::get_id());
        EXPECT_THROW(insert(1), SQLite::Exception);
    }
    DataBaseBusyWait longWait(shared.getHandle(), 20s);
    auto write = std::async(std::launch::async, [&] {
        longWait.SetWaiter(std::this_thread::get_id());
        return insert(2);
    });
    Release();
    EXPECT_EQ(write.get(), 1);

    // Off its waiter's thread the same statement never waits, as in the
    // program (the test build's check, which would stop the run, off): it
    // fails at once, busy.
    longWait.SetWaiter(std::thread::id());
    HoldLock();
    const bool poolCheck = PoolWaitCheck::AbortsOnPoolWait();
    const bool guiCheck = PoolWaitCheck::AbortsOnGuiWait();
    PoolWaitCheck::AbortOnPoolWait(false);
    PoolWaitCheck::AbortOnGuiWait(false);
    longWait.ClearWaited();
    try {
        insert(3);
        ADD_FAILURE() << "written behind the lock";
    } catch (const SQLite::Exception& e) {
        EXPECT_TRUE(SqlRows::MetLock(e)) << e.what();
    }
    EXPECT_FALSE(longWait.Waited());
    PoolWaitCheck::AbortOnPoolWait(poolCheck);
    PoolWaitCheck::AbortOnGuiWait(guiCheck);
}

// A call that waits for the writer (which may wait behind another program's
// lock) stops a test run when it is made on a thread of the shared worker
// pool or the window's thread, whether or not it would wait this time,
// naming its caller. The reads wait for nothing, on any thread: they pass,
// lock or none. A statement that asks to wait for another program's lock
// off its database's writer thread stops the run on whichever thread it
// begins (the pool's, the window's, a thread of its own), named by its
// text. A settings row write, which never waits, passes also behind a lock.
TEST_F(LockedHistoryTest, DatabaseWaitsOnTheSharedPoolAbortNamingTheCaller)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_TRUE(PoolWaitCheck::AbortsOnPoolWait()) << "the test main switches the check on";
    DataBase database(file_.string());
    const auto onGuiThread = [](const std::function<void()>& call) {
        PoolWaitCheck::WatchGuiThread();
        PoolWaitCheck::AbortOnGuiWait(true);
        call();
    };
    const auto onThreadOfItsOwn = [](const std::function<void()>& call) { std::thread(call).join(); };
    const struct {
        const char* name;
        std::function<void()> wait;
    } waits[] = {
        {"DatabaseWriter::Flush", [&] { database.CommitPending(); }},
        {"DatabaseWriter::Flush", [&] { writer_->Flush(1s); }},
        {"DataBase::FlushPending", [] { DataBase::FlushPending(); }},
    };
    const std::string caller = ", called from .*DatabaseWriterTest.cpp";
    for (const auto& [name, wait] : waits) {
        SCOPED_TRACE(name);
        // No lock is held: the call itself is the fault.
        EXPECT_DEATH(RunOnSharedPool(wait),
                     std::string(name) + " waits on a thread of the shared worker pool" + caller);
        EXPECT_DEATH(onGuiThread(wait), std::string(name) + " waits on the GUI thread.*" + caller);
    }
    // A statement of its own on a connection that asks to wait, off the
    // thread that may: named by its text, wherever it begins.
    auto shared =
        EncryptedDatabase::Open(file_.string(), "historyDatabaseKey", "", EncryptedDatabase::Journal::WriteAheadLog);
    const DataBaseBusyWait busyWait(shared.getHandle(), 1s);
    const auto statement = [&] { shared.exec("SELECT count(*) FROM config;"); };
    const std::string named =
        "The statement \"SELECT count\\(\\*\\) FROM config;\" asks to wait for another program's lock off its "
        "database's writer thread";
    EXPECT_DEATH(RunOnSharedPool(statement), named);
    EXPECT_DEATH(onGuiThread(statement), named);
    EXPECT_DEATH(onThreadOfItsOwn(statement), named);

    // The reads never wait: they pass on every thread.
    User viewer;
    viewer.SetUid(7);
    const auto reads = [&] {
        EXPECT_TRUE(database.FindSignInUser(viewer).has_value());
        EXPECT_TRUE(database.GetBlindBoxes(0, 1).value().empty());
        EXPECT_TRUE(database.GetDanmakus(0, 1).value().empty());
        EXPECT_TRUE(database.GetAllSignInUsers().value().empty());
        EXPECT_TRUE(database.ForEachGift(0, 1, GiftRowView::Columns::Amounts, {}));
        EXPECT_EQ(database.GetConfig(1), "");
        writer_->ReadNow([](SQLite::Database& db) { db.exec("SELECT count(*) FROM config;"); });
    };
    RunOnSharedPool(reads);
    onThreadOfItsOwn(reads);
    {
        const bool guiCheck = PoolWaitCheck::AbortsOnGuiWait();
        onGuiThread(reads);
        PoolWaitCheck::AbortOnGuiWait(guiCheck);
    }

    HoldLock();
    // A settings row write waits for nothing: its text is kept until the lock goes.
    bool saved = false;
    RunOnSharedPool([&] { saved = database.SaveConfig(1, "{}"); });
    EXPECT_TRUE(saved);
}

// A file whose rows all fail (here the file refuses the room's rows, as a
// trigger of another program may) fails every row the stream brings: the
// failure is logged once a second with the count held back, not per row.
TEST_F(LockedHistoryTest, RowsThatAllFailLogOneLineASecond)
{
    ASSERT_EQ(Read("CREATE TABLE danmaku_4 (timeStamp INTEGER PRIMARY KEY, content TEXT, sendUserName TEXT, "
                   "sendUserUID INTEGER);\nCREATE TRIGGER refuse_rows BEFORE INSERT ON danmaku_4 BEGIN "
                   "SELECT RAISE(ABORT, 'refused'); END;\n"),
              "");
    ManualClock clock;
    ScopedClock installed{clock};
    LogCapture log;
    constexpr int kRowsInASecond = 200;
    for (int i = 0; i < kRowsInASecond; ++i) Push(i, 4);
    ASSERT_TRUE(writer_->Flush(5s));
    EXPECT_EQ(log.CountContaining(LogLevel::Error, "Failed to add danmaku"), 1) << log.Dump();
    clock.Advance(1s);
    Push(kRowsInASecond, 4);
    ASSERT_TRUE(writer_->Flush(5s));
    EXPECT_EQ(log.CountContaining(LogLevel::Error, "Failed to add danmaku"), 2) << log.Dump();
    EXPECT_EQ(log.CountContaining(LogLevel::Error,
                                  fmt::format("({} more like this held back since the last one)", kRowsInASecond - 1)),
              1)
        << log.Dump();
}

// A settings text that waited for another program's lock and then fails
// for good (here the file refuses settings rows) is said to be lost, also
// while the history rows' failures are held back to one line a second.
TEST_F(LockedHistoryTest, ASettingsTextThatFailsAfterTheLockWentIsSaidToBeLost)
{
    ManualClock clock;
    const ScopedClock installed{clock};
    ASSERT_EQ(Read("CREATE TRIGGER refuse_settings BEFORE INSERT ON config BEGIN SELECT RAISE(ABORT, 'refused'); "
                   "END;\n"),
              "");
    DataBase database(file_.string());
    ASSERT_EQ(Read("CREATE TABLE danmaku_4 (timeStamp INTEGER PRIMARY KEY, content TEXT, sendUserName TEXT, "
                   "sendUserUID INTEGER);\nCREATE TRIGGER refuse_rows BEFORE INSERT ON danmaku_4 BEGIN "
                   "SELECT RAISE(ABORT, 'refused'); END;\n"),
              "");
    HoldLock();
    BilibiliConfig::GetInstance().SetRoomId(4);  // a room that refuses rows: they fail too
    User viewer;
    viewer.SetUid(5);
    viewer.SetUname("v");
    ASSERT_TRUE(database.AddDanmaku("row", viewer));
    bool written = false;
    ASSERT_TRUE(database.SaveConfig(1, R"({"edited":true})", [&] { written = true; }));
    const LogCapture log;
    Release();
    ASSERT_TRUE(database.CommitPending(10s));
    EXPECT_FALSE(written);
    EXPECT_EQ(log.CountContaining(LogLevel::Error, "the last settings change is not stored"), 1) << log.Dump();
    EXPECT_EQ(Read("SELECT count(*) FROM config;\n"), "0\n");
}

// A keyed row (a settings text, a sign-in, a picture) waiting behind another
// program's lock is held once in memory, not once for the queue and again
// for the reads that answer from it; the reads still find it.
TEST_F(LockedHistoryTest, AKeyedRowWaitingBehindTheLockIsHeldOnce)
{
    constexpr int kTexts = 20;
    constexpr std::size_t kText = 1 << 20;
    HoldLock();
    const auto inUse = [] {
        const struct mallinfo2 now = mallinfo2();
        return now.uordblks + now.hblkhd;
    };
    const std::size_t before = inUse();
    for (int uid = 1; uid <= kTexts; ++uid) {
        DatabaseRow row;
        row.table = DatabaseRow::Table::Config;
        row.uid = uid;
        row.name = std::string(kText, static_cast<char>('a' + uid));
        writer_->Push(std::move(row));
    }
    const std::size_t grown = inUse() - before;
    EXPECT_LT(grown, kTexts * kText * 3 / 2) << "held twice";
    const auto waiting = writer_->FindWaiting(DatabaseRow::Table::Config, 0, 7);
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->name, std::string(kText, 'a' + 7));
    EXPECT_EQ(writer_->WaitingRows(DatabaseRow::Table::Config, 0).size(), static_cast<std::size_t>(kTexts));

    Release();
    ASSERT_TRUE(writer_->Flush(30s));
    EXPECT_FALSE(writer_->FindWaiting(DatabaseRow::Table::Config, 0, 7));
    EXPECT_EQ(Read("SELECT count(*), sum(length(jsonConfig)) FROM config;\n"),
              fmt::format("{}|{}\n", kTexts, kTexts * kText));
}

// An older history file (the rollback journal, as earlier versions kept it)
// that another program locks whole as the robot starts: the room's tables
// wait behind the lock with the switch to the log, and the look for them in
// the file fails. A sign-in read then is no answer, never "never signed in"
// (the sign-in would store a 100-day streak's next day as 1), nor is a gift
// sender's stored face "none" (remembered for the run), nor a period's
// gifts (a statistic of none).
TEST(DatabaseWriterTest, AReadWhoseTablesCannotBeLookedForIsNoAnswer)
{
    BilibiliConfig::GetInstance().SetRoomId(3);
    const auto file = SettingsTest::ScratchDir() / DataBase::kFileName;
    User viewer;
    viewer.SetUid(7);
    viewer.SetUname("老观众");
    {
        DataBase earlier(file.string());
        ASSERT_TRUE(earlier.CreateTables());
        ASSERT_TRUE(earlier.UpsertSignInUser(viewer, 100));
        ASSERT_TRUE(earlier.UpsertSendGiftUser(viewer, "https://face/7.png", "R0lG"));
        ASSERT_TRUE(earlier.CommitPending(30s));
    }
    const std::string key = std::string("PRAGMA key = '") + SettingsTest::kHistoryKey + "';\n";
    ASSERT_EQ(SettingsTest::RunShell("sqlcipher", file, key + "PRAGMA journal_mode=DELETE;\n"), "delete\n");
    HeldWriteLock held(file, SettingsTest::kHistoryKey, HeldWriteLock::Mode::Exclusive);

    DataBase database(file.string());
    ASSERT_TRUE(database.CreateTables());
    RunOnSharedPool([&] {
        EXPECT_FALSE(database.FindSignInUser(viewer).has_value());
        EXPECT_EQ(database.GetSendGiftUserFaceUrl(7), "");
    });
    EXPECT_FALSE(database.ForEachGift(0, std::numeric_limits<std::int64_t>::max(), GiftRowView::Columns::Amounts,
                                      [](const GiftRowView&) {}));

    held.Release();
    ASSERT_TRUE(database.CommitPending(30s));
    const auto record = database.FindSignInUser(viewer);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->streakDays, 100);
    EXPECT_EQ(database.GetSendGiftUserFaceUrl(7), "https://face/7.png");
}

}  // namespace

// A read queued to the writer behind another program's exclusive lock on an
// older file (rollback journal, whose readers that lock keeps out): not
// answered while the lock stays (its caller told once that it waits),
// answered once, with the file's row, when it goes; one still waiting at
// the writer's end is told once that the file stayed locked.
TEST(DatabaseWriterTest, AQueuedReadWaitsBehindTheLockAndIsToldOnce)
{
    const auto file = SettingsTest::ScratchDir() / DataBase::kFileName;
    const std::string key = std::string("PRAGMA key = '") + SettingsTest::kHistoryKey + "';\n";
    ASSERT_EQ(SettingsTest::RunShell("sqlcipher", file,
                                     key + "CREATE TABLE config (uid INTEGER PRIMARY KEY, jsonConfig TEXT);\n"
                                           "INSERT INTO config VALUES (1, 'stored');\nPRAGMA journal_mode;\n"),
              "delete\n");
    LogCapture log;
    auto writer =
        std::make_unique<DatabaseWriter>(EncryptedDatabase::Connect(file.string(), "historyDatabaseKey", ""), "history",
                                         DatabaseWriter::Timing{.busyTimeout = 100ms, .stopLimit = 300ms});
    struct Told {
        std::mutex mutex;
        std::atomic<int> waits{0};
        std::vector<std::pair<DatabaseWriter::ReadEnd, std::string>> ends;
        std::size_t Count()
        {
            std::lock_guard lock(mutex);
            return ends.size();
        }
    };
    const auto queue = [&](Told& told) {
        auto text = std::make_shared<std::string>();
        writer->QueueRead(
            [text](SQLite::Database& db) { *text = db.execAndGet("SELECT jsonConfig FROM config;").getString(); },
            [&told, text](DatabaseWriter::ReadEnd end, const std::string& failure) {
                std::lock_guard lock(told.mutex);
                told.ends.emplace_back(end, end == DatabaseWriter::ReadEnd::Read ? *text : failure);
            },
            [&told] { ++told.waits; });
    };
    const auto waits = [&](Told& told, int reads) {
        return WaitUntil([&] { return told.waits == 1; }) &&
               log.CountContaining(LogLevel::Warning, "A history read waits") == reads;
    };

    Told first;
    {
        HeldWriteLock held(file, SettingsTest::kHistoryKey, HeldWriteLock::Mode::Exclusive);
        queue(first);
        ASSERT_TRUE(waits(first, 1)) << log.Dump();
        EXPECT_EQ(first.Count(), 0u) << "answered behind the lock";
    }
    ASSERT_TRUE(WaitUntil([&] { return first.Count() > 0; }));

    Told atTheEnd;
    HeldWriteLock held(file, SettingsTest::kHistoryKey, HeldWriteLock::Mode::Exclusive);
    queue(atTheEnd);
    ASSERT_TRUE(waits(atTheEnd, 2)) << log.Dump();
    writer.reset();
    held.Release();
    EXPECT_EQ(first.waits, 1) << "told once, however many tries met the lock";
    EXPECT_EQ(atTheEnd.waits, 1);
    ASSERT_EQ(first.ends.size(), 1u);
    EXPECT_EQ(first.ends[0].first, DatabaseWriter::ReadEnd::Read);
    EXPECT_EQ(first.ends[0].second, "stored");
    ASSERT_EQ(atTheEnd.ends.size(), 1u);
    EXPECT_EQ(atTheEnd.ends[0].first, DatabaseWriter::ReadEnd::Locked);
    EXPECT_EQ(atTheEnd.ends[0].second, "the history database stayed locked until its writer ended");
}

// Reads queued behind a read that met another program's exclusive lock (a
// room read ahead at the start, then the account's settings read, whose
// caller names the hold in the window): each is told it waits while the
// lock stays, not only the one tried; all are answered in order once it goes.
TEST(DatabaseWriterTest, ReadsQueuedBehindAWaitingReadAreToldTheyWait)
{
    const auto file = SettingsTest::ScratchDir() / DataBase::kFileName;
    const std::string key = std::string("PRAGMA key = '") + SettingsTest::kHistoryKey + "';\n";
    ASSERT_EQ(SettingsTest::RunShell("sqlcipher", file,
                                     key + "CREATE TABLE config (uid INTEGER PRIMARY KEY, jsonConfig TEXT);\n"
                                           "INSERT INTO config VALUES (1, 'stored');\nPRAGMA journal_mode;\n"),
              "delete\n");
    LogCapture log;
    auto writer =
        std::make_unique<DatabaseWriter>(EncryptedDatabase::Connect(file.string(), "historyDatabaseKey", ""), "history",
                                         DatabaseWriter::Timing{.busyTimeout = 100ms, .stopLimit = 300ms});
    std::mutex mutex;
    std::vector<std::string> answers;  // in the order answered
    std::atomic<int> laterWaits{0};
    const auto queue = [&](const std::string& name, std::function<void()> waits) {
        writer->QueueRead([](SQLite::Database& db) { db.execAndGet("SELECT jsonConfig FROM config;"); },
                          [&, name](DatabaseWriter::ReadEnd end, const std::string&) {
                              std::lock_guard lock(mutex);
                              answers.push_back(end == DatabaseWriter::ReadEnd::Read ? name : name + " unread");
                          },
                          std::move(waits));
    };
    {
        HeldWriteLock held(file, SettingsTest::kHistoryKey, HeldWriteLock::Mode::Exclusive);
        queue("ahead", {});  // told no one
        ASSERT_TRUE(WaitUntil([&] { return log.CountContaining(LogLevel::Warning, "A history read waits") == 1; }))
            << log.Dump();
        queue("settings", [&] { ++laterWaits; });
        EXPECT_TRUE(WaitUntil([&] { return laterWaits == 1; })) << "a read behind a waiting one was never told\n"
                                                                << log.Dump();
        std::lock_guard lock(mutex);
        EXPECT_TRUE(answers.empty()) << "answered behind the lock";
    }
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard lock(mutex);
        return answers.size() == 2;
    }));
    writer.reset();
    EXPECT_EQ(laterWaits, 1) << "told once";
    EXPECT_EQ(answers, (std::vector<std::string>{"ahead", "settings"}));
}

// A new (empty) file that another program gives its header (the user's
// sqlcipher shell) after the program opened it and before the writer's first
// step: the writer takes the file's cipher salt, not the one it took on the
// empty file, and its rows are in the file, readable with the key.
TEST(DatabaseWriterTest, ANewFileMadeByAnotherProgramFirstTakesItsRows)
{
    const auto file = SettingsTest::ScratchDir() / DataBase::kFileName;
    const std::string key = std::string("PRAGMA key = '") + SettingsTest::kHistoryKey + "';\n";
    auto connection = EncryptedDatabase::Connect(file.string(), "historyDatabaseKey", "");
    auto ready = EncryptedDatabase::WriterReady(file.string(), "historyDatabaseKey", "",
                                                EncryptedDatabase::Journal::WriteAheadLog);
    ASSERT_EQ(std::filesystem::file_size(file), 0u);
    ASSERT_EQ(SettingsTest::RunShell("sqlcipher", file, key + "PRAGMA user_version = 7;\n"), "");
    ASSERT_GT(std::filesystem::file_size(file), 0u);

    LogCapture log;
    DatabaseWriter writer(std::move(connection), "history", {}, std::move(ready));
    DatabaseRow row;
    row.table = DatabaseRow::Table::Danmaku;
    row.room = 3;
    row.name = "first row";
    writer.Push(std::move(row));
    ASSERT_TRUE(writer.Flush(10s)) << log.Dump();
    EXPECT_EQ(log.CountContaining(LogLevel::Error, ""), 0) << log.Dump();
    EXPECT_EQ(SettingsTest::RunShell("sqlcipher", file, key + "PRAGMA user_version;\nSELECT content FROM danmaku_3;\n"),
              "7\nfirst row\n");
}

// A new (empty) picture file that another program (the user's sqlcipher
// shell) is making as the program opens it: its write lock refuses the
// writer's first step, which keyed the connection on the empty file; the
// shell then gives the file its header, tables and a row. A read queued
// before the writer's next step reads that row under the file's cipher
// salt, not the file the connection was keyed on (no tables, or "not a
// database"). (The read ahead of it holds the
// writer's turn until the shell is done, so no step of the writer's comes
// between.)
TEST(DatabaseWriterTest, AQueuedReadOfANewFileAnotherProgramMadeMeanwhileReadsItsRows)
{
    const auto file = SettingsTest::ScratchDir() / "resourceDatabase.sqlite";
    const std::string key = std::string("PRAGMA key = '") + SettingsTest::kResourceKey + "';\n";
    auto connection = EncryptedDatabase::Connect(file.string(), "resourceDatabaseKey", "");
    auto ready =
        EncryptedDatabase::WriterReady(file.string(), "resourceDatabaseKey", "", EncryptedDatabase::Journal::Rollback);
    FILE* maker = ::popen(("sqlcipher '" + file.string() + "' > /dev/null 2>&1").c_str(), "w");
    ASSERT_NE(maker, nullptr);
    std::fputs((key + "BEGIN IMMEDIATE;\n").c_str(), maker);
    std::fflush(maker);
    ASSERT_TRUE(WaitUntil([&] {
        return SettingsTest::RunShell("sqlcipher", file, key + "BEGIN IMMEDIATE;\n").find("locked") !=
               std::string::npos;
    })) << "the shell never took the lock";
    ASSERT_EQ(std::filesystem::file_size(file), 0u);

    LogCapture log;
    DatabaseWriter writer(std::move(connection), "picture", DatabaseWriter::Timing{.busyTimeout = 0ms},
                          std::move(ready));
    ASSERT_TRUE(WaitUntil([&] { return log.CountContaining(LogLevel::Warning, "not ready for rows yet") > 0; }))
        << log.Dump();
    std::promise<void> shellDone;
    std::atomic<bool> aheadRuns{false};
    writer.QueueRead(
        [&, done = shellDone.get_future().share()](SQLite::Database&) {
            aheadRuns = true;
            done.wait();
        },
        {});
    ASSERT_TRUE(WaitUntil([&] { return aheadRuns.load(); }));
    std::fputs((std::string(kCreatePictureTables) +
                "INSERT INTO giftImgs VALUES (31164, '粉丝团灯牌', 1, 'https://i0.hdslb.com/a.png', 'cGljdHVyZQ==');\n"
                "COMMIT;\n")
                   .c_str(),
               maker);
    ::pclose(maker);
    ASSERT_GT(std::filesystem::file_size(file), 0u);

    auto told = std::make_shared<std::promise<std::pair<DatabaseWriter::ReadEnd, std::string>>>();
    auto answer = told->get_future();
    auto text = std::make_shared<std::string>();
    writer.QueueRead(
        [text](SQLite::Database& db) {
            *text = db.execAndGet("SELECT name FROM giftImgs WHERE id = 31164;").getString();
        },
        [told, text](DatabaseWriter::ReadEnd end, const std::string& failure) {
            told->set_value({end, end == DatabaseWriter::ReadEnd::Read ? *text : failure});
        });
    shellDone.set_value();
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready) << log.Dump();
    EXPECT_EQ(answer.get(), std::make_pair(DatabaseWriter::ReadEnd::Read, std::string("粉丝团灯牌"))) << log.Dump();
    EXPECT_EQ(log.CountContaining(LogLevel::Error, ""), 0) << log.Dump();
}

// A read queued while a batch's try waits for another program's write lock
// (the user's shell in BEGIN IMMEDIATE) on the write-ahead log, which keeps
// no reader out: the try gives way, and the read (a login's settings row)
// is answered at once with the file's row, not once the batch's busy wait
// has run out; the batch is written once the lock goes.
TEST(DatabaseWriterTest, AQueuedReadIsNotHeldBackByABatchWaitingForTheWriteLock)
{
    BilibiliConfig::GetInstance().SetRoomId(3);
    const auto file = SettingsTest::ScratchDir() / DataBase::kFileName;
    {
        DataBase earlier(file.string());
        ASSERT_TRUE(earlier.CreateTables());
        ASSERT_TRUE(earlier.SaveConfig(1, "stored"));
        ASSERT_TRUE(earlier.CommitPending(30s));
    }
    LogCapture log;
    // A try waits far longer than the read may.
    DatabaseWriter writer(
        EncryptedDatabase::Open(file.string(), "historyDatabaseKey", "", EncryptedDatabase::Journal::WriteAheadLog),
        "history", DatabaseWriter::Timing{.busyTimeout = 60s, .stopLimit = 300ms});
    HeldWriteLock held(file, SettingsTest::kHistoryKey);
    DatabaseRow row;
    row.table = DatabaseRow::Table::Danmaku;
    row.room = 3;
    row.name = "waits";
    writer.Push(std::move(row));
    ASSERT_FALSE(writer.Flush(300ms)) << "the batch's try waits for the lock";

    // Told once, also after a failed test's end: the writer outlives this frame's locals.
    auto told = std::make_shared<std::promise<std::pair<DatabaseWriter::ReadEnd, std::string>>>();
    auto answer = told->get_future();
    auto text = std::make_shared<std::string>();
    writer.QueueRead(
        [text](SQLite::Database& db) { *text = db.execAndGet("SELECT jsonConfig FROM config;").getString(); },
        [told, text](DatabaseWriter::ReadEnd end, const std::string& failure) {
            told->set_value({end, end == DatabaseWriter::ReadEnd::Read ? *text : failure});
        });
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready) << "the read waited out the batch's try";
    const auto [end, found] = answer.get();
    EXPECT_EQ(end, DatabaseWriter::ReadEnd::Read);
    EXPECT_EQ(found, "stored");
    EXPECT_EQ(writer.Waiting(), 1u) << "written through the lock";

    held.Release();
    ASSERT_TRUE(writer.Flush(10s)) << log.Dump();
    EXPECT_EQ(SettingsTest::RunShell(
                  "sqlcipher", file,
                  std::string("PRAGMA key = '") + SettingsTest::kHistoryKey + "';\nSELECT content FROM danmaku_3;\n"),
              "waits\n");
    EXPECT_EQ(log.CountContaining(LogLevel::Error, ""), 0) << log.Dump();
}
