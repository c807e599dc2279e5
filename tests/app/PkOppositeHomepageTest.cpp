// The PK opponent object: its getters before and after a PK, the rank model
// for the window, and data handed over from a worker thread.

#include "JsBoundary.h"
#include "LogCapture.h"
#include "PkOppositeHomepage.h"
#include "QtTestLoop.h"

#include <gtest/gtest.h>
#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <memory>
#include <thread>

namespace {

User Viewer(std::uint64_t uid, const std::string& name, std::uint32_t contribution, std::uint32_t guard)
{
    User user(uid, name, guard, 30, 0, 0, "https://face/" + name, 0);
    user.SetContribution(contribution);
    return user;
}

User Anchor(std::uint64_t uid, const std::string& name, std::uint32_t fans, std::uint32_t guards)
{
    return User(uid, name, 0, 0, fans, guards, "https://face/anchor", 0);
}

}  // namespace

// The PK page shows the opponent's "ID:" and reads the rank's uids through
// JavaScript: decimal text, exact beyond 2^53.
TEST(PkOppositeHomepageTest, UidsCrossIntoJavaScriptAsExactText)
{
    TestApplication();
    PkOppositeHomepage page;
    page.SetOppositeUser(Anchor(18446744073709551615ULL, "对手", 1, 1));
    page.SetOppositeAnchorAudiences({Viewer(9007199254740993ULL, "甲", 5, 0)});
    std::unique_ptr<OppositeAnchorAudiencesRank> rank(page.GetOppositeAnchorAudiencesRank());
    JsBoundary js;
    js.Expose(QStringLiteral("pk"), &page);
    js.Expose(QStringLiteral("rank"), rank.get());
    EXPECT_EQ(js.Text(QStringLiteral("'ID: ' + pk.GetOppositeUserUid()")), "ID: 18446744073709551615");
    EXPECT_EQ(js.Text(QStringLiteral("rank.data(rank.index(0, 0), 257)")), "9007199254740993");
}

