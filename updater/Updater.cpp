#include "Updater.h"

#include "ArchiveCopy.h"
#include "DownloadFolder.h"
#include "FileHash.h"
#include "FolderRemoval.h"
#include "FsPath.h"
#include "Logger.h"
#include "ReleaseHosts.h"
#include "StagedInstall.h"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <string_view>

namespace {

using nlohmann::json;

QString Text(const std::string& text) { return QString::fromStdString(text); }

// A string of a release entry; anything else is a defect of the list.
QString RequireString(const json& entry, const char* key) { return Text(entry.at(key).get<std::string>()); }

// The release notes: an array of lines, one line, or the string values of
// an object in key order; none when missing.
QStringList ReadChanges(const json& entry)
{
    QStringList lines;
    const auto it = entry.find("changes");
    if (it == entry.end()) return lines;
    if (it->is_string()) return {Text(it->get<std::string>())};
    if (it->is_array() || it->is_object()) {
        for (const auto& line : *it) lines << Text(line.get<std::string>());
    }
    return lines;
}

// Whether an entry path is rooted on some system: a leading slash or
// backslash, or a drive ("c:", "x:name"). Such a name is refused wherever
// the updater runs, so one archive unpacks alike on every system and
// nothing can name a place beside the staging folder.
bool IsRootedEntryPath(std::string_view path)
{
    if (path.empty()) return false;
    if (path[0] == '/' || path[0] == '\\') return true;
    return path.size() > 1 && path[1] == ':';
}

// Properties of a reply cut off by one of the updater's limits.
constexpr const char* kTimedOutAfter = "timedOutAfterMs";
constexpr const char* kStalledFor = "stalledForMs";

// A single-shot timer, owned by `reply` and stopped when it finishes, that
// aborts it after `limit` and marks it with the property `why` (the limit).
QTimer* AbortAfter(QNetworkReply* reply, std::chrono::milliseconds limit, const char* why)
{
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, reply, [reply, limit, why] {
        reply->setProperty(why, static_cast<qint64>(limit.count()));
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::finished, timer, &QTimer::stop);
    timer->start(limit);
    return timer;
}

constexpr int kDiskOptions = ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_ACL |
                             ARCHIVE_EXTRACT_FFLAGS | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                             ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS;

}  // namespace

Updater::Updater(QObject* parent, std::chrono::milliseconds downloadStallLimit)
    : QObject(parent),
      networkManager_(new QNetworkAccessManager(this)),
      downloadStallLimit_(downloadStallLimit),
      guiExeName_(ReleaseHosts::GuiExeName())
{
}

Updater::~Updater() = default;

void Updater::RemoveEarlierStaging(const std::filesystem::path& installation)
{
    const std::filesystem::path staging = installation / kEarlierStagingDir;
    std::error_code ec;
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(staging, ec))) return;
    std::string problem;
    if (FolderRemoval::RemoveTree(staging, problem))
        LOG_INFO("Removed the staging folder of an earlier build {}", staging.string());
    else
        LOG_WARNING("Left the staging folder of an earlier build {} in place: {}", staging.string(), problem);
}

QString Updater::GuiPath() const { return QDir::current().filePath(guiExeName_); }

void Updater::SetStatus(const QString& status)
{
    statusMessage_ = status;
    emit StatusMessageChanged();
}

void Updater::SetDownloading(bool downloading)
{
    if (isDownloading_ == downloading) return;
    isDownloading_ = downloading;
    emit IsDownloadingChanged();
    emit CanLaunchGuiChanged();
}

void Updater::Fail(const QString& status)
{
    SetStatus(status);
    LOG_ERROR("{}", statusMessage_.toStdString());
    emit ErrorOccurred(statusMessage_);
}

// ---- Release check ----------------------------------------------------------

void Updater::CheckForUpdates()
{
    SetStatus(QStringLiteral("正在检查更新..."));
    LOG_INFO("{}", statusMessage_.toStdString());
    triedBackup_ = false;
    RequestVersionList(false);
}

