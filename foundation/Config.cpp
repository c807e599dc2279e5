#include "Config.h"

#include "BilibiliConfig.h"
#include "BlockingDeque.h"
#include "Clock.h"
#include "DataBase.h"
#include "Logger.h"
#include "PoolWaitCheck.h"
#include "SettingsDocument.h"
#include "SettingsPersistence.h"
#include "SharedThreadPool.h"
#include "TextBound.h"
#include "WbiSign.h"

#include <fmt/format.h>
#include <boost/asio/post.hpp>

#include <sys/random.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <utility>

// A step another thread posts to the settings thread. One that applies a
// document (the maker's late copy) resets the window's list models around
// it: it never runs inside a save, which may be a model's own edit.
struct SettingsStep {
    std::function<void()> run;
    bool appliesDocument = false;
};

namespace {

constexpr const char* kNormalEntryTemplate = "欢迎{0}，最喜欢你捏";
constexpr const char* kGuardEntryTemplate = "{1}{0}来给主播打call啦";
constexpr auto kWelcomePauseLimit = std::chrono::seconds(1500);

using Steps = BlockingDeque<SettingsStep>;

void RunStep(const SettingsStep& step)
{
    try {
        step.run();
    } catch (const std::exception& e) {
        LOG_ERROR("A settings step failed: {}", e.what());
    }
}

// The steps posted so far; in a save only the answers, up to the first
// apply, which waits in its place for the settings thread's next turn.
void RunAll(Steps& steps, bool inSave = false)
{
    SettingsStep step;
    while (steps.TryPop(step)) {
        if (inSave && step.appliesDocument) return steps.PushFront(std::move(step));
        RunStep(step);
    }
}

// Queues `step` for the settings thread and asks the host to run the queue
// there; false once the store ended.
bool PostTo(const std::shared_ptr<Steps>& steps, std::function<void()> step, bool appliesDocument = false)
{
    if (!steps->Push(SettingsStep{std::move(step), appliesDocument})) return false;
    SettingsSync::PostToSettingsThread([steps] { RunAll(*steps); });
    return true;
}

// 32 upper-case hex digits from the OS's cryptographic random source, which
// gives up to 256 bytes whole once it is seeded.
std::optional<std::string> MakeAuthorizationCode()
{
    unsigned char bytes[16];
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return std::nullopt;
    std::string code;
    for (const unsigned char byte : bytes) code += fmt::format("{:02X}", byte);
    return code;
}

// A new code once the maker took it for `roomId`, the live room of `uid`
// (blocks for the maker's server).
std::optional<std::string> RegisterNewCode(std::uint64_t uid, std::uint64_t roomId)
{
    // The code is registered for the live room of this account, never for
    // one another account left behind (a login loads the settings before its
    // room is known), and only while it is still logged in.
    if (BilibiliConfig::GetInstance().GetUid() != uid) {
        LOG_WARNING("The account changed while its live room was awaited: no authorization code is registered");
        return std::nullopt;
    }
    if (roomId == 0) {
        LOG_ERROR(
            "The robot account's live room is not known (it has none, or it is no longer awaited): the authorization "
            "code is not registered");
        return std::nullopt;
    }
    const auto code = MakeAuthorizationCode();
    if (!code) {
        LOG_ERROR("Failed to make an authorization code: no random bytes");
        return std::nullopt;
    }
    const auto answer = SettingsSync::RegisterCode(std::to_string(roomId), *code);
    if (!answer) {
        LOG_ERROR("Failed to register the authorization code: no answer");
        return std::nullopt;
    }
    if (answer->code != 200) {
        LOG_ERROR("Failed to register the authorization code, code: {}, body: {}", answer->code, answer->message);
        return std::nullopt;
    }
    return code;
}

}  // namespace

Config& Config::GetInstance()
{
    static Config* instance = new Config();
    return *instance;
}

Config::Config()
    : owner_(std::this_thread::get_id()),
      posted_(std::make_shared<Steps>()),
      welcomePauseStart_(Clock::Get().SteadyNow())
{
    SettingsDocument::SetInitialValues(*this);
    loadedText_ = SettingsDocument::Build(*this, false);
    rowContent_ = loadedText_;
}

Config::~Config()
{
    posted_->Stop();
    posted_->Clear();
}

bool Config::Post(std::function<void()> step) { return PostTo(posted_, std::move(step)); }

void Config::RunPostedSteps(std::source_location caller)
{
    RunPostedUntil([] { return true; }, {}, caller);
}

bool Config::RunPostedUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
                            std::source_location caller)
{
    PoolWaitCheck::CheckOnThread("Config::RunPostedUntil", owner_, caller);
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        RunAll(*posted_);
        if (done()) return true;
        SettingsStep step;
        if (!posted_->PopUntil(step, until)) return done();
        RunStep(step);
    }
}

template <typename T>
T Config::Read(const T Config::*field) const
{
    std::shared_lock lock(mutex_);
    return this->*field;
}

template <typename T>
void Config::Write(T Config::*field, T value)
{
    std::unique_lock lock(mutex_);
    this->*field = std::move(value);
}

template <typename Edit>
bool Config::Change(const std::source_location& caller, Edit edit)
{
    PoolWaitCheck::CheckOnThread("A settings edit", owner_, caller);
    {
        std::unique_lock lock(mutex_);
        if (!edit()) return false;
    }
    SaveToJson({}, caller);
    return true;
}

template <typename T>
void Config::WriteAndSave(T Config::*field, const Arg<T>& value)
{
    // NaN never equals, so it always saves.
    Change(value.caller, [&] { return std::exchange(this->*field, value.value) != value.value; });
}

