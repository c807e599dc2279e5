#pragma once

// One account's way to the main page: a QR login from its scan on, or what
// a start left. Its steps, in run order: Scan (one poll per ask of the login
// page, until the scan is confirmed), Account (the platform's answer for the
// cookie), Settings (read here, applied on the settings thread, the
// window's, where the list models read them by row), Room (its tables, then
// its reply: owner and live state); then the login is ready, or the chosen
// live room is joined. LookupAnswer's rule decides each answer: "not logged
// in" ends the login, a room error is shown and not asked again, and a
// platform out of reach is said and asked again one pause after the last
// attempt started; a late answer of an earlier attempt counts.
//
// The steps run one at a time on a strand of the background lane, the
// lookups beside it, so a late answer is heard while an attempt is out. What
// the window shows is posted to the BilibiliApi's thread and dropped there
// once this is not its session; after Cancel nothing reaches it.

#include "LookupAnswer.h"

#include <QString>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

class BilibiliApi;
class BiliLogin;
class BiliRoomInfo;
struct LoadedSettings;

class AccountSession : public std::enable_shared_from_this<AccountSession> {
public:
    enum class Step { Scan, Account, Settings, Room, Done };
    using Clock = std::chrono::steady_clock;

    AccountSession(BilibiliApi& api, bool afterScan);

    // GUI thread. Scan draws a new login code, then waits for the page's
    // polls; Account and Room take the start's answer, asked at `asked`, as
    // their first attempt's; Settings looks up the applied settings' room.
    void Start(Step first, const LookupAnswer& answer = {}, Clock::time_point asked = {});
    // GUI thread, at each ask of the login page: true once a scan's set-up
    // ended (the page may hand over); else, while scanning, a poll unless one is out.
    bool Poll();
    void RoomAnswered();  // GUI thread: a room reply named the owner, maybe a late one
    // The account's own settings are applied: a robot may start. Any thread.
    bool AccountReady() const;
    void Cancel();  // GUI thread

    // Also the robot's and the start's: the room the settings name with its
    // history tables; its lookup (waited for at most `limit`) adds the picture tables.
    static void PrepareRoom(BiliRoomInfo& room);
    static LookupAnswer LookUpRoom(BiliRoomInfo& room, std::chrono::milliseconds limit);
    // A logged-in account is known; else nothing may be loaded under uid 0.
    static bool HasAccount();

private:
    void Run(std::function<void()> step);  // on the strand, unless cancelled
    void Tell(std::function<void(BilibiliApi&)> result);
    void TellNotice(const QString& text);
    void Ask();  // the step's lookup, beside the strand; its answer comes back on it
    void RetryLater();

    // The steps, on the strand.
    void Scan();
    void OnAccountAnswer(const LookupAnswer& answer);
    void ReadSettings();
    void ApplySettings(const LoadedSettings* read);  // on the settings thread
    void OnRoomAnswer(const LookupAnswer& answer);

    const std::shared_ptr<BiliLogin> login_;
    const std::shared_ptr<BiliRoomInfo> room_;
    const bool afterScan_;
    const std::chrono::milliseconds retryPause_;
    boost::asio::strand<boost::asio::thread_pool::executor_type> strand_;
    boost::asio::steady_timer retry_;  // strand
    std::atomic<Step> step_{Step::Scan};
    std::atomic<bool> polling_{false};  // a poll of the scan is out
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> loginReady_{false};
    Clock::time_point attemptAt_{};  // strand: when the last lookup was asked

    std::mutex mutex_;            // guards api_
    BilibiliApi* api_ = nullptr;  // null once cancelled
};
