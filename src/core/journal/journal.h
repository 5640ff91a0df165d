// The run journal: before a document is replaced its old bytes and an entry naming it are made
// durable under the user's data folder, so any of the last runs can be undone later, and a
// run cut short can be found and settled at the next start. No widgets: the window and the
// command line use it alike.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>
#include <vector>

#include "base/status.h"
#include "pairs/job.h"
#include "rewrite/document.h"
#include "rewrite/outcome.h"
#include "rewrite/recorder.h"

// One rewritten document as the journal knows it.
struct JournalEntry
{
    int index = -1; // the job in the run's plan
    qint64 oldSize = 0;
    QByteArray oldHash;
    QByteArray newHash;
    uint mode = 0644; // permission bits only
    uint uid = 0;
    uint gid = 0;
    int pack = 0; // where the old bytes are kept
    qint64 offset = 0;
    QByteArray temp;   // the temporary file that carried the new content
    QByteArray target; // the document as rewritten (links resolved)
    // Its extended attributes (ACLs among them); journals from before they were kept lack them.
    bool hasAttributes = false;
    ExtendedAttributes attributes;
    DocumentOutcome outcome = DocumentOutcome::Pending; // Pending: the run never said
};

// A run's journal as read back from its folder.
struct JournalRecord
{
    QString folder;
    QByteArray tag;   // names the run's temporary files
    QString endState; // empty: the run never ended (killed, or the machine went off)
    bool undone = false;
    bool partlyUndone = false; // an undo put some of its pages back, not all
    int mode = 0;              // 1 or 2 as in the window; 0 in journals older than the field
    QStringList folders;       // where its documents are; older journals: their topmost folders
    QString workingFolder;     // the run's; empty in journals older than the field
    // Absolute: a relative path of an older journal is resolved on load (see load).
    QVector<RunJob> jobs;
    QVector<JournalEntry> entries; // in the order they were recorded

    bool load(const QString &folder);
    // The run ended without finishing, and nobody has settled it yet.
    bool interrupted() const;
    QString packPath(int pack) const;
    // The temporary file names a run or an undo of it gives job index's document.
    static QByteArray tempName(const QByteArray &tag, int index);
    static QByteArray undoTempName(const QByteArray &tag, int index);
};

// Where a run stands, as its folder's small files say (its manifest is not read): the one
// reader of run states for the store, undo, recovery and the history.
struct RunState
{
    QByteArray end; // empty: the run never ended (killed, or the machine went off)
    bool undone = false;
    bool partlyUndone = false;
    bool planned = false;     // its plan was written: a run without one changed nothing
    qint64 manifestSize = -1; // -1: no manifest

    static RunState of(const QString &folder);
    // A window or command line holds the run now. Asked apart from of(), since it opens
    // and locks a file, where a run's own record has no use for it.
    static bool inUse(const QString &folder);
    // The run ended without finishing, and nobody has settled it yet.
    bool interrupted() const;
    // It ended and recorded no document: there is nothing to undo.
    bool recordedNothing() const { return !end.isEmpty() && manifestSize == 0; }
};

// The writing side, for one run.
class Journal : public RunRecorder
{
public:
    // Where every run's journal lives.
    static QString root();
    // Creates the root and any missing folder above it, the user's alone (0700) whatever the
    // umask; a failure names the folder it could not make. Refuses (unsafeFolderText) a root
    // or data folder that is a link, another user's, or writable by group or others: nothing
    // runs or undoes over a history that someone else could have planted.
    static Status makeRoot();
    static QString unsafeFolderText(const QString &folder);
    static bool isUnsafeFolder(const Status &why);
    // A run's folder is this user's alone (as makeRoot asks of the root); else unsafeFolderText.
    static Status checkOwnRun(const QString &folder);
    // writeFile found something not its own under its temporary's name (a link, say).
    static QString unexpectedFileText();
    // The topmost folders holding paths, in name order: what a run says it worked in.
    static QStringList foldersOf(const QVector<RunJob> &jobs);
    // Runs keep a journal unless switched off (to time what it costs, or on request).
    static void setEnabled(bool enabled);
    static bool enabled();
    // Run folders, oldest first.
    static QStringList runFolders();
    // Ends of a run that the journal records; "closed" and a missing end mean interrupted.
    static const char kDone[];
    static const char kStopped[];
    static const char kClosed[];
    static const char kSettled[];
    static Status writeEndState(const QString &folder, const char *state);
    static Status markUndone(const QString &folder);
    // Some of its pages were put back: it stays undoable for the others.
    static Status markPartlyUndone(const QString &folder);
    // path as the plan records it: absolute and clean, whatever the user typed.
    static QString planPath(const QString &path);
    // Writes a small file of a run's folder in one piece, for its owner alone whatever the
    // umask, through a temporary created new in the folder (opened without following a link);
    // refuses when a link or another non-file holds the temporary's name.
    static Status writeFile(const QString &folder, const char *name, const QByteArray &bytes);
    // QLockFile creates the lock through the umask: the lock of a run held now is made the
    // owner's alone.
    static void restrictLock(const QString &folder);
    // What a run's folder takes on disk, its packs included (see Pruning in prune.h).
    static qint64 runBytes(const QString &folder);

    Journal();
    ~Journal() override;
    Journal(const Journal &) = delete;
    Journal &operator=(const Journal &) = delete;

    // Creates the run's folder and writes its plan (with the window's mode, 1 or 2, and the
    // folders the run works in, for the history). When this fails the journal refuses every
    // document, which the run then leaves as it was. Old runs are pruned before, by RunStart.
    Status begin(const QVector<RunJob> &jobs, int mode = 1);
    // What the user reads when begin failed (why: what it gave): the run then touches no
    // document.
    static QString cannotBeginText(const Status &why = Status());
    // The run's folder; empty before begin or when it failed.
    QString folder() const;
    QByteArray tempName(int index) const override;

    // Per worker thread: the file its old bytes go to.
    class Pack;
    RunRecorder::Pack *newPack() override;
    // Worker thread, after staging: keeps the old bytes and the entry. A failure: the document
    // must not be rewritten. Documents the run leaves unchanged record nothing. Once the
    // journal broke (a torn manifest line, a failed sync) every later call gives that failure.
    Status record(RunRecorder::Pack *pack, int index, const StagedDocument &staged) override;
    // Before a batch is renamed over its documents: what the batch relies on is durable.
    Status makeDurable(const std::vector<StagedDocument> &batch) override;
    void committed(const std::vector<std::pair<int, DocumentOutcome>> &outcomes) override;
    // Once the run's last document is done. A run that changed no document leaves no undo
    // step: its folder goes.
    Status finish(bool stopped) override;
    // The window is closing mid-run: the run counts as interrupted at the next start.
    void markClosing();

private:
    Status beginIn(const QVector<RunJob> &jobs, int mode);

    struct Private;
    std::unique_ptr<Private> d;
};
