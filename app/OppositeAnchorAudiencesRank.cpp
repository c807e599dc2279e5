#include "OppositeAnchorAudiencesRank.h"

#include "Logger.h"

OppositeAnchorAudiencesRank::OppositeAnchorAudiencesRank(QObject* parent) : QAbstractListModel(parent) {}

int OppositeAnchorAudiencesRank::rowCount(const QModelIndex& parent) const
{
    // A flat list: no row has children.
    return parent.isValid() ? 0 : static_cast<int>(audiences_.size());
}

QVariant OppositeAnchorAudiencesRank::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.model() != this || index.column() != 0 ||
        index.row() >= static_cast<int>(audiences_.size())) {
        LOG_ERROR("Invalid index {}", index.row());
        return {};
    }
    const User& user = audiences_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case UidRole: return QString::number(user.GetUid());
    case UnameRole: return QString::fromStdString(user.GetUname());
    case FaceUrlRole: return QString::fromStdString(user.GetFace());
    case LevelRole: return QVariant::fromValue<quint32>(user.GetLevel());
    case GuardLevelRole: return QString::fromStdString(user.GetGuardLevelName());
    case ContributionRole: return QVariant::fromValue<quint32>(user.GetContribution());
    default: LOG_ERROR("Invalid role {}", role); return {};
    }
}

QHash<int, QByteArray> OppositeAnchorAudiencesRank::roleNames() const
{
    return {{UidRole, "uid"},     {UnameRole, "uname"},           {FaceUrlRole, "faceUrl"},
            {LevelRole, "level"}, {GuardLevelRole, "guardLevel"}, {ContributionRole, "contribution"}};
}

bool OppositeAnchorAudiencesRank::AddAudience(const User& user)
{
    if (user.GetUid() == 0) {
        LOG_ERROR("Invalid name or value");
        return false;
    }
    const int row = static_cast<int>(audiences_.size());
    beginInsertRows(QModelIndex(), row, row);
    audiences_.push_back(user);
    endInsertRows();
    return true;
}
