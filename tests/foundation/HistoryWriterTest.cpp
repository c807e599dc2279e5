// History rows handed over just before the program ends are in the file
// afterwards, read back by the sqlcipher shell: the program is a child
// process (this test program again) that queues rows and then quits
// normally, or is shut down the forced way (pending rows committed, then the
// process ends without running any destructor). Rows handed over while
// another program holds the file's write lock wait for it.

#include "BilibiliConfig.h"
#include "DataBase.h"
#include "EncryptedDatabase.h"
#include "HistoryWriter.h"
#include "LogCapture.h"
#include "ManualClock.h"
#include "ScopedClock.h"
#include "SettingsTestSupport.h"
#include "WaitUntil.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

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
        execl("/proc/self/exe", "history-child", "--gtest_filter=HistoryWriterChild.QueuesRowsThenEnds", nullptr);
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// The child's part; skipped in an ordinary run.
TEST(HistoryWriterChild, QueuesRowsThenEnds)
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

TEST(HistoryWriterTest, RowsQueuedBeforeTheEndAreInTheFile)
{
    for (const std::string mode : {"quit", "forced"}) {
        SCOPED_TRACE(mode);
        const auto dir = SettingsTest::ScratchDir();
        ASSERT_EQ(RunChild(mode, dir), 0);
        const std::string key = std::string("PRAGMA key = '") + SettingsTest::kHistoryKey + "';\n";
        EXPECT_EQ(SettingsTest::RunShell("sqlcipher", dir / DataBase::kFileName,
                                         key + "SELECT count(*), min(content), max(sendUserUID) FROM danmaku_3;\n"),
                  std::to_string(kRows) + "|row 0|" + std::to_string(kRows) + "\n");
    }
}

namespace {

// A writer with short waits on a fresh history file, and the user's own
// sqlcipher shell that takes the file's write lock and keeps it until told.
class LockedHistoryTest : public ::testing::Test {
protected:
    static constexpr HistoryWriter::Timing kTiming{.busyTimeout = 100ms, .stopLimit = 300ms};

    void SetUp() override
    {
        BilibiliConfig::GetInstance().SetRoomId(3);
        file_ = SettingsTest::ScratchDir() / DataBase::kFileName;
        ASSERT_TRUE(DataBase(file_.string()).CreateTables());
        writer_ = std::make_unique<HistoryWriter>(EncryptedDatabase::Open(file_.string(), "historyDatabaseKey", "",
                                                                          EncryptedDatabase::Journal::WriteAheadLog),
                                                  kTiming);
    }

    void TearDown() override
    {
        Release();
        writer_.reset();
    }

    void Push(int i, std::uint64_t room = 3)
    {
        HistoryRow row;
        row.table = HistoryRow::Table::Danmaku;
        row.room = room;
        row.name = "row " + std::to_string(i);
        row.uname = "v";
        row.uid = i + 1;
        writer_->Push(std::move(row));
    }

    // Returns once the shell holds the lock: a try of another shell fails.
    void HoldLock()
    {
        shell_ = ::popen(("sqlcipher '" + file_.string() + "' > /dev/null 2>&1").c_str(), "w");
        ASSERT_NE(shell_, nullptr);
        std::fputs((key_ + "BEGIN IMMEDIATE;\n").c_str(), shell_);
        std::fflush(shell_);
        ASSERT_TRUE(
            WaitUntil([&] { return Read(".timeout 0\nBEGIN IMMEDIATE;\n").find("locked") != std::string::npos; }));
    }

    void Release()
    {
        if (!shell_) return;
        std::fputs("COMMIT;\n", shell_);
        ::pclose(shell_);  // the shell ends with its input
        shell_ = nullptr;
    }

    std::string Read(const std::string& script) { return SettingsTest::RunShell("sqlcipher", file_, key_ + script); }

    const std::string key_ = std::string("PRAGMA key = '") + SettingsTest::kHistoryKey + "';\n";
    std::filesystem::path file_;
    std::unique_ptr<HistoryWriter> writer_;
    FILE* shell_ = nullptr;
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
    Release();
    EXPECT_EQ(Read("SELECT group_concat(content, ',') FROM danmaku_3;\n"), "row 0\n");
}

}  // namespace

// A file whose rows all fail (here the room's table is missing, as when
// another program dropped it) fails every row the stream brings: the
// failure is logged once a second with the count held back, not per row.
TEST_F(LockedHistoryTest, RowsThatAllFailLogOneLineASecond)
{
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
