#pragma once

// Collects a room's guards from the live API page by page: page 1 tells the
// count, the remaining pages follow with at most kPagesInFlight requests out
// at once, and the fetch ends when every page is in, one has failed, or its
// time limit ran out. Only a complete list is a success. Nothing waits: the
// pages run on the asynchronous client and the result goes to a completion.

#include "Clock.h"
#include "GuardListResult.h"
#include "LockedContainer.h"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class BiliGuardListFetcher : public std::enable_shared_from_this<BiliGuardListFetcher> {
public:
    static constexpr std::uint64_t kPageSize = 29;
    // Page requests out at once after page 1. Outside input decides the page
    // count; Start()'s time limit bounds what an absurd one can cost.
    static constexpr std::uint64_t kPagesInFlight = 4;

    BiliGuardListFetcher(std::uint64_t roomId, std::uint64_t ruid);

    using Completion = std::function<void(GuardListResult)>;

    // Starts the fetch and returns at once. `done` runs once, on the worker
    // pool, when the fetch ended or `limit` passed (on Clock::Get()): the
    // result holds the guards accepted so far in either case, and succeeded
    // only when every page was handled in time. One fetch per object.
    void Start(Completion done, std::chrono::milliseconds limit = std::chrono::minutes(3));

    // Pages for a reported guard count: page 1 carries three in "top3" besides
    // its list, every page up to 29 in "list".
    static std::uint64_t PagesForCount(std::uint64_t num);

    // Applies one page's reply body; public for tests. Returns false when the
    // page fails the fetch.
    bool HandlePage(std::uint64_t page, const std::string& body);

private:
    void FetchPage(std::uint64_t page);
    void OnPageResponse(std::uint64_t page, std::optional<std::string> body);
    void AcceptItem(const nlohmann::json& item);
    void Fail();
    void FinishPage(std::uint64_t page);
    // Ends the fetch once: the result to the completion.
    void Complete(bool succeeded);
    // Requests the next page not yet asked for, unless the fetch has ended.
    void FetchNextPage();

    std::uint64_t roomId_;
    std::uint64_t ruid_;
    std::atomic<std::uint64_t> totalPages_{1};
    std::atomic<std::uint64_t> finishedPages_{0};
    std::atomic<std::uint64_t> nextPage_{2};  // the next page to request
    std::atomic<std::uint32_t> guardCount_{0};
    std::mutex mutex_;  // guards the three below
    bool completed_ = false;
    Completion done_;
    std::shared_ptr<ScheduledCall> deadline_;
    LockedContainer<std::vector<User>> guards_;
    LockedContainer<std::unordered_set<std::uint64_t>> guardUids_;
};
