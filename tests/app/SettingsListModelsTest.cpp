#include "BlacklistUids.h"
#include "JsBoundary.h"
#include "MessageDeque.h"
#include "PoolBarrier.h"
#include "RobotHooks.h"
#include "SelectComboModel.h"
#include "SettingComboModel.h"
#include "SettingsManager.h"
#include "SettingsStoreFixture.h"
#include "SharedThreadPool.h"
#include "TextBound.h"
#include "TimedDanmukusModel.h"
#include "UidEntryNoticeWords.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <system_error>

using namespace std::chrono_literals;

namespace {

using nlohmann::json;

class SettingsListModelsTest : public SettingsStoreFixture {
protected:
    // Every change signal of `model` runs a slot that reads settings, as a
    // view bound to other settings would. A slot that ran while the model
    // held the store's (non-recursive) lock would deadlock or fail.
    void ReadSettingsOnEveryChange(QAbstractItemModel* model)
    {
        auto read = [this] {
            try {
                auto& config = Config::GetInstance();
                (void)config.CanSignIn();
                (void)config.GetRandomNormalEntryNoticeWord();
                (void)config.CopyTimedDanmukus();
                ++slotReads_;
            } catch (const std::system_error& e) {
                ++slotFailures_;
                ADD_FAILURE() << "a setting could not be read from a model signal: " << e.what();
            }
        };
        QObject::connect(model, &QAbstractItemModel::rowsAboutToBeInserted, read);
        QObject::connect(model, &QAbstractItemModel::rowsInserted, read);
        QObject::connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, read);
        QObject::connect(model, &QAbstractItemModel::rowsRemoved, read);
        QObject::connect(model, &QAbstractItemModel::modelAboutToBeReset, read);
        QObject::connect(model, &QAbstractItemModel::modelReset, read);
        QObject::connect(model, &QAbstractItemModel::dataChanged, read);
    }

    static QString Text(const QAbstractItemModel& model, int row, int role)
    {
        return model.data(model.index(row, 0), role).toString();
    }

    int slotReads_ = 0;
    int slotFailures_ = 0;
};

TEST_F(SettingsListModelsTest, WordListEditsReachTheStoreAndTheSavedDocument)
{
    std::unique_ptr<SettingComboModel> model(SettingsManager::Instance()->GetNormalEntryNoticeWords());
    model->clearItems();
    QAbstractItemModelTester tester(model.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    ReadSettingsOnEveryChange(model.get());
    auto& stored = Config::GetInstance().GetNormalEntryNoticeWords();

    const std::size_t before = Saves();
    model->appendItem(QStringLiteral("欢迎｛0｝来到直播间｝"));
    model->appendItem(QStringLiteral("{1}{0}来啦"));
    model->appendItem(QStringLiteral("{1}{0}来啦"));  // duplicates are kept
    EXPECT_EQ(log_.Count(LogLevel::Warning, "Item contains full-width braces"), 1);
    EXPECT_EQ(stored, (std::vector<std::string>{"欢迎{0}来到直播间}", "{1}{0}来啦", "{1}{0}来啦"}));
    EXPECT_EQ(Text(*model, 0, SettingComboModel::TextRole), QStringLiteral("欢迎{0}来到直播间}"));

    // setItem stores the text unchanged; an equal text changes nothing to save.
    QList<int> changedRows;
    QObject::connect(model.get(), &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& from, const QModelIndex&, const QList<int>& roles) {
                         EXPECT_EQ(roles, QList<int>{SettingComboModel::TextRole});
                         changedRows << from.row();
                     });
    model->setItem(1, QStringLiteral("｛0｝"));
    model->setItem(1, QStringLiteral("｛0｝"));
    EXPECT_EQ(model->getItem(1), QStringLiteral("｛0｝"));
    EXPECT_EQ(changedRows, (QList<int>{1, 1}));

    model->removeItem(2);
    EXPECT_EQ(Saves() - before, 5u);
    EXPECT_EQ(SavedDocument().at("normalEntryNoticeList"), json({"欢迎{0}来到直播间}", "｛0｝"}));

    // Bad indexes change nothing and save nothing.
    EXPECT_EQ(model->getItem(5), QString());
    model->removeItem(-1);
    model->setItem(2, QStringLiteral("x"));
    EXPECT_EQ(log_.Count(LogLevel::Error, "Invalid index"), 3);
    EXPECT_EQ(model->rowCount(), 2);
    EXPECT_EQ(Saves() - before, 5u);

    // A copy edits the same list; clearing empties it, saved.
    SettingComboModel copy(*model);
    EXPECT_EQ(copy.rowCount(), 2);
    copy.clearItems();
    EXPECT_TRUE(stored.empty());
    EXPECT_EQ(model->rowCount(), 0);
    EXPECT_EQ(SavedDocument().at("normalEntryNoticeList"), json::array());

    EXPECT_GT(slotReads_, 0);
    EXPECT_EQ(slotFailures_, 0);

    // The other two lists are bound to their own store lists.
    std::unique_ptr<SettingComboModel> draw(SettingsManager::Instance()->GetDrawByLotWords());
    std::unique_ptr<SettingComboModel> guard(SettingsManager::Instance()->GetGuardEntryNoticeWords());
    draw->appendItem(QStringLiteral("上上签"));
    guard->appendItem(QStringLiteral("{1}{0}"));
    EXPECT_EQ(Config::GetInstance().GetDrawByLotWords().back(), "上上签");
    EXPECT_EQ(Config::GetInstance().GetGuardEntryNoticeWords().back(), "{1}{0}");
    draw->clearItems();
    guard->clearItems();
}

