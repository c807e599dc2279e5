#pragma once

// "PK_BATTLE_START" and "PK_BATTLE_START_NEW": the room entered a PK battle.
// Parse finds the opponent's room and starts a chain of requests to the
// platform's live API: the room's owner, the owner's profile, the room's
// guard count, then the room's online gold rank page by page. The last rank
// page calls Execute, which announces the opponent, marks the PK as running
// and hands the opponent to the PK page. A rematch against the room of the
// previous PK is ignored. The announcement waits since the battle's message
// was parsed: a chain that ends after 停止 and the next 连接房间 announces
// nothing in the next room.
//
// The battle belongs to the robot run its message came in: its PK state in
// the settings store ends with that run, and a chain that ends once the run
// is over (or that came in no run) takes nothing up; nor does one whose PK
// end came while its opponent was still being fetched.
//
// The rank pages come from the reply's online count, capped (with a
// WARNING), and at most a few are in flight at once.

#include "BiliLiveCommandBase.h"
#include "Clock.h"
#include "LockedContainer.h"
#include "RobotRun.h"
#include "User.h"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

class BiliLiveCommandPKStart : public BiliLiveCommandBase {
public:
    static constexpr int kRankPageSize = 50;
    static constexpr int kDefaultMaxRankPages = 20;
    static constexpr int kDefaultRankPagesInFlight = 4;

    // Process-wide limits of the rank fetch (tests shorten them).
    static void SetRankPageLimits(int maxPages, int pagesInFlight);

    // Kind 17 or 18: both start kinds share the class; each pooled object
    // reports the kind it was made for.
    explicit BiliLiveCommandPKStart(LiveCommand kind = LiveCommand::PKStart) : kind_(kind) {}

    std::string ToString() const override;
    bool Parse(const simdjson::dom::element& root) override;
    // Called by the completion of the last rank page, never by Parse.
    void Execute() override;
    LiveCommand GetCommandType() const override { return kind_; }

private:
    using Body = std::optional<std::string>;

    void Reset();
    bool GetRoomInit();
    bool GetUserInfo();
    bool GetTopListInfo();
    bool GetRankListInfo(int page);
    void OnRoomInitReply(const Body& body);
    void OnUserInfoReply(const Body& body);
    void OnTopListInfoReply(const Body& body);
    void OnRankListInfoReply(int page, const Body& body);

    // Starts one GET on the live API host. The completion holds a share of
    // the command's lease: the command stays out of the pool until the last
    // completion of the chain has run.
    void StartRequest(const std::string& path, const std::vector<std::pair<std::string, std::string>>& params,
                      std::function<void(const Body&)> onBody);
    // Requests the next rank page not yet asked for, if any remains.
    void RequestNextRankPage();
    // Reads one rank page into the collected entries; throws on a malformed page.
    void CollectRankPage(int page, const nlohmann::json& reply);

    const LiveCommand kind_;
    std::uint64_t oppositeRoomId_ = 0;
    // When the battle's message was parsed: the announcement waits since
    // then, so one whose chain ends after 停止 and the next 连接房间 belongs
    // to the run that ended and is dropped, never posted into the next room.
    Clock::SteadyTime parsedAt_{};
    // The robot run the battle's message came in (none: no run went on): the
    // battle's state (PK, the opponent's audience) belongs to it, and a chain
    // that ends after it ended leaves that state and the PK page alone.
    std::shared_ptr<const RobotRun> run_;
    User oppositeUser_;
    std::atomic<std::uint64_t> totalRankcount_{0};  // sum of the collected scores
    std::atomic<int> pageSize_{1};                  // pages the chain waits for
    std::atomic<int> pageCount_{0};                 // pages handled
    std::atomic<int> nextRankPage_{2};              // next page to request
    LockedContainer<std::vector<User>> audiences_;
    LockedContainer<std::unordered_set<std::uint64_t>> audienceUids_;
};
