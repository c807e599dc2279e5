#pragma once

// The opponent of the latest PK battle for the PK page: the opponent anchor
// and the opponent room's online rank, highest contribution first. The PK
// start command fills it from a worker thread (SetOppositeUser,
// SetOppositeAnchorAudiences, Update); each call is carried over to the GUI
// thread, so QML never reads a half-replaced opponent and
// OppositeUserChanged arrives there. Kept until the next PK replaces it,
// or until the robot run it was fought in ends (Forget).

#include "OppositeAnchorAudiencesRank.h"
#include "User.h"

#include <QMetaType>
#include <QObject>
#include <QString>

#include <vector>

Q_DECLARE_METATYPE(User)
Q_DECLARE_METATYPE(std::vector<User>)

class PkOppositeHomepage : public QObject {
    Q_OBJECT
    Q_CLASSINFO("QML.Element", "auto")
    Q_CLASSINFO("QML.Singleton", "true")
public:
    // Created on first use, placed in the GUI thread, never deleted.
    static PkOppositeHomepage* GetInstance();

    explicit PkOppositeHomepage(QObject* parent = nullptr);

    // Stores `user` unless it has the uid already stored (then WARNING
    // "Repeated opposite user uid" and the stored record stays).
    Q_INVOKABLE void SetOppositeUser(User user);
    // The uid in decimal: uids cross into QML as text (UidFromQml.h).
    Q_INVOKABLE QString GetOppositeUserUid() const;
    Q_INVOKABLE QString GetOppositeUserName() const;
    Q_INVOKABLE quint32 GetOppositeUserFanCount() const;
    Q_INVOKABLE quint32 GetOppositeUserCaptainCount() const;
    Q_INVOKABLE QString GetOppositeUserFaceUrl() const;
    Q_INVOKABLE quint32 GetOppositeAnchorAudiencesCount() const;
    // Entries with any guard level.
    Q_INVOKABLE quint32 GetOppositeUserCaptainOnline() const;
    // Entries with guard level 1 or 2 (admiral and above).
    Q_INVOKABLE quint32 GetOppositeUserAdmiralOnline() const;
    // Sum of the entries' contributions, saturating at the 32-bit maximum.
    Q_INVOKABLE quint32 GetTotalRankcount() const;
    // Replaces the list, sorted by contribution, highest first.
    Q_INVOKABLE void SetOppositeAnchorAudiences(std::vector<User> oppositeAnchorAudiences);
    // A new model (no parent: QML owns it) with one row per entry.
    Q_INVOKABLE OppositeAnchorAudiencesRank* GetOppositeAnchorAudiencesRank() const;
    Q_INVOKABLE void ClearOppositeAnchorAudiences();
    Q_INVOKABLE void Update();
    // The battle's robot run ended: no opponent, no rank, OppositeUserChanged.
    // Always queued to the object's thread, also from it, so it comes after
    // every hand-over the run made before its end.
    void Forget();

signals:
    void OppositeUserChanged();

private:
    // Runs `apply` now on the object's thread, else queued there.
    template <typename Apply>
    void OnOwnThread(Apply&& apply);

    User oppositeUser_;
    std::vector<User> oppositeAnchorAudiences_;
};
