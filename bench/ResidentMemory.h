#pragma once

// Memory figures the benchmark programs report beside their timings.

#include <fstream>
#include <string>

// Resident set size of this process in kB (VmRSS), 0 when unknown.
inline long ResidentKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}
