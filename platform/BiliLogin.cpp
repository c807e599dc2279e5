#include "BiliLogin.h"

#include "BiliRequestHeader.h"
#include "BilibiliConfig.h"
#include "Clock.h"
#include "Config.h"
#include "JsonErrorText.h"
#include "Logger.h"
#include "PlatformRequest.h"
#include "PoolWaitCheck.h"

#include <qrencode.h>

#include <algorithm>
#include <future>
#include <mutex>

std::shared_ptr<BiliLogin> MakeBiliLogin() { return std::make_shared<BiliLogin>(); }

class BiliLogin::Scan {
public:
    explicit Scan(Url poll) : poll(std::move(poll)) {}

    // Guarded by the login's mutex: the poll address, whose query is the
    // code's key once the generate answer came.
    Url poll;
};

// One device-identifier request of a completion. Guarded by the login's mutex.
struct BiliLogin::Completion {
    std::optional<std::optional<std::string>> answer;  // its body (empty: no response), once taken
};

BiliLogin::BiliLogin()
    : generateAddress_(PlatformRequest::Passport("/x/passport-login/web/qrcode/generate")),
      pollAddress_(PlatformRequest::Passport("/x/passport-login/web/qrcode/poll")),
      // A poll before any code was asked for goes without a key.
      inForce_(std::make_shared<Scan>(pollAddress_))
{
}

std::shared_ptr<BiliLogin::Scan> BiliLogin::BeginScan()
{
    auto scan = std::make_shared<Scan>(pollAddress_);
    {
        std::lock_guard lock(mutex_);
        inForce_ = scan;
    }
    changed_.notify_all();  // a completion of the scan before stops waiting
    return scan;
}

void BiliLogin::GiveUp(const Scan& scan)
{
    {
        std::lock_guard lock(mutex_);
        if (inForce_.get() != &scan) return;
        inForce_.reset();
    }
    changed_.notify_all();
}

std::shared_ptr<BiliLogin::Scan> BiliLogin::ScanInForce() const
{
    std::lock_guard lock(mutex_);
    return inForce_;
}

void BiliLogin::AdoptHeldCookie()
{
    BilibiliConfig::GetInstance().ExpectAccount(BiliRequestHeader::GetInstance().GetCookie().GetDedeUserID());
}

std::optional<std::string> BiliLogin::GetLoginUrl(std::source_location caller)
{
    return GetLoginUrl(BeginScan(), caller);
}

std::optional<std::string> BiliLogin::GetLoginUrl(const std::shared_ptr<Scan>& scan, std::source_location caller)
{
    PoolWaitCheck::Check("BiliLogin::GetLoginUrl", caller);
    auto promise = std::make_shared<std::promise<std::optional<std::string>>>();
    auto future = promise->get_future();
    PlatformRequest::Get(generateAddress_, generateAddress_.GetTarget(), PlatformRequest::For(BiliRequestKind::Plain),
                         [self = shared_from_this(), scan, promise](std::optional<std::string> body) {
                             std::optional<std::string> url;
                             try {
                                 if (!body) {
                                     LOG_ERROR("Failed to get response");
                                 } else {
                                     const auto reply = nlohmann::json::parse(*body);
                                     // The reply carries the login key: logged at DEBUG without it.
                                     LOG_DEBUG("{}: {}", "danmuInfoJson.dump(4)",
                                               "(qrcode reply, " + std::to_string(body->size()) + " bytes)");
                                     if (reply.at("code").get<int>() != 0) {
                                         LOG_ERROR("{}: {}", "danmuInfoJson[\"message\"].dump(4)",
                                                   reply.value("message", nlohmann::json()).dump(4));
                                     } else {
                                         const auto key = reply.at("data").at("qrcode_key").get<std::string>();
                                         {
                                             // The scan's polls ask about its own code.
                                             std::lock_guard lock(self->mutex_);
                                             scan->poll.SetParams({{"qrcode_key", key}});
                                         }
                                         url = reply.at("data").at("url").get<std::string>();
                                     }
                                 }
                             } catch (const std::exception& e) {
                                 // The reply holds the login key: its text is never quoted.
                                 LOG_ERROR("{}: {}", "e.what()", JsonErrorText(e));
                             }
                             promise->set_value(std::move(url));
                         });
    if (future.wait_for(waitLimit_) != std::future_status::ready) {
        LOG_ERROR("future timeout");
        return std::nullopt;
    }
    return future.get();
}

QRcode* BiliLogin::GetLoginQRCode(std::source_location caller) { return GetLoginQRCode(BeginScan(), caller); }

