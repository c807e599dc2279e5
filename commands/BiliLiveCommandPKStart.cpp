#include "BiliLiveCommandPKStart.h"

#include "CommandOutput.h"
#include "Config.h"
#include "GiftValues.h"
#include "LogThrottle.h"
#include "Logger.h"
#include "PkOpponentHook.h"
#include "PlatformRequest.h"
#include "RobotHooks.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <stdexcept>

using nlohmann::json;

namespace {

// The opponent room of the last PK that started a chain; never reset, so a
// rematch against the same room is not announced again.
std::atomic<std::uint64_t> gLastOppositeRoomId{0};
std::atomic<int> gMaxRankPages{BiliLiveCommandPKStart::kDefaultMaxRankPages};
std::atomic<int> gRankPagesInFlight{BiliLiveCommandPKStart::kDefaultRankPagesInFlight};

// A count of the platform's replies: an integer or a floating number (cut to
// its integer part), never negative; larger values saturate.
std::uint32_t ReadCount(const json& value)
{
    if (value.is_number_unsigned()) return GiftValues::ToUint32(value.get<std::uint64_t>());
    if (value.is_number_integer()) throw std::out_of_range("negative number: " + value.dump());
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (!(number >= 0)) throw std::out_of_range("negative number: " + value.dump());
        return number >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(number);
    }
    throw std::invalid_argument("not a number: " + value.dump());
}

std::uint64_t ReadUid(const json& value)
{
    if (!value.is_number_unsigned()) throw std::invalid_argument("not an unsigned uid: " + value.dump());
    return value.get<std::uint64_t>();
}

// The reply of one request when it carries code 0; logs and gives nothing
// otherwise. Throws when the body is no JSON.
std::optional<json> ReadReply(const std::optional<std::string>& body, const char* name)
{
    if (!body) {
        LOG_THROTTLED(LogLevel::Error, "Failed to get response");
        return std::nullopt;
    }
    json reply = json::parse(*body);
    LOG_DEBUG("{}: {}", fmt::format("{}.dump(-1)", name), reply.dump(-1));
    const auto code = reply.is_object() ? reply.find("code") : reply.end();
    if (code == reply.end() || !code->is_number() || *code != 0) {
        const json message = reply.is_object() ? reply.value("message", json()) : json();
        LOG_THROTTLED(LogLevel::Error, "{}: {}", fmt::format("{}[\"message\"].dump(4)", name), message.dump(4));
        return std::nullopt;
    }
    return reply;
}

// Runs one completion step; false (logged) when it raised. A step that ends
// the chain (false, or an exception) starts no request, so the command goes
// back to the pool once the completions still running are done.
template <typename Step>
bool Guarded(Step&& step)
{
    try {
        return step();
    } catch (const std::exception& e) {
        LOG_THROTTLED(LogLevel::Error, "{}: {}", "e.what()", e.what());
    } catch (...) {
        LOG_THROTTLED(LogLevel::Error, "{}: {}", "\"Unknown exception\"", "Unknown exception");
    }
    return false;
}

}  // namespace

void BiliLiveCommandPKStart::SetRankPageLimits(int maxPages, int pagesInFlight)
{
    gMaxRankPages = std::max(1, maxPages);
    gRankPagesInFlight = std::max(1, pagesInFlight);
}

std::string BiliLiveCommandPKStart::ToString() const
{
    return fmt::format(
        "BiliLiveCommandPKStart: roomID: {}, anchor: {}, uid: {}, fanCount: {}, guardCount: {}, "
        "totalAudienceNum: {}, totalRankcount: {}",
        oppositeRoomId_, oppositeUser_.GetUname(), oppositeUser_.GetUid(), oppositeUser_.GetFanCount(),
        oppositeUser_.GetGuardCount(), audiences_.Size(), totalRankcount_.load());
}

void BiliLiveCommandPKStart::Reset()
{
    oppositeUser_ = User();
    totalRankcount_ = 0;
    pageSize_ = 1;
    pageCount_ = 0;
    nextRankPage_ = 2;
    audiences_.Clear();
    audienceUids_.Clear();
}

