// Undo and recovery: documents are compared with the journal by content hash, and only those
// that still hold what the run wrote are put back.
#include "journal/undo.h"

#include "base/errors.h"
#include "base/fileio.h"
#include "rewrite/batchrun.h"
#include "rewrite/document.h"
#include "rewrite/hash.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLockFile>
#include <QSet>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kUndoing[] = "undoing";
const int kBatch = 512;

QString lockPath(const QString &folder)
{
    return folder + QStringLiteral("/lock");
}

bool takeLock(std::unique_ptr<QLockFile> &lock, const QString &folder)
{
    // A run folder another user made or could write in is none of ours to act on.
    if (!Journal::checkOwnRun(folder))
        return false;
    lock.reset(new QLockFile(lockPath(folder)));
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0)) {
        // A crash can keep the lock file's name and lose its lines, which QLockFile never
        // takes for stale; nobody holds it when nobody holds its flock.
        if (RunState::inUse(folder) || !lock->removeStaleLockFile() || !lock->tryLock(0))
            return false;
    }
    Journal::restrictLock(folder);
    return true;
}

// Pages and old bytes go through in pieces of this, whatever their size.
const int kPiece = 1 << 20;

// Reads up to size bytes at offset; how many (short at the end of the file), or -1 with errno.
qint64 readAt(int fd, char *into, qint64 size, qint64 offset)
{
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, into + done, size_t(size - done), offset + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

// The hash of a document's bytes as they are now, read a piece at a time whatever its size;
// empty when it cannot be read (a pipe or a device is not even read). *error then says why
// a page that is there could not be read (0 when it is no regular file: something else took
// its place). With fd, the open document is handed back for the rename, and with stamp, what
// it was when read.
QByteArray currentHash(const QByteArray &path, QByteArray &buffer, bool *missing,
                       FileDescriptor *fd = nullptr, DocumentStamp *stamp = nullptr,
                       int *error = nullptr)
{
    *missing = false;
    if (error)
        *error = 0;
    OpenedFile in = openRegularFile(path);
    if (!in) {
        *missing = in.status.error() == ENOENT && !in.notRegular;
        if (error && !*missing && !in.notRegular)
            *error = in.status.error();
        return QByteArray();
    }
    ContentHash hash;
    buffer.resize(kPiece);
    qint64 at = 0;
    for (;;) {
        const qint64 got = readAt(in.fd, buffer.data(), kPiece, at);
        if (got < 0) {
            if (error)
                *error = errno;
            return QByteArray();
        }
        hash.add(buffer.constData(), got);
        at += got;
        if (got < kPiece)
            break;
    }
    if (stamp)
        *stamp = DocumentStamp::of(in.info);
    if (fd)
        *fd = std::move(in.fd);
    return hash.hex();
}

// Copies an entry's old bytes from its pack to a new page a piece at a time, checking them
// against the hash the run recorded. False with *damaged (the pack is short, unreadable or
// other bytes) or *error (the write failed).
bool copyOldBytes(int pack, const JournalEntry &e, int to, QByteArray &buffer, bool *damaged,
                  int *error)
{
    *damaged = false;
    ContentHash hash;
    buffer.resize(kPiece);
    for (qint64 done = 0; done < e.oldSize;) {
        const qint64 want = qMin<qint64>(kPiece, e.oldSize - done);
        if (pack < 0 || readAt(pack, buffer.data(), want, e.offset + done) != want) {
            *damaged = true;
            return false;
        }
        hash.add(buffer.constData(), want);
        if (!writeAll(to, buffer.constData(), want, error))
            return false;
        done += want;
    }
    *damaged = hash.hex() != e.oldHash;
    return !*damaged;
}

// A page that has other hard links now (a run with --keep-links wrote it in place) goes back
// in place too, so every link sees its old text again.
void keepLinksOf(StagedDocument &staged)
{
    struct stat now;
    if (staged.oldFd < 0 || ::fstat(staged.oldFd, &now) != 0 || now.st_nlink < 2)
        return;
    auto folder = std::make_shared<FileDescriptor>(openFolderWithoutLinks(folderOf(staged.target)));
    if (*folder < 0)
        return;
    staged.folder = std::move(folder);
    staged.name = staged.target.mid(staged.target.lastIndexOf('/') + 1);
    staged.inPlace = true;
}

// Undo writes only where the run's plan says and only what a page's mode can be: an entry
// naming another file (one outside the run with the same content, say) or other mode bits
// is not the run's own, whatever its hashes say. Its target must be the listed path, or that
// path resolved now as the run resolves it (for a page deleted since, through its folder).
bool trustworthy(const JournalRecord &record, const JournalEntry &e)
{
    if (e.mode & ~0777u)
        return false;
    const QString &path = record.jobs.at(e.index).path;
    if (e.target == QFile::encodeName(path))
        return true;
    QString key = DocumentRewriter::documentKey(path);
    if (key.isEmpty() && !QFileInfo::exists(path)) {
        const QFileInfo listed(path);
        const QString folder = QFileInfo(listed.absolutePath()).canonicalFilePath();
        if (!folder.isEmpty())
            key = folder + QLatin1Char('/') + listed.fileName();
    }
    return !key.isEmpty() && e.target == QFile::encodeName(key);
}

// Entries of one document, oldest first, when the run listed it more than once; entries
// that cannot be trusted are left out, their indexes in *refused.
using Chains = std::map<QByteArray, QVector<int>>;

Chains chainsOf(const JournalRecord &record, QVector<int> *refused = nullptr)
{
    Chains chains;
    for (int i = 0; i < record.entries.size(); ++i) {
        // The run said it never put this one in place (another program changed it first,
        // say): whatever the document holds now is not the run's doing.
        const DocumentOutcome outcome = record.entries.at(i).outcome;
        if (outcome != DocumentOutcome::Pending && outcome != DocumentOutcome::Rewritten)
            continue;
        if (trustworthy(record, record.entries.at(i)))
            chains[record.entries.at(i).target].append(i);
        else if (refused)
            refused->append(i);
    }
    return chains;
}

// Removes the temporary files an undo of this run that was cut short left beside its pages.
void removeUndoTemps(const JournalRecord &record)
{
    const Chains chains = chainsOf(record);
    for (const auto &chain : chains) {
        for (int i : chain.second) {
            const JournalEntry &e = record.entries.at(i);
            const QByteArray temp
                = folderOf(e.target) + '/' + JournalRecord::undoTempName(record.tag, e.index);
            struct stat info;
            if (::lstat(temp.constData(), &info) == 0 && S_ISREG(info.st_mode))
                ::unlink(temp.constData());
        }
    }
}

// Walks a document's entries from the newest: which of them the present content still
// carries. Returns the oldest entry whose old bytes undo all of them, or -1.
int undoFrom(const JournalRecord &record, const QVector<int> &chain, QByteArray hash,
             QVector<bool> *carried = nullptr, bool *untouched = nullptr)
{
    int from = -1;
    // Already what the run found (an undo put it back): a page the run listed twice holds
    // its first entry's old bytes, which the walk from the newest entry does not reach.
    bool seen = hash == record.entries.at(chain.first()).oldHash;
    for (int k = chain.size() - 1; k >= 0; --k) {
        const JournalEntry &e = record.entries.at(chain.at(k));
        if (hash == e.newHash) {
            from = chain.at(k);
            hash = e.oldHash;
            seen = true;
            if (carried)
                (*carried)[chain.at(k)] = true;
        } else if (hash == e.oldHash) {
            seen = true; // never put in place
        } else {
            break;
        }
    }
    if (untouched)
        *untouched = seen && from < 0;
    return from;
}

// Which of the record's entries the documents still carry, as they are on disk now.
QVector<bool> carriedEntries(const JournalRecord &record)
{
    QVector<bool> carried(record.entries.size(), false);
    QByteArray buffer;
    const Chains chains = chainsOf(record);
    for (const auto &chain : chains) {
        bool missing = false;
        const QByteArray hash
            = currentHash(record.entries.at(chain.second.first()).target, buffer, &missing);
        if (!hash.isEmpty())
            undoFrom(record, chain.second, hash, &carried);
    }
    return carried;
}

// Calls work(begin, end) on a few threads, each with its own slice of [0, count). What a
// slice throws ends that slice only; the first such exception is thrown again once every
// slice has ended, so no thread is left running and none ends the program.
template<typename Work>
void inParallel(int count, Work work)
{
    const int threads = qBound(1, count / 64, BatchRun::defaultWorkerCount());
    std::mutex mutex;
    std::exception_ptr thrown;
    auto slice = [&](qint64 begin, qint64 end) {
        try {
            work(begin, end);
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex);
            if (!thrown)
                thrown = std::current_exception();
        }
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t) {
        const qint64 begin = qint64(count) * t / threads;
        const qint64 end = qint64(count) * (t + 1) / threads;
        try {
            pool.emplace_back(slice, begin, end);
        } catch (const std::system_error &) {
            slice(begin, end);
        }
    }
    slice(0, count / threads);
    for (std::thread &thread : pool)
        thread.join();
    if (thrown)
        std::rethrow_exception(thrown);
}

