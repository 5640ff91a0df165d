// The command line: the same run as the window's start button, without a window.
#pragma once

namespace CommandLine {

// Whether the arguments ask for the command line rather than the window: the window takes
// no options of its own, so any argument starting with "--" (or -h) means the command line.
bool wanted(int argc, char **argv);

// Runs it: 0 when every document succeeded, 1 when some failed, 2 on bad usage.
int run(int argc, char **argv);

} // namespace CommandLine