TEST(PkOppositeHomepageTest, GettersAndRankModel)
{
    TestApplication();
    PkOppositeHomepage page;
    EXPECT_EQ(page.GetOppositeUserUid(), QStringLiteral("0"));
    EXPECT_TRUE(page.GetOppositeUserName().isEmpty());
    EXPECT_EQ(page.GetTotalRankcount(), 0u);
    {
        std::unique_ptr<OppositeAnchorAudiencesRank> empty(page.GetOppositeAnchorAudiencesRank());
        QAbstractItemModelTester tester(empty.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
        EXPECT_EQ(empty->rowCount(), 0);
    }

    page.SetOppositeUser(Anchor(5000000001ULL, "对手", 12345, 88));
    page.SetOppositeAnchorAudiences(
        {Viewer(1, "五", 5, 3), Viewer(2, "二十", 20, 1), Viewer(0, "无号", 4000000000u, 0), Viewer(3, "十", 10, 2)});
    EXPECT_EQ(page.GetOppositeUserUid(), QStringLiteral("5000000001"));
    EXPECT_EQ(page.GetOppositeUserName(), QString("对手"));
    EXPECT_EQ(page.GetOppositeUserFanCount(), 12345u);
    EXPECT_EQ(page.GetOppositeUserCaptainCount(), 88u);
    EXPECT_EQ(page.GetOppositeUserFaceUrl(), QString("https://face/anchor"));
    EXPECT_EQ(page.GetOppositeAnchorAudiencesCount(), 4u);
    EXPECT_EQ(page.GetOppositeUserCaptainOnline(), 3u);
    EXPECT_EQ(page.GetOppositeUserAdmiralOnline(), 2u);
    EXPECT_EQ(page.GetTotalRankcount(), 4000000035u);

    // Same uid again: the stored opponent stays, counts included.
    LogCapture log;
    page.SetOppositeUser(Anchor(5000000001ULL, "改名", 1, 1));
    EXPECT_TRUE(log.Contains(LogLevel::Warning, "Repeated opposite user uid"));
    EXPECT_EQ(page.GetOppositeUserFanCount(), 12345u);

    std::unique_ptr<OppositeAnchorAudiencesRank> model(page.GetOppositeAnchorAudiencesRank());
    QAbstractItemModelTester tester(model.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(log.Count(LogLevel::Error, "Invalid name or value"), 1);
    EXPECT_EQ(log.Count(LogLevel::Error, "Failed to add user to opposite anchor audiences rank"), 1);
    ASSERT_EQ(model->rowCount(), 3);
    const auto roles = model->roleNames();
    EXPECT_EQ(roles.size(), 6);
    EXPECT_EQ(roles.value(257), "uid");
    EXPECT_EQ(roles.value(262), "contribution");
    const auto at = [&](int row, int role) { return model->data(model->index(row, 0), role); };
    EXPECT_EQ(at(0, 258).toString(), QString("二十"));  // highest contribution first
    EXPECT_EQ(at(1, 258).toString(), QString("十"));
    EXPECT_EQ(at(2, 258).toString(), QString("五"));
    EXPECT_EQ(at(0, 257).toULongLong(), 2u);
    EXPECT_EQ(at(0, 259).toString(), QString("https://face/二十"));
    EXPECT_EQ(at(0, 260).toUInt(), 30u);
    EXPECT_EQ(at(0, 261).toString(), QString("总督"));
    EXPECT_EQ(at(2, 261).toString(), QString("舰长"));
    EXPECT_EQ(at(0, 262).toUInt(), 20u);

    log.Clear();
    EXPECT_FALSE(at(0, 999).isValid());
    EXPECT_TRUE(log.Contains(LogLevel::Error, "Invalid role 999"));
    EXPECT_FALSE(model->data(QModelIndex(), 258).isValid());
    EXPECT_TRUE(log.Contains(LogLevel::Error, "Invalid index -1"));

    page.ClearOppositeAnchorAudiences();
    EXPECT_EQ(page.GetOppositeAnchorAudiencesCount(), 0u);
}

TEST(PkOppositeHomepageTest, WorkerHandsTheOpponentToTheGuiThread)
{
    TestApplication();
    PkOppositeHomepage* page = PkOppositeHomepage::GetInstance();
    ASSERT_EQ(page->thread(), QCoreApplication::instance()->thread());
    QSignalSpy changed(page, &PkOppositeHomepage::OppositeUserChanged);
    // As the PK start command does it, from a pool thread.
    std::thread worker([page] {
        page->SetOppositeUser(Anchor(77, "对面", 9, 3));
        page->SetOppositeAnchorAudiences({Viewer(5, "甲", 1, 0), Viewer(6, "乙", 2, 0)});
        page->Update();
    });
    worker.join();
    EXPECT_EQ(page->GetOppositeUserUid(), QStringLiteral("0")) << "nothing changes outside the GUI thread";
    ASSERT_TRUE(PumpEventsUntil([&] { return changed.count() == 1; }));
    EXPECT_EQ(page->GetOppositeUserUid(), QStringLiteral("77"));
    EXPECT_EQ(page->GetOppositeAnchorAudiencesCount(), 2u);
    EXPECT_EQ(page->GetTotalRankcount(), 3u);
    ASSERT_TRUE(PumpPostedEvents());
    EXPECT_EQ(changed.count(), 1);
}

// The battle's robot run ended: the page forgets the opponent, also one a
// worker handed over just before the end, and the page reads again.
TEST(PkOppositeHomepageTest, ARunsEndForgetsItsOpponentAfterItsLastHandOver)
{
    TestApplication();
    PkOppositeHomepage* page = PkOppositeHomepage::GetInstance();
    ASSERT_TRUE(PumpPostedEvents());
    QSignalSpy changed(page, &PkOppositeHomepage::OppositeUserChanged);
    std::thread worker([page] {
        page->SetOppositeUser(Anchor(78, "对面", 9, 3));
        page->SetOppositeAnchorAudiences({Viewer(5, "甲", 1, 0)});
        page->Update();
    });
    worker.join();
    page->Forget();  // on the GUI thread, the hand-over still queued
    ASSERT_TRUE(PumpEventsUntil([&] { return changed.count() == 2; }));
    EXPECT_EQ(page->GetOppositeUserUid(), QStringLiteral("0"));
    EXPECT_TRUE(page->GetOppositeUserName().isEmpty());
    EXPECT_EQ(page->GetOppositeAnchorAudiencesCount(), 0u);
    EXPECT_EQ(page->GetTotalRankcount(), 0u);
}
