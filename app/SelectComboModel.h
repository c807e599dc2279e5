#pragma once

// A plain choice list for combo boxes: its own texts, the first of which is
// always "无选项" (no choice). GUI thread only.

#include <QAbstractListModel>
#include <QStringList>

class SelectComboModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Roles {
        TextRole = Qt::UserRole + 1,  // 257, QString
    };

    explicit SelectComboModel(QObject* parent = nullptr);

    Q_INVOKABLE void appendItem(QString item);
    // Row of the first entry equal to `item`; 0 (the "无选项" row) when none is.
    Q_INVOKABLE int getIndex(QString item) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    QStringList items_{QStringLiteral("无选项")};
};
