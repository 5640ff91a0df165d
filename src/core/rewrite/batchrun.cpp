// The run's threads: workers that stage documents, a flusher that puts batches in place,
// and the bookkeeping that keeps two listings of one document apart.
#include "rewrite/batchrun.h"

#include "base/errors.h"
#include "rewrite/document.h"
#include "rewrite/recorder.h"
#include "text/engine.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMetaObject>
#include <QQueue>
#include <QSet>
#include <QStringList>
#include <QThread>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Progress reaches the window at most this often.
const qint64 kProgressMs = 30;
// A batch that fills slower than one document per this many milliseconds is put in place
// early, so slow documents still show one by one.
const qint64 kSlowBatchMs = 30;
const qint64 kMaxBatchAgeMs = 1000;

using Batch = std::vector<std::pair<int, StagedDocument>>;

} // namespace

struct BatchRun::Private
{
    BatchRun *q;
    QVector<RunJob> jobs;
    QVector<Result> results;
    int workerCount = defaultWorkerCount();
    int batchSize = 512;
    CommitHook hook;
    StagedHook stagedHook;
    bool dryRun = false;
    std::shared_ptr<RunRecorder> journal;
    QStringList namedRoots;
    bool followLinks = false;
    bool keepLinks = false;

    std::mutex mutex;
    std::condition_variable wake;
    std::vector<std::thread> threads;
    int liveThreads = 0;
    bool flusherRunning = false;
    Status journalEnd; // how finishing the journal went
    bool stopping = false;
    QString threadFailure; // what ended a thread early, in the user's words
    // stopping, for a worker deep in preparing its pairs, which holds no lock then.
    std::atomic<bool> stopAsked{false};
    Replace::StopCheck stopCheck;

    int next = 0;
    QVector<bool> exists;                // whether each job's document was found when it was taken
    QQueue<int> ready;                   // waited for their document; may start now
    QHash<QString, QQueue<int>> waiting; // by document (see identity), in list order
    QSet<QString> busy;                  // documents being staged or waiting to be put in place
    QVector<QString> identity;           // each job's document: device and inode, else its key
    // Where the run may write: canonical folders and files; found when the first job is taken.
    QSet<QString> roots;
    bool rootsKnown = false;
    QHash<QString, QString> canonicalFolders; // each folder resolved once, at its first job
    QHash<QString, int> writtenInPlace;       // documents written over in place, by identity
    int active = 0;                           // documents being staged
    Batch batch;
    QElapsedTimer batchAge;
    std::deque<Batch> fullBatches;
    int committing = 0;
    int held = 0;       // staged documents whose old file is still held open
    int maxHeld = 4096; // set at start from the process's file descriptor limit

    int finishedCount = 0;
    int lastEmitted = 0;
    qint64 lastEmitMs = -kProgressMs;
    QElapsedTimer clock;

    // Nothing can start now: what is staged should go in place.
    bool idle() const
    {
        return active == 0 && (stopping || (ready.isEmpty() && next >= jobs.size()));
    }

    bool noMoreToStart() const
    {
        return stopping || (ready.isEmpty() && next >= jobs.size() && waiting.isEmpty());
    }

    bool shouldCommitBatch() const
    {
        if (batch.empty())
            return false;
        if (idle() || int(batch.size()) >= batchSize || held >= maxHeld)
            return true;
        const qint64 age = batchAge.elapsed();
        return age >= kMaxBatchAgeMs || age >= kSlowBatchMs * qint64(batch.size());
    }

    void publish()
    {
        if (finishedCount >= jobs.size() || finishedCount == lastEmitted)
            return;
        const qint64 now = clock.elapsed();
        if (now - lastEmitMs < kProgressMs)
            return;
        lastEmitMs = now;
        lastEmitted = finishedCount;
        emit q->progress(finishedCount, jobs.size());
    }

    void finishDocument(int index, DocumentOutcome outcome, const StagedDocument &staged)
    {
        Result &result = results[index];
        result.outcome = outcome;
        result.reason = documentReason(outcome, staged.reason, staged.error);
        if (outcome == DocumentOutcome::Rewritten) {
            result.hardLinked = staged.hardLinked;
            result.counts = staged.counts;
            result.oldHash = staged.oldHash;
            result.newHash = staged.newHash;
            result.oldSize = staged.oldSize;
            result.newSize = staged.newSize;
            result.charset = staged.charset;
            result.charsetGuessed = staged.charsetGuessed;
            result.converted = staged.converted;
            result.lineEndsToLf = staged.lineEndsToLf;
            result.bomDropped = staged.bomDropped;
            result.bomKept = staged.bomKept;
            result.declarationAdded = staged.declarationAdded;
            result.declaredAs = staged.declaredAs;
            result.declarationCorrected = staged.declarationCorrected;
        }
        if (staged.inPlace && outcome == DocumentOutcome::Rewritten) {
            result.inPlace = true;
            writtenInPlace.insert(identity.at(index), index);
        }
        const QString &key = identity.at(index);
        auto waiter = waiting.find(key);
        if (waiter != waiting.end()) {
            ready.enqueue(waiter->dequeue()); // the key stays busy for it
            if (waiter->isEmpty())
                waiting.erase(waiter);
        } else {
            busy.remove(key);
        }
        ++finishedCount;
        publish();
    }