// A text typed past the bound of a settings text is refused wherever it is
// typed: nothing is stored or saved, and the window is told why.
TEST_F(SettingsListModelsTest, TextsPastTheirBoundAreRefusedAndTheWindowIsTold)
{
    SettingsManager& facade = *SettingsManager::Instance();
    std::unique_ptr<SettingComboModel> words(facade.GetDrawByLotWords());
    words->clearItems();
    words->appendItem(QStringLiteral("短"));
    std::unique_ptr<UidEntryNoticeWords> welcomes(facade.GetUidEntryNoticeWords());
    std::unique_ptr<TimedDanmukusModel> timed(facade.GetTimedDanmukusModel());
    auto& config = Config::GetInstance();
    const QString tooLong(static_cast<int>(TextBound::kMaxSettingText) + 1, QLatin1Char('t'));
    const QString fits(static_cast<int>(TextBound::kMaxSettingText / 3), QChar(0x5B57));  // 字, 3 bytes each

    const struct {
        const char* what;
        std::function<void(const QString&)> type;
        std::function<bool()> stored;  // the text typed is what the store holds
    } edits[] = {
        {"thanks for sharing", [&](const QString& t) { facade.SetThanksShareWord(t); },
         [&] { return config.GetThanksShareWord().size() > 100; }},
        {"AI prompt", [&](const QString& t) { facade.SetOpenAISystemPrompt(t); },
         [&] { return config.GetOpenAISystemPrompt().size() > 100; }},
        {"word appended", [&](const QString& t) { words->appendItem(t); },
         [&] { return config.GetDrawByLotWords().back().size() > 100; }},
        {"word replaced", [&](const QString& t) { words->setItem(0, t); },
         [&] { return config.GetDrawByLotWords().front().size() > 100; }},
        {"viewer's welcome", [&](const QString& t) { welcomes->AddWordByUid(QStringLiteral("5"), t); },
         [&] { return config.GetWordByUid(5).size() > 100; }},
        {"timed danmaku", [&](const QString& t) { timed->AddTimedDanmuku(5, t); },
         [&] { return !config.CopyTimedDanmukus().empty(); }},
    };
    for (const auto& [what, type, stored] : edits) {
        SCOPED_TRACE(what);
        QSignalSpy told(&facade, &SettingsManager::settingTextRefused);
        const std::size_t before = Saves();
        type(tooLong);
        EXPECT_FALSE(stored());
        EXPECT_EQ(Saves(), before);
        ASSERT_EQ(told.count(), 1);
        EXPECT_EQ(told.at(0).at(0).toString(), QString::fromUtf8(SettingsManager::kTextTooLong));
        // A text within the bound is taken.
        type(fits);
        EXPECT_TRUE(stored());
        EXPECT_EQ(told.count(), 1);
    }
}

