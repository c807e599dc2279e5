#include "PathInsideFolder.h"

#include "Logger.h"

std::optional<QString> PathInsideFolder(const QDir& folder, const QString& relative)
{
    const QString base = QDir::cleanPath(folder.absolutePath());
    const QString path = QDir::cleanPath(folder.absoluteFilePath(relative));
    // The folder's own path followed by a separator: "exportsX" is not inside "exports".
    const QString prefix = base.endsWith(u'/') ? base : base + u'/';
    if (relative.isEmpty() || !path.startsWith(prefix) || path.size() == prefix.size()) {
        LOG_ERROR("Refused a path outside the export folder: {} (folder {})", path.toStdString(), base.toStdString());
        return std::nullopt;
    }
    return path;
}
