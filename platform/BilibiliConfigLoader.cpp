#include "BilibiliConfigLoader.h"

#include "BiliRequestHeader.h"
#include "BilibiliConfig.h"
#include "GetSession.h"
#include "IoManager.h"
#include "Logger.h"
#include "Url.h"

#include <future>
#include <mutex>

namespace http = boost::beast::http;
using TextGet = GetSession<http::string_body, http::string_body>;

namespace {

struct LoaderState {
    std::mutex mutex;
    BilibiliConfigLoader::ProfileLookup profileLookup;
    std::chrono::milliseconds accountWaitLimit{15000};
};

LoaderState& State()
{
    static LoaderState state;
    return state;
}

std::optional<std::string> BodyOf(const TextGet::Result& result)
{
    if (!result) return std::nullopt;
    return (*result)->body();
}

// Starts one GET whose completion (on the worker pool) runs `handle` on the
// body and fulfils the returned future with its result.
std::future<bool> Get(const std::string& host, std::int32_t port, const std::string& target, BiliRequestKind kind,
                      std::uint64_t roomId, std::function<bool(const std::optional<std::string>&)> handle)
{
    auto promise = std::make_shared<std::promise<bool>>();
    auto future = promise->get_future();
    auto& io = IoManager::GetInstance();
    auto session = TextGet::Create(io.GetIoContext(), io.GetSslContext(),
                                   [promise, handle = std::move(handle)](TextGet::Result result) {
                                       bool handled = false;
                                       try {
                                           handled = handle(BodyOf(result));
                                       } catch (const std::exception& e) {
                                           LOG_ERROR("{}: {}", "e.what()", e.what());
                                       }
                                       promise->set_value(handled);
                                   });
    BiliRequestHeader::GetInstance().Apply(*session, kind, roomId);
    session->run(host, std::to_string(port), target, 11);
    return future;
}

}  // namespace

void BilibiliConfigLoader::Install()
{
    BilibiliConfig::SetAccountLoader(&BilibiliConfigLoader::LoadAccount);
    BilibiliConfig::SetRoomOwnerLoader(&BilibiliConfigLoader::LoadRoomOwner);
}

bool BilibiliConfigLoader::LoadAccount()
{
    std::chrono::milliseconds limit;
    {
        std::lock_guard lock(State().mutex);
        limit = State().accountWaitLimit;
    }
    auto done = Get(BilibiliConfig::ApiHost(), BilibiliConfig::ApiPort(), "/x/web-interface/nav", BiliRequestKind::Nav,
                    0, [](const std::optional<std::string>& body) {
                        return BilibiliConfig::GetInstance().HandleAccountReply(body);
                    });
    // On time-out the handling still runs when the answer comes later.
    if (done.wait_for(limit) != std::future_status::ready) {
        LOG_ERROR("future timeout");
        return false;
    }
    return done.get();
}

bool BilibiliConfigLoader::LoadRoomOwner()
{
    auto& platform = BilibiliConfig::GetInstance();
    const std::uint64_t roomId = platform.GetRoomId();
    const Url url(BilibiliConfig::LiveApiHost(), BilibiliConfig::LiveApiPort(), "/room/v1/Room/get_info",
                  {{"room_id", std::to_string(roomId)}});
    LOG_DEBUG("{}: {}", "url.ToString()", url.ToString());

    auto done = Get(url.GetHost(), url.GetPort(), url.GetTargetWithQuery(), BiliRequestKind::LiveApiRead, roomId,
                    [](const std::optional<std::string>& body) {
                        return BilibiliConfig::GetInstance().HandleRoomReply(body);
                    });
    const bool named = done.get();
    if (!named) return false;

    ProfileLookup lookup;
    {
        std::lock_guard lock(State().mutex);
        lookup = State().profileLookup;
    }
    if (!lookup) {
        LOG_WARNING("No user profile lookup: the robot's own live room is not refreshed");
        return true;
    }
    if (const auto robot = lookup(platform.GetUid())) platform.SetRobotLiveRoomId(robot->GetRoomId());
    return true;
}

void BilibiliConfigLoader::SetProfileLookup(ProfileLookup lookup)
{
    std::lock_guard lock(State().mutex);
    State().profileLookup = std::move(lookup);
}

void BilibiliConfigLoader::SetAccountWaitLimit(std::chrono::milliseconds limit)
{
    std::lock_guard lock(State().mutex);
    State().accountWaitLimit = limit;
}
