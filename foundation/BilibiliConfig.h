#pragma once

// The platform session values: the danmaku length limit, the configured room
// and its getDanmuInfo address, the request-signing mix key, and who the
// robot account and the room owner are. Every value sits behind one
// reader/writer lock taken only around copies and stores; nothing here calls
// out while holding it, and nothing here calls Config (whose lock comes first).
//
// The two network loads (account reply, room reply) are made by the platform
// layer, which sets them with SetAccountLoadHook / SetRoomOwnerLoadHook at
// start-up and hands the replies to HandleAccountReply / HandleRoomReply.
// The mix key's refresh asks the account reply through SetAccountAskHook,
// without waiting for it.

#include "Url.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <source_location>
#include <string>
#include <vector>

class BilibiliConfig {
public:
    // Blocking loads, told where they were called from (the test builds'
    // wait check names it); true as LoadUID / LoadLiveAnchorUID document.
    using LoadHook = std::function<bool(const std::source_location& caller)>;
    // Asks for the account reply and returns at once; `answered` runs once,
    // when the reply was handled or given up, at the latest after the
    // loader's wait limit.
    using AskHook = std::function<void(std::function<void()> answered)>;
    using MixKeyDone = std::function<void(const std::string& mixKey)>;

    static BilibiliConfig& GetInstance();

    // The danmaku length limit a new account starts with.
    static constexpr std::uint32_t kDefaultDanmuMaxCharLimit = 20;

    std::uint32_t GetBilibiliDanmuMaxCharLimit() const;
    void SetBilibiliDanmuMaxCharLimit(std::int32_t limit);

    // The room a new account starts with, before anybody chose one.
    static constexpr std::uint64_t kDefaultRoomId = 3;

    std::uint64_t GetRoomId() const;
    void SetRoomId(std::uint64_t roomId);
    // The getDanmuInfo address of the stored room: the live API host, port
    // 443, parameters "id" (the room) and "type" = "0".
    Url GetDanmuSeverConfUrl() const;

    // Where the platform's API and live API are ("endpoints.json" keys
    // "biliApiHost"/"biliApiPort" and "biliLiveApiHost"/"biliLiveApiPort").
    static std::string ApiHost();
    static std::int32_t ApiPort();
    static std::string LiveApiHost();
    static std::int32_t LiveApiPort();

    // Hands the 32-character mix key to `done`; nothing waits for it. While
    // the key is fresh, at once on the calling thread. When it is empty, was
    // never stamped by a logged-in reply, or is 6 hours old, the account is
    // asked for again and `done` runs on the worker pool once that answer
    // was handled or given up, with the key as it then stands (the old one,
    // or empty, after a failure). Every caller while a request for the key
    // is out (this one, or a renewal's) shares it.
    void GetWbiMixKey(MixKeyDone done);

    // The platform changes its keys about once a day and then refuses a
    // request signed with the old one (-352): a signed request refused with
    // `refusedKey` gets the key to sign again with. A key other than the
    // refused one already at hand (another caller renewed it) comes at once;
    // otherwise the account is asked once, shared by every caller meanwhile,
    // and `done` runs once that answer was handled or given up, with the key
    // if it is another one. Nothing when it is not, and, without asking, when
    // the last renewal was asked less than kRenewalPause ago: a platform
    // that refuses every key makes at most one account request a pause.
    using RenewDone = std::function<void(std::optional<std::string> mixKey)>;
    static constexpr std::chrono::seconds kRenewalPause{10};
    void RenewWbiMixKey(const std::string& refusedKey, RenewDone done);

    // Account reply received in time and taken (the account load hook);
    // false without one.
    bool LoadUID(std::source_location caller = std::source_location::current());
    // Room reply named the owner (the room owner load hook); false without one.
    bool LoadLiveAnchorUID(std::source_location caller = std::source_location::current());

    // A new login cookie naming `cookieUid` is in use: the account known so
    // far is forgotten (uid 0, not logged in), and from now on an account
    // reply counts only when it names `cookieUid` as logged in. Until one
    // does, nothing is saved under any account.
    void ExpectAccount(std::uint64_t cookieUid);

    std::uint64_t GetLiveAnchorUID() const;
    std::uint64_t GetUid() const;
    std::string GetUname() const;
    std::string GetFace() const;
    bool IsLogin() const;
    // The robot account's own live room, known per account: the room of the
    // logged-in account (or of `uid`), 0 while it is not known. A room
    // looked up for one account never passes for another's after a login.
    std::uint64_t GetRobotLiveRoomId() const;
    std::uint64_t GetRobotLiveRoomId(std::uint64_t uid) const;
    void SetRobotLiveRoomId(std::uint64_t uid, std::uint64_t roomId);

    static void SetAccountLoadHook(LoadHook hook);
    static void SetRoomOwnerLoadHook(LoadHook hook);
    static void SetAccountAskHook(AskHook hook);

    // Applies the body of a "/x/web-interface/nav" reply (empty: no
    // response); the result of the account load. Only a reply with code 0
    // is taken (false otherwise, the account unchanged); once ExpectAccount
    // named the cookie's account, only one naming that account as logged in.
    // The mix key is taken from any reply that carries one.
    bool HandleAccountReply(const std::optional<std::string>& body);
    // Applies the body of a "/room/v1/Room/get_info" reply; true when it
    // named the owner. A reply asked for `forRoom` while another room is
    // configured now (the room or the login changed meanwhile) is not taken.
    bool HandleRoomReply(const std::optional<std::string>& body, std::optional<std::uint64_t> forRoom = std::nullopt);

    // The mix key of two WBI key image URLs, or empty when either has no
    // 32-character key.
    static std::string DeriveMixKey(const std::string& imgUrl, const std::string& subUrl);

private:
    BilibiliConfig() = default;

    // Asks the account for the key; keyWaiters_ holds the first waiter.
    void AskForKey();
    // The key's refresh was answered: every caller waiting for it gets the key.
    void OnMixKeyRefreshed();

    mutable std::shared_mutex mutex_;
    std::uint32_t danmuMaxCharLimit_ = kDefaultDanmuMaxCharLimit;
    std::uint64_t roomId_ = kDefaultRoomId;
    std::string wbiMixKey_;
    std::chrono::system_clock::time_point lastAccountLoad_{};  // epoch: never
    std::uint64_t liveAnchorUid_ = 0;
    std::uint64_t uid_ = 0;
    std::uint64_t expectedUid_ = 0;  // the login cookie's account; 0: not named yet
    std::string uname_;
    bool isLogin_ = false;
    std::string face_;
    std::uint64_t robotLiveRoomUid_ = 0;  // the account robotLiveRoomId_ belongs to
    std::uint64_t robotLiveRoomId_ = 0;

    std::mutex keyWaitersMutex_;  // guards the three below; taken without mutex_, mutex_ may be taken inside
    // The callers waiting for the key's refresh; not empty while one is out.
    std::vector<MixKeyDone> keyWaiters_;
    // The key the renewal out was asked for (none while none is out), and
    // when the last renewal was asked (Clock::Get()'s steady time).
    std::optional<std::string> renewing_;
    std::optional<std::chrono::steady_clock::time_point> lastRenewal_;
};
