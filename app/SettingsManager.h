#pragma once

// The window's one entry point to the settings. Keeps no state of the
// settings (only whether the log notice below was shown): every call
// forwards to the settings store (which saves and uploads the document as
// each setter documents), to the gift overlay's server (the four overlay
// settings are pushed to every open overlay page on every call), or hands
// out a new list model over one of the store's lists. Also answers a few
// questions that are not settings (version, robot account, overlay
// addresses, clipboard). GUI thread only. Every apply of a settings
// document is announced by settingsReloaded.

#include "BlacklistUids.h"
#include "GiftDisplayAddressModel.h"
#include "SettingComboModel.h"
#include "TimedDanmukusModel.h"
#include "UidEntryNoticeWords.h"

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <string>

class QJSEngine;
class QQmlEngine;

class SettingsManager : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // A new robot code is being registered (FreshRobotAuthorizationCode).
    Q_PROPERTY(bool robotAuthorizationCodeRegistering READ IsRobotAuthorizationCodeRegistering NOTIFY
                   robotAuthorizationCodeRegisteringChanged)
    // Whether the logged-in account's own settings are read (the store's
    // state, Config::GetSettingsState). Until they are, the store holds no
    // values of the streamer's: the pages that show settings wait, every
    // edit below is refused (MayEdit) and the room is not connected to.
    Q_PROPERTY(bool settingsRead READ IsSettingsRead NOTIFY settingsStateChanged)
    // What the window says meanwhile (kReadingSettings, kSettingsHeld); empty once read.
    Q_PROPERTY(QString settingsNotice READ SettingsNotice NOTIFY settingsStateChanged)