bool Config::ChangeTimedDanmuku(const Arg<std::int32_t>& id, const std::function<bool(TimedDanmuku&)>& edit)
{
    return Change(id.caller, [&] {
        const auto it = timedDanmukus_.find(id.value);
        if (it != timedDanmukus_.end()) return edit(it->second);
        LOG_WARNING("TimedDanmuku with id {} not found", id.value);
        return false;
    });
}

// ---- persisted flags and numbers ----

bool Config::CanPKNotice() const { return Read(&Config::canPKNotice_); }
void Config::SetCanPKNotice(Arg<bool> value) { WriteAndSave(&Config::canPKNotice_, value); }
bool Config::CanComeAroundNotice() const { return Read(&Config::canComeAroundNotice_); }
void Config::SetCanComeAroundNotice(Arg<bool> value) { WriteAndSave(&Config::canComeAroundNotice_, value); }
bool Config::CanSignIn() const { return Read(&Config::canSignIn_); }
void Config::SetCanSignIn(Arg<bool> value) { WriteAndSave(&Config::canSignIn_, value); }
bool Config::CanGuardNotice() const { return Read(&Config::canGuardNotice_); }
void Config::SetCanGuardNotice(Arg<bool> value) { WriteAndSave(&Config::canGuardNotice_, value); }
std::uint32_t Config::GetWealthLevelLimit() const { return Read(&Config::wealthLevelLimit_); }
void Config::SetWealthLevelLimit(Arg<std::uint32_t> value) { WriteAndSave(&Config::wealthLevelLimit_, value); }
std::uint32_t Config::GetMedalLevelLimit() const { return Read(&Config::medalLevelLimit_); }
void Config::SetMedalLevelLimit(Arg<std::uint32_t> value) { WriteAndSave(&Config::medalLevelLimit_, value); }
bool Config::CanThanksGift() const { return Read(&Config::canThanksGift_); }
void Config::SetCanThanksGift(Arg<bool> value) { WriteAndSave(&Config::canThanksGift_, value); }
bool Config::CanThanksBlindBox() const { return Read(&Config::canThanksBlindBox_); }
void Config::SetCanThanksBlindBox(Arg<bool> value) { WriteAndSave(&Config::canThanksBlindBox_, value); }
bool Config::CanSuperChatNotice() const { return Read(&Config::canSuperChatNotice_); }
void Config::SetCanSuperChatNotice(Arg<bool> value) { WriteAndSave(&Config::canSuperChatNotice_, value); }
std::uint8_t Config::GetThanksGiftTimeout() const { return Read(&Config::thanksGiftTimeout_); }
void Config::SetThanksGiftTimeout(Arg<std::uint8_t> value) { WriteAndSave(&Config::thanksGiftTimeout_, value); }
bool Config::EnableGiftSpecialEffects() const { return Read(&Config::enableGiftSpecialEffects_); }
void Config::SetEnableGiftSpecialEffects(bool value) { Write(&Config::enableGiftSpecialEffects_, value); }
bool Config::CanDrawByLot() const { return Read(&Config::canDrawByLot_); }
void Config::SetCanDrawByLot(Arg<bool> value) { WriteAndSave(&Config::canDrawByLot_, value); }
bool Config::CanEntryNotice() const { return Read(&Config::canEntryNotice_); }
void Config::SetCanEntryNotice(Arg<bool> value) { WriteAndSave(&Config::canEntryNotice_, value); }
bool Config::CanThanksFocus() const { return Read(&Config::canThanksFocus_); }
void Config::SetCanThanksFocus(Arg<bool> value) { WriteAndSave(&Config::canThanksFocus_, value); }
bool Config::CanThanksShare() const { return Read(&Config::canThanksShare_); }
void Config::SetCanThanksShare(Arg<bool> value) { WriteAndSave(&Config::canThanksShare_, value); }
std::int32_t Config::GetMinShowGiftValue() const { return Read(&Config::minShowGiftValue_); }
void Config::SetMinShowGiftValue(Arg<std::int32_t> value) { WriteAndSave(&Config::minShowGiftValue_, value); }
bool Config::GetIsGiftMergeEnabled() const { return Read(&Config::isGiftMergeEnabled_); }
void Config::SetIsGiftMergeEnabled(Arg<bool> value) { WriteAndSave(&Config::isGiftMergeEnabled_, value); }
float Config::GetGiftScrollSpeed() const { return Read(&Config::giftScrollSpeed_); }
void Config::SetGiftScrollSpeed(Arg<float> value) { WriteAndSave(&Config::giftScrollSpeed_, value); }
std::uint32_t Config::GetGiftExpirationTime() const { return Read(&Config::giftExpirationTime_); }
void Config::SetGiftExpirationTime(Arg<std::uint32_t> value) { WriteAndSave(&Config::giftExpirationTime_, value); }
bool Config::GetIsGiftSortByValue() const { return Read(&Config::isGiftSortByValue_); }
void Config::SetIsGiftSortByValue(Arg<bool> value) { WriteAndSave(&Config::isGiftSortByValue_, value); }
std::uint8_t Config::GetDanmuLength() const { return Read(&Config::danmuLength_); }
bool Config::GetIsOpenAIEnable() const { return Read(&Config::openAIConfig_).enable; }

void Config::SetIsOpenAIEnable(Arg<bool> value)
{
    Change(value.caller, [&] { return std::exchange(openAIConfig_.enable, value.value) != value.value; });
}

