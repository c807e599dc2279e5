#include "SettingsManager.h"

#include "AppThread.h"
#include "BlacklistUids.h"
#include "Config.h"
#include "GiftDisplayAddressModel.h"
#include "GiftDisplayServer.h"
#include "LogFileProblem.h"
#include "Logger.h"
#include "SettingComboModel.h"
#include "SettingsReloadNotice.h"
#include "TextBound.h"
#include "TimedDanmukusModel.h"
#include "UidEntryNoticeWords.h"
#include "UidFromQml.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMetaObject>
#include <QPointer>
#include <QQmlEngine>

#include <cmath>
#include <limits>
#include <utility>

namespace {

Config& Store() { return Config::GetInstance(); }

QString Text(const std::string& utf8) { return QString::fromStdString(utf8); }

// QML numbers of the store's unsigned settings; values above int's range show as its largest.
int ToQmlInt(std::uint32_t value)
{
    return value > static_cast<std::uint32_t>(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                                               : static_cast<int>(value);
}

SettingComboModel* BoundTo(std::vector<std::string>& list)
{
    auto* model = new SettingComboModel();
    model->setItems(&list);
    return model;
}

}  // namespace

SettingsManager* SettingsManager::Instance()
{
    static SettingsManager* instance = [] {
        auto* created = OnAppThread(new SettingsManager());
        // Handed to QML as a singleton: the engine must never delete it.
        QQmlEngine::setObjectOwnership(created, QQmlEngine::CppOwnership);
        return created;
    }();
    return instance;
}

SettingsManager* SettingsManager::create(QQmlEngine*, QJSEngine*) { return Instance(); }

SettingsManager::SettingsManager(QObject* parent) : QObject(parent)
{
    // Every apply of a settings document (a load, a login's, the maker's
    // copy taking over) is announced on this thread: to the window's pages,
    // and to the open overlay pages, which show four of the settings.
    connect(&SettingsReloadNotice::Instance(), &SettingsReloadNotice::reloaded, this, [this] {
        auto& overlay = GiftDisplayServer::Instance();
        overlay.BroadcastMergeMode(Store().GetIsGiftMergeEnabled());
        overlay.BroadcastScrollSpeed(static_cast<double>(Store().GetGiftScrollSpeed()));
        overlay.BroadcastGiftExpirationTime(Store().GetGiftExpirationTime());
        overlay.BroadcastSortMode(Store().GetIsGiftSortByValue());
        emit settingsReloaded();
    });
    // Whether the account's settings are read, and why not, is the store's:
    // asked anew at each change it announces (on the settings thread, this one).
    Store().AddStateHook([this] { emit settingsStateChanged(); });
}

bool SettingsManager::IsSettingsRead() const { return Store().GetSettingsState() == Config::SettingsState::Read; }

QString SettingsManager::SettingsNotice() const
{
    switch (Store().GetSettingsState()) {
    case Config::SettingsState::Read: return {};
    case Config::SettingsState::NotRead: return QString::fromUtf8(kReadingSettings);
    case Config::SettingsState::Held: return QString::fromUtf8(kSettingsHeld);
    }
    return {};
}

bool SettingsManager::MayEdit()
{
    if (Store().GetSettingsState() == Config::SettingsState::Read) return true;
    LOG_WARNING("The account's settings are not read yet: the change is not made");
    return false;
}

QString SettingsManager::UnstoredEditsNotice()
{
    // What waits unsaved (a value that saves only with the next change) is
    // handed to the row first, as the quit's save would.
    if (IsSettingsRead()) Store().SaveToJson();
    switch (Store().GetEditsState()) {
    case Config::EditsState::Stored: return {};
    case Config::EditsState::Waiting: return QString::fromUtf8(kEditsWaiting);
    case Config::EditsState::NotStored: return QString::fromUtf8(kEditsNotStored);
    }
    return {};
}

QString SettingsManager::TakeTextsCutNotice()
{
    return Store().TakeTextsCut() ? QString::fromUtf8(kTextsCut) : QString();
}

bool SettingsManager::FitsSettingText(const QString& text) const { return TextBound::FitsSetting(text.toStdString()); }

bool SettingsManager::IsDebug() const { return false; }

// ---- room and danmaku length ----

int SettingsManager::GetBilibiliDanmuMaxCharLimit() const { return ToQmlInt(Store().GetBilibiliDanmuMaxCharLimit()); }

void SettingsManager::SetBilibiliDanmuMaxCharLimit(int bilibiliDanmuMaxCharLimit)
{
    if (MayEdit()) Store().SetBilibiliDanmuMaxCharLimit(bilibiliDanmuMaxCharLimit);
}

quint64 SettingsManager::GetRoomId() const { return Store().GetKnownRoomId(); }

void SettingsManager::SetRoomId(quint64 id)
{
    if (id == 0) {
        LOG_WARNING("Invalid room id: {}", id);
        return;
    }
    if (MayEdit()) Store().SetRoomId(id);
}

void SettingsManager::MarkRoomIdChosen()
{
    if (MayEdit()) Store().MarkRoomIdChosen();
}

quint8 SettingsManager::GetDanmuLength() const { return Store().GetDanmuLength(); }

// ---- switches, levels and texts ----

bool SettingsManager::CanPKNotice() const { return Store().CanPKNotice(); }
void SettingsManager::SetCanPKNotice(bool canPK)
{
    if (MayEdit()) Store().SetCanPKNotice(canPK);
}
bool SettingsManager::CanComeAroundNotice() const { return Store().CanComeAroundNotice(); }
void SettingsManager::SetCanComeAroundNotice(bool canComeAroundNotice)
{
    if (MayEdit()) Store().SetCanComeAroundNotice(canComeAroundNotice);
}
bool SettingsManager::CanSignIn() const { return Store().CanSignIn(); }
void SettingsManager::SetCanSignIn(bool signIn)
{
    if (MayEdit()) Store().SetCanSignIn(signIn);
}
bool SettingsManager::CanGuardNotice() const { return Store().CanGuardNotice(); }
void SettingsManager::SetCanGuardNotice(bool canGuard)
{
    if (MayEdit()) Store().SetCanGuardNotice(canGuard);
}
quint32 SettingsManager::GetWealthLevelLimit() const { return Store().GetWealthLevelLimit(); }
void SettingsManager::SetWealthLevelLimit(quint32 level)
{
    if (MayEdit()) Store().SetWealthLevelLimit(level);
}
quint32 SettingsManager::GetMedalLevelLimit() const { return Store().GetMedalLevelLimit(); }
void SettingsManager::SetMedalLevelLimit(quint32 level)
{
    if (MayEdit()) Store().SetMedalLevelLimit(level);
}
bool SettingsManager::CanThanksGift() const { return Store().CanThanksGift(); }
void SettingsManager::SetCanThanksGift(bool canThanksGift)
{
    if (MayEdit()) Store().SetCanThanksGift(canThanksGift);
}
bool SettingsManager::EnableGiftSpecialEffects() const { return Store().EnableGiftSpecialEffects(); }
void SettingsManager::SetEnableGiftSpecialEffects(bool enable)
{
    if (MayEdit()) Store().SetEnableGiftSpecialEffects(enable);
}
bool SettingsManager::GetSpecialEffectsBeTransparent() const { return Store().GetSpecialEffectsBeTransparent(); }
void SettingsManager::SpecialEffectsBeTransparent(bool specialEffectsBeTransparent)
{
    Store().SetSpecialEffectsBeTransparent(specialEffectsBeTransparent);
}
bool SettingsManager::EnableSpecialEffectsTipShow() const { return Store().EnableSpecialEffectsTipShow(); }
void SettingsManager::SpecialEffectsTipShow(bool specialEffectsTipShow)
{
    Store().SetSpecialEffectsTipShow(specialEffectsTipShow);
}
bool SettingsManager::CanThanksBlindBox() const { return Store().CanThanksBlindBox(); }
void SettingsManager::SetCanThanksBlindBox(bool canThanksBlindBox)
{
    if (MayEdit()) Store().SetCanThanksBlindBox(canThanksBlindBox);
}
bool SettingsManager::CanSuperChatNotice() const { return Store().CanSuperChatNotice(); }
void SettingsManager::SetCanSuperChatNotice(bool canSuperChat)
{
    if (MayEdit()) Store().SetCanSuperChatNotice(canSuperChat);
}
quint8 SettingsManager::GetThanksGiftTimeout() const { return Store().GetThanksGiftTimeout(); }
void SettingsManager::SetThanksGiftTimeout(quint8 timeout)
{
    if (MayEdit()) Store().SetThanksGiftTimeout(timeout);
}
bool SettingsManager::CanDrawByLot() const { return Store().CanDrawByLot(); }
void SettingsManager::SetCanDrawByLot(bool canDrawByLot)
{
    if (MayEdit()) Store().SetCanDrawByLot(canDrawByLot);
}
bool SettingsManager::CanThanksFocus() const { return Store().CanThanksFocus(); }
void SettingsManager::SetCanThanksFocus(bool canThanksFocus)
{
    if (MayEdit()) Store().SetCanThanksFocus(canThanksFocus);
}
QString SettingsManager::GetThanksFocusWord() const { return Text(Store().GetThanksFocusWord()); }
void SettingsManager::SetThanksFocusWord(QString thanksFocusWord)
{
    if (!MayEdit()) return;
    const std::string text = thanksFocusWord.toStdString();
    if (!Store().SetThanksFocusWord(text)) TellIfTooLong(text);
}
bool SettingsManager::CanThanksShare() const { return Store().CanThanksShare(); }
void SettingsManager::SetCanThanksShare(bool canThanksShare)
{
    if (MayEdit()) Store().SetCanThanksShare(canThanksShare);
}
QString SettingsManager::GetThanksShareWord() const { return Text(Store().GetThanksShareWord()); }
void SettingsManager::SetThanksShareWord(QString thanksShareWord)
{
    if (!MayEdit()) return;
    const std::string text = thanksShareWord.toStdString();
    if (!Store().SetThanksShareWord(text)) TellIfTooLong(text);
}
bool SettingsManager::CanEntryNotice() const { return Store().CanEntryNotice(); }
void SettingsManager::SetCanEntryNotice(bool canEntryNotice)
{
    if (MayEdit()) Store().SetCanEntryNotice(canEntryNotice);
}
bool SettingsManager::GetIsOpenAIEnable() const { return Store().GetIsOpenAIEnable(); }
void SettingsManager::SetIsOpenAIEnable(bool enable)
{
    if (MayEdit()) Store().SetIsOpenAIEnable(enable);
}
QString SettingsManager::GetOpenAIWakeWord() const { return Text(Store().GetOpenAIWakeWord()); }
void SettingsManager::SetOpenAIWakeWord(QString wakeWord)
{
    if (!MayEdit()) return;
    const std::string text = wakeWord.toStdString();
    if (!Store().SetOpenAIWakeWord(text)) TellIfTooLong(text);
}
QString SettingsManager::GetOpenAISystemPrompt() const { return Text(Store().GetOpenAISystemPrompt()); }
void SettingsManager::SetOpenAISystemPrompt(QString systemPrompt)
{
    if (!MayEdit()) return;
    const std::string text = systemPrompt.toStdString();
    if (!Store().SetOpenAISystemPrompt(text)) TellIfTooLong(text);
}

// ---- word lists ----

SettingComboModel* SettingsManager::GetNormalEntryNoticeWords() { return BoundTo(Store().GetNormalEntryNoticeWords()); }
SettingComboModel* SettingsManager::GetGuardEntryNoticeWords() { return BoundTo(Store().GetGuardEntryNoticeWords()); }
SettingComboModel* SettingsManager::GetDrawByLotWords() { return BoundTo(Store().GetDrawByLotWords()); }

// ---- authorization codes and clipboard ----

QString SettingsManager::GetRobotAuthorizationCode() const { return Text(Store().GetRobotAuthorizationCode()); }
bool SettingsManager::FreshRobotAuthorizationCode()
{
    if (codeRegistering_) return false;
    // The result comes back on this object's (the GUI) thread.
    QPointer<SettingsManager> self(this);
    const bool started = Store().FreshRobotAuthorizationCodeInBackground([self](bool kept) {
        QMetaObject::invokeMethod(
            self,
            [self, kept] {
                if (self) self->OnRobotAuthorizationCodeFreshed(kept);
            },
            Qt::QueuedConnection);
    });
    if (!started) return false;
    codeRegistering_ = true;
    emit robotAuthorizationCodeRegisteringChanged();
    return true;
}

void SettingsManager::OnRobotAuthorizationCodeFreshed(bool registered)
{
    codeRegistering_ = false;
    emit robotAuthorizationCodeRegisteringChanged();
    emit robotAuthorizationCodeFreshed(registered);
}

void SettingsManager::CopyToClipboard(QString text)
{
    // A core application (no GUI) has no clipboard.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return;
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text, QClipboard::Clipboard);
}

