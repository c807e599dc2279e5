#include "ServiceHooks.h"

#include "AccountManager.h"
#include "BiliLiveSession.h"
#include "BiliUserInfo.h"
#include "BilibiliApi.h"
#include "BilibiliConfig.h"
#include "BilibiliConfigLoader.h"
#include "CommandHooks.h"
#include "CommandRegistry.h"
#include "CommandSinks.h"
#include "DanmakuModel.h"
#include "LogUploader.h"
#include "MessageDeque.h"
#include "PkOppositeHomepage.h"
#include "RobotHooks.h"
#include "SettingsSync.h"
#include "WbiSign.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <memory>
#include <mutex>

namespace {

std::optional<MakerAnswer> ToMakerAnswer(const std::optional<Response>& response)
{
    if (!response) return std::nullopt;
    return MakerAnswer{response->code, response->message, response->data};
}

void InstallPlatformHooks()
{
    // Signed requests take the mix key from here: at once, or when its refresh answered;
    // a request refused for its key (-352) takes the renewed one.
    SetWbiMixKeyHook([](WbiMixKeyDone done) { BilibiliConfig::GetInstance().GetWbiMixKey(std::move(done)); });
    SetWbiKeyRenewalHook([](const std::string& refusedKey, WbiKeyRenewed done) {
        BilibiliConfig::GetInstance().RenewWbiMixKey(refusedKey, std::move(done));
    });
    BilibiliConfigLoader::Install();
    BilibiliConfigLoader::SetProfileLookupHook(
        [](std::uint64_t uid, BilibiliConfigLoader::ProfileDone done) { BiliUserInfo::LookUp(uid, std::move(done)); });
}

void InstallMakerHooks()
{
    SettingsSync::SetUploadHook([](std::uint64_t uid, const std::string& document, SettingsSync::UploadDone done) {
        AccountManager::GetInstance().UploadConfigAsync(uid, document,
                                                        [done = std::move(done)](std::optional<Response> answer) {
                                                            if (done) done(ToMakerAnswer(answer));
                                                        });
    });
    SettingsSync::SetDownloadHook([](std::uint64_t uid, std::chrono::milliseconds limit) {
        std::string ignored;  // the answer's data is the document already
        return ToMakerAnswer(AccountManager::GetInstance().DownloadConfig(uid, ignored, limit));
    });
    SettingsSync::SetRegisterCodeHook([](const std::string& liveRoomId, const std::string& code) {
        return ToMakerAnswer(AccountManager::GetInstance().SetAuthorizationCode(liveRoomId, code));
    });
    // The settings' own thread is this (the GUI) one, where the window's
    // list models read the store's lists. Without an application nothing
    // runs events here: the store's own saves and waits run its steps.
    SettingsSync::SetSettingsThreadHook([](std::function<void()> step) {
        if (auto* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, std::move(step), Qt::QueuedConnection);
    });
    BiliLiveSession::SetPresenceHook([](BiliLiveSession::PresenceAction action, std::uint64_t uid,
                                        const std::string& roomId, BiliLiveSession::PresenceDone done) {
        auto completion = [done = std::move(done)](std::optional<Response> answer) {
            if (done) done(answer && answer->code == 200);
        };
        if (action == BiliLiveSession::PresenceAction::Login)
            AccountManager::GetInstance().LoginAsync(uid, roomId, std::move(completion));
        else
            AccountManager::GetInstance().SyncOfflineAsync(uid, roomId, std::move(completion));
    });
    // Every received live text goes on to the log uploader, which takes it
    // only while the start-up configuration has it enabled.
    BiliLiveSession::SetReceivedTextHook(
        [](std::string_view cmd, std::string_view text) { LogUploader::GetInstance().Submit(cmd, text); });
}

void InstallLiveHooks()
{
    MessageDeque::InstallSettingsHooks();
    RobotHooks::SetRobotRunningHook([] { return BilibiliApi::GetInstance()->RobotIsRunning(); });
    RobotHooks::SetCurrentRunHook([] { return BilibiliApi::GetInstance()->CurrentRun(); });
    RobotHooks::SetRoomLivingHook([] { return BilibiliApi::GetInstance()->IsRoomLiving(); });
    // Stop hooks add up: install this one once however often start-up runs.
    static std::once_flag stopHook;
    std::call_once(stopHook, [] { RobotHooks::AddStopHook([] { MessageDeque::GetInstance().Clear(); }); });
}

void InstallCommandSinks()
{
    RegisterLiveCommands();
    // Danmaku commands run on worker threads; the model hands each row to its own thread.
    CommandSinks::SetShowDanmakuHook([](const std::string& uname, const std::string& text, std::uint32_t guardLevel) {
        DanmakuModel::Instance()->addMessage(QString::fromStdString(uname), QString::fromStdString(text),
                                             static_cast<int>(guardLevel));
    });
    CommandSinks::SetSendChatHook([](const CommandSinks::ChatRequest& request, CommandSinks::ChatCompletion done) {
        AccountManager::GetInstance().ChatAsync(
            request.uid, request.userName, request.roomId, request.systemPrompt, request.wakeWord, request.content,
            [done = std::move(done)](std::optional<Response> answer) {
                if (!done) return;
                if (!answer) return done(std::nullopt);
                done(CommandSinks::ChatReply{answer->code, answer->message, answer->data});
            });
    });
}

}  // namespace

void InstallServiceHooks()
{
    // The QML-facing singletons belong to this (the GUI) thread: made here,
    // before any hook below can lead a robot or a command to them.
    BilibiliApi::GetInstance();
    DanmakuModel::Instance();
    PkOppositeHomepage::GetInstance();

    InstallPlatformHooks();
    InstallMakerHooks();
    InstallLiveHooks();
    InstallCommandSinks();
    InstallCommandHooks();
}