// ---- run-time display options ----

bool Config::GetSpecialEffectsBeTransparent() const { return Read(&Config::specialEffectsBeTransparent_); }
void Config::SetSpecialEffectsBeTransparent(bool value) { Write(&Config::specialEffectsBeTransparent_, value); }
bool Config::EnableSpecialEffectsTipShow() const { return Read(&Config::specialEffectsTipShow_); }
void Config::SetSpecialEffectsTipShow(bool value) { Write(&Config::specialEffectsTipShow_, value); }

// ---- persisted texts ----

bool Config::FitsSettingText(const std::string& text)
{
    if (TextBound::FitsSetting(text)) return true;
    LOG_WARNING("A settings text of {} bytes is refused: at most {} bytes are kept", text.size(),
                TextBound::kMaxSettingText);
    return false;
}

std::string Config::GetThanksFocusWord() const { return Read(&Config::thanksFocusNotice_); }

bool Config::SetThanksFocusWord(Arg<std::string> word)
{
    if (!FitsSettingText(word.value)) return false;
    WriteAndSave(&Config::thanksFocusNotice_, word);
    return true;
}

std::string Config::GetThanksShareWord() const { return Read(&Config::thanksShareNotice_); }

bool Config::SetThanksShareWord(Arg<std::string> word)
{
    if (!FitsSettingText(word.value)) return false;
    WriteAndSave(&Config::thanksShareNotice_, word);
    return true;
}

std::string Config::GetOpenAIWakeWord() const { return Read(&Config::openAIConfig_).wakeWord; }
std::string Config::GetOpenAISystemPrompt() const { return Read(&Config::openAIConfig_).systemPrompt; }

bool Config::SetOpenAIWakeWord(Arg<std::string> word)
{
    return SetRequiredOpenAIText(&OpenAIConfig::wakeWord, word, "OpenAI Wake Word cannot be empty");
}

bool Config::SetOpenAISystemPrompt(Arg<std::string> prompt)
{
    return SetRequiredOpenAIText(&OpenAIConfig::systemPrompt, prompt, "OpenAI System Prompt cannot be empty");
}

bool Config::SetRequiredOpenAIText(std::string OpenAIConfig::*field, const Arg<std::string>& text, const char* refusal)
{
    if (text.value.empty()) {
        LOG_WARNING("{}", refusal);
        return false;
    }
    if (!FitsSettingText(text.value)) return false;
    Change(text.caller, [&] { return std::exchange(openAIConfig_.*field, text.value) != text.value; });
    return true;
}

std::string Config::GetRobotAuthorizationCode() const { return Read(&Config::robotAuthorizationCode_); }
std::string Config::GetLiveAnchorAuthorizationCode() const { return Read(&Config::liveAnchorAuthorizationCode_); }

bool Config::SetLiveAnchorAuthorizationCode(Arg<std::string> code)
{
    if (!FitsSettingText(code.value)) return false;
    return Change(code.caller, [&] {
        liveAnchorAuthorizationCode_ = code.value;
        return true;
    });
}

bool Config::MayRegisterCode(std::uint64_t uid) const
{
    // A code registered for an account whose document was not loaded
    // could not be kept in it, and would replace its code at the maker's.
    if (uid == 0 || documentUid_ != uid) {
        LOG_WARNING("The settings of the logged-in account are not loaded: no authorization code is registered");
        return false;
    }
    // The user's own code may be in the settings that could not be had:
    // registering a new one would replace it at the maker's.
    if (provisional_) {
        LOG_WARNING("The settings are provisional: no authorization code is registered");
        return false;
    }
    // Likewise a code the document holds in a form that was not read.
    if (unreadRobotCode_) {
        LOG_WARNING("The account's authorization code could not be read: no new code is registered");
        return false;
    }
    return true;
}

bool Config::KeepRegisteredCode(std::uint64_t uid, const std::string& code)
{
    // Only a registered code is kept and saved, in the document it was made for.
    if (documentUid_ != uid) {
        LOG_ERROR("The account changed while its authorization code was registered: the code is not kept");
        return false;
    }
    return Change(std::source_location::current(), [&] {
        robotAuthorizationCode_ = code;
        return true;
    });
}

void Config::RegisterMissingCodeInBackground()
{
    const std::uint64_t uid = GetRobotUID();
    if (CodeMissing() && MayRegisterCode(uid)) RegisterInBackground(uid, nullptr, true);
}

bool Config::CodeMissing() const
{
    // A code of the wrong type is the account's code all the same.
    return robotAuthorizationCode_.empty() && !unreadRobotCode_ && !provisional_;
}

bool Config::FreshRobotAuthorizationCodeInBackground(std::function<void(bool kept)> done, std::source_location caller)
{
    PoolWaitCheck::CheckOnThread("Config::FreshRobotAuthorizationCodeInBackground", owner_, caller);
    const std::uint64_t uid = GetRobotUID();
    if (!MayRegisterCode(uid)) return false;
    RegisterInBackground(uid, std::move(done));
    return true;
}

void Config::RegisterInBackground(std::uint64_t uid, std::function<void(bool kept)> done, bool onlyIfMissing)
{
    registrations_.push_back(Registration{uid, std::move(done), onlyIfMissing});
    StartRegistration();
}