QRcode* BiliLogin::GetLoginQRCode(const std::shared_ptr<Scan>& scan, std::source_location caller)
{
    const auto url = GetLoginUrl(scan, caller);
    if (!url) {
        LOG_ERROR("Failed to get login URL");
        return nullptr;
    }
    return QRcode_encodeString(url->c_str(), 2, QR_ECLEVEL_Q, QR_MODE_8, 1);
}

bool BiliLogin::GetLoginInfo(std::source_location caller)
{
    return ConfirmLogin(caller) && BilibiliConfig::GetInstance().LoadUID(caller) && Config::GetInstance().IsLogined();
}

bool BiliLogin::ConfirmLogin(std::source_location caller)
{
    const auto scan = ScanInForce();
    if (!scan) return false;  // given up: a new code must be asked for
    const auto setCookies = PollConfirmation(scan, caller);
    return setCookies && CompleteLogin(scan, *setCookies, caller);
}

std::optional<std::vector<std::string>> BiliLogin::PollConfirmation(const std::shared_ptr<Scan>& scan,
                                                                    std::source_location caller)
{
    PoolWaitCheck::Check("BiliLogin::PollConfirmation", caller);
    // The poll asks about the scan's own code; a code given up is not asked about.
    Url poll;
    {
        std::lock_guard lock(mutex_);
        if (inForce_ != scan) return std::nullopt;
        poll = scan->poll;
    }
    // Its Set-Cookie fields carry the login once it is confirmed.
    auto pollPromise = std::make_shared<std::promise<std::optional<std::vector<std::string>>>>();
    auto pollFuture = pollPromise->get_future();
    PlatformRequest::GetWithHeaders(poll, poll.GetTargetWithQuery(), PlatformRequest::For(BiliRequestKind::Plain),
                                    [pollPromise](std::optional<PlatformRequest::Reply> reply) {
                                        std::optional<std::vector<std::string>> setCookies;
                                        try {
                                            if (!reply) {
                                                LOG_ERROR("Failed to get response");
                                            } else {
                                                const auto json = nlohmann::json::parse(reply->body);
                                                if (json.at("code").get<int>() != 0) {
                                                    LOG_ERROR("{}: {}", "danmuInfoJson[\"message\"].dump(4)",
                                                              json.value("message", nlohmann::json()).dump(4));
                                                } else if (json.at("data").at("code").get<int>() == 0) {
                                                    setCookies = reply->setCookies;
                                                }
                                            }
                                        } catch (const std::exception& e) {
                                            // The confirmed poll's reply holds the login's tokens.
                                            LOG_ERROR("{}: {}", "e.what()", JsonErrorText(e));
                                        }
                                        pollPromise->set_value(std::move(setCookies));
                                    });
    if (pollFuture.wait_for(waitLimit_) != std::future_status::ready) {
        LOG_ERROR("future timeout");
        return std::nullopt;
    }
    return pollFuture.get();
}

