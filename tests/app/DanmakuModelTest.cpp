// The live danmaku list fed from worker threads, and the stored-danmaku list,
// both under QAbstractItemModelTester from empty.

#include "DanmakuModel.h"
#include "DanmakuRecordModel.h"

#include "LogCapture.h"
#include "QtTestLoop.h"

#include <QAbstractItemModelTester>
#include <QDateTime>
#include <QThread>
#include <QTime>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Makes indexes past the last row reachable, as a view holding a stale one would.
template <typename Model>
struct Exposed : Model {
    using Model::createIndex;
};

QString Row(const QAbstractItemModel& model, int row, int role)
{
    return model.data(model.index(row, 0), role).toString();
}

// Records on which thread each notification arrives, and reads the model
// from inside it (which would hang if the model held its lock there).
struct NotificationProbe {
    explicit NotificationProbe(DanmakuModel& model)
    {
        const auto check = [this, &model] {
            if (QThread::currentThread() != model.thread()) ++offThread;
            model.rowCount();
            if (model.rowCount() > 0) model.data(model.index(0, 0), DanmakuModel::IdRole);
        };
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, &model, [this, check] {
            check();
            ++inserted;
        });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, &model, [this, check] {
            check();
            ++removed;
        });
        QObject::connect(&model, &DanmakuModel::messageAdded, &model, [this, check] {
            check();
            ++added;
        });
        QObject::connect(&model, &DanmakuModel::messagesCleared, &model, [this, check] {
            check();
            ++cleared;
        });
    }
    std::atomic<int> offThread{0};
    std::atomic<int> inserted{0};
    std::atomic<int> removed{0};
    std::atomic<int> added{0};
    std::atomic<int> cleared{0};
};

}  // namespace

TEST(DanmakuModelTest, WorkerAdditionsKeepTheNewestHundredOnTheModelThread)
{
    TestApplication();
    DanmakuModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    NotificationProbe probe(model);

    // Two workers, each adding in its own order; the list ends newest first.
    constexpr int kPerWorker = 60;
    std::vector<std::thread> workers;
    for (int w = 0; w < 2; ++w) {
        workers.emplace_back([&model, w] {
            for (int i = 0; i < kPerWorker; ++i)
                model.addMessage(QStringLiteral("user%1").arg(w), QStringLiteral("%1-%2").arg(w).arg(i), w + 1);
        });
    }
    for (auto& worker : workers) worker.join();
    EXPECT_EQ(model.rowCount(), 0) << "worker additions wait for the model's thread";

    ASSERT_TRUE(PumpEventsUntil([&] { return probe.added == 2 * kPerWorker; }));
    EXPECT_EQ(model.rowCount(), DanmakuModel::kMaxRows);
    EXPECT_EQ(probe.inserted, 2 * kPerWorker);
    EXPECT_EQ(probe.removed, 2 * kPerWorker - DanmakuModel::kMaxRows) << "one row removed per addition past 100";
    EXPECT_EQ(probe.offThread, 0);

    // Ids run 1..120 in the order the additions reached the model: newest on top.
    for (int row = 0; row < model.rowCount(); ++row)
        EXPECT_EQ(model.data(model.index(row, 0), DanmakuModel::IdRole).toInt(), 2 * kPerWorker - row);
    // Each worker's own rows stay in its order.
    for (int w = 0; w < 2; ++w) {
        int previous = kPerWorker;
        for (int row = 0; row < model.rowCount(); ++row) {
            const QStringList parts = Row(model, row, DanmakuModel::TextRole).split('-');
            if (parts[0].toInt() != w) continue;
            EXPECT_LT(parts[1].toInt(), previous);
            previous = parts[1].toInt();
            EXPECT_EQ(Row(model, row, DanmakuModel::UserRole), QStringLiteral("user%1").arg(w));
            EXPECT_EQ(model.data(model.index(row, 0), DanmakuModel::TypeRole).toInt(), w + 1);
        }
    }
}

