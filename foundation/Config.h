#pragma once

// The process-wide settings store of the robot account: every setting of the
// settings document plus the run-time flags the live-message commands set.
// Setters that change a persisted value save the whole document at once
// (SaveToJson). Nothing here throws to its caller; refusals are logged at
// WARNING and reported through the result. SettingsDocument maps the fields
// to the document and back; SettingsPersistence keeps the text.
//
// The document has one owner: the settings thread, the one that made the
// store (the window's in the program). Documents are applied, edits made and
// saves and uploads sent there, in order; work on other threads (a row
// written, an upload's answer, a code registered, the maker's late copy)
// posts its result to the store's queue of steps (Post), run on that thread
// through SettingsSync's hook, before each save and during the store's waits.
// In test builds a save or an apply on another thread aborts, naming the
// caller (PoolWaitCheck). One reader/writer lock lets other threads read the
// fields (and set the run-time flags, never saved).
//
// The room id, the danmaku length limit and the account values live in
// BilibiliConfig; the forwarders below reach them without taking this lock.
// Lock order: this store's lock before BilibiliConfig's, never the reverse.

#include "HookList.h"
#include "OpenAIConfig.h"
#include "RunScope.h"
#include "SettingsSync.h"
#include "TimedDanmuku.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <concepts>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <source_location>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct LoadedSettings;
struct MakersCopy;
class PendingMakersCopy;
struct SettingsStep;
template <typename T>
class BlockingDeque;

class Config {
public:
    static Config& GetInstance();
    // The program uses GetInstance(), made on the window's thread before
    // anything else reaches it; tests make stores of their own. The thread
    // that makes a store is its settings thread.
    Config();
    // Work of the store still out (a code registration, a maker's answer on
    // its way) finds the store gone and drops its result.
    ~Config();
    Config(const Config&) = delete;
    Config& operator=(const Config&) = delete;

    // A saving call's argument, with the place the call was made from: the
    // test builds' check of the settings thread names it.
    template <typename T>
    struct Arg {
        template <std::convertible_to<T> U>
        Arg(const U& v, std::source_location at = std::source_location::current()) : value(v),
                                                                                     caller(at)
        {
        }
        T value;
        std::source_location caller;
    };