bool BiliLiveCommandPKStart::Parse(const simdjson::dom::element& root)
{
    std::uint64_t initRoom = 0, matchRoom = 0;
    if (root["data"]["init_info"]["room_id"].get(initRoom) != simdjson::SUCCESS ||
        root["data"]["match_info"]["room_id"].get(matchRoom) != simdjson::SUCCESS) {
        LOG_THROTTLED(LogLevel::Error, "Failed to parse room_id from message");
        return false;
    }
    const std::uint64_t ourRoom = Config::GetInstance().GetRoomId();
    if (initRoom != ourRoom) {
        oppositeRoomId_ = initRoom;
    } else if (matchRoom != ourRoom) {
        oppositeRoomId_ = matchRoom;
    } else {
        LOG_THROTTLED(LogLevel::Error, "RoomID not match");
        return false;
    }
    if (gLastOppositeRoomId.exchange(oppositeRoomId_) == oppositeRoomId_) {
        // Both start messages of one battle, or a rematch.
        LOG_THROTTLED(LogLevel::Warning, "Repeated PK roomID");
        return false;
    }
    Reset();
    parsedAt_ = Clock::Get().SteadyNow();
    run_ = RobotHooks::CurrentRun();
    return GetRoomInit();
}

void BiliLiveCommandPKStart::StartRequest(const std::string& path,
                                          const std::vector<std::pair<std::string, std::string>>& params,
                                          std::function<void(const Body&)> onBody)
{
    const Url url = PlatformRequest::LiveApi(path, params);
    LOG_DEBUG("{}: {}", "url.ToString()", url.ToString());
    auto self = std::static_pointer_cast<BiliLiveCommandPKStart>(ShareLease());
    PlatformRequest::Get(url, url.GetTargetWithQuery(),
                         PlatformRequest::For(BiliRequestKind::LiveApiRead, oppositeRoomId_),
                         [self, onBody = std::move(onBody)](std::optional<std::string> body) { onBody(body); });
}

bool BiliLiveCommandPKStart::GetRoomInit()
{
    StartRequest("/room/v1/Room/get_info", {{"room_id", std::to_string(oppositeRoomId_)}},
                 [this](const Body& body) { OnRoomInitReply(body); });
    return true;
}

void BiliLiveCommandPKStart::OnRoomInitReply(const Body& body)
{
    Guarded([&] {
        const auto reply = ReadReply(body, "roomInfoJson");
        if (!reply) return false;
        oppositeUser_.SetUid(ReadUid(reply->at("data").at("uid")));
        return GetUserInfo();
    });
}

bool BiliLiveCommandPKStart::GetUserInfo()
{
    StartRequest("/live_user/v1/Master/info", {{"uid", std::to_string(oppositeUser_.GetUid())}},
                 [this](const Body& body) { OnUserInfoReply(body); });
    return true;
}

void BiliLiveCommandPKStart::OnUserInfoReply(const Body& body)
{
    Guarded([&] {
        const auto reply = ReadReply(body, "userInfoJson");
        if (!reply) return false;
        const json& data = reply->at("data");
        const json& info = data.at("info");
        oppositeUser_.SetUid(ReadUid(info.at("uid")));
        oppositeUser_.SetUname(info.at("uname").get<std::string>());
        oppositeUser_.SetFace(info.at("face").get<std::string>());
        oppositeUser_.SetFanCount(ReadCount(data.at("follower_num")));
        return GetTopListInfo();
    });
}

bool BiliLiveCommandPKStart::GetTopListInfo()
{
    StartRequest("/xlive/app-room/v2/guardTab/topListNew",
                 {{"page_size", "29"},
                  {"roomid", std::to_string(oppositeRoomId_)},
                  {"page", "1"},
                  {"ruid", std::to_string(oppositeUser_.GetUid())}},
                 [this](const Body& body) { OnTopListInfoReply(body); });
    return true;
}

void BiliLiveCommandPKStart::OnTopListInfoReply(const Body& body)
{
    Guarded([&] {
        const auto reply = ReadReply(body, "topListInfoJson");
        if (!reply) return false;
        oppositeUser_.SetGuardCount(ReadCount(reply->at("data").at("info").at("num")));
        totalRankcount_ = 0;
        LOG_DEBUG("{}: {}", "this->pageSize.load()", pageSize_.load());
        return GetRankListInfo(1);
    });
}

bool BiliLiveCommandPKStart::GetRankListInfo(int page)
{
    StartRequest("/xlive/general-interface/v1/rank/getOnlineGoldRank",
                 {{"ruid", std::to_string(oppositeUser_.GetUid())},
                  {"roomId", std::to_string(oppositeRoomId_)},
                  {"page", std::to_string(page)},
                  {"pageSize", std::to_string(kRankPageSize)}},
                 [this, page](const Body& body) { OnRankListInfoReply(page, body); });
    return true;
}

