#pragma once

// Installs a clock as the program's clock for as long as this guard lives and
// puts the previous one back when it goes, also when a failed assertion
// leaves the test early:
//
//   ManualClock clock_;
//   ScopedClock installed_{clock_};  // declared after the clock it installs

#include "Clock.h"

class ScopedClock {
public:
    explicit ScopedClock(Clock& clock) : previous_(&Clock::Get()) { Clock::Install(&clock); }
    ~ScopedClock() { Clock::Install(previous_); }

    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    Clock* previous_;
};
