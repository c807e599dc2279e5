// Corvalen-gui: the robot's main window.

#include "MainProgram.h"

#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(CorvalenPlugin)

int main(int argc, char** argv) { return MainProgram::Run(argc, argv); }
