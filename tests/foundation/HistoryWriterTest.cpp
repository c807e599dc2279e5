// History rows handed over just before the program ends are in the file
// afterwards, read back by the sqlcipher shell: the program is a child
// process (this test program again) that queues rows and then quits
// normally, or is shut down the forced way (pending rows committed, then the
// process ends without running any destructor).

#include "BilibiliConfig.h"
#include "DataBase.h"
#include "SettingsTestSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <string>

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
