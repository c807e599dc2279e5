// The statistics facade over a seeded history database: totals and rankings
// of local days and months (rows on both sides of midnights and of clock
// changes), sign-ins, stored danmaku, the asynchronous answers on the GUI
// thread, and an unopenable database. The same program runs under two time
// zones (see CMakeLists.txt); expectations are built from local times.

#include "DataBaseShow.h"

#include "BilibiliConfig.h"
#include "DataBase.h"
#include "EncryptorUtil.h"
#include "Endpoints.h"
#include "EntityPool.h"
#include "HeldWriteLock.h"
#include "LiveMessageFeeder.h"
#include "LogCapture.h"
#include "ManualClock.h"
#include "OlderHistoryFile.h"
#include "PoolProbe.h"
#include "ProcessingMessageThreadPool.h"
#include "QtTestLoop.h"
#include "ScopedClock.h"
#include "SettingsTestSupport.h"
#include "SharedThreadPool.h"
#include "StandInPlatform.h"
#include "StoringDanmakuCommand.h"
#include "WaitUntil.h"

#include <nlohmann/json.hpp>

#include <QDateTime>
#include <QJSEngine>
#include <QThread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// Microseconds since 1970 of a local wall-clock time.
std::int64_t At(int year, int month, int day, int hour, int minute = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute)).toMSecsSinceEpoch() * 1000;
}
// The first microsecond of a local day, and the last one before it.
std::int64_t Midnight(int year, int month, int day)
{
    return QDate(year, month, day).startOfDay().toMSecsSinceEpoch() * 1000;
}
std::int64_t JustBefore(int year, int month, int day) { return Midnight(year, month, day) - 1; }

// "uid name value" per row, in model order.
std::vector<std::string> Rows(const QAbstractItemModel* model)
{
    std::vector<std::string> rows;
    if (!model) return rows;
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, 0);
        QStringList cells;
        for (int role = Qt::UserRole + 1; role <= Qt::UserRole + 3; ++role) {
            const QVariant value = model->data(index, role);
            cells << (value.metaType().id() == QMetaType::QDateTime
                          ? QString::number(value.toDateTime().toMSecsSinceEpoch())
                          : value.toString());
        }
        rows.push_back(cells.join(' ').toStdString());
    }
    return rows;
}

std::vector<std::string> Rows(std::unique_ptr<GifiModel> model) { return Rows(model.get()); }

