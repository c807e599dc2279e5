#include "BilibiliConfig.h"

#include "Clock.h"
#include "Endpoints.h"
#include "Hook.h"
#include "LogThrottle.h"
#include "Logger.h"

#include <boost/regex.hpp>
#include <nlohmann/json.hpp>

#include <array>
#include <mutex>
#include <utility>

namespace {

// The platform's published WBI mixing table (a permutation of 0..63).
constexpr std::array<int, 64> kMixinKeyTable = {46, 47, 18, 2,  53, 8,  23, 32, 15, 50, 10, 31, 58, 3,  45, 35,
                                                27, 43, 5,  49, 33, 9,  42, 19, 29, 28, 14, 39, 12, 38, 41, 13,
                                                37, 48, 7,  16, 24, 55, 40, 61, 26, 17, 0,  1,  60, 51, 30, 4,
                                                22, 25, 54, 21, 56, 59, 6,  63, 57, 62, 11, 36, 20, 34, 44, 52};

constexpr auto kMixKeyLifetime = std::chrono::milliseconds(21600000);  // 6 hours

struct LoadHooks {
    Hook<bool(const std::source_location&)> account;
    Hook<bool(const std::source_location&)> roomOwner;
    Hook<void(std::function<void()> answered)> accountAsk;
};

LoadHooks& TheLoadHooks()
{
    static LoadHooks hooks;
    return hooks;
}

// The load's answer; false with `missing` logged while there is none.
bool RunLoad(const Hook<bool(const std::source_location&)>& hook, const char* missing,
             const std::source_location& caller)
{
    if (const auto loaded = hook.Call(caller)) return *loaded;
    LOG_ERROR("{}", missing);
    return false;
}

std::string KeyOfImageUrl(const std::string& url)
{
    static const boost::regex pattern(R"(/(\w{32})\.png)", boost::regex::perl);
    boost::smatch match;
    if (!boost::regex_search(url, match, pattern)) return {};
    return match[1].str();
}

template <typename T>
T MemberOr(const nlohmann::json& object, const char* name, T fallback)
{
    const auto it = object.find(name);
    if (it == object.end()) return fallback;
    if constexpr (std::is_same_v<T, std::string>) {
        return it->is_string() ? it->template get<std::string>() : fallback;
    } else {
        return it->is_boolean() ? it->template get<bool>() : fallback;
    }
}

}  // namespace

BilibiliConfig& BilibiliConfig::GetInstance()
{
    static BilibiliConfig instance;
    return instance;
}

std::uint32_t BilibiliConfig::GetBilibiliDanmuMaxCharLimit() const
{
    std::shared_lock lock(mutex_);
    return danmuMaxCharLimit_;
}

void BilibiliConfig::SetBilibiliDanmuMaxCharLimit(std::int32_t limit)
{
    std::unique_lock lock(mutex_);
    danmuMaxCharLimit_ = static_cast<std::uint32_t>(limit);
}

std::uint64_t BilibiliConfig::GetRoomId() const
{
    std::shared_lock lock(mutex_);
    return roomId_;
}

void BilibiliConfig::SetRoomId(std::uint64_t roomId)
{
    std::unique_lock lock(mutex_);
    roomId_ = roomId;
}

Url BilibiliConfig::GetDanmuSeverConfUrl() const
{
    std::uint64_t roomId = 0;
    {
        std::shared_lock lock(mutex_);
        roomId = roomId_;
    }
    return Url(LiveApiHost(), LiveApiPort(), "/xlive/web-room/v1/index/getDanmuInfo",
               {{"id", std::to_string(roomId)}, {"type", "0"}});
}

std::string BilibiliConfig::ApiHost() { return Endpoints::Get().Text("biliApiHost", "api.bilibili.com"); }

std::int32_t BilibiliConfig::ApiPort() { return Endpoints::Get().Port("biliApiPort", 443); }

