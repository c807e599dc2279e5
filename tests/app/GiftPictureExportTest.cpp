// The picture export of the statistics object over a seeded history day:
// the files, their names and batches, the pictures in them (compared with
// the layout by sizes and key pixels), merged and per-viewer series, viewer
// names that try to leave the export folder, and the signals of each call.
// The card pictures come from the build's picture database; a sender
// without a stored face gets it from the loopback stand-in platform.

#include "DataBaseShow.h"

#include "BiliUserInfo.h"
#include "BilibiliConfig.h"
#include "CommonDatabase.h"
#include "DataBase.h"
#include "Endpoints.h"
#include "GifFixture.h"
#include "GifiModel.h"
#include "GiftPictureComposer.h"
#include "GuiTestApplication.h"
#include "JsBoundary.h"
#include "LogCapture.h"
#include "PictureBase64.h"
#include "PoolBarrier.h"
#include "QtTestLoop.h"
#include "ResourceDatabase.h"
#include "SettingsTestSupport.h"
#include "SharedThreadPool.h"
#include "StandInPlatform.h"
#include "WbiSign.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QThread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

// Readable names in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

const QDate kDay(2026, 3, 31);
const QColor kMiddleFrame(0, 255, 0);
constexpr std::uint64_t kFetchedUid = 900;  // no stored face: the platform gives a yellow one

std::int64_t At(int hour, int minute = 0) { return QDateTime(kDay, QTime(hour, minute)).toMSecsSinceEpoch() * 1000; }

// A face of one colour.
std::string PngBase64(const QColor& colour)
{
    QImage picture(100, 100, QImage::Format_RGB32);
    picture.fill(colour);
    return ::PngBase64(picture);
}

QImage Load(const QString& path) { return QImage(path).convertToFormat(QImage::Format_ARGB32_Premultiplied); }

// Every file and folder below `root` (relative paths), for before/after comparisons.
std::set<QString> Tree(const QString& root)
{
    std::set<QString> entries;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) entries.insert(QDir(root).relativeFilePath(it.next()));
    return entries;
}

// The names of the files directly in `folder`.
std::set<QString> Files(const QString& folder)
{
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    return {names.begin(), names.end()};
}

// Everything the facade emits, in order; and whether any came off the GUI thread.
class Signals {
public:
    explicit Signals(DataBaseShow& show)
    {
        QObject::connect(&show, &DataBaseShow::loadingStarted, &context_, [this] { Note("started"); });
        QObject::connect(&show, &DataBaseShow::exportGiftImagesReady, &context_, [this] { Note("gift"); });
        QObject::connect(&show, &DataBaseShow::exportBlindBoxImagesReady, &context_, [this] { Note("blindBox"); });
        QObject::connect(&show, &DataBaseShow::loadingFinished, &context_, [this] {
            Note("finished");
            ++finished;
        });
    }

    bool WaitForFinished(int count)
    {
        return PumpEventsUntil([&] { return finished >= count; }, std::chrono::seconds(120));
    }

    std::vector<std::string> events;
    int finished = 0;
    int offGuiThread = 0;

private:
    void Note(const std::string& event)
    {
        if (QThread::currentThread() != QCoreApplication::instance()->thread()) ++offGuiThread;
        events.push_back(event);
    }

    QObject context_;
};

class GiftPictureExportTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        GuiTestApplication();
        // The delivered card pictures, under the key they were delivered with.
        const auto common = SettingsTest::WorkDir() / CommonDatabase::kFileName;
        std::filesystem::copy_file(CORVALEN_COMMON_DATABASE, common, std::filesystem::copy_options::overwrite_existing);
        Endpoints::Get().Set("commonDatabaseKey", std::string(CORVALEN_COMMON_DATABASE_KEY));
        backgrounds = new std::vector<std::string>(CommonDatabase::GetInstance().GetBackgroundImages());
        ASSERT_EQ(backgrounds->size(), 4u);

#ifdef CORVALEN_UNDECIPHERABLE_PICTURE_KEY
        // The gift pictures' database never opens: its key setting does not decipher.
        Endpoints::Get().Set("resourceDatabaseKey", std::string("not a cipher text"));
