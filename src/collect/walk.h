// The folder walk behind the folder pickers, apart from the window so it can be timed alone.
#pragma once

#include <QString>
#include <QStringList>

// Appends the path of every ".html" file in path (and, unless onlyRoot, in every folder
// below it) to saveList, depth first, in the listing's order: name, case ignored, files and
// folders interleaved. Writes an "Entry Dir" debug line for each folder it enters. Within
// one call a folder reached again under the same canonical path is not entered again, so a
// folder that links back to itself cannot trap the walk.
void walkHtmlFiles(const QString &path, QStringList *saveList, bool onlyRoot);
