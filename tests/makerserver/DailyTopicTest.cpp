// Daily topics: the manager against the loopback maker stand-in, and the
// list model under QAbstractItemModelTester.

#include "AccountManager.h"
#include "DailyTopicManager.h"
#include "DailyTopicModel.h"
#include "LogCapture.h"
#include "PoolBarrier.h"
#include "PumpEventsUntil.h"
#include "SharedThreadPool.h"
#include "StandInMakerServer.h"

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QPointer>
#include <QSignalSpy>

#include <gtest/gtest.h>
#include <boost/asio/post.hpp>

#include <atomic>
#include <memory>
#include <vector>

using namespace std::chrono_literals;
using Answer = StandInMakerServer::Answer;

namespace {

QCoreApplication& App()
{
    static int argc = 1;
    static char name[] = "daily_topic_tests";
    static char* argv[] = {name, nullptr};
    static auto* app = new QCoreApplication(argc, argv);
    return *app;
}

// Collects Qt warnings (the model tester reports through them).
struct QtWarnings {
    QtWarnings()
    {
        previous = qInstallMessageHandler(&Handler);
        Messages().clear();
    }
    ~QtWarnings() { qInstallMessageHandler(previous); }
    static QStringList& Messages()
    {
        static QStringList messages;
        return messages;
    }
    static void Handler(QtMsgType type, const QMessageLogContext&, const QString& text)
    {
        if (type != QtDebugMsg && type != QtInfoMsg) Messages().append(text);
    }
    QtMessageHandler previous;
};

QStringList Rows(const DailyTopicModel* model)
{
    QStringList rows;
    for (int row = 0; model && row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row);
        rows << model->data(index, DailyTopicModel::TopicRole).toString() + "/" +
                    model->data(index, DailyTopicModel::InspirationRole).toString();
    }
    return rows;
}

class DailyTopicTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        ASSERT_TRUE(client_.Init(maker_.Host(), maker_.Port(), maker_.PublicKeyPem(), maker_.AppToken()));
    }

    // Loads for `uid` and waits until the manager stops loading.
    void Load(const QString& uid)
    {
        manager_.loadTopics(uid);
        ASSERT_TRUE(PumpEventsUntil([&] { return !manager_.isLoading(); }));
    }

    StandInMakerServer maker_;
    AccountManager client_{AccountManager::WaitLimits{}};
    // Long enough for a loaded machine to answer; the silent case waits it out.
    DailyTopicManager manager_{client_, 2s};
    LogCapture log_;
};

}  // namespace

