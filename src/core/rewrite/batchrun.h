// A run of many documents on a fixed pool of threads, with new content made durable in
// batches. Knows nothing of widgets: the window, tests and the command line drive it alike.
#pragma once

#include <QObject>
#include <QString>
#include <QVector>

#include <functional>
#include <memory>

#include "base/status.h"
#include "pairs/job.h"
#include "rewrite/outcome.h"
#include "rewrite/paircounts.h"

class RunRecorder;

class BatchRun : public QObject
{
    Q_OBJECT

public:
    struct Result
    {
        DocumentOutcome outcome = DocumentOutcome::Pending;
        bool hardLinked = false; // it has other hard links: they keep the old content, unless
        bool inPlace = false;    // it was written in place (setKeepLinks), which they all see
        // For documents read whole (Rewritten, and in a dry run those that would be):
        PairCounts counts; // matches of the pairs that matched
        QByteArray oldHash;
        QByteArray newHash; // equal to oldHash when the run changes nothing in it
        qint64 oldSize = 0;
        qint64 newSize = 0;
        QString charset;
        bool charsetGuessed = false;   // the charset was only guessed from the text
        bool converted = false;        // written in UTF-8 instead of charset
        bool lineEndsToLf = false;     // its CR LF line ends became LF
        bool bomDropped = false;       // its UTF-8 byte-order mark went
        bool bomKept = false;          // its mark stayed as the page's only charset signal
        bool declarationAdded = false; // converted, it got <meta charset="utf-8">
        QString declaredAs; // its declaration names this, its bytes are UTF-8
        bool declarationCorrected = false; // that declaration made UTF-8 by the run
        QString reason; // for a document left unchanged: what happened, in the user's words
    };

    // Called on a run thread once a batch's new content is durable and before any of it is
    // renamed over its document: the temporary files and the documents they replace.
    using CommitHook = std::function<void(const QStringList &temps, const QStringList &targets)>;

    // Called on a worker thread once a document is staged (its temporary file written) and
    // before it joins a batch; it may block, which lets a test hold a run at a known point.
    using StagedHook = std::function<void(int index)>;

    explicit BatchRun(QVector<RunJob> jobs, QObject *parent = nullptr);
    // Stops the run and waits for it.
    ~BatchRun() override;

    void setWorkerCount(int count);
    void setBatchSize(int documents);
    void setCommitHook(const CommitHook &hook);
    void setStagedHook(const StagedHook &hook);
    // Writes nothing: each document's result says what a real run would do.
    void setDryRun(bool dryRun);
    // Keeps every document's old bytes there before it is replaced; one the journal cannot
    // take is left as it was (JournalFailed). The run tells it when it ends.
    void setJournal(std::shared_ptr<RunRecorder> journal);
    // The folders and files the run was asked for (as named; resolved at start). A document
    // whose real place lies outside all of them (a symbolic link leads there) is left as it was
    // (LinkOutside). Without roots, the folders of the documents as listed stand for them.
    void setRoots(const QStringList &roots);
    // Lifts the boundary on purpose: documents are taken wherever their links lead.
    void setFollowLinks(bool follow);
    // Pages with other hard links are written in place (see DocumentRewriter::setKeepLinks);
    // another link of a page written so, listed in the same run, is the same document.
    void setKeepLinks(bool keep);

    // Starts the threads and returns; finished() follows, also when no thread could start.
    void start();
    // No new document starts; documents already written are put in place. finished() follows.
    void stop();
    // Blocks until every thread of the run has ended.
    void wait();

    const QVector<RunJob> &jobs() const;
    // A failure when the journal could not record how the run ended, and why (known once
    // finished).
    Status journalEnded() const;
    // One per job, in job order; complete once finished() has been emitted.
    const QVector<Result> &results() const;

    static int defaultWorkerCount();

signals:
    // Emitted on a run thread: connect with a queued or automatic connection. A few dozen a
    // second at most, each with the count at that moment; never for the last document.
    void progress(int finished, int total);
    // Emitted once, after the last document and after its renames are durable.
    void finished();

private:
    struct Private;
    std::unique_ptr<Private> d;
};
