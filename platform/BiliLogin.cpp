#include "BiliLogin.h"

#include "BiliRequestHeader.h"
#include "BilibiliConfig.h"
#include "Config.h"
#include "JsonErrorText.h"
#include "Logger.h"
#include "PlatformRequest.h"
#include "PoolWaitCheck.h"
#include "SharedThreadPool.h"

#include <qrencode.h>

#include <boost/asio/post.hpp>

#include <future>
#include <mutex>

std::shared_ptr<BiliLogin> MakeBiliLogin() { return std::make_shared<BiliLogin>(); }

BiliLogin::BiliLogin()
    : generateAddress_(PlatformRequest::Passport("/x/passport-login/web/qrcode/generate")),
      pollAddress_(PlatformRequest::Passport("/x/passport-login/web/qrcode/poll"))
{
}

Url BiliLogin::PollAddress() const
{
    std::lock_guard lock(mutex_);
    return pollAddress_;
}

void BiliLogin::AdoptHeldCookie()
{
    BilibiliConfig::GetInstance().ExpectAccount(BiliRequestHeader::GetInstance().GetCookie().GetDedeUserID());
}

std::optional<std::string> BiliLogin::GetLoginUrl(std::source_location caller)
{
    PoolWaitCheck::Check("BiliLogin::GetLoginUrl", caller);
    cookieStored_ = false;
    auto promise = std::make_shared<std::promise<std::optional<std::string>>>();
    auto future = promise->get_future();
    PlatformRequest::Get(generateAddress_, generateAddress_.GetTarget(), PlatformRequest::For(BiliRequestKind::Plain),
                         [self = shared_from_this(), promise](std::optional<std::string> body) {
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
                                             std::lock_guard lock(self->mutex_);
                                             self->qrcodeKey_ = key;
                                         }
                                         const auto loginUrl = reply.at("data").at("url").get<std::string>();
                                         std::lock_guard lock(self->mutex_);
                                         self->pollAddress_.SetParams({{"qrcode_key", key}});
                                         url = loginUrl;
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

QRcode* BiliLogin::GetLoginQRCode(std::source_location caller)
{
    const auto url = GetLoginUrl(caller);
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
    const auto setCookies = PollConfirmation(caller);
    return setCookies && CompleteLogin(*setCookies, caller);
}

std::optional<std::vector<std::string>> BiliLogin::PollConfirmation(std::source_location caller)
{
    PoolWaitCheck::Check("BiliLogin::PollConfirmation", caller);
    // The poll: its Set-Cookie fields carry the login once it is confirmed.
    const Url poll = PollAddress();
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

bool BiliLogin::CompleteLogin(const std::vector<std::string>& setCookies, std::source_location caller)
{
    PoolWaitCheck::Check("BiliLogin::CompleteLogin", caller);
    // 1. The cookie pieces; values are secrets, so only the names are logged.
    auto cookie = std::make_shared<nlohmann::json>(CollectCookie(setCookies));
    // The cookie is stored as JSON text: a piece that is not UTF-8 could
    // never be written, so such a poll fails here.
    try {
        (void)cookie->dump();
    } catch (const nlohmann::json::type_error&) {
        LOG_ERROR("The login cookie is not valid UTF-8 text; the login is not stored");
        return false;
    }
    std::string names;
    for (const auto& item : cookie->items()) names += (names.empty() ? "" : ", ") + item.key();
    LOG_DEBUG("{}: {}", "cookieJson.dump(4)", "{" + names + "}");
    if (cookie->empty() || !cookie->contains("SESSDATA")) {
        LOG_ERROR("Failed to get cookie");
        return false;
    }

    // 2. The device identifiers; the answer completes and stores the cookie.
    PlatformRequest::Headers headers = PlatformRequest::For(BiliRequestKind::Plain);
    headers.emplace_back("Cookie", "SESSDATA=" + (*cookie)["SESSDATA"].get<std::string>());
    const Url spi = PlatformRequest::Api("/x/frontend/finger/spi");
    // The answer comes back to this thread, which finishes the login (a
    // file written), never on the worker pool where the answer arrives. Once
    // this thread has given up, a late answer still finishes the login, on
    // the background lane (CookieStored says so).
    struct HandOver {
        std::mutex mutex;
        bool callerGone = false;
        std::promise<std::optional<std::string>> body;
    };
    auto handOver = std::make_shared<HandOver>();
    auto future = handOver->body.get_future();
    PlatformRequest::Get(spi, spi.GetTarget(), headers,
                         [self = shared_from_this(), cookie, handOver](std::optional<std::string> body) {
                             {
                                 std::lock_guard lock(handOver->mutex);
                                 if (!handOver->callerGone) {
                                     handOver->body.set_value(std::move(body));
                                     return;
                                 }
                             }
                             boost::asio::post(GetBackgroundLane(), [self, cookie, body = std::move(body)] {
                                 try {
                                     self->FinishLogin(*cookie, body);
                                 } catch (const std::exception& e) {
                                     LOG_ERROR("{}: {}", "e.what()", e.what());
                                 }
                             });
                         });
    if (future.wait_for(waitLimit_) != std::future_status::ready) {
        std::lock_guard lock(handOver->mutex);
        if (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            handOver->callerGone = true;
            LOG_ERROR("future timeout");
            return false;
        }
    }
    try {
        return FinishLogin(*cookie, future.get());
    } catch (const std::exception& e) {
        LOG_ERROR("{}: {}", "e.what()", e.what());
        return false;
    }
}

bool BiliLogin::FinishLogin(nlohmann::json& cookie, const std::optional<std::string>& body)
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
    if (!StoreCookieFile(Config::GetInstance().GetCookieFilePath(), cookie)) return false;
    // The previous account is forgotten before its cookie is replaced:
    // nothing is saved under it with the new cookie in use, and an answer to
    // a request made with the old cookie no longer counts.
    BilibiliConfig::GetInstance().ExpectAccount(check.GetDedeUserID());
    if (!BiliRequestHeader::GetInstance().SetCookieFromJson(cookie)) return false;
    cookieStored_ = true;
    return true;
}
