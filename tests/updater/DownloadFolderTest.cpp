// The updater's private download folders and the removal of those that
// runs ended by a signal left behind.

#include "DownloadFolder.h"

#include "UpdaterFixture.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace {

namespace fs = std::filesystem;

// Lists a folder's tree with hashes, links unfollowed.
struct Tree : UpdaterTest {
    using UpdaterTest::Listing;
};

// A folder holding a file and a subfolder with a file, as a user keeps one.
void FillFolder(const fs::path& folder)
{
    WriteFile(folder / "notes.txt", "my notes " + folder.filename().string());
    WriteFile(folder / "saved" / "Corvalen-latest.tar.zst", "an archive I keep");
}

// A temporary folder `root` beside a folder `outside` that removal must
// never touch, holding a precious file.
class DownloadFolderLeftovers : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(scratch_.isValid());
        fs::create_directories(root);
        WriteFile(outside / "precious", "keep me");
    }

    bool MountsHere() const { return MountNamespaceWorks(outside); }

    QTemporaryDir scratch_;
    const fs::path root = fs::path(scratch_.path().toStdString()) / "tmp";
    const fs::path outside = fs::path(scratch_.path().toStdString()) / "outside";
};

TEST_F(DownloadFolderLeftovers, RemovesOnlyMarkedFoldersOfEndedRunsAndLeavesTheUsersOwn)
{
    // Runs that were killed; the first is an ordinary leftover, with a link
    // out of it that removal must not follow.
    const fs::path leftover = KilledRunFolder(root);
    fs::create_directory_symlink(outside, leftover / "link-out");
    const fs::path locked = KilledRunFolder(root);    // locked below: in use in another namespace
    const fs::path unmarked = KilledRunFolder(root);  // its marker gone: nothing shows the updater made it
    fs::remove(unmarked / DownloadFolder::kMarkerName);
    const fs::path linkedMarker = KilledRunFolder(root);  // the marker a link to a real one
    fs::rename(linkedMarker / DownloadFolder::kMarkerName, outside / "marker");
    fs::create_symlink(outside / "marker", linkedMarker / DownloadFolder::kMarkerName);
    const std::string leftoverName = leftover.filename().string();  // "Corvalen-update-<pid>-XXXXXX"
    const std::string ended = leftoverName.substr(16, leftoverName.size() - 16 - 7);
    // A run killed before its folder got its own name: marked, under the name it is made with.
    const fs::path unnamed = KilledRunFolder(root);
    const std::string unnamedName = "." + unnamed.filename().string();
    fs::rename(unnamed, root / unnamedName);

    // The user's own folders, two copies of a real leftover, marker and all.
    // Also such names as a folder being made has, without the marker.
    const std::vector<std::string> users = {"Corvalen-update-backup",
                                            "Corvalen-update-1.10.2",
                                            "Corvalen-update-2024-notes",
                                            "Corvalen-update-777777-my-own-stuff",
                                            "Corvalen-update-Zq9Xw1",
                                            "Other-update-" + ended + "-j1K2l3",
                                            ".Corvalen-update-backup",
                                            ".Corvalen-update-" + ended + "-a1B2c3",
                                            "..Corvalen-update-" + ended + "-d4E5f6",
                                            "Corvalen-update-" + ended + "-g7H8i9.new"};
    for (const auto& name : users) FillFolder(root / name);
    const auto copy = fs::copy_options::recursive | fs::copy_options::copy_symlinks;
    fs::copy(leftover, root / "Corvalen-update-backup", copy);
    // Copies under names of the exact forms, their markers naming the same ended run.
    fs::copy(leftover, root / ("Corvalen-update-" + ended + "-Cop1ed"), copy);
    fs::copy(leftover, root / (".Corvalen-update-" + ended + "-Cop2ed"), copy);
    fs::last_write_time(root / "Corvalen-update-Zq9Xw1", fs::file_time_type::clock::now() - std::chrono::hours(2));
    // A link of the exact form, to a folder elsewhere, and a file of that form.
    fs::create_directory_symlink(outside, root / ("Corvalen-update-" + ended + "-m3N4o5"));
    WriteFile(root / ("Corvalen-update-" + ended + "-p6Q7r8"), "a file");
    // Another user's (only root can make one).
    if (::geteuid() == 0) {
        const fs::path others = KilledRunFolder(root);
        ASSERT_EQ(::chown(others.c_str(), 65534, 65534), 0);
    }

    const auto before = Tree::Listing(root);
    const auto outsideBefore = Tree::Listing(outside);
    const int held = ::open(locked.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    EXPECT_EQ(DownloadFolder::RemoveLeftovers(root), 2);
    ::close(held);

    // Everything but the two leftovers is as it was, byte for byte.
    auto expected = before;
    std::erase_if(expected, [&](const auto& entry) {
        const fs::path top = *fs::path(entry.first).begin();
        return top == leftoverName || top == unnamedName;
    });
    EXPECT_EQ(Tree::Listing(root), expected);
    EXPECT_FALSE(fs::exists(fs::symlink_status(leftover)));
    EXPECT_EQ(Tree::Listing(outside), outsideBefore);
}

// A mount inside a leftover (a tmpfs, a bind mount of a folder of the same
// file system) is never entered: the folder stays whole, the mounts'
// contents with it. Runs in a mount namespace of its own.
TEST_F(DownloadFolderLeftovers, LeavesAFolderHoldingAMountWhole)
{
    if (!MountsHere()) GTEST_SKIP() << "no mount namespace here";

    const fs::path withTmpfs = KilledRunFolder(root);
    const fs::path withBind = KilledRunFolder(root);
    fs::create_directories(withTmpfs / "deep" / "mnt");
    fs::create_directory(withBind / "bound");
    const auto before = Tree::Listing(root);
    // Without a mount, one goes there as anywhere: the namespace sees it as its user's.
    const fs::path plain = KilledRunFolder(root);

    // The tmpfs is seen only inside the namespace: its file is read back there.
    QProcess run;
    run.start(QStringLiteral("unshare"),
              {QStringLiteral("--mount"), QStringLiteral("--map-root-user"), QStringLiteral("sh"), QStringLiteral("-c"),
               QStringLiteral(R"(mount -t tmpfs tmpfs "$0/deep/mnt" && echo kept > "$0/deep/mnt/file" && )"
                              R"(mount --bind "$1" "$2/bound" && "$3" clean "$4" && cat "$0/deep/mnt/file")"),
               QString::fromStdString(withTmpfs.string()), QString::fromStdString(outside.string()),
               QString::fromStdString(withBind.string()), QStringLiteral(DOWNLOAD_FOLDER_RUN),
               QString::fromStdString(root.string())});
    ASSERT_TRUE(run.waitForFinished(kProgramPatienceMs));
    EXPECT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();
    EXPECT_EQ(run.readAllStandardOutput().toStdString(), "1\nkept\n");
    EXPECT_FALSE(fs::exists(plain));
    EXPECT_EQ(Tree::Listing(root), before);
    EXPECT_EQ(ReadFile(outside / "precious"), "keep me");
}

// The updater's other removals (the staging folder next to the
// installation, a folder of the installation in the way of a released
// file) never enter a mount either: a folder that is one or holds one stays
// whole; anything else goes, a link inside as a link.
TEST_F(DownloadFolderLeftovers, TreeRemovalLeavesAMountAndWhatHoldsItWhole)
{
    if (!MountsHere()) GTEST_SKIP() << "no mount namespace here";

    fs::create_directories(root / "holds" / "deep" / "mnt");
    WriteFile(root / "holds" / "deep" / "mine.txt", "beside the mount");
    fs::create_directory(root / "is");
    FillFolder(root / "plain");
    fs::create_directory_symlink(outside, root / "plain" / "link-out");
    const auto before = Tree::Listing(root);
    const auto outsideBefore = Tree::Listing(outside);

    // The tmpfs files are seen only inside the namespace: read back there.
    QProcess run;
    run.start(QStringLiteral("unshare"),
              {QStringLiteral("--mount"), QStringLiteral("--map-root-user"), QStringLiteral("sh"), QStringLiteral("-c"),
               QStringLiteral(R"(mount -t tmpfs tmpfs "$0/holds/deep/mnt" && echo kept > "$0/holds/deep/mnt/file" && )"
                              R"(mount -t tmpfs tmpfs "$0/is" && echo kept > "$0/is/file" && )"
                              R"(for f in holds is plain absent; do "$1" remove "$0/$f"; done && )"
                              R"(cat "$0/holds/deep/mnt/file" "$0/is/file")"),
               QString::fromStdString(root.string()), QStringLiteral(DOWNLOAD_FOLDER_RUN)});
    ASSERT_TRUE(run.waitForFinished(kProgramPatienceMs));
    EXPECT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();
    EXPECT_EQ(run.readAllStandardOutput().toStdString(), "kept\nkept\nremoved\nremoved\nkept\nkept\n");
    auto expected = before;
    std::erase_if(expected, [](const auto& entry) { return *fs::path(entry.first).begin() == "plain"; });
    EXPECT_EQ(Tree::Listing(root), expected);
    EXPECT_EQ(Tree::Listing(outside), outsideBefore);
}

// A mount made in the updater's own folder while it was in use is not
// entered when the folder goes: the folder stays.
TEST_F(DownloadFolderLeftovers, OwnFolderHoldingAMountStaysWhole)
{
    if (!MountsHere()) GTEST_SKIP() << "no mount namespace here";
    QProcess run;
    run.start(QStringLiteral("unshare"),
              {QStringLiteral("--mount"), QStringLiteral("--map-root-user"), QStringLiteral(DOWNLOAD_FOLDER_RUN),
               QStringLiteral("use"), QString::fromStdString(root.string())});
    ASSERT_TRUE(run.waitForFinished(kProgramPatienceMs));
    EXPECT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();
    EXPECT_EQ(run.readAllStandardOutput().toStdString(), "kept\n");
}

// The unpacked release as a run's folder in the installation holds it.
void FillWithRelease(const fs::path& folder)
{
    WriteFile(folder / "Corvalen-latest.tar.zst", "archive");
    WriteFile(folder / "release" / kGui, "release 2.0");
    WriteFile(folder / "release" / "data" / "readme.txt", "v2\n");
}

// Adds entries to `folder` until one is listed after its marker: a removal
// in the folder's own order would then take the marker before that entry.
void ListSomethingAfterTheMarker(const fs::path& folder)
{
    for (int i = 0; i < 100; ++i) {
        std::string last;
        for (const auto& entry : fs::directory_iterator(folder)) last = entry.path().filename().string();
        if (last != DownloadFolder::kMarkerName) return;
        WriteFile(folder / ("part-" + std::to_string(i)), "part");
    }
    FAIL() << "this file system lists the marker of " << folder << " after anything added";
}

// What download_folder_run prints for `arguments`, once it has ended with 0.
std::string RunDownloadFolder(const QStringList& arguments)
{
    QProcess run;
    run.start(QStringLiteral(DOWNLOAD_FOLDER_RUN), arguments);
    EXPECT_TRUE(run.waitForFinished(kProgramPatienceMs));
    EXPECT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();
    return run.readAllStandardOutput().toStdString();
}

// A removal of a download folder cut short at any step (an entry that will
// not go; a kill there leaves the same) leaves the marker in what stays of
// the folder, so that the next start's clean-up removes the rest: for the
// run's own folder as it goes, and for a leftover that the clean-up itself
// could not finish. Only the emptied folder may stay without its marker.
TEST_F(DownloadFolderLeftovers, RemovalCutShortLeavesTheMarkerForTheNextStart)
{
    for (const bool own : {true, false}) {
        int cutShort = 0;
        for (int step = 1; step < 100; ++step) {
            SCOPED_TRACE((own ? "the run's own folder" : "a leftover") + std::string(", removal step ") +
                         std::to_string(step) + " fails");
            const fs::path at = root / ((own ? "own-" : "leftover-") + std::to_string(step));
            fs::create_directories(at);
            const QString where = QString::fromStdString(at.string());
            const QString failing = QString::number(step);
            fs::path folder;
            if (own) {
                QProcess run;
                run.start(QStringLiteral(DOWNLOAD_FOLDER_RUN), {"--fail-at", failing, "drop", where});
                ASSERT_TRUE(PumpEventsUntil([&] { return run.canReadLine() || run.state() == QProcess::NotRunning; },
                                            kProgramPatience));
                folder = run.readLine().trimmed().toStdString();
                ASSERT_TRUE(fs::is_directory(folder)) << folder << run.readAllStandardError().toStdString();
                FillWithRelease(folder);
                ListSomethingAfterTheMarker(folder);
                run.write("go\n");
                run.closeWriteChannel();
                ASSERT_TRUE(run.waitForFinished(kProgramPatienceMs));
                ASSERT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();
            } else {
                folder = KilledRunFolder(at);
                FillWithRelease(folder);
                ListSomethingAfterTheMarker(folder);
                RunDownloadFolder({"--fail-at", failing, "clean", where});
            }
            if (!fs::exists(folder)) break;  // the removal got past its last step
            ++cutShort;
            if (fs::is_empty(folder)) continue;  // its last step: the emptied folder's own removal
            EXPECT_TRUE(fs::is_regular_file(folder / DownloadFolder::kMarkerName));
            EXPECT_EQ(RunDownloadFolder({"clean", where}), "1\n");
            EXPECT_FALSE(fs::exists(folder));
        }
        // Every entry of the folder, the folder itself.
        EXPECT_GE(cutShort, 7) << (own ? "the run's own folder" : "a leftover");
    }
}

// The updater's own folder names its process and is locked while it is
// used: another run leaves it alone, and it goes with the object.
TEST(DownloadFolder, OwnFolderIsKeptWhileInUseAndRemovedAfter)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const fs::path root(scratch.path().toStdString());
    fs::path made;
    {
        DownloadFolder folder(scratch.path());
        ASSERT_TRUE(folder.IsValid());
        made = fs::path(folder.FilePath(QStringLiteral("archive")).toStdString()).parent_path();
        EXPECT_EQ(made.parent_path(), root);
        EXPECT_TRUE(made.filename().string().starts_with("Corvalen-update-" +
                                                         std::to_string(QCoreApplication::applicationPid()) + "-"))
            << made;
        EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all);
        // Under its own name it is the only folder there, marked.
        EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);
        EXPECT_TRUE(fs::is_regular_file(made / DownloadFolder::kMarkerName));
        EXPECT_EQ(DownloadFolder::RemoveLeftovers(root), 0);
        EXPECT_TRUE(fs::is_directory(made));
    }
    EXPECT_FALSE(fs::exists(made));
}

