#pragma once

// Stored danmaku of one day for the record page: filled once with rows of
// the history database before it is handed to QML, never changed after.
// Same roles as the live list, so one QML row component shows either.

#include "HistoryRecords.h"

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>

#include <vector>

class DanmakuRecordModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    explicit DanmakuRecordModel(QObject* parent = nullptr);

    // Replaces the records (in the order given) within one model reset.
    bool SetRecords(const std::vector<DanmakuData>& records);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    std::vector<DanmakuData> records_;
};
