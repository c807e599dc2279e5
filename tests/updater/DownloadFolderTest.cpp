// The updater's private download folders and the removal of those that
// runs ended by a signal left behind.

#include "DownloadFolder.h"

#include "ReleaseServer.h"

#include <QCoreApplication>
#include <QDir>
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

// A process number that no process has now: one of a process that ended.
long EndedProcess()
{
    QProcess process;
    process.start(QStringLiteral("true"), {});
    EXPECT_TRUE(process.waitForStarted(10000));
    const long pid = static_cast<long>(process.processId());
    EXPECT_TRUE(process.waitForFinished(10000));
    return pid;
}

// A folder as a run leaves it: the archive inside, and a link out of it
// that removal must not follow.
void LeaveDownload(const fs::path& folder, const fs::path& outside)
{
    fs::create_directories(folder);
    WriteFile(folder / "Corvalen-latest.tar.zst", "archive");
    fs::create_directory_symlink(outside, folder / "link-out");
}

TEST(DownloadFolder, RemovesOnlyLeftoversOfThisUserWhoseProcessEnded)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const fs::path root = fs::path(scratch.path().toStdString()) / "tmp";
    const fs::path outside = fs::path(scratch.path().toStdString()) / "outside";
    fs::create_directories(root);
    WriteFile(outside / "precious", "keep me");
    const std::string ended = std::to_string(EndedProcess());
    const std::string live = std::to_string(QCoreApplication::applicationPid());
    const auto name = [](const std::string& pid, const char* tail) { return "Corvalen-update-" + pid + "-" + tail; };

    struct Case {
        std::string name;
        bool removed;
    };
    std::vector<Case> cases = {
        {name(ended, "a1B2c3"), true},      // its run was killed
        {name(live, "d4E5f6"), false},      // a live process's
        {name(ended, "g7H8i9"), false},     // locked below: in use by a process of another namespace
        {"Corvalen-update-Zq9Xw1", true},   // an earlier build's, two hours old
        {"Corvalen-update-Yp8Vu2", false},  // an earlier build's, fresh
        {"Other-update-" + ended + "-j1K2l3", false},
    };
    for (const auto& c : cases) LeaveDownload(root / c.name, outside);
    const auto twoHoursAgo = fs::file_time_type::clock::now() - std::chrono::hours(2);
    fs::last_write_time(root / "Corvalen-update-Zq9Xw1", twoHoursAgo);
    // A link of the name, to a folder elsewhere: neither it nor its target goes.
    fs::create_directory_symlink(outside, root / name(ended, "m3N4o5"));
    cases.push_back({name(ended, "m3N4o5"), false});
    // A file of the name is no download folder.
    WriteFile(root / name(ended, "p6Q7r8"), "a file");
    cases.push_back({name(ended, "p6Q7r8"), false});
    // Another user's (only root can make one).
    if (::geteuid() == 0) {
        LeaveDownload(root / name(ended, "s9T1u2"), outside);
        ASSERT_EQ(::chown((root / name(ended, "s9T1u2")).c_str(), 65534, 65534), 0);
        cases.push_back({name(ended, "s9T1u2"), false});
    }

    const int held = ::open((root / name(ended, "g7H8i9")).c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    int expected = 0;
    for (const auto& c : cases) expected += c.removed ? 1 : 0;
    EXPECT_EQ(DownloadFolder::RemoveLeftovers(root), expected);
    ::close(held);
    for (const auto& c : cases) EXPECT_EQ(fs::exists(fs::symlink_status(root / c.name)), !c.removed) << c.name;
    EXPECT_EQ(ReadFile(outside / "precious"), "keep me");
    EXPECT_TRUE(fs::is_symlink(root / name(ended, "m3N4o5")));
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
        EXPECT_EQ(DownloadFolder::RemoveLeftovers(root), 0);
        EXPECT_TRUE(fs::is_directory(made));
    }
    EXPECT_FALSE(fs::exists(made));
}

}  // namespace
