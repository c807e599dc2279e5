#pragma once

// The log of the launcher and the updater: one file per run named
// "<prefix>-<ms since 1970>.txt", INFO and above, asynchronous, echoed to the
// console, every line flushed at once.

#include <string>

void StartProgramLog(const std::string& prefix);