void Config::StartRegistration()
{
    while (!registrationOut_ && !registrations_.empty()) {
        Registration& next = registrations_.front();
        // By its turn another account may be logged in, or the code have
        // come: a code registered then could be kept nowhere, or would
        // replace the one that came at the maker's.
        if (GetRobotUID() != next.uid || (next.onlyIfMissing && !CodeMissing()) || !MayRegisterCode(next.uid)) {
            LOG_DEBUG("No code is registered: the account has one by now, or is no longer loaded");
            const auto done = std::move(next.done);
            registrations_.pop_front();
            if (done) done(false);
            continue;
        }
        // The robot's live room may come long after (the platform out of
        // reach is asked again until it answers), and the maker may take its
        // time: nobody waits for them, and the registration holds no thread
        // meanwhile. A store that ended drops the code the maker took; one
        // that ended while the room was awaited took the registration with
        // it: no code goes to the maker that no row of it could keep.
        registrationOut_ = true;
        BilibiliConfig::GetInstance().AwaitRobotLiveRoom(
            next.uid, [this, steps = posted_, uid = next.uid](std::uint64_t roomId) {
                if (steps->IsStopped()) {
                    LOG_WARNING(
                        "The settings store ended while its code registration waited for the robot's live room: "
                        "no code is registered");
                    return;
                }
                boost::asio::post(GetBackgroundLane(), [this, steps, uid, roomId] {
                    std::optional<std::string> code;
                    try {
                        code = RegisterNewCode(uid, roomId);
                    } catch (const std::exception& e) {
                        LOG_ERROR("Failed to register the authorization code: {}", e.what());
                    }
                    if (!PostTo(steps, [this, code] { OnRegistered(code); }))
                        LOG_WARNING("The settings store ended while the authorization code was registered");
                });
            });
    }
}

void Config::OnRegistered(const std::optional<std::string>& code)
{
    Registration ended = std::move(registrations_.front());
    registrations_.pop_front();
    registrationOut_ = false;
    const bool kept = code && KeepRegisteredCode(ended.uid, *code);
    if (ended.done) ended.done(kept);
    StartRegistration();
}

bool Config::WaitForCodeRegistration(std::chrono::milliseconds limit, std::source_location caller)
{
    return RunPostedUntil([this] { return !registrationOut_ && registrations_.empty(); }, limit, caller);
}

bool Config::WaitForUploads(std::chrono::milliseconds limit, std::source_location caller)
{
    return RunPostedUntil(
        [this] { return !registrationOut_ && registrations_.empty() && !uploadOut_ && waitingUploads_.empty(); }, limit,
        caller);
}

// ---- word lists ----

std::vector<std::string>& Config::GetDrawByLotWords() { return drawByLotList_; }
std::vector<std::string>& Config::GetNormalEntryNoticeWords() { return normalEntryNoticeList_; }
std::vector<std::string>& Config::GetGuardEntryNoticeWords() { return guardEntryNoticeList_; }
std::unique_lock<std::shared_mutex> Config::LockExclusive() { return std::unique_lock(mutex_); }

std::string Config::PickRandom(const std::vector<std::string> Config::*list, const char* fallback) const
{
    std::shared_lock lock(mutex_);
    const auto& entries = this->*list;
    if (entries.empty()) return fallback;
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device()};
    std::mt19937 generator(seed);
    return entries[generator() % entries.size()];
}

std::string Config::GetRandomDrawByLotWord() const { return PickRandom(&Config::drawByLotList_, ""); }
std::string Config::GetRandomNormalEntryNoticeWord() const
{
    return PickRandom(&Config::normalEntryNoticeList_, kNormalEntryTemplate);
}
std::string Config::GetRandomGuardEntryNoticeWord() const
{
    return PickRandom(&Config::guardEntryNoticeList_, kGuardEntryTemplate);
}

// ---- blacklist ----

std::set<std::uint64_t>& Config::GetBlacklistUids() { return blacklistUids_; }
bool Config::IsUidInBlacklist(std::uint64_t uid) const
{
    std::shared_lock lock(mutex_);
    return blacklistUids_.count(uid) != 0;
}

bool Config::AddBlacklistUid(Arg<std::uint64_t> uid)
{
    return Change(uid.caller, [&] {
        blacklistUids_.insert(uid.value);
        return true;
    });
}

bool Config::RemoveBlacklistUid(Arg<std::uint64_t> uid)
{
    return Change(uid.caller, [&] {
        blacklistUids_.erase(uid.value);
        return true;
    });
}

// ---- per-viewer welcome texts ----

std::unordered_map<std::uint64_t, std::string>& Config::GetUidEntryNoticeWords() { return uidEntryNoticeMap_; }
std::string Config::GetWordByUid(std::uint64_t uid) const
{
    if (uid == 0) {
        LOG_WARNING("UID cannot be negative");
        return {};
    }
    std::shared_lock lock(mutex_);
    const auto it = uidEntryNoticeMap_.find(uid);
    return it == uidEntryNoticeMap_.end() ? std::string() : it->second;
}

bool Config::AddWordByUid(Arg<std::uint64_t> uid, const std::string& word)
{
    if (word.empty()) {
        LOG_WARNING("Entry notice word cannot be empty");
        return false;
    }
    if (!FitsSettingText(word)) return false;
    Change(uid.caller, [&] {
        const auto [it, inserted] = uidEntryNoticeMap_.try_emplace(uid.value, word);
        return inserted || std::exchange(it->second, word) != word;
    });
    return true;
}

void Config::RemoveWordByUid(Arg<std::uint64_t> uid)
{
    Change(uid.caller, [&] {
        uidEntryNoticeMap_.erase(uid.value);
        return true;
    });
}

// ---- timed danmaku ----

std::map<std::int32_t, TimedDanmuku>& Config::GetTimedDanmukus() { return timedDanmukus_; }

