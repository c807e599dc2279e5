#include "UidEntryNoticeWords.h"

#include "Config.h"
#include "Logger.h"
#include "SettingsManager.h"
#include "UidFromQml.h"

#include <algorithm>

UidEntryNoticeWords::UidEntryNoticeWords(QObject* parent) : QAbstractListModel(parent)
{
    // The GUI thread is the only writer of the map: read without the lock.
    for (const auto& [uid, word] : Config::GetInstance().GetUidEntryNoticeWords()) words_.emplace_back(uid, word);
}

QString UidEntryNoticeWords::GetWordByUid(const QString& uidText) const
{
    const auto uid = UidFromQml(uidText);
    if (!uid) return {};
    const std::string word = Config::GetInstance().GetWordByUid(*uid);
    if (word.empty()) {
        LOG_WARNING("No entry notice word found for UID: {}", *uid);
        return {};
    }
    return QString::fromStdString(word);
}

bool UidEntryNoticeWords::AddWordByUid(const QString& uidText, QString word)
{
    const auto parsed = UidFromQml(uidText);
    if (!parsed || !SettingsManager::MayEdit()) return false;
    const quint64 uid = *parsed;
    if (word.isEmpty()) {
        LOG_WARNING("Entry notice word cannot be empty");
        return false;
    }
    auto& config = Config::GetInstance();
    if (config.GetUidEntryNoticeWords().count(uid) != 0) {
        LOG_WARNING("UID already exists: {}", uid);
        return false;
    }
    const std::string text = word.toStdString();
    if (!config.AddWordByUid(uid, text)) {
        SettingsManager::TellIfTooLong(text);
        return false;
    }

    const int row = static_cast<int>(words_.size());
    beginInsertRows(QModelIndex(), row, row);
    words_.emplace_back(uid, text);
    endInsertRows();
    return true;
}

bool UidEntryNoticeWords::RemoveWordByUid(const QString& uidText, int index)
{
    const auto parsed = UidFromQml(uidText);
    if (!parsed || !SettingsManager::MayEdit()) return false;
    const quint64 uid = *parsed;
    int row = index;
    if (row < 0 || static_cast<std::size_t>(row) >= words_.size() ||
        words_[static_cast<std::size_t>(row)].first != uid) {
        const auto found =
            std::find_if(words_.begin(), words_.end(), [uid](const auto& entry) { return entry.first == uid; });
        if (found == words_.end()) {
            LOG_WARNING("UID does not exist in model: {}", uid);
            return false;
        }
        row = static_cast<int>(found - words_.begin());
    }
    beginRemoveRows(QModelIndex(), row, row);
    words_.erase(words_.begin() + row);
    endRemoveRows();

    auto& config = Config::GetInstance();
    if (config.GetUidEntryNoticeWords().count(uid) != 0) config.RemoveWordByUid(uid);
    return true;
}

int UidEntryNoticeWords::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(words_.size());
}

QVariant UidEntryNoticeWords::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        LOG_ERROR("Invalid index");
        return {};
    }
    const auto& [uid, word] = words_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case UidRole: return QString::number(uid);
    case WordRole: return QString::fromStdString(word);
    default: LOG_ERROR("Invalid role"); return {};
    }
}

QHash<int, QByteArray> UidEntryNoticeWords::roleNames() const { return {{UidRole, "uid"}, {WordRole, "word"}}; }
