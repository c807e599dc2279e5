// The ranking and sign-in list models under QAbstractItemModelTester, from
// empty, with what they refuse and how they show their values.

#include "GifiModel.h"
#include "SignInModel.h"

#include "JsBoundary.h"
#include "LogCapture.h"
#include "QtTestLoop.h"

#include <QAbstractItemModelTester>
#include <QDateTime>

#include <gtest/gtest.h>

namespace {

// Makes indexes past the last row reachable, as a view holding a stale one would.
template <typename Model>
struct Exposed : Model {
    using Model::createIndex;
};

SignInUserData SignIn(std::uint64_t uid, const std::string& name, std::int32_t streak, std::int64_t micros)
{
    SignInUserData record;
    record.user.SetUid(uid);
    record.user.SetUname(name);
    record.streakDays = streak;
    record.lastSignInTimeStamp = micros;
    return record;
}

// Reads beside the rows: a row before the first and at the count, roles
// either side of the table. Each answers an empty value with its ERROR.
template <typename Model>
void ExpectRefusedReads(Exposed<Model>& model)
{
    LogCapture log;
    const int rows = model.rowCount();
    EXPECT_FALSE(model.data(model.createIndex(-1, 0), Qt::UserRole + 1).isValid());
    EXPECT_FALSE(model.data(model.createIndex(rows, 0), Qt::UserRole + 1).isValid());
    EXPECT_EQ(log.Count(LogLevel::Error, "Invalid index"), 2);
    EXPECT_FALSE(model.data(model.index(0, 0), Qt::UserRole).isValid());
    EXPECT_FALSE(model.data(model.index(0, 0), Qt::UserRole + 4).isValid());
    EXPECT_EQ(log.Count(LogLevel::Error, "Invalid role"), 2);
    EXPECT_EQ(model.rowCount(model.index(0, 0)), 0) << "a list has no rows under a row";
}

}  // namespace

TEST(StatisticsModelsTest, RankingRowsAndTheirValueText)
{
    TestApplication();
    Exposed<GifiModel> model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(model.roleNames(), (QHash<int, QByteArray>{{257, "uid"}, {258, "name"}, {259, "value"}}));

    LogCapture log;
    EXPECT_FALSE(model.AddRow(0, "无名", 1.0));
    EXPECT_FALSE(model.AddRow(5, "", 1.0));
    EXPECT_EQ(log.Count(LogLevel::Error, "Invalid name or value"), 2);
    ASSERT_TRUE(model.AddRow(9007199254740993ULL, "大", 12.5));
    ASSERT_TRUE(model.AddRow(7, "三", 3.0));
    ASSERT_TRUE(model.AddRow(8, "负", -3.25));
    ASSERT_TRUE(model.AddRow(9, "零", 0.0));
    ASSERT_EQ(model.rowCount(), 4);
    EXPECT_EQ(model.data(model.index(0, 0), GifiModel::UidRole).toULongLong(), 9007199254740993ULL);
    // The page hands the row's uid to the per-viewer export: exact in JavaScript too.
    JsBoundary js;
    js.Expose(QStringLiteral("ranking"), &model);
    EXPECT_EQ(js.Text(QStringLiteral("ranking.data(ranking.index(0, 0), 257)")), "9007199254740993");
    EXPECT_EQ(model.data(model.index(0, 0), GifiModel::NameRole).toString(), QStringLiteral("大"));

    const struct {
        int type;
        QStringList texts;
    } cases[] = {
        {0, {"12.50", "3.00", "-3.25", "0.00"}},
        {1, {"", "3", "", "0"}},  // pieces are whole; "" is not asked
        {2, {"12.50", "3.00", "-3.25", "0.00"}},
    };
    for (const auto& c : cases) {
        model.SetRankingType(c.type);
        for (int row = 0; row < 4; ++row) {
            if (c.texts[row].isEmpty()) continue;
            EXPECT_EQ(model.data(model.index(row, 0), GifiModel::ValueRole).toString(), c.texts[row]) << c.type;
        }
    }
    model.SetRankingType(3);
    log.Clear();
    EXPECT_FALSE(model.data(model.index(0, 0), GifiModel::ValueRole).isValid());
    EXPECT_TRUE(log.Contains(LogLevel::Error, "Invalid role"));
    model.SetRankingType(1);

    ExpectRefusedReads(model);
}

TEST(StatisticsModelsTest, SignInRowsShowNameStreakAndLocalTime)
{
    TestApplication();
    Exposed<SignInModel> model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(model.roleNames(), (QHash<int, QByteArray>{{257, "name"}, {258, "streak"}, {259, "timestamp"}}));

    LogCapture log;
    EXPECT_FALSE(model.AddRow(SignIn(0, "无号", 1, 1'000'000)));
    EXPECT_FALSE(model.AddRow(SignIn(1, "负", -1, 1'000'000)));
    EXPECT_FALSE(model.AddRow(SignIn(2, "零时", 1, 0)));
    EXPECT_EQ(log.Count(LogLevel::Error, "Invalid sign-in model data"), 3);

    const std::int64_t when = 1'775'000'123'456'789;  // microseconds
    ASSERT_TRUE(model.AddRow(SignIn(30, "签到", 0, when)));
    ASSERT_TRUE(model.AddRow(SignIn(31, "", 4, when)));
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.data(model.index(0, 0), SignInModel::NameRole).toString(), QStringLiteral("签到"));
    EXPECT_EQ(model.data(model.index(1, 0), SignInModel::NameRole).toString(), QStringLiteral("31"));
    EXPECT_EQ(model.data(model.index(0, 0), SignInModel::StreakRole), QVariant(0));
    EXPECT_EQ(model.data(model.index(1, 0), SignInModel::StreakRole), QVariant(4));
    const QDateTime shown = model.data(model.index(0, 0), SignInModel::TimestampRole).toDateTime();
    EXPECT_EQ(shown.toMSecsSinceEpoch(), when / 1000);
    EXPECT_EQ(shown.timeSpec(), Qt::LocalTime);

    ExpectRefusedReads(model);
}
