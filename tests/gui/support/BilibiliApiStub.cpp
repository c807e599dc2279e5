#include "BilibiliApiStub.h"

#include "Config.h"

BilibiliApiStub::BilibiliApiStub(QObject* parent) : QObject(parent) {}

bool BilibiliApiStub::Init() { return Answer(QStringLiteral("Init")).toBool(); }
void BilibiliApiStub::RequestLoginQRCode()
{
    const QUrl code = Answer(QStringLiteral("RequestLoginQRCode")).toUrl();
    QMetaObject::invokeMethod(
        this,
        [this, code] {
            loginQRCode_ = code;
            emit loginQRCodeChanged();
        },
        Qt::QueuedConnection);
}
bool BilibiliApiStub::IsLoginSuccess() { return Answer(QStringLiteral("IsLoginSuccess")).toBool(); }
bool BilibiliApiStub::IsLogined() { return Answer(QStringLiteral("IsLogined")).toBool(); }
bool BilibiliApiStub::RunRobot() { return Answer(QStringLiteral("RunRobot")).toBool(); }
void BilibiliApiStub::StopRobot() { Answer(QStringLiteral("StopRobot")); }
bool BilibiliApiStub::RobotIsRunning() { return Answer(QStringLiteral("RobotIsRunning")).toBool(); }
bool BilibiliApiStub::IsRoomLiving() { return Answer(QStringLiteral("IsRoomLiving")).toBool(); }

int BilibiliApiStub::giftExpirationTime() const { return giftExpirationTime_; }

QString BilibiliApiStub::robotStopReason() const
{
    const auto found = answers_.find(QStringLiteral("robotStopReason"));
    return found == answers_.end() || found->isEmpty() ? QString() : found->first().toString();
}

bool BilibiliApiStub::robotLinked() const
{
    const auto found = answers_.find(QStringLiteral("robotLinked"));
    return found != answers_.end() && !found->isEmpty() && found->first().toBool();
}

void BilibiliApiStub::setGiftExpirationTime(int hours)
{
    calls_.append(QStringLiteral("setGiftExpirationTime"));
    rooms_.append(Config::GetInstance().GetRoomId());
    if (hours == giftExpirationTime_) return;
    giftExpirationTime_ = hours;
    emit giftExpirationTimeChanged();
}

void BilibiliApiStub::SetResults(const QString& method, const QVariantList& answers) { answers_[method] = answers; }

int BilibiliApiStub::CallCount(const QString& method) const { return calls_.count(method); }

QStringList BilibiliApiStub::Calls() const { return calls_; }

QList<quint64> BilibiliApiStub::RoomsAt(const QString& method) const
{
    QList<quint64> rooms;
    for (qsizetype i = 0; i < calls_.size(); ++i) {
        if (calls_[i] == method) rooms.append(rooms_[i]);
    }
    return rooms;
}

void BilibiliApiStub::Reset()
{
    answers_.clear();
    calls_.clear();
    rooms_.clear();
    giftExpirationTime_ = 6;
    loginQRCode_.clear();
    SetAccountNotice({});
}

void BilibiliApiStub::SetAccountNotice(const QString& notice)
{
    if (notice == accountNotice_) return;
    accountNotice_ = notice;
    emit accountNoticeChanged();
}

QVariant BilibiliApiStub::Answer(const QString& method)
{
    calls_.append(method);
    rooms_.append(Config::GetInstance().GetRoomId());
    auto found = answers_.find(method);
    if (found == answers_.end() || found->isEmpty()) return {};
    if (found->size() > 1) return found->takeFirst();
    return found->first();
}