void Updater::RequestVersionList(bool backup)
{
    const QUrl url = ReleaseHosts::VersionUrl(backup ? ReleaseHosts::Host::Backup : ReleaseHosts::Host::Primary);
    QNetworkReply* reply = GetWithinLimit(url);
    connect(reply, &QNetworkReply::finished, this, [this, reply] { OnVersionJsonReceived(reply); });
}

QNetworkReply* Updater::GetWithinLimit(const QUrl& url)
{
    QNetworkReply* reply = networkManager_->get(QNetworkRequest(url));
    AbortAfter(reply, ReleaseHosts::RequestLimit(), kTimedOutAfter);
    return reply;
}

QString Updater::ReplyError(QNetworkReply* reply)
{
    if (const QVariant ms = reply->property(kTimedOutAfter); ms.isValid())
        return QStringLiteral("no complete answer within %1 ms").arg(ms.toLongLong());
    if (const QVariant ms = reply->property(kStalledFor); ms.isValid())
        return QStringLiteral("no data received for %1 ms").arg(ms.toLongLong());
    return reply->errorString();
}

bool Updater::RefuseInsecureAddresses(const QStringList& addresses)
{
    for (const QString& address : addresses) {
        // Only TLS keeps the files of a release from being swapped on the way.
        if (QUrl(address).scheme() == QLatin1String("https")) continue;
        // A copy: `addresses` may be the list cleared below.
        const QString refused = address;
        downloadUrl_.clear();
        downloadUrls_.clear();
        Fail(QStringLiteral("下载地址不是https，已拒绝: %1").arg(refused));
        return true;
    }
    return false;
}

void Updater::TryBackupAfter(const QString& status)
{
    SetStatus(status);
    triedBackup_ = true;
    RequestVersionList(true);
}

void Updater::OnVersionJsonReceived(QNetworkReply* reply)
{
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        const QString error = ReplyError(reply);
        if (triedBackup_) {
            Fail(QStringLiteral("所有更新源均不可用: %1").arg(error));
            return;
        }
        const QString status = QStringLiteral("主源检查更新失败: %1, 正在尝试备用源...").arg(error);
        LOG_WARNING("{}", status.toStdString());
        TryBackupAfter(status);
        return;
    }

    const QByteArray body = reply->readAll();
    try {
        const json list = json::parse(body.begin(), body.end());
        if (!list.is_array()) {
            SetStatus(QStringLiteral("无效的版本信息格式"));
            return;
        }
        if (list.empty()) {
            SetStatus(QStringLiteral("未找到版本信息"));
            return;
        }

        const json& latest = list[0];
        version_ = RequireString(latest, "version");
        const QString previousSha256 = remoteSha256_;
        remoteSha256_ = RequireString(latest, "sha256");
        releasedHashes_.clear();
        for (const auto& release : list) {
            const QString hash = RequireString(release, "sha256");
            if (!releasedHashes_.contains(hash)) releasedHashes_ << hash;
        }
        if (remoteSha256_ != previousSha256) emit RemoteSha256Changed();

        const json& url = latest.at("url");
        if (url.is_string()) {
            downloadUrl_ = Text(url.get<std::string>());
            downloadUrls_.clear();
            if (RefuseInsecureAddresses({downloadUrl_})) return;
        } else if (url.is_array()) {
            downloadUrls_.clear();
            for (const auto& mirror : url) downloadUrls_ << Text(mirror.get<std::string>());
            if (RefuseInsecureAddresses(downloadUrls_)) return;
            if (downloadUrls_.isEmpty()) {
                SetStatus(QStringLiteral("没有可用的下载链接"));
                return;
            }
            if (downloadUrls_.size() == 1)
                downloadUrl_ = downloadUrls_.first();
            else
                StartCDNSpeedTest();
        } else {
            SetStatus(QStringLiteral("URL格式不正确"));
            return;
        }

        changes_ = ReadChanges(latest);
        emit VersionChanged();
        emit ChangesChanged();
    } catch (const json::exception& error) {
        const QString message = Text(error.what());
        if (triedBackup_) {
            SetStatus(QStringLiteral("JSON解析错误: %1").arg(message));
            LOG_ERROR("{}", statusMessage_.toStdString());
            return;
        }
        const QString status = QStringLiteral("主源JSON解析错误: %1, 正在尝试备用源...").arg(message);
        LOG_WARNING("{}", status.toStdString());
        TryBackupAfter(status);
        return;
    }

    // A running speed test compares once it has chosen a mirror.
    if (downloadUrl_.isEmpty() && !downloadUrls_.isEmpty()) return;
    CompareLocalHash();
}