public:
    static constexpr const char* kReadingSettings = "正在读取设置…";
    static constexpr const char* kSettingsHeld = "正在读取设置…（另一个程序正占用历史记录文件）";
    // The process-wide facade: created on the first call without a parent,
    // owned by the GUI thread, never deleted; the QML engine must not own it.
    static SettingsManager* Instance();
    // QML's singleton provider: the same object.
    static SettingsManager* create(QQmlEngine* engine, QJSEngine* scriptEngine);

    // Debug-only tools of the window stay hidden.
    Q_INVOKABLE bool IsDebug() const;

    // Saved on every call, changed or not (the store writes and uploads a
    // document only when it changed).
    Q_INVOKABLE int GetBilibiliDanmuMaxCharLimit() const;
    Q_INVOKABLE void SetBilibiliDanmuMaxCharLimit(int bilibiliDanmuMaxCharLimit);
    // The room the window may show as the streamer's: the settings' room,
    // or before they are read the room the account's row names when it could
    // be read ahead; 0 when none is known yet.
    Q_INVOKABLE quint64 GetRoomId() const;
    // Room 0 does not exist and is refused; any other id is saved on every
    // call (a room only typed in leaves the document unchanged).
    Q_INVOKABLE void SetRoomId(quint64 id);
    // The user connects to the stored room: it counts as chosen from now on,
    // the default room included (saved when that is new).
    Q_INVOKABLE void MarkRoomIdChosen();
    Q_INVOKABLE quint8 GetDanmuLength() const;

    // The setters below save only a changed value unless they say otherwise.
    Q_INVOKABLE bool CanPKNotice() const;
    Q_INVOKABLE void SetCanPKNotice(bool canPK);
    Q_INVOKABLE bool CanComeAroundNotice() const;
    Q_INVOKABLE void SetCanComeAroundNotice(bool canComeAroundNotice);
    Q_INVOKABLE bool CanSignIn() const;
    Q_INVOKABLE void SetCanSignIn(bool signIn);
    Q_INVOKABLE bool CanGuardNotice() const;
    Q_INVOKABLE void SetCanGuardNotice(bool canGuard);
    Q_INVOKABLE quint32 GetWealthLevelLimit() const;
    Q_INVOKABLE void SetWealthLevelLimit(quint32 level);
    Q_INVOKABLE quint32 GetMedalLevelLimit() const;
    Q_INVOKABLE void SetMedalLevelLimit(quint32 level);
    Q_INVOKABLE bool CanThanksGift() const;
    Q_INVOKABLE void SetCanThanksGift(bool canThanksGift);
    // Not saved by itself: written with the next save of any setting.
    Q_INVOKABLE bool EnableGiftSpecialEffects() const;
    Q_INVOKABLE void SetEnableGiftSpecialEffects(bool enable);
    // Memory only, never saved.
    Q_INVOKABLE bool GetSpecialEffectsBeTransparent() const;
    Q_INVOKABLE void SpecialEffectsBeTransparent(bool specialEffectsBeTransparent);
    Q_INVOKABLE bool EnableSpecialEffectsTipShow() const;
    Q_INVOKABLE void SpecialEffectsTipShow(bool specialEffectsTipShow);
    Q_INVOKABLE bool CanThanksBlindBox() const;
    Q_INVOKABLE void SetCanThanksBlindBox(bool canThanksBlindBox);
    Q_INVOKABLE bool CanSuperChatNotice() const;
    Q_INVOKABLE void SetCanSuperChatNotice(bool canSuperChat);
    Q_INVOKABLE quint8 GetThanksGiftTimeout() const;  // seconds
    Q_INVOKABLE void SetThanksGiftTimeout(quint8 timeout);
    Q_INVOKABLE bool CanDrawByLot() const;
    Q_INVOKABLE void SetCanDrawByLot(bool canDrawByLot);
    Q_INVOKABLE bool CanThanksFocus() const;
    Q_INVOKABLE void SetCanThanksFocus(bool canThanksFocus);
    Q_INVOKABLE QString GetThanksFocusWord() const;
    Q_INVOKABLE void SetThanksFocusWord(QString thanksFocusWord);
    Q_INVOKABLE bool CanThanksShare() const;
    Q_INVOKABLE void SetCanThanksShare(bool canThanksShare);
    Q_INVOKABLE QString GetThanksShareWord() const;
    Q_INVOKABLE void SetThanksShareWord(QString thanksShareWord);
    Q_INVOKABLE bool CanEntryNotice() const;
    Q_INVOKABLE void SetCanEntryNotice(bool canEntryNotice);
    Q_INVOKABLE bool GetIsOpenAIEnable() const;
    Q_INVOKABLE void SetIsOpenAIEnable(bool enable);
    // The store refuses an empty wake word or prompt.
    Q_INVOKABLE QString GetOpenAIWakeWord() const;
    Q_INVOKABLE void SetOpenAIWakeWord(QString wakeWord);
    Q_INVOKABLE QString GetOpenAISystemPrompt() const;
    Q_INVOKABLE void SetOpenAISystemPrompt(QString systemPrompt);

    // New models without a parent (the caller owns them), bound to the
    // store's lists.
    Q_INVOKABLE SettingComboModel* GetNormalEntryNoticeWords();
    Q_INVOKABLE SettingComboModel* GetGuardEntryNoticeWords();
    Q_INVOKABLE SettingComboModel* GetDrawByLotWords();

    Q_INVOKABLE QString GetRobotAuthorizationCode() const;
    // Starts registering a new code for the robot's own room; the room's
    // lookup and the maker's server are waited for off this thread.
    // False when none can start now (the settings are not the account's, are
    // provisional, or a registration is already out): the old code stays.
    // Otherwise true; robotAuthorizationCodeFreshed then tells whether the
    // new code was registered and saved (GetRobotAuthorizationCode gives it)
    // or dropped (the old code stays).
    Q_INVOKABLE bool FreshRobotAuthorizationCode();
    bool IsRobotAuthorizationCodeRegistering() const { return codeRegistering_; }
    // The system clipboard (not the selection); nothing without one.
    Q_INVOKABLE void CopyToClipboard(QString text);
    Q_INVOKABLE QString GetLiveAnchorAuthorizationCode() const;
    Q_INVOKABLE bool SetLiveAnchorAuthorizationCode(QString code);  // always saves
    // The setting does not exist: always false, and the setter does nothing.
    Q_INVOKABLE bool EnableAtWelcome() const;
    Q_INVOKABLE void SetEnableAtWelcome(bool enable);

    // The gift overlay.
    Q_INVOKABLE quint16 GetGiftDisplayServerPort() const;  // 0 when not listening
    // A new address list, child of this facade.
    Q_INVOKABLE GiftDisplayAddressModel* GetGiftDisplayAddresses();
    // Shows a gift from `uid` on every overlay page, framed as guard level 2.
    // Uids cross into QML as decimal text (UidFromQml.h): other text shows nothing.
    Q_INVOKABLE void TestBroadcastGift(const QString& uid, quint32 giftId, int count);
    Q_INVOKABLE int GetMinShowGiftValue() const;  // whole yuan
    Q_INVOKABLE void SetMinShowGiftValue(int minShowGiftValueParam);
    // The four overlay settings: saved on change, sent to the pages on every call.
    Q_INVOKABLE bool GetIsGiftMergeEnabled() const;
    Q_INVOKABLE void SetIsGiftMergeEnabled(bool enable);
    Q_INVOKABLE float GetGiftScrollSpeed() const;
    // A speed that is not a finite number is refused.
    Q_INVOKABLE void SetGiftScrollSpeed(float speed);
    Q_INVOKABLE int GetGiftExpirationTime() const;  // hours, 0 = never
    // A negative number of hours is refused.
    Q_INVOKABLE void SetGiftExpirationTime(int hours);
    Q_INVOKABLE bool GetIsGiftSortByValue() const;
    Q_INVOKABLE void SetIsGiftSortByValue(bool sortByValue);

    // New models without a parent (the caller owns them).
    Q_INVOKABLE UidEntryNoticeWords* GetUidEntryNoticeWords();
    Q_INVOKABLE TimedDanmukusModel* GetTimedDanmukusModel();
    Q_INVOKABLE BlacklistUids* GetBlacklistUidsModel();
    // Adding and removing always save; text that is no uid is refused (false).
    Q_INVOKABLE bool IsUidInBlacklist(const QString& uid) const;
    Q_INVOKABLE bool AddBlacklistUid(const QString& uid);
    Q_INVOKABLE bool RemoveBlacklistUid(const QString& uid);

    Q_INVOKABLE QString GetVersion() const;
    // The robot account as the platform last reported it.
    Q_INVOKABLE QString GetRobotUID() const;  // decimal text
    Q_INVOKABLE QString GetRobotUname() const;
    Q_INVOKABLE QUrl GetRobotFace() const;
    Q_INVOKABLE bool IsLogined() const;
    // Does nothing.
    Q_INVOKABLE void resetToDefaults();
    // Why this run writes no log file (Logger::WhyNoFile), the first time it
    // is asked in the run: "text", the window's sentence naming the file,
    // and "reason", the system's reason in a line of its own. Empty after
    // that, and when the run has its file.
    Q_INVOKABLE QVariantMap TakeLogFileNotice();

    // What the window is told of a settings text refused for its length
    // (word joiners keep 字节 and 汉字 on one line wherever the dialog wraps).
    static constexpr const char* kTextTooLong =
        "文字过长，未保存：每段文字最多 4096 字\u2060节（约 1300 个汉\u2060字）";
    // Whether `text` fits the bound of a settings text (a page whose own
    // refusal would say something else leaves the telling to the main page).
    Q_INVOKABLE bool FitsSettingText(const QString& text) const;
    // Said once after a settings document was applied with texts cut to
    // the bound (read from the row or the maker's copy); empty otherwise.
    static constexpr const char* kTextsCut =
        "读取的设置中有文字超过 4096 字\u2060节，已截短保存（每段文字最多约 1300 个汉\u2060字）";
    Q_INVOKABLE QString TakeTextsCutNotice();

    // Whether the window may edit the settings now (the account's own are
    // read); logs the refusal. The facade's setters and the list models ask.
    static bool MayEdit();
    bool IsSettingsRead() const;
    QString SettingsNotice() const;

    // What the window says when it is closed with edits not in the settings
    // row (Config::GetEditsState, after handing over what waits unsaved);
    // empty when they all are.
    static constexpr const char* kEditsWaiting =
        "另一个程序正占用历史记录文件，设置的修改还没有存入。\n现在退出，这些修改将丢失。";
    static constexpr const char* kEditsNotStored = "设置的修改没能保存到历史记录文件。\n现在退出，这些修改将丢失。";
    Q_INVOKABLE QString UnstoredEditsNotice();
    // Says so (settingTextRefused) when `text`, refused by the store, is
    // past the bound of a settings text; the window's models call it too.
    static void TellIfTooLong(const std::string& text);

signals:
    void robotAuthorizationCodeRegisteringChanged();
    void settingsStateChanged();
    // The store applied a settings document (Config::AddReloadHooks): a
    // load, a login's or the maker's copy that took over provisional
    // settings. Every value the pages show may have changed; a page shown
    // reads them again (MainPage creates the shown page anew). The open
    // overlay pages have been sent the four overlay settings before.
    void settingsReloaded();
    void robotAuthorizationCodeFreshed(bool registered);
    // A text typed into the window was not saved (kTextTooLong); the main
    // page shows `message`.
    void settingTextRefused(const QString& message);

private:
    explicit SettingsManager(QObject* parent = nullptr);
    void OnRobotAuthorizationCodeFreshed(bool registered);

    bool codeRegistering_ = false;
    bool logFileNoticeTaken_ = false;
};
