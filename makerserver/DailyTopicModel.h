#pragma once

// The daily topics as a list model for the daily topic page, in the order of
// the server's answer. Owned by DailyTopicManager; GUI thread only.

#include "DailyTopicItem.h"

#include <QAbstractListModel>
#include <QList>

class DailyTopicModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Roles {
        TopicRole = Qt::UserRole + 1,  // 257 "topic"
        InspirationRole,               // 258 "inspiration"
    };

    explicit DailyTopicModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Replace or remove all rows inside one model reset.
    void setTopics(const QList<DailyTopicItem>& topics);
    void clear();

private:
    QList<DailyTopicItem> topics_;
};
