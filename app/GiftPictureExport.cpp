#include "GiftPictureExport.h"

#include "BackgroundTier.h"
#include "BiliUserFace.h"
#include "CommonDatabase.h"
#include "DataBase.h"
#include "GiftPictureComposer.h"
#include "GiftValues.h"
#include "ImageProcessor.h"
#include "LogThrottle.h"
#include "Logger.h"
#include "PathInsideFolder.h"
#include "ResourceDatabase.h"
#include "SafePathComponent.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <exception>
#include <limits>
#include <map>
#include <type_traits>

namespace {

using Limits = std::numeric_limits<std::int64_t>;

// count × price without wrapping (both come from 32-bit columns, the count
// may be a sum of many).
std::int64_t Value(std::int64_t count, std::int64_t price)
{
    if (count == 0 || price == 0) return 0;
    const bool negative = (count < 0) != (price < 0);
    const auto magnitude = [](std::int64_t v) { return v < 0 ? -(v + 1) + std::uint64_t{1} : std::uint64_t(v); };
    const std::uint64_t a = magnitude(count);
    const std::uint64_t b = magnitude(price);
    if (a > std::uint64_t(Limits::max()) / b) return negative ? Limits::min() : Limits::max();
    const auto product = static_cast<std::int64_t>(a * b);
    return negative ? -product : product;
}

int ShownCount(std::int64_t count)
{
    return static_cast<int>(std::clamp<std::int64_t>(count, 0, std::numeric_limits<int>::max()));
}

// Where a plain file in the way of `path` goes: "<path>.aside", then
// "<path>.aside-2" and so on, whichever is free.
QString AsideName(const QString& path)
{
    QString aside = path + QStringLiteral(".aside");
    for (int n = 2; QFileInfo::exists(aside) || QFileInfo(aside).isSymLink(); ++n)
        aside = path + QStringLiteral(".aside-%1").arg(n);
    return aside;
}

}  // namespace

// The open batch of one file series: pictures wait here until the batch is
// full (or the series ends), then are stacked and saved as
// "<folder>/<prefix>_<k>.png". A batch that cannot be stacked or whose path
// is refused keeps its number unused.
class GiftPictureExport::BatchWriter {
public:
    BatchWriter(QString folder, QString prefix, int batchSize)
        : folder_(std::move(folder)),
          prefix_(std::move(prefix)),
          batchSize_(batchSize)
    {
        pending_.reserve(static_cast<std::size_t>(batchSize_));
    }

    void Add(QImage picture)
    {
        pending_.push_back(std::move(picture));
        if (static_cast<int>(pending_.size()) >= batchSize_) Flush();
    }

    // Saves what is left; the number of files written by this series.
    int Finish()
    {
        Flush();
        return written_;
    }

private:
    void Flush()
    {
        if (pending_.empty()) return;
        const int number = ++batches_;
        const auto merged = ImageProcessor::Instance().MergeImages(pending_, kSpacing);
        pending_.clear();  // the batch's pictures go before the next are drawn
        if (!merged) return;
        const QString name = QStringLiteral("%1_%2.png").arg(prefix_).arg(number);
        const auto path = PathInsideFolder(QDir(folder_), name);
        if (!path) return;
        if (!merged->save(*path, "PNG")) {
            LOG_ERROR("Failed to save picture file: {}", path->toStdString());
            return;
        }
        ++written_;
    }

    QString folder_;
    QString prefix_;
    int batchSize_;
    std::vector<QImage> pending_;
    int batches_ = 0;
    int written_ = 0;
};

GiftPictureExport::GiftPictureExport(Kind kind, Mode mode, Request request, std::pair<std::int64_t, std::int64_t> range,
                                     std::shared_ptr<const GuardMap> guards)
    : kind_(kind),
      mode_(mode),
      request_(std::move(request)),
      range_(range),
      guards_(std::move(guards))
{
    if (request_.batchSize <= 0) {
        LOG_WARNING("Batch size {} is not positive, using {}", request_.batchSize, kDefaultBatchSize);
        request_.batchSize = kDefaultBatchSize;
    }
}

GiftPictureExport::~GiftPictureExport() = default;

QString GiftPictureExport::BaseFolder(Kind kind)
{
    return kind == Kind::Gift ? QStringLiteral("giftImageDir") : QStringLiteral("blindBoxImageDir");
}

bool GiftPictureExport::Passes(std::int64_t value, int minPrice, int maxPrice)
{
    if (value <= std::int64_t{minPrice} * 1000) return false;
    return maxPrice <= 0 || value <= std::int64_t{maxPrice} * 1000;
}

