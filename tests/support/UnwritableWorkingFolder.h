#pragma once

// A working folder that a program started in it cannot write, for the
// programs' start without their log file and databases:
//
//   const UnwritableWorkingFolder folder(install, QStringLiteral(PROGRAM));
//   QProcess process;
//   process.setWorkingDirectory(...);
//   folder.Prepare(process);
//   process.start(folder.Program(), {});
//
// The folder takes mode 0555 while the object lives. Root is not stopped by
// modes, so a test run as root starts the program as the user "nobody"
// (65534). No other folder's mode is changed, so a test cut short (a kill,
// a time-out) leaves no private folder open to others: the process enters
// the working folder as root and only then becomes "nobody", so the folders
// above it need not let others pass; a program that "nobody" cannot reach
// where it lies (a checkout under root's home or in a private temporary
// folder is closed to others) runs from a folder of the object's own in a
// folder every user may pass ("/tmp", "/dev/shm", "/var/tmp": never the
// temporary folder TMPDIR names, which may be private): the file itself
// under a second name, or a copy.

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include <grp.h>
#include <unistd.h>

class UnwritableWorkingFolder {
public:
    static constexpr uid_t kNobody = 65534;

    // `program`: the program the test starts in the folder.
    UnwritableWorkingFolder(std::filesystem::path folder, const QString& program)
        : folder_(std::move(folder)),
          program_(program)
    {
        namespace fs = std::filesystem;
        std::error_code ec;
        if (::geteuid() == 0 && !OthersMayRun(program.toStdString())) program_ = CopyForOthers(program);
        previous_ = fs::status(folder_, ec).permissions();
        fs::permissions(folder_, fs::perms(0555), ec);
    }
    ~UnwritableWorkingFolder()
    {
        namespace fs = std::filesystem;
        std::error_code ignored;
        fs::permissions(folder_, previous_, ignored);
    }
    UnwritableWorkingFolder(const UnwritableWorkingFolder&) = delete;
    UnwritableWorkingFolder& operator=(const UnwritableWorkingFolder&) = delete;

    // The program to start: as root the copy "nobody" may run, else the
    // program itself. Empty when no copy could be made (the start then
    // fails, and says so).
    QString Program() const { return program_; }

    // As root: the process, in its working folder already (entered as
    // root), drops to "nobody" before it runs the program, and ends at once
    // (127) where it cannot.
    void Prepare(QProcess& process) const
    {
        if (::geteuid() != 0) return;
        process.setChildProcessModifier([] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(127);
        });
    }

private:
    // Whether others may run `program` where it is: it and every folder
    // above it let them (o+x).
    static bool OthersMayRun(const std::filesystem::path& program)
    {
        namespace fs = std::filesystem;
        std::error_code ec;
        for (fs::path at = fs::absolute(program, ec); !ec && !at.empty(); at = at.parent_path()) {
            if ((fs::status(at, ec).permissions() & fs::perms::others_exec) == fs::perms::none) return false;
            if (at == at.root_path()) return true;
        }
        return false;
    }

    // `program` under a name others may reach: a folder of this object's
    // in a folder every user may pass, holding the program itself (a second
    // name for the file, when it is on the same file system and others may
    // run it) or a copy (mode 0755). Empty when neither can be made.
    QString CopyForOthers(const QString& program)
    {
        namespace fs = std::filesystem;
        std::error_code ec;
        for (const char* base : {"/tmp", "/dev/shm", "/var/tmp"}) {
            if (!OthersMayRun(base)) continue;
            copies_ = std::make_unique<QTemporaryDir>(QStringLiteral("%1/corvalen-program-XXXXXX").arg(base));
            if (copies_->isValid()) break;
            copies_.reset();
        }
        if (!copies_) return {};
        const fs::path folder = copies_->path().toStdString();
        const fs::path original = program.toStdString();
        const fs::path copy = folder / original.filename();
        fs::permissions(folder, fs::perms(0711), ec);
        if (ec) return {};
        const fs::perms runnable = fs::perms::others_read | fs::perms::others_exec;
        if ((fs::status(original, ec).permissions() & runnable) == runnable) fs::create_hard_link(original, copy, ec);
        if (!fs::exists(copy)) {
            ec.clear();
            fs::copy_file(original, copy, ec);
            if (!ec) fs::permissions(copy, fs::perms(0755), ec);
        }
        return ec ? QString() : QString::fromStdString(copy.string());
    }

    std::filesystem::path folder_;
    QString program_;
    std::unique_ptr<QTemporaryDir> copies_;  // root only: the folder of the copy
    std::filesystem::perms previous_ = std::filesystem::perms::owner_all;
};
