#include "CommonDatabase.h"
#include "EncryptorUtil.h"
#include "Endpoints.h"
#include "HeldWriteLock.h"
#include "LogCapture.h"
#include "LogThrottle.h"
#include "ManualClock.h"
#include "ResourceDatabase.h"
#include "ScopedClock.h"
#include "SettingsTestSupport.h"
#include "TextBound.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

using namespace std::chrono_literals;

namespace {

GiftImage Gift(std::uint32_t id, const std::string& name, std::uint32_t price)
{
    return GiftImage{id, name, price, "https://img/" + std::to_string(id) + ".gif", "R0lG" + std::to_string(id)};
}

TEST(ResourceDatabaseTest, CachesEachGiftOnce)
{
    LogCapture log;
    const auto file = SettingsTest::ScratchDir() / "resourceDatabase.sqlite";
    ResourceDatabase db(file.string());
    ASSERT_TRUE(db.CreateTables());
    ASSERT_TRUE(db.CreateTables());
    // A new file's catalogue read, its tables still with the writer, is an empty one.
    EXPECT_TRUE(db.GetAllGifts().empty());
    EXPECT_EQ(log.CountContaining(LogLevel::Error, ""), 0) << log.Dump();

    EXPECT_TRUE(db.IsGiftImageMissing(31036));
    ASSERT_TRUE(db.AddGift(Gift(31036, "小花花", 100)));
    EXPECT_FALSE(db.IsGiftImageMissing(31036));

    // A second add of a waiting or stored id fails and keeps the first row.
    EXPECT_FALSE(db.AddGift(Gift(31036, "changed", 1)));
    ASSERT_TRUE(db.CommitPending(10s));
    EXPECT_FALSE(db.AddGift(Gift(31036, "changed", 1)));
    EXPECT_EQ(log.CountContaining(LogLevel::Error, "Failed to add gift: 31036"), 2) << log.Dump();
    const auto stored = db.GetGiftById(31036);
    EXPECT_EQ(stored.id, 31036u);
    EXPECT_EQ(stored.name, "小花花");
    EXPECT_EQ(stored.price, 100u);
    EXPECT_EQ(stored.imageUrl, "https://img/31036.gif");
    EXPECT_EQ(stored.imageBase64, "R0lG31036");

    // Unsigned 32-bit values survive, and a shared name gives the lowest id.
    ASSERT_TRUE(db.AddGift(Gift(4000000000u, "同名", 4000000000u)));
    ASSERT_TRUE(db.AddGift(Gift(7, "同名", 7)));
    const auto byName = db.GetGiftByName("同名");
    EXPECT_EQ(byName.id, 7u);
    EXPECT_EQ(byName.name, "同名");
    EXPECT_EQ(db.GetGiftById(4000000000u).price, 4000000000u);

    const auto all = db.GetAllGifts();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].id, 7u);
    EXPECT_EQ(all[1].id, 31036u);
    EXPECT_EQ(all[2].id, 4000000000u);
    ASSERT_TRUE(db.CommitPending(10s));

    log.Clear();
    // One throttled line a second for both reads: each is the first here.
    LogThrottle::ForgetEarlierLines();
    EXPECT_EQ(db.GetGiftById(1).id, 0u);
    LogThrottle::ForgetEarlierLines();
    EXPECT_EQ(db.GetGiftByName("none").id, 0u);
    EXPECT_EQ(log.Count(LogLevel::Error, "Failed to get gift: false"), 2) << log.Dump();

    const std::string key = std::string("PRAGMA key = '") + SettingsTest::kResourceKey + "';\n";
    EXPECT_EQ(SettingsTest::RunShell("sqlcipher", file, key + ".schema\n"),
              "CREATE TABLE giftImgs (id INTEGER PRIMARY KEY, name TEXT, price INTEGER, imageUrl TEXT, imageBase64 "
              "TEXT);\nCREATE TABLE backGroundImgs (id INTEGER PRIMARY KEY, imageBase64 TEXT);\n");
    EXPECT_EQ(SettingsTest::RunShell("sqlcipher", file, key + "SELECT id, name FROM giftImgs WHERE id = 7;\n"),
              "7|同名\n");
    EXPECT_NE(SettingsTest::RunShell("sqlite3", file, "SELECT * FROM giftImgs;\n").find("not a database"),
              std::string::npos);
}

