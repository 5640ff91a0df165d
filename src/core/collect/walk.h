// The folder walk behind the folder pickers and folder drops, apart from the window so it
// can be tested and timed alone.
#pragma once

#include "collect/filter.h"
#include "pairs/pairfile.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVector>

#include <atomic>
#include <functional>

// What one walk found, and what it left out by kind.
struct WalkResult
{
    QStringList paths; // documents, in walk order
    QStringList keys;  // the canonical path of each document
    // Files left out by the filter, counted by their ending ("*.htm", or "" for none).
    QHash<QString, int> skippedTypes;
    int skippedFolders = 0; // sub-folders a walk of the top folder only passed by
    // Documents and folders that could not be taken: names shown escaped.
    QStringList badNames;
    QStringList longPaths;
    // Folders that could not be listed (shown with a closing "/") and files matching the
    // filter that are no documents (pipes, sockets, devices) or could not be looked at.
    QStringList unreadable;
    // Symbolic links (to documents, or to folders, shown with a closing "/") that lead
    // outside every root of the walk: left out, unless links are followed.
    QStringList outsideLinks;
    int notLocal = 0; // dropped URLs that name no local file
    // Folders of WalkControl::avoid that the walk went around or that held a listed file, each
    // once.
    QStringList avoided;
};

// Lets the caller follow a walk and end it early. The walk reads stop between entries and
// calls found with the number of documents in the result each time one is added.
struct WalkControl
{
    const std::atomic<bool> *stop = nullptr;
    std::function<void(int documents)> found;
    // Canonical folders the walk never enters nor takes a file from (the program's own data):
    // the layer that knows them passes them in.
    QStringList avoid;
    // Links are followed wherever they lead; otherwise only into the roots (the items
    // collected, the folder walked, and these).
    bool followLinks = false;
    QStringList roots;

    bool stopped() const { return stop && stop->load(std::memory_order_relaxed); }
};

// Adds the documents in path (and, unless onlyRoot, in every folder below it) to result,
// depth first, in the listing's order: name, case ignored, files and folders interleaved.
// Hidden entries are neither taken nor counted. A name that does not survive decoding, or
// a path too long to open, is counted, never turned into another path; so is a folder that
// cannot be read and a pipe or device that the filter would take. Writes an
// "Entry Dir" debug line for each folder it enters; within one call a folder reached again
// under the same canonical path is not entered again, so a link back cannot trap the walk.
// A symbolic link (to a document or a folder) whose target lies inside path or a root of
// control is taken under its target's path; one leading elsewhere is named in outsideLinks,
// unless control follows links.
// A walk stopped through control ends with what it found so far.
void walkDocuments(const QString &path, const FileFilter &filter, bool onlyRoot, WalkResult *result,
                   const WalkControl *control = nullptr);

// One thing to collect: a folder to walk, or a file to take as it is. Which of the two is
// decided by looking, so the caller need not touch the disk. A dropped item comes as a URL,
// whose bytes tell whether its name can be carried at all.
struct CollectItem
{
    QString path;
    bool walkIfFolder;
    QUrl url = QUrl();
};

// Collects items in order: a folder (when walkIfFolder) is walked, anything else is taken
// as one document with its canonical path as key (a link named as an item: under its target).
// Every item is a root for the links met in the walks.
void collectItems(const QVector<CollectItem> &items, const FileFilter &filter, bool onlyRoot,
                  WalkResult *result, const WalkControl *control = nullptr);

// Takes out of a 方式2 matrix every document in a folder of avoid, with its column; returns
// those folders, each once.
QStringList dropAvoided(PairFile::Matrix *matrix, const QStringList &avoid);

// Takes out of found every document whose key is one of listed's (a listed path's key is
// its alias, or the path itself) or comes twice; returns how many went.
int dropListed(const QStringList &listed, const QHash<QString, QString> &aliases,
               WalkResult *found);

// The walk with the default filter, appending the documents' paths to saveList.
void walkHtmlFiles(const QString &path, QStringList *saveList, bool onlyRoot);
