// The window's runs, previews and undos, and the settling of a run cut short: owns the work,
// the journal and the run lock, and knows no widget. The window shows what it reports and asks
// the user what it asks.
#pragma once

#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QStringList>
#include <QVector>

#include "base/status.h"
#include "pairs/job.h"
#include "tasks.h"

#include <functional>
#include <memory>

class BatchRun;
class Journal;
class RunLock;
struct RunReport;

class RunController : public QObject
{
    Q_OBJECT

public:
    explicit RunController(QObject *parent = nullptr);
    // A run still under way is stopped (its journal says the window closed) and waited for,
    // so no file is left half written; an undo under way finishes.
    ~RunController() override;

    // A run is under way, or its journal is beginning.
    bool running() const;
    bool previewing() const;
    bool undoing() const;
    // The report of the last preview or run.
    QSharedPointer<const RunReport> lastReport() const;

    enum class Lock {
        Taken,      // this window may start a run or an undo
        Busy,       // another program holds it: lockRefusal says so
        Failed,     // it cannot be had at all (its file cannot be opened): lockRefusal says why
        Superseded, // the answer to the start-up check started a run or an undo instead
        Queued,     // the start-up check or its settling holds it: replay comes after
    };
    // The run lock for a run or an undo. The start-up check holds it until its box is
    // answered and the answer noted; the window does not wait for that disk work: the click
    // is queued, and replay is called once the lock is free (not at all when the answer
    // started a run or an undo instead).
    Lock takeLock(std::function<void()> replay = {});
    void releaseLock();
    // Why the last takeLock gave Busy or Failed, in the user's words.
    QString lockRefusal() const;

    // Under the lock: makes room for the journal and begins it off this thread, then the run;
    // runFinished or runRefused ends it. When room would cost an older run's undo,
    // pruningAsked comes first: answerPruning goes on, or ends it in runDeclined. mode is 1
    // or 2.
    void startRun(QVector<RunJob> jobs, int mode);
    // The answer to pruningAsked.
    void answerPruning(bool go);
    // 停止: the documents under way finish.
    void stopRun();
    void startPreview(QVector<RunJob> jobs);
    void stopPreview();

    // Under the lock: undoes folders one after the other, only those jobs when partial;
    // doneText's %1 is the number restored. Ends in undoFinished or undoUnreadable; may ask
    // deletedPagesFound first.
    void startUndos(const QStringList &folders, const QString &doneText,
                    const QVector<int> &only = {}, bool partial = false);
    // The answer to deletedPagesFound.
    void applyUndo(bool restoreDeleted);

    // Looks for a run cut short, off this thread, under the lock; interruptedRunFound asks.
    void checkInterruptedRun();
    // For tests: called on the check's thread before it looks, so a test can hold it there.
    static void setStartupCheckHoldForTests(std::function<void()> hold);
    enum class Settle { UndoReached, FinishRest, Keep };
    // The answer to interruptedRunFound.
    void settle(Settle choice);

    // A run whose journal is beginning is started now (or refused), waiting for the journal.
    void finishStarting();
    // Closing: the journal of a run under way says the window closed, and the run stops.
    void closeRun();
    // Waits for a run stopped by closeRun and for disk work under way.
    void waitForWork();

signals:
    // A run is about to start its documents (also one that settling a run cut short starts).
    void runStarting(int total);
    void runProgress(int finished, int total);
    // The journal could not begin; nothing was touched. text: Journal::cannotBeginText with
    // the reason.
    void runRefused(const QString &text);
    // Starting the run would drop older runs' undo (notice: Pruning::notice, limits: what the
    // journal keeps): go on? Answer with answerPruning.
    void pruningAsked(const QString &notice, const QString &limits);
    // No was the answer (or the window closed meanwhile): nothing was touched.
    void runDeclined();
    // lastReport holds the run; stopped when 停止 ended it.
    void runFinished(bool stopped);
    void previewProgress(int finished, int total);
    void previewFinished();
    void undoStarting();
    // Pages the run changed and someone deleted since: restore them? Answer with applyUndo.
    void deletedPagesFound(const QStringList &paths);
    void undoUnreadable();
    // What the undos came to, in lines; warning when some pages were not restored.
    void undoFinished(const QString &text, bool warning);
    // A run cut short was found at start-up; answer with settle.
    void interruptedRunFound(int total, int reached);
    // The journal could not note how a run ended or that a run cut short was settled; the
    // text says what follows from it.
    void journalNotUpdated(const QString &text);

private:
    // The run whose journal was beginning: launched if it began (true), else the lock let go.
    bool launchStarting();
    // Begins the starting run's journal off this thread, with the room it was given.
    void beginStarting();
    void launchRun(QVector<RunJob> jobs, std::shared_ptr<Journal> journal);
    // A new run or preview held in *held, whose signals count while it is the one held.
    void track(QVector<RunJob> jobs, BatchRun *RunController::*held,
               void (RunController::*progressed)(int, int), void (RunController::*ended)());
    void onRunFinished();
    void onPreviewFinished();
    // The chain's next run is loaded and examined off this thread, then applied (after the
    // deleted pages' question, if any).
    void loadNextUndo();
    void onUndosDone();
    // Loading or applying a run threw: the chain ends there, with what it had done.
    void endUndosWith(const QString &failure);
    void finishStartupCheck();
    void finishSettling();

    struct StartingRun;
    struct StartupCheck;
    struct UndoChain;

    BatchRun *run = nullptr;
    BatchRun *preview = nullptr;
    std::shared_ptr<Journal> runJournal;
    std::shared_ptr<StartingRun> startingRun; // the journal begins on diskTask
    std::shared_ptr<StartupCheck> startupCheck;
    std::shared_ptr<StartupCheck> settling; // answered, being noted on diskTask
    bool stopped = false;
    std::unique_ptr<UndoChain> chain; // the runs still to undo, and what undos came to so far
    Task diskTask;                    // journal begin, the start-up check or an undo, under way
    QSharedPointer<const RunReport> report;
    // Held from the start of a run, an undo or the settling of a run cut short to its end.
    std::unique_ptr<RunLock> lock;
    QString refusal;              // of the last takeLock
    std::function<void()> queued; // a click that waits for the start-up check
    // The lock is free again after the check or its settling: the queued click goes on.
    void replayQueued();
};