// Whose a restored page is and its mode. A journal's ids are taken only where they cannot
// hand a page to someone new: a page there now keeps its owner and group, and takes the
// recorded mode only when the record agrees with it on both; a deleted page comes back as
// the run's own user's (the journal's owner, who undoes it), with the recorded ids only when
// that user is root, whose journal nobody else can write.
struct Ownership
{
    uint uid;
    uint gid;
    uint mode;
};

Ownership restoredOwnership(const JournalEntry &e, int page)
{
    struct stat now;
    if (page >= 0 && ::fstat(page, &now) == 0) {
        const bool agrees = now.st_uid == e.uid && now.st_gid == e.gid;
        return Ownership{uint(now.st_uid), uint(now.st_gid),
                         agrees ? e.mode & 0777 : uint(now.st_mode & 0777)};
    }
    if (::geteuid() == 0)
        return Ownership{e.uid, e.gid, e.mode & 0777};
    return Ownership{uint(::geteuid()), uint(::getegid()), e.mode & 0777};
}

// The document as undo examined it: the path it hashed and would write.
QString displayPath(const JournalRecord &, const JournalEntry &entry)
{
    return QFile::decodeName(entry.target);
}

} // namespace

// --- undo ----------------------------------------------------------------------------------

struct Undo::Item
{
    int entry;
    QByteArray expected; // what the document holds now; empty for a deleted one
};