std::string BilibiliConfig::LiveApiHost() { return Endpoints::Get().Text("biliLiveApiHost", "api.live.bilibili.com"); }

std::int32_t BilibiliConfig::LiveApiPort() { return Endpoints::Get().Port("biliLiveApiPort", 443); }

void BilibiliConfig::GetWbiMixKey(MixKeyDone done)
{
    std::string key;
    {
        std::lock_guard waiters(keyWaitersMutex_);
        // While a request for the key is out (it was stale, or the platform
        // refused it) this caller waits for its answer too.
        if (keyWaiters_.empty()) {
            std::shared_lock lock(mutex_);
            const auto never = std::chrono::system_clock::time_point{};
            if (!wbiMixKey_.empty() && lastAccountLoad_ > never &&
                Clock::Get().Now() - lastAccountLoad_ < kMixKeyLifetime)
                key = wbiMixKey_;
        }
        if (key.empty()) {
            keyWaiters_.push_back(std::move(done));
            if (keyWaiters_.size() > 1) return;  // the refresh out answers this one too
        }
    }
    if (!key.empty()) {
        done(key);
        return;
    }
    AskForKey();
}

void BilibiliConfig::RenewWbiMixKey(const std::string& refusedKey, RenewDone done)
{
    // What the caller signs again with: a key other than the one refused.
    MixKeyDone handOver = [refusedKey, done = std::move(done)](const std::string& key) {
        done(!key.empty() && key != refusedKey ? std::optional<std::string>(key) : std::nullopt);
    };
    std::string key;
    bool paused = false;
    bool ask = false;
    {
        std::lock_guard waiters(keyWaitersMutex_);
        {
            std::shared_lock lock(mutex_);
            key = wbiMixKey_;
        }
        const bool renewedMeanwhile = !key.empty() && key != refusedKey;
        if (!renewedMeanwhile && !keyWaiters_.empty()) {
            // The request out answers this one too.
            if (!renewing_) renewing_ = refusedKey;
            keyWaiters_.push_back(std::move(handOver));
            return;
        }
        if (!renewedMeanwhile) {
            const auto now = Clock::Get().SteadyNow();
            paused = lastRenewal_ && now - *lastRenewal_ < kRenewalPause;
            ask = !paused;
            if (ask) {
                lastRenewal_ = now;
                renewing_ = refusedKey;
                keyWaiters_.push_back(std::move(handOver));
            }
        }
    }
    if (ask) {
        LOG_WARNING("The platform refused the signing key: the account is asked for the new one");
        AskForKey();
        return;
    }
    if (paused)
        LOG_THROTTLED(LogLevel::Warning, "The platform refused the signing key again within {} s of its renewal",
                      kRenewalPause.count());
    handOver(key);
}

void BilibiliConfig::AskForKey()
{
    bool asked = false;
    try {
        asked = TheLoadHooks().accountAsk.Call([this] { OnMixKeyRefreshed(); });
    } catch (const std::exception& e) {
        LOG_ERROR("The account could not be asked for the mix key: {}", e.what());
    }
    if (!asked) {
        LOG_ERROR("No account loader installed");
        OnMixKeyRefreshed();
    }
}

void BilibiliConfig::OnMixKeyRefreshed()
{
    std::vector<MixKeyDone> waiting;
    std::optional<std::string> refused;
    {
        std::lock_guard lock(keyWaitersMutex_);
        waiting.swap(keyWaiters_);
        refused = std::exchange(renewing_, std::nullopt);
    }
    std::string key;
    {
        std::shared_lock lock(mutex_);
        key = wbiMixKey_;
    }
    if (refused && !key.empty() && key != *refused) {
        LOG_INFO("The signing key the platform refused was refreshed from the account");
    } else if (refused) {
        LOG_WARNING("The account gave no other signing key than the one the platform refused");
    }
    for (auto& done : waiting) {
        try {
            done(key);
        } catch (const std::exception& e) {
            LOG_ERROR("A request waiting for the mix key failed: {}", e.what());
        }
    }
}

