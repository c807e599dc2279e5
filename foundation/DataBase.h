#pragma once

// The history database "database.sqlite", with a write-ahead log: per live
// room the gifts, blind boxes, danmaku, room entries, sign-ins and gift
// senders' avatars, and per robot account the settings document. Every
// write (rows, tables, settings rows) goes through one DatabaseWriter, so no
// caller waits for another program's write lock; the reads answer from what
// waits (the sign-ins, avatars and settings not yet written; the range reads
// add the gifts, blind boxes and danmaku of their period not yet written; a
// room whose tables wait reads what waits alone). The writer is the one place that waits
// behind another program's lock: a read that must see the file is queued to
// it (ReadConfig) and answered once the file is free. Every other read
// reads now on a read-only connection of its own (DataBaseReaders) and
// never waits: behind another program's lock (one that keeps reads out) it
// fails at once, as busy. Readers never wait for each other or for the
// writer. Each table name ends in "_" and the current room id
// (Config::GetRoomId at the time of the call). Readers never throw
// (GetConfig excepted). A list read answers nothing at all when it failed
// (logged at ERROR), never an empty list: no rows and an unread period are
// told apart; the single record lookups say which of theirs do.

#include "DatabaseWriter.h"
#include "GiftRowView.h"
#include "HistoryRecords.h"

#include <SQLiteCpp/Database.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <source_location>
#include <string>
#include <utility>
#include <vector>

class DataBaseReaders;

class DataBase {
public:
    static constexpr const char* kFileName = "database.sqlite";

    // The process-wide database, opened on first use in the working
    // directory without waiting for another program's lock (the writer
    // waits for it, and makes a new file). Failures to open throw out of
    // here; the next call retries.
    static DataBase& GetInstance();

    // Opens (creating when missing) `fileName` under the history key.
    explicit DataBase(std::string fileName);
    ~DataBase();  // the writer's end: commits the rows handed over

    // Hands the making of the current room's tables (where missing) to the
    // writer and returns at once, on any thread; true. They are made before
    // the rows handed over after it, waiting behind a lock as rows do.
    bool CreateTables();

    // The writer's Finish (DatabaseWriter), before the process ends unless
    // `then` says the writer goes on (the robot's stop). FlushPending does it
    // for the process-wide database if it was opened (the robot's stop, the
    // quit, which does not destroy the writer). Waits, checked
    // (PoolWaitCheck) on the call itself, naming `caller`.
    static constexpr std::chrono::milliseconds kFlushLimit{5000};
    using Then = DatabaseWriter::Then;
    bool CommitPending(std::chrono::milliseconds limit = kFlushLimit, Then then = Then::ProcessEnds,
                       const std::source_location& caller = std::source_location::current());
    static bool FlushPending(std::chrono::milliseconds limit = kFlushLimit, Then then = Then::ProcessEnds,
                             const std::source_location& caller = std::source_location::current());

    // The Add and Upsert calls hand the row to the writer and return at once; true.
    bool AddGift(const std::string& giftName, std::int32_t giftPrice, std::int32_t giftCount, const User& sender);
    bool AddBlindBox(const std::string& giftName, std::int32_t giftPrice, std::int32_t giftCount,
                     const std::string& originalGiftName, std::int32_t originalGiftPrice, const User& sender);
    bool AddDanmaku(const std::string& content, const User& sender);
    bool AddEnterRoomUser(const User& user);
    // A viewer who entered `room` (the room of the robot run they entered
    // in, also once that run has ended).
    bool AddEnterRoomUser(const User& user, std::uint64_t room);

    // The rows a list read found (an empty list: none), or nothing when the
    // read failed: another program's lock, the look for the room's tables
    // failing, a broken file (logged "<what failed>: <library text>").
    template <typename Record>
    using Rows = std::optional<std::vector<Record>>;

