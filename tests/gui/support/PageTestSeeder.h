#pragma once

// The test-only QML singleton "PageTestSeeder" (module CorvalenTest 1.0):
// page tests use it to answer for the BilibiliApi stand-in, set the robot
// account and room, seed the history database of the scratch working
// directory, add live danmaku and fill the PK opponent. The facades' answer
// signals need no help: QML emits a signal by calling it, with the
// arguments the test chooses (DataBaseShow.giftStatsReady(1.5, 3, 0, day)).
// GUI thread only.

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <cstdio>
#include <memory>
#include <optional>

#include <sys/resource.h>

class BilibiliApiStub;

class PageTestSeeder : public QObject {
    Q_OBJECT
public:
    PageTestSeeder(BilibiliApiStub* api, QString workingDirectory, QObject* parent = nullptr);
    ~PageTestSeeder() override;

    // ---- the BilibiliApi stand-in ----
    // The answer of every later call of `method` (a method name of BilibiliApi).
    Q_INVOKABLE void setApiResult(const QString& method, const QVariant& answer);
    // The answers of the next calls in order; the last one repeats.
    Q_INVOKABLE void setApiResults(const QString& method, const QVariantList& answers);
    Q_INVOKABLE int apiCallCount(const QString& method) const;
    Q_INVOKABLE QStringList apiCalls() const;
    // The room id stored at each call of `method`, as decimal text.
    Q_INVOKABLE QStringList apiCallRooms(const QString& method) const;
    // Forgets answers and calls.
    Q_INVOKABLE void resetApi();
    // What accountNotice says (resetApi empties it).
    Q_INVOKABLE void setAccountNotice(const QString& notice);

    // Uids are taken as numbers or, beyond 2^53, as decimal text
    // ("18446744073709551615"), which converts exactly.

    // ---- account and room ----
    // The account as a platform account reply would set it. A logged-in
    // account then has its settings loaded as the login loads them (only
    // loaded settings are saved): a new account's from a stored row with a
    // code; the room stays the one set.
    Q_INVOKABLE void setRobotAccount(const QVariant& uid, const QString& uname, const QString& face,
                                     bool loggedIn = true);
    // As after a start, for the test process: the logged-in account `uid`
    // whose settings (an authorization code alone) are read, without
    // opening the history file, which a test may have to open first itself.
    void startAs(quint64 uid, const QString& uname);
    // The current room (tables are per room) and its history tables.
    Q_INVOKABLE bool setRoomId(quint64 roomId);
    // The account `uid` as the start finds it: `row` (JSON text) is its
    // settings row, the platform names it, and its settings are not read
    // yet; with `held` the start's read met another program's hold on the
    // history file. setRobotAccount(uid, ...) then reads them.
    Q_INVOKABLE bool awaitSettings(const QVariant& uid, const QString& row, bool held);
    // The user's sqlcipher shell takes the history file's write lock (rows
    // and settings saves then wait in the file's writer) until released.
    Q_INVOKABLE bool holdHistoryFile();
    Q_INVOKABLE void releaseHistoryFile();
    // No file of this process may grow by a byte until allowed again (the
    // limit a full disk or a quota sets, root held to it too): the history
    // file's writer meets a write that fails for good. Programs started
    // before (the shell of holdHistoryFile) are not held to it.
    Q_INVOKABLE bool refuseFileGrowth();
    Q_INVOKABLE void allowFileGrowth();
    // The current room as the main page's room field stores it while it is
    // typed: not joined, its tables not asked for.
    Q_INVOKABLE void typeRoomId(quint64 roomId);

    // ---- the history database "database.sqlite" of the working directory ----
    // Rows carry `at` as their time stamp. Stamps of one process only grow:
    // seed in ascending time, a row earlier than the last one is refused.
    // Prices are in thousandths of a yuan.
    Q_INVOKABLE bool seedGift(const QDateTime& at, const QString& giftName, int price, int count, const QVariant& uid,
                              const QString& uname);
    Q_INVOKABLE bool seedBlindBox(const QDateTime& at, const QString& giftName, int giftPrice, int count,
                                  const QString& boxName, int boxPrice, const QVariant& uid, const QString& uname);
    Q_INVOKABLE bool seedDanmaku(const QDateTime& at, const QString& content, const QVariant& uid,
                                 const QString& uname);
    // `at` is the last sign-in time.
    Q_INVOKABLE bool seedSignIn(const QDateTime& at, const QVariant& uid, const QString& uname, int streakDays);
    // Stored danmaku of the local calendar day `day` of the current room.
    Q_INVOKABLE int storedDanmakuCount(const QDate& day) const;