bool BilibiliConfig::LoadUID(std::source_location caller)
{
    return RunLoad(TheLoadHooks().account, "No account loader installed", caller);
}

bool BilibiliConfig::LoadLiveAnchorUID(std::source_location caller)
{
    return RunLoad(TheLoadHooks().roomOwner, "No room owner loader installed", caller);
}

void BilibiliConfig::ExpectAccount(std::uint64_t cookieUid)
{
    std::unique_lock lock(mutex_);
    expectedUid_ = cookieUid;
    uid_ = 0;
    uname_.clear();
    face_.clear();
    isLogin_ = false;
}

std::uint64_t BilibiliConfig::GetLiveAnchorUID() const
{
    std::shared_lock lock(mutex_);
    return liveAnchorUid_;
}

std::uint64_t BilibiliConfig::GetUid() const
{
    std::shared_lock lock(mutex_);
    return uid_;
}

std::string BilibiliConfig::GetUname() const
{
    std::shared_lock lock(mutex_);
    return uname_;
}

std::string BilibiliConfig::GetFace() const
{
    std::shared_lock lock(mutex_);
    return face_;
}

bool BilibiliConfig::IsLogin() const
{
    std::shared_lock lock(mutex_);
    return isLogin_;
}

std::uint64_t BilibiliConfig::GetRobotLiveRoomId() const
{
    std::shared_lock lock(mutex_);
    return robotLiveRoomUid_ == uid_ ? robotLiveRoomId_ : 0;
}

std::uint64_t BilibiliConfig::GetRobotLiveRoomId(std::uint64_t uid) const
{
    std::shared_lock lock(mutex_);
    return robotLiveRoomUid_ == uid ? robotLiveRoomId_ : 0;
}

void BilibiliConfig::SetRobotLiveRoomId(std::uint64_t uid, std::uint64_t roomId)
{
    std::unique_lock lock(mutex_);
    robotLiveRoomUid_ = uid;
    robotLiveRoomId_ = roomId;
}

void BilibiliConfig::SetAccountLoadHook(LoadHook hook) { TheLoadHooks().account.Set(std::move(hook)); }

void BilibiliConfig::SetRoomOwnerLoadHook(LoadHook hook) { TheLoadHooks().roomOwner.Set(std::move(hook)); }

void BilibiliConfig::SetAccountAskHook(AskHook hook) { TheLoadHooks().accountAsk.Set(std::move(hook)); }

std::string BilibiliConfig::DeriveMixKey(const std::string& imgUrl, const std::string& subUrl)
{
    const std::string imgKey = KeyOfImageUrl(imgUrl);
    const std::string subKey = KeyOfImageUrl(subUrl);
    if (imgKey.empty() || subKey.empty()) return {};
    const std::string joined = imgKey + subKey;
    if (joined.size() != kMixinKeyTable.size()) return {};
    std::string mixed;
    for (const int position : kMixinKeyTable) mixed.push_back(joined[position]);
    return mixed.substr(0, 32);
}

