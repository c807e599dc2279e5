#pragma once

// The updater's one working object: finds out whether a new release of the
// main program exists, picks the fastest download mirror, downloads and
// installs the release archive, and starts the main program. The window
// reaches it as the QML context property "updater". Everything runs on the
// GUI thread, driven by network replies and one timer.

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <filesystem>
#include <memory>

class DownloadFolder;
class QNetworkAccessManager;
class QNetworkReply;
class QTimer;
class QUrl;

class Updater : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString version READ version NOTIFY VersionChanged)
    Q_PROPERTY(QStringList changes READ changes NOTIFY ChangesChanged)
    Q_PROPERTY(bool updateAvailable READ updateAvailable NOTIFY UpdateAvailableChanged)
    Q_PROPERTY(double progress READ progress NOTIFY ProgressChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY StatusMessageChanged)
    Q_PROPERTY(bool isDownloading READ isDownloading NOTIFY IsDownloadingChanged)
    Q_PROPERTY(bool canLaunchGui READ canLaunchGui NOTIFY CanLaunchGuiChanged)
    Q_PROPERTY(QString remoteSha256 READ remoteSha256 NOTIFY RemoteSha256Changed)
    Q_PROPERTY(bool isCDNTesting READ isCDNTesting NOTIFY IsCDNTestingChanged)

public:
    // How long the mirror speed test downloads before it chooses.
    static constexpr int kCdnTestMs = 5000;
    // The fixed folder inside the installation that earlier builds unpacked
    // a release into; a run of theirs ended by a signal left it there.
    static constexpr const char* kEarlierStagingDir = ".corvalen-update-staging";
    // Name of the downloaded archive inside a private temporary folder.
    static constexpr const char* kArchiveName = "Corvalen-latest.tar.zst";
    // A download that receives nothing for this long fails.
    static constexpr std::chrono::milliseconds kDownloadStallLimit{60000};

    explicit Updater(QObject* parent = nullptr, std::chrono::milliseconds downloadStallLimit = kDownloadStallLimit);
    ~Updater() override;

    // Removes kEarlierStagingDir of `installation` as those builds removed it
    // before each update: a folder only (a link of that name stays), and
    // never one that holds a mount.
    static void RemoveEarlierStaging(const std::filesystem::path& installation);

    QString version() const { return version_; }
    QStringList changes() const { return changes_; }
    bool updateAvailable() const { return updateAvailable_; }
    double progress() const { return progress_; }
    QString statusMessage() const { return statusMessage_; }
    bool isDownloading() const { return isDownloading_; }
    // Whether the installed main program may be started: it exists, no
    // download runs, and it is a released build (or no list was read).
    // Hashes the main program on every read.
    bool canLaunchGui() const;
    QString remoteSha256() const { return remoteSha256_; }
    bool isCDNTesting() const { return isCDNTesting_; }

    // Starts a release check against the primary update host.
    Q_INVOKABLE void CheckForUpdates();
    // Downloads the release archive and installs it.
    Q_INVOKABLE void StartUpdate();
    // Starts the main program when it is a released build, then quits.
    Q_INVOKABLE void LaunchGuiApp();

signals:
    void VersionChanged();
    void ChangesChanged();
    void UpdateAvailableChanged();
    void ProgressChanged();
    void StatusMessageChanged();
    void IsDownloadingChanged();
    void UpdateComplete();
    void ErrorOccurred(const QString& error);
    void CanLaunchGuiChanged();
    void RemoteSha256Changed();
    void IsCDNTestingChanged();

private slots:
    void OnVersionJsonReceived(QNetworkReply* reply);
    void OnDownloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void OnDownloadFinished(QNetworkReply* reply);
    void OnCDNDownloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void OnCDNDownloadFinished();
    void OnCDNSpeedTestTimeout();

private:
    void RequestVersionList(bool backup);
    // A GET that is aborted when it has not finished within the update
    // hosts' request limit; ReplyError then names the limit.
    QNetworkReply* GetWithinLimit(const QUrl& url);
    // The error text of a failed reply, including the limits above.
    static QString ReplyError(QNetworkReply* reply);
    // Refuses the release's download addresses unless every one is https;
    // true when refused (the check then ends with the error shown).
    bool RefuseInsecureAddresses(const QStringList& addresses);
    // Status line of the window; emits StatusMessageChanged.
    void SetStatus(const QString& status);
    void SetDownloading(bool downloading);
    // Shows `status`, logs it as an error and reports it to the window.
    void Fail(const QString& status);
    void TryBackupAfter(const QString& status);
    void CompareLocalHash();
    void StartCDNSpeedTest();
    void ExtractArchive(const QString& archivePath);
    // Checks the unpacked release and moves it over the installation.
    bool InstallStaged(const std::filesystem::path& staging);
    QString GuiPath() const;
    // Whether the file at `path` is the build of one of the listed releases.
    bool IsReleasedBuild(const QString& path) const;

    QNetworkAccessManager* networkManager_;
    const std::chrono::milliseconds downloadStallLimit_;
    QTimer* downloadStall_ = nullptr;  // restarted by every byte of the archive download
    QString version_;
    QStringList changes_;
    bool updateAvailable_ = false;
    double progress_ = 0;
    QString statusMessage_;
    bool isDownloading_ = false;
    bool isCDNTesting_ = false;
    QString downloadUrl_;
    QString remoteSha256_;
    QStringList releasedHashes_;
    QString guiExeName_;
    bool triedBackup_ = false;
    QStringList downloadUrls_;
    QTimer* cdnTimer_ = nullptr;
    QMap<QString, qint64> cdnBytesReceived_;       // per mirror URL
    QMap<QString, qint64> cdnStartTimes_;          // ms since 1970, per mirror URL
    QMap<QString, double> cdnSpeeds_;              // bytes per second, per mirror URL
    QList<QNetworkReply*> cdnReplies_;             // test downloads still open
    std::unique_ptr<DownloadFolder> downloadDir_;  // private folder of the last archive
};