struct Undo::Private
{
    JournalRecord record;
    std::unique_ptr<QLockFile> lock;
    QVector<Item> items;
    QVector<Item> gone;
    QStringList modified;
    QStringList deleted;
    QStringList failures;
    int restored = 0;
    bool broke = false; // apply ended early: what it did not reach is still to undo
    CommitHook hook;
    bool partial = false;
    QSet<int> only; // jobs to undo when partial
};

QString Undo::lastUndoable()
{
    const QStringList folders = Journal::runFolders();
    for (int i = folders.size() - 1; i >= 0; --i) {
        const QString &folder = folders.at(i);
        const RunState state = RunState::of(folder);
        // Under way or cut short (the start-up box settles those), undone, or nothing to undo.
        if (state.interrupted() || state.undone || state.manifestSize <= 0
            || RunState::inUse(folder))
            continue;
        return folder;
    }
    return QString();
}

void Undo::cleanUpInterruptedUndos()
{
    const QStringList folders = Journal::runFolders();
    for (const QString &folder : folders) {
        if (!QFileInfo::exists(folder + QLatin1Char('/') + QLatin1String(kUndoing)))
            continue;
        std::unique_ptr<QLockFile> lock;
        JournalRecord record;
        if (!takeLock(lock, folder) || !record.load(folder))
            continue;
        removeUndoTemps(record);
        QFile::remove(folder + QLatin1Char('/') + QLatin1String(kUndoing));
    }
}

