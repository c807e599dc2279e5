#pragma once

// Installed on the QML engine at start-up: every access manager the engine
// makes (on whatever thread it uses for network access) is a
// BilibiliNetworkAccessManager.

#include <QQmlNetworkAccessManagerFactory>

class BilibiliNetworkAccessManagerFactory : public QQmlNetworkAccessManagerFactory {
public:
    QNetworkAccessManager* create(QObject* parent) override;
};
