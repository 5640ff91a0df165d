// Drives the window as a user would: drops, typed pairs, shortcuts.
#pragma once

#include <QList>
#include <QStringList>
#include <QUrl>

class QTableWidget;
class QWidget;

// Sends a drag carrying urls over the window; returns whether the drag was accepted.
// When it was, drops it too, and waits until the documents it brings are listed.
bool dragAndDrop(QWidget *window, const QList<QUrl> &urls);
// The same for local files.
bool dropFiles(QWidget *window, const QStringList &paths);

// Waits (up to 30 s) until the window's collection of documents under way, if any, is done;
// returns whether it is.
bool waitForCollection(QWidget *window);
// Waits until a pair, matrix or job file the window reads or writes beside it is done with
// (its boxes answered); false after 30 s.
bool waitForFileWork(QWidget *window);

// Types a pair into the given row of a two-column table by setting the cells' texts, which
// reaches the table's item-changed slot the same way an edit does.
void typePair(QTableWidget *table, int row, const QString &keyword, const QString &replacement);

// Activates the window so that its shortcuts work, then presses the key sequence.
bool pressShortcut(QWidget *window, const QString &sequence);
