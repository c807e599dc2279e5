#pragma once

// One account's way to the main page: a QR login from its scan on, or what
// a start left. Its steps, in run order: Scan (one poll per ask of the login
// page, until the scan is confirmed), Account (the platform's answer for the
// cookie), Settings (its row read by the history file's writer once the
// file is free, the rest of the load here, applied on the settings thread,
// the window's, where the list models read them by row), Room (its tables, then
// its reply: owner and live state); then the login is ready, or the chosen
// live room is joined. LookupAnswer's rule decides each answer: "not logged
// in" ends the login, a room not found is shown and not asked again, and a
// platform out of reach is said and asked again: each attempt starts one
// pause (on the program's Clock) after the one before, and asks the
// platform itself. Any answer that comes later, to an earlier attempt or to
// another caller's lookup, counts at once.
//
// The steps run one at a time on a strand of the background lane, the
// lookups beside it, so a late answer is heard while an attempt is out; the
// first answer, handed over by Start, is handled there too. What the window
// shows is posted to the BilibiliApi's thread and dropped there once this is
// not its session; after Cancel nothing reaches it. A scan's session holds
// its login code (BiliLogin::Scan), and Cancel gives it up: a completion
// still out, however late its answer, then logs nobody in (one already past
// its last look at the scan, storing its login, stands).

#include "BiliLogin.h"
#include "BilibiliConfigLoader.h"
#include "Clock.h"
#include "LookupAnswer.h"

#include <QString>

#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

class BilibiliApi;
class BiliRoomInfo;
struct LoadedSettings;

class AccountSession : public std::enable_shared_from_this<AccountSession> {
public:
    enum class Step { Scan, Account, Settings, Room, Done };

    AccountSession(BilibiliApi& api, bool afterScan);

    // GUI thread; returns at once. Scan draws a new login code, then waits
    // for the page's polls; Account and Room take the start's answer, asked
    // at `asked` (Clock::SteadyNow), as their first attempt's; Settings looks
    // up the applied settings' room.
    void Start(Step first, const LookupAnswer& answer = {}, Clock::SteadyTime asked = {});
    // GUI thread, at each ask of the login page: true once a scan's set-up
    // ended (the page may hand over); else, while scanning, a poll unless one is out.
    bool Poll();
    void RoomAnswered();  // GUI thread: a room reply named the owner, maybe a late one
    // Any thread: the platform's answer to an account lookup, maybe a late
    // one or another caller's.
    void AccountAnswered(const LookupAnswer& answer);
    // The account's own settings are applied: a robot may start. Any thread.
    bool AccountReady() const;
    void Cancel();  // GUI thread

    // Also the robot's and the start's: the room the settings name with its
    // history tables; its lookup (waited for at most `limit`) adds the picture tables.
    static void PrepareRoom(BiliRoomInfo& room);
    static LookupAnswer LookUpRoom(BiliRoomInfo& room, std::chrono::milliseconds limit,
                                   BilibiliConfigLoader::Sharing sharing = BilibiliConfigLoader::Sharing::JoinOut);
    // A logged-in account is known; else nothing may be loaded under uid 0.
    static bool HasAccount();

private:
    void Run(std::function<void()> step);  // on the strand, unless cancelled
    void Tell(std::function<void(BilibiliApi&)> result);
    void TellNotice(const QString& text);
    // The step's lookup, beside the strand; its answer comes back on it.
    void Ask(bool retry = false);
    void ScheduleNextAttempt();  // one pause after the last attempt started
    void StopAsking();
    // While the platform has not named the login cookie's account at a
    // start, the window shows the room its stored settings name (not the
    // built-in default): the row is read by the history file's writer (which
    // waits for another program's lock, the session meanwhile going on with
    // its notices and attempts), only the room id taken, nothing applied or
    // saved; the settings come with the account's answer.
    void ShowStoredRoom();
    void LoggedOut();
    void EndLogin();  // after a scan a new code to scan, after a start the login gone

    // The steps, on the strand.
    void Scan();
    void OnAccountAnswer(const LookupAnswer& answer);
    void ReadSettings();
    void ApplySettings(const LoadedSettings* read);  // on the settings thread
    void OnRoomAnswer(const LookupAnswer& answer);

    const std::shared_ptr<BiliLogin> login_;
    // A scan's session: its login code, set by Start before any step runs.
    std::shared_ptr<BiliLogin::Scan> scan_;
    const std::shared_ptr<BiliRoomInfo> room_;
    const bool afterScan_;
    const std::chrono::milliseconds retryPause_;
    boost::asio::strand<boost::asio::thread_pool::executor_type> strand_;
    std::shared_ptr<ScheduledCall> nextAttempt_;  // strand
    std::atomic<Step> step_{Step::Scan};
    std::atomic<bool> polling_{false};  // a poll of the scan is out
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> loginReady_{false};
    Clock::SteadyTime attemptAt_{};  // strand: when the last lookup was asked

    std::mutex mutex_;            // guards api_
    BilibiliApi* api_ = nullptr;  // null once cancelled
};