TEST_F(SettingsListModelsTest, UnboundWordListRefusesEverything)
{
    SettingComboModel model;
    const std::size_t before = Saves();
    EXPECT_FALSE(model.setItems(nullptr));
    EXPECT_EQ(model.rowCount(), 0);
    model.appendItem(QStringLiteral("x"));
    model.removeItem(0);
    model.setItem(0, QStringLiteral("x"));
    model.clearItems();
    EXPECT_EQ(model.getItem(0), QString());
    EXPECT_EQ(log_.Count(LogLevel::Error, "items is nullptr"), 7);
    EXPECT_EQ(Saves(), before);
}

TEST_F(SettingsListModelsTest, ChoiceListStartsWithNoChoice)
{
    SelectComboModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_EQ(Text(model, 0, SelectComboModel::TextRole), QStringLiteral("无选项"));
    EXPECT_EQ(model.getIndex(QStringLiteral("x")), 0);
    model.appendItem(QStringLiteral("a"));
    model.appendItem(QStringLiteral("b"));
    model.appendItem(QStringLiteral("b"));
    EXPECT_EQ(model.getIndex(QStringLiteral("b")), 2);
    EXPECT_EQ(model.rowCount(model.index(0, 0)), 0);
    EXPECT_FALSE(model.data(model.index(1, 0), Qt::DisplayRole).isValid());
}

