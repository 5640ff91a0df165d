// What one addition of documents brought in and what it left out, and how the window says so.
#pragma once

#include "collect/walk.h"

#include <QHash>
#include <QString>
#include <QStringList>

struct Addition
{
    int added = 0;
    int duplicates = 0; // already listed, or twice in this addition
    int notLocal = 0;   // dropped links to something that is no local file
    QHash<QString, int> skippedTypes;
    QStringList badNames; // escaped
    QStringList longPaths;
    QStringList unreadable;   // folders that could not be read, pipes and devices
    QStringList avoided;      // the program's data folders, walked around
    QStringList outsideLinks; // symbolic links that lead outside the folders added

    // Takes over what a walk left out.
    void count(const WalkResult &walk);
};

// "已跳过程序的数据文件夹：<folder>": said once per addition or run that met it.
QString avoidedFolderText(const QString &folder);

// The part of the line under a document list after "共 N 个文档；": "本次加入 …" with every
// kind of skip counted, kept so the total can change while the rest stays.
QString additionTail(const Addition &addition);
// The whole line under a document list of total documents.
QString summaryLine(int total, const QString &tail);
// The names the addition could not take, as rich text for a tooltip; empty when none.
QString additionDetails(const Addition &addition);
// The summary line's tooltip: the whole line, which the window may cut, then those names.
QString summaryToolTip(const QString &line, const QString &details);
