// The blind-box keywords while another program holds BEGIN EXCLUSIVE on a
// history file of an earlier version (the rollback journal), from before the
// program opened it: no box can be read, and a count that was not read is
// never said; once the lock goes, the right counts are.
//
// The program's first open of the history file must be this test's: it runs
// in a process of its own (CTest entry commands_tests_locked_older_history),
// and is skipped in a process where another test opened the file first.

#include "BiliLiveCommandDanmu.h"
#include "BilibiliConfig.h"
#include "CommandTestSupport.h"
#include "DataBase.h"
#include "GiftCommandTestSupport.h"
#include "HeldWriteLock.h"
#include "OlderHistoryFile.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace {

constexpr std::uint64_t kOlderRoom = 7070;

class BlindBoxOnLockedOlderFileTest : public CommandTest {
protected:
    void SetUp() override
    {
        if (std::filesystem::exists(DataBase::kFileName))
            GTEST_SKIP() << "the history file was opened before this test: run it alone "
                            "(ctest -R commands_tests_locked_older_history)";
        SetLocalNow(2026, 4, 15);
        WriteOlderFile();
        // Another program takes the file whole before the program opens it.
        held_.emplace(DataBase::kFileName, GiftTest::kHistoryKey, HeldWriteLock::Mode::Exclusive);
        CommandTest::SetUp();  // opens the file, asks for a fresh room's tables
        SetLocalNow(2026, 4, 15);
        BilibiliConfig::GetInstance().SetRoomId(kOlderRoom);
    }

    // This month of the older room: three boxes of the viewer (+1, -0.5,
    // +0.5 yuan) and one of another viewer (even), written by a program of
    // the earlier version, which closed the file in its rollback journal.
    void WriteOlderFile()
    {
        BilibiliConfig::GetInstance().SetRoomId(kOlderRoom);
        {
            DataBase earlier(DataBase::kFileName);
            ASSERT_TRUE(earlier.CreateTables());
            const auto open = [&](const User& sender, int day, std::int32_t giftPrice) {
                clock_.SetNow(Local(2026, 4, day));
                ASSERT_TRUE(earlier.AddBlindBox("礼物", giftPrice, 1, "盲盒", 1000, sender));
            };
            open(viewer_, 2, 2000);
            open(other_, 3, 1000);
            open(viewer_, 9, 500);
            open(viewer_, 14, 1500);
            ASSERT_TRUE(earlier.CommitPending());
        }
        ASSERT_TRUE(ToRollbackJournal(DataBase::kFileName, GiftTest::kHistoryKey));
    }

    void AskThisMonth()
    {
        BiliLiveCommandDanmu::HandleThisMonthBlindBox("本月盲盒", viewer_);
        BiliLiveCommandDanmu::HandleThisMonthBlindBox("本月盲盒", anchor_);
        BiliLiveCommandDanmu::HandleTodayBlindBox("今日盲盒", viewer_);
    }

    const User viewer_ = Viewer(800001, "观众800001");
    const User other_ = Viewer(800002, "路人");
    const User anchor_ = Viewer(kAnchorUid, "主播");
    std::optional<HeldWriteLock> held_;
};

TEST_F(BlindBoxOnLockedOlderFileTest, SaysNoCountItCouldNotReadAndTheRightOnesOnceTheLockGoes)
{
    AskThisMonth();
    EXPECT_EQ(Spoken(), std::vector<Said>{}) << "a count said for boxes that could not be read";

    held_->Release();
    // The first answers after the lock are the right ones (an ask that meets
    // the program's own switch of the file is silent, never wrong).
    ASSERT_TRUE(WaitUntil([&] {
        if (Spoken().empty()) AskThisMonth();
        return !Spoken().empty();
    }));
    EXPECT_EQ(Spoken(), (std::vector<Said>{{"观众800001，本月盲盒×3, 赚1", 0},
                                           {"主播，本月盲盒×4, 赚1", 0},
                                           {"观众800001，今日盲盒数量: 0", 0}}));
}

}  // namespace
