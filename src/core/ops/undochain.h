// Undo as the user asks for it: which runs an undo means (the last, a chosen one with the
// later runs on its pages first, a run cut short), and the chain that undoes them one after
// the other and tallies what it did. No widgets: the window and the command line both drive
// these and only show what they say.
#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>

#include "base/status.h"

class Undo;

// The runs an undo request means, oldest last: folders undone in this order.
struct UndoRequest
{
    QStringList folders;
    QStringList notes;     // said before the undo starts, one line each
    QString refusal;       // non-empty: nothing to undo, and why
    bool cutShort = false; // the run is one cut short: only the pages it reached go back

    // The newest run: one cut short (the pages it reached), else the newest undoable one.
    // Under the run lock.
    static UndoRequest last();
    // The kept run called id, the later undoable runs on its pages first. Under the run lock.
    static UndoRequest chosen(const QString &id);
};

// Undoes runs one after the other. Each step reads or writes the disk: call them off the
// window's thread. Between loadNext and apply the caller may ask about deleted pages.
class UndoChain
{
public:
    // only: jobs of the (single) run to put back; the run stays undoable for the others.
    explicit UndoChain(QStringList folders, QVector<int> only = {}, bool partial = false);
    ~UndoChain();

    enum class Step {
        Done,       // no run left: the tally is complete
        Unreadable, // the next run's journal cannot be read: the chain ends here
        Ready,      // examined: apply it (deleted() says whether to ask first)
    };
    // Loads and examines the next run.
    Step loadNext();
    QString current() const;                          // the run loadNext loaded
    bool pending() const { return !queue.isEmpty(); } // runs loadNext has yet to load
    // Pages of that run deleted since it: restored only if apply is told so.
    QStringList deleted() const;
    // Puts that run's pages back and notes it in its journal.
    void apply(bool restoreDeleted);

    int restored() const { return restoredCount; }
    const QStringList &modified() const { return modifiedPages; }
    const QStringList &notRestored() const { return deletedLeft; } // deleted, left so
    const QStringList &failures() const { return failedPages; }
    const QStringList &unrecorded() const { return unrecordedLines; }
    // Every page back, and every undo noted.
    bool clean() const;
    // What the undos came to, for a box: doneText's %1 is the pages restored.
    QString summary(const QString &doneText) const;

    static QString unreadableText(const QString &folder);

private:
    QStringList queue;
    QVector<int> only;
    bool partial = false;
    std::unique_ptr<Undo> undo;
    int restoredCount = 0;
    QStringList modifiedPages;
    QStringList deletedLeft;
    QStringList failedPages;
    QStringList unrecordedLines;
};