QString SettingsManager::GetLiveAnchorAuthorizationCode() const
{
    return Text(Store().GetLiveAnchorAuthorizationCode());
}

bool SettingsManager::SetLiveAnchorAuthorizationCode(QString code)
{
    if (!MayEdit()) return false;
    const std::string text = code.toStdString();
    if (Store().SetLiveAnchorAuthorizationCode(text)) return true;
    TellIfTooLong(text);
    return false;
}

bool SettingsManager::EnableAtWelcome() const { return false; }
void SettingsManager::SetEnableAtWelcome(bool) {}

// ---- gift overlay ----

quint16 SettingsManager::GetGiftDisplayServerPort() const { return GiftDisplayServer::Instance().GetPort(); }

GiftDisplayAddressModel* SettingsManager::GetGiftDisplayAddresses() { return new GiftDisplayAddressModel(this); }

void SettingsManager::TestBroadcastGift(const QString& uid, quint32 giftId, int count)
{
    if (const auto parsed = UidFromQml(uid)) GiftDisplayServer::Instance().BroadcastUserGift(*parsed, giftId, count, 2);
}

int SettingsManager::GetMinShowGiftValue() const { return Store().GetMinShowGiftValue(); }
void SettingsManager::SetMinShowGiftValue(int minShowGiftValueParam)
{
    if (MayEdit()) Store().SetMinShowGiftValue(minShowGiftValueParam);
}