    // A document decided before it is read: its listing only.
    void settle(int index, DocumentOutcome outcome)
    {
        results[index].outcome = outcome;
        results[index].reason = documentOutcomeText(outcome);
        ++finishedCount;
        publish();
    }

    QString canonicalFolder(const QString &folder)
    {
        auto known = canonicalFolders.find(folder);
        if (known != canonicalFolders.end())
            return known.value();
        const QString canonical = QFileInfo(folder).canonicalFilePath();
        if (!canonical.isEmpty())
            canonicalFolders.insert(folder, canonical);
        return canonical;
    }

    // The named roots, or else the folders of the documents as listed, resolved now: a folder
    // swapped for a link later is met at the read, which follows no link.
    void findRoots()
    {
        rootsKnown = true;
        for (const QString &root : qAsConst(namedRoots)) {
            const QString canonical = QFileInfo(root).canonicalFilePath();
            if (!canonical.isEmpty())
                roots.insert(canonical);
        }
        if (!namedRoots.isEmpty())
            return;
        for (const RunJob &job : qAsConst(jobs)) {
            const QString canonical = canonicalFolder(QFileInfo(job.path).absolutePath());
            if (!canonical.isEmpty())
                roots.insert(canonical);
        }
    }

    bool insideRoots(QString path) const
    {
        for (;;) {
            if (roots.contains(path))
                return true;
            const int slash = path.lastIndexOf(QLatin1Char('/'));
            if (slash < 0 || path == QLatin1String("/"))
                return false;
            path = slash == 0 ? QStringLiteral("/") : path.left(slash);
        }
    }

    // Where the job's document really is (its key, the folder resolved once per run), whether
    // it is there, and which file it is; Pending when it goes on to be read.
    DocumentOutcome place(int index)
    {
        RunJob &job = jobs[index];
        const QFileInfo listed(job.path);
        const QString folder = canonicalFolder(listed.absolutePath());
        job.key = folder.isEmpty() ? job.path
                                   : (folder.endsWith(QLatin1Char('/')) ? folder : folder + '/')
                                         + listed.fileName();
        struct stat info;
        exists[index] = !folder.isEmpty() && ::lstat(QFile::encodeName(job.key), &info) == 0;
        if (exists[index] && S_ISLNK(info.st_mode)) {
            // A link listed as a page is taken, and reported, under its target.
            const QString target = QFileInfo(job.key).canonicalFilePath();
            exists[index] = !target.isEmpty() && ::stat(QFile::encodeName(target), &info) == 0;
            if (!exists[index])
                return DocumentOutcome::Pending;
            if (!followLinks && !insideRoots(target))
                return DocumentOutcome::LinkOutside; // named as listed
            job.key = target;
            job.path = target;
        }
        identity[index]
            = exists[index] ? QStringLiteral("%1:%2").arg(info.st_dev).arg(info.st_ino) : job.key;
        if (!followLinks && exists[index] && !insideRoots(job.key))
            return DocumentOutcome::LinkOutside;
        return DocumentOutcome::Pending;
    }

    // Another link of a document this run wrote in place is that document again.
    bool writtenAlready(int index)
    {
        const auto first = writtenInPlace.constFind(identity.at(index));
        if (first == writtenInPlace.constEnd() || jobs.at(*first).key == jobs.at(index).key)
            return false;
        StagedDocument same;
        same.reason
            = QStringLiteral("与 %1 是同一文件（硬链接），已一并修改").arg(jobs.at(*first).path);
        finishDocument(index, DocumentOutcome::SameDocument, same);
        return true;
    }