#else
        ASSERT_TRUE(ResourceDatabase::GetInstance().CreateTables());
        std::vector<QColor> colours(9);
        for (int i = 0; i < 9; ++i) colours[i] = i == 4 ? kMiddleFrame : QColor(200, 20 * i, 200);
        gift = new std::string(SolidFramesGif(colours, 60, 20).toBase64().toStdString());
        ASSERT_TRUE(ResourceDatabase::GetInstance().AddGift(GiftImage{31, "小花花", 100, "", *gift}));
#endif
        SetWbiMixKeyHook([] { return std::string("ea1db124af3c7062474693fa704f4ff8"); });
    }

    void SetUp() override
    {
        static std::uint64_t nextRoom = 8000;
        room_ = ++nextRoom;
        BilibiliConfig::GetInstance().SetRoomId(room_);
        ASSERT_TRUE(DataBase::GetInstance().CreateTables());
        ASSERT_TRUE(DataBase::GetInstance().CommitPending());  // the shell writes into them
        // Each test starts without export folders.
        for (const char* base : {"giftImageDir", "blindBoxImageDir"}) QDir(Work().filePath(base)).removeRecursively();

        platform_.Route("GET", "/x/space/wbi/acc/info", [this](const RecordedRequest& request) {
            return StandInPlatform::Json({{"code", 0},
                                          {"data",
                                           {{"mid", std::stoull(request.Query("mid").value_or("0"))},
                                            {"name", "取头像"},
                                            {"face", platform_.BaseUrl() + "/face.png"}}}});
        });
        platform_.Route("GET", "/face.png", [](const RecordedRequest&) {
            const QByteArray png = QByteArray::fromBase64(QByteArray::fromStdString(PngBase64(Qt::yellow)));
            return StandInHttpServer::Reply{.headers = {{"Content-Type", "image/png"}}, .body = png.toStdString()};
        });
    }

    static QDir Work() { return QDir(QString::fromStdString(SettingsTest::WorkDir().string())); }
    static QString DayFolder(const QString& base = QStringLiteral("giftImageDir"))
    {
        return Work().filePath(base + QStringLiteral("/2026-03-31"));
    }

    // Rows written by the sqlcipher shell, with the face of `uid` stored (red) unless it is kFetchedUid.
    void Gift(std::int64_t at, std::uint64_t uid, const std::string& name, std::int64_t price, std::int64_t count,
              const std::string& giftName = "小花花")
    {
        script_ += fmt::format("INSERT INTO gifts_{} VALUES ({}, '{}', {}, {}, '{}', {});\n", room_, at, giftName,
                               price, count, name, uid);
        StoreFace(uid, name);
    }
    void BlindBox(std::int64_t at, std::uint64_t uid, const std::string& name, std::int64_t price, std::int64_t count)
    {
        script_ += fmt::format("INSERT INTO blindBox_{} VALUES ({}, '小花花', {}, {}, '心动盲盒', 5000, '{}', {});\n",
                               room_, at, price, count, name, uid);
        StoreFace(uid, name);
    }
    // Any other statement for the shell, written with the rows.
    void Sql(const std::string& statements) { script_ += statements; }
    // The program's own writer may be committing the faces stored above:
    // the shell waits for its lock, as another program would.
    void Write()
    {
        const std::string script = std::string(".timeout 10000\nPRAGMA key = '") + SettingsTest::kHistoryKey +
                                   "';\nBEGIN;\n" + script_ + "COMMIT;\n";
        script_.clear();
        ASSERT_EQ(SettingsTest::RunShell("sqlcipher", SettingsTest::WorkDir() / DataBase::kFileName, script), "");
    }

    // Runs `call` and waits until it finished; the signals it gave.
    std::vector<std::string> Export(const std::function<void(DataBaseShow&)>& call, int calls = 1)
    {
        Signals seen(show_);
        call(show_);
        EXPECT_TRUE(seen.WaitForFinished(calls));
        // A second answer would come from the background lane, queued to this thread.
        EXPECT_TRUE(WaitBehindPool(GetBackgroundLane(), 3));
        EXPECT_TRUE(PumpPostedEvents());
        EXPECT_EQ(seen.offGuiThread, 0);
        return seen.events;
    }

    static inline std::vector<std::string>* backgrounds = nullptr;
    static inline std::string* gift = nullptr;

    StandInPlatform platform_;
    DataBaseShow show_;
    std::uint64_t room_ = 0;