void Updater::CompareLocalHash()
{
    const QString path = GuiPath();
    if (QFileInfo::exists(path)) {
        const std::string local = CalculateFileSha256(path);
        LOG_INFO("Local Hash: {}", local);
        LOG_INFO("Remote Hash: {}", remoteSha256_.toStdString());
        // An unreadable file has no hash and so is never current.
        updateAvailable_ = !HashesMatch(local, remoteSha256_.toStdString());
        statusMessage_ = updateAvailable_ ? QStringLiteral("发现新版本") : QStringLiteral("当前已是最新版本");
    } else {
        updateAvailable_ = true;
        statusMessage_ = QStringLiteral("未检测到本地文件，需要安装");
    }
    LOG_INFO("{}", statusMessage_.toStdString());
    emit UpdateAvailableChanged();
    emit StatusMessageChanged();
    // The list just read decides which builds may be started.
    emit CanLaunchGuiChanged();
}

// ---- Mirror speed test ------------------------------------------------------

void Updater::StartCDNSpeedTest()
{
    isCDNTesting_ = true;
    emit IsCDNTestingChanged();
    SetStatus(QStringLiteral("正在测试CDN速度..."));
    LOG_INFO("{}", statusMessage_.toStdString());
    cdnBytesReceived_.clear();
    cdnStartTimes_.clear();
    cdnSpeeds_.clear();

    delete cdnTimer_;
    cdnTimer_ = new QTimer(this);
    connect(cdnTimer_, &QTimer::timeout, this, &Updater::OnCDNSpeedTestTimeout);
    cdnTimer_->setSingleShot(true);
    cdnTimer_->start(kCdnTestMs);

    cdnReplies_.clear();
    for (const QString& mirror : downloadUrls_) {
        // Every mirror is judged by "/test.bin" at the root of its host.
        const QUrl archiveUrl(mirror);
        QUrl testUrl;
        testUrl.setScheme(archiveUrl.scheme());
        testUrl.setHost(archiveUrl.host(QUrl::FullyDecoded));
        testUrl.setPort(archiveUrl.port());
        testUrl.setPath(QStringLiteral("/test.bin"));

        QNetworkReply* reply = GetWithinLimit(testUrl);
        reply->setProperty("baseUrl", mirror);
        connect(reply, &QNetworkReply::downloadProgress, this, &Updater::OnCDNDownloadProgress);
        connect(reply, &QNetworkReply::finished, this, &Updater::OnCDNDownloadFinished);
        cdnBytesReceived_[mirror] = 0;
        cdnStartTimes_[mirror] = QDateTime::currentMSecsSinceEpoch();
        cdnReplies_.append(reply);
    }
}

void Updater::OnCDNDownloadProgress(qint64 bytesReceived, qint64)
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply) return;
    const QString mirror = reply->property("baseUrl").toString();
    if (mirror.isEmpty()) return;

    cdnBytesReceived_[mirror] = bytesReceived;
    const double seconds = (QDateTime::currentMSecsSinceEpoch() - cdnStartTimes_.value(mirror, 0)) / 1000.0;
    if (seconds > 0) {
        cdnSpeeds_[mirror] = bytesReceived / seconds;
        LOG_DEBUG("CDN {}: {} bytes in {:.2f}s, speed: {:.2f} bytes/s", mirror.toStdString(), bytesReceived, seconds,
                  cdnSpeeds_[mirror]);
    }
}

void Updater::OnCDNDownloadFinished()
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply) return;
    const QString mirror = reply->property("baseUrl").toString();
    cdnReplies_.removeAll(reply);
    if (reply->error() == QNetworkReply::NoError) {
        const double seconds = (QDateTime::currentMSecsSinceEpoch() - cdnStartTimes_.value(mirror, 0)) / 1000.0;
        if (seconds > 0) cdnSpeeds_[mirror] = cdnBytesReceived_.value(mirror, 0) / seconds;
    }
    reply->deleteLater();
}

