#include "LaunchProcess.h"

#include "Logger.h"

#include <QDir>
#include <QProcess>

void LaunchProcess(const QString& program)
{
    LOG_INFO("Launching: {}", program.toStdString());
    // By absolute path: a bare name would be looked up on PATH instead.
    const QString path = QDir::current().absoluteFilePath(program);
    if (QProcess::startDetached(path, {}, QString()))
        LOG_INFO("Launch successful.");
    else
        LOG_ERROR("Launch failed: {}", program.toStdString());
}
