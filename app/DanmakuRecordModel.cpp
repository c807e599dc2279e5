#include "DanmakuRecordModel.h"

#include "DanmakuModel.h"
#include "Logger.h"

#include <QDateTime>

DanmakuRecordModel::DanmakuRecordModel(QObject* parent) : QAbstractListModel(parent) {}

bool DanmakuRecordModel::SetRecords(const std::vector<DanmakuData>& newRecords)
{
    beginResetModel();
    records_ = newRecords;
    endResetModel();
    return true;
}

int DanmakuRecordModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid()) return 0;
    return static_cast<int>(records_.size());
}

QHash<int, QByteArray> DanmakuRecordModel::roleNames() const { return DanmakuModel::DanmakuRoleNames(); }

QVariant DanmakuRecordModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || static_cast<std::size_t>(index.row()) >= records_.size()) return {};
    const DanmakuData& record = records_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case DanmakuModel::UserRole: return QString::fromStdString(record.sender.GetUname());
    case DanmakuModel::TextRole: return QString::fromStdString(record.content);
    case DanmakuModel::TimeRole:
        // timeStamp is in microseconds since 1970 (UTC); shown in local time.
        return QDateTime::fromMSecsSinceEpoch(record.timeStamp / 1000, Qt::UTC)
            .toLocalTime()
            .toString(QStringLiteral("hh:mm"));
    case DanmakuModel::TypeRole: return record.sender.GetGuardLevel() != 0;
    case DanmakuModel::IdRole: return static_cast<int>(static_cast<std::uint32_t>(record.timeStamp));
    default: LOG_WARNING("DanmakuRecordModel::data: Unknown role requested"); return {};
    }
}