bool BiliLogin::CompleteLogin(const std::shared_ptr<Scan>& scan, const std::vector<std::string>& setCookies,
                              std::source_location caller)
{
    PoolWaitCheck::Check("BiliLogin::CompleteLogin", caller);
    if (scan != ScanInForce()) {
        LOG_WARNING("The login code was given up before its login was completed; nothing is stored");
        return false;
    }
    // 1. The cookie pieces; values are secrets, so only the names are logged.
    auto cookie = CollectCookie(setCookies);
    // The cookie is stored as JSON text: a piece that is not UTF-8 could
    // never be written, so such a poll fails here.
    try {
        (void)cookie.dump();
    } catch (const nlohmann::json::type_error&) {
        LOG_ERROR("The login cookie is not valid UTF-8 text; the login is not stored");
        return false;
    }
    std::string names;
    for (const auto& item : cookie.items()) names += (names.empty() ? "" : ", ") + item.key();
    LOG_DEBUG("{}: {}", "cookieJson.dump(4)", "{" + names + "}");
    if (cookie.empty() || !cookie.contains("SESSDATA")) {
        LOG_ERROR("Failed to get cookie");
        return false;
    }

    // 2. The device identifiers. Their answer comes back to this thread,
    // which finishes the login (a file written), never on the worker pool
    // where it arrives; once the scan is given up (a new code, a cancel, the
    // wait limit), nobody waits for it and it is dropped.
    PlatformRequest::Headers headers = PlatformRequest::For(BiliRequestKind::Plain);
    headers.emplace_back("Cookie", "SESSDATA=" + cookie["SESSDATA"].get<std::string>());
    const Url spi = PlatformRequest::Api("/x/frontend/finger/spi");
    const auto completion = std::make_shared<Completion>();
    PlatformRequest::Get(spi, spi.GetTarget(), headers,
                         [weak = weak_from_this(), scan, completion](std::optional<std::string> body) {
                             if (const auto self = weak.lock()) self->TakeAnswer(scan, completion, std::move(body));
                         });
    // The limit runs on the program's clock (the shared I/O thread, or a
    // test's manual clock) and gives the scan up.
    const auto limit = Clock::Get().Schedule(waitLimit_, [weak = weak_from_this(), scan, completion] {
        if (const auto self = weak.lock()) self->TimeOut(scan, completion);
    });
    std::optional<std::string> body;
    {
        std::unique_lock lock(mutex_);
        // A backstop in real time, should the clock's limit never come (its
        // thread stopped): the lane thread never waits for good.
        const auto told = [&] { return completion->answer || inForce_ != scan; };
        if (!changed_.wait_for(lock, std::max<std::chrono::milliseconds>(2 * waitLimit_, kBackstop), told))
            inForce_.reset();
        if (!completion->answer) {
            lock.unlock();
            limit->Cancel();
            LOG_WARNING("The login code was given up while its login was completed; nothing is stored");
            return false;
        }
        body = std::move(*completion->answer);
    }
    limit->Cancel();
    try {
        return FinishLogin(scan, cookie, body);
    } catch (const std::exception& e) {
        LOG_ERROR("{}: {}", "e.what()", e.what());
        return false;
    }
}

void BiliLogin::TakeAnswer(const std::shared_ptr<Scan>& scan, const std::shared_ptr<Completion>& completion,
                           std::optional<std::string> body)
{
    {
        std::lock_guard lock(mutex_);
        if (inForce_ != scan) {
            LOG_WARNING("The device identifiers came for a login code given up: dropped");
            return;
        }
        completion->answer = std::move(body);
    }
    changed_.notify_all();
}

void BiliLogin::TimeOut(const std::shared_ptr<Scan>& scan, const std::shared_ptr<Completion>& completion)
{
    {
        std::lock_guard lock(mutex_);
        if (completion->answer || inForce_ != scan) return;  // answered in time, or given up already
        inForce_.reset();
    }
    LOG_ERROR("future timeout");
    changed_.notify_all();
}

bool BiliLogin::FinishLogin(const std::shared_ptr<Scan>& scan, nlohmann::json& cookie,
                            const std::optional<std::string>& body)
{
    try {
        if (!body) {
            LOG_ERROR("Failed to get response");
            return false;
        }
        const auto reply = nlohmann::json::parse(*body);
        LOG_DEBUG("{}: {}", "buvidJson.dump(4)", "(device identifiers, " + std::to_string(body->size()) + " bytes)");
        if (reply.at("code").get<int>() != 0) {
            LOG_ERROR("{}: {}", "buvidJson[\"message\"].dump(4)", reply.value("message", nlohmann::json()).dump(4));
            return false;
        }
        cookie["buvid3"] = reply.at("data").at("b_3").get<std::string>();
        cookie["buvid4"] = reply.at("data").at("b_4").get<std::string>();
    } catch (const std::exception& e) {
        // The reply holds the cookie's device identifiers.
        LOG_ERROR("{}: {}", "e.what()", JsonErrorText(e));
        return false;
    }
    // Only a cookie that the request headers accept replaces the file: a
    // half login never destroys a working one.
    BiliCookie check;
    if (!check.FromJson(cookie)) {
        LOG_ERROR("Login cookie is incomplete; the cookie file is left unchanged");
        return false;
    }
    // Only the scan in force finishes its login, one finish at a time: a
    // scan given up before this look leaves no trace, and the login of a
    // scan begun after it lands after this one.
    std::lock_guard finishing(finishing_);
    if (scan != ScanInForce()) {
        LOG_WARNING("The login code was given up while its login was completed; nothing is stored");
        return false;
    }
    if (!StoreCookieFile(Config::GetInstance().GetCookieFilePath(), cookie)) return false;
    // The previous account is forgotten before its cookie is replaced:
    // nothing is saved under it with the new cookie in use, and an answer to
    // a request made with the old cookie no longer counts.
    BilibiliConfig::GetInstance().ExpectAccount(check.GetDedeUserID());
    return BiliRequestHeader::GetInstance().SetCookieFromJson(cookie);
}
