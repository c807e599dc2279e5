#include "QmlTypes.h"

#include "BilibiliApi.h"
#include "DailyTopicManager.h"
#include "DanmakuModel.h"
#include "DataBaseShow.h"
#include "GifiModel.h"
#include "OppositeAnchorAudiencesRank.h"
#include "PkOppositeHomepage.h"
#include "SelectComboModel.h"
#include "SettingComboModel.h"
#include "SettingsManager.h"
#include "SignInModel.h"
#include "TimedDanmukusModel.h"

#include <QQmlEngine>

namespace {

constexpr const char* kUri = "Tamrisk";
constexpr int kMajor = 1;
constexpr int kMinor = 0;

// The QML engine calls the provider on the GUI thread; the object is the
// process-wide one of the class's accessor, which the program's own callers
// share. The engine must never delete it: tests destroy engines, the object
// lives for the process.
template <typename T, T* (*Accessor)()>
void RegisterSingleton(const char* name)
{
    qmlRegisterSingletonType<T>(kUri, kMajor, kMinor, name, [](QQmlEngine*, QJSEngine*) -> QObject* {
        T* object = Accessor();
        QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
        return object;
    });
}

}  // namespace

void RegisterQmlTypes()
{
    // The registration order is part of the contract with the pages: keep
    // each type at its place.

    qmlRegisterType<SettingComboModel>(kUri, kMajor, kMinor, "SettingComboModel");
    qmlRegisterType<SelectComboModel>(kUri, kMajor, kMinor, "SelectComboModel");
    qmlRegisterType<GifiModel>(kUri, kMajor, kMinor, "GifiModel");
    qmlRegisterType<SignInModel>(kUri, kMajor, kMinor, "SignInModel");
    qmlRegisterType<TimedDanmukusModel>(kUri, kMajor, kMinor, "TimedDanmukusModel");
    qmlRegisterType<OppositeAnchorAudiencesRank>(kUri, kMajor, kMinor, "OppositeAnchorAudiencesRank");

    RegisterSingleton<DataBaseShow, &DataBaseShow::Instance>("DataBaseShow");
    RegisterSingleton<PkOppositeHomepage, &PkOppositeHomepage::GetInstance>("PkOppositeHomepage");
    RegisterSingleton<DanmakuModel, &DanmakuModel::Instance>("DanmakuModel");
    RegisterSingleton<SettingsManager, &SettingsManager::Instance>("SettingsManager");
    RegisterSingleton<BilibiliApi, &BilibiliApi::GetInstance>("BilibiliApi");
    RegisterSingleton<DailyTopicManager, &DailyTopicManager::GetInstance>("DailyTopicManager");
}
