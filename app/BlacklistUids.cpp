#include "BlacklistUids.h"

#include "Config.h"
#include "Logger.h"

#include <algorithm>

BlacklistUids::BlacklistUids(QObject* parent) : QAbstractListModel(parent)
{
    // The GUI thread is the only writer of the set: read without the lock.
    const auto& stored = Config::GetInstance().GetBlacklistUids();
    uids.assign(stored.begin(), stored.end());
}

bool BlacklistUids::AddUid(quint64 uid)
{
    auto& config = Config::GetInstance();
    if (config.IsUidInBlacklist(uid)) {
        LOG_WARNING("UID already exists in blacklist: {}", uid);
        return false;
    }
    config.AddBlacklistUid(uid);

    const int row = static_cast<int>(uids.size());
    beginInsertRows(QModelIndex(), row, row);
    uids.push_back(uid);
    endInsertRows();
    return true;
}

bool BlacklistUids::RemoveUid(quint64 uid, int index)
{
    int row = index;
    if (row < 0 || static_cast<std::size_t>(row) >= uids.size() || uids[static_cast<std::size_t>(row)] != uid) {
        const auto found = std::find(uids.begin(), uids.end(), uid);
        if (found == uids.end()) {
            LOG_WARNING("UID does not exist in blacklist: {}", uid);
            return false;
        }
        row = static_cast<int>(found - uids.begin());
    }
    beginRemoveRows(QModelIndex(), row, row);
    uids.erase(uids.begin() + row);
    endRemoveRows();

    auto& config = Config::GetInstance();
    if (config.IsUidInBlacklist(uid)) config.RemoveBlacklistUid(uid);
    return true;
}

int BlacklistUids::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(uids.size());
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
    return QVariant::fromValue<quint64>(uids[static_cast<std::size_t>(index.row())]);
}

QHash<int, QByteArray> BlacklistUids::roleNames() const { return {{UidRole, "uid"}}; }
