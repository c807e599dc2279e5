#include "BilibiliNetworkAccessManagerFactory.h"

#include "BilibiliNetworkAccessManager.h"

QNetworkAccessManager* BilibiliNetworkAccessManagerFactory::create(QObject* parent)
{
    return new BilibiliNetworkAccessManager(parent);
}
