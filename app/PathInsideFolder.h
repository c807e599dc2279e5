#pragma once

// The last check before the picture export writes: the absolute, cleaned
// path of `relative` taken in `folder` must lie strictly inside that folder
// (a name with "..", a separator or an absolute path must never reach a file
// outside it). Returns that absolute path, or none after an ERROR naming
// both paths. Purely textual: nothing is created or resolved on disk.

#include <QDir>
#include <QString>

#include <optional>

std::optional<QString> PathInsideFolder(const QDir& folder, const QString& relative);