// A gift name of megabytes, whoever read it, is stored within the live
// path's bound; the rest of the row whole.
TEST(ResourceDatabaseTest, AHugeGiftNameIsStoredWithinItsBound)
{
    const auto file = SettingsTest::ScratchDir() / "resourceDatabase.sqlite";
    ResourceDatabase db(file.string());
    ASSERT_TRUE(db.CreateTables());
    ASSERT_TRUE(db.AddGift(Gift(41, std::string(4u << 20, 'n'), 41)));
    ASSERT_TRUE(db.CommitPending(10s));
    const GiftImage stored = db.GetGiftById(41);
    EXPECT_EQ(stored.name, std::string(TextBound::kMaxStoredText, 'n'));
    EXPECT_EQ(stored.imageBase64, "R0lG41");
}

// A picture that arrives while another program holds the file's write lock
// is kept (and read back as stored), never waited for and never lost; the
// waiting ones are written in order once the lock has gone.
TEST(ResourceDatabaseTest, GiftsAddedWhileAnotherProgramHoldsTheLockAreWrittenAfter)
{
    const auto file = SettingsTest::ScratchDir() / "resourceDatabase.sqlite";
    ResourceDatabase db(file.string());
    ASSERT_TRUE(db.CreateTables());
    ASSERT_TRUE(db.AddGift(Gift(5, "同名", 5)));
    ASSERT_TRUE(db.CommitPending(10s));

    HeldWriteLock held(file, SettingsTest::kResourceKey);
    EXPECT_TRUE(db.AddGift(Gift(9, "九", 9)));
    EXPECT_TRUE(db.AddGift(Gift(3, "同名", 3)));
    EXPECT_FALSE(db.AddGift(Gift(9, "again", 1))) << "an id waiting already";
    EXPECT_FALSE(db.IsGiftImageMissing(9));
    EXPECT_EQ(db.GetGiftById(9).imageBase64, "R0lG9");
    EXPECT_EQ(db.GetGiftByName("同名").id, 3u);
    ASSERT_EQ(db.GetAllGifts().size(), 3u);
    EXPECT_EQ(db.GetAllGifts()[0].id, 3u);
    EXPECT_FALSE(db.CommitPending(300ms));  // tries that meet the lock

    const std::string rows =
        "SELECT group_concat(id || ':' || name, ',') FROM (SELECT * FROM giftImgs ORDER BY rowid);\n";
    EXPECT_EQ(held.Run(rows), "5:同名\n");
    held.Release();
    ASSERT_TRUE(db.CommitPending(30s));
    EXPECT_EQ(held.Run(rows), "3:同名,5:同名,9:九\n");
}

// The quit ends the process without destroying the cache: its commit tries
// to store the pictures waiting behind another program's lock for its
// limit, says how many are lost when the lock outlasts it, and stores them
// all when the lock goes in time.
TEST(ResourceDatabaseTest, TheQuitsCommitStoresTheWaitingPicturesOrSaysHowManyAreLost)
{
    const auto file = SettingsTest::ScratchDir() / "resourceDatabase.sqlite";
    ResourceDatabase db(file.string());
    ASSERT_TRUE(db.CreateTables());
    ASSERT_TRUE(db.CommitPending(10s));
    EXPECT_TRUE(db.CommitPending(0ms)) << "nothing waits";

    HeldWriteLock held(file, SettingsTest::kResourceKey);
    ASSERT_TRUE(db.AddGift(Gift(9, "九", 9)));
    ASSERT_TRUE(db.AddGift(Gift(3, "三", 3)));
    const LogCapture log;
    EXPECT_FALSE(db.CommitPending(300ms));
    EXPECT_EQ(log.CountContaining(LogLevel::Error,
                                  "Picture rows not committed within 300 ms: 2 rows still wait, lost if the process "
                                  "ends now; 2 of them are gift pictures, fetched again when next needed"),
              1)
        << log.Dump();

    const std::string rows =
        "SELECT group_concat(id || ':' || name, ',') FROM (SELECT * FROM giftImgs ORDER BY rowid);\n";
    EXPECT_EQ(held.Run(rows), "\n");
    auto commit = std::async(std::launch::async, [&] { return db.CommitPending(30s); });
    std::this_thread::sleep_for(200ms);  // its first tries meet the lock
    held.Release();
    EXPECT_TRUE(commit.get());
    EXPECT_EQ(held.Run(rows), "3:三,9:九\n");
    EXPECT_EQ(log.CountContaining(LogLevel::Error, "rows not committed"), 1) << log.Dump();
}

