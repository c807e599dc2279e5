#pragma once

// One account's way to the main page: a QR login from its scan on, or the
// steps a start could not finish within its wait. The steps, in run order:
//   Scan      one poll of the login code each time the login page asks,
//             until a poll confirms the scan and the new cookie is in use;
//   Account   the platform's account answer for the cookie;
//   Settings  the account's document, read here, applied on the settings
//             thread (the window's), where the list models read it by row;
//   Room      the room reply (owner and live state), then the history and
//             picture tables are there;
// then the login is ready (after a scan) or the chosen live room is joined
// (at a start). LookupAnswer's rule decides every answer: "not logged in"
// ends the login (after a scan a new code is asked for), an error answer
// for the room is shown and not asked again, and a platform out of reach is
// said (accountNotice) and asked again, each attempt starting one pause
// after the previous one started; a late answer of an earlier attempt counts.
//
// The steps run one at a time on a strand of the background lane; the
// lookups wait on the lane beside it, so a late answer is heard while an
// attempt is out. What the window shows is posted to the BilibiliApi that
// made the session, on its thread, and dropped there when the session is no
// longer its current one. Cancel (a new scan, 刷新二维码, 切换账号, the
// object's end) ends it: nothing of it reaches the object afterwards.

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

    struct Options {
        bool afterScan = true;  // a QR login; else what a start left
        std::chrono::milliseconds retryPause{10000};
    };

    AccountSession(BilibiliApi& api, std::shared_ptr<BiliLogin> login, std::shared_ptr<BiliRoomInfo> room,
                   Options options);

    // Runs from `first` on; its first lookup is asked at `firstAttempt`
    // (the start's own attempt was one). GUI thread.
    // Begins at `first`: Account or Room asks (the first time at
    // `firstAttempt`), Settings sets up the room of the settings applied
    // already and asks for it, Scan waits for the page's polls.
    void Start(Step first, Clock::time_point firstAttempt = Clock::now());
    // The login page asks how far the login got: while scanning, a poll
    // unless one is out. GUI thread.
    void Poll();
    // A room reply named the owner, maybe the answer to an attempt given up
    // on. GUI thread.
    void RoomAnswered();
    // The account is known and its own settings are applied: a robot may
    // start. Any thread.
    bool AccountReady() const;
    // Ends the session. GUI thread (the object's).
    void Cancel();
    // Draws a new login code (GetLoginUrl forgets the last scan's cookie)
    // before this scan's first poll; the object hears of it as this
    // session's result.
    void FetchCode();

    // The room owner and live state of the configured room, one lookup,
    // waited for at most `limit`; the answer by the one rule. Waits: never
    // on the GUI thread outside the start.
    static LookupAnswer LookUpRoom(BiliRoomInfo& room, std::chrono::milliseconds limit);
    // What the pages say of a room the platform refused to look up.
    static QString RoomErrorText(const LookupAnswer& answer);
    // A logged-in account is known; else nothing may be loaded under uid 0.
    static bool HasAccount();

private:
    using Strand = boost::asio::strand<boost::asio::thread_pool::executor_type>;

    // Queues `step` on the strand unless the session ended.
    void Run(std::function<void()> step);
    // Posts `result` to the object's thread, where it applies while this is
    // the object's session.
    void Tell(std::function<void(BilibiliApi&)> result);
    void TellNotice(const QString& text);
    // Asks `lookup` on the lane beside the strand (so a late answer is heard
    // meanwhile) and hands its answer to `then` on the strand.
    void Ask(std::function<LookupAnswer(std::chrono::milliseconds limit)> lookup,
             void (AccountSession::*then)(const LookupAnswer&));
    // Runs `step` again one pause after the last attempt started.
    void RetryLater(void (AccountSession::*step)());

    // The steps, on the strand.
    void Scan();
    void AskAccount();
    void OnAccountAnswer(const LookupAnswer& answer);
    void ReadSettings();
    void ApplySettings(const LoadedSettings* read);  // on the settings thread
    // The room the applied settings name, its tables, then its lookup.
    void SetUpRoom();
    void AskRoom();
    void OnRoomAnswer(const LookupAnswer& answer);

    const std::shared_ptr<BiliLogin> login_;
    const std::shared_ptr<BiliRoomInfo> room_;
    const Options options_;
    Strand strand_;
    boost::asio::steady_timer retry_;  // strand
    std::atomic<Step> step_{Step::Scan};
    std::atomic<bool> polling_{false};  // a poll of the scan is out
    std::atomic<bool> cancelled_{false};
    Clock::time_point attemptAt_{};  // strand: when the last lookup was asked
    bool toldReady_ = false;         // strand

    std::mutex mutex_;            // guards api_
    BilibiliApi* api_ = nullptr;  // null once cancelled
};
