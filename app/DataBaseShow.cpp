#include "DataBaseShow.h"

#include "AppThread.h"
#include "DataBase.h"
#include "GiftValues.h"
#include "LocalCalendar.h"
#include "Logger.h"
#include "ProfitTypeStrategy.h"
#include "QuantityTypeStrategy.h"
#include "SharedThreadPool.h"
#include "UidFromQml.h"
#include "ValueTypeStrategy.h"

#include <QDesktopServices>
#include <QDir>
#include <QJSEngine>
#include <QMetaMethod>
#include <QThread>
#include <QUrl>

#include <fmt/format.h>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace {

using Range = std::pair<std::int64_t, std::int64_t>;

// Runs `work`; an exception (an unopenable database, say) is logged and
// answered by `fallback`, so no caller and no pool thread ever sees it.
template <typename Work, typename Fallback>
auto Guarded(const char* what, Work&& work, Fallback&& fallback) -> decltype(work())
{
    try {
        return work();
    } catch (const std::exception& e) {
        LOG_ERROR("{} failed: {}", what, e.what());
    } catch (...) {
        LOG_ERROR("{} failed: unknown exception", what);
    }
    return fallback();
}

std::string TextDate(const QDate& date) { return date.toString(Qt::TextDate).toStdString(); }

bool IsValidRange(const Range& range) { return range.first > 0 && range.second > range.first; }

// The database reads include both ends; stamps are whole microseconds, so
// [start, end - 1] is the half-open period.
std::uint64_t First(const Range& range) { return static_cast<std::uint64_t>(range.first); }
std::uint64_t Last(const Range& range) { return static_cast<std::uint64_t>(range.second - 1); }

bool IsValid(const GiftData& row) { return row.giftCount > 0 && row.giftPrice >= 0; }
bool IsValid(const BlindBoxData& row) { return row.giftCount > 0 && row.giftPrice >= 0 && row.originalGiftPrice >= 0; }

double Yuan(std::int64_t thousandths) { return static_cast<double>(thousandths) / 1000.0; }

// A model built on a worker goes to `target` (the GUI thread) before it is
// handed over there.
template <typename Model>
Model* MovedTo(Model* model, QThread* target)
{
    if (model) model->moveToThread(target);
    return model;
}

// A load's answer on its way to the GUI thread. A model is owned on the way:
// when the queued hand-over never runs (the program ends first) it is deleted
// with it instead of being lost.
template <typename Result>
class PendingAnswer {
public:
    explicit PendingAnswer(Result value) : value_(std::move(value)) {}
    Result Take() { return std::move(value_); }

private:
    Result value_;
};

template <typename Model>
class PendingAnswer<Model*> {
public:
    explicit PendingAnswer(Model* model) : model_(model) {}
    Model* Take() { return model_.release(); }

private:
    std::unique_ptr<Model> model_;
};

}  // namespace

DataBaseShow* DataBaseShow::Instance()
{
    static DataBaseShow* const instance = OnAppThread(new DataBaseShow);
    return instance;
}

struct DataBaseShow::ExportLanes {
    using Strand = boost::asio::strand<boost::asio::thread_pool::executor_type>;
    // An export may wait for avatars it lacks: never on the live messages' pool.
    Strand gifts = boost::asio::make_strand(GetBackgroundLane());
    Strand blindBoxes = boost::asio::make_strand(GetBackgroundLane());
};

DataBaseShow::DataBaseShow(QObject* parent)
    : QObject(parent),
      exportLanes_(std::make_shared<ExportLanes>()),
      loads_(std::make_unique<StatisticsLoadLane>())
{
    LOG_DEBUG("DataBaseShow created {}", fmt::ptr(this));
    guardList_->Start();
}

DataBaseShow::~DataBaseShow()
{
    loads_.reset();  // waits for the running loads; their answers die with this object
    guardList_->Stop();
}

// ---- periods ----