std::map<std::int32_t, TimedDanmuku> Config::CopyTimedDanmukus() const
{
    std::shared_lock lock(mutex_);
    return timedDanmukus_;
}

std::optional<TimedDanmuku> Config::GetTimedDanmuku(std::int32_t id) const
{
    std::shared_lock lock(mutex_);
    const auto it = timedDanmukus_.find(id);
    if (it == timedDanmukus_.end()) return std::nullopt;
    return it->second;
}

std::int32_t Config::AddTimedDanmuku(Arg<std::uint32_t> minutes, const std::vector<std::string>& contents)
{
    if (contents.empty()) {
        LOG_WARNING("Content cannot be empty");
        return 0;
    }
    if (!std::all_of(contents.begin(), contents.end(), FitsSettingText)) return 0;
    std::int32_t id = 0;
    Change(minutes.caller, [&] {
        id = ++lastTimedDanmukuId_;
        timedDanmukus_[id] = TimedDanmuku{minutes.value, contents};
        return true;
    });
    return id;
}

bool Config::AddTimedDanmukuContent(Arg<std::int32_t> id, const std::string& text)
{
    if (text.empty()) {
        LOG_WARNING("TimedDanmuku content cannot be empty");
        return false;
    }
    if (!FitsSettingText(text)) return false;
    return ChangeTimedDanmuku(id, [&](TimedDanmuku& timed) {
        timed.content.push_back(text);
        return true;
    });
}

bool Config::UpdateTimedDanmukuContent(Arg<std::int32_t> id, std::uint64_t index, const std::string& text)
{
    if (text.empty()) {
        LOG_WARNING("TimedDanmuku content cannot be empty");
        return false;
    }
    if (!FitsSettingText(text)) return false;
    return ChangeTimedDanmuku(id, [&](TimedDanmuku& timed) {
        if (index >= timed.content.size()) {
            LOG_WARNING("TimedDanmuku content index {} out of range", index);
            return false;
        }
        timed.content[index] = text;
        return true;
    });
}

bool Config::RemoveTimedDanmukuContent(Arg<std::int32_t> id, std::uint64_t index)
{
    return ChangeTimedDanmuku(id, [&](TimedDanmuku& timed) {
        if (timed.content.size() <= 1) {
            LOG_WARNING("TimedDanmuku must contain at least one content");
            return false;
        }
        if (index >= timed.content.size()) {
            LOG_WARNING("TimedDanmuku content index {} out of range", index);
            return false;
        }
        timed.content.erase(timed.content.begin() + static_cast<std::ptrdiff_t>(index));
        return true;
    });
}

bool Config::UpdateTimedDanmukuMinutes(Arg<std::int32_t> id, std::uint32_t minutes)
{
    if (minutes == 0) {
        LOG_WARNING("Invalid minutes {}", minutes);
        return false;
    }
    return ChangeTimedDanmuku(id, [&](TimedDanmuku& timed) {
        timed.minutes = minutes;
        return true;
    });
}

bool Config::RemoveTimedDanmuku(Arg<std::int32_t> id)
{
    return Change(id.caller, [&] {
        if (timedDanmukus_.erase(id.value) != 0) return true;
        LOG_WARNING("TimedDanmuku with id {} not found", id.value);
        return false;
    });
}

// ---- run-time state ----

bool Config::IsWelcomePaused()
{
    std::unique_lock lock(mutex_);
    return WelcomePauseHolds();
}

void Config::SetWelcomePaused(bool paused)
{
    std::unique_lock lock(mutex_);
    ChangeWelcomePause(paused, nullptr);
}

bool Config::SetWelcomePaused(bool paused, std::shared_ptr<const RunScope> run)
{
    // A run that ends right after this check takes its pause with it: the
    // pause counts only while its run goes on.
    if (!run || !run->GoesOn()) return false;
    std::unique_lock lock(mutex_);
    ChangeWelcomePause(paused, std::move(run));
    return true;
}

bool Config::WelcomePauseHolds()
{
    if (!welcomePaused_) return false;
    if (welcomePauseRun_ && !welcomePauseRun_->GoesOn()) {
        LOG_INFO("欢迎暂停所属的机器人运行已结束，自动恢复");
    } else if (Clock::Get().SteadyNow() - welcomePauseStart_ > kWelcomePauseLimit) {
        LOG_WARNING("欢迎暂停已超时 {} 秒，自动恢复", kWelcomePauseLimit.count());
    } else {
        return true;
    }
    welcomePaused_ = false;
    welcomePauseRun_.reset();
    return false;
}

void Config::ChangeWelcomePause(bool paused, std::shared_ptr<const RunScope> run)
{
    const bool holds = WelcomePauseHolds();
    if (holds == paused) return;  // a second pause keeps its start and its run
    LOG_INFO("欢迎暂停状态变更: {} -> {}", holds ? "暂停" : "正常", paused ? "暂停" : "正常");
    welcomePaused_ = paused;
    welcomePauseRun_ = paused ? std::move(run) : nullptr;
    if (paused) welcomePauseStart_ = Clock::Get().SteadyNow();
}

bool Config::IsPKing() const
{
    std::shared_lock lock(mutex_);
    return isPKing_ && PKGoesOn();
}

void Config::SetIsPKing(bool value)
{
    std::unique_lock lock(mutex_);
    isPKing_ = value;
    pkRun_.reset();
}

void Config::SetPKOpponentAudienceUids(const std::unordered_set<std::uint64_t>& uids)
{
    Write(&Config::pkOpponentAudience_, uids);
}