    // Ranges are inclusive at both ends, in microseconds since 1970; rows come
    // in ascending timeStamp order. The rows handed over and not written yet
    // (another program holds the file's write lock) are among them, each
    // once, so a period's figures count the program's own rows.
    Rows<GiftData> GetGifts(std::uint64_t from, std::uint64_t to);
    Rows<GiftData> GetGiftsByUid(std::uint64_t from, std::uint64_t to, std::uint64_t uid);
    Rows<BlindBoxData> GetBlindBoxes(std::uint64_t from, std::uint64_t to);
    Rows<BlindBoxData> GetBlindBoxesByUid(std::uint64_t from, std::uint64_t to, std::uint64_t uid);
    Rows<DanmakuData> GetDanmakus(std::uint64_t from, std::uint64_t to);
    // SQLite LIKE on "%text%": "%" and "_" in `text` are wildcards, ASCII
    // letters match regardless of case.
    Rows<DanmakuData> GetDanmakusByContent(std::uint64_t from, std::uint64_t to, const std::string& text);

    // The rows of GetGifts handed to `visit` one at a time, for sums over
    // long periods (no list of a month's rows; `columns` says whether the
    // senders are selected): the file's, then those waiting for the writer. True when every row was visited (none: a period
    // without gifts); false when the read failed (logged "Failed to get
    // gifts: <library text>"), or the look for the room's tables did: the
    // rows visited then are a part, no figure of the period.
    bool ForEachGift(std::uint64_t from, std::uint64_t to, GiftRowView::Columns columns,
                     const std::function<void(const GiftRowView&)>& visit);

    SendGiftUserData GetSendGiftUser(std::uint64_t uid);
    // The avatar URL stored for gift sender `uid` in the current room; empty
    // when there is none or the read failed. Asked on every gift: answered
    // from memory once read (UpsertSendGiftUser keeps it current).
    std::string GetSendGiftUserFaceUrl(std::uint64_t uid);
    bool UpsertSendGiftUser(const User& sender, const std::string& faceURL, const std::string& faceBase64);

    // The lookups of a live message's viewer below never wait for a lock:
    // one that meets it has failed.

    // The viewer's record; all empty (uid 0) both when there is none and
    // when the read failed.
    SignInUserData GetSignInUser(const User& user);
    // As GetSignInUser, but nothing at all when the read failed, so a caller
    // can tell a viewer without a record from a record it could not read.
    std::optional<SignInUserData> FindSignInUser(const User& user);
    // Every viewer's record, ascending uid, those waiting for the writer
    // included; nothing when the read failed.
    Rows<SignInUserData> GetAllSignInUsers();
    // The next read of the viewer's record finds it, written or not.
    // `answered`, set by the sign-in's answer once it has been sent, tells a
    // line on rows lost whether the viewer was told (none: not told).
    bool UpsertSignInUser(const User& user, std::int32_t streakDays,
                          std::shared_ptr<const std::atomic<bool>> answered = nullptr);