TEST_F(DailyTopicTest, AnswersBecomeTopicsOrErrors)
{
    const struct {
        const char* name;
        Answer answer;
        QStringList rows;
        QString error;
        LogLevel level;
        const char* logPart;
    } cases[] = {
        {"good",
         Answer::Payload(
             200, "ok",
             R"({"topics":[{"topic":"A","inspiration":"B"},{"topic":"夜聊","inspiration":"聊聊今天"}],"x":1})"),
         {"A/B", "夜聊/聊聊今天"},
         "",
         LogLevel::Info,
         "Successfully loaded 2 topics"},
        {"data as a JSON string",
         Answer::Payload(200, "ok", R"("{\"topics\":[{\"topic\":\"S\",\"inspiration\":\"T\"}]}")"),
         {"S/T"},
         "",
         LogLevel::Info,
         "Successfully loaded 1 topics"},
        {"malformed elements skipped",
         Answer::Payload(200, "ok", R"({"topics":[{"topic":"A","inspiration":"B"},{"topic":"only"},5]})"),
         {"A/B"},
         "",
         LogLevel::Info,
         "Successfully loaded 1 topics"},
        {"wrong type keeps what came before",
         Answer::Payload(200, "ok",
                         R"({"topics":[{"topic":"A","inspiration":"B"},{"topic":7,"inspiration":"x"},)"
                         R"({"topic":"C","inspiration":"D"}]})"),
         {"A/B"},
         "",
         LogLevel::Error,
         "Failed to parse topics JSON: "},
        {"empty list",
         Answer::Payload(200, "ok", R"({"topics":[]})"),
         {},
         "返回的话题列表为空",
         LogLevel::Warning,
         "Received empty topics list"},
        {"no topics key",
         Answer::Payload(200, "ok", R"({"other":[]})"),
         {},
         "返回的话题列表为空",
         LogLevel::Warning,
         "Received empty topics list"},
        {"not JSON",
         Answer::Payload(200, "ok", R"("not json")"),
         {},
         "返回的话题列表为空",
         LogLevel::Error,
         "Failed to parse topics JSON: "},
        {"server error",
         Answer::Payload(500, "busy"),
         {},
         "加载失败: busy",
         LogLevel::Error,
         "Failed to load topics: busy"},
        {"no answer", Answer::Silent(), {}, "加载失败", LogLevel::Error, "Failed to load topics: No response"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        maker_.ClearRequests();
        maker_.Script("topic", c.answer);
        manager_.clearTopics();
        log_.Clear();
        QSignalSpy loaded(&manager_, &DailyTopicManager::topicsLoaded);

        Load("42");
        ASSERT_EQ(maker_.Requests().size(), 1u);
        EXPECT_EQ(maker_.Requests()[0].action, "topic");
        EXPECT_EQ(maker_.Requests()[0].uid, 42u);
        EXPECT_EQ(manager_.hasData(), !c.rows.isEmpty());
        EXPECT_EQ(manager_.errorMessage(), c.error);
        EXPECT_EQ(log_.CountContaining(c.level, c.logPart), 1) << log_.Dump();
        if (!c.rows.isEmpty()) {
            ASSERT_EQ(loaded.count(), 1);
            EXPECT_EQ(loaded[0][0].value<QObject*>(), manager_.currentModel());
            EXPECT_EQ(Rows(manager_.currentModel()), c.rows);
        } else {
            EXPECT_EQ(loaded.count(), 0);
        }
    }
    EXPECT_TRUE(log_.Contains(LogLevel::Error, "GetDailyTopic request timeout"));
}

TEST_F(DailyTopicTest, UidMustBeAnUnsignedDecimalNumber)
{
    for (const QString& uid : {QString(), QStringLiteral("abc"), QStringLiteral("-1"), QStringLiteral("12a"),
                               QStringLiteral("18446744073709551616")}) {
        SCOPED_TRACE(uid.toStdString());
        QSignalSpy loading(&manager_, &DailyTopicManager::isLoadingChanged);
        log_.Clear();
        manager_.loadTopics(uid);
        EXPECT_EQ(loading.count(), 2);  // on, then off at once
        EXPECT_FALSE(manager_.isLoading());
        EXPECT_EQ(manager_.errorMessage(), "无效的 UID 格式");
        EXPECT_TRUE(log_.Contains(LogLevel::Error, "Invalid UID format"));
    }
    EXPECT_TRUE(maker_.Requests().empty());

    maker_.Script("topic", Answer::Payload(200, "ok", R"({"topics":[]})"));
    Load("0");
    ASSERT_EQ(maker_.Requests().size(), 1u);
    EXPECT_EQ(maker_.Requests()[0].uid, 0u);
}

TEST_F(DailyTopicTest, LoadedListIsKeptUntilCleared)
{
    maker_.Script("topic", Answer::Payload(200, "ok", R"({"topics":[{"topic":"A","inspiration":"B"}]})"));
    Load("7");
    QPointer<DailyTopicModel> first = manager_.currentModel();
    ASSERT_TRUE(first);

    QSignalSpy loaded(&manager_, &DailyTopicManager::topicsLoaded);
    QSignalSpy loading(&manager_, &DailyTopicManager::isLoadingChanged);
    manager_.loadTopics("7");  // answered at once from the kept list
    ASSERT_EQ(loaded.count(), 1);
    EXPECT_EQ(loaded[0][0].value<QObject*>(), first.data());
    EXPECT_EQ(loading.count(), 0);
    EXPECT_EQ(maker_.Requests().size(), 1u);

    manager_.clearTopics();
    EXPECT_EQ(first->rowCount(), 0);
    EXPECT_FALSE(manager_.hasData());
    EXPECT_TRUE(manager_.errorMessage().isEmpty());

    maker_.Script("topic", Answer::Payload(200, "ok", R"({"topics":[{"topic":"C","inspiration":"D"}]})"));
    Load("7");
    EXPECT_EQ(maker_.Requests().size(), 2u);
    ASSERT_NE(manager_.currentModel(), first.data());
    EXPECT_EQ(Rows(manager_.currentModel()), QStringList{"C/D"});
    EXPECT_EQ(manager_.currentModel()->parent(), &manager_);
    // The replaced model goes through the event loop.
    EXPECT_TRUE(PumpEventsUntil([&] { return first.isNull(); }));
}

// Loads waiting for a silent server hold no thread of the shared worker pool:
// with more loads pending than the pool has threads, other work still runs.
TEST_F(DailyTopicTest, PendingLoadsLeaveTheWorkerPoolFree)
{
    maker_.Script("topic", Answer::Silent());
    std::vector<std::unique_ptr<DailyTopicManager>> managers;
    for (int i = 0; i < 6; ++i) {
        managers.push_back(std::make_unique<DailyTopicManager>(client_, 1500ms));
        managers.back()->loadTopics("1");
    }
    ASSERT_TRUE(maker_.WaitForRequests(6, 5s));

    std::atomic<bool> ran{false};
    boost::asio::post(GetSharedThreadPool(), [&] { ran = true; });
    ASSERT_TRUE(PumpEventsUntil([&] { return ran.load(); }));
    for (const auto& manager : managers) EXPECT_TRUE(manager->isLoading());

    ASSERT_TRUE(PumpEventsUntil([&] {
        for (const auto& manager : managers)
            if (manager->isLoading()) return false;
        return true;
    }));
    for (const auto& manager : managers) EXPECT_EQ(manager->errorMessage(), "加载失败");
}

// An answer that comes after its manager is gone reaches nothing.
TEST_F(DailyTopicTest, AnswerAfterTheManagerIsGoneIsDropped)
{
    maker_.Script("topic", Answer::Payload(200, "ok", R"({"topics":[{"topic":"A","inspiration":"B"}]})").After(300ms));
    {
        DailyTopicManager shortLived(client_, 5s);
        shortLived.loadTopics("1");
        ASSERT_TRUE(maker_.WaitForRequests(1, 5s));
    }
    ASSERT_TRUE(
        PumpEventsUntil([&] { return log_.Contains(LogLevel::Debug, "Request successful: code=200, message=ok"); }));
    // The answer would reach this thread from the pool as a queued call.
    ASSERT_TRUE(WaitBehindPool(GetSharedThreadPool(), 4));
    ASSERT_TRUE(PumpPostedEvents());
    EXPECT_FALSE(log_.Contains(LogLevel::Info, "Successfully loaded 1 topics")) << log_.Dump();
}

TEST(DailyTopicModelTest, RolesAndIndexesUnderTheModelTester)
{
    App();
    QtWarnings warnings;
    DailyTopicModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
    EXPECT_EQ(model.rowCount(), 0);

    model.setTopics({{"A", "B"}, {"C", "D"}});
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.rowCount(model.index(0)), 0);  // a list: no children
    EXPECT_EQ(model.roleNames(), (QHash<int, QByteArray>{{257, "topic"}, {258, "inspiration"}}));
    EXPECT_EQ(model.data(model.index(1), 257).toString(), "C");
    EXPECT_EQ(model.data(model.index(1), 258).toString(), "D");
    EXPECT_FALSE(model.data(model.index(0), 259).isValid());
    EXPECT_FALSE(model.data(model.index(0), Qt::DisplayRole).isValid());
    EXPECT_FALSE(model.data(model.index(2), 257).isValid());  // row == row count
    EXPECT_FALSE(model.data(model.index(-1), 257).isValid());
    EXPECT_FALSE(model.data(QModelIndex(), 257).isValid());

    model.clear();
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_TRUE(warnings.Messages().isEmpty()) << warnings.Messages().join("\n").toStdString();
}