void Updater::OnCDNSpeedTestTimeout()
{
    cdnTimer_->stop();
    isCDNTesting_ = false;
    emit IsCDNTestingChanged();

    for (QNetworkReply* reply : std::as_const(cdnReplies_)) {
        if (reply->isFinished()) continue;
        // Disconnected first: an aborted test reports nothing more.
        disconnect(reply, nullptr, this, nullptr);
        reply->abort();
        reply->deleteLater();
    }
    cdnReplies_.clear();

    QString chosen;
    double best = 0;
    for (auto it = cdnSpeeds_.cbegin(); it != cdnSpeeds_.cend(); ++it) {
        LOG_INFO("CDN {} average speed: {:.2f} bytes/s", it.key().toStdString(), it.value());
        if (it.value() > best) {
            best = it.value();
            chosen = it.key();
        }
    }
    if (chosen.isEmpty() && !downloadUrls_.isEmpty()) chosen = downloadUrls_.first();

    if (chosen.isEmpty()) {
        Fail(QStringLiteral("未能找到可用的CDN"));
        return;
    }
    downloadUrl_ = chosen;
    SetStatus(QStringLiteral("已选择最快CDN"));
    LOG_INFO("{}", statusMessage_.toStdString());
    CompareLocalHash();
}

// ---- Download, extraction and start -----------------------------------------

void Updater::StartUpdate()
{
    if (isDownloading_) return;
    if (downloadUrl_.isEmpty()) {
        if (downloadUrls_.isEmpty()) {
            Fail(QStringLiteral("没有可用的下载链接"));
            return;
        }
        SetStatus(QStringLiteral("CDN选择尚未完成，请稍后重试"));
        LOG_WARNING("{}", statusMessage_.toStdString());
        emit ErrorOccurred(statusMessage_);
        return;
    }

    // A private folder of this run, made and marked before anything is
    // fetched: nobody else can plant or swap the archive, and a run ended
    // by a signal leaves nothing the next start cannot find.
    downloadDir_.reset();
    downloadDir_ = std::make_unique<DownloadFolder>(QDir::tempPath());
    if (!downloadDir_->IsValid()) {
        downloadDir_.reset();
        LOG_ERROR("No download started: no usable download folder in {}", QDir::tempPath().toStdString());
        SetStatus(QStringLiteral("无法保存下载文件"));
        return;
    }

    SetDownloading(true);
    progress_ = 0;
    emit ProgressChanged();
    SetStatus(QStringLiteral("正在下载更新..."));

    QNetworkReply* reply = networkManager_->get(QNetworkRequest(QUrl(downloadUrl_)));
    connect(reply, &QNetworkReply::downloadProgress, this, &Updater::OnDownloadProgress);
    connect(reply, &QNetworkReply::finished, this, [this, reply] { OnDownloadFinished(reply); });
    // However long the archive takes, it must keep coming: every progress
    // report restarts the timer.
    downloadStall_ = AbortAfter(reply, downloadStallLimit_, kStalledFor);
}

void Updater::OnDownloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    if (downloadStall_) downloadStall_->start(downloadStallLimit_);
    if (bytesTotal <= 0) return;
    progress_ = static_cast<double>(bytesReceived) / static_cast<double>(bytesTotal);
    emit ProgressChanged();
}

void Updater::OnDownloadFinished(QNetworkReply* reply)
{
    reply->deleteLater();
    downloadStall_ = nullptr;  // goes with the reply
    SetDownloading(false);
    if (reply->error() != QNetworkReply::NoError) {
        downloadDir_.reset();
        Fail(QStringLiteral("下载失败: %1").arg(ReplyError(reply)));
        return;
    }

    const QByteArray body = reply->readAll();
    QFile file(downloadDir_->FilePath(QLatin1String(kArchiveName)));
    const bool saved =
        file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(body) == body.size() && file.flush();
    file.close();
    if (!saved || file.error() != QFileDevice::NoError) {
        LOG_ERROR("Saving the downloaded archive failed: {}", file.errorString().toStdString());
        SetStatus(QStringLiteral("无法保存下载文件"));
        return;
    }

    SetStatus(QStringLiteral("正在解压更新..."));
    ExtractArchive(file.fileName());
}

