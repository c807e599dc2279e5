#pragma once

// The timed danmaku of the settings store as an editable list model: row r
// is the r-th entry in ascending id order, read live from the store (the
// model keeps nothing). Edits go through the store's own locked operations,
// which save the settings document, and keep the outgoing queue's timers in
// step: a new entry starts its timer, a removed one cancels it, a new period
// restarts it from now. Text changes leave the timers alone (the queue reads
// the texts when a timer fires). GUI thread only.

#include <QAbstractListModel>
#include <QString>

#include <cstdint>
#include <optional>

class TimedDanmukusModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Roles {
        IdRole = Qt::UserRole + 1,  // 257, int
        MinutesRole,                // 258, unsigned int: the period in minutes
        ContentRole,                // 259, QStringList
    };

    explicit TimedDanmukusModel(QObject* parent = nullptr);

    // A new entry of `min` minutes (1 to the queue's longest period) with the
    // one text as given (not trimmed).
    Q_INVOKABLE bool AddTimedDanmuku(quint32 min, QString content);
    Q_INVOKABLE bool RemoveTimedDanmuku(quint32 index);
    Q_INVOKABLE bool UpdateTimedDanmukuMinutes(quint32 index, quint32 minutes);
    // Texts are trimmed of surrounding white space; an empty one is refused.
    Q_INVOKABLE bool AddContent(quint32 timedIndex, QString content);
    Q_INVOKABLE bool UpdateContent(quint32 timedIndex, quint32 contentIndex, QString content);
    Q_INVOKABLE bool RemoveContent(quint32 timedIndex, quint32 contentIndex);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    // Resets the model across every settings load of the process-wide store.
    void FollowReloads();
    // The store id of a row; logs "Invalid index" and gives nothing for a
    // row out of range.
    std::optional<std::int32_t> IdOfRow(quint32 row) const;
    void RowChanged(quint32 row, int role);
};
