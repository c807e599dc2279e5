#pragma once

// The live danmaku list of the window: newest first, at most 100 rows. The
// danmaku command adds rows from worker threads; every change of the rows,
// every model notification and every signal happens on the thread the model
// lives on (the GUI thread), where QML reads it.

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QList>
#include <QString>

#include <mutex>

// One row of the live list.
struct DanmakuItem {
    QString user;  // sender's name
    QString text;
    QString time;  // local time of arrival in the model, "hh:mm"
    int type = 0;  // sender's guard level, 0 none, 1 to 3
    int id = 0;    // the model's running number of the row
};

class DanmakuModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    static constexpr int kMaxRows = 100;

    // The roles of both danmaku list models.
    enum Role {
        UserRole = Qt::UserRole + 1,  // 257
        TextRole,
        TimeRole,
        TypeRole,
        IdRole,
    };

    // The process-wide model. Created on the GUI thread at start-up; should a
    // worker reach it first, it is still handed to the application's thread.
    static DanmakuModel* Instance();

    explicit DanmakuModel(QObject* parent = nullptr);

    // Any thread: off the model's thread the whole addition (its time too)
    // is queued there, in the order of the calls, and this returns at once.
    Q_INVOKABLE void addMessage(QString user, QString text, int type);
    // Any thread; queued like addMessage.
    Q_INVOKABLE void clearMessages();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Role names shared with the stored-danmaku model.
    static QHash<int, QByteArray> DanmakuRoleNames();

signals:
    void messageAdded(QString user, QString text, int type);
    void messagesCleared();

private:
    void AddOnOwnThread(const QString& user, const QString& text, int type);
    void ClearOnOwnThread();

    // Guards rows and nextId; never held while a signal is emitted.
    mutable std::mutex mutex_;
    QList<DanmakuItem> rows_;
    int nextId_ = 1;
};
