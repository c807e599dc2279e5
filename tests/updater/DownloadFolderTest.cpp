// The updater's private download folders and the removal of those that
// runs ended by a signal left behind.

#include "DownloadFolder.h"

#include "UpdaterFixture.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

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

// The marker beside a download folder: its name followed by the marker's.
fs::path MarkerBeside(const fs::path& folder)
{
    return folder.parent_path() / (folder.filename().string() + DownloadFolder::kMarkerName);
}

// A marker beside a folder (a run ended while making its folder, or while
// removing it after its marker moved out) takes with it the folder it
// marks, and goes alone when that folder is gone or another stands under
// its name; anything else named like one, or under the name it marks, stays
// as it is.
TEST_F(DownloadFolderLeftovers, RemovesMarkersBesideFoldersAndOnlyTheFoldersTheyName)
{
    // A run ended as its emptied folder went: the marker beside, the folder empty.
    const fs::path emptied = KilledRunFolder(root);
    fs::remove(emptied / "Corvalen-latest.tar.zst");
    fs::rename(emptied / DownloadFolder::kMarkerName, MarkerBeside(emptied));
    // The same, its folder gone too.
    const fs::path gone = KilledRunFolder(root);
    fs::rename(gone / DownloadFolder::kMarkerName, MarkerBeside(gone));
    fs::remove_all(gone);
    // The same, but another program's empty folder stands under the name.
    const fs::path replaced = KilledRunFolder(root);
    fs::rename(replaced / DownloadFolder::kMarkerName, MarkerBeside(replaced));
    fs::create_directory(outside / "others");
    fs::remove_all(replaced);
    fs::rename(outside / "others", replaced);
    // Runs ended while making their folders: the reservation beside a
    // folder made under the making name, empty or holding its marker, and
    // one whose folder another program filled.
    const auto beingMade = [&](const std::string& contents) {
        const fs::path made = KilledRunFolder(root);
        const fs::path making = root / ("." + made.filename().string());
        std::string marker = ReadFile(made / DownloadFolder::kMarkerName);
        const std::string folderLine = marker.substr(marker.find("folder "));
        marker.replace(marker.find("folder "), folderLine.find('\n'), "folder being made");
        WriteFile(MarkerBeside(making), marker);
        fs::rename(made, making);
        fs::remove(making / "Corvalen-latest.tar.zst");
        if (contents != "marked") fs::remove(making / DownloadFolder::kMarkerName);
        if (contents == "the user's") FillFolder(making);
        return making;
    };
    const fs::path madeEmpty = beingMade("empty");
    const fs::path madeMarked = beingMade("marked");
    const fs::path madeFilled = beingMade("the user's");
    // Named like a marker beside a folder: a user's file, a folder, a link
    // to a real marker, a copy of one naming a folder still in use.
    const std::string ended = emptied.filename().string().substr(16, emptied.filename().string().size() - 16 - 7);
    WriteFile(root / ("Corvalen-update-" + ended + "-a1B2c3" + DownloadFolder::kMarkerName), "my notes");
    FillFolder(root / ("Corvalen-update-" + ended + "-d4E5f6" + DownloadFolder::kMarkerName));
    const fs::path linked = KilledRunFolder(root);
    fs::rename(linked / DownloadFolder::kMarkerName, outside / "marker");
    fs::create_symlink(outside / "marker", MarkerBeside(linked));

    const auto before = Tree::Listing(root);
    const auto outsideBefore = Tree::Listing(outside);
    // The marked ones go (an emptied folder, a folder being made, one of
    // them holding its marker); a folder with a link for its marker is no
    // leftover and stays.
    EXPECT_EQ(DownloadFolder::RemoveLeftovers(root), 3);

    auto expected = before;
    const std::vector<std::string> removed = {emptied.filename().string(),
                                              MarkerBeside(emptied).filename().string(),
                                              MarkerBeside(gone).filename().string(),
                                              MarkerBeside(replaced).filename().string(),
                                              madeEmpty.filename().string(),
                                              MarkerBeside(madeEmpty).filename().string(),
                                              madeMarked.filename().string(),
                                              MarkerBeside(madeMarked).filename().string(),
                                              MarkerBeside(madeFilled).filename().string()};
    std::erase_if(expected, [&](const auto& entry) {
        return std::find(removed.begin(), removed.end(), fs::path(entry.first).begin()->string()) != removed.end();
    });
    EXPECT_EQ(Tree::Listing(root), expected);
    EXPECT_TRUE(fs::is_directory(replaced) && fs::is_empty(replaced));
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

// How download_folder_run cuts a step short.
struct CutShort {
    const char* option;
    const char* what;
};
constexpr CutShort kCuts[] = {{"--fail-at", "fails"}, {"--kill-at", "is never taken: the process is killed"}};

// What `dir` holds, for messages.
std::string Contents(const fs::path& dir)
{
    std::string contents;
    for (const auto& [path, what] : Tree::Listing(dir)) contents += path + " " + what + "\n";
    return contents;
}

// A removal of a download folder cut short at any step (an entry that will
// not go, a kill) leaves what stays of the folder marked, its marker inside
// or beside it, so that the next start's clean-up removes all of it: for the
// run's own folder as it goes, and for a leftover that the clean-up itself
// could not finish.
TEST_F(DownloadFolderLeftovers, RemovalCutShortLeavesTheMarkerForTheNextStart)
{
    for (const CutShort& cut : kCuts) {
        for (const bool own : {true, false}) {
            int cutShort = 0;
            for (int step = 1; step < 100; ++step) {
                SCOPED_TRACE((own ? "the run's own folder" : "a leftover") + std::string(", removal step ") +
                             std::to_string(step) + " " + cut.what);
                const fs::path at =
                    root / (std::string(cut.option + 2) + (own ? "-own-" : "-leftover-") + std::to_string(step));
                fs::create_directories(at);
                const QString where = QString::fromStdString(at.string());
                const QString cutAt = QString::number(step);
                fs::path folder;
                QProcess run;
                if (own) {
                    run.start(QStringLiteral(DOWNLOAD_FOLDER_RUN), {cut.option, cutAt, "drop", where});
                    ASSERT_TRUE(PumpEventsUntil(
                        [&] { return run.canReadLine() || run.state() == QProcess::NotRunning; }, kProgramPatience));
                    folder = run.readLine().trimmed().toStdString();
                    ASSERT_TRUE(fs::is_directory(folder)) << folder << run.readAllStandardError().toStdString();
                    FillWithRelease(folder);
                    ListSomethingAfterTheMarker(folder);
                    run.write("go\n");
                    run.closeWriteChannel();
                } else {
                    folder = KilledRunFolder(at);
                    FillWithRelease(folder);
                    ListSomethingAfterTheMarker(folder);
                    run.start(QStringLiteral(DOWNLOAD_FOLDER_RUN), {cut.option, cutAt, "clean", where});
                }
                ASSERT_TRUE(run.waitForFinished(kProgramPatienceMs));
                if (run.exitStatus() == QProcess::NormalExit) {
                    ASSERT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();
                }
                if (fs::is_empty(at)) break;  // the removal got past its last step

                ++cutShort;
                const bool markedInside = fs::is_regular_file(folder / DownloadFolder::kMarkerName);
                if (fs::exists(folder) && !fs::is_empty(folder)) { EXPECT_TRUE(markedInside) << Contents(at); }
                EXPECT_TRUE(markedInside || fs::is_regular_file(MarkerBeside(folder))) << Contents(at);
                EXPECT_EQ(RunDownloadFolder({"clean", where}), fs::exists(folder) ? "1\n" : "0\n");
                EXPECT_TRUE(fs::is_empty(at)) << Contents(at);
            }
            // Every entry of the folder, the marker's move, the folder itself, the marker.
            EXPECT_GE(cutShort, 8) << (own ? "the run's own folder" : "a leftover") << ", " << cut.option;
        }
    }
}

// Making a download folder cut short at any step (the marker beside it that
// reserves its name, the folder, its marker inside, its own name, the
// reservation's end) leaves nothing the next start does not remove.
TEST_F(DownloadFolderLeftovers, MakingCutShortLeavesNothingTheNextStartDoesNotRemove)
{
    for (const CutShort& cut : kCuts) {
        int cutShort = 0;
        for (int step = 1; step < 100; ++step) {
            SCOPED_TRACE("making step " + std::to_string(step) + " " + cut.what);
            const fs::path at = root / (std::string(cut.option + 2) + "-making-" + std::to_string(step));
            fs::create_directories(at);
            const QString where = QString::fromStdString(at.string());
            QProcess run;
            run.start(QStringLiteral(DOWNLOAD_FOLDER_RUN), {cut.option, QString::number(step), "leave", where});
            ASSERT_TRUE(run.waitForFinished(kProgramPatienceMs));
            // A folder made whole prints its archive's path, and the run is killed after.
            const fs::path archive = run.readAllStandardOutput().trimmed().toStdString();
            const bool made = !archive.empty() && fs::is_regular_file(archive);
            if (made && std::distance(fs::directory_iterator(at), fs::directory_iterator()) == 1) {
                EXPECT_EQ(RunDownloadFolder({"clean", where}), "1\n");
                EXPECT_TRUE(fs::is_empty(at)) << Contents(at);
                break;  // the making got past its last step
            }
            ++cutShort;
            RunDownloadFolder({"clean", where});
            EXPECT_TRUE(fs::is_empty(at)) << Contents(at);
        }
        EXPECT_GE(cutShort, 5) << cut.option;
    }
}

// A folder another program puts under the name of a download folder while
// that goes (having moved the updater's folder aside, or once it went) is
// left alone, after any step of the removal: by the run's own removal and
// by the next start's clean-up.
TEST_F(DownloadFolderLeftovers, RemovalLeavesAFolderPutUnderItsNameAlone)
{
    for (const bool own : {true, false}) {
        int paused = 0;
        for (int step = 1; step < 100; ++step) {
            SCOPED_TRACE((own ? "the run's own folder" : "a leftover") + std::string(", after removal step ") +
                         std::to_string(step));
            const fs::path at = root / ((own ? "swap-own-" : "swap-leftover-") + std::to_string(step));
            fs::create_directories(at);
            const QString where = QString::fromStdString(at.string());
            const QString pauseAfter = QString::number(step);
            fs::path folder;
            QProcess run;
            if (own) {
                run.start(QStringLiteral(DOWNLOAD_FOLDER_RUN), {"--pause-after", pauseAfter, "drop", where});
                ASSERT_TRUE(PumpEventsUntil([&] { return run.canReadLine() || run.state() == QProcess::NotRunning; },
                                            kProgramPatience));
                folder = run.readLine().trimmed().toStdString();
                ASSERT_TRUE(fs::is_directory(folder)) << folder << run.readAllStandardError().toStdString();
                FillWithRelease(folder);
                run.write("go\n");
            } else {
                folder = KilledRunFolder(at);
                FillWithRelease(folder);
                run.start(QStringLiteral(DOWNLOAD_FOLDER_RUN), {"--pause-after", pauseAfter, "clean", where});
            }
            ASSERT_TRUE(PumpEventsUntil([&] { return run.canReadLine() || run.state() == QProcess::NotRunning; },
                                        kProgramPatience));
            if (!run.canReadLine() || run.readLine() != "paused\n") {
                run.waitForFinished(kProgramPatienceMs);
                ASSERT_EQ(run.state(), QProcess::NotRunning);
                break;  // the removal ended before this step
            }
            ++paused;
            // The other program's own empty folder, under the name.
            if (fs::exists(folder)) fs::rename(folder, at / "moved-aside");
            fs::create_directory(folder);
            struct stat others {};
            ASSERT_EQ(::stat(folder.c_str(), &others), 0);
            run.write("go\n");
            run.closeWriteChannel();
            ASSERT_TRUE(run.waitForFinished(kProgramPatienceMs));
            EXPECT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();
            RunDownloadFolder({"clean", where});

            struct stat now {};
            ASSERT_EQ(::stat(folder.c_str(), &now), 0) << "the other program's folder is gone\n" << Contents(at);
            EXPECT_EQ(now.st_ino, others.st_ino);
            EXPECT_TRUE(fs::is_empty(folder)) << Contents(at);
            EXPECT_FALSE(fs::exists(MarkerBeside(folder))) << Contents(at);
        }
        // Every entry of the folder, the marker's move, the folder, the marker.
        EXPECT_GE(paused, 8) << (own ? "the run's own folder" : "a leftover");
    }
}

// A folder another program puts under the name of a download folder being
// made (its reservation's, or in place of the folder after any step of the
// making), or a link to a folder of its own, is never taken for the
// updater's: nothing is written into it, it is neither renamed nor removed,
// by the run nor by the next start.
TEST_F(DownloadFolderLeftovers, MakingLeavesAFolderPutUnderItsNameAlone)
{
    for (const bool link : {false, true}) {
        int paused = 0;
        for (int step = 1; step < 100; ++step) {
            SCOPED_TRACE((link ? "a link, after making step " : "a folder, after making step ") + std::to_string(step));
            const fs::path at = root / ((link ? "link-making-" : "swap-making-") + std::to_string(step));
            fs::create_directories(at);
            const QString where = QString::fromStdString(at.string());
            QProcess run;
            run.start(QStringLiteral(DOWNLOAD_FOLDER_RUN), {"--pause-after", QString::number(step), "leave", where});
            ASSERT_TRUE(PumpEventsUntil([&] { return run.canReadLine() || run.state() == QProcess::NotRunning; },
                                        kProgramPatience));
            if (!run.canReadLine() || run.readLine() != "paused\n") {
                run.waitForFinished(kProgramPatienceMs);
                ASSERT_EQ(run.state(), QProcess::NotRunning);
                break;  // the making ended before this step
            }
            ++paused;
            // The name the making uses now: its folder's, or the one its marker beside reserves.
            fs::path name;
            for (const auto& entry : fs::directory_iterator(at)) {
                const std::string file = entry.path().filename().string();
                if (entry.is_directory() && DownloadFolder::ProcessOfName(file) != 0) name = entry.path();
            }
            for (const auto& entry : fs::directory_iterator(at)) {
                const std::string file = entry.path().filename().string();
                const std::string_view suffix = DownloadFolder::kMarkerName;
                if (name.empty() && file.ends_with(suffix)) name = at / file.substr(0, file.size() - suffix.size());
            }
            ASSERT_FALSE(name.empty()) << Contents(at);
            // The other program's own folder holding its files, or a link to one, under that name.
            if (fs::exists(name)) fs::rename(name, at / "moved-aside");
            const fs::path others = link ? outside : at / "others";
            if (link)
                fs::create_directory_symlink(outside, name);
            else
                FillFolder(others);
            if (!link) fs::rename(others, name);
            const fs::path put = link ? outside : name;
            const auto contents = Tree::Listing(put);
            struct stat before {};
            ASSERT_EQ(::lstat(name.c_str(), &before), 0);
            run.write("go\n");
            run.closeWriteChannel();
            ASSERT_TRUE(run.waitForFinished(kProgramPatienceMs));
            RunDownloadFolder({"clean", where});

            struct stat now {};
            ASSERT_EQ(::lstat(name.c_str(), &now), 0) << "what the other program put is gone\n" << Contents(at);
            EXPECT_EQ(now.st_ino, before.st_ino) << Contents(at);
            EXPECT_EQ(Tree::Listing(put), contents) << Contents(at);
            if (link) fs::remove(name);
        }
        // The reservation, the folder, its marker, its own name, the reservation's end.
        EXPECT_GE(paused, 5) << (link ? "a link" : "a folder");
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
