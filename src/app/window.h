// The window's entry, kept apart from main() so that the command line need not load Qt Gui or
// Qt Widgets: on Linux it is built as a module that main() loads only when the window opens.
#pragma once

extern "C" {
// Opens the window with the paths given listed, and runs it until it closes.
int qinglanWindowMain(int argc, char **argv);
}
