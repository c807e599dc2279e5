#pragma once

// Runs an Updater in a scratch installation (the working directory during
// the test) against loopback update hosts and mirrors. The installation is
// "<scratch>/home/install", so that its parent and grandparent are scratch
// folders whose contents a test can watch.

#include "MarkerProgram.h"
#include "PumpEventsUntil.h"
#include "ReleaseServer.h"
#include "Updater.h"

#include <QString>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// The main program's file name in the installation.
inline constexpr const char* kGui = "Corvalen-gui";

class UpdaterTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Creates the Updater and records every status it shows.
    void MakeUpdater(std::chrono::milliseconds downloadStallLimit = Updater::kDownloadStallLimit);
    // Points the updater at these hosts ("127.0.0.1:<port>").
    static void UseHosts(const std::string& primary, const std::string& backup);
    static std::string RefusingHost();

    std::filesystem::path Served(const std::string& host) const;
    // A release list entry.
    static nlohmann::json Release(const std::string& version, const std::string& sha256, nlohmann::json url,
                                  nlohmann::json changes = nlohmann::json::array({"修复若干问题"}));

    // Runs the check and waits for its last status.
    void CheckAndWait(const std::string& finalStatusPrefix);
    // Waits until no request of the updater is in flight and what their
    // endings posted has run: then nothing more follows.
    bool WaitUntilIdle();
    // Runs `action` in the application's event loop; true when it made the
    // loop quit (as a launch does), false when the loop went on after it.
    static bool QuitsTheLoop(const std::function<void()>& action);

    // Everything below the installation (see Listing), for comparisons.
    std::map<std::string, std::string> Snapshot() const;
    // Everything below `dir` except the folder `skip` and the stand-in
    // servers' request logs: relative path -> "<folder>", "-> <link target>"
    // or the file's SHA-256. Links are listed, never followed.
    static std::map<std::string, std::string> Listing(const std::filesystem::path& dir,
                                                      const std::filesystem::path& skip = {});

    std::filesystem::path install_;
    std::filesystem::path root_;  // scratch folder holding the installation and the hosting
    std::unique_ptr<Updater> updater_;
    std::vector<std::string> statuses_;
    int errors_ = 0;

private:
    QString previousDir_;
    std::string scratch_;
};

bool StartsWith(const std::string& text, const std::string& prefix);
// The download folder of a run that was killed: made in `root` by the
// updater's own code, the archive inside, its process ended by SIGKILL.
std::filesystem::path KilledRunFolder(const std::filesystem::path& root);
// Whether `dir` holds no folder of an updater run ("Corvalen-update-…", also
// while made) and no marker beside one.
bool NoRunFolderIn(const std::filesystem::path& dir);
// Runs a command in `dir`; fails the test when it does not end with 0.
void RunTool(const std::filesystem::path& dir, const QString& program, const QStringList& arguments);
// Whether this test may have a mount namespace of its own: mounts a tmpfs
// at the folder `at` in one (which ends at once).
bool MountNamespaceWorks(const std::filesystem::path& at);

// Makes the entry at `path` one this process cannot remove or replace for
// as long as the object lives: immutable where this process may set that
// (root on most file systems), else its folder read-only.
class Unremovable {
public:
    explicit Unremovable(std::filesystem::path path);
    ~Unremovable();
    Unremovable(const Unremovable&) = delete;
    Unremovable& operator=(const Unremovable&) = delete;
    // False where neither could be done: the test has no such entry.
    bool Holds() const { return immutable_ || readOnlyFolder_; }

private:
    bool SetImmutable(bool on) const;

    std::filesystem::path path_;
    bool immutable_ = false;
    bool readOnlyFolder_ = false;
};
