#pragma once

// The threads of the window's statistics loads, apart from the shared worker
// pool that parses the live messages: a month of history read and summed
// takes hundreds of milliseconds, and quick day or month stepping piles up
// loads, which must never hold back the live path. At most kThreads loads
// run at once; the rest wait in order.
//
// Each load belongs to a slot (one page's ranking, its totals, ...) and gets
// a ticket, higher for each newer load of the slot. A load whose slot
// received a newer load before it started is superseded: instead of `run`,
// its `dropped` runs (cheap: the page is only told the load ended), so a
// pile of stepping costs the newest load of each slot and what was already
// running. A running load can ask IsNewest before it hands its answer over.
//
// Threads: Post and IsNewest from any thread; `run` and `dropped` run on a
// lane thread and must not throw (an exception is logged and swallowed).
// The destructor discards the loads not yet started (neither function runs)
// and waits for the running ones.

#include <boost/asio/thread_pool.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

class StatisticsLoadLane {
public:
    static constexpr std::size_t kThreads = 2;

    StatisticsLoadLane();
    ~StatisticsLoadLane();

    StatisticsLoadLane(const StatisticsLoadLane&) = delete;
    StatisticsLoadLane& operator=(const StatisticsLoadLane&) = delete;

    // `run` gets the load's ticket.
    void Post(int slot, std::function<void(std::uint64_t ticket)> run, std::function<void()> dropped);

    // Whether no load of `slot` was posted after the one of `ticket`.
    bool IsNewest(int slot, std::uint64_t ticket);

private:
    std::mutex mutex_;                     // guards newest_
    std::map<int, std::uint64_t> newest_;  // the ticket of the newest load posted per slot
    boost::asio::thread_pool threads_{kThreads};
};