// A lookup that fails is no answer: while another program holds the file's
// exclusive lock, a picture not known to be stored counts as missing (its
// gift message fetches it) and the one added then waits in memory; a row
// stored all along stays as it was when the lock goes.
TEST(ResourceDatabaseTest, ALookupThatMeetsAnotherProgramsLockCountsAsMissing)
{
    ManualClock clock;
    const ScopedClock installed(clock);
    LogCapture log;
    const auto file = SettingsTest::ScratchDir() / "resourceDatabase.sqlite";
    ResourceDatabase db(file.string());
    ASSERT_TRUE(db.CreateTables());
    ASSERT_TRUE(db.AddGift(Gift(5, "五", 5)));
    ASSERT_TRUE(db.CommitPending(10s));
    // Stored by another run: this one has not looked it up yet.
    const std::string key = std::string("PRAGMA key = '") + SettingsTest::kResourceKey + "';\n";
    SettingsTest::RunShell("sqlcipher", file, key + "INSERT INTO giftImgs VALUES (6, '六', 6, 'u', 'old');\n");

    HeldWriteLock held(file, SettingsTest::kResourceKey, HeldWriteLock::Mode::Exclusive);
    EXPECT_FALSE(db.IsGiftImageMissing(5)) << "known to be stored";
    EXPECT_TRUE(db.IsGiftImageMissing(6));
    EXPECT_TRUE(db.IsGiftImageMissing(7));
    EXPECT_EQ(db.FindGiftImage(7), ResourceDatabase::Presence::Unknown);
    EXPECT_GE(log.CountContaining(LogLevel::Error, "Failed to find gift: database is locked"), 1) << log.Dump();
    // The fetched pictures are added.
    EXPECT_TRUE(db.AddGift(Gift(6, "六", 6)));
    EXPECT_TRUE(db.AddGift(Gift(7, "七", 7)));
    EXPECT_FALSE(db.IsGiftImageMissing(6));
    EXPECT_FALSE(db.IsGiftImageMissing(7));

    log.Clear();
    held.Release();
    const std::string rows =
        "SELECT group_concat(id || ':' || imageBase64, ',') FROM (SELECT * FROM giftImgs ORDER BY id);\n";
    ASSERT_TRUE(db.CommitPending(30s));
    EXPECT_EQ(held.Run(rows), "5:R0lG5,6:old,7:R0lG7\n");
    EXPECT_EQ(log.CountContaining(LogLevel::Info, "Gift picture 6 was stored already; the stored row stays"), 1)
        << log.Dump();
    EXPECT_EQ(db.FindGiftImage(6), ResourceDatabase::Presence::Stored);
    EXPECT_EQ(log.CountContaining(LogLevel::Error, ""), 0) << log.Dump();
}

// The picture file exclusively locked by another program as the program
// starts: the cache opens all the same, a fetched picture waits in memory,
// and it is stored once the lock has gone.
TEST(ResourceDatabaseTest, FileLockedAtTheStartOpensAndStoresThePicturesOnceFree)
{
    const auto file = SettingsTest::ScratchDir() / "resourceDatabase.sqlite";
    {
        ResourceDatabase earlier(file.string());
        ASSERT_TRUE(earlier.CreateTables());
        ASSERT_TRUE(earlier.AddGift(Gift(5, "五", 5)));
    }
    HeldWriteLock held(file, SettingsTest::kResourceKey, HeldWriteLock::Mode::Exclusive);
    LogCapture log;
    std::unique_ptr<ResourceDatabase> db;
    ASSERT_NO_THROW(db = std::make_unique<ResourceDatabase>(file.string())) << log.Dump();
    ASSERT_TRUE(db->AddGift(Gift(6, "六", 6)));
    EXPECT_FALSE(db->IsGiftImageMissing(6));

    held.Release();
    ASSERT_TRUE(db->CommitPending(30s)) << log.Dump();
    EXPECT_EQ(held.Run("SELECT group_concat(id, ',') FROM (SELECT id FROM giftImgs ORDER BY id);\n"), "5,6\n");
    EXPECT_EQ(log.CountContaining(LogLevel::Error, ""), 0) << log.Dump();
}

