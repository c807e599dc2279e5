#pragma once

// The PK opponent room's online rank for the PK page: one row per viewer,
// in the order added. Used on the GUI thread only.

#include "User.h"

#include <QAbstractListModel>

#include <vector>

class OppositeAnchorAudiencesRank : public QAbstractListModel {
public:
    enum Role {
        UidRole = Qt::UserRole + 1,  // 257, QString: the uid in decimal
        UnameRole,                   // QString
        FaceUrlRole,                 // QString, the avatar URL
        LevelRole,                   // quint32, wealth level
        GuardLevelRole,              // QString: "总督", "提督", "舰长" or empty
        ContributionRole,            // quint32
    };

    explicit OppositeAnchorAudiencesRank(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Appends one row; a user with uid 0 is refused (false).
    bool AddAudience(const User& user);

private:
    std::vector<User> audiences_;
};
