// The kept runs as the user sees them: what each did, whether it can still be undone, and
// which later runs must be undone before it. No widgets: the window and the command line
// both list runs through this.
#pragma once

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include "pairs/job.h"

struct RunSummary
{
    enum State {
        Undoable,     // 可撤销
        Undone,       // 已撤销
        Settled,      // 已中断并处理 (and still undoable)
        Unfinished,   // under way now, or cut short and not yet settled
        PartlyUndone, // 部分撤销: an undo left some pages, which can still be undone
        Damaged,      // 已损坏: its plan or manifest cannot be read; damage says why
    };

    QString id;     // the journal folder's name, which --undo takes
    QString folder; // its full path
    QDateTime time;
    State state = Unfinished;
    int mode = 0;
    PairList pairs; // of the run's first document
    int pages = 0;  // documents it put in place (a damaged run: its manifest's pages)
    QString damage; // why a damaged run cannot be read
    QStringList folders;
    QSet<QByteArray> targets; // the documents as rewritten, to find runs on the same pages

    bool undoable() const { return state == Undoable || state == Settled || state == PartlyUndone; }
};

namespace RunHistory {

// Every kept run, oldest first, damaged ones too.
QVector<RunSummary> list();
// The kept run called id; false when there is none.
bool find(const QString &id, RunSummary *run);
QString stateText(RunSummary::State state);
// The state as lists show it: a damaged run with the reason, "已损坏（…）".
QString stateText(const RunSummary &run);
QString timeText(const QDateTime &time);
// 「a」→「b」、「c」→「d」…… with at most max pairs.
QString pairsText(const PairList &pairs, int max = 3);
// Several lines for the undo question: when, mode, the first pairs, pages, folders.
QString describe(const RunSummary &run);
// The later undoable runs that touched a page of run (or of such a run), newest first: they
// are undone before it, so each page comes back to what run found.
QVector<RunSummary> undoneFirst(const RunSummary &run, const QVector<RunSummary> &all);

} // namespace RunHistory
