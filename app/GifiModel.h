#pragma once

// One sender ranking of gifts or blind boxes for the statistics pages. The
// statistics facade fills it (ranking type first) on a worker thread before
// any view sees it; afterwards only the GUI thread reads it. Never changed
// once handed over.

#include "RankingEntry.h"

#include <QAbstractListModel>

#include <vector>

class GifiModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        UidRole = Qt::UserRole + 1,  // 257: the uid as decimal text (UidFromQml.h)
        NameRole,                    // 258: display name
        ValueRole,                   // 259: the total as text, formatted by ranking type
    };

    explicit GifiModel(QObject* parent = nullptr);

    // 0 value, 1 quantity, 2 profit: decides how ValueRole reads.
    void SetRankingType(int type);
    int GetRankingType() const { return rankingType_; }

    // Appends one entry; refused (ERROR "Invalid name or value") when the
    // uid is 0 or the name empty.
    bool AddRow(std::uint64_t uid, const std::string& name, double value);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    std::vector<RankingEntry> rows_;
    int rankingType_ = 0;
};