// Entries, their texts and the outgoing queue's timers move together; a
// period the queue would not arm is refused before it is stored.
TEST_F(SettingsListModelsTest, TimedDanmakuEditsReachTheStoreAndTheQueueTimers)
{
    auto& queue = MessageDeque::GetInstance();
    std::unique_ptr<TimedDanmukusModel> model(SettingsManager::Instance()->GetTimedDanmukusModel());
    while (model->rowCount() > 0) ASSERT_TRUE(model->RemoveTimedDanmuku(0));
    QAbstractItemModelTester tester(model.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    ReadSettingsOnEveryChange(model.get());
    std::atomic<int> fired{0};
    RobotHooks::SetRoomLivingHook([&fired] {
        ++fired;
        return false;
    });

    const std::size_t before = Saves();
    EXPECT_FALSE(model->AddTimedDanmuku(5, QString()));
    EXPECT_TRUE(log_.Contains(LogLevel::Error, "Content cannot be empty"));
    EXPECT_FALSE(model->AddTimedDanmuku(0, QStringLiteral("x")));
    EXPECT_FALSE(model->AddTimedDanmuku(MessageDeque::kMaxTimedMinutes + 1, QStringLiteral("x")));
    EXPECT_EQ(log_.Count(LogLevel::Error, "Invalid minutes or content list"), 2);
    EXPECT_EQ(model->rowCount(), 0);
    EXPECT_EQ(Saves(), before);

    ASSERT_TRUE(model->AddTimedDanmuku(5, QStringLiteral("   ")));  // not trimmed here
    ASSERT_TRUE(model->AddTimedDanmuku(MessageDeque::kMaxTimedMinutes, QStringLiteral("每天见")));
    ASSERT_EQ(model->rowCount(), 2);
    const int first = model->data(model->index(0, 0), TimedDanmukusModel::IdRole).toInt();
    const int second = model->data(model->index(1, 0), TimedDanmukusModel::IdRole).toInt();
    EXPECT_LT(first, second);
    EXPECT_EQ(queue.RunningTimedDanmukus(), (std::vector<std::int32_t>{first, second}));
    EXPECT_EQ(model->data(model->index(0, 0), TimedDanmukusModel::MinutesRole).toUInt(), 5u);
    EXPECT_EQ(model->data(model->index(0, 0), TimedDanmukusModel::ContentRole).toStringList(), QStringList{"   "});

    // Texts: trimmed, never emptied, never the last one removed.
    EXPECT_FALSE(model->AddContent(0, QStringLiteral("   ")));
    EXPECT_TRUE(model->AddContent(0, QStringLiteral("  关注主播  ")));
    EXPECT_TRUE(model->UpdateContent(0, 0, QStringLiteral(" 点点关注 ")));
    EXPECT_FALSE(model->UpdateContent(0, 9, QStringLiteral("x")));
    EXPECT_TRUE(log_.Contains(LogLevel::Warning, "TimedDanmuku content index 9 out of range"));
    EXPECT_FALSE(model->RemoveContent(1, 0));
    EXPECT_TRUE(log_.Contains(LogLevel::Warning, "TimedDanmuku must contain at least one content"));
    EXPECT_TRUE(model->RemoveContent(0, 1));
    EXPECT_EQ(model->data(model->index(0, 0), TimedDanmukusModel::ContentRole).toStringList(), QStringList{"点点关注"});
    EXPECT_FALSE(model->AddContent(7, QStringLiteral("x")));
    EXPECT_FALSE(model->UpdateTimedDanmukuMinutes(0, 0));
    EXPECT_FALSE(model->UpdateTimedDanmukuMinutes(0, MessageDeque::kMaxTimedMinutes + 1));
    EXPECT_EQ(log_.Count(LogLevel::Error, "Invalid minutes"), 2);
    EXPECT_FALSE(model->RemoveTimedDanmuku(2));
    EXPECT_EQ(log_.Count(LogLevel::Error, "Invalid index"), 2);

    json saved = SavedDocument().at("timedDanmukus");
    EXPECT_EQ(saved,
              json::parse(R"([{"content":["点点关注"],"minutes":5},{"content":["每天见"],"minutes":100000000}])"));

    // A new period counts from the moment it is set: 3 minutes into the
    // 5-minute period, 10 minutes from now; the old expiry never comes.
    TestClock().Advance(3min);
    ASSERT_TRUE(model->UpdateTimedDanmukuMinutes(0, 10));
    EXPECT_EQ(SavedDocument().at("timedDanmukus").at(0).at("minutes"), 10);
    TestClock().Advance(9min);
    // A due timer would ask whether the room is live on the worker pool.
    ASSERT_TRUE(WaitBehindPool(GetSharedThreadPool(), 4));
    EXPECT_EQ(fired, 0);
    TestClock().Advance(1min);
    EXPECT_TRUE(PumpEventsUntil([&] { return fired == 1; }, std::chrono::seconds(30)));

    // Removal cancels the timer of that entry only.
    ASSERT_TRUE(model->RemoveTimedDanmuku(0));
    EXPECT_EQ(queue.RunningTimedDanmukus(), (std::vector<std::int32_t>{second}));
    ASSERT_TRUE(model->RemoveTimedDanmuku(0));
    EXPECT_TRUE(queue.RunningTimedDanmukus().empty());
    EXPECT_EQ(SavedDocument().at("timedDanmukus"), json::array());

    EXPECT_GT(slotReads_, 0);
    EXPECT_EQ(slotFailures_, 0);
    RobotHooks::SetRoomLivingHook(nullptr);
}

TEST_F(SettingsListModelsTest, PerViewerWordsKeepTheirOwnCopy)
{
    for (const auto& [uid, word] : std::vector(Config::GetInstance().GetUidEntryNoticeWords().begin(),
                                               Config::GetInstance().GetUidEntryNoticeWords().end())) {
        Config::GetInstance().RemoveWordByUid(uid);
    }
    std::unique_ptr<UidEntryNoticeWords> model(SettingsManager::Instance()->GetUidEntryNoticeWords());
    QAbstractItemModelTester tester(model.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    ReadSettingsOnEveryChange(model.get());

    const std::size_t before = Saves();
    EXPECT_FALSE(model->AddWordByUid(QStringLiteral("42"), QString()));
    EXPECT_TRUE(log_.Contains(LogLevel::Warning, "Entry notice word cannot be empty"));
    ASSERT_TRUE(model->AddWordByUid(QStringLiteral("18446744073709551615"), QStringLiteral("欢迎老板")));
    ASSERT_TRUE(model->AddWordByUid(QStringLiteral("42"), QStringLiteral("你好呀")));
    EXPECT_EQ(Saves() - before, 2u);
    EXPECT_EQ(SavedDocument().at("uidEntryNoticeMap"), json({{"42", "你好呀"}, {"18446744073709551615", "欢迎老板"}}));
    EXPECT_EQ(model->data(model->index(0, 0), UidEntryNoticeWords::UidRole).value<quint64>(), 18446744073709551615ULL);
    EXPECT_EQ(model->data(model->index(1, 0), UidEntryNoticeWords::WordRole).toString(), QStringLiteral("你好呀"));
    EXPECT_EQ(model->GetWordByUid(QStringLiteral("42")), QStringLiteral("你好呀"));
    EXPECT_EQ(model->GetWordByUid(QStringLiteral("43")), QString());
    EXPECT_TRUE(log_.Contains(LogLevel::Warning, "No entry notice word found for UID: 43"));

    // Another model: the store already has 42; its copy shows both.
    UidEntryNoticeWords other;
    EXPECT_EQ(other.rowCount(), 2);
    EXPECT_FALSE(other.AddWordByUid(QStringLiteral("42"), QStringLiteral("别的")));
    EXPECT_TRUE(log_.Contains(LogLevel::Warning, "UID already exists: 42"));

    // Removal trusts the row only when it holds the uid.
    ASSERT_TRUE(model->RemoveWordByUid(QStringLiteral("42"), 0));
    EXPECT_EQ(model->rowCount(), 1);
    EXPECT_EQ(Config::GetInstance().GetWordByUid(42), "");
    EXPECT_FALSE(model->RemoveWordByUid(QStringLiteral("42"), 0));
    EXPECT_TRUE(log_.Contains(LogLevel::Warning, "UID does not exist in model: 42"));
    // The other copy still shows 42: removing it there drops only its row.
    const std::size_t saves = Saves();
    EXPECT_TRUE(other.RemoveWordByUid(QStringLiteral("42"), 5));
    EXPECT_EQ(Saves(), saves);
    EXPECT_EQ(SavedDocument().at("uidEntryNoticeMap"), json({{"18446744073709551615", "欢迎老板"}}));

    EXPECT_GT(slotReads_, 0);
    EXPECT_EQ(slotFailures_, 0);
}

TEST_F(SettingsListModelsTest, BlacklistKeepsItsOwnCopy)
{
    for (const auto uid : std::vector(Config::GetInstance().GetBlacklistUids().begin(),
                                      Config::GetInstance().GetBlacklistUids().end())) {
        Config::GetInstance().RemoveBlacklistUid(uid);
    }
    Config::GetInstance().AddBlacklistUid(20);
    Config::GetInstance().AddBlacklistUid(10);
    Config::GetInstance().AddBlacklistUid(42);
    std::unique_ptr<BlacklistUids> model(SettingsManager::Instance()->GetBlacklistUidsModel());
    QAbstractItemModelTester tester(model.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    ReadSettingsOnEveryChange(model.get());
    auto uidAt = [&](const QAbstractItemModel& m, int row) {
        return m.data(m.index(row, 0), BlacklistUids::UidRole).value<quint64>();
    };
    ASSERT_EQ(model->rowCount(), 3);
    EXPECT_EQ(uidAt(*model, 0), 10u);
    EXPECT_EQ(uidAt(*model, 2), 42u);

    BlacklistUids other;  // made before the next addition
    const std::size_t before = Saves();
    EXPECT_TRUE(model->AddUid(QStringLiteral("5")));
    EXPECT_FALSE(model->AddUid(QStringLiteral("5")));
    EXPECT_TRUE(log_.Contains(LogLevel::Warning, "UID already exists in blacklist: 5"));
    EXPECT_EQ(uidAt(*model, 3), 5u);  // appended, not sorted in
    EXPECT_TRUE(Config::GetInstance().IsUidInBlacklist(5));
    EXPECT_EQ(other.rowCount(), 3);
    EXPECT_EQ(BlacklistUids().rowCount(), 4);

    // Row 0 holds 10, not 42: the row holding 42 goes.
    ASSERT_TRUE(model->RemoveUid(QStringLiteral("42"), 0));
    EXPECT_EQ(model->rowCount(), 3);
    EXPECT_EQ(uidAt(*model, 0), 10u);
    EXPECT_FALSE(model->RemoveUid(QStringLiteral("42"), 2));
    EXPECT_TRUE(log_.Contains(LogLevel::Warning, "UID does not exist in blacklist: 42"));
    EXPECT_EQ(Saves() - before, 2u);
    EXPECT_EQ(SavedDocument().at("blacklistUids"), json({5, 10, 20}));

    EXPECT_GT(slotReads_, 0);
    EXPECT_EQ(slotFailures_, 0);
}

}  // namespace

TEST_F(SettingsListModelsTest, ListsResetWhenTheSettingsAreLoadedAgain)
{
    // A login loads another document into the store the models read live:
    // every model resets across the load, a failed load included.
    auto& config = Config::GetInstance();
    std::unique_ptr<SettingComboModel> words(SettingsManager::Instance()->GetDrawByLotWords());
    std::unique_ptr<TimedDanmukusModel> timed(SettingsManager::Instance()->GetTimedDanmukusModel());
    const json start = {
        {"drawByLotList", json::array()}, {"timedDanmukus", json::array()}, {"robotAuthorizationCode", "C"}};
    ASSERT_TRUE(config.LoadFromJson(start));
    QAbstractItemModelTester wordsTester(words.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    QAbstractItemModelTester timedTester(timed.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    ReadSettingsOnEveryChange(words.get());
    ReadSettingsOnEveryChange(timed.get());
    QSignalSpy wordsReset(words.get(), &QAbstractItemModel::modelReset);
    QSignalSpy timedReset(timed.get(), &QAbstractItemModel::modelReset);

    const json loaded = {
        {"drawByLotList", {"大吉", "中吉", "小吉"}},
        {"timedDanmukus", {{{"content", {"关注"}}, {"minutes", 5}}, {{"content", "点赞"}, {"minutes", 7}}}},
        {"robotAuthorizationCode", "C"}};
    ASSERT_TRUE(config.LoadFromJson(loaded));
    EXPECT_EQ(wordsReset.count(), 1);
    EXPECT_EQ(timedReset.count(), 1);
    EXPECT_EQ(words->rowCount(), 3);
    EXPECT_EQ(Text(*words, 2, SettingComboModel::TextRole), QStringLiteral("小吉"));
    EXPECT_EQ(timed->rowCount(), 2);
    EXPECT_EQ(timed->data(timed->index(1, 0), TimedDanmukusModel::MinutesRole).toUInt(), 7u);

    // A load with a mistyped word list: the other lists change all the same.
    const json broken = {{"drawByLotList", {"一"}}, {"normalEntryNoticeList", {1}}, {"robotAuthorizationCode", "C"}};
    EXPECT_TRUE(config.LoadFromJson(broken));
    EXPECT_EQ(wordsReset.count(), 2);
    EXPECT_EQ(words->rowCount(), 1);
    EXPECT_EQ(slotFailures_, 0);

    ASSERT_TRUE(config.LoadFromJson(start));
    EXPECT_EQ(timed->rowCount(), 0);
    EXPECT_EQ(timedReset.count(), 3);
}

// The pages hand uids over and read them back through JavaScript, which
// holds whole numbers exactly only up to 2^53: uids beyond it cross as
// decimal text, and text that is no uid is refused with nothing stored.
TEST_F(SettingsListModelsTest, UidsCrossIntoJavaScriptAsExactText)
{
    for (const auto& [uid, word] : std::vector(Config::GetInstance().GetUidEntryNoticeWords().begin(),
                                               Config::GetInstance().GetUidEntryNoticeWords().end())) {
        Config::GetInstance().RemoveWordByUid(uid);
    }
    for (const auto uid : std::vector(Config::GetInstance().GetBlacklistUids().begin(),
                                      Config::GetInstance().GetBlacklistUids().end())) {
        Config::GetInstance().RemoveBlacklistUid(uid);
    }
    std::unique_ptr<BlacklistUids> blacklist(SettingsManager::Instance()->GetBlacklistUidsModel());
    std::unique_ptr<UidEntryNoticeWords> words(SettingsManager::Instance()->GetUidEntryNoticeWords());
    JsBoundary js;
    js.Expose(QStringLiteral("blacklist"), blacklist.get());
    js.Expose(QStringLiteral("words"), words.get());

    for (const std::uint64_t uid : {18446744073709551615ULL, 9007199254740993ULL}) {
        const QString text = QString::number(uid);
        SCOPED_TRACE(text.toStdString());
        const QString quoted = u'"' + text + u'"';
        EXPECT_TRUE(js.Bool(QStringLiteral("blacklist.AddUid(%1)").arg(quoted)));
        EXPECT_TRUE(js.Bool(QStringLiteral("words.AddWordByUid(%1, '老板好')").arg(quoted)));
        EXPECT_TRUE(Config::GetInstance().IsUidInBlacklist(uid));
        EXPECT_EQ(Config::GetInstance().GetWordByUid(uid), "老板好");
        EXPECT_EQ(js.Text(QStringLiteral("words.GetWordByUid(%1)").arg(quoted)), "老板好");

        // A row's uid goes back exactly as the row gave it.
        for (const char* model : {"blacklist", "words"}) {
            const QString row = QStringLiteral("%1.data(%1.index(0, 0), 257)").arg(QLatin1String(model));
            EXPECT_EQ(js.Text(row), text.toStdString()) << model;
        }
        EXPECT_TRUE(js.Bool(QStringLiteral("blacklist.RemoveUid(blacklist.data(blacklist.index(0, 0), 257), 0)")));
        EXPECT_TRUE(js.Bool(QStringLiteral("words.RemoveWordByUid(words.data(words.index(0, 0), 257), 0)")));
        EXPECT_FALSE(Config::GetInstance().IsUidInBlacklist(uid));
        EXPECT_TRUE(Config::GetInstance().GetUidEntryNoticeWords().empty());
    }

    const std::size_t before = Saves();
    for (const char* refused :
         {"", " 1", "1 ", "+1", "-1", "1e3", "1.0", "0x10", "18446744073709551616", "99999999999999999999", "１２"}) {
        SCOPED_TRACE(refused);
        const QString quoted = u'"' + QString::fromUtf8(refused) + u'"';
        EXPECT_FALSE(js.Bool(QStringLiteral("blacklist.AddUid(%1)").arg(quoted)));
        EXPECT_FALSE(js.Bool(QStringLiteral("words.AddWordByUid(%1, 'x')").arg(quoted)));
        EXPECT_FALSE(js.Bool(QStringLiteral("blacklist.RemoveUid(%1, 0)").arg(quoted)));
        EXPECT_FALSE(js.Bool(QStringLiteral("words.RemoveWordByUid(%1, 0)").arg(quoted)));
        EXPECT_EQ(js.Text(QStringLiteral("words.GetWordByUid(%1)").arg(quoted)), "");
    }
    EXPECT_EQ(Saves(), before);
    EXPECT_EQ(blacklist->rowCount(), 0);
    EXPECT_EQ(words->rowCount(), 0);
    EXPECT_TRUE(Config::GetInstance().GetBlacklistUids().empty());
}