Undo::Undo(const QString &folder)
    : d(new Private)
{
    d->record.folder = folder;
}

Undo::~Undo() = default;

bool Undo::load()
{
    // The temporary files of an undo killed on the way go first: they would also take the
    // names this undo gives its own.
    cleanUpInterruptedUndos();
    if (!takeLock(d->lock, d->record.folder) || !d->record.load(d->record.folder))
        return false;
    const QString undoing = d->record.folder + QLatin1Char('/') + QLatin1String(kUndoing);
    if (QFileInfo::exists(undoing)) {
        removeUndoTemps(d->record);
        QFile::remove(undoing);
    }
    return true;
}

const JournalRecord &Undo::record() const
{
    return d->record;
}

void Undo::restrictTo(const QVector<int> &jobs)
{
    d->partial = true;
    d->only = QSet<int>(jobs.begin(), jobs.end());
}

void Undo::examine()
{
    d->items.clear();
    d->gone.clear();
    d->modified.clear();
    d->deleted.clear();
    d->failures.clear();
    d->broke = false;
    QVector<int> refused;
    const Chains chains = chainsOf(d->record, &refused);
    QVector<bool> named(d->record.jobs.size(), false);
    for (int i : qAsConst(refused)) {
        // Nothing was examined: the page is named as the user listed it, once.
        const int index = d->record.entries.at(i).index;
        if (!named.at(index) && (!d->partial || d->only.contains(index)))
            d->failures
                << QStringLiteral("%1（撤销记录已损坏）").arg(d->record.jobs.at(index).path);
        named[index] = true;
    }
    // In list order, so boxes name documents the way the user listed them.
    std::vector<std::pair<int, const QVector<int> *>> ordered;
    for (const auto &chain : chains) {
        if (d->partial && std::none_of(chain.second.begin(), chain.second.end(), [this](int entry) {
                return d->only.contains(d->record.entries.at(entry).index);
            }))
            continue;
        ordered.emplace_back(chain.second.first(), &chain.second);
    }
    std::sort(ordered.begin(), ordered.end(), [this](const auto &a, const auto &b) {
        return d->record.entries.at(a.first).index < d->record.entries.at(b.first).index;
    });
    std::vector<QByteArray> hashes(ordered.size());
    std::vector<char> missing(ordered.size(), 0);
    std::vector<int> unreadable(ordered.size(), 0); // errno of a page that could not be read
    try {
        inParallel(int(ordered.size()), [&](qint64 begin, qint64 end) {
            QByteArray buffer;
            for (qint64 i = begin; i < end; ++i) {
                bool gone = false;
                const JournalEntry &first = d->record.entries.at(ordered[size_t(i)].first);
                hashes[size_t(i)] = currentHash(first.target, buffer, &gone, nullptr, nullptr,
                                                &unreadable[size_t(i)]);
                missing[size_t(i)] = gone;
            }
        });
    } catch (...) {
        // A page not hashed counts as changed since: it is left alone.
        d->broke = true;
        d->failures << processingErrorText(std::current_exception());
    }
    for (size_t i = 0; i < ordered.size(); ++i) {
        const QVector<int> &chain = *ordered[i].second;
        const JournalEntry &first = d->record.entries.at(chain.first());
        const QByteArray &hash = hashes[i];
        if (missing[i]) {
            d->gone.append(Item{chain.first(), QByteArray()});
            d->deleted << displayPath(d->record, first);
            continue;
        }
        // Not read is not edited: the page is named with why, and the run stays undoable.
        if (unreadable[i] != 0) {
            d->failures << QStringLiteral("%1（%2）")
                               .arg(displayPath(d->record, first),
                                    documentReason(DocumentOutcome::Unreadable, QString(),
                                                   unreadable[i]));
            continue;
        }
        bool untouched = false;
        const int from
            = hash.isEmpty() ? -1 : undoFrom(d->record, chain, hash, nullptr, &untouched);
        if (from >= 0)
            d->items.append(Item{from, hash});
        else if (!untouched)
            d->modified << displayPath(d->record, first);
    }
}