    // Takes the next document that may start, in list order; -1 when there is none now.
    int take()
    {
        if (!rootsKnown)
            findRoots();
        for (;;) {
            if (stopping)
                return -1;
            if (!ready.isEmpty()) {
                const int index = ready.dequeue();
                if (!writtenAlready(index))
                    return index;
                continue;
            }
            if (next >= jobs.size())
                return -1;
            const int index = next++;
            const DocumentOutcome placed = place(index);
            if (placed != DocumentOutcome::Pending) {
                settle(index, placed);
                continue;
            }
            // A second listing of a document (or another hard link of it) starts once the
            // first is in place.
            const QString &document = identity.at(index);
            if (busy.contains(document)) {
                waiting[document].enqueue(index);
                continue;
            }
            busy.insert(document);
            if (!writtenAlready(index)) // else finished: the first was in place
                return index;
        }
    }

    void commit(std::unique_lock<std::mutex> &lock, Batch items)
    {
        ++committing;
        lock.unlock();
        std::vector<StagedDocument> documents;
        documents.reserve(items.size());
        for (auto &item : items)
            documents.push_back(std::move(item.second));
        try {
            commitAndRecord(items, documents);
        } catch (...) {
            // Whatever is thrown ends this batch, not the program: a page renamed already is
            // in place (its old bytes were durable first); the others stay as they were.
            const QString reason = processingErrorText(std::current_exception());
            for (StagedDocument &staged : documents) {
                if (staged.committed) {
                    staged.outcome = DocumentOutcome::Rewritten;
                } else if (staged.outcome == DocumentOutcome::Pending) {
                    discardStaged(staged);
                    staged.outcome = DocumentOutcome::Failed;
                    staged.reason = reason;
                }
            }
        }
        lock.lock();
        --committing;
        held -= int(items.size());
        for (size_t i = 0; i < items.size(); ++i)
            finishDocument(items[i].first, documents[i].outcome, documents[i]);
        wake.notify_all();
    }

    void commitAndRecord(const Batch &items, std::vector<StagedDocument> &documents)
    {
        commitBatch(documents, [this](std::vector<StagedDocument> &durable) {
            const Status kept = journal ? journal->makeDurable(durable) : Status();
            if (!kept) {
                const QString reason = journalFailureText(kept);
                for (StagedDocument &staged : durable) {
                    if (staged.outcome != DocumentOutcome::Pending)
                        continue;
                    discardStaged(staged);
                    staged.outcome = DocumentOutcome::JournalFailed;
                    staged.reason = reason;
                }
            }
            if (!hook)
                return;
            QStringList temps;
            QStringList targets;
            for (const StagedDocument &staged : durable) {
                if (staged.outcome != DocumentOutcome::Pending)
                    continue;
                temps << QString::fromLocal8Bit(staged.temp);
                targets << QString::fromLocal8Bit(staged.target);
            }
            hook(temps, targets);
        });
        if (journal) {
            std::vector<std::pair<int, DocumentOutcome>> outcomes;
            for (size_t i = 0; i < items.size(); ++i) {
                // Unchanged documents have no entry to complete.
                // A page put in place with another program's version kept beside it is the
                // run's to undo.
                const DocumentOutcome outcome = documents[i].outcome;
                if (documents[i].oldHash != documents[i].newHash)
                    outcomes.emplace_back(items[i].first,
                                          outcome == DocumentOutcome::OtherVersionKept
                                              ? DocumentOutcome::Rewritten
                                              : outcome);
            }
            journal->committed(outcomes);
        }
    }

    Batch takeBatch()
    {
        Batch taken;
        taken.swap(batch);
        return taken;
    }