    // The settings document of robot account `uid`, read now: the text last
    // handed to SaveConfig while it waits to be written, else the row;
    // empty when there is none (a new file included). Never waits, any
    // thread: a read that fails throws (logged), and so does a read behind
    // another program's lock that keeps reads out (SQLite::Exception with
    // SQLITE_BUSY, SqlRows::MetLock, not logged here): a row that could not
    // be read is never taken for a missing one. A read that must wait for
    // the file is ReadConfig.
    std::string GetConfig(std::uint64_t uid);
    // What a read of a settings row found.
    struct SettingsRow {
        // Read: `text` is the row's (empty when there is none). Busy:
        // another program's lock kept the row out (a queued read: until the
        // writer's end). Failed: the read failed otherwise (logged).
        enum class State { Read, Busy, Failed };
        State state = State::Failed;
        std::string text;
        std::string failure;  // Busy, Failed: the library's text
    };
    // The settings row of `uid`, read for the caller by the writer when the
    // file is free: queued (DatabaseWriter::QueueRead), any thread, returns
    // at once. It waits behind another program's lock on the writer's
    // thread, as rows do, never on the caller's. `done` is told once, on the
    // writer's thread, and must return soon (hand the work on): Read with the
    // text last handed to SaveConfig while it waits to be written, else the
    // row; Failed; or Busy when the file stayed locked until this database's
    // end. `waits`, when given, is told once before that, on the writer's
    // thread, when the read, or one queued before it, first meets another
    // program's lock (it then waits for the file). A caller that gave up on the read lets its `done`
    // do nothing.
    void ReadConfig(std::uint64_t uid, std::function<void(const SettingsRow&)> done, std::function<void()> waits = {});
    // Hands `jsonConfig` to the writer as the settings row of `uid` and
    // returns at once, on any thread; true. It is written in order with the
    // rows. `written`, when given, runs on the writer thread once this text
    // is in the row; `refused`, when given, instead when the write failed
    // for good (the file refused it: full, read-only, broken; not another
    // program's lock, which the row waits out), after an ERROR line says so.
    bool SaveConfig(std::uint64_t uid, const std::string& jsonConfig, std::function<void()> written = {},
                    std::function<void()> refused = {});

private:
    using Key = std::pair<std::uint64_t, std::uint64_t>;  // room, uid

    // As GetSendGiftUser, but nothing at all when the read failed.
    std::optional<SendGiftUserData> FindSendGiftUser(std::uint64_t uid);
    // Whether the tables of `room` are not in the file: they wait to be
    // made, or the room was never joined in this run and the file has none
    // of it. Its reads then answer from what waits alone (for a room never
    // joined: no rows). Nothing when the look for them failed (logged): a
    // lookup of one viewer's record then has no answer either.
    std::optional<bool> TablesWait(std::uint64_t room);
    // Hands the writer the making of `room`'s tables, once a run per room
    // unless `again`: a room joined without CreateTables has them made
    // before its first row.
    void AskTables(std::uint64_t room, bool again = false);
    // Hands over a row of the current room, its tables asked for first; true.
    bool PushRow(DatabaseRow row);
    // One range read of the current room's rows of a table.
    template <typename Record>
    struct Range {
        const char* failure;  // the log line's start when it fails
        const char* columns;
        const char* table;        // the table's name before "_<room>"
        DatabaseRow::Table kind;  // its rows handed to the writer
        Record (*map)(SQLite::Statement&);
        Record (*record)(const DatabaseRow&);  // a row waiting for the writer
    };
    // What a range read selects beside the stamps: SQL after their bounds,
    // its parameter bound by `bind`, and the same test of a waiting row.
    struct Filter {
        const char* sql = "";
        std::function<void(SQLite::Statement&)> bind;
        DatabaseWriter::Keep keep;
    };
    // The rows stamped from `from` to `to` and matching `filter`, those read
    // from the file and those waiting for the writer, in stamp order;
    // nothing when the read or the look for the room's tables failed.
    template <typename Record>
    Rows<Record> ReadRange(const Range<Record>& range, std::uint64_t from, std::uint64_t to, const Filter& filter = {});
    // Whether the file has its header: a new one gets it from the writer,
    // and no reader is keyed before (it would take another cipher salt and
    // fail to read the file afterwards). A file without one holds no row.
    bool FileMade() const;

    std::string fileName_;
    // Lent to the reads, one reader each; before the writer, whose first
    // step (an older file's switch) holds it still. Shared with that step.
    std::shared_ptr<DataBaseReaders> readers_;
    std::unique_ptr<DatabaseWriter> writer_;

    static constexpr std::size_t kMaxRememberedFaces = 100000;  // then forgotten all at once
    std::mutex facesMutex_;                                     // guards faceUrls_ alone: never held over a statement
    // (room, uid) to the stored (or queued) avatar URL, "" for no row.
    std::map<Key, std::string> faceUrls_;

    std::mutex tablesMutex_;               // guards tablesAsked_
    std::set<std::uint64_t> tablesAsked_;  // rooms whose Tables row was handed over in this run
};