// A picture file left in the write-ahead log (an earlier version's) that
// another program has open (the user's sqlcipher shell, idle after a read):
// every connection to a file in the log holds its shared lock while open,
// so the writer's first step, taking the file back to the rollback journal,
// is refused for as long as the shell stays, even when it goes ahead of
// other programs' reads at the quit: the file keeps the log for the run.
// The quit's commit stores the picture waiting, read back while the shell
// is open.
TEST(ResourceDatabaseTest, TheQuitStoresPicturesOfAFileInTheLogThatAnotherProgramHasOpen)
{
    const auto dir = SettingsTest::ScratchDir();
    const auto file = dir / "resourceDatabase.sqlite";
    const std::string key = std::string("PRAGMA key = '") + SettingsTest::kResourceKey + "';\n";
    const auto shell = [&](const std::string& script) {
        return SettingsTest::RunShell("sqlcipher", file, key + script);
    };
    ASSERT_EQ(shell(std::string("PRAGMA journal_mode=WAL;\n") + kCreatePictureTables +
                    "INSERT INTO giftImgs VALUES (1, '一', 1, 'https://img/1.gif', 'R0lG1');\n"),
              "wal\n");
    const auto said = dir / "open-shell.out";
    FILE* open = ::popen(("sqlcipher '" + file.string() + "' > '" + said.string() + "' 2>&1").c_str(), "w");
    ASSERT_NE(open, nullptr);
    std::fputs((key + "SELECT count(*) FROM giftImgs;\n").c_str(), open);
    std::fflush(open);
    ASSERT_TRUE(WaitUntil([&] {
        std::string line;
        std::getline(std::ifstream(said), line);
        return line == "1";
    })) << "the shell never read the file";

    LogCapture log;
    ResourceDatabase db(file.string());
    ASSERT_TRUE(db.AddGift(Gift(7, "七", 7)));
    EXPECT_TRUE(db.CommitPending(5s)) << log.Dump();
    EXPECT_EQ(shell("SELECT group_concat(id, ',') FROM (SELECT id FROM giftImgs ORDER BY id);\n"), "1,7\n")
        << log.Dump();
    ::pclose(open);  // the shell ends with its input
    EXPECT_EQ(log.CountContaining(LogLevel::Error, ""), 0) << log.Dump();
}

// The overlay reads a gift's picture for each card: while another program
// keeps reads out of the file, or for a gift whose picture never came, the
// failed reads are logged at most once a second.
TEST(ResourceDatabaseTest, FailedPictureReadsOfEveryCardAreLoggedOnceASecond)
{
    ManualClock clock;
    const ScopedClock installed(clock);
    LogThrottle::ForgetEarlierLines();
    LogCapture log;
    const auto file = SettingsTest::ScratchDir() / "resourceDatabase.sqlite";
    ResourceDatabase db(file.string());
    ASSERT_TRUE(db.CreateTables());
    ASSERT_TRUE(db.AddGift(Gift(8, "八", 8)));
    ASSERT_TRUE(db.CommitPending(10s));

    for (int i = 0; i < 50; ++i) EXPECT_EQ(db.GetGiftById(9).id, 0u);
    EXPECT_EQ(log.CountContaining(LogLevel::Error, "Failed to get gift"), 1) << log.Dump();

    clock.Advance(LogThrottle::kInterval);
    log.Clear();
    HeldWriteLock held(file, SettingsTest::kResourceKey, HeldWriteLock::Mode::Exclusive);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(db.GetGiftById(8).id, 0u);
    EXPECT_EQ(log.CountContaining(LogLevel::Error, "Failed to get gift"), 1) << log.Dump();
    EXPECT_EQ(log.CountContaining(LogLevel::Error, "Failed to get gift: database is locked"), 1) << log.Dump();
}