std::optional<int> GiftPictureExport::Run()
{
    const auto [start, end] = range_;
    // Read before anything is written; a run keeps its own copies.
    backgrounds_ = CommonDatabase::GetInstance().GetBackgroundImages();
    GuardFrames frames{CommonDatabase::GetInstance().GetGuardImages(), guards_};
    if (request_.selectedPeriod != 0 || start <= 0 || end <= start || backgrounds_.empty()) return 0;
    composer_ = std::make_unique<GiftPictureComposer>(std::move(frames));

    EnsureDirectory(BaseFolder(kind_));
    const QString folder = TargetFolder();
    if (folder.isEmpty()) return 0;
    // Read before the folder is emptied: a day that could not be read
    // leaves the last export's pictures in place.
    const std::optional<std::vector<Row>> read = ReadRows();
    if (!read) return std::nullopt;
    const std::vector<Row>& rows = *read;
    LOG_DEBUG("Found {} gifts in the database", rows.size());
    EnsureDirectory(folder);
    ClearPngFiles(folder, {QStringLiteral(".png")});

    if (mode_ == Mode::Merged) return ExportMerged(rows, folder);
    BatchWriter writer(folder, kind_ == Kind::Gift ? QStringLiteral("gift") : QStringLiteral("blindBox"),
                       request_.batchSize);
    BuildPictures(rows, [&](QImage picture) { writer.Add(std::move(picture)); });
    return writer.Finish();
}

QString GiftPictureExport::TargetFolder() const
{
    const QDir base(QDir::current().absoluteFilePath(BaseFolder(kind_)));
    QString day = request_.selectedDate.toString(QStringLiteral("yyyy-MM-dd"));
    // The viewer's name as one safe component: it cannot add or climb a level.
    if (mode_ == Mode::PerViewer) day += u'-' + SafePathComponent(request_.name, request_.uid);
    return PathInsideFolder(base, day).value_or(QString());
}

std::optional<std::vector<GiftPictureExport::Row>> GiftPictureExport::ReadRows() const
{
    DataBase& db = DataBase::GetInstance();
    const auto from = static_cast<std::uint64_t>(range_.first);
    const auto to = static_cast<std::uint64_t>(range_.second - 1);  // the database reads include both ends
    const auto convert = [](const auto& read) -> std::optional<std::vector<Row>> {
        if (!read) return std::nullopt;
        std::vector<Row> rows;
        rows.reserve(read->size());
        for (const auto& record : *read)
            rows.push_back(Row{record.sender, record.giftName, record.giftPrice, record.giftCount, record.timeStamp});
        return rows;
    };
    const bool byUid = mode_ == Mode::PerViewer;
    if (kind_ == Kind::Gift) return convert(byUid ? db.GetGiftsByUid(from, to, request_.uid) : db.GetGifts(from, to));
    return convert(byUid ? db.GetBlindBoxesByUid(from, to, request_.uid) : db.GetBlindBoxes(from, to));
}

int GiftPictureExport::ExportMerged(const std::vector<Row>& rows, const QString& folder)
{
    // Sender name → gift name → the first row of that pair, its count the sum.
    std::map<std::string, std::map<std::string, Row>> byName;
    for (const Row& row : rows) {
        auto& gifts = byName[row.sender.GetUname()];
        const auto [it, added] = gifts.try_emplace(row.giftName, row);
        if (added)
            it->second.time = -1;
        else
            it->second.count = GiftValues::AddClamped(it->second.count, row.count);
    }

    const QString prefix = kind_ == Kind::Gift ? QStringLiteral("gift_") : QStringLiteral("blindBox_");
    // Two names can become one path component ("a/b" and "a_b"), also on a
    // file system that ignores case: the later series gets "-2", "-3", ...
    QSet<QString> used;
    int written = 0;
    for (const auto& [name, gifts] : byName) {
        std::vector<Row> series;
        series.reserve(gifts.size());
        for (const auto& [giftName, row] : gifts) series.push_back(row);
        const QString safe = SafePathComponent(QString::fromStdString(name), series.front().sender.GetUid());
        QString component = safe;
        for (int n = 2; used.contains(component.toLower()); ++n) component = QStringLiteral("%1-%2").arg(safe).arg(n);
        used.insert(component.toLower());

        faces_.clear();  // one builder call per sender name
        giftPictures_.clear();
        BatchWriter writer(folder, prefix + component, request_.batchSize);
        BuildPictures(series, [&](QImage picture) { writer.Add(std::move(picture)); });
        written += writer.Finish();
    }
    return written;
}

