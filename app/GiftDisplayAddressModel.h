#pragma once

// The addresses at which the streaming software can load the gift overlay:
// "http://localhost:<port>" first, then one per IPv4 interface address of
// the home network range 192.168.x.x. Built once; a new model is built for
// a fresh list. GUI thread only.

#include <QAbstractListModel>
#include <QHostAddress>
#include <QList>
#include <QStringList>

class GiftDisplayAddressModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Roles {
        AddressRole = Qt::UserRole + 1,  // 257, QString
    };

    // The overlay server's port and this machine's interface addresses.
    explicit GiftDisplayAddressModel(QObject* parent = nullptr);
    explicit GiftDisplayAddressModel(QStringList addresses, QObject* parent = nullptr);

    // The rows for `port` (0 when the server is not listening) and the
    // interface addresses in the order the system lists them.
    static QStringList BuildAddresses(quint16 port, const QList<QHostAddress>& interfaceAddresses);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    QStringList addresses_;
};
