#pragma once

// QR-code login of the robot account: fetch a login URL for the QR code,
// poll until the platform reports the login done, collect the login cookie
// from the Set-Cookie fields, complete it with the two device identifiers,
// and keep it enciphered in the cookie file.
//
// Each code is one Scan. Only the scan in force (the last one begun, until
// it is given up) may finish a login: the cookie file, the cookie in use
// and the account expected change for it alone, so the answer of a scan
// given up (a new code, the page's cancel, its wait limit passed) is
// dropped, however late it comes.

#include "Url.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <vector>

#include <qrencode.h>

class BiliLogin : public std::enable_shared_from_this<BiliLogin> {
public:
    static constexpr std::chrono::seconds kWaitLimit{15};

    // One login code, from the moment it is asked for until its login is
    // completed or given up: its own key (its polls ask about it alone), and
    // the login its completion may finish. Held by whoever shows the code.
    class Scan;

    BiliLogin();

    // A new login: the returned scan is the one in force from now on, and
    // the scan before it is given up. Never waits; any thread. Its code
    // comes with GetLoginUrl or GetLoginQRCode of it.
    std::shared_ptr<Scan> BeginScan();
    // Gives `scan` up (a new code shown, the page left): its answers from
    // now on are dropped, its completion stores nothing and puts nothing in
    // use, and a wait for it ends at once. Never waits; any thread.
    void GiveUp(const Scan& scan);

    // The login URL the QR code of `scan` must carry; empty on failure.
    std::optional<std::string> GetLoginUrl(const std::shared_ptr<Scan>& scan,
                                           std::source_location caller = std::source_location::current());
    // A new scan's login URL (BeginScan, then its URL).
    std::optional<std::string> GetLoginUrl(std::source_location caller = std::source_location::current());
    // The QR symbol of a login URL (caller frees it with QRcode_free).
    QRcode* GetLoginQRCode(const std::shared_ptr<Scan>& scan,
                           std::source_location caller = std::source_location::current());
    QRcode* GetLoginQRCode(std::source_location caller = std::source_location::current());
    // The Set-Cookie values of a poll that found the scan's code confirmed;
    // nothing while it is not (or the poll failed, or the scan was given
    // up). The confirmed code is used up: the login now stands or falls
    // with CompleteLogin.
    std::optional<std::vector<std::string>> PollConfirmation(
        const std::shared_ptr<Scan>& scan, std::source_location caller = std::source_location::current());
    // Completes a confirmed scan's cookie with the device identifiers,
    // stores it and puts it in use, and expects its account; false when
    // that failed, or the scan was given up before its answer was taken.
    // The answer is waited for at most the wait limit, on the program's
    // Clock: then the scan is given up, and a later answer is dropped.
    bool CompleteLogin(const std::shared_ptr<Scan>& scan, const std::vector<std::string>& setCookies,
                       std::source_location caller = std::source_location::current());
    // PollConfirmation, then CompleteLogin, for the scan in force: true
    // when this poll confirmed the login and its cookie is now stored and in
    // use; the account it names is not known yet (ExpectAccount).
    bool ConfirmLogin(std::source_location caller = std::source_location::current());
    // ConfirmLogin, then the account answer for the new cookie, which must
    // name the cookie's account.
    bool GetLoginInfo(std::source_location caller = std::source_location::current());

    // The held login cookie is now the one in use: the account known so far
    // is forgotten, and only an account answer naming the cookie's account
    // (DedeUserID) makes it known again. At start-up and after each login.
    static void AdoptHeldCookie();

    // The cookie members of a confirmed poll's Set-Cookie values: every piece
    // "name=value" with exactly one "=", later pieces replacing earlier ones.
    // The cookie attributes (Path, Domain, Expires, Max-Age, SameSite, ...,
    // in any case) are not cookies and are left out.
    static nlohmann::json CollectCookie(const std::vector<std::string>& setCookieValues);
    // Writes the enciphered cookie to `path` through a temporary file; false
    // (and the old file untouched) on any failure.
    static bool StoreCookieFile(const std::string& path, const nlohmann::json& cookie);

    // For every wait from now on (tests shorten it).
    void SetWaitLimit(std::chrono::milliseconds limit) { waitLimit_ = limit; }

private:
    struct Completion;

    std::shared_ptr<Scan> ScanInForce() const;
    // The device identifiers' answer for `completion`, from the worker pool:
    // handed to the thread completing the scan while the scan is in force,
    // else dropped.
    void TakeAnswer(const std::shared_ptr<Scan>& scan, const std::shared_ptr<Completion>& completion,
                    std::optional<std::string> body);
    // The wait limit of `completion` passed on the program's clock: unless
    // its answer came, its scan is given up.
    void TimeOut(const std::shared_ptr<Scan>& scan, const std::shared_ptr<Completion>& completion);
    // Completes the cookie from the device-identifier answer; stores it,
    // puts it in use and expects its account only while `scan` is in
    // force. True when it did.
    bool FinishLogin(const std::shared_ptr<Scan>& scan, nlohmann::json& cookie, const std::optional<std::string>& body);

    const Url generateAddress_;
    const Url pollAddress_;  // without a query: each scan asks with its own key
    std::chrono::milliseconds waitLimit_ = kWaitLimit;
    // How long a completion waits in real time at most, whatever the clock.
    static constexpr std::chrono::milliseconds kBackstop{60000};

    // Guards the scans' keys, the scan in force and the completions; never
    // held over a request or a file.
    mutable std::mutex mutex_;
    std::condition_variable changed_;  // an answer came, or a scan left force
    std::shared_ptr<Scan> inForce_;    // the last scan begun, until given up; null then
    // Held by a finish from its look at the scan in force until its login is
    // in use: a later scan's login lands after it.
    std::mutex finishing_;
};

std::shared_ptr<BiliLogin> MakeBiliLogin();
