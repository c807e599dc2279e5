#include "PkOppositeHomepage.h"

#include "AppThread.h"
#include "LogThrottle.h"
#include "Logger.h"
#include "OppositeAnchorAudiencesRank.h"

#include <QThread>

#include <algorithm>
#include <limits>

PkOppositeHomepage* PkOppositeHomepage::GetInstance()
{
    static PkOppositeHomepage* const instance = OnAppThread(new PkOppositeHomepage);
    return instance;
}

PkOppositeHomepage::PkOppositeHomepage(QObject* parent) : QObject(parent) {}

template <typename Apply>
void PkOppositeHomepage::OnOwnThread(Apply&& apply)
{
    if (QThread::currentThread() == thread())
        apply();
    else
        QMetaObject::invokeMethod(this, std::forward<Apply>(apply), Qt::QueuedConnection);
}

void PkOppositeHomepage::SetOppositeUser(User user)
{
    OnOwnThread([this, user = std::move(user)] {
        if (user.GetUid() == oppositeUser_.GetUid()) {
            LOG_THROTTLED(LogLevel::Warning, "Repeated opposite user uid");
            return;
        }
        oppositeUser_ = user;
    });
}

void PkOppositeHomepage::SetOppositeAnchorAudiences(std::vector<User> audiences)
{
    std::stable_sort(audiences.begin(), audiences.end(),
                     [](const User& a, const User& b) { return a.GetContribution() > b.GetContribution(); });
    OnOwnThread(
        [this, audiences = std::move(audiences)]() mutable { oppositeAnchorAudiences_ = std::move(audiences); });
}

void PkOppositeHomepage::ClearOppositeAnchorAudiences()
{
    OnOwnThread([this] { oppositeAnchorAudiences_.clear(); });
}

void PkOppositeHomepage::Update()
{
    OnOwnThread([this] { emit OppositeUserChanged(); });
}

void PkOppositeHomepage::Forget()
{
    QMetaObject::invokeMethod(
        this,
        [this] {
            oppositeUser_ = User();
            oppositeAnchorAudiences_.clear();
            emit OppositeUserChanged();
        },
        Qt::QueuedConnection);
}

QString PkOppositeHomepage::GetOppositeUserUid() const { return QString::number(oppositeUser_.GetUid()); }

QString PkOppositeHomepage::GetOppositeUserName() const { return QString::fromStdString(oppositeUser_.GetUname()); }

quint32 PkOppositeHomepage::GetOppositeUserFanCount() const { return oppositeUser_.GetFanCount(); }

quint32 PkOppositeHomepage::GetOppositeUserCaptainCount() const { return oppositeUser_.GetGuardCount(); }

QString PkOppositeHomepage::GetOppositeUserFaceUrl() const { return QString::fromStdString(oppositeUser_.GetFace()); }

quint32 PkOppositeHomepage::GetOppositeAnchorAudiencesCount() const
{
    return static_cast<quint32>(oppositeAnchorAudiences_.size());
}

quint32 PkOppositeHomepage::GetOppositeUserCaptainOnline() const
{
    return static_cast<quint32>(std::count_if(oppositeAnchorAudiences_.begin(), oppositeAnchorAudiences_.end(),
                                              [](const User& user) { return user.GetGuardLevel() != 0; }));
}

quint32 PkOppositeHomepage::GetOppositeUserAdmiralOnline() const
{
    return static_cast<quint32>(
        std::count_if(oppositeAnchorAudiences_.begin(), oppositeAnchorAudiences_.end(),
                      [](const User& user) { return user.GetGuardLevel() != 0 && user.GetGuardLevel() != 3; }));
}

quint32 PkOppositeHomepage::GetTotalRankcount() const
{
    std::uint64_t total = 0;
    for (const auto& user : oppositeAnchorAudiences_) total += user.GetContribution();
    return static_cast<quint32>(std::min<std::uint64_t>(total, std::numeric_limits<quint32>::max()));
}

OppositeAnchorAudiencesRank* PkOppositeHomepage::GetOppositeAnchorAudiencesRank() const
{
    auto* model = new OppositeAnchorAudiencesRank;
    for (const auto& user : oppositeAnchorAudiences_) {
        if (!model->AddAudience(user))
            LOG_THROTTLED(LogLevel::Error, "Failed to add user to opposite anchor audiences rank");
    }
    return model;
}
