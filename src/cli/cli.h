// The command line: the same run as the window's start button, without a window.
#pragma once

#include <QStringList>

namespace CommandLine {

// Whether the arguments ask for the command line rather than the window: the window takes
// no options of its own, so any argument starting with "--" (or -h) before a lone "--" means
// the command line. Single-dash arguments are Qt's (-platform, -style).
bool wanted(int argc, char **argv);

// Before the window: with no display to show it on (no DISPLAY, no WAYLAND_DISPLAY and no
// platform chosen for Qt) says so in one line and returns 2, where Qt would abort; else -1.
int refuseWindowWithoutDisplay(int argc, char **argv);

// Runs it: 0 when every document succeeded, 1 when some failed or a path does not exist, 2 on
// bad usage.
int run(int argc, char **argv);

} // namespace CommandLine