std::pair<std::int64_t, std::int64_t> DataBaseShow::GetTimeStampRange(int period, QDate date)
{
    LOG_DEBUG("GetTimeStampRange called with period: {}, date: {}", period, date.toString(Qt::ISODate).toStdString());
    if (period != 0 && period != 1) {
        LOG_ERROR("Invalid selected period: {}", period);
        return {0, 0};
    }
    if (!date.isValid()) {
        LOG_ERROR("Invalid selected date");
        return {0, 0};
    }
    const LocalDate day{date.year(), date.month(), date.day()};
    const LocalCalendar::Period span =
        period == 0 ? LocalCalendar::Days(day, day) : LocalCalendar::Month(day.year, day.month);
    return {span.start, span.end};
}

// ---- reading a period ----

template <typename Row, typename Take>
std::size_t DataBaseShow::ForEachRow(const Range& range, bool senders, Take&& take)
{
    DataBase& db = DataBase::GetInstance();
    std::size_t count = 0;
    if constexpr (std::is_same_v<Row, GiftData>) {
        // The long tables: streamed, never held whole, each value read only
        // when used; the texts stay in the database's row.
        GiftData gift;
        const bool read =
            db.ForEachGift(First(range), Last(range),
                           senders ? GiftRowView::Columns::AmountsAndSenders : GiftRowView::Columns::Amounts,
                           [&](const GiftRowView& row) {
                               ++count;
                               gift.giftPrice = row.GiftPrice();
                               gift.giftCount = row.GiftCount();
                               gift.sender.SetUid(row.SenderUid());
                               take(gift, row.SenderName());
                           });
        // The rows taken so far are part of a period: no figure of them stands.
        if (!read) throw std::runtime_error("the gift rows could not be read");
    } else {
        const auto rows = db.GetBlindBoxes(First(range), Last(range));
        if (!rows) throw std::runtime_error("the blind-box rows could not be read");
        for (const Row& row : *rows) {
            ++count;
            take(row, std::string_view(row.sender.GetUname()));
        }
    }
    return count;
}

// ---- totals ----

template <typename Row>
DataBaseShow::Totals DataBaseShow::SumPeriod(int period, QDate date, bool verbose)
{
    const Range range = GetTimeStampRange(period, date);
    if (!IsValidRange(range)) {
        if (verbose) LOG_ERROR("Invalid time stamp range");
        return {};
    }
    const ValueTypeStrategy value;
    const QuantityTypeStrategy quantity;
    const ProfitTypeStrategy profit;
    Totals totals;
    const std::size_t rows = ForEachRow<Row>(range, false, [&](const Row& row, std::string_view) {
        if (!IsValid(row)) return;
        totals.value = GiftValues::AddClamped(totals.value, value.Amount(row));
        totals.quantity = GiftValues::AddClamped(totals.quantity, quantity.Amount(row));
        totals.profit = GiftValues::AddClamped(totals.profit, profit.Amount(row));
    });
    if (rows == 0 && verbose) {
        if constexpr (std::is_same_v<Row, GiftData>)
            LOG_DEBUG("No gifts found for the selected period");
        else
            LOG_DEBUG("No blind boxes found for the selected period");
    }
    return totals;
}

double DataBaseShow::GetTotalValueOfBlindBox(int selectedPeriod, QDate selectedDate) const
{
    LOG_DEBUG("GetTotalValueOfBlindBox called with period: {}, date: {}", selectedPeriod, TextDate(selectedDate));
    return Guarded(
        "GetTotalValueOfBlindBox",
        [&] { return Yuan(SumPeriod<BlindBoxData>(selectedPeriod, selectedDate, true).value); }, [] { return 0.0; });
}

int DataBaseShow::GetTotalQuantityOfBlindBox(int selectedPeriod, QDate selectedDate) const
{
    LOG_DEBUG("GetTotalQuantityOfBlindBox called with period: {}, date: {}", selectedPeriod, TextDate(selectedDate));
    return Guarded(
        "GetTotalQuantityOfBlindBox",
        [&] { return GiftValues::ToInt32(SumPeriod<BlindBoxData>(selectedPeriod, selectedDate, true).quantity); },
        [] { return 0; });
}

