#pragma once

// QR-code login of the robot account: fetch a login URL for the QR code,
// poll until the platform reports the login done, collect the login cookie
// from the Set-Cookie fields, complete it with the two device identifiers,
// and keep it enciphered in the cookie file.

#include "Url.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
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

    BiliLogin();

    // The login URL the QR code must carry; empty on failure.
    std::optional<std::string> GetLoginUrl(std::source_location caller = std::source_location::current());
    // The QR symbol of a new login URL (caller frees it with QRcode_free).
    QRcode* GetLoginQRCode(std::source_location caller = std::source_location::current());
    // The Set-Cookie values of a poll that found the scan confirmed; nothing
    // while it is not (or the poll failed). The confirmed code is used up:
    // the login now stands or falls with CompleteLogin.
    std::optional<std::vector<std::string>> PollConfirmation(
        std::source_location caller = std::source_location::current());
    // Completes a confirmed scan's cookie with the device identifiers (their
    // answer waited for at most the wait limit), stores it and puts it in
    // use; false when that failed or was not answered in time. A late
    // answer still completes the login (CookieStored says so).
    bool CompleteLogin(const std::vector<std::string>& setCookies,
                       std::source_location caller = std::source_location::current());
    // PollConfirmation, then CompleteLogin: true when this poll confirmed the
    // login and its cookie is now stored and in use; the account it names
    // is not known yet (ExpectAccount).
    bool ConfirmLogin(std::source_location caller = std::source_location::current());
    // ConfirmLogin, then the account answer for the new cookie, which must
    // name the cookie's account.
    bool GetLoginInfo(std::source_location caller = std::source_location::current());
    // True once a confirmed poll stored its cookie, also while the account
    // answer for it has not come (or came wrong): the login stands, and the
    // account is known once Config::LoadUID succeeds. A new login URL clears it.
    bool CookieStored() const { return cookieStored_; }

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

    void SetWaitLimit(std::chrono::milliseconds limit) { waitLimit_ = limit; }

private:
    Url PollAddress() const;
    // Completes the cookie from the device-identifier answer, stores it and
    // puts it in use; true when it did.
    bool FinishLogin(nlohmann::json& cookie, const std::optional<std::string>& body);

    Url generateAddress_;
    mutable std::mutex mutex_;  // guards the poll address and the key
    Url pollAddress_;
    std::string qrcodeKey_;
    std::chrono::milliseconds waitLimit_ = kWaitLimit;
    std::atomic<bool> cookieStored_{false};
};

std::shared_ptr<BiliLogin> MakeBiliLogin();
