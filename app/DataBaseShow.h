#pragma once

// The window's statistics object: totals and sender rankings of gifts and
// blind boxes for one local day or month, the sign-in list and the stored
// danmaku of a day, read from the current room's history tables. Also holds
// the room's guard list (BiliGuardList, which keeps itself current) for the
// picture exports; the loads never fetch it.
//
// Threads: constructed, called and emitting on the GUI thread. The Load*
// methods emit loadingStarted, read and build on the statistics loads' own
// lane (StatisticsLoadLane, never the pool that parses live messages) and
// hand the result back to the GUI thread, which emits the ready signal and
// then loadingFinished. A load whose read failed (another program's lock on
// the history file, a file that cannot be opened or read) answers readFailed
// in place of its ready signal: never an empty model or zeros, nor what was
// read before the failure; the page says so and asks again. A load superseded by a newer one of the same kind (a page's
// ranking, its totals, the sign-ins, the danmaku record) is not run when it
// had not started, and its answer is not handed over when it had: its
// loadingFinished comes without a ready signal. Every loadingStarted is
// still matched by one loadingFinished, and of a pile of loads of one kind
// only the newest answers. Models handed over by a ready signal live on
// the GUI thread and belong to the QML engine. The synchronous Get* methods
// read on the caller's thread and return a new object (owned by the caller)
// or a number; they cannot tell a failed read (logged) from an empty period,
// so no page shows them: the pages use the loads.
//
// Periods: 0 one local day, 1 one local month (system time zone), each from
// its first midnight up to, not including, the next period's.

#include "BiliGuardList.h"
#include "DanmakuRecordModel.h"
#include "GifiModel.h"
#include "GiftPictureExport.h"
#include "HistoryRecords.h"
#include "SignInModel.h"
#include "StatisticsLoadLane.h"
#include "User.h"
#include "ValueCalculationStrategy.h"

#include <QtQml/qqmlregistration.h>
#include <QDate>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