double DataBaseShow::GetTotalProfitOfBlindBox(int selectedPeriod, QDate selectedDate) const
{
    LOG_DEBUG("GetTotalProfitOfBlindBox called with period: {}, date: {}", selectedPeriod, TextDate(selectedDate));
    return Guarded(
        "GetTotalProfitOfBlindBox",
        [&] { return Yuan(SumPeriod<BlindBoxData>(selectedPeriod, selectedDate, true).profit); }, [] { return 0.0; });
}

double DataBaseShow::GetTotalValueOfGift(int selectedPeriod, QDate selectedDate) const
{
    LOG_DEBUG("GetTotalValueOfGift called with period: {}, date: {}", selectedPeriod, TextDate(selectedDate));
    return Guarded(
        "GetTotalValueOfGift", [&] { return Yuan(SumPeriod<GiftData>(selectedPeriod, selectedDate, true).value); },
        [] { return 0.0; });
}

int DataBaseShow::GetTotalQuantityOfGift(int selectedPeriod, QDate selectedDate) const
{
    LOG_DEBUG("GetTotalQuantityOfGift called with period: {}, date: {}", selectedPeriod, TextDate(selectedDate));
    return Guarded(
        "GetTotalQuantityOfGift",
        [&] { return GiftValues::ToInt32(SumPeriod<GiftData>(selectedPeriod, selectedDate, true).quantity); },
        [] { return 0; });
}

// ---- rankings ----

std::unique_ptr<ValueCalculationStrategy> DataBaseShow::CreateRankingStrategy(int type)
{
    switch (type) {
    case 0: return std::make_unique<ValueTypeStrategy>();
    case 1: return std::make_unique<QuantityTypeStrategy>();
    case 2: return std::make_unique<ProfitTypeStrategy>();
    default: return nullptr;
    }
}

template <typename Row>
std::vector<RankingEntry> DataBaseShow::AggregateBySender(const Range& range, const ValueCalculationStrategy& strategy,
                                                          std::size_t& rows)
{
    struct Sum {
        std::int64_t total = 0;
        std::string name;  // as stored in the sender's last row
    };
    std::unordered_map<std::uint64_t, Sum> senders;
    rows = ForEachRow<Row>(range, true, [&](const Row& row, std::string_view name) {
        if (!IsValid(row)) {
            LOG_ERROR("Invalid data item");
            return;
        }
        Sum& sum = senders[row.sender.GetUid()];
        sum.total = GiftValues::AddClamped(sum.total, strategy.Amount(row));
        if (sum.name != name) sum.name.assign(name);  // most rows repeat the name: no copy
    });
    std::vector<RankingEntry> entries;
    entries.reserve(senders.size());
    for (auto& [uid, sum] : senders) {
        // A sender stored without a name is listed by uid.
        std::string name = sum.name.empty() ? std::to_string(uid) : std::move(sum.name);
        entries.push_back(
            RankingEntry{uid, std::move(name), static_cast<double>(sum.total) / strategy.UnitsPerShown()});
    }
    // Highest first; equal totals in uid order.
    std::sort(entries.begin(), entries.end(), [](const RankingEntry& a, const RankingEntry& b) {
        return a.value != b.value ? a.value > b.value : a.uid < b.uid;
    });
    return entries;
}

template <typename Row>
GifiModel* DataBaseShow::BuildRankingModel(int period, int type, QDate date)
{
    auto model = std::make_unique<GifiModel>();
    const Range range = GetTimeStampRange(period, date);
    if (!IsValidRange(range)) {
        LOG_ERROR("Invalid time stamp range");
        return model.release();
    }
    model->SetRankingType(type);
    const auto strategy = CreateRankingStrategy(type);
    if (!strategy) {
        LOG_ERROR("Invalid selected ranking type: {}", type);
        return model.release();
    }
    std::size_t rows = 0;
    const std::vector<RankingEntry> entries = AggregateBySender<Row>(range, *strategy, rows);
    if (rows == 0) LOG_DEBUG("No data found for the selected period");
    for (const RankingEntry& entry : entries) {
        if (!model->AddRow(entry.uid, entry.name, entry.value))
            LOG_ERROR("Failed to add model: {}, {}, {}", entry.uid, entry.name, entry.value);
    }
    return model.release();
}

