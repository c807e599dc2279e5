#include "SettingComboModel.h"

#include "Config.h"
#include "Logger.h"
#include "SettingsManager.h"
#include "SettingsReloadNotice.h"

SettingComboModel::SettingComboModel(QObject* parent) : QAbstractListModel(parent) { FollowReloads(); }

SettingComboModel::SettingComboModel(const SettingComboModel& other)
    : QAbstractListModel(other.QObject::parent()),
      items_(other.items_)
{
    FollowReloads();
}

bool SettingComboModel::IsBound() const
{
    if (items_ != nullptr) return true;
    LOG_ERROR("items is nullptr");
    return false;
}

bool SettingComboModel::IsRow(int index) const
{
    if (index >= 0 && static_cast<std::size_t>(index) < items_->size()) return true;
    LOG_ERROR("Invalid index");
    return false;
}

bool SettingComboModel::setItems(std::vector<std::string>* list)
{
    if (list == nullptr) {
        LOG_ERROR("items is nullptr");
        return false;
    }
    // The binding is the model's own: no store lock needed around it.
    beginResetModel();
    items_ = list;
    endResetModel();
    return true;
}

void SettingComboModel::appendItem(QString item)
{
    if (!IsBound() || !SettingsManager::MayEdit()) return;
    if (item.contains(QStringLiteral("｛")) || item.contains(QStringLiteral("｝"))) {
        LOG_WARNING("Item contains full-width braces");
        item.replace(QStringLiteral("｛"), QStringLiteral("{"));
        item.replace(QStringLiteral("｝"), QStringLiteral("}"));
    }
    if (!Config::FitsSettingText(item.toStdString())) return SettingsManager::TellIfTooLong(item.toStdString());
    auto& config = Config::GetInstance();
    const int row = static_cast<int>(items_->size());
    beginInsertRows(QModelIndex(), row, row);
    {
        const auto lock = config.LockExclusive();
        items_->push_back(item.toStdString());
    }
    endInsertRows();
    config.SaveToJson();
}

void SettingComboModel::removeItem(int index)
{
    if (!IsBound() || !IsRow(index) || !SettingsManager::MayEdit()) return;
    auto& config = Config::GetInstance();
    beginRemoveRows(QModelIndex(), index, index);
    {
        const auto lock = config.LockExclusive();
        items_->erase(items_->begin() + index);
    }
    endRemoveRows();
    config.SaveToJson();
}

void SettingComboModel::clearItems()
{
    if (!IsBound() || !SettingsManager::MayEdit()) return;
    auto& config = Config::GetInstance();
    beginResetModel();
    {
        const auto lock = config.LockExclusive();
        items_->clear();
    }
    endResetModel();
    config.SaveToJson();
}

QString SettingComboModel::getItem(int index) const
{
    if (!IsBound() || !IsRow(index)) return {};
    return QString::fromStdString((*items_)[static_cast<std::size_t>(index)]);
}

void SettingComboModel::setItem(int index, QString item)
{
    if (!IsBound() || !IsRow(index) || !SettingsManager::MayEdit()) return;
    if (!Config::FitsSettingText(item.toStdString())) return SettingsManager::TellIfTooLong(item.toStdString());
    auto& config = Config::GetInstance();
    {
        const auto lock = config.LockExclusive();
        (*items_)[static_cast<std::size_t>(index)] = item.toStdString();
    }
    config.SaveToJson();
    const QModelIndex changed = createIndex(index, 0);
    emit dataChanged(changed, changed, {TextRole});
}

int SettingComboModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid()) return 0;
    if (!IsBound()) return 0;
    return static_cast<int>(items_->size());
}

QVariant SettingComboModel::data(const QModelIndex& index, int role) const
{
    if (items_ == nullptr || !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        LOG_ERROR("Invalid index");
        return {};
    }
    if (role != TextRole) {
        LOG_ERROR("Invalid role");
        return {};
    }
    return QString::fromStdString((*items_)[static_cast<std::size_t>(index.row())]);
}

QHash<int, QByteArray> SettingComboModel::roleNames() const { return {{TextRole, "text"}}; }

void SettingComboModel::FollowReloads()
{
    // The rows are the store's own: a settings load replaces them all.
    const auto& notice = SettingsReloadNotice::Instance();
    connect(&notice, &SettingsReloadNotice::aboutToReload, this, [this] { beginResetModel(); });
    connect(&notice, &SettingsReloadNotice::reloaded, this, [this] { endResetModel(); });
}
