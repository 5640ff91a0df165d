// The paths the window lists at its start, from the program's arguments.
#pragma once

#include <QStringList>

// The arguments are the program's first, Qt's own taken out: every path given, made
// absolute; a lone "--" only ends the options.
QStringList windowPaths(const QStringList &arguments);