GifiModel* DataBaseShow::GetDataBaseShowBlindBoxModel(int selectedPeriod, int selectedRankingType, QDate selectedDate)
{
    LOG_DEBUG("GetDataBaseShowBlindBoxModel called with period: {}, ranking type: {}, date: {}", selectedPeriod,
              selectedRankingType, TextDate(selectedDate));
    return Guarded(
        "GetDataBaseShowBlindBoxModel",
        [&] { return BuildRankingModel<BlindBoxData>(selectedPeriod, selectedRankingType, selectedDate); },
        [] { return new GifiModel; });
}

GifiModel* DataBaseShow::GetDataBaseShowGiftModel(int selectedPeriod, int selectedRankingType, QDate selectedDate)
{
    LOG_DEBUG("GetDataBaseShowGiftModel called with period: {}, ranking type: {}, date: {}", selectedPeriod,
              selectedRankingType, TextDate(selectedDate));
    return Guarded(
        "GetDataBaseShowGiftModel",
        [&] { return BuildRankingModel<GiftData>(selectedPeriod, selectedRankingType, selectedDate); },
        [] { return new GifiModel; });
}

// ---- sign-ins and danmaku ----

SignInModel* DataBaseShow::BuildSignInModel(bool newestFirst)
{
    auto read = DataBase::GetInstance().GetAllSignInUsers();
    if (!read) throw std::runtime_error("the sign-ins could not be read");
    std::vector<SignInUserData>& rows = *read;
    if (newestFirst) {
        std::stable_sort(rows.begin(), rows.end(), [](const SignInUserData& a, const SignInUserData& b) {
            return a.lastSignInTimeStamp > b.lastSignInTimeStamp;
        });
    } else {
        std::stable_sort(rows.begin(), rows.end(),
                         [](const SignInUserData& a, const SignInUserData& b) { return a.streakDays > b.streakDays; });
    }
    auto model = std::make_unique<SignInModel>();
    for (const SignInUserData& row : rows) {
        if (!model->AddRow(row)) LOG_ERROR("Failed to add sign-in user: {}", row.user.GetUname());
    }
    if (rows.empty() && newestFirst) LOG_DEBUG("No sign-in users found");
    if (!newestFirst) LOG_DEBUG("Loaded {} sign-in users", rows.size());
    return model.release();
}

SignInModel* DataBaseShow::GetDataBaseShowSignInModel()
{
    LOG_DEBUG("GetDataBaseShowSignInModel called");
    return Guarded(
        "GetDataBaseShowSignInModel", [] { return BuildSignInModel(true); }, [] { return new SignInModel; });
}

DanmakuRecordModel* DataBaseShow::BuildDanmakuRecordModel(QDate date, const std::string* content)
{
    const Range range = GetTimeStampRange(0, date);
    if (!IsValidRange(range)) return nullptr;
    DataBase& db = DataBase::GetInstance();
    auto model = std::make_unique<DanmakuRecordModel>();
    auto rows = content ? db.GetDanmakusByContent(First(range), Last(range), *content)
                        : db.GetDanmakus(First(range), Last(range));
    if (!rows) throw std::runtime_error("the danmaku could not be read");
    model->SetRecords(*rows);
    return model.release();
}

// ---- asynchronous loads ----

template <typename Result>
std::function<void()> DataBaseShow::AnswerJob(const char* what, std::function<Result()> work,
                                              std::function<void(Result&)> deliver, std::function<void()> failed,
                                              std::function<bool()> wanted)
{
    return [this, what, work = std::move(work), deliver = std::move(deliver), failed = std::move(failed),
            wanted = std::move(wanted)]() mutable {
        // None when the work failed: nothing of it is handed over as an answer.
        std::optional<PendingAnswer<Result>> answer;
        try {
            answer.emplace(work());
        } catch (const std::exception& e) {
            LOG_ERROR("{} failed: {}", what, e.what());
        } catch (...) {
            LOG_ERROR("{} failed: unknown exception", what);
        }
        QMetaObject::invokeMethod(
            this,
            [this, answer = std::move(answer), deliver = std::move(deliver), failed = std::move(failed),
             wanted = std::move(wanted)]() mutable {
                // An answer left here (a model) goes with this functor.
                if (!wanted || wanted()) {
                    if (answer) {
                        Result result = answer->Take();
                        deliver(result);
                    } else {
                        failed();
                    }
                }
                emit loadingFinished();
            },
            Qt::QueuedConnection);
    };
}

