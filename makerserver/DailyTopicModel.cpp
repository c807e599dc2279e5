#include "DailyTopicModel.h"

DailyTopicModel::DailyTopicModel(QObject* parent) : QAbstractListModel(parent) {}

int DailyTopicModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(topics_.size());
}

QVariant DailyTopicModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.model() != this || index.column() != 0 || index.row() < 0 ||
        index.row() >= topics_.size())
        return {};
    const DailyTopicItem& item = topics_.at(index.row());
    switch (role) {
    case TopicRole: return item.topic;
    case InspirationRole: return item.inspiration;
    default: return {};
    }
}

QHash<int, QByteArray> DailyTopicModel::roleNames() const
{
    return {{TopicRole, "topic"}, {InspirationRole, "inspiration"}};
}

void DailyTopicModel::setTopics(const QList<DailyTopicItem>& topics)
{
    beginResetModel();
    topics_ = topics;
    endResetModel();
}

void DailyTopicModel::clear()
{
    beginResetModel();
    topics_.clear();
    endResetModel();
}
