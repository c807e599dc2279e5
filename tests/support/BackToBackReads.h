#pragma once

// Another program reading a database file back to back: two sqlcipher
// shells taking turns, each beginning its read (BEGIN; SELECT) before the
// other's ends (COMMIT), so the file always has a reader of theirs, as a
// tool reading in a loop keeps it. A read refused (a writer holding the lock
// that keeps new readers out) lets the one under way end all the same, and
// is tried again at once. From the constructor (which returns once the
// first read holds the file) until Stop or the end.
//
//   BackToBackReads tool(file, "the file's key");
//   ...                  // the work under test
//   tool.Stop();

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

class BackToBackReads {
public:
    BackToBackReads(const std::filesystem::path& file, const std::string& key)
    {
        for (Shell& shell : shells_) Start(shell, file, key);
        if (!shells_[0].in || !shells_[1].in) return;
        if (!Begin(shells_[0])) {
            ADD_FAILURE() << "the first read of " << file << " was refused";
            return;
        }
        loop_ = std::thread([this] { Loop(); });
    }
    ~BackToBackReads()
    {
        Stop();
        for (Shell& shell : shells_) End(shell);
    }

    BackToBackReads(const BackToBackReads&) = delete;
    BackToBackReads& operator=(const BackToBackReads&) = delete;

    // Ends the loop, the read under way with it.
    void Stop()
    {
        stop_ = true;
        if (loop_.joinable()) loop_.join();
    }
    // Reads begun so far, and of them refused.
    int Reads() const { return reads_.load(); }
    int Refused() const { return refused_.load(); }

private:
    struct Shell {
        pid_t pid = -1;
        FILE* in = nullptr;
        FILE* out = nullptr;
    };

    void Start(Shell& shell, const std::filesystem::path& file, const std::string& key)
    {
        int toShell[2];
        int fromShell[2];
        // Closed on exec: the other shell (or any child) holds no end of
        // them, so each shell ends with its own input.
        if (::pipe2(toShell, O_CLOEXEC) != 0 || ::pipe2(fromShell, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "no pipe for a sqlcipher shell";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toShell[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fromShell[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fromShell[1], STDERR_FILENO);
        for (int fd : {toShell[0], toShell[1], fromShell[0], fromShell[1]})
            posix_spawn_file_actions_addclose(&actions, fd);
        std::string path = file.string();
        char program[] = "sqlcipher";
        char* argv[] = {program, path.data(), nullptr};
        const int spawned = posix_spawnp(&shell.pid, program, &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(toShell[0]);
        ::close(fromShell[1]);
        if (spawned != 0) {
            ADD_FAILURE() << "no sqlcipher shell";
            ::close(toShell[1]);
            ::close(fromShell[0]);
            return;
        }
        shell.in = ::fdopen(toShell[1], "w");
        shell.out = ::fdopen(fromShell[0], "r");
        Say(shell, "PRAGMA key = '" + key + "';\n");
    }

    static void End(Shell& shell)
    {
        if (shell.in) ::fclose(shell.in);  // the shell ends with its input
        if (shell.out) ::fclose(shell.out);
        if (shell.pid > 0) ::waitpid(shell.pid, nullptr, 0);
        shell = {};
    }

    // Runs `script` in the shell and returns what it printed, once it has.
    std::string Say(Shell& shell, const std::string& script)
    {
        constexpr const char* kMark = "@@said";
        if (broken_) return "Error: the shell has ended";
        std::fputs((script + ".print " + kMark + "\n").c_str(), shell.in);
        std::fflush(shell.in);
        std::string said;
        char line[4096];
        while (std::fgets(line, sizeof line, shell.out)) {
            if (std::string(line) == std::string(kMark) + "\n") break;
            said += line;
        }
        if (std::feof(shell.out) && !broken_.exchange(true)) ADD_FAILURE() << "a sqlcipher shell ended: " << said;
        return said;
    }

    // A read begun and holding the file; false when refused (its transaction ended).
    bool Begin(Shell& shell)
    {
        ++reads_;
        if (Say(shell, "BEGIN;\nSELECT count(*) FROM sqlite_master;\n").find("Error") == std::string::npos) return true;
        ++refused_;
        Say(shell, "COMMIT;\n");
        return false;
    }

    void Loop()
    {
        int held = 0;  // the shell whose read is under way, when `holding`
        bool holding = true;
        while (!stop_ && !broken_) {
            const int next = 1 - held;
            const bool begun = Begin(shells_[next]);
            if (holding) Say(shells_[held], "COMMIT;\n");  // the read under way ends all the same
            held = next;
            holding = begun;
        }
        if (holding) Say(shells_[held], "COMMIT;\n");
    }

    Shell shells_[2];
    std::atomic<bool> stop_{false};
    std::atomic<bool> broken_{false};  // a shell ended: nothing more is said
    std::atomic<int> reads_{0};
    std::atomic<int> refused_{0};
    std::thread loop_;
};