// The object removes only the very folder it made: a folder put under its
// name meanwhile (the user moved the run's aside and made one of that name,
// or a link to one) stays as it is, with what it holds.
TEST(DownloadFolder, GoingLeavesAFolderPutUnderItsNameAlone)
{
    for (const bool link : {false, true}) {
        SCOPED_TRACE(link ? "a link to the user's folder" : "the user's folder");
        QTemporaryDir scratch;
        ASSERT_TRUE(scratch.isValid());
        const fs::path mine = fs::path(scratch.path().toStdString()) / "mine";
        FillFolder(mine);
        fs::path made;
        fs::path aside;
        {
            DownloadFolder folder(scratch.path());
            ASSERT_TRUE(folder.IsValid());
            made = fs::path(folder.FilePath(QStringLiteral("archive")).toStdString()).parent_path();
            aside = made.parent_path() / "moved-aside";
            fs::rename(made, aside);
            if (link)
                fs::create_directory_symlink(mine, made);
            else
                fs::rename(mine, made);
        }
        const fs::path users = link ? mine : made;
        EXPECT_EQ(ReadFile(users / "notes.txt"), "my notes mine");
        EXPECT_EQ(ReadFile(users / "saved" / "Corvalen-latest.tar.zst"), "an archive I keep");
        EXPECT_EQ(fs::is_symlink(made), link);
        EXPECT_TRUE(fs::is_regular_file(aside / DownloadFolder::kMarkerName));
    }
}

}  // namespace
