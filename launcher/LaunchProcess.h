#pragma once

#include <QString>

// Starts `program` (a file name in the working directory) detached, with no
// arguments and the working directory inherited, and logs the outcome.
void LaunchProcess(const QString& program);
