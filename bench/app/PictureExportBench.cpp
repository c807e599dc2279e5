// The picture export of one busy day: every gift row of the day drawn on its
// card and saved in files of 7 pictures, as the gift page asks for it. Two
// histories of one day, 500 and 2,000 gift rows from 100 senders (all faces
// stored, so the platform is never asked; its hosts point at a closed
// loopback port anyway), written once by the sqlcipher shell into a scratch
// folder with the build's card pictures.
//
// Counters per case: the rows, the files written, and memory: the process's
// resident size at its highest during the export (peak_MiB) and that peak
// over the size when the export started (growth_MiB), sampled every 2 ms.
// Aim: growth independent of the number of rows (pictures are composed and
// saved batch by batch, never held for the whole day).

#include "BilibiliConfig.h"
#include "CommonDatabase.h"
#include "DataBase.h"
#include "DataBaseShow.h"
#include "EncryptorUtil.h"
#include "Endpoints.h"
#include "GifFixture.h"
#include "Logger.h"
#include "PictureBase64.h"
#include "ResourceDatabase.h"
#include "ScratchFolder.h"

#include <QDir>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

constexpr const char* kHistoryKey = "picture bench key";
constexpr int kSenders = 100;
const QDate kDay(2026, 6, 15);

// The room whose history holds `rows` gift rows of the day.
std::uint64_t RoomOf(int rows) { return static_cast<std::uint64_t>(rows); }

// A face of 240 × 240 pixels with some detail, as avatars come.
std::string Face(int sender)
{
    QImage picture(240, 240, QImage::Format_RGB32);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 240; ++x) picture.setPixel(x, y, qRgb((x * sender) & 255, (y * 3) & 255, (x ^ y) & 255));
    return PngBase64(picture);
}

bool WriteHistory(int rows)
{
    BilibiliConfig::GetInstance().SetRoomId(RoomOf(rows));
    // Made by the history writer, before the shell writes into them.
    if (!DataBase::GetInstance().CreateTables() || !DataBase::GetInstance().CommitPending()) return false;
    const auto [start, end] = DataBaseShow::GetTimeStampRange(0, kDay);
    const std::int64_t step = (end - start) / rows;
    // Values from 0.1 to about 1,300 yuan over all four cards; 1 to 10 pieces.
    std::ofstream(std::string("history.sql"))
        << "PRAGMA key = '" << kHistoryKey << "';\n"
        << fmt::format(
               "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n LIMIT {}) "
               "INSERT INTO gifts_{} SELECT {} + i * {}, '小花花', "
               "CASE i % 4 WHEN 0 THEN 100 WHEN 1 THEN 6000 WHEN 2 THEN 20000 ELSE 130000 END, "
               "1 + i % 10, '观众' || (i % {}), 1000 + i % {} FROM n;\n",
               rows, RoomOf(rows), start, step, kSenders, kSenders);
    const int status = std::system("sqlcipher database.sqlite < history.sql");
    std::filesystem::remove("history.sql");
    if (status != 0 || DataBase::GetInstance().GetGifts(start, end - 1).value_or(std::vector<GiftData>{}).size() !=
                           static_cast<std::size_t>(rows))
        return false;
    for (int sender = 0; sender < kSenders; ++sender) {
        User user;
        user.SetUid(1000 + sender);
        user.SetUname(fmt::format("观众{}", sender));
        if (!DataBase::GetInstance().UpsertSendGiftUser(user, "", Face(sender))) return false;
    }
    return true;
}

bool WritePictures()
{
    // The delivered card pictures, under the key they were delivered with.
    std::filesystem::copy_file(CORVALEN_COMMON_DATABASE, CommonDatabase::kFileName);
    Endpoints::Get().Set("commonDatabaseKey", std::string(CORVALEN_COMMON_DATABASE_KEY));
    if (CommonDatabase::GetInstance().GetBackgroundImages().empty()) return false;
    // A gift animation of 20 frames of 120 × 120.
    std::vector<QColor> frames;
    for (int i = 0; i < 20; ++i) frames.emplace_back(12 * i, 255 - 12 * i, 128);
    const std::string gif = SolidFramesGif(frames, 120, 120).toBase64().toStdString();
    return ResourceDatabase::GetInstance().CreateTables() &&
           ResourceDatabase::GetInstance().AddGift(GiftImage{31164, "小花花", 100, "", gif});
}

std::size_t ResidentBytes()
{
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return static_cast<std::size_t>(resident) * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

void ExportDay(benchmark::State& state)
{
    const int rows = static_cast<int>(state.range(0));
    BilibiliConfig::GetInstance().SetRoomId(RoomOf(rows));
    DataBaseShow& show = *DataBaseShow::Instance();
    QEventLoop loop;
    QObject::connect(&show, &DataBaseShow::loadingFinished, &loop, &QEventLoop::quit);
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);

    std::size_t start = 0;
    std::atomic<std::size_t> peak{0};
    for (auto _ : state) {
        ::malloc_trim(0);  // what an earlier export freed is not counted as in use
        start = ResidentBytes();
        peak = start;
        std::atomic<bool> sampling{true};
        std::thread sampler([&] {
            while (sampling) {
                const std::size_t now = ResidentBytes();
                if (now > peak) peak = now;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        show.ExportGiftImages(0, kDay, 7, 0, 100000, true);
        timeout.start(600000);
        loop.exec();
        sampling = false;
        sampler.join();
        if (!timeout.isActive()) state.SkipWithError("the export did not answer within 10 minutes");
    }
    const QString folder = QStringLiteral("giftImageDir/") + kDay.toString(QStringLiteral("yyyy-MM-dd"));
    state.counters["rows"] = rows;
    state.counters["files"] = static_cast<double>(QDir(folder).entryList({QStringLiteral("*.png")}).size());
    state.counters["peak_MiB"] = static_cast<double>(peak) / (1 << 20);
    state.counters["growth_MiB"] = static_cast<double>(peak - start) / (1 << 20);
}

BENCHMARK(ExportDay)->ArgName("rows")->Arg(500)->Arg(2000)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);  // fonts and text drawing
    Logger::Options options;
    options.level = LogLevel::Warning;
    options.asynchronous = false;
    Logger::Init(options);

    const auto previous = std::filesystem::current_path();
    const ScratchFolder dir("corvalen-picture-bench-");  // removed also when a benchmark throws
    std::filesystem::current_path(dir.Path());
    Endpoints::Get().Set("historyDatabaseKey", EncryptorUtil::Encrypt(kHistoryKey));
    Endpoints::Get().Set("resourceDatabaseKey", EncryptorUtil::Encrypt("picture bench resource key"));
    // No platform traffic: every host is this machine, on a port nobody serves.
    for (const char* host : {"biliApiHost", "biliLiveApiHost", "biliPassportHost"})
        Endpoints::Get().Set(host, "127.0.0.1");
    for (const char* port : {"biliApiPort", "biliLiveApiPort", "biliPassportPort"}) Endpoints::Get().Set(port, 9);

    int result = 0;
    if (WritePictures() && WriteHistory(500) && WriteHistory(2000)) {
        benchmark::RunSpecifiedBenchmarks();
    } else {
        std::fprintf(stderr, "could not write the pictures or the history\n");
        result = 1;
    }
    benchmark::Shutdown();
    std::filesystem::current_path(previous);
    Logger::Shutdown();
    return result;
}