TEST(DanmakuModelTest, RowsIdsClearingAndBadRequests)
{
    TestApplication();
    LogCapture log;
    Exposed<DanmakuModel> model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    NotificationProbe probe(model);

    const QString before = QTime::currentTime().toString("hh:mm");
    model.addMessage("甲", "第一条", 0);
    model.addMessage("乙", "第二条", 3);
    const QString after = QTime::currentTime().toString("hh:mm");
    ASSERT_EQ(model.rowCount(), 2) << "additions on the model's thread apply at once";
    EXPECT_EQ(Row(model, 0, DanmakuModel::UserRole), "乙");
    EXPECT_EQ(Row(model, 0, DanmakuModel::TextRole), "第二条");
    EXPECT_EQ(model.data(model.index(0, 0), DanmakuModel::TypeRole).toInt(), 3);
    EXPECT_EQ(model.data(model.index(1, 0), DanmakuModel::IdRole).toInt(), 1);
    const QString time = Row(model, 0, DanmakuModel::TimeRole);
    EXPECT_TRUE(time == before || time == after) << time.toStdString();

    EXPECT_EQ(model.roleNames(), DanmakuModel::DanmakuRoleNames());
    EXPECT_EQ(model.roleNames().value(257), "user");
    EXPECT_EQ(model.roleNames().value(261), "id");

    // Out-of-range rows: invalid without a log line; an unknown role warns.
    log.Clear();
    EXPECT_FALSE(model.data(model.index(-1, 0), DanmakuModel::UserRole).isValid());
    EXPECT_FALSE(model.data(model.createIndex(2, 0), DanmakuModel::UserRole).isValid());
    EXPECT_EQ(log.CountContaining(LogLevel::Warning, ""), 0);
    EXPECT_FALSE(model.data(model.index(0, 0), 262).isValid());
    EXPECT_TRUE(log.Contains(LogLevel::Warning, "DanmakuModel::data: Unknown role requested")) << log.Dump();

    // Clearing from another thread lands on the model's thread; ids go on.
    std::thread([&] { model.clearMessages(); }).join();
    ASSERT_TRUE(PumpEventsUntil([&] { return probe.cleared == 1; }));
    EXPECT_EQ(model.rowCount(), 0);
    model.addMessage("丙", "第三条", 1);
    EXPECT_EQ(model.data(model.index(0, 0), DanmakuModel::IdRole).toInt(), 3);
    EXPECT_EQ(probe.offThread, 0);
}

TEST(DanmakuModelTest, InstanceFirstReachedByAWorkerStillLivesOnTheApplicationThread)
{
    auto& app = TestApplication();
    DanmakuModel* fromWorker = nullptr;
    std::thread([&] { fromWorker = DanmakuModel::Instance(); }).join();
    ASSERT_NE(fromWorker, nullptr);
    EXPECT_EQ(fromWorker, DanmakuModel::Instance());
    EXPECT_EQ(fromWorker->thread(), app.thread());
    EXPECT_EQ(fromWorker->parent(), nullptr);
}

TEST(DanmakuRecordModelTest, StoredRowsShowLocalMinutesAndNoGuardFlag)
{
    TestApplication();
    LogCapture log;
    Exposed<DanmakuRecordModel> model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);

    // 23:59:30 local time today, in microseconds since 1970.
    const QDateTime local(QDate::currentDate(), QTime(23, 59, 30), Qt::LocalTime);
    const std::int64_t micros = local.toMSecsSinceEpoch() * 1000 + 123;
    DanmakuData record;
    record.timeStamp = micros;
    record.sender.SetUname("观众");
    record.content = "晚安";
    DanmakuData second = record;
    second.content = "再见";

    EXPECT_TRUE(model.SetRecords({record, second}));
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(Row(model, 0, DanmakuModel::UserRole), "观众");
    EXPECT_EQ(Row(model, 1, DanmakuModel::TextRole), "再见");
    EXPECT_EQ(Row(model, 0, DanmakuModel::TimeRole), "23:59");
    const QVariant type = model.data(model.index(0, 0), DanmakuModel::TypeRole);
    EXPECT_EQ(type.typeId(), QMetaType::Bool);
    EXPECT_FALSE(type.toBool());
    EXPECT_EQ(model.data(model.index(0, 0), DanmakuModel::IdRole).toInt(),
              static_cast<int>(static_cast<std::uint32_t>(micros)));
    EXPECT_EQ(model.roleNames(), DanmakuModel::DanmakuRoleNames());

    log.Clear();
    EXPECT_FALSE(model.data(model.createIndex(2, 0), DanmakuModel::UserRole).isValid());
    EXPECT_EQ(log.CountContaining(LogLevel::Warning, ""), 0);
    EXPECT_FALSE(model.data(model.index(0, 0), 262).isValid());
    EXPECT_TRUE(log.Contains(LogLevel::Warning, "DanmakuRecordModel::data: Unknown role requested"));

    EXPECT_TRUE(model.SetRecords({}));
    EXPECT_EQ(model.rowCount(), 0);
}