// A picture database whose key setting does not decipher is opened again
// for every gift (its picture) and every overlay card: each try is refused,
// and the log says so at most once a second, counting the tries held back.
TEST(ResourceDatabaseTest, AKeyThatDoesNotDecipherIsLoggedOnceASecond)
{
    ManualClock clock;
    const ScopedClock installed(clock);
    LogThrottle::ForgetEarlierLines();
    LogCapture log;
    const auto folder = SettingsTest::ScratchDir();
    struct Restore {
        ~Restore()
        {
            Endpoints::Get().Set("resourceDatabaseKey", EncryptorUtil::Encrypt(SettingsTest::kResourceKey));
            Endpoints::Get().Set("commonDatabaseKey", EncryptorUtil::Encrypt(SettingsTest::kCommonKey));
        }
    } restore;
    Endpoints::Get().Set("resourceDatabaseKey", "not a cipher text");
    Endpoints::Get().Set("commonDatabaseKey", "bm90IGEgY2lwaGVyIHRleHQgZWl0aGVy");

    const auto gifts = [&](int count) {
        for (int i = 0; i < count; ++i) {
            EXPECT_ANY_THROW(ResourceDatabase db((folder / "resourceDatabase.sqlite").string()));
            EXPECT_ANY_THROW(CommonDatabase db((folder / "commonDatabase.sqlite").string()));
        }
    };
    gifts(50);
    EXPECT_EQ(log.CountContaining(LogLevel::Error, ""), 1) << log.Dump();
    EXPECT_EQ(log.CountContaining(LogLevel::Error, "Failed to open "), 1) << log.Dump();
    EXPECT_EQ(log.CountContaining(LogLevel::Error, "does not decipher ("), 1) << log.Dump();

    clock.Advance(LogThrottle::kInterval);
    gifts(1);
    EXPECT_EQ(log.CountContaining(LogLevel::Error, ""), 2) << log.Dump();
    EXPECT_EQ(log.CountContaining(LogLevel::Error, "(99 more like this held back since the last one)"), 1)
        << log.Dump();
    EXPECT_FALSE(std::filesystem::exists(folder / "resourceDatabase.sqlite"));
}

// The writer's commits take the file's lock for a moment while the lookups
// read on their own connection: a card's picture and a stored gift's
// presence asked during a commit still get their answer (no card without its
// picture, no stored picture fetched again).
TEST(ResourceDatabaseTest, LookupsDuringTheWritersOwnCommitsGetTheirAnswer)
{
    LogThrottle::ForgetEarlierLines();
    LogCapture log;
    const auto file = SettingsTest::ScratchDir() / "resourceDatabase.sqlite";
    ResourceDatabase db(file.string());
    ASSERT_TRUE(db.CreateTables());
    ASSERT_TRUE(db.AddGift(Gift(1, "一", 1)));
    ASSERT_TRUE(db.CommitPending(10s));

    // Another run stored these: this one has not looked them up yet.
    std::string inserts = std::string("PRAGMA key = '") + SettingsTest::kResourceKey + "';\nBEGIN;\n";
    for (int id = 1000; id < 1400; ++id)
        inserts += "INSERT INTO giftImgs VALUES (" + std::to_string(id) + ", 'g', 1, 'u', 'old');\n";
    SettingsTest::RunShell("sqlcipher", file, inserts + "COMMIT;\n");

    std::atomic<bool> done{false};
    std::thread adder([&] {
        const std::string picture(64 << 10, 'P');
        for (std::uint32_t id = 2; id < 200; ++id) {
            db.AddGift(GiftImage{id, "新", 1, "https://img/new.gif", picture});
            db.CommitPending(10s);
        }
        done = true;
    });
    // Asked on a worker, as the overlay's cards and the gift messages are.
    int cardsWithout = 0;
    int storedMissing = 0;
    int asked = 0;
    std::thread reader([&] {
        for (std::uint32_t id = 1000; !done; id = id == 1399 ? 1000 : id + 1, ++asked) {
            if (db.GetGiftById(1).imageBase64.empty()) ++cardsWithout;
            if (db.IsGiftImageMissing(id)) ++storedMissing;
        }
    });
    adder.join();
    reader.join();
    EXPECT_GT(asked, 0);
    EXPECT_EQ(cardsWithout, 0) << "of " << asked << " cards";
    EXPECT_EQ(storedMissing, 0) << "of " << asked << " lookups";
    EXPECT_EQ(log.CountContaining(LogLevel::Error, ""), 0) << log.Dump();
}

