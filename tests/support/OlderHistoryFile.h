#pragma once

// A history file as an earlier version of the program left it: written by
// the program, then switched back to the rollback journal, as the sqlcipher
// shell does. Another program's BEGIN EXCLUSIVE on such a file keeps every
// read out until it ends (on the write-ahead log it keeps out only writes).
//
//   {
//       DataBase earlier(DataBase::kFileName);   // before the process-wide one
//       ...                                       // rows, CommitPending
//   }
//   ASSERT_TRUE(ToRollbackJournal(DataBase::kFileName, key));
//   HeldWriteLock held(DataBase::kFileName, key, HeldWriteLock::Mode::Exclusive);

#include <cstdio>
#include <filesystem>
#include <string>

// Runs `script` in a sqlcipher shell on `file`, keyed with `key`; its
// standard output and error. The script goes in on the shell's own input.
inline std::string RunSqlcipher(const std::filesystem::path& file, const std::string& key, const std::string& script)
{
    FILE* shell = ::popen(
        ("sqlcipher '" + file.string() + "' 2>&1 <<'END'\nPRAGMA key = '" + key + "';\n" + script + "END\n").c_str(),
        "r");
    std::string output;
    if (!shell) return output;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, shell)) > 0;) output.append(buffer, n);
    ::pclose(shell);
    return output;
}

// Switches `file` (closed by the program) to the rollback journal; false
// when the shell could not.
inline bool ToRollbackJournal(const std::filesystem::path& file, const std::string& key)
{
    return RunSqlcipher(file, key, "PRAGMA journal_mode=DELETE;\n") == "delete\n";
}