    // Runs `step` on the settings thread, after the steps posted before it;
    // any thread. Dropped (false) once the store ended.
    bool Post(std::function<void()> step);
    // Runs the steps posted so far; on the settings thread only. The host
    // (SettingsSync's hook) calls it after each post; without the hook, a
    // test does.
    void RunPostedSteps(std::source_location caller = std::source_location::current());
    // Runs the posted steps until `done` holds (asked again after each
    // step: whatever makes it hold posts a step, if only an empty one) or
    // `limit` has passed; on the settings thread only. Whether it holds.
    bool RunPostedUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
                        std::source_location caller = std::source_location::current());

    // ---- persisted flags and numbers ----
    bool CanPKNotice() const;
    void SetCanPKNotice(Arg<bool> value);
    bool CanComeAroundNotice() const;
    void SetCanComeAroundNotice(Arg<bool> value);
    bool CanSignIn() const;
    void SetCanSignIn(Arg<bool> value);
    bool CanGuardNotice() const;
    void SetCanGuardNotice(Arg<bool> value);
    std::uint32_t GetWealthLevelLimit() const;
    void SetWealthLevelLimit(Arg<std::uint32_t> value);
    std::uint32_t GetMedalLevelLimit() const;
    void SetMedalLevelLimit(Arg<std::uint32_t> value);
    bool CanThanksGift() const;
    void SetCanThanksGift(Arg<bool> value);
    bool CanThanksBlindBox() const;
    void SetCanThanksBlindBox(Arg<bool> value);
    bool CanSuperChatNotice() const;
    void SetCanSuperChatNotice(Arg<bool> value);
    std::uint8_t GetThanksGiftTimeout() const;  // seconds
    void SetThanksGiftTimeout(Arg<std::uint8_t> value);
    bool EnableGiftSpecialEffects() const;
    void SetEnableGiftSpecialEffects(bool value);  // never saves by itself
    bool CanDrawByLot() const;
    void SetCanDrawByLot(Arg<bool> value);
    bool CanEntryNotice() const;
    void SetCanEntryNotice(Arg<bool> value);
    bool CanThanksFocus() const;
    void SetCanThanksFocus(Arg<bool> value);
    bool CanThanksShare() const;
    void SetCanThanksShare(Arg<bool> value);
    std::int32_t GetMinShowGiftValue() const;
    void SetMinShowGiftValue(Arg<std::int32_t> value);
    bool GetIsGiftMergeEnabled() const;
    void SetIsGiftMergeEnabled(Arg<bool> value);
    float GetGiftScrollSpeed() const;
    void SetGiftScrollSpeed(Arg<float> value);    // NaN always counts as a change
    std::uint32_t GetGiftExpirationTime() const;  // hours, 0 = never
    void SetGiftExpirationTime(Arg<std::uint32_t> value);
    bool GetIsGiftSortByValue() const;
    void SetIsGiftSortByValue(Arg<bool> value);
    bool GetIsOpenAIEnable() const;
    void SetIsOpenAIEnable(Arg<bool> value);
    std::uint8_t GetDanmuLength() const;

    // ---- run-time display options (never saved) ----
    bool GetSpecialEffectsBeTransparent() const;
    void SetSpecialEffectsBeTransparent(bool value);
    bool EnableSpecialEffectsTipShow() const;
    void SetSpecialEffectsTipShow(bool value);

    // ---- persisted texts ----
    // Every text edit below (and those of the word lists, the welcomes and
    // the timed danmaku) refuses a text past TextBound::kMaxSettingText
    // bytes, with a WARNING, and returns false then; the text kept stays.
    std::string GetThanksFocusWord() const;
    bool SetThanksFocusWord(Arg<std::string> word);
    std::string GetThanksShareWord() const;
    bool SetThanksShareWord(Arg<std::string> word);
    std::string GetOpenAIWakeWord() const;
    bool SetOpenAIWakeWord(Arg<std::string> word);  // empty refused
    std::string GetOpenAISystemPrompt() const;
    bool SetOpenAISystemPrompt(Arg<std::string> prompt);  // empty refused
    std::string GetRobotAuthorizationCode() const;
    // Makes a new code (32 upper-case hex digits from the OS's random
    // source) and registers it on the background lane for the logged-in
    // account's live room (awaited first when not known, however long the
    // platform takes, while the account stays logged in); `done` gets on
    // the settings thread whether it was kept and saved. Registrations run
    // one after another, in order: the maker and the store keep the last.
    // False at once, nothing started, unless the store holds the account's
    // document loaded in this run, not provisional (its code may be in the
    // settings not had) and without a code of the wrong type.
    bool FreshRobotAuthorizationCodeInBackground(std::function<void(bool kept)> done,
                                                 std::source_location caller = std::source_location::current());
    // On the settings thread, running the posted steps meanwhile: waits
    // until the code registrations asked for have ended, or until nothing
    // handed to the maker is out or waiting (registrations, whose kept code
    // is uploaded, and uploads); false when something still is after `limit`.
    bool WaitForCodeRegistration(std::chrono::milliseconds limit,
                                 std::source_location caller = std::source_location::current());
    bool WaitForUploads(std::chrono::milliseconds limit, std::source_location caller = std::source_location::current());
    std::string GetLiveAnchorAuthorizationCode() const;
    bool SetLiveAnchorAuthorizationCode(Arg<std::string> code);  // always saves

    // ---- word lists ----
    // Live lists for the window's list models (the settings thread): edit
    // only inside a LockExclusive() guard, release it, then call SaveToJson().
    // An entry past the bound is refused (FitsSettingText) before the edit.
    std::vector<std::string>& GetDrawByLotWords();
    std::vector<std::string>& GetNormalEntryNoticeWords();
    std::vector<std::string>& GetGuardEntryNoticeWords();
    std::unique_lock<std::shared_mutex> LockExclusive();
    // One entry at random; empty text for an empty draw-by-lot list (the
    // caller then sends nothing). The welcome pickers fall back to their
    // built-in templates ("{0}" the name, "{1}" the guard title).
    std::string GetRandomDrawByLotWord() const;
    std::string GetRandomNormalEntryNoticeWord() const;
    std::string GetRandomGuardEntryNoticeWord() const;

    // ---- blacklist ----
    std::set<std::uint64_t>& GetBlacklistUids();  // live set, GUI thread
    bool IsUidInBlacklist(std::uint64_t uid) const;
    bool AddBlacklistUid(Arg<std::uint64_t> uid);     // always saves
    bool RemoveBlacklistUid(Arg<std::uint64_t> uid);  // always saves

    // ---- per-viewer welcome texts ----
    std::unordered_map<std::uint64_t, std::string>& GetUidEntryNoticeWords();  // live map, GUI thread
    std::string GetWordByUid(std::uint64_t uid) const;
    bool AddWordByUid(Arg<std::uint64_t> uid, const std::string& word);  // false: refused
    void RemoveWordByUid(Arg<std::uint64_t> uid);

    // ---- timed danmaku (the queue's timers are armed by the caller) ----
    std::map<std::int32_t, TimedDanmuku>& GetTimedDanmukus();        // live map, GUI thread
    std::map<std::int32_t, TimedDanmuku> CopyTimedDanmukus() const;  // copy taken under the lock, any thread
    std::optional<TimedDanmuku> GetTimedDanmuku(std::int32_t id) const;
    std::int32_t AddTimedDanmuku(Arg<std::uint32_t> minutes, const std::vector<std::string>& contents);  // 0: refused
    bool AddTimedDanmukuContent(Arg<std::int32_t> id, const std::string& text);
    bool UpdateTimedDanmukuContent(Arg<std::int32_t> id, std::uint64_t index, const std::string& text);
    bool RemoveTimedDanmukuContent(Arg<std::int32_t> id, std::uint64_t index);
    bool UpdateTimedDanmukuMinutes(Arg<std::int32_t> id, std::uint32_t minutes);
    bool RemoveTimedDanmuku(Arg<std::int32_t> id);

    // ---- run-time state (never saved) ----
    // The welcome pause (a lottery, a red pocket): a pause belongs to the
    // robot run it was set in and is over for every reader once that run
    // ends (停止, its own end, a room switch, the next start), also when no
    // draw end came; any pause ends by itself after 1500 s on the steady
    // clock (with a WARNING). A second pause keeps the first one's start.
    bool IsWelcomePaused();
    // A pause or its end of no run: the pause then lasts until an end or
    // the 1500 s.
    void SetWelcomePaused(bool paused);
    // A pause or its end asked by the work of `run`: no run, or one that has
    // already ended, changes nothing (false). An end ends whichever pause is
    // in force.
    bool SetWelcomePaused(bool paused, std::shared_ptr<const RunScope> run);
    // The PK state: a battle belongs to the robot run it started in
    // (StartPK) and is over for every reader once that run ends (停止, its
    // own end, a room switch, the next start), also when no PK end came.
    // A battle set without a run (SetIsPKing) lasts until the PK end.
    bool IsPKing() const;
    void SetIsPKing(bool value);  // the battle then belongs to no run
    void SetPKOpponentAudienceUids(const std::unordered_set<std::uint64_t>& uids);
    bool IsPKOpponentAudience(std::uint64_t uid) const;
    void ClearPKOpponentAudienceUids();
    // A battle of `run` against the room of `audience`, whose start message
    // came at `startedAt` (steady clock): flag, audience and run replaced at
    // once. No run, one that has already ended, or a PK end that came after
    // `startedAt` (while the battle's opponent was still being fetched)
    // starts none.
    void StartPK(std::shared_ptr<const RunScope> run, std::unordered_set<std::uint64_t> audience,
                 std::chrono::steady_clock::time_point startedAt);
    // The PK end, now: flag off, audience empty, the battle's run let go.
    void EndPK();

    // Whether `text` fits the bound of a settings text; a WARNING when not.
    static bool FitsSettingText(const std::string& text);

    // ---- forwarded to BilibiliConfig (no lock of this store) ----
    std::uint32_t GetBilibiliDanmuMaxCharLimit() const;
    void SetBilibiliDanmuMaxCharLimit(Arg<std::int32_t> limit);  // always saves
    std::uint64_t GetRoomId() const;
    // Always saves. A room set here is only shown: it is chosen once the
    // user connects to it (MarkRoomIdChosen); until then the room chosen
    // before stays the one saved as chosen.
    void SetRoomId(Arg<std::uint64_t> roomId);
    // Whether the stored room is the one the user chose (connected to, or
    // named by a document: see SettingsDocument); the built-in default room
    // never is by itself.
    bool IsRoomIdChosen() const;
    // The user connects to the stored room: it is the chosen room from now
    // on (the default room included); saves when that is new.
    void MarkRoomIdChosen(std::source_location caller = std::source_location::current());
    // Shows `room`, which the account's settings row names, as the room while
    // the settings themselves are not read yet (never saved; their apply
    // replaces it). Settings thread.
    void ShowStoredRoom(std::uint64_t room);
    // The room the window may show as the streamer's: GetRoomId once the
    // account's settings are read; before, the one ShowStoredRoom showed
    // while it is still shown; else 0 (the built-in default is no one's).
    std::uint64_t GetKnownRoomId() const;
    std::uint64_t GetRobotUID() const;
    std::string GetRobotUname() const;
    std::string GetRobotFace() const;
    std::uint64_t GetLiveAnchorUID() const;
    bool IsLogined() const;

    static std::string GetConfigFilePath() { return "configure.json"; }
    static std::string GetCookieFilePath() { return "bili_cookie"; }

    // ---- the settings document ----
    // The current document as compact UTF-8 text, keys ascending.
    std::string BuildDocument() const;
    // True while the store holds a provisional document (SettingsDocument.h):
    // saves then store the row but never upload, and no code is registered.
    bool IsProvisional() const;
    // After the answers posted so far (a document's apply waits its turn):
    // stores the document (history database, row of the robot uid) and
    // uploads it (a provisional one is only stored), each only when it
    // differs, time stamp aside, from the one last stored or sent since the
    // load; a failed upload is made again by the next call, a text the file
    // refused (its write failed for good) only once another text was handed
    // over (an edit's): saves of the same text do not hand it again. Neither
    // waits: a held row waits in the file's writer (reads of the row see it);
    // uploads leave one at a time, a later save replacing the account's one
    // waiting. Only the document LoadSettings loaded in this run for the
    // logged-in account is saved, else the result is false. "Always saves"
    // means this call is made. `written` runs on the file's writer once the
    // row holds the text.
    bool SaveToJson(std::function<void()> written = {}, std::source_location caller = std::source_location::current());
    // The quit's save: as SaveToJson, and a text the history file refused is
    // handed to its writer once more (the file may take it by now: disk
    // space freed), where a save of the same text otherwise waits for an edit.
    bool SaveAtTheQuit(std::source_location caller = std::source_location::current());
    // Applies a parsed document over the current values; false when a JSON
    // error ended the apply (keys applied before it keep their values).
    bool LoadFromJson(const nlohmann::json& document, std::source_location caller = std::source_location::current());
    // `before` and `after` run around every apply of a document (LoadFromJson,
    // LoadSettings, a maker's late copy), failed ones included, without the
    // lock held: the window's list models, which read the live lists, reset
    // across it. Every apply runs on the settings thread.
    void AddReloadHooks(std::function<void()> before, std::function<void()> after);

    // Whether the logged-in account's own settings are read in this run. Until
    // they are, the store holds the built-in defaults (or another account's
    // settings), which are no values of the streamer's: the window shows
    // none of them and makes no edit on them (SettingsManager asks here).
    // Held: not read, and the read of the account's row waits for another
    // program's hold on the history file. Settings thread.
    enum class SettingsState { Read, NotRead, Held };
    SettingsState GetSettingsState() const;
    // `changed` runs on the settings thread after this state or the edits'
    // state below may have changed (an apply, a read meeting another
    // program's hold, a settings row written).
    void AddStateHook(std::function<void()> changed);

    // What became of the edits made to the account's settings since they
    // were read (the quit asks): in the row (or none made), handed to the
    // history file's writer and not written yet (another program holds the
    // file: lost if it still does when the program ends), or not stored at
    // all (the settings are not the account's own, its row is left alone
    // for the run, or the file refused the text: full, read-only, broken).
    // Settings thread.
    enum class EditsState { Stored, Waiting, NotStored };
    EditsState GetEditsState() const;
    // Whether the edits are not stored because the history file refused
    // their text (its write failed for good, not for another program's
    // lock). Settings thread.
    bool IsEditsRefused() const;
    // Whether a document applied since the last call had texts past their
    // bound, applied cut (the window says so once). Settings thread.
    bool TakeTextsCut();
    // Finds and applies the robot account's document at start-up and after a
    // login (SettingsPersistence::Load), from the defaults, so that nothing
    // of a previous account stays; members not applied have the text kept
    // aside. A document without a code registers one in the background (not
    // waited for), kept once the maker took it; a code of the wrong type
    // registers nothing and is written back as it was. A provisional
    // document's late maker's answer is used, when it comes, while the store
    // still holds it: a copy takes over as a load does unless the document
    // was edited since (the edits stay, provisional); "no copy" makes the
    // document, as it is then, the account's: it is saved and uploaded.
    bool LoadSettings(std::source_location caller = std::source_location::current());
    // LoadSettings in its two steps: ReadSettings reads the row now (it
    // never waits for another program's lock) and waits for the maker (any
    // thread but the window's); ApplySettings applies what a read found on
    // the settings thread (nothing, false, when the row was behind another
    // program's lock: the state then says Held). Values set before the
    // account's settings are read are no values of the streamer's: the
    // settings read replace them, and none is stored over the row.
    LoadedSettings ReadSettings() const;
    bool ApplySettings(const LoadedSettings& loaded, std::source_location caller = std::source_location::current());
    // The read of `uid`'s row queued to the history file's writer met another
    // program's hold on the file (DataBase::ReadConfig tells it, once): Held
    // until its settings are applied. Any thread.
    void TellReadHeld(std::uint64_t uid);