bool BilibiliConfig::HandleAccountReply(const std::optional<std::string>& body)
{
    if (!body) {
        LOG_ERROR("Failed to get response");
        return false;
    }
    nlohmann::json roomInfoJson;
    try {
        roomInfoJson = nlohmann::json::parse(*body);
    } catch (const std::exception& e) {
        LOG_ERROR("{}: {}", "e.what()", e.what());
        return false;
    }
    LOG_DEBUG("{}: {}", "roomInfoJson.dump(-1)",
              roomInfoJson.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));

    // The mix key is taken whatever the login state says.
    if (roomInfoJson.is_object()) {
        const auto data = roomInfoJson.find("data");
        if (data != roomInfoJson.end() && data->is_object()) {
            const auto images = data->find("wbi_img");
            if (images != data->end() && images->is_object()) {
                const auto img = images->find("img_url");
                const auto sub = images->find("sub_url");
                if (img != images->end() && sub != images->end() && img->is_string() && sub->is_string()) {
                    const std::string key = DeriveMixKey(img->get<std::string>(), sub->get<std::string>());
                    if (!key.empty()) {
                        {
                            std::unique_lock lock(mutex_);
                            wbiMixKey_ = key;
                        }
                        LOG_INFO("✓ WBI Mix Key loaded: {}", key);
                    }
                }
            }
        }
    }

    const bool codeIsZero = roomInfoJson.is_object() && roomInfoJson.contains("code") &&
                            roomInfoJson["code"].is_number_integer() && roomInfoJson["code"] == 0;
    if (!codeIsZero) {
        LOG_WARNING("Account is not logged in or code != 0, but WBI keys extracted if present");
        return false;
    }

    const auto data = roomInfoJson.find("data");
    const bool isObject = data != roomInfoJson.end() && data->is_object();
    const bool loggedIn = isObject && MemberOr(*data, "isLogin", false);
    if (!loggedIn) LOG_WARNING("User is not logged in");
    std::optional<std::uint64_t> uid;
    if (isObject) {
        const auto mid = data->find("mid");
        if (mid != data->end() && mid->is_number_integer())
            uid = mid->is_number_unsigned() ? mid->get<std::uint64_t>()
                                            : static_cast<std::uint64_t>(mid->get<std::int64_t>());
    }
    std::unique_lock lock(mutex_);
    if (!uid) return expectedUid_ == 0;
    // An answer to a request made with another cookie, or one that does not
    // know the cookie's login: the account named by the cookie stays unknown.
    if (expectedUid_ != 0 && !(loggedIn && *uid == expectedUid_)) {
        lock.unlock();
        LOG_WARNING("The account answer is not for the login cookie's account: the account stays unknown");
        return false;
    }
    uid_ = *uid;
    uname_ = MemberOr(*data, "uname", std::string());
    isLogin_ = loggedIn;
    face_ = MemberOr(*data, "face", std::string());
    lastAccountLoad_ = Clock::Get().Now();
    return true;
}

bool BilibiliConfig::HandleRoomReply(const std::optional<std::string>& body, std::optional<std::uint64_t> forRoom)
{
    if (!body) {
        LOG_ERROR("Failed to get response");
        return false;
    }
    try {
        const auto roomInfoJson = nlohmann::json::parse(*body);
        LOG_DEBUG("{}: {}", "roomInfoJson.dump(-1)",
                  roomInfoJson.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        const bool codeIsZero = roomInfoJson.is_object() && roomInfoJson.contains("code") &&
                                roomInfoJson["code"].is_number() && roomInfoJson["code"] == 0;
        if (!codeIsZero) {
            const auto message =
                roomInfoJson.is_object() ? roomInfoJson.value("message", nlohmann::json()) : nlohmann::json();
            LOG_ERROR("{}: {}", "roomInfoJson[\"message\"].dump(4)",
                      message.dump(4, ' ', false, nlohmann::json::error_handler_t::replace));
            return false;
        }
        const auto& uid = roomInfoJson.at("data").at("uid");
        if (!uid.is_number()) throw std::runtime_error("data.uid is not a number");
        const auto owner = uid.get<std::uint64_t>();
        std::unique_lock lock(mutex_);
        if (forRoom && *forRoom != roomId_) {
            const std::uint64_t now = roomId_;
            lock.unlock();
            LOG_INFO("Room owner reply for room {} dropped: the room is now {}", *forRoom, now);
            return false;
        }
        liveAnchorUid_ = owner;
        return true;
    } catch (const std::exception& e) {
        LOG_ERROR("{}: {}", "e.what()", e.what());
        return false;
    } catch (...) {
        LOG_ERROR("{}: {}", "\"Unknown exception\"", "Unknown exception");
        return false;
    }
}
