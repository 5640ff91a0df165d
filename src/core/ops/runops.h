// A run's journal and its end, and the settling of a run cut short, as both front ends start
// them, with the words they show. No widgets: the window's controller and the command line
// only present what these say and ask what these ask.
#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>

#include "base/status.h"
#include "journal/prune.h"
#include "pairs/job.h"

class InterruptedRun;
class Journal;

namespace RunTexts {

// "yyyy-MM-dd HH:mm:ss" from a run folder's name.
QString startedAt(const QString &folder);
// The journal could not note how a run ended: the next start or run meets it as cut short.
QString endNotNoted(const QString &folder, const Status &why);

} // namespace RunTexts

// The program's data folder, which holds the journal, canonical: no walk or job takes pages
// from it (WalkControl::avoid), so a run can never rewrite an older run's undo.
QStringList protectedFolders();

// The journal of a real run, begun before any page is touched, after room is made for it.
// Disk work, under the run lock: off the window's thread.
struct RunStart
{
    std::shared_ptr<Journal> journal; // null when journals are off, or when it could not begin
    QString refusal;                  // when it could not begin: no page may be touched

    // First: what room for the run would remove under the user's limits. When it loses an
    // undo (Pruning::losesUndo) the front end asks, and begins only on yes.
    static Pruning pruning();
    // Removes what accepted names (and nothing else), then begins the journal.
    static RunStart begin(const QVector<RunJob> &jobs, int mode, const Pruning &accepted);
    bool refused() const { return !refusal.isEmpty(); }
};

// A run cut short (killed, the machine off, the window closed mid-run), found and settled the
// same way wherever it is met. Every call reads or writes the disk: off the window's thread,
// under the run lock.
class Recovery
{
public:
    enum class Choice { UndoReached, FinishRest, Keep };

    Recovery();
    ~Recovery();

    // Finds the newest such run, after removing what killed undos and the run left beside
    // pages.
    bool find();
    QString folder() const;
    int total() const;   // pages the run listed
    int reached() const; // pages it put in place
    int mode() const;    // 1 or 2
    int removedTemps() const { return removed; }
    // "… 开始的替换未完成：N 个网页文档中已替换 M 个"
    QString description() const;

    // Notes the choice in the run's journal before anything else happens, so a crash now
    // does not offer it again; with FinishRest the jobs it had not done are kept first. The
    // run is let go: an undo of it may start.
    Status settle(Choice choice);
    const QVector<RunJob> &remaining() const { return rest; }
    static QString notSettledText(const QString &folder, const Status &why);

    // The command line's rule before a run: a run cut short must be settled first. Empty
    // when there is none, else what to say.
    static QString blockingText();

private:
    std::unique_ptr<InterruptedRun> cut;
    QString found;
    int listed = 0;
    int runMode = 1;
    int removed = 0;
    QVector<RunJob> rest;
};
