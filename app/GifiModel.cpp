#include "GifiModel.h"

#include "Logger.h"

GifiModel::GifiModel(QObject* parent) : QAbstractListModel(parent) {}

void GifiModel::SetRankingType(int type) { rankingType_ = type; }

bool GifiModel::AddRow(std::uint64_t uid, const std::string& name, double value)
{
    if (uid == 0 || name.empty()) {
        LOG_ERROR("Invalid name or value");
        return false;
    }
    const int row = static_cast<int>(rows_.size());
    beginInsertRows(QModelIndex(), row, row);
    rows_.push_back(RankingEntry{uid, name, value});
    endInsertRows();
    return true;
}

int GifiModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid()) return 0;
    return static_cast<int>(rows_.size());
}

QHash<int, QByteArray> GifiModel::roleNames() const
{
    return {
        {UidRole, "uid"},
        {NameRole, "name"},
        {ValueRole, "value"},
    };
}

QVariant GifiModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.model() != this || index.column() != 0 || index.row() < 0 ||
        static_cast<std::size_t>(index.row()) >= rows_.size()) {
        LOG_ERROR("Invalid index");
        return {};
    }
    const RankingEntry& entry = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case UidRole: return QString::number(entry.uid);
    case NameRole: return QString::fromStdString(entry.name);
    case ValueRole:
        // Yuan with two decimals; a quantity in whole pieces.
        if (rankingType_ == 0 || rankingType_ == 2) return QStringLiteral("%1").arg(entry.value, 0, 'f', 2);
        if (rankingType_ == 1) return QStringLiteral("%1").arg(entry.value, 0, 'f', 0);
        break;
    default: break;
    }
    LOG_ERROR("Invalid role");
    return {};
}
