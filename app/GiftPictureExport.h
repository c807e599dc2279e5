#pragma once

// One run of the picture export: the gift (or blind-box) rows of one local
// day whose value passes the filter, each drawn as one picture by
// GiftPictureComposer, stacked in batches and saved as PNG files below the
// working directory:
//   by time     giftImageDir/2026-03-31/gift_1.png, gift_2.png, ...
//   per viewer  giftImageDir/2026-03-31-<name>/gift_1.png, ...
//   merged      giftImageDir/2026-03-31/gift_<name>_1.png, ... one series per
//               sender name, equal gifts of that name summed, no time
// (blind boxes: blindBoxImageDir and "blindBox"). The target folder is first
// emptied of its PNG files. A viewer name enters a path only as one
// SafePathComponent, and every written path is checked to lie inside the
// export folder.
//
// Memory: pictures are composed and saved one batch at a time, so a run
// holds the day's rows and one batch of pictures, whatever the row count.
//
// Threads: Run blocks (database reads, a face fetch per sender without a
// stored face) and runs on a worker-pool thread; one run per kind at a time
// (the caller's duty: two runs into one folder would delete each other's
// files). A run works on its own copies of the card and frame pictures and
// on the guard list snapshot it was given.

#include "User.h"

#include <QDate>
#include <QImage>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class GiftPictureComposer;

class GiftPictureExport {
public:
    enum class Kind { Gift, BlindBox };
    enum class Mode { ByTime, PerViewer, Merged };

    using GuardMap = std::unordered_map<std::uint64_t, User>;

    // What the window asked for, copied into the run.
    struct Request {
        int selectedPeriod = 0;  // 0 one day; anything else exports nothing
        QDate selectedDate;
        int batchSize = kDefaultBatchSize;  // pictures per file; 0 or less: the default
        std::uint64_t uid = 0;              // per viewer: whose rows
        QString name;                       // per viewer: the folder's name part
        int minPrice = 0;                   // whole yuan, exclusive
        int maxPrice = 0;                   // whole yuan, inclusive; 0 or less: no bound
        bool whetherShowTime = true;
    };

    static constexpr int kDefaultBatchSize = 7;
    static constexpr int kSpacing = 40;  // pixels between the stacked pictures of a file

    // range: the day as [start, end) in microseconds since 1970 ({0, 0}
    // exports nothing); guards: the room's guards as published (null: none).
    GiftPictureExport(Kind kind, Mode mode, Request request, std::pair<std::int64_t, std::int64_t> range,
                      std::shared_ptr<const GuardMap> guards);
    ~GiftPictureExport();

    // The whole run; the number of files written. None when the day's rows
    // could not be read (another program's lock on the history file): then
    // the folder keeps the pictures of the last export, as nothing replaces
    // them.
    std::optional<int> Run();

    // "giftImageDir" or "blindBoxImageDir", relative to the working directory.
    static QString BaseFolder(Kind kind);

    // The folder exists afterwards (false after an ERROR). A plain file in
    // its way is renamed aside (WARNING naming both), never deleted.
    static bool EnsureDirectory(const QString& path);

    // Removes the files directly in `folder` (not hidden) whose suffix is one
    // of `suffixes` (".png" or "png", any case); how many were removed.
    static int ClearPngFiles(const QString& folder, const QStringList& suffixes);

    // The value filter: count × price (thousandths of a yuan) above minPrice
    // yuan and, when maxPrice > 0, at most maxPrice yuan.
    static bool Passes(std::int64_t value, int minPrice, int maxPrice);

private:
    // One row to draw; merged rows carry the summed count and no time.
    struct Row {
        User sender;
        std::string giftName;
        std::int64_t price = 0;  // thousandths of a yuan per piece
        std::int64_t count = 0;
        std::int64_t time = -1;  // microseconds since 1970; not above 0: none
    };
    class BatchWriter;

    // None when the read failed.
    std::optional<std::vector<Row>> ReadRows() const;
    // The folder this run writes into; empty when it would leave the export folder.
    QString TargetFolder() const;
    // Draws the rows that pass the filter, in order, handing each picture to `take`.
    void BuildPictures(const std::vector<Row>& rows, const std::function<void(QImage)>& take);
    std::string FaceOf(const User& sender);
    // The gift's picture, empty when none is stored or the picture database
    // does not open.
    std::string GiftPictureOf(const std::string& giftName);
    int ExportMerged(const std::vector<Row>& rows, const QString& folder);

    Kind kind_;
    Mode mode_;
    Request request_;
    std::pair<std::int64_t, std::int64_t> range_;
    std::shared_ptr<const GuardMap> guards_;
    std::vector<std::string> backgrounds_;
    std::unique_ptr<GiftPictureComposer> composer_;
    // Base64 texts looked up once per builder call (misses stored as empty).
    std::unordered_map<std::uint64_t, std::string> faces_;
    std::unordered_map<std::string, std::string> giftPictures_;
};