template <typename Result>
void DataBaseShow::RunLoad(LoadSlot slot, const char* what, std::function<Result()> work,
                           std::function<void(Result&)> deliver, std::function<void()> failed)
{
    emit loadingStarted();
    const int key = static_cast<int>(slot);
    loads_->Post(
        key,
        [=, this](std::uint64_t ticket) {
            AnswerJob<Result>(what, work, deliver, failed,
                              [this, key, ticket] { return loads_->IsNewest(key, ticket); })();
        },
        [this] {
            QMetaObject::invokeMethod(
                this, [this] { emit loadingFinished(); }, Qt::QueuedConnection);
        });
}

template <typename Result, typename Executor>
void DataBaseShow::RunLoadOn(const Executor& executor, const char* what, std::function<Result()> work,
                             std::function<void(Result&)> deliver, std::function<void()> failed)
{
    emit loadingStarted();
    boost::asio::post(executor, AnswerJob(what, std::move(work), std::move(deliver), std::move(failed)));
}

template <typename Model, typename... Args>
void DataBaseShow::EmitModel(void (DataBaseShow::*signal)(Model*, Args...), Model* model,
                             std::type_identity_t<Args>... args)
{
    if (model) QJSEngine::setObjectOwnership(model, QJSEngine::JavaScriptOwnership);
    const bool listened = isSignalConnected(QMetaMethod::fromSignal(signal));
    emit(this->*signal)(model, args...);
    // No receiver: no engine will ever collect it.
    if (model && !listened) model->deleteLater();
}

std::function<void()> DataBaseShow::ReadFailed(QString kind, int selectedPeriod, QDate selectedDate)
{
    return [this, kind = std::move(kind), selectedPeriod, selectedDate] {
        emit readFailed(kind, selectedPeriod, selectedDate);
    };
}

void DataBaseShow::LoadBlindBoxDataAsync(int selectedPeriod, int selectedRankingType, QDate selectedDate)
{
    QThread* const gui = thread();
    RunLoad<GifiModel*>(
        LoadSlot::BlindBoxRanking, "LoadBlindBoxDataAsync",
        [=] {
            return MovedTo(BuildRankingModel<BlindBoxData>(selectedPeriod, selectedRankingType, selectedDate), gui);
        },
        [=, this](GifiModel*& model) {
            EmitModel(&DataBaseShow::blindBoxModelReady, model, selectedPeriod, selectedRankingType, selectedDate);
        },
        ReadFailed(QStringLiteral("BlindBoxRanking"), selectedPeriod, selectedDate));
}

void DataBaseShow::LoadGiftDataAsync(int selectedPeriod, int selectedRankingType, QDate selectedDate)
{
    QThread* const gui = thread();
    RunLoad<GifiModel*>(
        LoadSlot::GiftRanking, "LoadGiftDataAsync",
        [=] { return MovedTo(BuildRankingModel<GiftData>(selectedPeriod, selectedRankingType, selectedDate), gui); },
        [=, this](GifiModel*& model) {
            EmitModel(&DataBaseShow::giftModelReady, model, selectedPeriod, selectedRankingType, selectedDate);
        },
        ReadFailed(QStringLiteral("GiftRanking"), selectedPeriod, selectedDate));
}

void DataBaseShow::LoadSignInDataAsync()
{
    QThread* const gui = thread();
    RunLoad<SignInModel*>(
        LoadSlot::SignIns, "LoadSignInDataAsync", [=] { return MovedTo(BuildSignInModel(false), gui); },
        [this](SignInModel*& model) { EmitModel(&DataBaseShow::signInModelReady, model); },
        ReadFailed(QStringLiteral("SignIn"), -1, QDate()));
}

