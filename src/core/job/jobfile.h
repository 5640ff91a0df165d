// A whole job kept as one file: the documents (folders with their filter, single files), the
// mode, the pairs or matrix and the run options, for the window and --job alike.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include "pairs/job.h"
#include "pairs/pairfile.h"

namespace JobFile {

// The version this program writes; a file of a later one is refused, not half read.
const int kVersion = 1;

// A folder as a folder picker or drop took it: walked again each time the job is opened.
struct Folder
{
    QString path;
    QString filter; // the file-type filter's text, as FileFilter reads it
    bool subFolders = false;

    bool operator==(const Folder &other) const
    {
        return path == other.path && filter == other.filter && subFolders == other.subFolders;
    }
};

struct Job
{
    int mode = 1; // 1 (方式1: the same pairs everywhere) or 2 (方式2: the matrix)
    QVector<Folder> folders;
    QStringList files; // documents added one by one
    // 方式1: the pairs in order, and each pair's own options (PairFlag::Own) where it has some.
    PairList pairs;
    PairFlags own;
    // 方式2: the matrix, whose documents are the list as it was (see README).
    PairFile::Matrix matrix;
    // PairFlag::Regex, IgnoreCase, WholeWord, the scope (Text, Attribute) and Entities, for
    // pairs without their own (Entities as the window's box shows it, which counts with Text
    // only); attributes: the names a 仅属性值 scope keeps to.
    quint8 matching = 0;
    QByteArray attributes;
    bool toUtf8 = false;
    bool keepLineEnds = false;
    // Set by hand in a job file (the window has no box for them): links followed wherever they
    // lead, and pages with other hard links written in place (see --follow-links, --keep-links).
    bool followLinks = false;
    bool keepLinks = false;
};

// UTF-8 JSON, indented.
QByteArray format(const Job &job);
// Relative paths count from folder (the job file's). On failure *error says why in Chinese.
bool parse(const QByteArray &bytes, const QString &folder, Job *job, QString *error);
bool read(const QString &path, Job *job, QString *error);
// Replaces the file only once it is written completely.
bool write(const QString &path, const Job &job, QString *error);

// Whether one of the folders, walked as recorded, would give the document at path: such a
// document needs no entry of its own among the files.
bool reachedByFolders(const QVector<Folder> &folders, const QString &path);

} // namespace JobFile
