// Moving a staged release over an installation: what is in the way, and
// the order of the moves.

#include "StagedInstall.h"

#include "FileInUse.h"
#include "UpdaterFixture.h"

#include <QProcess>
#include <QTemporaryDir>

#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Tree : UpdaterTest {
    using UpdaterTest::Listing;
};

// Release 2.0 staged inside an installation of release 1.0.
class StagedInstall : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(scratch_.isValid());
        WriteFile(install / kGui, "release 1.0");
        WriteFile(install / "data" / "readme.txt", "v1\n");
        WriteFile(install / "user-notes.txt", "mine\n");
        WriteFile(staging / kGui, "release 2.0");
        WriteFile(staging / "data" / "readme.txt", "v2\n");
        WriteFile(staging / "data" / "added.txt", "new in 2.0\n");
        WriteFile(staging / "extra" / "notes.txt", "new folder\n");
    }

    // Runs the install in a process of its own, after `setup` (a shell
    // command, "$0" the installation) in a mount namespace when `inNamespace`.
    // Prints what the install printed and then what `after` prints.
    std::string InstallElsewhere(const std::string& setup, const std::string& after, bool inNamespace) const
    {
        QStringList arguments;
        if (inNamespace)
            arguments << QStringLiteral("--mount") << QStringLiteral("--map-root-user") << QStringLiteral("sh");
        arguments << QStringLiteral("-c")
                  << QString::fromStdString(setup + R"("$1" "$2" "$0" )" + kGui + " && " + after)
                  << QString::fromStdString(install.string()) << QStringLiteral(STAGED_INSTALL_RUN)
                  << QString::fromStdString(staging.string());
        QProcess run;
        run.start(inNamespace ? QStringLiteral("unshare") : QStringLiteral("sh"), arguments);
        EXPECT_TRUE(run.waitForFinished(kProgramPatienceMs));
        EXPECT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();
        return run.readAllStandardOutput().toStdString();
    }

    QTemporaryDir scratch_;
    const fs::path install = fs::path(scratch_.path().toStdString()) / "install";
    const fs::path staging = install / ".corvalen-update-staging";
};

