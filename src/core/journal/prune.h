// Making room in the journal for a new run: which kept runs go under the user's limits, and
// which of those could still be undone, so that no undo goes without a word. No widgets: the
// window asks and the command line says what this finds.
#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

#include "base/status.h"
#include "journal/history.h"

// How much undo the journal keeps: settings of the journal's own, shared by the window (which
// sets them in 替换历史) and the command line.
struct JournalLimits
{
    static constexpr int kDefaultRuns = 20;
    static constexpr int kDefaultMegabytes = 1024;
    static constexpr int kMaxRuns = 1000;
    static constexpr int kMaxMegabytes = 1 << 20;

    int runs = kDefaultRuns;           // kept runs, a new one included
    int megabytes = kDefaultMegabytes; // what their journals may take together

    qint64 bytes() const { return qint64(megabytes) << 20; }
    // "撤销记录保留最近 20 次替换、最多 1024 MB"
    QString text() const;

    // The settings file beside the runs; the defaults when it is missing or not ours.
    static QString path();
    static JournalLimits load();
    Status save() const;
};

class Pruning
{
public:
    // What keeping at most keepRuns runs and maxBytes bytes would remove now, oldest first.
    // Runs in use, the newest run cut short and not yet settled (the next start offers it) and
    // the newest run that still has an undo neither go nor, the first two, count: a run larger
    // than the limit keeps its undo until a later run is there to take its place. A finished
    // run that recorded nothing always goes. Reads the disk and removes nothing.
    static Pruning of(int keepRuns, qint64 maxBytes);
    // Room for one more run under limits.
    static Pruning forNewRun(const JournalLimits &limits);

    const QStringList &folders() const { return going; }
    // The runs that would go and could still be undone (or settled and undone), oldest first.
    const QVector<RunSummary> &undoable() const { return lost; }
    bool losesUndo() const { return !lost.isEmpty(); }
    const JournalLimits &limits() const { return under; }
    // "将删除 N 次较早替换的撤销记录（when，pages；…）"; empty when no undo is lost.
    QString notice() const;

    // Removes the runs found; one taken up by a run or an undo since stays.
    void carryOut() const;

private:
    QStringList going;
    QVector<RunSummary> lost;
    JournalLimits under;
};