// While another program holds the write lock and a picture waits, a card's
// read goes on between the writer's tries and is answered from the file or
// from what waits.
TEST(ResourceDatabaseTest, ReadsWhileABatchWaitsBehindAnotherProgramsLockAnswerFromTheFileAndWhatWaits)
{
    const auto file = SettingsTest::ScratchDir() / "resourceDatabase.sqlite";
    ResourceDatabase db(file.string());
    ASSERT_TRUE(db.CreateTables());
    ASSERT_TRUE(db.AddGift(Gift(1, "一", 1)));
    ASSERT_TRUE(db.CommitPending(10s));

    HeldWriteLock held(file, SettingsTest::kResourceKey);
    ASSERT_TRUE(db.AddGift(Gift(2, "二", 2)));
    // Asked on a worker, as the overlay's cards and the gift messages are.
    int asked = 0;
    std::thread reader([&] {
        for (const auto until = std::chrono::steady_clock::now() + 1500ms; std::chrono::steady_clock::now() < until;
             ++asked) {
            EXPECT_EQ(db.GetGiftById(1).imageBase64, "R0lG1");
            EXPECT_EQ(db.GetGiftById(2).imageBase64, "R0lG2");
            EXPECT_EQ(db.FindGiftImage(3000 + asked % 7), ResourceDatabase::Presence::Missing);
        }
    });
    reader.join();
    EXPECT_GT(asked, 0);

    held.Release();
    ASSERT_TRUE(db.CommitPending(30s));
    EXPECT_EQ(db.FindGiftImage(2), ResourceDatabase::Presence::Stored);
}

// Another program reads the file over and over (the user's shell running a
// script of queries, a tool polling it): each read ends in a moment, but the
// next follows at once. The pictures are stored while the reads go on, not
// only once they stop.
TEST(ResourceDatabaseTest, PicturesAreStoredWhileAnotherProgramReadsTheFileOverAndOver)
{
    const auto dir = SettingsTest::ScratchDir();
    const auto file = dir / "resourceDatabase.sqlite";
    ResourceDatabase db(file.string());
    ASSERT_TRUE(db.CreateTables());
    ASSERT_TRUE(db.AddGift(Gift(1, "一", 1)));
    ASSERT_TRUE(db.CommitPending(10s));

    const auto pidFile = dir / "reader.pid";
    FILE* reader = ::popen(
        ("echo $$ > '" + pidFile.string() + "'; exec sqlcipher '" + file.string() + "' > /dev/null 2>&1").c_str(), "w");
    ASSERT_NE(reader, nullptr);
    std::fputs((std::string("PRAGMA key = '") + SettingsTest::kResourceKey + "';\n").c_str(), reader);
    // Each query reads the table for a few ms; the full pipe keeps the next one waiting.
    std::atomic<bool> reading{true};
    std::thread feeder([&] {
        while (reading) {
            std::fputs(
                "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 20000) "
                "SELECT count(*) FROM c, giftImgs;\n",
                reader);
            std::fflush(reader);
        }
    });
    std::this_thread::sleep_for(300ms);  // the reads under way

    for (std::uint32_t id = 2; id <= 4; ++id) EXPECT_TRUE(db.AddGift(Gift(id, "g", id)));
    EXPECT_TRUE(db.CommitPending(10s)) << "held back by the reads";
    EXPECT_EQ(db.FindGiftImage(4), ResourceDatabase::Presence::Stored);

    reading = false;
    feeder.join();
    pid_t pid = 0;
    std::ifstream(pidFile) >> pid;
    if (pid > 0) ::kill(pid, SIGTERM);
    ::pclose(reader);
    EXPECT_EQ(SettingsTest::RunShell(
                  "sqlcipher", file,
                  std::string("PRAGMA key = '") + SettingsTest::kResourceKey + "';\nSELECT count(*) FROM giftImgs;\n"),
              "4\n");
}

