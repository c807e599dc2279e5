#include "TimedDanmukusModel.h"

#include "Config.h"
#include "Logger.h"
#include "MessageDeque.h"
#include "SettingsManager.h"
#include "SettingsReloadNotice.h"

#include <iterator>

namespace {

// A period the queue's timer takes; anything else would be stored but
// never sent.
bool MinutesFit(quint32 minutes) { return minutes > 0 && minutes <= MessageDeque::kMaxTimedMinutes; }

}  // namespace

TimedDanmukusModel::TimedDanmukusModel(QObject* parent) : QAbstractListModel(parent) { FollowReloads(); }

std::optional<std::int32_t> TimedDanmukusModel::IdOfRow(quint32 row) const
{
    // The GUI thread is the only writer of the entries: read without the lock.
    const auto& entries = Config::GetInstance().GetTimedDanmukus();
    if (row >= entries.size()) {
        LOG_ERROR("Invalid index");
        return std::nullopt;
    }
    return std::next(entries.begin(), static_cast<std::ptrdiff_t>(row))->first;
}

void TimedDanmukusModel::RowChanged(quint32 row, int role)
{
    const QModelIndex changed = index(static_cast<int>(row), 0);
    emit dataChanged(changed, changed, {role});
}

bool TimedDanmukusModel::AddTimedDanmuku(quint32 min, QString content)
{
    if (!SettingsManager::MayEdit()) return false;
    if (content.isEmpty()) {
        LOG_ERROR("Content cannot be empty");
        return false;
    }
    if (!MinutesFit(min)) {
        LOG_ERROR("Invalid minutes or content list");
        return false;
    }
    const std::string text = content.toStdString();
    beginResetModel();
    const std::int32_t id = Config::GetInstance().AddTimedDanmuku(min, {text});
    endResetModel();
    if (id <= 0) {
        SettingsManager::TellIfTooLong(text);
        return false;
    }
    MessageDeque::GetInstance().StartTimedDanmuku(id);
    return true;
}

bool TimedDanmukusModel::RemoveTimedDanmuku(quint32 index)
{
    if (!SettingsManager::MayEdit()) return false;
    const auto id = IdOfRow(index);
    if (!id) return false;
    beginResetModel();
    const bool removed = Config::GetInstance().RemoveTimedDanmuku(*id);
    endResetModel();
    if (removed) MessageDeque::GetInstance().RemoveTimedDanmuku(*id);
    return removed;
}

bool TimedDanmukusModel::UpdateTimedDanmukuMinutes(quint32 index, quint32 minutes)
{
    if (!SettingsManager::MayEdit()) return false;
    if (!MinutesFit(minutes)) {
        LOG_ERROR("Invalid minutes");
        return false;
    }
    const auto id = IdOfRow(index);
    if (!id) return false;
    if (!Config::GetInstance().UpdateTimedDanmukuMinutes(*id, minutes)) return false;
    // The old timer ends; the new period counts from now.
    MessageDeque::GetInstance().StartTimedDanmuku(*id);
    RowChanged(index, MinutesRole);
    return true;
}

bool TimedDanmukusModel::AddContent(quint32 timedIndex, QString content)
{
    if (!SettingsManager::MayEdit()) return false;
    const QString text = content.trimmed();
    if (text.isEmpty()) {
        LOG_ERROR("Content cannot be empty");
        return false;
    }
    const auto id = IdOfRow(timedIndex);
    if (!id) return false;
    if (!Config::GetInstance().AddTimedDanmukuContent(*id, text.toStdString())) {
        SettingsManager::TellIfTooLong(text.toStdString());
        return false;
    }
    RowChanged(timedIndex, ContentRole);
    return true;
}

bool TimedDanmukusModel::UpdateContent(quint32 timedIndex, quint32 contentIndex, QString content)
{
    if (!SettingsManager::MayEdit()) return false;
    const QString text = content.trimmed();
    if (text.isEmpty()) {
        LOG_ERROR("Content cannot be empty");
        return false;
    }
    const auto id = IdOfRow(timedIndex);
    if (!id) return false;
    if (!Config::GetInstance().UpdateTimedDanmukuContent(*id, contentIndex, text.toStdString())) {
        SettingsManager::TellIfTooLong(text.toStdString());
        return false;
    }
    RowChanged(timedIndex, ContentRole);
    return true;
}

bool TimedDanmukusModel::RemoveContent(quint32 timedIndex, quint32 contentIndex)
{
    if (!SettingsManager::MayEdit()) return false;
    const auto id = IdOfRow(timedIndex);
    if (!id || !Config::GetInstance().RemoveTimedDanmukuContent(*id, contentIndex)) return false;
    RowChanged(timedIndex, ContentRole);
    return true;
}

int TimedDanmukusModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid()) return 0;
    return static_cast<int>(Config::GetInstance().GetTimedDanmukus().size());
}

QVariant TimedDanmukusModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        LOG_ERROR("Invalid index {}", index.row());
        return {};
    }
    const auto& entries = Config::GetInstance().GetTimedDanmukus();
    const auto& [id, entry] = *std::next(entries.begin(), index.row());
    switch (role) {
    case IdRole: return id;
    case MinutesRole: return static_cast<uint>(entry.minutes);
    case ContentRole: {
        QStringList lines;
        for (const auto& line : entry.content) lines.append(QString::fromStdString(line));
        return lines;
    }
    default: LOG_ERROR("Invalid role {}", role); return {};
    }
}

QHash<int, QByteArray> TimedDanmukusModel::roleNames() const
{
    return {{IdRole, "id"}, {MinutesRole, "minutes"}, {ContentRole, "content"}};
}

void TimedDanmukusModel::FollowReloads()
{
    // The rows are the store's own: a settings load replaces them all.
    const auto& notice = SettingsReloadNotice::Instance();
    connect(&notice, &SettingsReloadNotice::aboutToReload, this, [this] { beginResetModel(); });
    connect(&notice, &SettingsReloadNotice::reloaded, this, [this] { endResetModel(); });
}