    void worker()
    {
        DocumentRewriter rewriter;
        rewriter.setDryRun(dryRun);
        rewriter.setKeepLinks(keepLinks);
        rewriter.setStopCheck(stopCheck);
        RunRecorder::Pack *pack = journal ? journal->newPack() : nullptr;
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            // Each staged document holds a file open until its batch is in place.
            const int index = held < maxHeld ? take() : -1;
            if (index < 0) {
                if (!flusherRunning && shouldCommitBatch()) {
                    commit(lock, takeBatch());
                    continue;
                }
                if (noMoreToStart() && (flusherRunning || batch.empty()))
                    break;
                wake.wait(lock);
                continue;
            }
            ++active;
            const RunJob &job = jobs.at(index);
            const QString key = exists.at(index) ? job.key : QString();
            const PairList pairs = job.pairs;
            const PairFlags flags = job.flags;
            const QString path = job.path;
            rewriter.setToUtf8(job.toUtf8);
            rewriter.setKeepLineEnds(job.keepLineEnds);
            lock.unlock();
            StagedDocument staged;
            DocumentOutcome outcome;
            try {
                outcome = rewriter.stage(path, key, pairs, &staged,
                                         journal ? journal->tempName(index) : QByteArray(), flags);
                if (outcome == DocumentOutcome::Rewritten && !staged.committed && journal) {
                    const Status kept = journal->record(pack, index, staged);
                    if (!kept) {
                        discardStaged(staged);
                        outcome = DocumentOutcome::JournalFailed;
                        staged.reason = journalFailureText(kept);
                    }
                }
            } catch (const Replace::Cancelled &) {
                // Stopped while its pairs were prepared: it was never opened.
                outcome = DocumentOutcome::Pending;
            } catch (const std::bad_alloc &) {
                // Nothing was renamed over it, so it stays as it was; its temporary file goes.
                discardStaged(staged);
                outcome = DocumentOutcome::TooLarge;
            } catch (...) {
                // Whatever else is thrown ends this document, not the program.
                discardStaged(staged);
                outcome = DocumentOutcome::Failed;
            }
            if (stagedHook && outcome != DocumentOutcome::Pending)
                stagedHook(index);
            lock.lock();
            --active;
            if (outcome == DocumentOutcome::Rewritten && !staged.committed) {
                if (batch.empty())
                    batchAge.start();
                batch.emplace_back(index, std::move(staged));
                ++held;
                if (int(batch.size()) >= batchSize) {
                    if (flusherRunning)
                        fullBatches.push_back(takeBatch());
                    else
                        commit(lock, takeBatch());
                }
            } else {
                finishDocument(index, outcome, staged);
            }
            wake.notify_all();
        }
        threadEnds(lock);
    }

    void flusher()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            if (!fullBatches.empty()) {
                Batch items = std::move(fullBatches.front());
                fullBatches.pop_front();
                commit(lock, std::move(items));
                continue;
            }
            if (shouldCommitBatch()) {
                commit(lock, takeBatch());
                continue;
            }
            // Workers end only when nothing is left to start; what they staged is here.
            if (liveThreads == 1 && batch.empty())
                break;
            publish();
            wake.wait_for(lock, std::chrono::milliseconds(kProgressMs));
        }
        flusherRunning = false;
        threadEnds(lock);
    }

    // A thread's whole life: what escapes it (a throw outside any document's or batch's
    // own guard) stops the run like 停止, and the thread still ends as one that finished.
    void guarded(void (Private::*body)(), bool flushing)
    {
        QString failure;
        try {
            (this->*body)();
            return;
        } catch (...) {
            failure = processingErrorText(std::current_exception());
        }
        std::unique_lock<std::mutex> lock(mutex);
        if (threadFailure.isEmpty())
            threadFailure = failure;
        stopping = true;
        if (flushing)
            flusherRunning = false;
        threadEnds(lock);
    }

    void threadEnds(std::unique_lock<std::mutex> &lock)
    {
        wake.notify_all();
        const bool last = --liveThreads == 0;
        const bool stopped = stopping && finishedCount < jobs.size();
        if (last && !threadFailure.isEmpty()) {
            // The documents it left are named with what stopped the run.
            for (Result &result : results) {
                if (result.outcome == DocumentOutcome::Pending)
                    result.reason = threadFailure;
            }
        }
        lock.unlock();
        if (last && journal) {
            try {
                journalEnd = journal->finish(stopped);
            } catch (...) {
                journalEnd
                    = Status::failure(0, QString(), processingErrorText(std::current_exception()));
            }
        }
        if (last)
            emit q->finished();
    }
};

BatchRun::BatchRun(QVector<RunJob> jobs, QObject *parent)
    : QObject(parent)
    , d(new Private)
{
    d->q = this;
    d->jobs = std::move(jobs);
    d->results.resize(d->jobs.size());
    d->exists.resize(d->jobs.size());
    d->identity.resize(d->jobs.size());
}

BatchRun::~BatchRun()
{
    stop();
    wait();
}

int BatchRun::defaultWorkerCount()
{
    return qMax(2, QThread::idealThreadCount());
}

void BatchRun::setWorkerCount(int count)
{
    d->workerCount = qMax(1, count);
}

void BatchRun::setBatchSize(int documents)
{
    d->batchSize = qMax(1, documents);
}

void BatchRun::setCommitHook(const CommitHook &hook)
{
    d->hook = hook;
}

void BatchRun::setStagedHook(const StagedHook &hook)
{
    d->stagedHook = hook;
}

void BatchRun::setDryRun(bool dryRun)
{
    d->dryRun = dryRun;
}

void BatchRun::setJournal(std::shared_ptr<RunRecorder> journal)
{
    d->journal = std::move(journal);
}

void BatchRun::setRoots(const QStringList &roots)
{
    d->namedRoots = roots;
}