// Another program that only reads the file (the user's shell in a read
// transaction) keeps the pictures' commit out: the writer's line says so,
// not that the other program holds the write lock, and the pictures are
// stored once its read ends.
TEST(ResourceDatabaseTest, ALongReadOfAnotherProgramIsSaidToKeepTheCommitOut)
{
    const auto file = SettingsTest::ScratchDir() / "resourceDatabase.sqlite";
    const std::string key = std::string("PRAGMA key = '") + SettingsTest::kResourceKey + "';\n";
    ResourceDatabase db(file.string());
    ASSERT_TRUE(db.CreateTables());
    ASSERT_TRUE(db.CommitPending(10s));
    FILE* reader = ::popen(("sqlcipher '" + file.string() + "' > /dev/null 2>&1").c_str(), "w");
    ASSERT_NE(reader, nullptr);
    // The read waits out a probe below that holds the file for its moment.
    std::fputs((key + ".timeout 10000\nBEGIN;\nSELECT count(*) FROM giftImgs;\n").c_str(), reader);
    std::fflush(reader);
    ASSERT_TRUE(WaitUntil([&] {
        return SettingsTest::RunShell("sqlcipher", file, key + ".timeout 0\nBEGIN EXCLUSIVE;\n").find("locked") !=
               std::string::npos;
    })) << "the shell never began its read";
    LogCapture log;

    ASSERT_TRUE(db.AddGift(Gift(5, "五", 5)));
    ASSERT_TRUE(WaitUntil([&] { return log.CountContaining(LogLevel::Warning, "Picture batch of 1 rows waits") > 0; }))
        << log.Dump();
    EXPECT_EQ(log.CountContaining(LogLevel::Warning,
                                  "Picture batch of 1 rows waits: another program is reading the picture database, "
                                  "which keeps the commit out"),
              1)
        << log.Dump();
    EXPECT_EQ(log.CountContaining(LogLevel::Warning, "write lock"), 0) << log.Dump();

    std::fputs("COMMIT;\n", reader);
    ::pclose(reader);
    ASSERT_TRUE(db.CommitPending(10s)) << log.Dump();
    EXPECT_EQ(SettingsTest::RunShell("sqlcipher", file, key + "SELECT name FROM giftImgs WHERE id = 5;\n"), "五\n");
}

TEST(ResourceDatabaseTest, MissingTableFailsSafely)
{
    LogCapture log;
    ResourceDatabase db((SettingsTest::ScratchDir() / "resourceDatabase.sqlite").string());
    // Without the table the lookup fails: the picture is not known to be stored.
    EXPECT_EQ(db.FindGiftImage(1), ResourceDatabase::Presence::Unknown);
    EXPECT_TRUE(db.IsGiftImageMissing(1));
    EXPECT_EQ(log.CountContaining(LogLevel::Error, "Failed to find gift: no such table: giftImgs"), 1) << log.Dump();
    EXPECT_TRUE(db.GetAllGifts().empty());
    EXPECT_TRUE(log.Contains(LogLevel::Error, "Failed to get gift database data: no such table: giftImgs"));
}

TEST(CommonDatabaseTest, ReadsTheDeliveredPictures)
{
    LogCapture log;
    const auto dir = SettingsTest::ScratchDir();

    // Without the delivered file an empty one is created and reads fail softly.
    const auto empty = dir / "empty.sqlite";
    {
        CommonDatabase db(empty.string());
        EXPECT_TRUE(db.GetBackgroundImages().empty());
        EXPECT_TRUE(db.GetGuardImages().empty());
    }
    EXPECT_TRUE(std::filesystem::exists(empty));
    EXPECT_TRUE(log.Contains(LogLevel::Error, "Failed to get background images: no such table: backGroundImgs"));
    EXPECT_TRUE(log.Contains(LogLevel::Error, "Failed to get guard images: no such table: guardImgs"));

    // A file made by the sqlcipher shell under the key, read in row order.
    const auto delivered = dir / "commonDatabase.sqlite";
    SettingsTest::RunShell("sqlcipher", delivered,
                           std::string("PRAGMA key = '") + SettingsTest::kCommonKey +
                               "';\n"
                               "CREATE TABLE backGroundImgs (id INTEGER PRIMARY KEY, imageBase64 TEXT);\n"
                               "INSERT INTO backGroundImgs (imageBase64) VALUES ('b0'), ('b1'), ('b2'), ('b3');\n"
                               "CREATE TABLE guardImgs (id INTEGER PRIMARY KEY, imageBase64 TEXT);\n"
                               "INSERT INTO guardImgs (imageBase64) VALUES ('g1'), ('g2'), ('g3');\n");
    CommonDatabase db(delivered.string());
    EXPECT_EQ(db.GetBackgroundImages(), (std::vector<std::string>{"b0", "b1", "b2", "b3"}));
    EXPECT_EQ(db.GetGuardImages(), (std::vector<std::string>{"g1", "g2", "g3"}));
}

}  // namespace
