#include "DanmakuModel.h"

#include "AppThread.h"
#include "Logger.h"

#include <QThread>
#include <QTime>

DanmakuModel* DanmakuModel::Instance()
{
    static DanmakuModel* model = OnAppThread(new DanmakuModel());
    return model;
}

DanmakuModel::DanmakuModel(QObject* parent) : QAbstractListModel(parent) {}

QHash<int, QByteArray> DanmakuModel::DanmakuRoleNames()
{
    return {
        {UserRole, "user"}, {TextRole, "text"}, {TimeRole, "time"}, {TypeRole, "type"}, {IdRole, "id"},
    };
}

QHash<int, QByteArray> DanmakuModel::roleNames() const { return DanmakuRoleNames(); }

void DanmakuModel::addMessage(QString user, QString text, int type)
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, user, text, type] { AddOnOwnThread(user, text, type); }, Qt::QueuedConnection);
        return;
    }
    AddOnOwnThread(user, text, type);
}

void DanmakuModel::clearMessages()
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this] { ClearOnOwnThread(); }, Qt::QueuedConnection);
        return;
    }
    ClearOnOwnThread();
}

void DanmakuModel::AddOnOwnThread(const QString& user, const QString& text, int type)
{
    beginInsertRows(QModelIndex(), 0, 0);
    int count = 0;
    {
        std::lock_guard lock(mutex_);
        rows_.prepend(DanmakuItem{user, text, QTime::currentTime().toString(QStringLiteral("hh:mm")), type, nextId_++});
        count = static_cast<int>(rows_.size());
    }
    endInsertRows();

    if (count > kMaxRows) {
        beginRemoveRows(QModelIndex(), kMaxRows, count - 1);
        {
            std::lock_guard lock(mutex_);
            rows_.resize(kMaxRows);
        }
        endRemoveRows();
    }
    emit messageAdded(user, text, type);
}

void DanmakuModel::ClearOnOwnThread()
{
    beginResetModel();
    {
        std::lock_guard lock(mutex_);
        rows_.clear();
    }
    endResetModel();
    emit messagesCleared();
}

int DanmakuModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid()) return 0;
    std::lock_guard lock(mutex_);
    return static_cast<int>(rows_.size());
}

QVariant DanmakuModel::data(const QModelIndex& index, int role) const
{
    DanmakuItem item;
    {
        std::lock_guard lock(mutex_);
        if (!index.isValid() || index.row() < 0 || index.row() >= rows_.size()) return {};
        item = rows_.at(index.row());
    }
    switch (role) {
    case UserRole: return item.user;
    case TextRole: return item.text;
    case TimeRole: return item.time;
    case TypeRole: return item.type;
    case IdRole: return item.id;
    default: LOG_WARNING("DanmakuModel::data: Unknown role requested"); return {};
    }
}
