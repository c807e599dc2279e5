#include "SignInModel.h"

#include "Logger.h"

#include <QDateTime>

SignInModel::SignInModel(QObject* parent) : QAbstractListModel(parent) {}

bool SignInModel::AddRow(const SignInUserData& record)
{
    if (record.user.GetUid() == 0 || record.streakDays < 0 || record.lastSignInTimeStamp <= 0) {
        LOG_ERROR("Invalid sign-in model data");
        return false;
    }
    const int row = static_cast<int>(rows_.size());
    beginInsertRows(QModelIndex(), row, row);
    rows_.push_back(record);
    endInsertRows();
    return true;
}

int SignInModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid()) return 0;
    return static_cast<int>(rows_.size());
}

QHash<int, QByteArray> SignInModel::roleNames() const
{
    return {
        {NameRole, "name"},
        {StreakRole, "streak"},
        {TimestampRole, "timestamp"},
    };
}

QVariant SignInModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.model() != this || index.column() != 0 || index.row() < 0 ||
        static_cast<std::size_t>(index.row()) >= rows_.size()) {
        LOG_ERROR("Invalid index");
        return {};
    }
    const SignInUserData& record = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case NameRole:
        if (record.user.GetUname().empty()) return QString::number(record.user.GetUid());
        return QString::fromStdString(record.user.GetUname());
    case StreakRole: return record.streakDays;
    case TimestampRole:
        // Stored in microseconds since 1970 (UTC); shown in local time.
        return QDateTime::fromMSecsSinceEpoch(record.lastSignInTimeStamp / 1000, Qt::UTC).toLocalTime();
    default: LOG_ERROR("Invalid role"); return {};
    }
}