bool Config::IsPKOpponentAudience(std::uint64_t uid) const
{
    std::shared_lock lock(mutex_);
    return PKGoesOn() && pkOpponentAudience_.count(uid) != 0;
}

void Config::ClearPKOpponentAudienceUids() { Write(&Config::pkOpponentAudience_, {}); }

void Config::StartPK(std::shared_ptr<const RunScope> run, std::unordered_set<std::uint64_t> audience,
                     std::chrono::steady_clock::time_point startedAt)
{
    if (!run || !run->GoesOn()) return;  // asked once the run is over: its battle is too
    std::unique_lock lock(mutex_);
    if (pkEndedAt_ > startedAt) return;  // its end came before its opponent was fetched
    isPKing_ = true;
    pkOpponentAudience_ = std::move(audience);
    pkRun_ = std::move(run);
}

void Config::EndPK()
{
    const auto now = Clock::Get().SteadyNow();
    std::unique_lock lock(mutex_);
    isPKing_ = false;
    pkOpponentAudience_.clear();
    pkRun_.reset();
    pkEndedAt_ = now;
}

// ---- forwarders ----

std::uint32_t Config::GetBilibiliDanmuMaxCharLimit() const
{
    return BilibiliConfig::GetInstance().GetBilibiliDanmuMaxCharLimit();
}

void Config::SetBilibiliDanmuMaxCharLimit(Arg<std::int32_t> limit)
{
    BilibiliConfig::GetInstance().SetBilibiliDanmuMaxCharLimit(limit.value);
    SaveToJson({}, limit.caller);
}

std::uint64_t Config::GetRoomId() const { return BilibiliConfig::GetInstance().GetRoomId(); }

void Config::SetRoomId(Arg<std::uint64_t> roomId)
{
    BilibiliConfig::GetInstance().SetRoomId(roomId.value);
    SaveToJson({}, roomId.caller);
}

bool Config::IsRoomIdChosen() const
{
    const std::uint64_t chosen = Read(&Config::chosenRoomId_);
    return chosen != 0 && chosen == GetRoomId();
}

void Config::MarkRoomIdChosen(std::source_location caller)
{
    WriteAndSave(&Config::chosenRoomId_, Arg<std::uint64_t>(GetRoomId(), caller));
}

void Config::ShowStoredRoom(std::uint64_t room)
{
    if (GetSettingsState() == SettingsState::Read || room == 0) return;  // the settings name the room
    BilibiliConfig::GetInstance().SetRoomId(room);
    storedRoomShown_ = room;
    stateChanged_.Call();
}

std::uint64_t Config::GetKnownRoomId() const
{
    const std::uint64_t room = GetRoomId();
    if (GetSettingsState() == SettingsState::Read) return room;
    return storedRoomShown_ == room ? room : 0;
}

std::uint64_t Config::GetRobotUID() const { return BilibiliConfig::GetInstance().GetUid(); }
std::string Config::GetRobotUname() const { return BilibiliConfig::GetInstance().GetUname(); }
std::string Config::GetRobotFace() const { return BilibiliConfig::GetInstance().GetFace(); }
std::uint64_t Config::GetLiveAnchorUID() const { return BilibiliConfig::GetInstance().GetLiveAnchorUID(); }
bool Config::IsLogined() const { return BilibiliConfig::GetInstance().IsLogin(); }

// ---- the settings document ----

std::string Config::BuildDocument() const
{
    std::shared_lock lock(mutex_);
    return SettingsDocument::Build(*this);
}

bool Config::IsProvisional() const { return Read(&Config::provisional_); }

bool Config::SaveAtTheQuit(std::source_location caller)
{
    PoolWaitCheck::CheckOnThread("Config::SaveAtTheQuit", owner_, caller);
    RunAll(*posted_, true);  // a refusal that came back meanwhile first
    refusedContent_.clear();
    return SaveToJson({}, caller);
}