void BatchRun::setFollowLinks(bool follow)
{
    d->followLinks = follow;
}

void BatchRun::setKeepLinks(bool keep)
{
    d->keepLinks = keep;
}

namespace {

// For tests only, and only in builds made with QINGLAN_TEST_HOOKS (the tests' and the
// benchmarks'): QINGLAN_TEST_HOLD="N:FILE" makes a run (the window's or the command line's)
// wait, once the documents before the Nth (from 0) have been taken, with each later document
// staged but not yet in place, until FILE exists; FILE.held appears when the first one waits.
// A test can then stop or kill the run at a known point on any machine.
BatchRun::StagedHook holdForTests()
{
#ifndef QINGLAN_TEST_HOOKS
    // A shipped program reads no hold from its environment.
    return {};
#else
    const QByteArray hold = qgetenv("QINGLAN_TEST_HOLD");
    const int colon = hold.indexOf(':');
    if (colon <= 0)
        return {};
    const int from = hold.left(colon).toInt();
    const QString release = QFile::decodeName(hold.mid(colon + 1));
    auto announced = std::make_shared<std::once_flag>();
    return [from, release, announced](int index) {
        if (index < from)
            return;
        std::call_once(*announced, [&release] {
            QFile held(release + QStringLiteral(".held"));
            held.open(QIODevice::WriteOnly);
        });
        while (!QFileInfo::exists(release))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
#endif
}

// What a worker asks while it prepares its pairs. For tests only (test builds):
// QINGLAN_TEST_HOLD_PREPARE=FILE holds every preparation there until the run is stopped, as a long
// pair list would, and creates FILE when the first one waits.
Replace::StopCheck stopCheckFor(const std::atomic<bool> &stopAsked)
{
#ifndef QINGLAN_TEST_HOOKS
    return [&stopAsked] { return stopAsked.load(std::memory_order_relaxed); };
#else
    const QString announce = QFile::decodeName(qgetenv("QINGLAN_TEST_HOLD_PREPARE"));
    if (announce.isEmpty())
        return [&stopAsked] { return stopAsked.load(std::memory_order_relaxed); };
    auto announced = std::make_shared<std::once_flag>();
    return [&stopAsked, announce, announced] {
        std::call_once(*announced, [&announce] {
            QFile held(announce);
            held.open(QIODevice::WriteOnly);
        });
        while (!stopAsked.load(std::memory_order_relaxed))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return true;
    };
#endif
}

} // namespace

void BatchRun::start()
{
    if (!d->stagedHook)
        d->stagedHook = holdForTests();
    d->stopCheck = stopCheckFor(d->stopAsked);
    d->maxHeld = stagedDocumentLimit();
    d->batchSize = qMin(d->batchSize, qMax(1, d->maxHeld / 2));
    std::unique_lock<std::mutex> lock(d->mutex);
    d->clock.start();
    // The threads wait for this lock, so none of them sees a half-started run.
    try {
        d->threads.emplace_back([this] { d->guarded(&Private::flusher, true); });
        d->flusherRunning = true;
        ++d->liveThreads;
    } catch (const std::system_error &) {
        // The workers put their batches in place themselves.
    }
    int workers = 0;
    for (int i = 0; i < qMin(d->workerCount, qMax(1, d->jobs.size())); ++i) {
        try {
            d->threads.emplace_back([this] { d->guarded(&Private::worker, false); });
            ++workers;
            ++d->liveThreads;
        } catch (const std::system_error &) {
            break;
        }
    }
    if (workers == 0) {
        for (Result &result : d->results) {
            result.outcome = DocumentOutcome::NoThread;
            result.reason = documentOutcomeText(DocumentOutcome::NoThread);
        }
        d->finishedCount = d->jobs.size();
        d->next = d->jobs.size();
        if (d->liveThreads == 0) {
            if (d->journal)
                d->journalEnd = d->journal->finish(false);
            QMetaObject::invokeMethod(
                this, [this] { emit finished(); }, Qt::QueuedConnection);
        }
    }
}

void BatchRun::stop()
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->stopping = true;
    d->stopAsked = true;
    d->wake.notify_all();
}

void BatchRun::wait()
{
    for (std::thread &thread : d->threads) {
        if (thread.joinable())
            thread.join();
    }
    d->threads.clear();
}

Status BatchRun::journalEnded() const
{
    return d->journalEnd;
}

const QVector<RunJob> &BatchRun::jobs() const
{
    return d->jobs;
}

const QVector<BatchRun::Result> &BatchRun::results() const
{
    return d->results;
}
