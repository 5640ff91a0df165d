// Undoing a journaled run, and settling a run that was cut short. No widgets: the window and
// the command line drive these the same way.
#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <memory>
#include <mutex>

#include "journal/journal.h"
#include "pairs/job.h"

class QLockFile;

class Undo
{
public:
    // The newest run that can still be undone (finished, not undone, not in use); empty
    // when there is none.
    static QString lastUndoable();
    // Removes what undos that were cut short left beside documents. load() does this too.
    static void cleanUpInterruptedUndos();

    explicit Undo(const QString &folder);
    ~Undo();

    // Reads the run's journal and takes its lock; false when it cannot.
    bool load();
    const JournalRecord &record() const;

    // Only these documents (jobs of the run's plan) go back; the run stays undoable for the
    // others. Before examine.
    void restrictTo(const QVector<int> &jobs);

    // Compares every document with what the run left there. May run on any thread.
    void examine();
    int restorable() const;
    const QStringList &modified() const; // changed since the run: left alone
    const QStringList &deleted() const;  // gone since the run

    // Puts the old bytes back, atomically and durably, with the old mode; documents deleted
    // since only when restoreDeleted. Checks each document again first, and once more just
    // before its rename. Any thread.
    void apply(bool restoreDeleted);
    // Called on an undo thread once a batch's old bytes are durable beside their documents and
    // before any is renamed over them, with the documents' paths.
    using CommitHook = std::function<void(const QStringList &targets)>;
    void setCommitHook(const CommitHook &hook);
    int restored() const;
    // "path（reason）"; after examine() already those whose journal entry is damaged.
    const QStringList &failures() const;

    // The run is undone: the next undo goes one run further back. A failure: the journal
    // could not note it, and why.
    Status finish();

private:
    struct Private;
    struct Item;
    void applySlice(const QVector<Item> &todo, int begin, int end, int batchSize,
                    std::mutex &mutex);

    std::unique_ptr<Private> d;
};

// A run that was cut short (window closed mid-run, program killed, machine off).
class InterruptedRun
{
public:
    InterruptedRun();
    ~InterruptedRun();

    // Finds the newest such run that no running program holds, and holds it.
    bool find();
    const JournalRecord &record() const;
    QString folder() const;
    // Documents it had put in place and that still hold what it wrote.
    int reached() const;
    // Removes the temporary files it left beside documents; returns how many.
    int removeStrayTemps();
    // Its jobs that it had not done, in list order.
    QVector<RunJob> remainingJobs() const;
    // Settled: it is no longer offered at start, and can be undone like any run (unless it
    // put no document in place: then it is no undo step). A failure says why it could not.
    Status settle();

private:
    struct Private;
    std::unique_ptr<Private> d;
};
