#pragma once

// Waiting in tests, with a deadline instead of a guess.
//
// WaitUntil polls `done` every few milliseconds until it holds or `timeout`
// passes (for state that other threads change):
//
//   ASSERT_TRUE(WaitUntil([&] { return server.RequestCount() == 2; }));
//
// PumpEventsUntil (PumpEventsUntil.h) does the same while it runs the
// calling thread's Qt events, for objects that live on the test's thread.
//
// To show that something did NOT happen, do not wait a while and look: queue
// a marker behind the work (a task on the same queue, a request on the same
// connection), wait for the marker, then look.

#include <chrono>
#include <functional>
#include <thread>

inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