class DataBaseShow : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    // Guards of the room by uid, with their guard level.
    using GuardMap = BiliGuardList::GuardMap;

    // The process-wide object, created without a parent on the first call
    // (the QML singleton provider on the GUI thread) and never deleted.
    static DataBaseShow* Instance();

    // Starts watching the room's guard list; returns at once.
    explicit DataBaseShow(QObject* parent = nullptr);
    ~DataBaseShow() override;

    // ---- synchronous reads (the caller's thread) ----
    Q_INVOKABLE GifiModel* GetDataBaseShowBlindBoxModel(int selectedPeriod, int selectedRankingType,
                                                        QDate selectedDate);
    Q_INVOKABLE double GetTotalValueOfBlindBox(int selectedPeriod, QDate selectedDate) const;
    Q_INVOKABLE int GetTotalQuantityOfBlindBox(int selectedPeriod, QDate selectedDate) const;
    Q_INVOKABLE double GetTotalProfitOfBlindBox(int selectedPeriod, QDate selectedDate) const;
    Q_INVOKABLE GifiModel* GetDataBaseShowGiftModel(int selectedPeriod, int selectedRankingType, QDate selectedDate);
    Q_INVOKABLE double GetTotalValueOfGift(int selectedPeriod, QDate selectedDate) const;
    Q_INVOKABLE int GetTotalQuantityOfGift(int selectedPeriod, QDate selectedDate) const;
    // Newest sign-in first.
    Q_INVOKABLE SignInModel* GetDataBaseShowSignInModel();

    // ---- asynchronous loads (answer by signal on the GUI thread) ----
    Q_INVOKABLE void LoadBlindBoxDataAsync(int selectedPeriod, int selectedRankingType, QDate selectedDate);
    Q_INVOKABLE void LoadGiftDataAsync(int selectedPeriod, int selectedRankingType, QDate selectedDate);
    // Longest streak first.
    Q_INVOKABLE void LoadSignInDataAsync();
    Q_INVOKABLE void LoadBlindBoxStatsAsync(int selectedPeriod, QDate selectedDate);
    Q_INVOKABLE void LoadGiftStatsAsync(int selectedPeriod, QDate selectedDate);
    Q_INVOKABLE void LoadDanmakuRecordDataAsync(QDate selectedDate);
    // `content` is matched with the database's LIKE inside "%...%".
    Q_INVOKABLE void LoadDanmakuRecordDataAsyncByContent(QDate selectedDate, QString content);

    // ---- picture exports (answer by signal on the GUI thread) ----
    // One local day (selectedPeriod 0) of gift or blind-box rows as PNG
    // files below the working directory: by time, merged per sender name, or
    // for one viewer. Prices in whole yuan (min exclusive, max inclusive, max
    // 0 or less: no bound); batchSize pictures per file (0 or less: 7).
    // Each call emits loadingStarted, then exportGiftImagesReady (or
    // exportBlindBoxImagesReady) and loadingFinished once, also when nothing
    // was written. Exports of one kind run one after another. The viewer's
    // uid comes as decimal text (UidFromQml.h); other text exports nothing.
    Q_INVOKABLE void ExportGiftImages(int selectedPeriod, QDate selectedDate, int batchSize, int minPrice, int maxPrice,
                                      bool whetherShowTime);
    Q_INVOKABLE void ExportGiftImagesMerge(int selectedPeriod, QDate selectedDate, int batchSize, int minPrice,
                                           int maxPrice, bool whetherShowTime);
    Q_INVOKABLE void ExportGiftImagesByUid(int selectedPeriod, QDate selectedDate, int batchSize, QString uid,
                                           QString name, int minPrice, int maxPrice, bool whetherShowTime);
    Q_INVOKABLE void ExportBlindBoxImages(int selectedPeriod, QDate selectedDate, int batchSize, int minPrice,
                                          int maxPrice, bool whetherShowTime);
    Q_INVOKABLE void ExportBlindBoxImagesMerge(int selectedPeriod, QDate selectedDate, int batchSize, int minPrice,
                                               int maxPrice, bool whetherShowTime);
    Q_INVOKABLE void ExportBlindBoxImagesByUid(int selectedPeriod, QDate selectedDate, int batchSize, QString uid,
                                               QString name, int minPrice, int maxPrice, bool whetherShowTime);
    // Opens the kind's export folder in the desktop's file manager.
    Q_INVOKABLE void OpenGiftImagesDir();
    Q_INVOKABLE void OpenBlindBoxImagesDir();

    // ---- outside the meta-object ----

    // The period holding `date` as [start, end) in microseconds since 1970;
    // {0, 0} (with an ERROR) for an unknown period or an invalid date.
    static std::pair<std::int64_t, std::int64_t> GetTimeStampRange(int period, QDate date);

    // The guard list of the room as last published: one snapshot, never
    // changed (an empty map until the first fetch ended). Any thread.
    std::shared_ptr<const GuardMap> GuardUsers() const;

    // A new strategy for ranking type 0, 1 or 2; none for any other type.
    static std::unique_ptr<ValueCalculationStrategy> CreateRankingStrategy(int type);

signals:
    void blindBoxModelReady(GifiModel* model, int selectedPeriod, int selectedRankingType, QDate selectedDate);
    void giftModelReady(GifiModel* model, int selectedPeriod, int selectedRankingType, QDate selectedDate);
    void signInModelReady(SignInModel* model);
    void danmakuRecordModelReady(DanmakuRecordModel* model, QDate selectedDate);
    void blindBoxStatsReady(double totalValue, int totalQuantity, double totalProfit, int selectedPeriod,
                            QDate selectedDate);
    void giftStatsReady(double totalValue, int totalQuantity, int selectedPeriod, QDate selectedDate);
    // Every export ends with its kind's signal, also when it wrote nothing.
    void exportGiftImagesReady();
    void exportBlindBoxImagesReady();
    // A load or an export could not read the history, and gives no figure
    // (logged): in place of a load's ready signal, before an export's. `kind`
    // names what failed: "GiftRanking", "GiftTotals", "BlindBoxRanking",
    // "BlindBoxTotals", "SignIn", "DanmakuRecord", "GiftExport" or
    // "BlindBoxExport" (nothing removed, nothing written); the period and
    // date echo the request (-1 and no date for the sign-ins, 0 for the
    // danmaku record).
    void readFailed(QString kind, int selectedPeriod, QDate selectedDate);
    void loadingStarted();
    void loadingFinished();