void Updater::ExtractArchive(const QString& archivePath)
{
    // The release is unpacked inside the installation first and replaces it
    // only once it is complete and its main program is the published build.
    // It goes into "release" of a private folder of this run, made and
    // marked as the download's is (the marker stays beside the release): a
    // run ended by a signal leaves nothing the next start cannot find.
    auto stagingFolder = std::make_unique<DownloadFolder>(QDir::currentPath());
    const QString release = stagingFolder->FilePath(QStringLiteral("release"));
    std::error_code ec;
    if (!stagingFolder->IsValid() || !std::filesystem::create_directory(ToFsPath(release), ec)) {
        LOG_ERROR("Preparing the staging folder failed: {}", ec ? ec.message() : "no private folder");
        SetStatus(QStringLiteral("无法准备解压目录"));
        return;
    }
    const std::filesystem::path staging = ToFsPath(release);

    archive* reader = archive_read_new();
    archive_read_support_format_all(reader);
    archive_read_support_filter_all(reader);
    archive* writer = archive_write_disk_new();
    archive_write_disk_set_options(writer, kDiskOptions);
    archive_write_disk_set_standard_lookup(writer);

    auto finish = [&](bool ok) {
        archive_read_close(reader);
        archive_read_free(reader);
        archive_write_close(writer);
        archive_write_free(writer);
        if (ok) ok = InstallStaged(staging);
        stagingFolder.reset();  // gone before anyone hears the outcome
        if (!ok) {
            emit StatusMessageChanged();
            return;
        }
        SetStatus(QStringLiteral("更新完成"));
        LOG_INFO("{}", statusMessage_.toStdString());
        updateAvailable_ = false;
        emit UpdateAvailableChanged();
        emit CanLaunchGuiChanged();
        emit UpdateComplete();
    };
    auto fail = [&](const QString& status) {
        statusMessage_ = status;
        LOG_ERROR("{}", status.toStdString());
        finish(false);
    };

#ifdef Q_OS_WIN
    const int opened =
        archive_read_open_filename_w(reader, reinterpret_cast<const wchar_t*>(archivePath.utf16()), 10240);
#else
    const int opened = archive_read_open_filename(reader, QFile::encodeName(archivePath).constData(), 10240);
#endif
    if (opened != ARCHIVE_OK) {
        fail(QStringLiteral("无法打开压缩文件: %1").arg(Text(ArchiveErrorText(reader))));
        return;
    }

    // Relative to the installation (the working directory): the disk writer takes no rooted names.
    const std::string prefix = QDir::current().relativeFilePath(release).toStdString() + "/";
    for (;;) {
        archive_entry* entry = nullptr;
        int result = archive_read_next_header(reader, &entry);
        if (result == ARCHIVE_EOF) break;
        if (result < ARCHIVE_OK) LOG_WARNING("Warning: {}", ArchiveErrorText(reader));
        if (result < ARCHIVE_WARN) {
            fail(QStringLiteral("解压出错: %1").arg(Text(ArchiveErrorText(reader))));
            return;
        }

        // Every entry goes into the staging folder; a name (or hard-link
        // target) that is rooted or unreadable is refused. The disk writer
        // then refuses ".." elements and writes through links.
        const char* name = archive_entry_pathname_utf8(entry);
        const char* link = archive_entry_hardlink_utf8(entry);
        const bool unreadableLink = !link && archive_entry_hardlink(entry);
        if (!name || IsRootedEntryPath(name) || unreadableLink || (link && IsRootedEntryPath(link))) {
            const char* shown = name ? name : archive_entry_pathname(entry);
            LOG_WARNING("Warning: {}", fmt::format("entry \"{}\" refused: its path is not relative to the installation",
                                                   shown ? shown : ""));
            continue;
        }
        archive_entry_set_pathname_utf8(entry, (prefix + name).c_str());
        if (link) archive_entry_set_hardlink_utf8(entry, (prefix + link).c_str());

        result = archive_write_header(writer, entry);
        if (result == ARCHIVE_FATAL) {
            fail(QStringLiteral("写入文件出错: %1").arg(Text(ArchiveErrorText(writer))));
            return;
        }
        if (result < ARCHIVE_WARN) {
            LOG_WARNING("Warning: {}", ArchiveErrorText(writer));
            continue;
        }
        if (result < ARCHIVE_OK) LOG_WARNING("Warning: {}", ArchiveErrorText(writer));

        if (archive_entry_size(entry) > 0) {
            archive* failed = writer;
            result = CopyArchiveData(reader, writer, &failed);
            if (result < ARCHIVE_OK) LOG_WARNING("Warning: {}", ArchiveErrorText(failed));
            if (result < ARCHIVE_WARN) {
                fail(failed == reader ? QStringLiteral("解压出错: %1").arg(Text(ArchiveErrorText(reader)))
                                      : QStringLiteral("写入文件出错: %1").arg(Text(ArchiveErrorText(writer))));
                return;
            }
        }

        result = archive_write_finish_entry(writer);
        if (result < ARCHIVE_OK) LOG_WARNING("Warning: {}", ArchiveErrorText(writer));
        if (result < ARCHIVE_WARN) {
            fail(QStringLiteral("写入结束出错: %1").arg(Text(ArchiveErrorText(writer))));
            return;
        }
    }
    finish(true);
}