// An entry in the way that cannot go refuses the whole install before the
// first move: the old main program stays and nothing of the release lands.
TEST_F(StagedInstall, EntryInTheWayThatCannotGoRefusesTheWholeInstall)
{
    struct Case {
        const char* name;
        std::string unremovable;  // made so before the install ("" none)
        std::string mount;        // a tmpfs mounted here in a namespace ("" none)
        const char* named;        // the entry the failure names
        bool folderInTheWay;      // "data/readme.txt" is a folder holding a file
        bool boundFile = false;   // `mount` is a file bound onto itself instead
    } cases[] = {
        {"folder where the release has a file, holding an entry that cannot be removed", "data/readme.txt/keep.txt", "",
         "data/readme.txt", true},
        {"file that cannot be replaced", "data/readme.txt", "", "data/readme.txt", false},
        {"folder where the release has a file, holding a mount", "", "data/readme.txt/mnt", "data/readme.txt/mnt",
         true},
        {"folder the release merges into is a mount", "", "data", "data", false},
        {"file the release replaces is a mount point", "", kGui, kGui, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(install / "data");
        if (c.folderInTheWay)
            WriteFile(install / "data" / "readme.txt" / "keep.txt", "the user's\n");
        else
            WriteFile(install / "data" / "readme.txt", "v1\n");
        if (!c.mount.empty()) {
            if (!c.boundFile) fs::create_directories(install / c.mount);
            if (!MountNamespaceWorks(c.boundFile ? install / "data" : install / c.mount)) {
                std::cout << "skipped (no mount namespace here): " << c.name << "\n";
                continue;
            }
        }
        std::unique_ptr<Unremovable> fixed;
        if (!c.unremovable.empty()) {
            fixed = std::make_unique<Unremovable>(install / c.unremovable);
            if (!fixed->Holds()) {
                std::cout << "skipped (nothing can be made unremovable here): " << c.name << "\n";
                continue;
            }
        }
        const auto installed = Tree::Listing(install, staging);
        const auto staged = Tree::Listing(staging);

        // A file in the mount shows it was there, and stayed, during the install.
        std::string setup;
        std::string after = "true";
        std::string kept = "kept\n";
        if (c.boundFile) {
            setup = R"(mount --bind "$0/)" + c.mount + R"(" "$0/)" + c.mount + R"(" && )";
            after = R"(cat "$0/)" + c.mount + R"(")";
            kept = ReadFile(install / c.mount);
        } else if (!c.mount.empty()) {
            setup = R"(mount -t tmpfs tmpfs "$0/)" + c.mount + R"(" && echo kept > "$0/)" + c.mount + R"(/file" && )";
            after = R"(cat "$0/)" + c.mount + R"(/file")";
        }
        const std::string output = InstallElsewhere(setup, after, !c.mount.empty());

        EXPECT_NE(output.find((install / c.named).string()), std::string::npos) << output;
        EXPECT_EQ(output.ends_with(kept), !c.mount.empty()) << output;
        EXPECT_EQ(ReadFile(install / kGui), "release 1.0");
        EXPECT_EQ(Tree::Listing(install, staging), installed);
        EXPECT_EQ(Tree::Listing(staging), staged);
    }
}

// A move that fails after the checks passed (here a staged file that is a
// mount point and cannot be renamed): the installed file it was to replace
// is still there under its own name, the old main program stays, and a
// file of the user's named "<entry>.old" is left as it was.
TEST_F(StagedInstall, MoveThatFailsAfterTheChecksKeepsTheInstalledFile)
{
    if (!MountNamespaceWorks(install / "data")) GTEST_SKIP() << "no mount namespace here";
    const std::string was[] = {"release 1.0", "v1\n"};
    const char* const entries[] = {kGui, "data/readme.txt"};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(entries[i]);
        WriteFile(install / kGui, "release 1.0");
        WriteFile(install / "data" / "readme.txt", "v1\n");
        WriteFile(staging / kGui, "release 2.0");
        WriteFile(staging / "data" / "readme.txt", "v2\n");
        fs::path aside = install / entries[i];
        aside += ".old";
        WriteFile(aside, "the user's own\n");
        const std::string bound = std::string(R"("$2/)") + entries[i] + R"(")";
        const std::string output =
            InstallElsewhere("mount --bind " + bound + " " + bound + " && ", "true", /*inNamespace=*/true);

        EXPECT_NE(output.find((install / entries[i]).string()), std::string::npos) << output;
        EXPECT_EQ(ReadFile(install / entries[i]), was[i]);
        EXPECT_EQ(ReadFile(install / kGui), "release 1.0");
        EXPECT_EQ(ReadFile(aside), "the user's own\n");
        fs::remove(aside);
    }
}

// A file in use (the running updater's on Windows) cannot be replaced but
// can be renamed: it is set aside under the updater's own name for that, the
// release's file takes its place, and the next update does the same over
// the aside of this one. A user's "<name>.old" is never touched.
TEST_F(StagedInstall, FileInUseIsSetAsideAtEveryUpdate)
{
    const fs::path updater = install / "Corvalen-Updater";
    fs::path aside = updater;
    aside += kSetAsideSuffix;
    fs::path users = updater;
    users += ".old";
    WriteFile(users, "the user's own\n");
    WriteFile(updater, "updater 1");
    for (const int release : {2, 3}) {
        SCOPED_TRACE(release);
        const std::string number = std::to_string(release);
        WriteFile(staging / kGui, "release " + number);
        WriteFile(staging / "Corvalen-Updater", "updater " + number);
        const FileInUse running(updater);

        EXPECT_EQ(MoveStagedFiles(staging, install, kGui), "");
        EXPECT_EQ(ReadFile(updater), "updater " + number);
        EXPECT_EQ(ReadFile(aside), "updater " + std::to_string(release - 1));
        EXPECT_EQ(ReadFile(install / kGui), "release " + number);
    }
    EXPECT_EQ(ReadFile(users), "the user's own\n");
}

// The main program moves after everything else, so that an install cut
// short never leaves the new one over older files.
TEST_F(StagedInstall, MainProgramMovesLast)
{
    // Enough names that the folder's own order rarely puts it last by chance.
    for (int i = 0; i < 40; ++i) WriteFile(staging / ("file-" + std::to_string(i)), std::to_string(i));
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, install.c_str(), IN_MOVED_TO | IN_CREATE), 0);
    ASSERT_GE(::inotify_add_watch(watch, (install / "data").c_str(), IN_MOVED_TO | IN_CREATE), 0);

    ASSERT_EQ(MoveStagedFiles(staging, install, kGui), "");

    std::vector<std::string> arrived;
    alignas(inotify_event) char buffer[64 * (sizeof(inotify_event) + NAME_MAX + 1)];
    for (ssize_t size; (size = ::read(watch, buffer, sizeof buffer)) > 0;) {
        for (char* at = buffer; at < buffer + size;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            if (event->len > 0) arrived.emplace_back(event->name);
            at += sizeof(inotify_event) + event->len;
        }
    }
    ::close(watch);
    // 40 files, the main program, the new folder, two data files.
    EXPECT_EQ(arrived.size(), 44u);
    ASSERT_FALSE(arrived.empty());
    EXPECT_EQ(arrived.back(), kGui);
    EXPECT_EQ(ReadFile(install / kGui), "release 2.0");
    EXPECT_EQ(ReadFile(install / "data" / "readme.txt"), "v2\n");
    EXPECT_EQ(ReadFile(install / "extra" / "notes.txt"), "new folder\n");
}

}  // namespace
