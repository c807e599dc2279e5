#pragma once

// Conversions between Qt's file names and std::filesystem paths that keep
// non-ASCII names intact on every platform.

#include <QFile>
#include <QString>

#include <filesystem>

inline std::filesystem::path ToFsPath(const QString& name)
{
#ifdef Q_OS_WIN
    return std::filesystem::path(name.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(name).toStdString());
#endif
}

inline QString FromFsPath(const std::filesystem::path& path)
{
#ifdef Q_OS_WIN
    return QString::fromStdWString(path.wstring());
#else
    return QFile::decodeName(QByteArray::fromStdString(path.string()));
#endif
}