bool SettingsManager::GetIsGiftMergeEnabled() const { return Store().GetIsGiftMergeEnabled(); }

void SettingsManager::SetIsGiftMergeEnabled(bool enable)
{
    if (!MayEdit()) return;
    Store().SetIsGiftMergeEnabled(enable);
    GiftDisplayServer::Instance().BroadcastMergeMode(enable);
}

float SettingsManager::GetGiftScrollSpeed() const { return Store().GetGiftScrollSpeed(); }

void SettingsManager::SetGiftScrollSpeed(float speed)
{
    // NaN or infinity would stop the overlay's animation and, as NaN never
    // equals itself, save the document on every call.
    if (!std::isfinite(speed)) {
        LOG_WARNING("Gift scroll speed must be a finite number: {}", speed);
        return;
    }
    if (!MayEdit()) return;
    Store().SetGiftScrollSpeed(speed);
    GiftDisplayServer::Instance().BroadcastScrollSpeed(static_cast<double>(speed));
}

int SettingsManager::GetGiftExpirationTime() const { return ToQmlInt(Store().GetGiftExpirationTime()); }

void SettingsManager::SetGiftExpirationTime(int hours)
{
    if (hours < 0) {
        LOG_WARNING("Gift expiration time cannot be negative: {}", hours);
        return;
    }
    if (!MayEdit()) return;
    const auto value = static_cast<std::uint32_t>(hours);
    Store().SetGiftExpirationTime(value);
    GiftDisplayServer::Instance().BroadcastGiftExpirationTime(value);
}

