#include "FontRegistry.h"

#include <QFontDatabase>
#include <QHash>

#include <mutex>

std::optional<QString> FontRegistry::Family(const QString& fontPath)
{
    static std::mutex mutex;
    static QHash<QString, QString> families;  // font path → first family

    // Held across the registration so two threads cannot register one file twice.
    const std::lock_guard lock(mutex);
    if (const auto found = families.constFind(fontPath); found != families.constEnd()) return *found;

    const int id = QFontDatabase::addApplicationFont(fontPath);
    if (id < 0) return std::nullopt;
    const QStringList names = QFontDatabase::applicationFontFamilies(id);
    if (names.isEmpty()) {
        QFontDatabase::removeApplicationFont(id);
        return std::nullopt;
    }
    families.insert(fontPath, names.first());
    return names.first();
}