    // ---- another program's lock on a history file of an earlier version ----
    // Before anything in the process opened the history file: writes it as
    // an earlier version left it (the rollback journal), for room `roomId`
    // (then the current room), with `rows` ({ kind: "gift", "blindBox",
    // "danmaku" or "signIn", at: Date, name, price, count, boxPrice, streak,
    // uid, uname }, in ascending time), and has a sqlcipher shell take it
    // whole (BEGIN EXCLUSIVE) until releaseHistoryLock. False when the file
    // had been opened, or a step failed.
    Q_INVOKABLE bool lockOlderHistoryFile(quint64 roomId, const QVariantList& rows);
    Q_INVOKABLE void releaseHistoryLock();

    // ---- models that answer signals carry ----
    // A new record model (owned by QML) as a record load delivers it. Rows:
    // { at: Date, content, uid, uname, guardLevel }.
    Q_INVOKABLE QObject* danmakuRecordModel(const QVariantList& rows) const;
    // A new ranking (GifiModel) of `rankingType`. Rows: { uid, name, value }.
    Q_INVOKABLE QObject* rankingModel(int rankingType, const QVariantList& rows) const;
    // A new sign-in ranking (SignInModel). Rows: { uid, uname, streak, at: Date }.
    Q_INVOKABLE QObject* signInModel(const QVariantList& rows) const;

    // ---- live objects ----
    // One row of the live danmaku list (DanmakuModel), as the danmaku command adds it.
    Q_INVOKABLE void addDanmaku(const QString& user, const QString& text, int guardLevel);
    // The PK opponent and its room's audience, then the change signal, as a
    // PK start does. Keys: uid, uname, face, fanCount, guardCount, level,
    // guardLevel, contribution (missing keys are 0 or empty).
    Q_INVOKABLE void setPkOpponent(const QVariantMap& opponent, const QVariantList& audiences);

    // ---- settings ----
    // Settings documents saved since the start (each save uploads one), and
    // the last one as text.
    Q_INVOKABLE int settingsSaveCount() const;
    // Applies a settings document (JSON text) to the store as a load does;
    // false when it is no JSON or the apply failed.
    Q_INVOKABLE bool loadSettings(const QString& document);
    Q_INVOKABLE QString lastSavedSettings() const;
    void RecordSettingsUpload(const std::string& document);

    // `without`: the log restarts as a run whose log file cannot be opened
    // (its folder is a file), on the console alone; else as a plain console log.
    Q_INVOKABLE void logWithoutFile(bool without);

    Q_INVOKABLE QString workingDirectory() const;
    // The names of the files in `folder` (relative to the working
    // directory), sorted; empty when it does not exist.
    Q_INVOKABLE QStringList filesIn(const QString& folder) const;
    // The local-file URL of a small picture in the working directory, for
    // avatars (never a network address).
    Q_INVOKABLE QUrl pictureUrl() const;

private:
    // Runs `write` with the clock standing at `at`; false when `at` lies
    // before the previous seeded row.
    template <typename Write>
    bool AtTime(const QDateTime& at, Write&& write);

    BilibiliApiStub* api_;
    QString workingDirectory_;
    qint64 lastSeededMs_ = 0;
    FILE* historyHolder_ = nullptr;       // the shell of holdHistoryFile
    std::optional<rlimit> growthBefore_;  // the file size limit refuseFileGrowth replaced
    int settingsSaves_ = 0;
    quint64 settingsAccount_ = 0;  // the account whose settings were loaded last
    QString lastSavedSettings_;
    // Another program holding the history file whole, while it does.
    class ExclusiveShell;
    std::unique_ptr<ExclusiveShell> historyLock_;
};