bool SettingsManager::GetIsGiftSortByValue() const { return Store().GetIsGiftSortByValue(); }

void SettingsManager::SetIsGiftSortByValue(bool sortByValue)
{
    if (!MayEdit()) return;
    Store().SetIsGiftSortByValue(sortByValue);
    GiftDisplayServer::Instance().BroadcastSortMode(sortByValue);
}

// ---- per-viewer lists ----

UidEntryNoticeWords* SettingsManager::GetUidEntryNoticeWords() { return new UidEntryNoticeWords(); }
TimedDanmukusModel* SettingsManager::GetTimedDanmukusModel() { return new TimedDanmukusModel(); }
BlacklistUids* SettingsManager::GetBlacklistUidsModel() { return new BlacklistUids(); }
bool SettingsManager::IsUidInBlacklist(const QString& uid) const
{
    const auto parsed = UidFromQml(uid);
    return parsed && Store().IsUidInBlacklist(*parsed);
}

bool SettingsManager::AddBlacklistUid(const QString& uid)
{
    const auto parsed = UidFromQml(uid);
    return parsed && MayEdit() && Store().AddBlacklistUid(*parsed);
}

bool SettingsManager::RemoveBlacklistUid(const QString& uid)
{
    const auto parsed = UidFromQml(uid);
    return parsed && MayEdit() && Store().RemoveBlacklistUid(*parsed);
}

// ---- program and account ----

QString SettingsManager::GetVersion() const { return QStringLiteral("0.2.25"); }
QString SettingsManager::GetRobotUID() const { return QString::number(Store().GetRobotUID()); }
QString SettingsManager::GetRobotUname() const { return Text(Store().GetRobotUname()); }
QUrl SettingsManager::GetRobotFace() const { return QUrl(Text(Store().GetRobotFace()), QUrl::TolerantMode); }
bool SettingsManager::IsLogined() const { return Store().IsLogined(); }
void SettingsManager::resetToDefaults() {}

void SettingsManager::TellIfTooLong(const std::string& text)
{
    if (!TextBound::FitsSetting(text)) emit Instance()->settingTextRefused(QString::fromUtf8(kTextTooLong));
}

QVariantMap SettingsManager::TakeLogFileNotice()
{
    const auto noFile = Logger::WhyNoFile();
    if (!noFile || std::exchange(logFileNoticeTaken_, true)) return {};
    return {
        {QStringLiteral("text"), QStringLiteral("无法打开日志文件 %1，本次运行的日志只输出到控制台（stderr）。")
                                     .arg(QString::fromStdString(noFile->file.string()))},
        {QStringLiteral("reason"), QStringLiteral("系统给出的原因：%1").arg(QString::fromStdString(noFile->reason))}};
}