// For rankings whose entries all tie: their order is free.
std::vector<std::string> Sorted(std::vector<std::string> rows)
{
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Everything the facade emits, in order, with the thread it came on.
class Answers {
public:
    explicit Answers(DataBaseShow& show)
    {
        QObject::connect(&show, &DataBaseShow::loadingStarted, &context_, [this] { Note("started"); });
        QObject::connect(&show, &DataBaseShow::loadingFinished, &context_, [this] {
            Note("finished");
            ++finished;
        });
        QObject::connect(&show, &DataBaseShow::giftModelReady, &context_,
                         [this](GifiModel* model, int period, int type, QDate date) {
                             Keep(model, fmt::format("gift {} {} {}", period, type, Iso(date)));
                         });
        QObject::connect(&show, &DataBaseShow::blindBoxModelReady, &context_,
                         [this](GifiModel* model, int period, int type, QDate date) {
                             Keep(model, fmt::format("blindBox {} {} {}", period, type, Iso(date)));
                         });
        QObject::connect(&show, &DataBaseShow::signInModelReady, &context_,
                         [this](SignInModel* model) { Keep(model, "signIn"); });
        QObject::connect(
            &show, &DataBaseShow::danmakuRecordModelReady, &context_,
            [this](DanmakuRecordModel* model, QDate date) { Keep(model, fmt::format("danmaku {}", Iso(date))); });
        QObject::connect(&show, &DataBaseShow::giftStatsReady, &context_,
                         [this](double value, int quantity, int period, QDate date) {
                             Note(fmt::format("giftStats {} {} {} {}", value, quantity, period, Iso(date)));
                         });
        QObject::connect(
            &show, &DataBaseShow::blindBoxStatsReady, &context_,
            [this](double value, int quantity, double profit, int period, QDate date) {
                Note(fmt::format("blindBoxStats {} {} {} {} {}", value, quantity, profit, period, Iso(date)));
            });
        QObject::connect(&show, &DataBaseShow::readFailed, &context_, [this](QString kind, int period, QDate date) {
            Note(fmt::format("readFailed {} {} {}", kind.toStdString(), period, Iso(date)));
        });
    }

    // The answers other than loadingStarted and loadingFinished, sorted.
    std::vector<std::string> Answered() const
    {
        std::vector<std::string> answered;
        for (const std::string& event : events)
            if (event != "started" && event != "finished") answered.push_back(event);
        std::sort(answered.begin(), answered.end());
        return answered;
    }

    bool WaitForFinished(int count)
    {
        return PumpEventsUntil([&] { return finished >= count; }, std::chrono::seconds(30));
    }

    std::vector<std::string> events;
    // The models handed over, in order, with their event and their rows read
    // on arrival.
    std::vector<std::unique_ptr<QObject>> models;
    std::vector<std::pair<std::string, std::vector<std::string>>> modelRows;
    int finished = 0;
    int offGuiThread = 0;
    int notOwnedByQml = 0;
    int modelsOffGuiThread = 0;

private:
    static std::string Iso(const QDate& date) { return date.toString(Qt::ISODate).toStdString(); }

    void Note(const std::string& event)
    {
        if (QThread::currentThread() != QCoreApplication::instance()->thread()) ++offGuiThread;
        events.push_back(event);
    }

    void Keep(QAbstractItemModel* model, const std::string& event)
    {
        Note(event);
        if (model) {
            if (QJSEngine::objectOwnership(model) != QJSEngine::JavaScriptOwnership) ++notOwnedByQml;
            if (model->thread() != QCoreApplication::instance()->thread()) ++modelsOffGuiThread;
        }
        modelRows.emplace_back(event, Rows(model));
        models.emplace_back(model);  // no engine here to collect it
    }

    QObject context_;
};

class DataBaseShowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApplication();
        static std::uint64_t nextRoom = 7000;
        room_ = ++nextRoom;
        BilibiliConfig::GetInstance().SetRoomId(room_);
        ASSERT_TRUE(DataBase::GetInstance().CreateTables());
        ASSERT_TRUE(DataBase::GetInstance().CommitPending());  // the shell writes into them
    }

    // Rows are written through the sqlcipher shell, as another program
    // would, in one transaction when the test calls Write.
    void Sql(const std::string& statement) { script_ += statement; }
    void Write()
    {
        const std::string script = std::string(".timeout 10000\nPRAGMA key = '") + SettingsTest::kHistoryKey +
                                   "';\nBEGIN;\n" + script_ + "COMMIT;\n";
        script_.clear();
        ASSERT_EQ(SettingsTest::RunShell("sqlcipher", SettingsTest::WorkDir() / DataBase::kFileName, script), "");
    }

    void Gift(std::int64_t at, std::uint64_t uid, const std::string& name, std::int32_t price, std::int32_t count)
    {
        Sql(fmt::format("INSERT INTO gifts_{} VALUES ({}, '礼物', {}, {}, '{}', {});\n", room_, at, price, count, name,
                        uid));
    }

    void BlindBox(std::int64_t at, std::uint64_t uid, const std::string& name, std::int32_t price,
                  std::int32_t boxPrice, std::int32_t count)
    {
        Sql(fmt::format("INSERT INTO blindBox_{} VALUES ({}, '内容', {}, {}, '盲盒', {}, '{}', {});\n", room_, at,
                        price, count, boxPrice, name, uid));
    }

    void Danmaku(std::int64_t at, std::uint64_t uid, const std::string& name, const std::string& content)
    {
        Sql(fmt::format("INSERT INTO danmaku_{} VALUES ({}, '{}', '{}', {});\n", room_, at, content, name, uid));
    }

    void SignIn(std::uint64_t uid, const std::string& name, std::int32_t streak, std::int64_t at)
    {
        Sql(fmt::format("INSERT INTO signInUser_{} VALUES ({}, '{}', {}, {});\n", room_, uid, name, streak, at));
    }

    // Gifts on both sides of the midnight between 31 March and 1 April.
    void SeedGifts()
    {
        Gift(JustBefore(2026, 3, 31), 101, "甲旧", 50000, 2);  // 30 March, last microsecond
        Gift(At(2026, 3, 31, 8), 103, "", 2000, 1);            // no name: listed by uid
        Gift(At(2026, 3, 31, 9), 104, "丁", 1000, 0);          // invalid: no pieces
        Gift(At(2026, 3, 31, 10), 105, "戊", -5, 1);           // invalid: negative price
        Gift(At(2026, 3, 31, 12), 101, "甲", 10000, 2);
        Gift(JustBefore(2026, 4, 1), 102, "乙", 500, 3);
        Gift(Midnight(2026, 4, 1), 101, "甲改", 1000, 1);  // belongs to 1 April only
    }

    void SeedBlindBoxes()
    {
        BlindBox(At(2026, 3, 31, 20), 201, "盒友", 10000, 5000, 2);  // +10 yuan
        BlindBox(At(2026, 3, 31, 21), 201, "盒友", 1000, 5000, 1);   // -4 yuan
        BlindBox(At(2026, 3, 31, 22), 202, "", 20000, 10000, 1);     // +10 yuan, no name
        BlindBox(At(2026, 3, 31, 23), 203, "坏盒", 1000, -1, 1);     // invalid box price
        BlindBox(Midnight(2026, 4, 1), 202, "", 5000, 5000, 4);
    }

    DataBaseShow show_;
    std::uint64_t room_ = 0;

private:
    std::string script_;
};

}  // namespace

// First of the program, before anything opened the history database: a key
// that does not decipher makes it unopenable, and DataBase::GetInstance
// throws. A load then reads nothing: it says so, with no figure and no list.
TEST(DataBaseShowUnopenableTest, AnswersThatNothingWasReadInsteadOfEndingTheProcess)
{
    TestApplication();
    if (std::filesystem::exists(DataBase::kFileName)) GTEST_SKIP() << "the database was opened before this test";
    Endpoints::Get().Set("historyDatabaseKey", "not a cipher text");
    LogCapture log;
    {
        DataBaseShow show;
        const QDate day(2026, 3, 31);
        EXPECT_EQ(show.GetTotalValueOfGift(0, day), 0.0);
        EXPECT_EQ(show.GetTotalQuantityOfBlindBox(1, day), 0);
        std::unique_ptr<GifiModel> ranking(show.GetDataBaseShowGiftModel(0, 0, day));
        ASSERT_TRUE(ranking);
        EXPECT_EQ(ranking->rowCount(), 0);
        std::unique_ptr<SignInModel> signIns(show.GetDataBaseShowSignInModel());
        ASSERT_TRUE(signIns);
        EXPECT_EQ(signIns->rowCount(), 0);

        // Every load finishes; each answers but the first danmaku record
        // load, which the second supersedes.
        Answers answers(show);
        show.LoadGiftDataAsync(0, 0, day);
        show.LoadBlindBoxDataAsync(1, 2, day);
        show.LoadSignInDataAsync();
        show.LoadGiftStatsAsync(0, day);
        show.LoadBlindBoxStatsAsync(1, day);
        show.LoadDanmakuRecordDataAsync(day);
        show.LoadDanmakuRecordDataAsyncByContent(day, QStringLiteral("x"));
        ASSERT_TRUE(answers.WaitForFinished(7));
        EXPECT_EQ(answers.events.size(), 7u * 3 - 1);
        EXPECT_EQ(answers.Answered(), (std::vector<std::string>{
                                          "readFailed BlindBoxRanking 1 2026-03-31",
                                          "readFailed BlindBoxTotals 1 2026-03-31",
                                          "readFailed DanmakuRecord 0 2026-03-31",
                                          "readFailed GiftRanking 0 2026-03-31",
                                          "readFailed GiftTotals 0 2026-03-31",
                                          "readFailed SignIn -1 ",
                                      }));
        EXPECT_TRUE(answers.modelRows.empty());
    }
    EXPECT_GE(log.CountContaining(LogLevel::Error, "failed: database key does not decipher"), 9) << log.Dump();
    Endpoints::Get().Set("historyDatabaseKey", EncryptorUtil::Encrypt(SettingsTest::kHistoryKey));
}

