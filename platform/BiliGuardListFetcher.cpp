#include "BiliGuardListFetcher.h"

#include "LogThrottle.h"
#include "Logger.h"
#include "PlatformRequest.h"
#include "SharedThreadPool.h"

#include <boost/asio/post.hpp>
#include <nlohmann/json.hpp>

#include <exception>

BiliGuardListFetcher::BiliGuardListFetcher(std::uint64_t roomId, std::uint64_t ruid) : roomId_(roomId), ruid_(ruid) {}

std::uint64_t BiliGuardListFetcher::PagesForCount(std::uint64_t num)
{
    if (num <= 3) return 1;
    return (num - 3 + kPageSize - 1) / kPageSize;
}

void BiliGuardListFetcher::Start(Completion done, std::chrono::milliseconds limit)
{
    guards_.Clear();
    guardUids_.Clear();
    totalPages_ = 1;
    finishedPages_ = 0;
    nextPage_ = 2;
    guardCount_ = 0;
    {
        std::lock_guard lock(mutex_);
        completed_ = false;
        done_ = std::move(done);
    }
    LOG_INFO("Starting to fetch guard list for room: {}, ruid: {}", roomId_, ruid_);
    auto deadline = Clock::Get().Schedule(limit, [weak = weak_from_this(), limit] {
        // On the clock's thread: the result is built on the pool.
        boost::asio::post(GetSharedThreadPool(), [weak, limit] {
            const auto self = weak.lock();
            if (!self) return;
            {
                std::lock_guard lock(self->mutex_);
                if (self->completed_) return;
            }
            // Ends the fetch: no further page is requested, and the list is incomplete.
            LOG_ERROR("Guard list fetch timed out after {} ms", limit.count());
            self->Complete(false);
        });
    });
    {
        std::lock_guard lock(mutex_);
        deadline_ = std::move(deadline);
    }
    FetchPage(1);
}

void BiliGuardListFetcher::Complete(bool succeeded)
{
    Completion done;
    std::shared_ptr<ScheduledCall> deadline;
    {
        std::lock_guard lock(mutex_);
        if (completed_) return;  // a failed page or the time limit ended it already
        completed_ = true;
        done = std::move(done_);
        done_ = nullptr;
        deadline = std::move(deadline_);
    }
    if (deadline) deadline->Cancel();
    GuardListResult result;
    result.succeeded = succeeded;
    result.guardCount = guardCount_;
    result.guards = guards_.Snapshot();
    result.guardUids = guardUids_.Snapshot();
    LOG_INFO("Guard list fetch ended. Total guards: {}", result.guards.size());
    if (!done) return;
    try {
        done(std::move(result));
    } catch (const std::exception& e) {
        LOG_ERROR("After the guard list fetch: {}", e.what());
    }
}

void BiliGuardListFetcher::OnPageResponse(std::uint64_t page, std::optional<std::string> body)
{
    if (!body) {
        LOG_ERROR("Failed to get response for guard list");
        Fail();
        return;
    }
    HandlePage(page, *body);
}

bool BiliGuardListFetcher::HandlePage(std::uint64_t page, const std::string& body)
{
    try {
        nlohmann::json reply;
        try {
            reply = nlohmann::json::parse(body);
        } catch (const nlohmann::json::parse_error& e) {
            LOG_ERROR("Failed to parse JSON response for guard list: {}", e.what());
            Fail();
            return false;
        }
        LOG_DEBUG("{}: {}", "jsonResponse.dump(-1)", reply.dump(-1));

        if (!reply.is_object() || !reply.contains("code") || !reply["code"].is_number() || reply["code"] != 0) {
            const auto message = reply.is_object() ? reply.value("message", std::string()) : std::string();
            LOG_ERROR("Guard list API returned error: {}", message);
            Fail();
            return false;
        }

        const nlohmann::json empty = nlohmann::json::object();
        const auto& data = reply.contains("data") && reply["data"].is_object() ? reply["data"] : empty;
        if (page == 1) {
            if (data.contains("info") && data["info"].is_object() && data["info"].contains("num")) {
                const auto num = data["info"]["num"].get<std::uint32_t>();
                guardCount_ = num;
                const std::uint64_t pages = PagesForCount(num);
                totalPages_ = pages;
                LOG_INFO("Total guard count: {}, total pages: {}", num, pages);
                for (std::uint64_t i = 0; i < kPagesInFlight; ++i) FetchNextPage();
            } else {
                totalPages_ = 1;
                LOG_WARNING("Failed to get guard count info, assuming only one page");
            }
        }
        for (const char* list : {"list", "top3"}) {
            if (!data.contains(list) || !data[list].is_array()) continue;
            for (const auto& item : data[list]) AcceptItem(item);
        }
        FinishPage(page);
        return true;
    } catch (const nlohmann::json::exception& e) {
        LOG_ERROR("JSON exception while parsing guard list: {}", e.what());
    } catch (const std::exception& e) {
        LOG_ERROR("Exception while parsing guard list: {}", e.what());
    }
    Fail();
    return false;
}