bool Config::SaveToJson(std::function<void()> written, std::source_location caller)
{
    PoolWaitCheck::CheckOnThread("Config::SaveToJson", owner_, caller);
    // What came back meanwhile (a row written, an upload's answer) first:
    // the memory below then names what the row and the maker hold.
    RunAll(*posted_, true);
    const std::uint64_t uid = GetRobotUID();
    if (uid == 0) {
        LOG_WARNING("No logged-in account: the settings are neither stored nor uploaded");
        return false;
    }
    // Not read yet (the account answer came after the start stopped waiting
    // for it, or another program holds the history file): the store holds
    // only the defaults. After a login as another account, until its own
    // document is loaded: the previous account's settings. Either would
    // replace the account's own.
    if (documentUid_ == 0) {
        LOG_WARNING(
            "The settings of the account are not read yet: this change is neither stored nor uploaded, and the "
            "settings read replace it");
        return false;
    }
    if (documentUid_ != uid) {
        LOG_WARNING("The settings of another account are loaded: they are neither stored nor uploaded");
        return false;
    }
    Upload upload{uid};
    {
        std::shared_lock lock(mutex_);
        upload.text = SettingsDocument::Build(*this);
        upload.content = SettingsDocument::Build(*this, false);
    }
    bool handedOver = true;
    if (refusedContent_ == upload.content) {
        // The file refused this very text, and no other was handed over
        // since: each save would hand it again (the window's notice saves)
        // and look as if it waited meanwhile. An edit's text goes again.
        handedOver = false;
    } else if (storedContent_ != upload.content) {
        storedContent_.clear();
        refusedContent_.clear();
        const std::uint64_t turn = ++rowTurn_;
        handedOver = SettingsPersistence::Store(
            uid, upload.text,
            [this, steps = posted_, content = upload.content, turn, uid, written = std::move(written)] {
                if (written) written();
                PostTo(steps, [this, content, turn, uid] {
                    // The row takes each text in the order handed over.
                    if (documentUid_ == uid) rowContent_ = content;
                    if (rowTurn_ == turn) {
                        storedContent_ = content;
                        waitingContent_.clear();
                    }
                    stateChanged_.Call();  // the edits' state
                });
            },
            [this, steps = posted_, content = upload.content, turn] {
                // Failed for good (the disk is full, the file read-only or
                // broken): the edits are not stored, nor waiting for anyone.
                PostTo(steps, [this, content, turn] {
                    if (rowTurn_ != turn) return;  // a later text's end tells
                    waitingContent_.clear();
                    refusedContent_ = content;
                    stateChanged_.Call();
                });
            });
        waitingContent_ = handedOver ? upload.content : std::string();
        if (provisional_)
            LOG_WARNING(
                "Config not uploaded: the settings are provisional (the account's stored settings could not be "
                "read and the maker's copy could not be had)");
    }
    if (provisional_ || uploadedContent_ == upload.content) return handedOver;
    uploadedContent_ = upload.content;
    if (!uploadOut_) {
        uploadOut_ = true;
        SendUpload(upload);
        return handedOver;
    }
    const auto same = std::find_if(waitingUploads_.begin(), waitingUploads_.end(),
                                   [uid](const Upload& queued) { return queued.uid == uid; });
    if (same != waitingUploads_.end()) {
        *same = std::move(upload);
    } else {
        waitingUploads_.push_back(std::move(upload));
    }
    LOG_DEBUG("A settings upload waits for the one under way");
    return handedOver;
}

void Config::SendUpload(const Upload& upload)
{
    // Posts the upload's end back once, with the answer or, when dropped
    // uncalled, as a failure: the queue never stalls on it. Its answer sends
    // the next upload waiting.
    struct Completion {
        Config* store;
        std::shared_ptr<Steps> steps;
        std::string content;
        std::atomic<bool> called{false};
        void operator()(bool taken)
        {
            if (called.exchange(true)) return;
            PostTo(steps, [store = store, content = content, taken] { store->OnUploaded(content, taken); });
        }
        ~Completion() { (*this)(false); }
    };
    auto completion = std::make_shared<Completion>(this, posted_, upload.content);
    SettingsPersistence::Upload(upload.uid, upload.text, [completion](std::optional<MakerAnswer> answer) {
        (*completion)(answer && answer->code == 200);
    });
}

void Config::OnUploaded(const std::string& content, bool taken)
{
    // A failed upload is made again by the next save.
    if (!taken && uploadedContent_ == content) uploadedContent_.clear();
    if (waitingUploads_.empty()) {
        uploadOut_ = false;
        return;
    }
    const Upload next = std::move(waitingUploads_.front());
    waitingUploads_.erase(waitingUploads_.begin());
    SendUpload(next);
}

void Config::AddReloadHooks(std::function<void()> before, std::function<void()> after)
{
    beforeReload_.Add(std::move(before));
    afterReload_.Add(std::move(after));
}

void Config::AddStateHook(std::function<void()> changed) { stateChanged_.Add(std::move(changed)); }

Config::SettingsState Config::GetSettingsState() const
{
    const std::uint64_t uid = GetRobotUID();
    if (uid != 0 && documentUid_ == uid) return SettingsState::Read;
    return uid != 0 && heldReadUid_ == uid ? SettingsState::Held : SettingsState::NotRead;
}

void Config::MarkReadHeld(std::uint64_t uid)
{
    // Read meanwhile, or said already.
    if (uid == 0 || documentUid_ == uid || heldReadUid_ == uid) return;
    heldReadUid_ = uid;
    stateChanged_.Call();
}

bool Config::TakeTextsCut() { return std::exchange(textsCutUntold_, false); }

bool Config::IsEditsRefused() const
{
    std::string content;
    {
        std::shared_lock lock(mutex_);
        content = SettingsDocument::Build(*this, false);
    }
    return !refusedContent_.empty() && content == refusedContent_;
}

Config::EditsState Config::GetEditsState() const
{
    std::string content;
    {
        std::shared_lock lock(mutex_);
        content = SettingsDocument::Build(*this, false);
    }
    // What the row holds is what the store holds, whatever still waits.
    if (content == rowContent_) return EditsState::Stored;
    if (content == waitingContent_) return EditsState::Waiting;
    return EditsState::NotStored;
}

bool Config::LoadFromJson(const nlohmann::json& document, std::source_location caller)
{
    if (!Apply(document, nullptr, nullptr, caller)) return false;
    RegisterMissingCodeInBackground();
    return true;
}

