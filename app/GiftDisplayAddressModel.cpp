#include "GiftDisplayAddressModel.h"

#include "GiftDisplayServer.h"

#include <QNetworkInterface>

GiftDisplayAddressModel::GiftDisplayAddressModel(QObject* parent)
    : GiftDisplayAddressModel(
          BuildAddresses(GiftDisplayServer::Instance().GetPort(), QNetworkInterface::allAddresses()), parent)
{
}

GiftDisplayAddressModel::GiftDisplayAddressModel(QStringList list, QObject* parent)
    : QAbstractListModel(parent),
      addresses_(std::move(list))
{
}

QStringList GiftDisplayAddressModel::BuildAddresses(quint16 port, const QList<QHostAddress>& interfaceAddresses)
{
    QStringList list{QStringLiteral("http://localhost:%1").arg(port)};
    for (const QHostAddress& address : interfaceAddresses) {
        if (address.isLoopback() || address.protocol() != QAbstractSocket::IPv4Protocol ||
            address == QHostAddress(QHostAddress::AnyIPv4)) {
            continue;
        }
        const QString text = address.toString();
        if (text.startsWith(QStringLiteral("192.168.")))
            list.append(QStringLiteral("http://%1:%2").arg(text).arg(port));
    }
    return list;
}

int GiftDisplayAddressModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(addresses_.size());
}

QVariant GiftDisplayAddressModel::data(const QModelIndex& index, int role) const
{
    if (role != AddressRole || !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    return addresses_.at(index.row());
}

QHash<int, QByteArray> GiftDisplayAddressModel::roleNames() const { return {{AddressRole, "address"}}; }