private:
    // Sums over the valid rows of a period; money in thousandths of a yuan.
    struct Totals {
        std::int64_t value = 0;
        std::int64_t quantity = 0;
        std::int64_t profit = 0;  // blind boxes only
    };

    // [start, end) in microseconds since 1970.
    using Range = std::pair<std::int64_t, std::int64_t>;

    // Hands every row of the range to `take(row, senderName)` in database
    // order; the number of rows read. Without `senders`, a gift row carries
    // only its price and count (the totals need no more); with them also
    // its sender's uid, and the sender's stored name comes as a view, valid
    // during the call. Throws when the read failed, also after some rows.
    template <typename Row, typename Take>
    static std::size_t ForEachRow(const Range& range, bool senders, Take&& take);

    // Totals of the gift (GiftData) or blind-box (BlindBoxData) rows of a
    // period. `verbose`: the synchronous totals also log an invalid range
    // and an empty period.
    template <typename Row>
    static Totals SumPeriod(int period, QDate date, bool verbose);

    // The ranking of a period: one running total and the last stored name
    // per sender, sorted once, highest first. `rows`: how many were read.
    template <typename Row>
    static GifiModel* BuildRankingModel(int period, int type, QDate date);
    template <typename Row>
    static std::vector<RankingEntry> AggregateBySender(const Range& range, const ValueCalculationStrategy& strategy,
                                                       std::size_t& rows);

    // Newest sign-in first, else longest streak first.
    static SignInModel* BuildSignInModel(bool newestFirst);
    // The danmaku of the day (whose text matches `content` when given); none
    // for an invalid date.
    static DanmakuRecordModel* BuildDanmakuRecordModel(QDate date, const std::string* content);

    // The kinds of load that supersede each other (one per page list or
    // figure set).
    enum class LoadSlot { GiftRanking, GiftTotals, BlindBoxRanking, BlindBoxTotals, SignIns, DanmakuRecords };

    // emit loadingStarted; run `work` on the load lane, then on this object's
    // thread `deliver` the result, or when `work` threw (logged) call
    // `failed`, and emit loadingFinished. Superseded in `slot` (before it
    // started, or before its answer was delivered): only loadingFinished.
    template <typename Result>
    void RunLoad(LoadSlot slot, const char* what, std::function<Result()> work, std::function<void(Result&)> deliver,
                 std::function<void()> failed);

    // The same on `executor`, never superseded.
    template <typename Result, typename Executor>
    void RunLoadOn(const Executor& executor, const char* what, std::function<Result()> work,
                   std::function<void(Result&)> deliver, std::function<void()> failed);

    // What RunLoad and RunLoadOn run on their threads. `wanted`, when given,
    // is asked on this object's thread before `deliver` or `failed`; false
    // leaves the answer undelivered.
    template <typename Result>
    std::function<void()> AnswerJob(const char* what, std::function<Result()> work,
                                    std::function<void(Result&)> deliver, std::function<void()> failed,
                                    std::function<bool()> wanted = {});

    // Emits readFailed with these arguments, on this object's thread.
    std::function<void()> ReadFailed(QString kind, int selectedPeriod, QDate selectedDate);

    // Posts one export run on its kind's lane of the pool (one run per kind
    // at a time) and answers with the kind's completion signal.
    void RunExport(GiftPictureExport::Kind kind, GiftPictureExport::Mode mode, GiftPictureExport::Request request);
    static void OpenFolder(const QString& relative);

    // Emits a ready signal with a model that the QML engine then owns; when
    // no one listens the model is deleted.
    template <typename Model, typename... Args>
    void EmitModel(void (DataBaseShow::*signal)(Model*, Args...), Model* model, std::type_identity_t<Args>... args);

    std::shared_ptr<BiliGuardList> guardList_ = BiliGuardList::Create();
    // The two export lanes (gifts, blind boxes): strands on the background lane.
    struct ExportLanes;
    std::shared_ptr<ExportLanes> exportLanes_;
    // Ended first: its running loads hand their answers to this object.
    std::unique_ptr<StatisticsLoadLane> loads_;
};