bool Config::Apply(const nlohmann::json& document, const LoadedSettings* loaded, const std::string* rowText,
                   const std::source_location& caller)
{
    // The window's models read the lists by row on this thread, and learn of
    // the apply only from the hooks below, which run without a lock held.
    PoolWaitCheck::CheckOnThread("Config::Apply", owner_, caller);
    beforeReload_.Call();
    bool applied = true;
    bool textsCut = false;  // a text past its bound was applied cut
    std::vector<std::string> skipped;
    {
        std::unique_lock lock(mutex_);
        if (loaded) {
            SettingsDocument::Reset(*this);
            documentUid_ = loaded->uid;
            if (heldReadUid_ == loaded->uid) heldReadUid_ = 0;
            awaitedCopy_ = loaded->late;
        }
        try {
            skipped = SettingsDocument::Apply(document, *this, &textsCut);
        } catch (const std::exception& e) {
            LOG_ERROR("Failed to parse json: {}", e.what());
            applied = false;
        }
        if (loaded || documentUid_ == 0) loadedText_ = SettingsDocument::Build(*this, false);
        if (loaded || documentUid_ == 0) rowContent_ = loadedText_;
        if (loaded) storedRoomShown_ = 0;
        textsCutUntold_ = textsCutUntold_ || textsCut;
    }
    if (loaded) {
        // A new document: its first save writes the row and the maker's
        // copy whatever they hold.
        storedContent_.clear();
        waitingContent_.clear();
        refusedContent_.clear();
        uploadedContent_.clear();
        ++rowTurn_;
        // The row never keeps a text past its bound: it takes the document
        // as applied.
        if (rowText) SettingsPersistence::Store(loaded->uid, textsCut ? BuildDocument() : *rowText);
    }
    afterReload_.Call();
    if (loaded) stateChanged_.Call();
    if (!applied) return false;

    // What was not applied is kept aside once: the row then holds what was.
    // A text cut to its bound is not kept whole in the row either (read
    // from it, or from the maker's copy the load stored there).
    if (loaded && loaded->uid != 0 && !loaded->text.empty() && !skipped.empty() &&
        SettingsPersistence::KeepMistyped(loaded->text, skipped)) {
        SettingsPersistence::Store(loaded->uid, BuildDocument());
    } else if (loaded && loaded->uid != 0 && textsCut && !rowText) {
        SettingsPersistence::Store(loaded->uid, BuildDocument());
    }

    std::vector<std::int32_t> ids;
    for (const auto& entry : timedDanmukus_) ids.push_back(entry.first);
    SettingsSync::RearmTimedDanmaku(ids);
    return true;
}

bool Config::LoadSettings(std::source_location caller)
{
    return ApplySettings(SettingsPersistence::Load(GetRobotUID(), GetConfigFilePath()), caller);
}

LoadedSettings Config::ReadSettings() const { return SettingsPersistence::Load(GetRobotUID(), GetConfigFilePath()); }

void Config::TellReadHeld(std::uint64_t uid)
{
    PostTo(posted_, [this, uid] { MarkReadHeld(uid); });
}

bool Config::ApplySettings(const LoadedSettings& loaded, std::source_location caller)
{
    PoolWaitCheck::CheckOnThread("Config::ApplySettings", owner_, caller);
    if (loaded.document.is_null()) {  // not read: another program's lock keeps the row
        MarkReadHeld(loaded.uid);
        return false;
    }
    // Whatever the store held (the defaults, values set before the read) is
    // replaced: only the account's own settings are stored over its row.
    if (!Apply(loaded.document, &loaded, nullptr, caller)) {
        LOG_ERROR("Failed to load config file");
        return false;
    }
    // A legacy file is used up only by a document that took it and is kept.
    if (!loaded.legacyPath.empty()) SaveToJson([loaded] { SettingsPersistence::StampLegacyFile(loaded); });
    RegisterMissingCodeInBackground();
    if (!loaded.late) return true;
    // A late maker's answer is applied on the settings thread, as any apply;
    // the store decides there whether it still waits for this answer.
    loaded.late->OnAnswer([this, steps = posted_, uid = loaded.uid, answer = std::weak_ptr(loaded.late),
                           provisionalText = loaded.text](const MakersCopy& copy) {
        PostTo(
            steps, [this, uid, answer, provisionalText, copy] { ApplyLateCopy(uid, answer, provisionalText, copy); },
            true);
    });
    return true;
}

void Config::ApplyLateCopy(std::uint64_t uid, const std::weak_ptr<PendingMakersCopy>& answer,
                           const std::string& provisionalText, const MakersCopy& copy)
{
    // The store still holds the provisional document whose load awaited
    // this answer (no other account, no later load, not settled since).
    if (documentUid_ != uid || !awaitedCopy_ || awaitedCopy_ != answer.lock() || !provisional_) {
        LOG_INFO("The maker answered for settings that are no longer loaded: the answer is not used");
        return;
    }
    switch (copy.state) {
    case MakersCopy::State::Failed:
        LOG_WARNING(
            "The maker's copy of the settings could not be had: the settings stay provisional and are not "
            "uploaded");
        return;
    case MakersCopy::State::None: {
        std::unique_lock lock(mutex_);
        provisional_ = false;
    }
        LOG_INFO("The maker holds no copy of the settings: the provisional settings become the account's");
        SaveToJson();
        RegisterMissingCodeInBackground();
        return;
    case MakersCopy::State::Copy: break;
    }
    if (SettingsDocument::Build(*this, false) != loadedText_) {
        LOG_WARNING(
            "The maker's copy of the settings came after the settings were edited: the edited settings stay, "
            "provisional, and the copy stays at the maker's");
        return;
    }
    // The row takes the copy with the apply. The apply is a load's: the
    // window hears of it as of any other.
    LoadedSettings loaded;
    loaded.uid = uid;
    loaded.document = copy.document;
    loaded.text = copy.text;
    const bool applied = SettingsPersistence::TakeOver(uid, provisionalText, copy, [&](bool storeRow) {
        return Apply(copy.document, &loaded, storeRow ? &copy.text : nullptr, std::source_location::current());
    });
    if (applied) RegisterMissingCodeInBackground();
}