void GiftPictureExport::BuildPictures(const std::vector<Row>& rows, const std::function<void(QImage)>& take)
{
    const QString text = kind_ == Kind::Gift ? QStringLiteral("投喂了 %1") : QStringLiteral("爆出了 %1");
    for (const Row& row : rows) {
        const std::string& face = FaceOf(row.sender);
        const std::string& gift = GiftPictureOf(row.giftName);
        const std::int64_t value = Value(row.count, row.price);
        if (!Passes(value, request_.minPrice, request_.maxPrice)) continue;

        const std::string& background = backgrounds_[std::min(BackgroundTier(value), backgrounds_.size() - 1)];
        const std::uint64_t uid = row.sender.GetUid();
        const QString name =
            row.sender.GetUname().empty() ? QString::number(uid) : QString::fromStdString(row.sender.GetUname());
        const std::int64_t time = request_.whetherShowTime ? row.time : -1;
        auto picture = composer_->Compose(background, face, gift, uid, name,
                                          text.arg(QString::fromStdString(row.giftName)), ShownCount(row.count), time);
        if (picture) take(std::move(*picture));
    }
}

std::string GiftPictureExport::FaceOf(const User& sender)
{
    const std::uint64_t uid = sender.GetUid();
    if (const auto it = faces_.find(uid); it != faces_.end()) return it->second;
    DataBase& db = DataBase::GetInstance();
    std::string face = db.GetSendGiftUser(uid).faceBase64;
    if (face.empty()) {
        if (auto fetched = BiliUserFace(uid).GetFaceBase64(); fetched && !fetched->second.empty()) {
            if (!db.UpsertSendGiftUser(sender, fetched->first, fetched->second))
                LOG_THROTTLED(LogLevel::Error, "Failed to update user face data for uid: {}", uid);
            face = std::move(fetched->second);
        }
    }
    return faces_.emplace(uid, std::move(face)).first->second;
}

std::string GiftPictureExport::GiftPictureOf(const std::string& giftName)
{
    if (const auto it = giftPictures_.find(giftName); it != giftPictures_.end()) return it->second;
    std::string picture;
    try {
        picture = ResourceDatabase::GetInstance().GetGiftByName(giftName).imageBase64;
    } catch (const std::exception& e) {
        // The picture database did not open (its opening said why): the
        // gift's card is drawn without its picture, as for a gift never
        // fetched, and the export goes on.
        LOG_THROTTLED(LogLevel::Warning, "Gift {} is exported without its picture: the picture database is closed ({})",
                      giftName, e.what());
    }
    return giftPictures_.emplace(giftName, std::move(picture)).first->second;
}

bool GiftPictureExport::EnsureDirectory(const QString& path)
{
    const QFileInfo info(path);
    const QString last = info.fileName();
    if (info.isDir()) return true;
    if (info.exists() || info.isSymLink()) {
        // Someone's file: moved out of the way, never deleted.
        const QString aside = AsideName(path);
        if (!QFile::rename(path, aside)) {
            LOG_ERROR("Failed to move aside non-directory file: {}", path.toStdString());
            return false;
        }
        LOG_WARNING("A file was in the way of the export folder: {} moved to {}", path.toStdString(),
                    aside.toStdString());
        if (!QDir().mkpath(path)) {
            LOG_ERROR("Failed to recreate directory: {}", path.toStdString());
            return false;
        }
        LOG_INFO("Recreated directory: {}", last.toStdString());
        return true;
    }
    if (!QDir().mkpath(path)) {
        LOG_ERROR("Failed to create directory: {}", path.toStdString());
        return false;
    }
    LOG_INFO("Created directory: {}", last.toStdString());
    return true;
}

int GiftPictureExport::ClearPngFiles(const QString& folder, const QStringList& suffixes)
{
    const QDir dir(folder);
    if (!dir.exists()) return 0;
    QStringList wanted;
    for (const QString& suffix : suffixes) {
        if (suffix.isEmpty()) continue;  // matches nothing
        const QString lower = suffix.toLower();
        wanted << (lower.startsWith(u'.') ? lower : u'.' + lower);
    }
    int removed = 0;
    for (const QFileInfo& file : dir.entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted)) {
        const QString name = file.fileName();
        const qsizetype dot = name.lastIndexOf(u'.');
        if (dot < 0 || !wanted.contains(name.mid(dot).toLower())) continue;
        if (!QFile::remove(file.absoluteFilePath())) {
            LOG_ERROR("Failed to remove file: {}, error: {}", name.toStdString(), "Unknown");
            continue;
        }
        ++removed;
    }
    return removed;
}
