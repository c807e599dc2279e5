#include "BlacklistUids.h"

#include "Config.h"
#include "Logger.h"
#include "SettingsManager.h"
#include "UidFromQml.h"

#include <algorithm>

BlacklistUids::BlacklistUids(QObject* parent) : QAbstractListModel(parent)
{
    // The GUI thread is the only writer of the set: read without the lock.
    const auto& stored = Config::GetInstance().GetBlacklistUids();
    uids_.assign(stored.begin(), stored.end());
}

bool BlacklistUids::AddUid(const QString& uidText)
{
    const auto parsed = UidFromQml(uidText);
    if (!parsed || !SettingsManager::MayEdit()) return false;
    const quint64 uid = *parsed;
    auto& config = Config::GetInstance();
    if (config.IsUidInBlacklist(uid)) {
        LOG_WARNING("UID already exists in blacklist: {}", uid);
        return false;
    }
    config.AddBlacklistUid(uid);

    const int row = static_cast<int>(uids_.size());
    beginInsertRows(QModelIndex(), row, row);
    uids_.push_back(uid);
    endInsertRows();
    return true;
}

bool BlacklistUids::RemoveUid(const QString& uidText, int index)
{
    const auto parsed = UidFromQml(uidText);
    if (!parsed || !SettingsManager::MayEdit()) return false;
    const quint64 uid = *parsed;
    int row = index;
    if (row < 0 || static_cast<std::size_t>(row) >= uids_.size() || uids_[static_cast<std::size_t>(row)] != uid) {
        const auto found = std::find(uids_.begin(), uids_.end(), uid);
        if (found == uids_.end()) {
            LOG_WARNING("UID does not exist in blacklist: {}", uid);
            return false;
        }
        row = static_cast<int>(found - uids_.begin());
    }
    beginRemoveRows(QModelIndex(), row, row);
    uids_.erase(uids_.begin() + row);
    endRemoveRows();

    auto& config = Config::GetInstance();
    if (config.IsUidInBlacklist(uid)) config.RemoveBlacklistUid(uid);
    return true;
}

int BlacklistUids::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(uids_.size());
}

QVariant BlacklistUids::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        LOG_ERROR("Invalid index");
        return {};
    }
    if (role != UidRole) {
        LOG_ERROR("Invalid role");
        return {};
    }
    return QString::number(uids_[static_cast<std::size_t>(index.row())]);
}

QHash<int, QByteArray> BlacklistUids::roleNames() const { return {{UidRole, "uid"}}; }