int Undo::restorable() const
{
    return d->items.size();
}

const QStringList &Undo::modified() const
{
    return d->modified;
}

const QStringList &Undo::deleted() const
{
    return d->deleted;
}

void Undo::setCommitHook(const CommitHook &hook)
{
    d->hook = hook;
}

void Undo::apply(bool restoreDeleted)
{
    // Without the mark an undo cut short would leave temporaries nobody removes: no page is
    // touched.
    const Status marked = Journal::writeFile(d->record.folder, kUndoing, QByteArray());
    if (!marked) {
        d->broke = true;
        d->failures << QStringLiteral("无法写入撤销记录，未撤销任何网页文档。") + marked.cause();
        return;
    }

    QVector<Item> todo = d->items;
    if (restoreDeleted)
        todo += d->gone;
    std::mutex mutex; // guards the counts and lists of d
    // Each document of a batch holds its file open until the batch is in place.
    const int batchSize = qBound(1, stagedDocumentLimit() / BatchRun::defaultWorkerCount(), kBatch);
    try {
        inParallel(todo.size(), [&](qint64 begin, qint64 end) {
            applySlice(todo, int(begin), int(end), batchSize, mutex);
        });
    } catch (...) {
        // Pages already put back stay so; the rest are still the run's and undoable.
        d->broke = true;
        d->failures << processingErrorText(std::current_exception());
    }
}

