#pragma once

// A working folder that a program started in it cannot write, for the
// programs' start without their log file and databases:
//
//   const UnwritableWorkingFolder folder(install);
//   QProcess process;
//   process.setWorkingDirectory(...);
//   folder.Prepare(process);
//   process.start(...);
//
// The folder takes mode 0555 while the object lives. Root is not stopped by
// modes, so a test run as root starts the program as the user "nobody"
// (65534): the folder's ancestors are made passable for others (o+x) and
// restored afterwards. The program's binary must be readable by that user.

#include <QProcess>

#include <filesystem>
#include <utility>
#include <vector>

#include <grp.h>
#include <unistd.h>

class UnwritableWorkingFolder {
public:
    static constexpr uid_t kNobody = 65534;

    explicit UnwritableWorkingFolder(std::filesystem::path folder) : folder_(std::move(folder))
    {
        namespace fs = std::filesystem;
        std::error_code ec;
        if (::geteuid() == 0) {
            for (fs::path at = folder_.parent_path(); !at.empty() && at != at.root_path(); at = at.parent_path()) {
                const fs::perms perms = fs::status(at, ec).permissions();
                if (ec || (perms & fs::perms::others_exec) != fs::perms::none) continue;
                fs::permissions(at, fs::perms::others_exec, fs::perm_options::add, ec);
                if (!ec) opened_.push_back(at);
            }
        }
        previous_ = fs::status(folder_, ec).permissions();
        fs::permissions(folder_, fs::perms(0555), ec);
    }
    ~UnwritableWorkingFolder()
    {
        namespace fs = std::filesystem;
        std::error_code ignored;
        fs::permissions(folder_, previous_, ignored);
        for (const fs::path& at : opened_)
            fs::permissions(at, fs::perms::others_exec, fs::perm_options::remove, ignored);
    }
    UnwritableWorkingFolder(const UnwritableWorkingFolder&) = delete;
    UnwritableWorkingFolder& operator=(const UnwritableWorkingFolder&) = delete;

    // As root: the process drops to "nobody" before it runs the program,
    // and ends at once (127) where it cannot.
    void Prepare(QProcess& process) const
    {
        if (::geteuid() != 0) return;
        process.setChildProcessModifier([] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(127);
        });
    }

private:
    std::filesystem::path folder_;
    std::filesystem::perms previous_ = std::filesystem::perms::owner_all;
    std::vector<std::filesystem::path> opened_;
};