// Another program holds BEGIN EXCLUSIVE on a history file of an earlier
// version (the rollback journal) from before the program opens it: no load
// can read, and none gives a figure or a list for what it could not read;
// once the lock goes, the same loads give the right figures. The program's
// first open of the file must be this test's: it runs in a process of its
// own (CTest entry statistics_tests_locked_older_history).
TEST(DataBaseShowOnLockedOlderFileTest, NoFigureForWhatCouldNotBeReadThenTheRightOnes)
{
    TestApplication();
    if (std::filesystem::exists(DataBase::kFileName))
        GTEST_SKIP() << "the history file was opened before this test: run it alone "
                        "(ctest -R statistics_tests_locked_older_history)";
    constexpr std::uint64_t kRoom = 7600;
    BilibiliConfig::GetInstance().SetRoomId(kRoom);
    {
        // May 2026 as a program of the earlier version stored it: five gifts
        // worth 500.00 yuan, three blind boxes, a sign-in and a danmaku.
        ManualClock clock;
        const ScopedClock installed(clock);
        DataBase earlier(DataBase::kFileName);
        ASSERT_TRUE(earlier.CreateTables());
        const auto at = [&](int day, int hour) {
            clock.SetNow(std::chrono::system_clock::time_point(std::chrono::microseconds(At(2026, 5, day, hour))));
        };
        User viewer;
        viewer.SetUid(800001);
        viewer.SetUname("观众800001");
        for (int day = 1; day <= 5; ++day) {
            at(day, 20);
            ASSERT_TRUE(earlier.AddGift("告白气球", 100000, 1, viewer));
        }
        for (int day = 6; day <= 8; ++day) {
            at(day, 20);
            ASSERT_TRUE(earlier.AddBlindBox("礼物", 2000, 1, "盲盒", 1000, viewer));
        }
        at(8, 21);
        ASSERT_TRUE(earlier.AddDanmaku("晚上好", viewer));
        ASSERT_TRUE(earlier.UpsertSignInUser(viewer, 3));
        ASSERT_TRUE(earlier.CommitPending());
    }
    ASSERT_TRUE(ToRollbackJournal(DataBase::kFileName, SettingsTest::kHistoryKey));
    HeldWriteLock held(DataBase::kFileName, SettingsTest::kHistoryKey, HeldWriteLock::Mode::Exclusive);

    DataBaseShow show;
    const QDate month(2026, 5, 15);
    const QDate day(2026, 5, 8);
    const auto loadAll = [&] {
        show.LoadGiftStatsAsync(1, month);
        show.LoadGiftDataAsync(1, 0, month);
        show.LoadBlindBoxStatsAsync(1, month);
        show.LoadBlindBoxDataAsync(1, 0, month);
        show.LoadSignInDataAsync();
        show.LoadDanmakuRecordDataAsync(day);
    };
    {
        Answers answers(show);
        loadAll();
        ASSERT_TRUE(answers.WaitForFinished(6));
        EXPECT_EQ(answers.Answered(), (std::vector<std::string>{
                                          "readFailed BlindBoxRanking 1 2026-05-15",
                                          "readFailed BlindBoxTotals 1 2026-05-15",
                                          "readFailed DanmakuRecord 0 2026-05-08",
                                          "readFailed GiftRanking 1 2026-05-15",
                                          "readFailed GiftTotals 1 2026-05-15",
                                          "readFailed SignIn -1 ",
                                      }));
        EXPECT_TRUE(answers.modelRows.empty()) << "a list for what could not be read";
    }

    held.Release();
    // Loads that meet the program's own switch of the file after the lock
    // say so too: asked again until one round reads; none is ever a figure
    // of nothing.
    std::vector<std::string> figures;
    std::map<std::string, std::vector<std::string>> lists;
    ASSERT_TRUE(WaitUntil(
        [&] {
            Answers round(show);
            loadAll();
            if (!round.WaitForFinished(6)) return false;
            figures = round.Answered();
            lists.clear();
            for (const auto& [event, rows] : round.modelRows) lists[event] = rows;
            return std::none_of(figures.begin(), figures.end(),
                                [](const std::string& event) { return event.starts_with("readFailed"); });
        },
        std::chrono::seconds(60)));
    EXPECT_EQ(figures, (std::vector<std::string>{
                           "blindBox 1 0 2026-05-15",
                           "blindBoxStats 6 3 3 1 2026-05-15",
                           "danmaku 2026-05-08",
                           "gift 1 0 2026-05-15",
                           "giftStats 500 5 1 2026-05-15",
                           "signIn",
                       }));
    EXPECT_EQ(lists["gift 1 0 2026-05-15"], std::vector<std::string>{"800001 观众800001 500.00"});
    EXPECT_EQ(lists["blindBox 1 0 2026-05-15"], std::vector<std::string>{"800001 观众800001 6.00"});
    EXPECT_EQ(lists["signIn"].size(), 1u);
    EXPECT_EQ(lists["danmaku 2026-05-08"].size(), 1u);
}