private:
    template <typename T>
    T Read(const T Config::*field) const;
    template <typename T>
    void Write(T Config::*field, T value);  // without a save
    // Makes `edit` under the lock and saves when it returns true (changed).
    template <typename Edit>
    bool Change(const std::source_location& caller, Edit edit);
    template <typename T>
    void WriteAndSave(T Config::*field, const Arg<T>& value);
    // `edit` of the timed danmaku `id` (none: logged, false), as Change.
    bool ChangeTimedDanmuku(const Arg<std::int32_t>& id, const std::function<bool(TimedDanmuku&)>& edit);
    bool SetRequiredOpenAIText(std::string OpenAIConfig::*field, const Arg<std::string>& text, const char* refusal);

    // LoadFromJson and LoadSettings: the apply and the steps after it.
    // `loaded`, from LoadSettings, makes the apply start from the defaults and
    // names the account and the text the document was read from. `rowText`,
    // when given with `loaded`, is stored in the row with the apply.
    bool Apply(const nlohmann::json& document, const LoadedSettings* loaded, const std::string* rowText,
               const std::source_location& caller);
    // The maker's late answer `answer` for the provisional document of `uid`.
    void ApplyLateCopy(std::uint64_t uid, const std::weak_ptr<PendingMakersCopy>& answer,
                       const std::string& provisionalText, const MakersCopy& copy);

    // A code registration waits its turn in `registrations_`; by its turn it
    // registers nothing (false) unless the account is still logged in and
    // loaded (MayRegisterCode) and, with `onlyIfMissing`, still has no code.
    struct Registration {
        std::uint64_t uid = 0;
        std::function<void(bool kept)> done;
        bool onlyIfMissing = false;
    };
    void RegisterMissingCodeInBackground();
    void RegisterInBackground(std::uint64_t uid, std::function<void(bool kept)> done, bool onlyIfMissing = false);
    void StartRegistration();
    void OnRegistered(const std::optional<std::string>& code);
    bool CodeMissing() const;                       // the store has no code of its own for the account
    bool MayRegisterCode(std::uint64_t uid) const;  // logs why not
    bool KeepRegisteredCode(std::uint64_t uid, const std::string& code);  // and saves it

    // `content` is the text without its stamp.
    struct Upload {
        std::uint64_t uid = 0;
        std::string text;
        std::string content;
    };
    void SendUpload(const Upload& upload);
    void OnUploaded(const std::string& content, bool taken);
    std::string PickRandom(const std::vector<std::string> Config::*list, const char* fallback) const;

    // Builds and applies the document from and to the fields below.
    friend class SettingsDocument;

    mutable std::shared_mutex mutex_;

    // The document's simple keys, in load order. Their initial values are
    // in the key table of SettingsDocument.cpp; the constructor sets them.
    std::uint8_t danmuLength_;
    bool canPKNotice_;
    bool canComeAroundNotice_;
    bool canSignIn_;
    bool canGuardNotice_;
    bool canThanksGift_;
    bool canThanksBlindBox_;
    bool enableGiftSpecialEffects_;
    bool canSuperChatNotice_;
    std::uint8_t thanksGiftTimeout_;
    bool canDrawByLot_;
    std::vector<std::string> drawByLotList_;
    bool canEntryNotice_;
    std::vector<std::string> normalEntryNoticeList_;
    std::vector<std::string> guardEntryNoticeList_;
    std::uint32_t wealthLevelLimit_;
    std::uint32_t medalLevelLimit_;
    bool canThanksFocus_;
    std::string thanksFocusNotice_;
    bool canThanksShare_;
    std::string thanksShareNotice_;
    std::int32_t minShowGiftValue_;
    bool isGiftMergeEnabled_;
    float giftScrollSpeed_;
    std::uint32_t giftExpirationTime_;
    bool isGiftSortByValue_;
    std::string robotAuthorizationCode_;
    std::string liveAnchorAuthorizationCode_;

    // The document's other keys.
    OpenAIConfig openAIConfig_;
    std::unordered_map<std::uint64_t, std::string> uidEntryNoticeMap_;
    std::map<std::int32_t, TimedDanmuku> timedDanmukus_;
    std::int32_t lastTimedDanmukuId_ = 0;  // ids are never reused while the program runs
    std::set<std::uint64_t> blacklistUids_;
    std::uint64_t chosenRoomId_ = 0;  // the room last chosen, 0 none; the room shown is BilibiliConfig's
    bool provisional_ = false;        // the document carries the provisional mark
    // "robotAuthorizationCode" as the loaded document had it when it was no
    // text (robotAuthorizationCode_ then empty): saved back unchanged, never
    // replaced by a new code.
    std::optional<nlohmann::json> unreadRobotCode_;
    // The account whose document LoadSettings applied last in this run; 0
    // before. Saves and code registrations are only for this account.
    std::uint64_t documentUid_ = 0;
    // The account whose settings read waits for another program's hold on
    // the history file (SettingsState::Held); 0 none.
    std::uint64_t heldReadUid_ = 0;
    // The room ShowStoredRoom showed before the settings were read; 0 none.
    std::uint64_t storedRoomShown_ = 0;
    // A document applied since TakeTextsCut last answered had texts cut.
    bool textsCutUntold_ = false;
    // The maker's answer the document loaded last still waits for (a
    // provisional row's late copy), none when it waits for none: each load
    // replaces it, so an answer for an earlier load finds another. The
    // document as built right after the load (before the first load: as
    // made or last applied), to tell whether it was edited since.
    std::shared_ptr<PendingMakersCopy> awaitedCopy_;
    std::string loadedText_;

    // The settings thread and the steps posted to it, shared with the work
    // the store hands to other threads.
    const std::thread::id owner_;
    const std::shared_ptr<BlockingDeque<SettingsStep>> posted_;

    // The settings thread's own state. The content last written to the row
    // and last handed to the upload queue (cleared when that upload failed),
    // since the load. A row text counts as stored only once written and while
    // no load or other row text came after it (`rowTurn_` counts both), so a
    // save that undoes an edit still waiting for the lock writes it again.
    std::string storedContent_;
    std::string uploadedContent_;
    // What the row holds (the loaded document until a save's text is
    // written), and the text last handed to the row's writer while it is
    // not written yet (empty when none waits): GetEditsState.
    std::string rowContent_;
    std::string waitingContent_;
    // The text the file refused last (its write failed for good), until
    // another text is handed over or another document loaded: not handed
    // over again meanwhile.
    std::string refusedContent_;
    std::uint64_t rowTurn_ = 0;
    // The upload queue: one upload out at a time, so that the maker takes
    // the documents in the order they were saved; one waiting per account.
    bool uploadOut_ = false;
    std::vector<Upload> waitingUploads_;
    // The code registrations asked for; the first is out when so marked.
    std::deque<Registration> registrations_;
    bool registrationOut_ = false;

    HookList<void()> beforeReload_;
    HookList<void()> afterReload_;
    HookList<void()> stateChanged_;
    // The read of `uid`'s row waits for another program's hold, until its
    // settings are applied.
    void MarkReadHeld(std::uint64_t uid);

    // Run-time state, never saved.
    bool specialEffectsBeTransparent_ = false;
    bool specialEffectsTipShow_ = true;
    bool welcomePaused_ = false;
    std::chrono::steady_clock::time_point welcomePauseStart_;
    // The run the welcome pause belongs to; none for a pause of no run. Read under mutex_.
    std::shared_ptr<const RunScope> welcomePauseRun_;
    // Whether a pause is in force, ending one that its run or the 1500 s
    // ended (logged); mutex_ held exclusively.
    bool WelcomePauseHolds();
    void ChangeWelcomePause(bool paused, std::shared_ptr<const RunScope> run);  // mutex_ held exclusively
    bool isPKing_ = false;
    std::unordered_set<std::uint64_t> pkOpponentAudience_;
    // The run the battle belongs to; none for a battle of no run. Read under mutex_.
    std::shared_ptr<const RunScope> pkRun_;
    // When the last PK end came: a battle whose start came before it is over.
    std::chrono::steady_clock::time_point pkEndedAt_{};
    bool PKGoesOn() const { return !pkRun_ || pkRun_->GoesOn(); }  // mutex_ held
};
