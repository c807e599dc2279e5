#pragma once

// The ignored viewers as an editable list model. The rows are a copy of the
// store's blacklist taken at construction (ascending uids), kept in step only
// with this model's own additions (appended at the end) and removals; the
// store is changed through its own locked operations, which save the
// settings document. Uids cross into QML as decimal text (UidFromQml.h).
// GUI thread only.

#include <QAbstractListModel>

#include <vector>

class BlacklistUids : public QAbstractListModel {
    Q_OBJECT
public:
    enum Roles {
        UidRole = Qt::UserRole + 1,  // 257, QString: the uid in decimal
    };

    explicit BlacklistUids(QObject* parent = nullptr);

    // Refused for text that is no uid and for a uid the store's blacklist
    // already holds.
    Q_INVOKABLE bool AddUid(const QString& uid);
    // Removes the row `index` when it holds `uid`, else the first row that
    // does; false when no row holds it or the text is no uid.
    Q_INVOKABLE bool RemoveUid(const QString& uid, int index);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    std::vector<quint64> uids_;
};
