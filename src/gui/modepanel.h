// One mode's list of documents and what the window keeps beside it. 方式1 and 方式2 each have
// one: additions, summary lines, job folders and drops go through the mode's panel.
#pragma once

#include "job/jobfile.h"

#include <QString>
#include <QStringList>
#include <QVector>

class QLabel;
class QPushButton;
class Widget;

struct ModePanel
{
    explicit ModePanel(QStringList &list)
        : names(list)
    {}

    QStringList &names;               // the mode's list: nameList1 or nameList2
    QLabel *summary = nullptr;        // the line under the list
    QPushButton *cancelAdd = nullptr; // beside the line while collecting
    QString summaryTail;              // what the last addition left out
    QString summaryDetails;           // the names it could not take, for the tooltip
    // The folders the list was walked from, for a job file; gone with the list.
    QVector<JobFile::Folder> jobFolders;
    // Its folder picker's stored options: the settings file, sub-folders, the filter.
    QString store;
    QString checkKey;
    QString filterKey;
    void (Widget::*showList)() = nullptr; // the list's table made again from names
};