void DataBaseShow::LoadBlindBoxStatsAsync(int selectedPeriod, QDate selectedDate)
{
    RunLoad<Totals>(
        LoadSlot::BlindBoxTotals, "LoadBlindBoxStatsAsync",
        [=] { return SumPeriod<BlindBoxData>(selectedPeriod, selectedDate, false); },
        [=, this](Totals& totals) {
            emit blindBoxStatsReady(Yuan(totals.value), GiftValues::ToInt32(totals.quantity), Yuan(totals.profit),
                                    selectedPeriod, selectedDate);
        },
        ReadFailed(QStringLiteral("BlindBoxTotals"), selectedPeriod, selectedDate));
}

void DataBaseShow::LoadGiftStatsAsync(int selectedPeriod, QDate selectedDate)
{
    RunLoad<Totals>(
        LoadSlot::GiftTotals, "LoadGiftStatsAsync",
        [=] { return SumPeriod<GiftData>(selectedPeriod, selectedDate, false); },
        [=, this](Totals& totals) {
            emit giftStatsReady(Yuan(totals.value), GiftValues::ToInt32(totals.quantity), selectedPeriod, selectedDate);
        },
        ReadFailed(QStringLiteral("GiftTotals"), selectedPeriod, selectedDate));
}

void DataBaseShow::LoadDanmakuRecordDataAsync(QDate selectedDate)
{
    QThread* const gui = thread();
    RunLoad<DanmakuRecordModel*>(
        LoadSlot::DanmakuRecords, "LoadDanmakuRecordDataAsync",
        [=] { return MovedTo(BuildDanmakuRecordModel(selectedDate, nullptr), gui); },
        [=, this](DanmakuRecordModel*& model) {
            EmitModel(&DataBaseShow::danmakuRecordModelReady, model, selectedDate);
        },
        ReadFailed(QStringLiteral("DanmakuRecord"), 0, selectedDate));
}

void DataBaseShow::LoadDanmakuRecordDataAsyncByContent(QDate selectedDate, QString content)
{
    QThread* const gui = thread();
    RunLoad<DanmakuRecordModel*>(
        LoadSlot::DanmakuRecords, "LoadDanmakuRecordDataAsyncByContent",
        [=, text = content.toStdString()] { return MovedTo(BuildDanmakuRecordModel(selectedDate, &text), gui); },
        [=, this](DanmakuRecordModel*& model) {
            EmitModel(&DataBaseShow::danmakuRecordModelReady, model, selectedDate);
        },
        ReadFailed(QStringLiteral("DanmakuRecord"), 0, selectedDate));
}

// ---- picture exports ----

void DataBaseShow::RunExport(GiftPictureExport::Kind kind, GiftPictureExport::Mode mode,
                             GiftPictureExport::Request request)
{
    using Kind = GiftPictureExport::Kind;
    const bool gifts = kind == Kind::Gift;
    const char* const what = gifts ? "Gift picture export" : "Blind-box picture export";
    const auto work = [=, this]() -> bool {
        GiftPictureExport run(kind, mode, request, GetTimeStampRange(request.selectedPeriod, request.selectedDate),
                              GuardUsers());
        const std::optional<int> files = run.Run();
        if (!files) throw std::runtime_error("the day's rows could not be read");
        LOG_DEBUG("{} wrote {} files", what, *files);
        return true;
    };
    const auto ended = [this, gifts] {
        if (gifts)
            emit exportGiftImagesReady();
        else
            emit exportBlindBoxImagesReady();
    };
    // A run that could not read says so first; its end is told all the same.
    const auto failed = [this, ended,
                         told = ReadFailed(gifts ? QStringLiteral("GiftExport") : QStringLiteral("BlindBoxExport"),
                                           request.selectedPeriod, request.selectedDate)] {
        told();
        ended();
    };
    RunLoadOn<bool>(
        gifts ? exportLanes_->gifts : exportLanes_->blindBoxes, what, work, [ended](bool&) { ended(); }, failed);
}

