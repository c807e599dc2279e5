#pragma once

// Another program holding a database file's write lock: the user's own
// sqlcipher shell in BEGIN IMMEDIATE, from the constructor (which returns
// once the lock is held) until Release or the end. With Exclusive it is in
// BEGIN EXCLUSIVE: on a file with the rollback journal the reads of other
// connections fail too.
//
//   HeldWriteLock held(file, "the file's key");
//   ...                  // the work under test
//   held.Release();

#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

class HeldWriteLock {
public:
    enum class Mode { Immediate, Exclusive };

    HeldWriteLock(std::filesystem::path file, const std::string& key, Mode mode = Mode::Immediate)
        : file_(std::move(file)),
          keyLine_("PRAGMA key = '" + key + "';\n")
    {
        shell_ = ::popen(("sqlcipher '" + file_.string() + "' > /dev/null 2>&1").c_str(), "w");
        if (!shell_) {
            ADD_FAILURE() << "no sqlcipher shell";
            return;
        }
        // Either waits for a write of the moment (the program's writer
        // committing a batch); the exclusive lock also for the readers of
        // the moment (the check below among them).
        const char* begin =
            mode == Mode::Exclusive ? ".timeout 10000\nBEGIN EXCLUSIVE;\n" : ".timeout 10000\nBEGIN IMMEDIATE;\n";
        std::fputs((keyLine_ + begin).c_str(), shell_);
        std::fflush(shell_);
        EXPECT_TRUE(WaitUntil([&] {
            return Run(".timeout 0\nBEGIN IMMEDIATE;\n").find("locked") != std::string::npos;
        })) << "the shell never took the lock of "
            << file_;
    }
    ~HeldWriteLock() { Release(); }

    HeldWriteLock(const HeldWriteLock&) = delete;
    HeldWriteLock& operator=(const HeldWriteLock&) = delete;

    void Release()
    {
        if (!shell_) return;
        std::fputs("COMMIT;\n", shell_);
        ::pclose(shell_);  // the shell ends with its input
        shell_ = nullptr;
    }

    // Runs `script` in another sqlcipher shell on the file (keyed); its
    // standard output and error.
    // The script goes in on the shell's own input: no file is left beside
    // the database, also when the test fails.
    std::string Run(const std::string& script) const
    {
        FILE* shell =
            ::popen(("sqlcipher '" + file_.string() + "' 2>&1 <<'END'\n" + keyLine_ + script + "END\n").c_str(), "r");
        std::string output;
        if (!shell) return output;
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, shell)) > 0;) output.append(buffer, n);
        ::pclose(shell);
        return output;
    }

private:
    const std::filesystem::path file_;
    const std::string keyLine_;
    FILE* shell_ = nullptr;
};