void Undo::applySlice(const QVector<Item> &todo, int begin, int end, int batchSize,
                      std::mutex &mutex)
{
    std::map<int, FileDescriptor> packs;
    auto packFd = [&](int pack) -> int {
        auto at = packs.find(pack);
        if (at == packs.end()) {
            FileDescriptor fd(::open(QFile::encodeName(d->record.packPath(pack)).constData(),
                                     O_RDONLY | O_CLOEXEC));
            at = packs.emplace(pack, std::move(fd)).first;
        }
        return at->second;
    };

    QByteArray buffer;
    std::vector<StagedDocument> batch;
    std::vector<int> batchEntries;
    auto fail = [&](const JournalEntry &e, const QString &reason) {
        std::lock_guard<std::mutex> lock(mutex);
        d->failures << QStringLiteral("%1（%2）").arg(displayPath(d->record, e), reason);
    };
    auto commit = [&] {
        QString thrown; // what ended the batch early: its pages not yet renamed stay as they are
        try {
            commitBatch(batch, [this](std::vector<StagedDocument> &durable) {
                if (!d->hook)
                    return;
                QStringList targets;
                for (const StagedDocument &staged : durable) {
                    if (staged.outcome == DocumentOutcome::Pending)
                        targets << QFile::decodeName(staged.target);
                }
                d->hook(targets);
            });
        } catch (...) {
            thrown = processingErrorText(std::current_exception());
            for (StagedDocument &staged : batch) {
                if (staged.committed)
                    staged.outcome = DocumentOutcome::Rewritten;
                else
                    discardStaged(staged);
            }
        }
        std::unique_lock<std::mutex> lock(mutex);
        for (size_t i = 0; i < batch.size(); ++i) {
            const DocumentOutcome outcome = batch[i].outcome;
            const JournalEntry &e = d->record.entries.at(batchEntries[i]);
            if (outcome == DocumentOutcome::Rewritten)
                ++d->restored;
            else if (!thrown.isEmpty())
                d->failures << QStringLiteral("%1（%2）").arg(displayPath(d->record, e), thrown);
            else
                d->failures << QStringLiteral("%1（%2）")
                                   .arg(displayPath(d->record, e),
                                        outcome == DocumentOutcome::ChangedMeanwhile
                                            ? QStringLiteral("撤销期间文档被其他程序修改，未撤销")
                                            : documentReason(outcome, batch[i].reason,
                                                             batch[i].error));
        }
        batch.clear();
        batchEntries.clear();
    };

    for (int at = begin; at < end; ++at) {
        const Item &item = todo.at(at);
        const JournalEntry &e = d->record.entries.at(item.entry);
        StagedDocument staged;
        staged.target = e.target;
        if (!item.expected.isEmpty()) {
            // Edited between the question and now: left alone like the others.
            bool missing = false;
            int unreadable = 0;
            if (currentHash(e.target, buffer, &missing, &staged.oldFd, &staged.stamp, &unreadable)
                != item.expected) {
                staged.oldFd.reset();
                if (unreadable != 0) {
                    fail(e, documentReason(DocumentOutcome::Unreadable, QString(), unreadable));
                    continue;
                }
                std::lock_guard<std::mutex> lock(mutex);
                d->modified << displayPath(d->record, e);
                continue;
            }
        } else if (!QDir().mkpath(QFile::decodeName(folderOf(e.target)))) {
            fail(e, documentOutcomeText(DocumentOutcome::NotWritable));
            continue;
        } else {
            staged.stamp.state = DocumentStamp::Absent; // a new file there is not overwritten
        }
        // A write that fails leaves the page as it was and says why.
        const auto failWrite = [&](int error) {
            discardStaged(staged);
            fail(e, documentReason(writeFailure(error), QString(), error));
        };
        QByteArray temp;
        const int fd
            = openTempBeside(e.target, JournalRecord::undoTempName(d->record.tag, e.index), &temp);
        if (fd < 0) {
            failWrite(errno);
            continue;
        }
        staged.temp = temp; // owned from here: a failure below removes it
        staged.tempFd.reset(fd);
        struct stat folder;
        if (::fstat(fd, &folder) != 0) {
            failWrite(errno);
            continue;
        }
        staged.device = quint64(folder.st_dev);
        // The old bytes are checked as they pass: bytes that are not the run's never go back.
        int error = 0;
        bool damaged = false;
        if (!copyOldBytes(packFd(e.pack), e, fd, buffer, &damaged, &error)) {
            if (!damaged) {
                failWrite(error);
                continue;
            }
            discardStaged(staged);
            fail(e, QStringLiteral("撤销记录已损坏"));
            continue;
        }
        // The old page's extended attributes (exactly those), owner and mode as
        // restoredOwnership allows; a journal from before attributes were kept leaves the new
        // file's own.
        const Ownership owner = restoredOwnership(e, staged.oldFd);
        if (!applyAttributes(fd, owner.uid, owner.gid, owner.mode,
                             e.hasAttributes ? &e.attributes : nullptr, true)) {
            failWrite(errno);
            continue;
        }
        // Only the old document stays open until its batch is in place.
        if (staged.tempFd.reset() != 0) {
            failWrite(errno);
            continue;
        }
        keepLinksOf(staged);
        batch.push_back(std::move(staged));
        batchEntries.push_back(item.entry);
        if (int(batch.size()) >= batchSize)
            commit();
    }
    if (!batch.empty())
        commit();
}

int Undo::restored() const
{
    return d->restored;
}

const QStringList &Undo::failures() const
{
    return d->failures;
}

Status Undo::finish()
{
    // Undone only when every page is back or was left as it is by the user's choice (a
    // deleted page not restored); a page refused (edited since, unwritable, a damaged entry)
    // keeps the run undoable for it, and a later undo tries it again.
    const bool whole = !d->partial && !d->broke && d->modified.isEmpty() && d->failures.isEmpty();
    Status marked;
    if (whole)
        marked = Journal::markUndone(d->record.folder);
    else if (d->restored > 0)
        marked = Journal::markPartlyUndone(d->record.folder);
    if (d->record.interrupted()) {
        // Not noted settled, it would be offered again at the next start: said like a mark.
        const Status settled = Journal::writeEndState(d->record.folder, Journal::kSettled);
        if (marked && !settled)
            marked = settled;
    }
    QFile::remove(d->record.folder + QLatin1Char('/') + QLatin1String(kUndoing));
    if (d->lock)
        d->lock->unlock();
    return marked;
}

// --- recovery ------------------------------------------------------------------------------

