#pragma once

// The per-viewer welcome words as an editable list model. The rows are a
// copy of the store's map taken at construction (in the map's order), kept
// in step only with this model's own additions and removals; the store is
// changed through its own locked operations, which save the settings
// document. Uids cross into QML as decimal text (UidFromQml.h). GUI thread
// only.

#include <QAbstractListModel>
#include <QString>

#include <string>
#include <utility>
#include <vector>

class UidEntryNoticeWords : public QAbstractListModel {
    Q_OBJECT
public:
    enum Roles {
        UidRole = Qt::UserRole + 1,  // 257, QString: the uid in decimal
        WordRole,                    // 258, QString
    };

    explicit UidEntryNoticeWords(QObject* parent = nullptr);

    // The store's word for `uid`, or an empty text (also when it is no uid).
    Q_INVOKABLE QString GetWordByUid(const QString& uid) const;
    // Refused for text that is no uid, an empty word or a uid the store
    // already has a word for.
    Q_INVOKABLE bool AddWordByUid(const QString& uid, QString word);
    // Removes the row `index` when it holds `uid`, else the first row that
    // does; false when no row holds it or the text is no uid.
    Q_INVOKABLE bool RemoveWordByUid(const QString& uid, int index);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    std::vector<std::pair<quint64, std::string>> words_;
};