TEST_F(DataBaseShowTest, GiftTotalsAndRankingsOfDaysAndMonths)
{
    SeedGifts();
    Write();
    const struct {
        int period;
        QDate date;
        double value;
        int quantity;
        std::vector<std::string> byValue, byQuantity, byProfit;
    } cases[] = {
        {0,
         QDate(2026, 3, 31),
         23.5,
         6,
         {"101 甲 20.00", "103 103 2.00", "102 乙 1.50"},
         {"102 乙 3", "101 甲 2", "103 103 1"},
         {"101 甲 0.00", "102 乙 0.00", "103 103 0.00"}},
        {0, QDate(2026, 4, 1), 1.0, 1, {"101 甲改 1.00"}, {"101 甲改 1"}, {"101 甲改 0.00"}},
        {0, QDate(2026, 3, 30), 100.0, 2, {"101 甲旧 100.00"}, {"101 甲旧 2"}, {"101 甲旧 0.00"}},
        {0, QDate(2026, 4, 2), 0.0, 0, {}, {}, {}},
        // The name of a sender's last row of the period wins.
        {1,
         QDate(2026, 3, 5),
         123.5,
         8,
         {"101 甲 120.00", "103 103 2.00", "102 乙 1.50"},
         {"101 甲 4", "102 乙 3", "103 103 1"},
         {"101 甲 0.00", "102 乙 0.00", "103 103 0.00"}},
        {1, QDate(2026, 4, 30), 1.0, 1, {"101 甲改 1.00"}, {"101 甲改 1"}, {"101 甲改 0.00"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("period {} date {}", c.period, c.date.toString(Qt::ISODate).toStdString()));
        EXPECT_DOUBLE_EQ(show_.GetTotalValueOfGift(c.period, c.date), c.value);
        EXPECT_EQ(show_.GetTotalQuantityOfGift(c.period, c.date), c.quantity);
        EXPECT_EQ(Rows(std::unique_ptr<GifiModel>(show_.GetDataBaseShowGiftModel(c.period, 0, c.date))), c.byValue);
        EXPECT_EQ(Rows(std::unique_ptr<GifiModel>(show_.GetDataBaseShowGiftModel(c.period, 1, c.date))), c.byQuantity);
        EXPECT_EQ(Sorted(Rows(std::unique_ptr<GifiModel>(show_.GetDataBaseShowGiftModel(c.period, 2, c.date)))),
                  c.byProfit);
    }
}

TEST_F(DataBaseShowTest, InvalidRowsAreSkippedAndNamedInRankings)
{
    SeedGifts();
    Write();
    LogCapture log;
    const QDate day(2026, 3, 31);
    EXPECT_DOUBLE_EQ(show_.GetTotalValueOfGift(0, day), 23.5);
    EXPECT_EQ(log.Count(LogLevel::Error, "Invalid data item"), 0) << "totals skip without a word";
    std::unique_ptr<GifiModel>(show_.GetDataBaseShowGiftModel(0, 0, day));
    EXPECT_EQ(log.Count(LogLevel::Error, "Invalid data item"), 2);
    EXPECT_EQ(log.Count(LogLevel::Error, "Invalid name or value"), 0);

    log.Clear();
    std::unique_ptr<GifiModel>(show_.GetDataBaseShowGiftModel(0, 0, QDate(2026, 4, 2)));
    EXPECT_TRUE(log.Contains(LogLevel::Debug, "No data found for the selected period"));
    EXPECT_EQ(show_.GetTotalQuantityOfGift(0, QDate(2026, 4, 2)), 0);
    EXPECT_TRUE(log.Contains(LogLevel::Debug, "No gifts found for the selected period"));
}

// A sender's name is the one of their last valid row, however the names
// before it ran; values stored as NULL read as 0 (a row without pieces is
// invalid) and a NULL name as none.
TEST_F(DataBaseShowTest, RankingNamesAndNullValues)
{
    Gift(At(2026, 5, 10, 8), 401, "甲", 1000, 1);
    Gift(At(2026, 5, 10, 9), 401, "甲乙", 1000, 1);
    Gift(At(2026, 5, 10, 10), 401, "甲", 1000, 1);
    Gift(At(2026, 5, 10, 11), 401, "坏名", 1000, 0);  // invalid: its name is not taken
    Sql(
        fmt::format("INSERT INTO gifts_{0} VALUES ({1}, '礼物', 500, 2, NULL, 402);\n"
                    "INSERT INTO gifts_{0} VALUES ({2}, '礼物', NULL, 1, 'x', 403);\n"
                    "INSERT INTO gifts_{0} VALUES ({3}, '礼物', 1000, NULL, 'y', 404);\n",
                    room_, At(2026, 5, 10, 12), At(2026, 5, 10, 13), At(2026, 5, 10, 14)));
    Write();
    const QDate day(2026, 5, 10);
    EXPECT_DOUBLE_EQ(show_.GetTotalValueOfGift(0, day), 4.0);
    EXPECT_EQ(show_.GetTotalQuantityOfGift(0, day), 6);
    EXPECT_EQ(Rows(std::unique_ptr<GifiModel>(show_.GetDataBaseShowGiftModel(0, 0, day))),
              (std::vector<std::string>{"401 甲 3.00", "402 402 1.00", "403 x 0.00"}));
    EXPECT_EQ(Rows(std::unique_ptr<GifiModel>(show_.GetDataBaseShowGiftModel(1, 1, day))),
              (std::vector<std::string>{"401 甲 3", "402 402 2", "403 x 1"}));
}

TEST_F(DataBaseShowTest, BlindBoxTotalsAndRankings)
{
    SeedBlindBoxes();
    Write();
    const QDate day(2026, 3, 31);
    EXPECT_DOUBLE_EQ(show_.GetTotalValueOfBlindBox(0, day), 41.0);
    EXPECT_EQ(show_.GetTotalQuantityOfBlindBox(0, day), 4);
    EXPECT_DOUBLE_EQ(show_.GetTotalProfitOfBlindBox(0, day), 16.0);
    const auto ranking = [&](int type) {
        return Rows(std::unique_ptr<GifiModel>(show_.GetDataBaseShowBlindBoxModel(0, type, day)));
    };
    EXPECT_EQ(ranking(0), (std::vector<std::string>{"201 盒友 21.00", "202 202 20.00"}));
    EXPECT_EQ(ranking(1), (std::vector<std::string>{"201 盒友 3", "202 202 1"}));
    EXPECT_EQ(ranking(2), (std::vector<std::string>{"202 202 10.00", "201 盒友 6.00"}));

    // The box opened exactly at midnight counts for 1 April and its month only.
    EXPECT_EQ(show_.GetTotalQuantityOfBlindBox(0, QDate(2026, 4, 1)), 4);
    EXPECT_DOUBLE_EQ(show_.GetTotalProfitOfBlindBox(0, QDate(2026, 4, 1)), 0.0);
    EXPECT_EQ(show_.GetTotalQuantityOfBlindBox(1, QDate(2026, 3, 1)), 4);
    EXPECT_EQ(show_.GetTotalQuantityOfBlindBox(1, QDate(2026, 4, 1)), 4);
}

// Days of 23 and 25 hours where the zone changes its clock (America/Los_Angeles
// in 2026); ordinary days elsewhere. A day is never taken as 24 hours.
TEST_F(DataBaseShowTest, DaysAcrossClockChanges)
{
    Gift(At(2026, 3, 8, 23, 30), 1, "春", 1000, 1);
    Gift(At(2026, 3, 9, 0, 30), 2, "春后", 1000, 2);
    Gift(At(2026, 11, 1, 23, 30), 3, "秋", 1000, 4);
    Gift(At(2026, 11, 2, 0, 30), 4, "秋后", 1000, 8);
    Write();
    const std::pair<QDate, int> days[] = {
        {QDate(2026, 3, 8), 1}, {QDate(2026, 3, 9), 2}, {QDate(2026, 11, 1), 4}, {QDate(2026, 11, 2), 8}};
    for (const auto& [date, quantity] : days)
        EXPECT_EQ(show_.GetTotalQuantityOfGift(0, date), quantity) << date.toString(Qt::ISODate).toStdString();
    EXPECT_EQ(show_.GetTotalQuantityOfGift(1, QDate(2026, 11, 30)), 12);

    // The bounds are the zone's own midnights.
    const auto [start, end] = DataBaseShow::GetTimeStampRange(0, QDate(2026, 11, 1));
    EXPECT_EQ(start, Midnight(2026, 11, 1));
    EXPECT_EQ(end, Midnight(2026, 11, 2));
    const auto [decemberStart, decemberEnd] = DataBaseShow::GetTimeStampRange(1, QDate(2026, 12, 31));
    EXPECT_EQ(decemberStart, Midnight(2026, 12, 1));
    EXPECT_EQ(decemberEnd, Midnight(2027, 1, 1));
}

TEST_F(DataBaseShowTest, SumsBeyondThirtyTwoBits)
{
    Gift(At(2026, 2, 10, 12), 106, "大户", 2'000'000'000, 2'000'000'000);
    Gift(At(2026, 2, 11, 12), 106, "大户", 1, 2'000'000'000);
    BlindBox(At(2026, 2, 10, 12), 107, "大盒", 2'000'000'000, 0, 2'000'000'000);
    Write();
    const QDate february(2026, 2, 1);
    EXPECT_DOUBLE_EQ(show_.GetTotalValueOfGift(1, february), 4'000'000'002'000'000.0);
    EXPECT_EQ(show_.GetTotalQuantityOfGift(1, february), INT_MAX) << "clamped, not wrapped";
    EXPECT_EQ(Rows(std::unique_ptr<GifiModel>(show_.GetDataBaseShowGiftModel(1, 1, february))),
              (std::vector<std::string>{"106 大户 4000000000"}));
    EXPECT_DOUBLE_EQ(show_.GetTotalProfitOfBlindBox(1, february), 4'000'000'000'000'000.0);

    Answers answers(show_);
    show_.LoadGiftStatsAsync(1, february);
    ASSERT_TRUE(answers.WaitForFinished(1));
    EXPECT_EQ(answers.events[1], "giftStats 4000000002000000 2147483647 1 2026-02-01");
}

TEST_F(DataBaseShowTest, RefusedPeriodsTypesAndDates)
{
    SeedGifts();
    Write();
    LogCapture log;
    const QDate day(2026, 3, 31);
    std::unique_ptr<GifiModel> model(show_.GetDataBaseShowGiftModel(2, 0, day));
    EXPECT_EQ(model->rowCount(), 0);
    EXPECT_EQ(model->GetRankingType(), 0);
    EXPECT_TRUE(log.Contains(LogLevel::Error, "Invalid selected period: 2"));
    EXPECT_TRUE(log.Contains(LogLevel::Error, "Invalid time stamp range"));
    EXPECT_EQ(show_.GetTotalValueOfGift(2, day), 0.0);

    log.Clear();
    model.reset(show_.GetDataBaseShowGiftModel(0, 3, day));
    EXPECT_EQ(model->rowCount(), 0);
    EXPECT_EQ(model->GetRankingType(), 3);
    EXPECT_TRUE(log.Contains(LogLevel::Error, "Invalid selected ranking type: 3"));
    EXPECT_EQ(show_.GetTotalValueOfGift(0, QDate()), 0.0);
    EXPECT_EQ(DataBaseShow::GetTimeStampRange(-1, day), (std::pair<std::int64_t, std::int64_t>{0, 0}));

    Answers answers(show_);
    show_.LoadGiftStatsAsync(2, day);
    show_.LoadDanmakuRecordDataAsync(QDate());
    ASSERT_TRUE(answers.WaitForFinished(2));
    EXPECT_NE(std::find(answers.events.begin(), answers.events.end(), "giftStats 0 0 2 2026-03-31"),
              answers.events.end());
    ASSERT_EQ(answers.models.size(), 1u);
    EXPECT_EQ(answers.models[0], nullptr) << "an invalid day has no danmaku model";
}

TEST_F(DataBaseShowTest, SignInListsNewestFirstOrLongestStreakFirst)
{
    SignIn(301, "签到甲", 5, At(2026, 3, 1, 10));
    SignIn(302, "", 9, At(2026, 3, 3, 10));
    SignIn(303, "签到丙", 1, At(2026, 3, 2, 10));
    SignIn(304, "坏", -1, At(2026, 3, 4, 10));
    Write();
    LogCapture log;
    const std::vector<std::string> newestFirst =
        Rows(std::unique_ptr<SignInModel>(show_.GetDataBaseShowSignInModel()).get());
    EXPECT_EQ(newestFirst, (std::vector<std::string>{
                               fmt::format("302 9 {}", At(2026, 3, 3, 10) / 1000),
                               fmt::format("签到丙 1 {}", At(2026, 3, 2, 10) / 1000),
                               fmt::format("签到甲 5 {}", At(2026, 3, 1, 10) / 1000),
                           }));
    EXPECT_TRUE(log.Contains(LogLevel::Error, "Failed to add sign-in user: 坏"));

    Answers answers(show_);
    show_.LoadSignInDataAsync();
    ASSERT_TRUE(answers.WaitForFinished(1));
    ASSERT_EQ(answers.modelRows.size(), 1u);
    EXPECT_EQ(answers.modelRows[0].second, (std::vector<std::string>{
                                               fmt::format("302 9 {}", At(2026, 3, 3, 10) / 1000),
                                               fmt::format("签到甲 5 {}", At(2026, 3, 1, 10) / 1000),
                                               fmt::format("签到丙 1 {}", At(2026, 3, 2, 10) / 1000),
                                           }));
    EXPECT_TRUE(log.Contains(LogLevel::Debug, "Loaded 4 sign-in users"));
}

// Each load: loadingStarted at once; later, on the GUI thread, its answer
// with the request echoed and then loadingFinished. Models arrive on the GUI
// thread, owned by the QML engine.
TEST_F(DataBaseShowTest, LoadsAnswerOnTheGuiThread)
{
    SeedGifts();
    SeedBlindBoxes();
    Danmaku(At(2026, 3, 31, 10), 1, "观众", "你好 abc");
    Danmaku(JustBefore(2026, 4, 1), 2, "夜猫", "晚安 100%");
    Danmaku(Midnight(2026, 4, 1), 3, "早起", "新的一天");
    Write();

    Answers answers(show_);
    const QDate day(2026, 3, 31);
    show_.LoadGiftDataAsync(0, 0, day);
    show_.LoadGiftStatsAsync(0, day);
    EXPECT_EQ(answers.events, (std::vector<std::string>{"started", "started"})) << "answers never come inline";
    ASSERT_TRUE(answers.WaitForFinished(2));
    show_.LoadBlindBoxDataAsync(1, 2, QDate(2026, 3, 15));
    show_.LoadBlindBoxStatsAsync(0, day);
    show_.LoadDanmakuRecordDataAsync(day);
    ASSERT_TRUE(answers.WaitForFinished(5));
    // One after the other: a danmaku load would supersede the one before.
    show_.LoadDanmakuRecordDataAsyncByContent(day, QStringLiteral("ABC"));
    ASSERT_TRUE(answers.WaitForFinished(6));
    show_.LoadDanmakuRecordDataAsyncByContent(day, QString());
    ASSERT_TRUE(answers.WaitForFinished(7));

    EXPECT_EQ(answers.offGuiThread, 0);
    EXPECT_EQ(answers.modelsOffGuiThread, 0);
    EXPECT_EQ(answers.notOwnedByQml, 0);
    // Every answer is followed at once by its loadingFinished; the order
    // among loads is free.
    std::vector<std::string> answered;
    ASSERT_EQ(answers.events.size(), 21u);
    for (std::size_t i = 0; i < answers.events.size(); ++i) {
        if (answers.events[i] == "started" || answers.events[i] == "finished") continue;
        ASSERT_LT(i + 1, answers.events.size());
        EXPECT_EQ(answers.events[i + 1], "finished") << answers.events[i];
        answered.push_back(answers.events[i]);
    }
    std::sort(answered.begin(), answered.end());
    EXPECT_EQ(answered, (std::vector<std::string>{
                            "blindBox 1 2 2026-03-15",
                            "blindBoxStats 41 4 16 0 2026-03-31",
                            "danmaku 2026-03-31",
                            "danmaku 2026-03-31",
                            "danmaku 2026-03-31",
                            "gift 0 0 2026-03-31",
                            "giftStats 23.5 6 0 2026-03-31",
                        }));

    // The rows of each model, and of the danmaku models without the sender:
    // the one stamped at midnight belongs to 1 April.
    std::map<std::string, std::vector<std::vector<std::string>>> rows;
    for (const auto& [event, modelRows] : answers.modelRows) {
        std::vector<std::string> shown;
        for (const auto& row : modelRows)
            shown.push_back(event.starts_with("danmaku") ? row.substr(row.find(' ') + 1) : row);
        rows[event].push_back(shown);
    }
    EXPECT_EQ(rows["gift 0 0 2026-03-31"],
              (std::vector<std::vector<std::string>>{{"101 甲 20.00", "103 103 2.00", "102 乙 1.50"}}));
    EXPECT_EQ(rows["blindBox 1 2 2026-03-15"],
              (std::vector<std::vector<std::string>>{{"202 202 10.00", "201 盒友 6.00"}}));
    auto& danmaku = rows["danmaku 2026-03-31"];
    std::sort(danmaku.begin(), danmaku.end());
    EXPECT_EQ(danmaku, (std::vector<std::vector<std::string>>{
                           {"你好 abc 10:00"},
                           {"你好 abc 10:00", "晚安 100% 23:59"},
                           {"你好 abc 10:00", "晚安 100% 23:59"},
                       }));
}

// A read that fails part-way through the period answers like any failed
// load: that it failed, with no figure, never the sum of the rows read
// before the failure nor a zero. The
// failure here is a row the database cannot compute (the gift table is a
// view whose count overflows for one row), as a damaged page or an I/O
// error ends a read in the middle.
TEST_F(DataBaseShowTest, ReadFailingMidwayShowsNoPartialFigure)
{
    Sql(
        fmt::format("DROP TABLE gifts_{0};\n"
                    "CREATE TABLE giftRows_{0} (timeStamp INTEGER PRIMARY KEY, giftName TEXT, giftPrice INTEGER, "
                    "giftCount INTEGER, sendUserName TEXT, sendUserUID INTEGER);\n"
                    "CREATE VIEW gifts_{0} AS SELECT timeStamp, giftName, giftPrice, abs(giftCount) AS giftCount, "
                    "sendUserName, sendUserUID FROM giftRows_{0};\n"
                    "INSERT INTO giftRows_{0} VALUES ({1}, '礼物', 10000, 2, '甲', 101);\n"
                    "INSERT INTO giftRows_{0} VALUES ({2}, '礼物', 500, 3, '乙', 102);\n"
                    "INSERT INTO giftRows_{0} VALUES ({3}, '礼物', 1000, -9223372036854775807 - 1, '丙', 103);\n"
                    "INSERT INTO giftRows_{0} VALUES ({4}, '礼物', 1000, 1, '丁', 104);\n",
                    room_, At(2026, 5, 20, 8), At(2026, 5, 20, 9), At(2026, 5, 20, 10), At(2026, 5, 20, 11)));
    Write();
    LogCapture log;
    const QDate day(2026, 5, 20);
    EXPECT_EQ(show_.GetTotalValueOfGift(0, day), 0.0);
    EXPECT_EQ(show_.GetTotalQuantityOfGift(1, day), 0);
    EXPECT_EQ(Rows(std::unique_ptr<GifiModel>(show_.GetDataBaseShowGiftModel(0, 0, day))), std::vector<std::string>{});

    Answers answers(show_);
    show_.LoadGiftStatsAsync(0, day);
    show_.LoadGiftDataAsync(1, 1, day);
    ASSERT_TRUE(answers.WaitForFinished(2));
    EXPECT_EQ(answers.Answered(),
              (std::vector<std::string>{"readFailed GiftRanking 1 2026-05-20", "readFailed GiftTotals 0 2026-05-20"}));
    EXPECT_TRUE(answers.modelRows.empty());
    EXPECT_GE(log.Count(LogLevel::Error, "Failed to get gifts: integer overflow"), 5) << log.Dump();
}

// A room typed into the main page is stored at once but joined only by
// 连接房间: until then the history file has no tables of it. Its pages show
// what it has, nothing: zeros and empty lists, never "could not be read"
// (which would ask again every 2 s for as long as the page stays open).
TEST_F(DataBaseShowTest, ARoomNeverJoinedHasNothingToShowNotAnUnreadPeriod)
{
    BilibiliConfig::GetInstance().SetRoomId(room_ + 900000);  // typed, not joined: no CreateTables
    LogCapture log;
    const QDate day(2026, 3, 31);
    Answers answers(show_);
    show_.LoadGiftStatsAsync(1, day);
    show_.LoadGiftDataAsync(1, 0, day);
    show_.LoadBlindBoxStatsAsync(0, day);
    show_.LoadBlindBoxDataAsync(0, 2, day);
    show_.LoadSignInDataAsync();
    show_.LoadDanmakuRecordDataAsync(day);
    ASSERT_TRUE(answers.WaitForFinished(6));
    BilibiliConfig::GetInstance().SetRoomId(room_);
    EXPECT_EQ(answers.Answered(), (std::vector<std::string>{
                                      "blindBox 0 2 2026-03-31",
                                      "blindBoxStats 0 0 0 0 2026-03-31",
                                      "danmaku 2026-03-31",
                                      "gift 1 0 2026-03-31",
                                      "giftStats 0 0 1 2026-03-31",
                                      "signIn",
                                  }));
    for (const auto& [event, rows] : answers.modelRows) EXPECT_EQ(rows, std::vector<std::string>{}) << event;
    EXPECT_EQ(log.CountContaining(LogLevel::Error, ""), 0) << log.Dump();
}

// Month loads piled up by quick stepping (twelve requested at once) run
// beside the live path, not on the pool that parses its messages: every
// message arriving meanwhile is run, none dropped, and a task posted to that
// pool starts within 100 ms. Each load reads 300,000 rows (a few hundred
// milliseconds on this machine, more when they run together); on the
// pool's four threads they would hold a task back for rounds of them. The
// bound leaves a wide margin over the few milliseconds such a task waits on
// a free pool of a busy machine. Of loads of one kind only the newest
// answers; each load still ends with loadingFinished.
TEST_F(DataBaseShowTest, PiledUpMonthLoadsLeaveTheParsingPoolFree)
{
    const auto [start, end] = DataBaseShow::GetTimeStampRange(1, QDate(2026, 7, 1));
    constexpr int kRows = 300'000;
    Sql(
        fmt::format("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n LIMIT {0}) "
                    "INSERT INTO gifts_{1} SELECT {2} + i * {3}, '礼物', 100 + i % 7 * 1000, 1 + i % 5, "
                    "'观众' || (i % 500), 1000 + i % 500 FROM n;\n",
                    kRows, room_, start, (end - start) / kRows));
    Write();
    EntityPool::GetInstance().SetCreator(BiliApiUtil::LiveCommand::Danmu,
                                         [] { return std::make_shared<StoringDanmakuCommand>(); });
    ProcessingMessageThreadPool& parsing = ProcessingMessageThreadPool::GetInstance();
    const std::uint64_t droppedBefore = parsing.DroppedCount();
    const std::uint64_t executedBefore = StoringDanmakuCommand::Executed();

    Answers answers(show_);
    PoolProbe probe(GetSharedThreadPool());
    LiveMessageFeeder feeder(1000);
    const QDate july(2026, 7, 14);
    for (int i = 0; i < 6; ++i) {
        show_.LoadGiftDataAsync(1, i % 2, july);
        show_.LoadGiftStatsAsync(1, july);
    }
    const bool loaded = answers.WaitForFinished(12);
    const std::uint64_t sent = feeder.Stop();
    probe.Stop();
    const bool ran = WaitUntil([&] { return StoringDanmakuCommand::Executed() - executedBefore >= sent; });
    EntityPool::GetInstance().SetCreator(BiliApiUtil::LiveCommand::Danmu, {});

    ASSERT_TRUE(loaded);
    EXPECT_EQ(parsing.DroppedCount() - droppedBefore, 0u);
    EXPECT_TRUE(ran) << StoringDanmakuCommand::Executed() - executedBefore << " of " << sent << " messages run";
    EXPECT_GT(probe.Tasks(), 0u);
    EXPECT_LT(probe.MaxDelay(), std::chrono::milliseconds(100))
        << std::chrono::duration_cast<std::chrono::milliseconds>(probe.MaxDelay()).count() << " ms";

    EXPECT_EQ(std::count(answers.events.begin(), answers.events.end(), "started"), 12);
    EXPECT_EQ(answers.finished, 12);
    std::vector<std::string> answered;
    std::copy_if(answers.events.begin(), answers.events.end(), std::back_inserter(answered),
                 [](const std::string& event) { return event != "started" && event != "finished"; });
    std::sort(answered.begin(), answered.end());
    std::int64_t value = 0;
    std::int64_t quantity = 0;
    for (std::int64_t i = 0; i < kRows; ++i) {
        value += (100 + i % 7 * 1000) * (1 + i % 5);
        quantity += 1 + i % 5;
    }
    EXPECT_EQ(answered, (std::vector<std::string>{
                            "gift 1 1 2026-07-14",
                            fmt::format("giftStats {} {} 1 2026-07-14", static_cast<double>(value) / 1000.0, quantity),
                        }));
}

// The guard list the exports read keeps itself current: a fetch that failed
// is tried again for the same room once a minute has passed, and the
// published list then holds the room's guards. (BiliGuardListTest covers
// the rules; this is the facade's list.)
TEST_F(DataBaseShowTest, GuardListIsFetchedAgainAfterAFailure)
{
    ManualClock clock;
    const ScopedClock installed(clock);
    StandInPlatform platform;
    std::atomic<int> asked{0};
    platform.Route("GET", "/xlive/app-room/v2/guardTab/topListNew", [&](const RecordedRequest&) {
        if (++asked == 1) return StandInPlatform::Json({{"code", -352}, {"message", "busy"}});
        const nlohmann::json guard = {
            {"uinfo", {{"uid", 11}, {"base", {{"name", "舰长"}}}, {"medal", {{"guard_level", 3}}}}}};
        return StandInPlatform::Json(
            {{"code", 0}, {"data", {{"list", {guard}}, {"top3", nlohmann::json::array()}, {"info", {{"num", 1}}}}}});
    });
    const auto setOwner = [](std::uint64_t uid) {
        BilibiliConfig::GetInstance().HandleRoomReply(nlohmann::json({{"code", 0}, {"data", {{"uid", uid}}}}).dump());
    };
    LogCapture log;
    setOwner(777);
    DataBaseShow show;
    const bool failed = WaitUntil([&] { return log.Contains(LogLevel::Error, "Guard list API returned error: busy"); });
    // A minute and more on the program's clock, a check every second.
    const bool refreshed = WaitUntil([&] {
        clock.Advance(std::chrono::seconds(10));
        return show.GuardUsers()->contains(11);
    });
    setOwner(0);
    ASSERT_TRUE(failed) << log.Dump();
    ASSERT_TRUE(refreshed) << log.Dump();
    EXPECT_EQ(show.GuardUsers()->at(11).GetGuardLevel(), 3u);
    const auto requests = platform.RequestsFor("/xlive/app-room/v2/guardTab/topListNew");
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) EXPECT_EQ(request.Query("roomid"), std::to_string(room_));
}
