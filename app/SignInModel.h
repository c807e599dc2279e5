#pragma once

// The viewers who signed in, for the sign-in page. The statistics facade
// fills it on a worker thread before any view sees it; afterwards only the
// GUI thread reads it. Never changed once handed over.

#include "HistoryRecords.h"

#include <QAbstractListModel>

#include <vector>

class SignInModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        NameRole = Qt::UserRole + 1,  // 257: stored name, or the uid in decimal when none
        StreakRole,                   // 258: streak days, int
        TimestampRole,                // 259: last sign-in as a local QDateTime
    };

    explicit SignInModel(QObject* parent = nullptr);

    // Appends one viewer; refused (ERROR "Invalid sign-in model data") when
    // the uid is 0, the streak negative or the time not after 1970.
    bool AddRow(const SignInUserData& record);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    std::vector<SignInUserData> rows_;
};