struct InterruptedRun::Private
{
    JournalRecord record;
    std::unique_ptr<QLockFile> lock;
    QVector<bool> carried; // hashing every document once is enough for the box and settling
    bool carriedKnown = false;

    const QVector<bool> &carriedNow()
    {
        if (!carriedKnown)
            carried = carriedEntries(record);
        carriedKnown = true;
        return carried;
    }
};

InterruptedRun::InterruptedRun()
    : d(new Private)
{}

InterruptedRun::~InterruptedRun() = default;

bool InterruptedRun::find()
{
    d->carriedKnown = false;
    const QStringList folders = Journal::runFolders();
    for (int i = folders.size() - 1; i >= 0; --i) {
        const QString &folder = folders.at(i);
        if (!RunState::of(folder).interrupted())
            continue;
        if (!takeLock(d->lock, folder))
            continue; // a run under way in another window
        if (d->record.load(folder) && d->record.interrupted())
            return true;
        d->lock.reset();
    }
    return false;
}

const JournalRecord &InterruptedRun::record() const
{
    return d->record;
}

QString InterruptedRun::folder() const
{
    return d->record.folder;
}

int InterruptedRun::reached() const
{
    const QVector<bool> &carried = d->carriedNow();
    return int(std::count(carried.begin(), carried.end(), true));
}

int InterruptedRun::removeStrayTemps()
{
    int removed = 0;
    auto removeIfThere = [&removed](const QByteArray &path) {
        struct stat info;
        if (::lstat(path.constData(), &info) == 0 && S_ISREG(info.st_mode)
            && ::unlink(path.constData()) == 0)
            ++removed;
    };
    const QByteArray &tag = d->record.tag;
    for (int i = 0; i < d->record.jobs.size(); ++i) {
        const QString &path = d->record.jobs.at(i).path;
        QStringList folders{QFileInfo(path).absolutePath()};
        const QString canonical = QFileInfo(path).canonicalFilePath();
        if (!canonical.isEmpty() && QFileInfo(canonical).absolutePath() != folders.first())
            folders << QFileInfo(canonical).absolutePath();
        for (const QString &folder : qAsConst(folders)) {
            const QByteArray base = QFile::encodeName(folder) + '/';
            removeIfThere(base + JournalRecord::tempName(tag, i));
            removeIfThere(base + JournalRecord::undoTempName(tag, i));
        }
    }
    // Names the run had to make up when its own were taken.
    for (const JournalEntry &e : qAsConst(d->record.entries)) {
        const QByteArray name = e.temp.mid(e.temp.lastIndexOf('/') + 1);
        if (name.startsWith(kTempPrefix))
            removeIfThere(e.temp);
    }
    return removed;
}

QVector<RunJob> InterruptedRun::remainingJobs() const
{
    const QVector<bool> &carried = d->carriedNow();
    QVector<bool> done(d->record.jobs.size(), false);
    for (int i = 0; i < d->record.entries.size(); ++i) {
        if (carried.at(i))
            done[d->record.entries.at(i).index] = true;
    }
    QVector<RunJob> jobs;
    for (int i = 0; i < d->record.jobs.size(); ++i) {
        if (!done.at(i))
            jobs.append(d->record.jobs.at(i));
    }
    return jobs;
}

Status InterruptedRun::settle()
{
    // Cut short before it put any document in place (and none of its documents deleted
    // since, which an undo would offer back): no undo step, and it goes at the next prune.
    const QVector<bool> &carried = d->carriedNow();
    bool nothingToUndo = !d->record.entries.isEmpty()
                         && std::none_of(carried.begin(), carried.end(), [](bool b) { return b; });
    for (int i = 0; nothingToUndo && i < d->record.entries.size(); ++i)
        nothingToUndo = QFileInfo::exists(QFile::decodeName(d->record.entries.at(i).target));
    const Status emptied
        = nothingToUndo ? Journal::writeFile(d->record.folder, "manifest", QByteArray()) : Status();
    const Status written = Journal::writeEndState(d->record.folder, Journal::kSettled);
    if (d->lock)
        d->lock->unlock();
    return written ? emptied : written;
}