void BiliGuardListFetcher::AcceptItem(const nlohmann::json& item)
{
    try {
        if (!item.is_object() || !item.contains("uinfo") || !item["uinfo"].is_object()) {
            LOG_THROTTLED(LogLevel::Warning, "Guard item missing uinfo field");
            return;
        }
        const auto& uinfo = item["uinfo"];
        if (!uinfo.contains("uid") || !uinfo["uid"].is_number()) {
            LOG_THROTTLED(LogLevel::Warning, "Guard item missing uid field");
            return;
        }
        if (!uinfo.contains("base") || !uinfo["base"].is_object()) {
            LOG_THROTTLED(LogLevel::Warning, "Guard item missing base field");
            return;
        }
        if (!uinfo["base"].contains("name") || !uinfo["base"]["name"].is_string()) {
            LOG_THROTTLED(LogLevel::Warning, "Guard item missing name field");
            return;
        }
        if (!uinfo.contains("medal") || !uinfo["medal"].is_object()) {
            LOG_THROTTLED(LogLevel::Warning, "Guard item missing medal field");
            return;
        }
        User user;
        const auto& uid = uinfo["uid"];
        const auto value = uid.is_number_float() ? User::UidFromDouble(uid.get<double>()) : uid.get<std::uint64_t>();
        if (!value) {
            LOG_THROTTLED(LogLevel::Warning, "Guard item uid out of range");
            return;
        }
        user.SetUid(*value);
        user.SetUname(uinfo["base"]["name"].get<std::string>());
        const auto& medal = uinfo["medal"];
        if (medal.contains("guard_level") && medal["guard_level"].is_number())
            user.SetGuardLevel(medal["guard_level"].get<std::uint32_t>());
        if (guardUids_.Insert(user.GetUid())) guards_.PushBack(user);
    } catch (const nlohmann::json::exception& e) {
        LOG_THROTTLED(LogLevel::Warning, "Failed to parse guard item: {}", e.what());
    }
}

void BiliGuardListFetcher::FinishPage(std::uint64_t page)
{
    const auto finished = ++finishedPages_;
    const auto total = totalPages_.load();
    LOG_DEBUG("Guard list page {} completed, {}/{} pages finished", page, finished, total);
    if (finished < total) {
        // Each later page hands its place on; page 1 already filled them all.
        if (page != 1) FetchNextPage();
        return;
    }
    LOG_INFO("Guard list fetch completed. Total guards: {}", guards_.Size());
    Complete(true);
}

void BiliGuardListFetcher::Fail()
{
    ++finishedPages_;
    Complete(false);
}

void BiliGuardListFetcher::FetchNextPage()
{
    {
        std::lock_guard lock(mutex_);
        if (completed_) return;
    }
    const std::uint64_t page = nextPage_++;
    if (page <= totalPages_.load()) FetchPage(page);
}

void BiliGuardListFetcher::FetchPage(std::uint64_t page)
{
    const Url url =
        PlatformRequest::LiveApi("/xlive/app-room/v2/guardTab/topListNew", {{"roomid", std::to_string(roomId_)},
                                                                            {"page", std::to_string(page)},
                                                                            {"ruid", std::to_string(ruid_)},
                                                                            {"page_size", std::to_string(kPageSize)}});
    LOG_DEBUG("Fetching guard list page: {}, url: {}", page, url.ToString());
    PlatformRequest::Get(url, url.GetTargetWithQuery(), PlatformRequest::For(BiliRequestKind::LiveApiRead, roomId_),
                         [self = shared_from_this(), page](std::optional<std::string> body) {
                             self->OnPageResponse(page, std::move(body));
                         });
}