void BiliLiveCommandPKStart::RequestNextRankPage()
{
    const int page = nextRankPage_.fetch_add(1);
    if (page <= pageSize_.load()) GetRankListInfo(page);
}

void BiliLiveCommandPKStart::CollectRankPage(int page, const json& reply)
{
    const json& data = reply.at("data");
    const json& items = data.at("OnlineRankItem");
    if (!items.is_null() && !items.is_array()) throw std::invalid_argument("OnlineRankItem is not a list");
    const std::size_t entries = items.is_array() ? items.size() : 0;

    if (page == 1) {
        const std::uint32_t onlineNum = ReadCount(data.at("onlineNum"));
        if (entries != 0 && entries < onlineNum) {
            int pages = static_cast<int>(onlineNum / kRankPageSize + (onlineNum % kRankPageSize != 0 ? 1 : 0));
            LOG_DEBUG("onlineNum: {}, entries: {}, pageCount: {}, pageSize: {}", onlineNum, entries, pageCount_.load(),
                      pages);
            if (pages > gMaxRankPages.load()) {
                LOG_THROTTLED(LogLevel::Warning, "Online rank of {} viewers would take {} pages; fetching the first {}",
                              onlineNum, pages, gMaxRankPages.load());
                pages = gMaxRankPages.load();
            }
            pageSize_ = pages;
        }
    }

    // Read the whole page first: a bad entry fails the page, not half of it.
    std::vector<User> users;
    users.reserve(entries);
    for (std::size_t i = 0; i < entries; ++i) {
        const json& item = items[i];
        User user(ReadUid(item.at("uid")), item.at("name").get<std::string>(), ReadCount(item.at("guard_level")),
                  ReadCount(item.at("wealth_level")), 0, 0, item.at("face").get<std::string>(), 0);
        user.SetContribution(ReadCount(item.at("score")));
        users.push_back(std::move(user));
    }
    for (auto& user : users) {
        if (!audienceUids_.Insert(user.GetUid())) continue;
        totalRankcount_ += user.GetContribution();
        audiences_.PushBack(user);
    }
}

void BiliLiveCommandPKStart::OnRankListInfoReply(int page, const Body& body)
{
    const bool handled = Guarded([&] {
        const auto reply = ReadReply(body, "rankInfoJson");
        if (!reply) return false;
        CollectRankPage(page, *reply);
        return true;
    });
    // A failed page is never counted: the chain ends without an announcement.
    if (!handled) return;

    if (page == 1) {
        for (int i = 0; i < gRankPagesInFlight.load(); ++i) RequestNextRankPage();
    } else {
        RequestNextRankPage();
    }
    const int handledPages = ++pageCount_;
    LOG_DEBUG("page: {}, self->pageCount:{} , self->pageSize: {}", page, handledPages, pageSize_.load());
    if (handledPages != pageSize_.load()) return;

    if (!run_) {
        LOG_INFO("A PK of no robot run is not taken up: {}", oppositeUser_.GetUname());
        return;
    }
    if (!run_->GoesOn()) {
        LOG_INFO("A PK of a robot run that ended is not taken up: {}", oppositeUser_.GetUname());
        return;
    }
    Execute();
}

void BiliLiveCommandPKStart::Execute()
{
    LOG_DEBUG("{}", ToString());
    auto& config = Config::GetInstance();
    const auto collected = audiences_.Snapshot();
    if (config.CanPKNotice()) {
        CommandOutput::SayTogether(
            {
                fmt::format("PK对手，{}", oppositeUser_.GetUname()),
                fmt::format("{}粉，{}舰", oppositeUser_.GetFanCount(), oppositeUser_.GetGuardCount()),
                fmt::format("{}观众，{}贡献", collected.size(), totalRankcount_.load()),
            },
            parsedAt_);
    }
    // The battle belongs to its run: the settings store's PK state ends with
    // it, and the run's end waits for the hand-over to the PK page, which
    // the window then forgets with the run.
    const bool taken = run_ && run_->WhileGoingOn([&] {
        config.StartPK(run_, audienceUids_.Snapshot(), parsedAt_);
        PkOpponentHook::ShowOpponent(oppositeUser_, collected);
    });
    if (!taken) LOG_INFO("A PK of a robot run that ended is not taken up: {}", oppositeUser_.GetUname());
}