namespace {

GiftPictureExport::Request ExportRequest(int selectedPeriod, QDate selectedDate, int batchSize, std::uint64_t uid,
                                         QString name, int minPrice, int maxPrice, bool whetherShowTime)
{
    return GiftPictureExport::Request{selectedPeriod,  selectedDate, batchSize, uid,
                                      std::move(name), minPrice,     maxPrice,  whetherShowTime};
}

// A refused uid text still runs the export, as a period that exports
// nothing: the page gets its answer and enables its buttons again.
GiftPictureExport::Request PerViewerRequest(int selectedPeriod, QDate selectedDate, int batchSize, const QString& uid,
                                            QString name, int minPrice, int maxPrice, bool whetherShowTime)
{
    const auto parsed = UidFromQml(uid);
    return ExportRequest(parsed ? selectedPeriod : -1, selectedDate, batchSize, parsed.value_or(0), std::move(name),
                         minPrice, maxPrice, whetherShowTime);
}

}  // namespace

void DataBaseShow::ExportGiftImages(int selectedPeriod, QDate selectedDate, int batchSize, int minPrice, int maxPrice,
                                    bool whetherShowTime)
{
    RunExport(GiftPictureExport::Kind::Gift, GiftPictureExport::Mode::ByTime,
              ExportRequest(selectedPeriod, selectedDate, batchSize, 0, {}, minPrice, maxPrice, whetherShowTime));
}

void DataBaseShow::ExportGiftImagesMerge(int selectedPeriod, QDate selectedDate, int batchSize, int minPrice,
                                         int maxPrice, bool whetherShowTime)
{
    RunExport(GiftPictureExport::Kind::Gift, GiftPictureExport::Mode::Merged,
              ExportRequest(selectedPeriod, selectedDate, batchSize, 0, {}, minPrice, maxPrice, whetherShowTime));
}

void DataBaseShow::ExportGiftImagesByUid(int selectedPeriod, QDate selectedDate, int batchSize, QString uid,
                                         QString name, int minPrice, int maxPrice, bool whetherShowTime)
{
    RunExport(GiftPictureExport::Kind::Gift, GiftPictureExport::Mode::PerViewer,
              PerViewerRequest(selectedPeriod, selectedDate, batchSize, uid, std::move(name), minPrice, maxPrice,
                               whetherShowTime));
}

void DataBaseShow::ExportBlindBoxImages(int selectedPeriod, QDate selectedDate, int batchSize, int minPrice,
                                        int maxPrice, bool whetherShowTime)
{
    RunExport(GiftPictureExport::Kind::BlindBox, GiftPictureExport::Mode::ByTime,
              ExportRequest(selectedPeriod, selectedDate, batchSize, 0, {}, minPrice, maxPrice, whetherShowTime));
}

void DataBaseShow::ExportBlindBoxImagesMerge(int selectedPeriod, QDate selectedDate, int batchSize, int minPrice,
                                             int maxPrice, bool whetherShowTime)
{
    RunExport(GiftPictureExport::Kind::BlindBox, GiftPictureExport::Mode::Merged,
              ExportRequest(selectedPeriod, selectedDate, batchSize, 0, {}, minPrice, maxPrice, whetherShowTime));
}

void DataBaseShow::ExportBlindBoxImagesByUid(int selectedPeriod, QDate selectedDate, int batchSize, QString uid,
                                             QString name, int minPrice, int maxPrice, bool whetherShowTime)
{
    RunExport(GiftPictureExport::Kind::BlindBox, GiftPictureExport::Mode::PerViewer,
              PerViewerRequest(selectedPeriod, selectedDate, batchSize, uid, std::move(name), minPrice, maxPrice,
                               whetherShowTime));
}

void DataBaseShow::OpenFolder(const QString& relative)
{
    const QString path = QDir::current().absoluteFilePath(relative);
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        LOG_ERROR("Failed to open directory: {}", path.toStdString());
}

void DataBaseShow::OpenGiftImagesDir() { OpenFolder(GiftPictureExport::BaseFolder(GiftPictureExport::Kind::Gift)); }

void DataBaseShow::OpenBlindBoxImagesDir()
{
    OpenFolder(GiftPictureExport::BaseFolder(GiftPictureExport::Kind::BlindBox));
}

// ---- guard list ----

std::shared_ptr<const DataBaseShow::GuardMap> DataBaseShow::GuardUsers() const { return guardList_->Guards(); }
