// The account of a run or a preview: each document's outcome and matches, the totals, and
// the files a user takes away (CSV, the list of failed paths).
#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

#include "pairs/job.h"
#include "rewrite/batchrun.h"

class QIODevice;

struct RunReport
{
    bool dryRun = false;
    QString journal;      // a real run's journal folder: its old bytes give the diff and the undo
    QStringList keywords; // one per pair (mode 1) or matrix row (mode 2), in order
    QVector<RunJob> jobs;
    QVector<BatchRun::Result> results; // one per job

    // The report of a finished run or preview: its jobs, their results, the keywords of the
    // first job (every job of a run has the same keywords: mode 1's pairs, mode 2's rows).
    static RunReport of(const BatchRun &run, bool dryRun, const QString &journal = QString());
};

enum class ReportState {
    Changes,    // its bytes change
    NoMatch,    // no keyword found; nothing changes
    Unchanged,  // keywords found, but the text comes out the same
    Failed,     // left as it was, with a reason
    NotReached, // the run was stopped before it
};

ReportState reportState(const BatchRun::Result &result);
// Whether a document in this state had its matches counted: a failed or unreached one did not.
bool isCounted(ReportState state);
// "会修改" in a preview, "已修改" after a run, and so on.
QString reportStateText(ReportState state, bool dryRun);
// Why a document failed, or what else a user should know about it; may be empty.
QString reportNote(const BatchRun::Result &result, bool dryRun);
// What a page with other hard links says: its links split, or all see it (written in place).
QString hardLinkNote(const BatchRun::Result &result);
// All matches in a document; -1 when they were not counted.
qint64 totalMatches(const BatchRun::Result &result);

struct ReportTotals
{
    int changes = 0;
    int noMatch = 0;
    int unchanged = 0;
    int failed = 0;
    int notReached = 0;
    QVector<qint64> perPair; // matches of each pair across all documents
};

ReportTotals reportTotals(const RunReport &report);
// The pairs that matched in no document.
QVector<int> unmatchedPairs(const RunReport &report, const ReportTotals &totals);
// One line for the results window: documents by outcome.
QString totalsText(const ReportTotals &totals, bool dryRun);

// Every document with its outcome, note and counts; UTF-8 with a byte-order mark, so that
// spreadsheets read the Chinese right. False when the device refused it.
bool writeReportCsv(const RunReport &report, QIODevice *out);
// The paths of the failed documents, one a line, UTF-8.
bool writeFailedPaths(const RunReport &report, QIODevice *out);