private:
    void StoreFace(std::uint64_t uid, const std::string& name)
    {
        if (uid == kFetchedUid || stored_.contains(uid)) return;
        User sender;
        sender.SetUid(uid);
        sender.SetUname(name);
        ASSERT_TRUE(DataBase::GetInstance().UpsertSendGiftUser(sender, "", PngBase64(Qt::red)));
        stored_.insert(uid);
    }

    std::string script_;
    std::set<std::uint64_t> stored_;
};

}  // namespace

// 15 rows that pass among rows that do not: three files of 7, 7 and 1
// pictures, the old PNG files (any case) removed and everything else kept.
// A batch size of 0 or less writes the same files as 7.
TEST_F(GiftPictureExportTest, ByTimeWritesOneFilePerBatch)
{
    Gift(At(9), kFetchedUid, "无头像", 100000, 1);  // 100 yuan: the maximum, a higher card
    for (int i = 0; i < 14; ++i) Gift(At(10, i), 100 + i, fmt::format("观众{}", i), 1000, 1 + i % 3);  // 1 to 3 yuan
    Gift(At(12), 120, "免费", 0, 5);          // value 0: never exported
    Gift(At(12, 1), 121, "太贵", 100001, 1);  // above the maximum
    Gift(At(12, 2), 122, "零个", 1000, 0);    // no pieces
    Gift(QDate(2026, 4, 1).startOfDay().toMSecsSinceEpoch() * 1000, 123, "明天", 1000, 1);
    Write();

    for (const int batchSize : {7, 0, -3}) {
        SCOPED_TRACE(batchSize);
        ASSERT_TRUE(QDir().mkpath(DayFolder() + QStringLiteral("/keep")));
        for (const char* name : {"Old.PNG", "gift_9.png", "notes.txt"}) {
            QFile file(DayFolder() + u'/' + QString::fromUtf8(name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        LogCapture log;
        const auto events =
            Export([&](DataBaseShow& show) { show.ExportGiftImages(0, kDay, batchSize, 0, 100, true); });
        EXPECT_EQ(events, (std::vector<std::string>{"started", "gift", "finished"}));
        EXPECT_EQ(Files(DayFolder()), (std::set<QString>{"gift_1.png", "gift_2.png", "gift_3.png", "notes.txt"}));
        EXPECT_TRUE(QFileInfo(DayFolder() + QStringLiteral("/keep")).isDir());
        EXPECT_EQ(log.CountContaining(LogLevel::Warning, "Batch size"), batchSize > 0 ? 0 : 1);

        // Every passing row is drawn on the lowest card but the 100-yuan one (tier 1).
        const QSize low = Decode((*backgrounds)[3]).size();
        const QSize high = Decode((*backgrounds)[1]).size();
        const int gap = 40;
        EXPECT_EQ(Load(DayFolder() + QStringLiteral("/gift_1.png")).size(),
                  QSize(std::max(low.width(), high.width()), high.height() + 6 * low.height() + 6 * gap));
        EXPECT_EQ(Load(DayFolder() + QStringLiteral("/gift_2.png")).size(),
                  QSize(low.width(), 7 * low.height() + 6 * gap));
        EXPECT_EQ(Load(DayFolder() + QStringLiteral("/gift_3.png")).size(), low);
    }

    // The sender without a stored face: fetched once from the platform,
    // stored for the later exports, and drawn (the first picture).
    EXPECT_EQ(platform_.RequestsFor("/x/space/wbi/acc/info").size(), 1u);
    EXPECT_FALSE(DataBase::GetInstance().GetSendGiftUser(kFetchedUid).faceBase64.empty());
    const QImage first = Load(DayFolder() + QStringLiteral("/gift_1.png"));
    const QSize high = Decode((*backgrounds)[1]).size();
    const int left = (first.width() - high.width()) / 2;
    EXPECT_EQ(QColor(first.pixel(left + int(0.12 * high.width()), high.height() / 2)), QColor(Qt::yellow));
}

// One picture against the layout: the card's size, the stored face in the
// avatar circle, the gift animation's middle frame, text where the layout
// puts it, the card elsewhere; a later file keeps the stacking offsets.
TEST_F(GiftPictureExportTest, PictureFollowsTheLayout)
{
    Gift(At(20), 300, "阿强", 10000, 2);  // 20 yuan: lowest card
    Write();
    Export([](DataBaseShow& show) { show.ExportGiftImages(0, kDay, 7, 0, 100000, true); });
    ASSERT_EQ(Files(DayFolder()), (std::set<QString>{"gift_1.png"}));
    const QImage picture = Load(DayFolder() + QStringLiteral("/gift_1.png"));
    const QImage card = Decode((*backgrounds)[3]);
    ASSERT_EQ(picture.size(), card.size());
    const int w = card.width();
    const int h = card.height();
    const int m = std::min(w, h);
    // Avatar: circle of diameter 0.8 m around (0.12 w, 0.5 h).
    EXPECT_EQ(QColor(picture.pixel(int(0.12 * w), h / 2)), QColor(Qt::red));
    EXPECT_EQ(QColor(picture.pixel(int(0.12 * w), h / 2 - int(0.35 * m))), QColor(Qt::red));
    // The gift: middle frame, centred at (0.72 w, 0.5 h).
    EXPECT_EQ(QColor(picture.pixel(int(0.72 * w), h / 2)), kMiddleFrame);
    // The card unchanged far from every element.
    EXPECT_EQ(picture.pixel(w / 2, 5), card.pixel(w / 2, 5));
    // Name, gift text and time: white pixels in their bands where the card has fewer.
    const auto white = [](const QImage& image, int x0, int y0, int x1, int y1) {
        int count = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) count += QColor(image.pixel(x, y)).lightness() > 245;
        return count;
    };
    struct Band {
        const char* what;
        int x0, y0, x1, y1;
    } bands[] = {
        {"name", int(0.24 * w), int(0.4 * h) - 30, int(0.24 * w) + 100, int(0.4 * h)},
        {"gift text", int(0.24 * w), int(0.8 * h) - 25, int(0.24 * w) + 100, int(0.8 * h)},
        {"time", int(0.7 * w), int(0.9 * h) - 12, int(0.7 * w) + 100, int(0.9 * h)},
    };
    for (const Band& band : bands) {
        EXPECT_GT(white(picture, band.x0, band.y0, band.x1, band.y1),
                  white(card, band.x0, band.y0, band.x1, band.y1) + 20)
            << band.what;
    }

    // Without the time switch the time band shows the card.
    Export([](DataBaseShow& show) { show.ExportGiftImages(0, kDay, 7, 0, 100000, false); });
    const QImage untimed = Load(DayFolder() + QStringLiteral("/gift_1.png"));
    const Band& time = bands[2];
    EXPECT_EQ(white(untimed, time.x0, time.y0, time.x1, time.y1), white(card, time.x0, time.y0, time.x1, time.y1));
}

// Merged: one series per sender name in byte order of the names, equal
// gifts of a name summed (in 64 bits) without time, two viewers of one name
// in one series; names that would leave the folder or collide stay inside
// and apart.
TEST_F(GiftPictureExportTest, MergedSeriesPerSenderName)
{
    Gift(At(9), 1, "乙", 10000, 2);
    Gift(At(10), 1, "乙", 10000, 3);            // summed: x5
    Gift(At(11), 2, "乙", 10000, 1, "棒棒糖");  // another viewer of that name, another gift
    Gift(At(12), 3, "甲", 10000, 1);
    Gift(At(13), 4, "大", 1, 2'000'000'000);  // 2e9 + 2e9 pieces: beyond 32 bits
    Gift(At(14), 4, "大", 1, 2'000'000'000);
    Gift(At(15), 5, "../../x", 10000, 1);
    Gift(At(15, 1), 6, "a/b", 10000, 1);
    Gift(At(15, 2), 7, "a_b", 10000, 1);
    Gift(At(15, 3), 8, "", 10000, 1);
    Write();
    const std::set<QString> parentBefore = Tree(Work().absolutePath());

    Export([](DataBaseShow& show) { show.ExportGiftImagesMerge(0, kDay, 1, 0, 0, true); });
    // "a/b" sorts before "a_b" and keeps the plain name; "" is named by its uid.
    EXPECT_EQ(Files(DayFolder()),
              (std::set<QString>{"gift_甲_1.png", "gift_乙_1.png", "gift_乙_2.png", "gift_大_1.png", "gift_8_1.png",
                                 "gift_a_b_1.png", "gift_a_b-2_1.png", "gift__.._x_1.png"}));
    // Nothing outside the day folder changed.
    std::set<QString> parentAfter = Tree(Work().absolutePath());
    std::erase_if(parentAfter, [](const QString& entry) { return entry.startsWith(QStringLiteral("giftImageDir")); });
    EXPECT_EQ(parentAfter, parentBefore);

    // 乙's 小花花 (E5 B0 8F before 棒棒糖, E6 A3 92) is the first row of that
    // pair with the summed count (5 × 10 yuan: the 50-yuan card) and no
    // time, whatever the time switch says.
    GiftPictureComposer composer(GuardFrames{{}, nullptr});
    const auto expected = composer.Compose((*backgrounds)[2], PngBase64(Qt::red), *gift, 1, QStringLiteral("乙"),
                                           QStringLiteral("投喂了 小花花"), 5, -1);
    ASSERT_TRUE(expected);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(expected->save(&buffer, "PNG"));
    EXPECT_EQ(Load(DayFolder() + QStringLiteral("/gift_乙_1.png")),
              QImage::fromData(png).convertToFormat(QImage::Format_ARGB32_Premultiplied));
    // The 4e9 pieces of 大 passed the filter: the highest card.
    EXPECT_EQ(Load(DayFolder() + QStringLiteral("/gift_大_1.png")).size(), Decode((*backgrounds)[0]).size());
}

// Per viewer: the folder is the day and the viewer's name as one safe
// component; names with separators, dots or device names write nothing
// outside the export folder.
TEST_F(GiftPictureExportTest, PerViewerFoldersStayInsideTheExportFolder)
{
    const struct {
        std::uint64_t uid;
        const char* name;
        const char* folder;
    } viewers[] = {
        {11, "阿强", "2026-03-31-阿强"}, {12, "../../x", "2026-03-31-_.._x"}, {13, "CON", "2026-03-31-_CON"},
        {14, "a/b", "2026-03-31-a_b"},   {15, "", "2026-03-31-15"},
    };
    for (const auto& viewer : viewers) Gift(At(10, int(viewer.uid)), viewer.uid, "同名", 10000, 1);
    Gift(At(11), 99, "别人", 10000, 1);
    Write();
    const std::set<QString> parentBefore = Tree(Work().absolutePath());

    Export(
        [&](DataBaseShow& show) {
            for (const auto& viewer : viewers)
                show.ExportGiftImagesByUid(0, kDay, 7, QString::number(viewer.uid), QString::fromUtf8(viewer.name), 0,
                                           100000, true);
        },
        std::size(viewers));

    std::set<QString> expected;
    for (const auto& viewer : viewers) {
        expected.insert(QString::fromUtf8(viewer.folder));
        expected.insert(QString::fromUtf8(viewer.folder) + QStringLiteral("/gift_1.png"));
        // One picture: the viewer's own row only.
        EXPECT_EQ(Load(Work().filePath(QStringLiteral("giftImageDir/") + QString::fromUtf8(viewer.folder) +
                                       QStringLiteral("/gift_1.png")))
                      .size(),
                  Decode((*backgrounds)[3]).size())
            << viewer.name;
    }
    EXPECT_EQ(Tree(Work().filePath(QStringLiteral("giftImageDir"))), expected);
    std::set<QString> parentAfter = Tree(Work().absolutePath());
    std::erase_if(parentAfter, [](const QString& entry) { return entry.startsWith(QStringLiteral("giftImageDir")); });
    EXPECT_EQ(parentAfter, parentBefore);
}

// The gift page hands the ranking row's uid to the per-viewer export through
// JavaScript: exact beyond 2^53, so the viewer's rows are found.
TEST_F(GiftPictureExportTest, PerViewerUidFromTheRankingRowIsExact)
{
    Gift(At(10), 9007199254740993ULL, "大数", 10000, 1);
    Write();
    GifiModel ranking;
    ASSERT_TRUE(ranking.AddRow(9007199254740993ULL, "大数", 10.0));
    JsBoundary js;
    js.Expose(QStringLiteral("show"), &show_);
    js.Expose(QStringLiteral("ranking"), &ranking);
    Export([&](DataBaseShow&) {
        js.Text(
            QStringLiteral("show.ExportGiftImagesByUid(0, new Date(2026, 2, 31), 7, "
                           "ranking.data(ranking.index(0, 0), 257), '大数', 0, 100000, true)"));
    });
    const QString file = Work().filePath(QStringLiteral("giftImageDir/2026-03-31-大数/gift_1.png"));
    ASSERT_TRUE(QFileInfo::exists(file)) << "the viewer's row was not found";
    EXPECT_EQ(Load(file).size(), Decode((*backgrounds)[3]).size()) << "one picture, the viewer's own row";
}

// Blind boxes: their own folder, prefix and text; an export of a month,
// an invalid date, an empty day or a uid text that is no uid writes nothing
// but still answers once.
TEST_F(GiftPictureExportTest, BlindBoxesAndExportsThatWriteNothing)
{
    BlindBox(At(8), 40, "盒友", 20000, 2);
    BlindBox(At(9), 40, "盒友", 20000, 1);
    Write();
    auto events = Export([](DataBaseShow& show) { show.ExportBlindBoxImages(0, kDay, 7, 0, 100000, true); });
    EXPECT_EQ(events, (std::vector<std::string>{"started", "blindBox", "finished"}));
    EXPECT_EQ(Files(DayFolder(QStringLiteral("blindBoxImageDir"))), (std::set<QString>{"blindBox_1.png"}));
    Export([](DataBaseShow& show) { show.ExportBlindBoxImagesMerge(0, kDay, 7, 0, 100000, true); });
    EXPECT_EQ(Files(DayFolder(QStringLiteral("blindBoxImageDir"))), (std::set<QString>{"blindBox_盒友_1.png"}));

    QDir(Work().filePath("blindBoxImageDir")).removeRecursively();
    events = Export(
        [](DataBaseShow& show) {
            show.ExportBlindBoxImages(1, kDay, 7, 0, 100000, true);
            show.ExportBlindBoxImagesByUid(0, QDate(), 7, QStringLiteral("40"), QStringLiteral("盒友"), 0, 100000,
                                           true);
            show.ExportBlindBoxImagesByUid(0, kDay, 7, QStringLiteral("+40"), QStringLiteral("盒友"), 0, 100000, true);
            show.ExportGiftImagesMerge(0, kDay.addDays(1), 7, 0, 100000, true);
        },
        4);
    EXPECT_EQ(std::count(events.begin(), events.end(), "started"), 4);
    EXPECT_EQ(std::count(events.begin(), events.end(), "blindBox"), 3);
    EXPECT_EQ(std::count(events.begin(), events.end(), "gift"), 1);
    EXPECT_EQ(std::count(events.begin(), events.end(), "finished"), 4);
    EXPECT_FALSE(QFileInfo::exists(Work().filePath("blindBoxImageDir")));
    EXPECT_EQ(Files(Work().filePath("giftImageDir/2026-04-01")), std::set<QString>{}) << "emptied, nothing written";
}

// A day whose rows cannot be read (here: a room whose gift and blind-box
// tables are views of tables that are not there, as a locked or damaged
// file fails the read) is no day without gifts: the last export's pictures
// stay, nothing is written, and the page is told that the rows could not be
// read before the export's end.
TEST_F(GiftPictureExportTest, ADayThatCannotBeReadKeepsTheLastExport)
{
    Gift(At(8), 40, "甲", 20000, 1);
    BlindBox(At(9), 40, "甲", 20000, 1);
    Write();
    Export([](DataBaseShow& show) { show.ExportGiftImages(0, kDay, 7, 0, 100000, true); });
    Export([](DataBaseShow& show) { show.ExportBlindBoxImagesMerge(0, kDay, 7, 0, 100000, true); });
    ASSERT_EQ(Files(DayFolder()), (std::set<QString>{"gift_1.png"}));
    ASSERT_EQ(Files(DayFolder(QStringLiteral("blindBoxImageDir"))), (std::set<QString>{"blindBox_甲_1.png"}));
    const auto exported = [] {
        std::set<QString> entries = Tree(Work().filePath("giftImageDir"));
        for (const QString& entry : Tree(Work().filePath("blindBoxImageDir"))) entries.insert("box/" + entry);
        return entries;
    };
    const std::set<QString> before = exported();

    const std::uint64_t unreadable = room_ + 100000;
    Sql(
        fmt::format("CREATE TABLE signInUser_{0} (signInUserUID INTEGER PRIMARY KEY);\n"
                    "CREATE VIEW gifts_{0} AS SELECT * FROM giftRows_{0};\n"
                    "CREATE VIEW blindBox_{0} AS SELECT * FROM blindBoxRows_{0};\n",
                    unreadable));
    Write();
    BilibiliConfig::GetInstance().SetRoomId(unreadable);
    std::vector<std::string> failed;
    QObject context;
    QObject::connect(&show_, &DataBaseShow::readFailed, &context, [&](QString kind, int period, QDate date) {
        failed.push_back(fmt::format("{} {} {}", kind.toStdString(), period, date.toString(Qt::ISODate).toStdString()));
    });
    const auto events = Export(
        [](DataBaseShow& show) {
            show.ExportGiftImages(0, kDay, 7, 0, 100000, true);
            show.ExportBlindBoxImagesMerge(0, kDay, 7, 0, 100000, true);
            show.ExportGiftImagesByUid(0, kDay, 7, QStringLiteral("40"), QStringLiteral("甲"), 0, 100000, true);
        },
        3);
    BilibiliConfig::GetInstance().SetRoomId(room_);
    EXPECT_EQ(exported(), before) << "a file or folder removed or made for rows that were not read";
    std::sort(failed.begin(), failed.end());
    EXPECT_EQ(failed, (std::vector<std::string>{"BlindBoxExport 0 2026-03-31", "GiftExport 0 2026-03-31",
                                                "GiftExport 0 2026-03-31"}));
    EXPECT_EQ(std::count(events.begin(), events.end(), "gift"), 2) << "every export still ends";
    EXPECT_EQ(std::count(events.begin(), events.end(), "blindBox"), 1);
    EXPECT_EQ(std::count(events.begin(), events.end(), "finished"), 3);
}

#ifdef CORVALEN_UNDECIPHERABLE_PICTURE_KEY
// Where the gift pictures' database does not open (its key setting does not
// decipher: an "endpoints.json" edited by hand), an export draws each card
// without its gift's picture, as for a gift never fetched: the day's files
// are written in place of the last export's, no read is told as failed, and
// the log says why once.
TEST_F(GiftPictureExportTest, WithoutItsPictureDatabaseEachCardIsDrawnWithoutTheGiftsPicture)
{
    Gift(At(8), 40, "甲", 1000, 1);
    Gift(At(9), 41, "乙", 1000, 2, "粉丝团灯牌");
    Write();
    ASSERT_TRUE(QDir().mkpath(DayFolder()));
    QFile last(DayFolder() + QStringLiteral("/gift_9.png"));
    ASSERT_TRUE(last.open(QIODevice::WriteOnly));
    last.close();
    std::vector<std::string> failed;
    QObject context;
    QObject::connect(&show_, &DataBaseShow::readFailed, &context,
                     [&](QString kind, int, QDate) { failed.push_back(kind.toStdString()); });
    LogCapture log;
    const auto events = Export([](DataBaseShow& show) { show.ExportGiftImages(0, kDay, 7, 0, 100, true); });
    EXPECT_EQ(events, (std::vector<std::string>{"started", "gift", "finished"}));
    EXPECT_EQ(failed, std::vector<std::string>{});
    EXPECT_EQ(Files(DayFolder()), (std::set<QString>{"gift_1.png"}));
    const QSize card = Decode((*backgrounds)[3]).size();
    EXPECT_EQ(Load(DayFolder() + QStringLiteral("/gift_1.png")).size(), QSize(card.width(), 2 * card.height() + 40));
    EXPECT_EQ(log.CountContaining(LogLevel::Error, "the key \"resourceDatabaseKey\" does not decipher"), 1)
        << log.Dump();
}
#endif

// Several exports of one kind asked at once run one after another: the
// folder holds exactly what the last one wrote, never a mix or a gap.
TEST_F(GiftPictureExportTest, ExportsOfOneKindRunOneAfterAnother)
{
    for (int i = 0; i < 20; ++i) Gift(At(10, i), 500 + i % 4, fmt::format("观众{}", i % 4), 1000, 1);
    Write();
    Export(
        [](DataBaseShow& show) {
            show.ExportGiftImages(0, kDay, 1, 0, 100000, true);
            show.ExportGiftImagesMerge(0, kDay, 1, 0, 100000, true);
            show.ExportGiftImages(0, kDay, 1, 0, 100000, true);
            show.ExportGiftImagesMerge(0, kDay, 2, 0, 100000, true);
        },
        4);
    std::set<QString> expected;
    for (int i = 0; i < 4; ++i) expected.insert(QStringLiteral("gift_观众%1_1.png").arg(i));
    EXPECT_EQ(Files(DayFolder()), expected);
}

// A plain file where an export folder goes is moved aside, never deleted;
// a picture file that cannot be saved is named in an ERROR and the others
// are still written.
TEST_F(GiftPictureExportTest, FilesInTheWayAreKeptAndFailedSavesNamed)
{
    Gift(At(10), 60, "甲", 10000, 1);
    Gift(At(11), 61, "乙", 10000, 1);
    Write();
    {
        QFile file(Work().filePath("giftImageDir"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("the streamer's notes");
    }
    LogCapture log;
    Export([](DataBaseShow& show) { show.ExportGiftImages(0, kDay, 1, 0, 100000, true); });
    EXPECT_EQ(Files(DayFolder()), (std::set<QString>{"gift_1.png", "gift_2.png"}));
    QFile aside(Work().filePath("giftImageDir.aside"));
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), "the streamer's notes");
    EXPECT_EQ(log.CountContaining(LogLevel::Warning, "in the way of the export folder"), 1) << log.Dump();
    aside.close();
    aside.remove();

    // A folder named like the first file: that save fails, the second is written.
    ASSERT_TRUE(QFile::remove(DayFolder() + QStringLiteral("/gift_1.png")));
    ASSERT_TRUE(QDir().mkpath(DayFolder() + QStringLiteral("/gift_1.png")));
    Export([](DataBaseShow& show) { show.ExportGiftImages(0, kDay, 1, 0, 100000, true); });
    EXPECT_TRUE(QFileInfo(DayFolder() + QStringLiteral("/gift_2.png")).isFile());
    EXPECT_EQ(log.CountContaining(LogLevel::Error, "Failed to save picture file: " +
                                                       (DayFolder() + QStringLiteral("/gift_1.png")).toStdString()),
              1)
        << log.Dump();
}

// Exports whose missing avatars hang on a silent profile host hold none of
// the shared pool's threads: that pool parses the live messages.
TEST_F(GiftPictureExportTest, ExportsWaitingForAvatarsHoldNoWorker)
{
    platform_.Route("GET", "/x/space/wbi/acc/info", StandInHttpServer::Reply{.stall = true});
    BiliUserInfo::SetWaitLimit(std::chrono::milliseconds(1500));
    Gift(At(10), kFetchedUid, "新观众", 1000, 1);
    BlindBox(At(11), kFetchedUid, "新观众", 1000, 1);
    Write();
    Signals seen(show_);
    show_.ExportGiftImages(0, kDay, 7, 0, 100000, true);
    show_.ExportBlindBoxImages(0, kDay, 7, 0, 100000, true);
    EXPECT_TRUE(platform_.WaitForRequests(2, std::chrono::seconds(5)));
    EXPECT_TRUE(WaitBehindPool(GetSharedThreadPool(), 4, std::chrono::milliseconds(1000)))
        << "a worker of the shared pool waits for an avatar";
    EXPECT_TRUE(seen.WaitForFinished(2));
    BiliUserInfo::SetWaitLimit(std::chrono::seconds(10));
}
