#pragma once

// Makes a program that a test starts end with the test program, however
// that ends (a crash, the test runner's time-out): started programs never
// outlive their test, holding a port, a folder or the runner's output.
//
//   QProcess program;
//   EndWithTestProgram(program);  // after any other child process modifier
//   program.start(...);

#include <QProcess>

#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>

inline void EndWithTestProgram(QProcess& process)
{
    const pid_t test = ::getpid();
    process.setChildProcessModifier([before = process.childProcessModifier(), test] {
        if (before) before();
        // After the other modifier's changes: a change of user clears it. A
        // test program that ended before this line is caught by the second test.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != test) ::_exit(127);
    });
}