bool Updater::InstallStaged(const std::filesystem::path& staging)
{
    namespace fs = std::filesystem;
    const fs::path stagedGui = staging / ToFsPath(guiExeName_);
    std::error_code ec;
    const std::string staged =
        fs::is_regular_file(fs::symlink_status(stagedGui, ec)) ? CalculateFileSha256(FromFsPath(stagedGui)) : "";
    if (!HashesMatch(staged, remoteSha256_.toStdString())) {
        statusMessage_ = QStringLiteral("更新包校验失败，未安装更新");
        LOG_ERROR("{}: the archive's {} has SHA256 \"{}\", the release has \"{}\"", statusMessage_.toStdString(),
                  guiExeName_.toStdString(), staged, remoteSha256_.toStdString());
        return false;
    }
    // The main program last: until it is in place, a check offers the update again.
    const std::string error = MoveStagedFiles(staging, fs::current_path(), ToFsPath(guiExeName_));
    if (!error.empty()) {
        statusMessage_ = QStringLiteral("安装更新出错: %1").arg(Text(error));
        LOG_ERROR("{}", statusMessage_.toStdString());
        return false;
    }
    return true;
}

bool Updater::canLaunchGui() const
{
    const QString path = GuiPath();
    if (!QFileInfo::exists(path) || isDownloading_) return false;
    return releasedHashes_.isEmpty() || IsReleasedBuild(path);
}

bool Updater::IsReleasedBuild(const QString& path) const
{
    const std::string local = CalculateFileSha256(path);
    return std::any_of(releasedHashes_.cbegin(), releasedHashes_.cend(),
                       [&](const QString& hash) { return HashesMatch(local, hash.toStdString()); });
}

void Updater::LaunchGuiApp()
{
    if (isDownloading_) {
        LOG_INFO("Cannot launch GUI while updating");
        return;
    }
    const QString path = GuiPath();
    if (!QFileInfo::exists(path)) {
        LOG_WARNING("{} does not exist", guiExeName_.toStdString());
        SetStatus(QStringLiteral("GUI程序不存在"));
        return;
    }
    if (releasedHashes_.isEmpty()) {
        LOG_WARNING("No version hashes available, launching GUI anyway");
    } else {
        if (!IsReleasedBuild(path)) {
            LOG_WARNING("Local file hash does not match any released version");
            SetStatus(QStringLiteral("GUI程序版本不匹配"));
            return;
        }
        LOG_INFO("Local file matches a released version, launching GUI");
    }

    if (!QProcess::startDetached(path, {}, QString())) {
        LOG_ERROR("Launch failed: {}", guiExeName_.toStdString());
        SetStatus(QStringLiteral("GUI程序启动失败"));
        return;
    }
    QCoreApplication::quit();
}
