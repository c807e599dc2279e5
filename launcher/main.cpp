// Pellorin: starts the right program of the installation in the working
// directory. No window; the log file is the only trace of a run.

#include "Launcher.h"
#include "Logger.h"
#include "ProgramLog.h"
#include "TrustedSslConfiguration.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    StartProgramLog("./Log/PellorinLog");
    TrustedSslConfiguration::InstallAsDefault();
    const int code = RunLauncher();
    Logger::Shutdown();
    return code;
}
