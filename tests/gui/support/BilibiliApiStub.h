#pragma once

// Stands in for BilibiliApi in page tests: the same invokables, property and
// signals (a test compares the two meta-objects), without the platform. Each
// call is recorded; each answer is what the test set, else false / empty.
// The stand-in emits robotRunningChanged only when a test emits it (QML
// calls the signal). GUI thread only.

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QVariantList>

class BilibiliApiStub : public QObject {
    Q_OBJECT
    Q_PROPERTY(
        int giftExpirationTime READ giftExpirationTime WRITE setGiftExpirationTime NOTIFY giftExpirationTimeChanged)
    Q_PROPERTY(QString robotStopReason READ robotStopReason NOTIFY robotRunningChanged)
    Q_PROPERTY(bool robotLinked READ robotLinked NOTIFY robotLinkedChanged)
    Q_PROPERTY(QString accountNotice READ accountNotice NOTIFY accountNoticeChanged)
    Q_PROPERTY(QUrl loginQRCode READ loginQRCode NOTIFY loginQRCodeChanged)
public:
    explicit BilibiliApiStub(QObject* parent = nullptr);

    Q_INVOKABLE bool Init();
    // Answers with the next answer set for "RequestLoginQRCode" as the new
    // loginQRCode, posted as the real object does: never within the call.
    Q_INVOKABLE void RequestLoginQRCode();
    Q_INVOKABLE bool IsLoginSuccess();
    Q_INVOKABLE bool IsLogined();
    Q_INVOKABLE bool RunRobot();
    Q_INVOKABLE void StopRobot();
    Q_INVOKABLE bool RobotIsRunning();
    Q_INVOKABLE bool IsRoomLiving();

    int giftExpirationTime() const;
    // The answer set for "robotStopReason"; a read is not recorded as a call.
    QString robotStopReason() const;
    // The answer set for "robotLinked"; a read is not recorded as a call.
    bool robotLinked() const;
    void setGiftExpirationTime(int hours);
    QString accountNotice() const { return accountNotice_; }
    QUrl loginQRCode() const { return loginQRCode_; }

    // ---- test control, deliberately not visible to QML ----
    // The answers of `method`'s next calls, in order; the last one repeats.
    void SetResults(const QString& method, const QVariantList& answers);
    int CallCount(const QString& method) const;
    QStringList Calls() const;  // method names in call order
    // The room id stored (Config::GetRoomId) at each call of `method`.
    QList<quint64> RoomsAt(const QString& method) const;
    void Reset();
    // Sets accountNotice and announces it when it changed.
    void SetAccountNotice(const QString& notice);

signals:
    void giftExpirationTimeChanged();
    void robotRunningChanged();
    void robotLinkedChanged();
    void roomLivingChanged();
    void accountNoticeChanged();
    void loginQRCodeChanged();

private:
    QVariant Answer(const QString& method);

    QHash<QString, QVariantList> answers_;
    QStringList calls_;
    QList<quint64> rooms_;  // beside calls_
    int giftExpirationTime_ = 6;
    QString accountNotice_;
    QUrl loginQRCode_;
};
