#include "SelectComboModel.h"

SelectComboModel::SelectComboModel(QObject* parent) : QAbstractListModel(parent) {}

void SelectComboModel::appendItem(QString item)
{
    const int row = static_cast<int>(items_.size());
    beginInsertRows(QModelIndex(), row, row);
    items_.append(std::move(item));
    endInsertRows();
}

int SelectComboModel::getIndex(QString item) const
{
    const auto found = items_.indexOf(item);
    return found < 0 ? 0 : static_cast<int>(found);
}

int SelectComboModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(items_.size());
}

QVariant SelectComboModel::data(const QModelIndex& index, int role) const
{
    if (role != TextRole || !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    return items_.at(index.row());
}

QHash<int, QByteArray> SelectComboModel::roleNames() const { return {{TextRole, "text"}}; }
