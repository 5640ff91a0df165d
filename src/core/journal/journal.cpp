// The run journal on disk: a folder per run with its plan, a manifest of rewritten documents
// and packs of their old bytes.
#include "journal/journal.h"

#include "rewrite/document.h"

#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

const char Journal::kDone[] = "done";
const char Journal::kStopped[] = "stopped";
const char Journal::kClosed[] = "closed";
const char Journal::kSettled[] = "settled";

namespace {

const char kPlanMagic[] = "QLJ1";
const char kManifest[] = "manifest";
const char kPlan[] = "plan";
const char kEnd[] = "end";
const char kUndone[] = "undone";
const char kPartlyUndone[] = "undone-part";
const char kLock[] = "lock";
const int kTagLength = 4;
std::atomic<bool> journalEnabled{true};

QByteArray base36(int value)
{
    return QByteArray::number(value, 36);
}

QByteArray encodePath(const QByteArray &path)
{
    return path.toPercentEncoding("/");
}

const qint64 kCopyStep = 8 << 20;

// Copies size bytes from the start of from to offset at of to, in the kernel where it can.
// False with errno saying why.
bool copyBytes(int from, int to, qint64 offset, qint64 size)
{
    loff_t in = 0;
    loff_t out = offset;
    loff_t kicked = offset;
    while (size > 0) {
        // In steps, each handed to the disk as the next is copied: a large page's copy is
        // then mostly on the disk by the time the journal syncs.
        const ssize_t n
            = ::copy_file_range(from, &in, to, &out, size_t(qMin<qint64>(size, kCopyStep)), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        size -= n;
        if (out - kicked >= kCopyStep) {
            ::sync_file_range(to, kicked, out - kicked, SYNC_FILE_RANGE_WRITE);
            kicked = out;
        }
    }
    if (size == 0)
        return true;
    // Not offered between these files: through a buffer.
    std::vector<char> buffer(1 << 16);
    while (size > 0) {
        const ssize_t got = ::pread(from, buffer.data(), size_t(qMin<qint64>(size, 1 << 16)), in);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            if (got == 0)
                errno = EIO; // the page is shorter than it was when staged
            return false;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t n = ::pwrite(to, buffer.data() + done, size_t(got - done), out);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                if (n == 0)
                    errno = ENOSPC;
                return false;
            }
            done += n;
            out += n;
        }
        in += got;
        size -= got;
    }
    return true;
}

// Creates the folder and any missing above it, each 0700 whatever the umask; a failure names
// the folder it could not make.
Status makePrivateFolder(const QByteArray &path)
{
    struct stat info;
    if (::stat(path.constData(), &info) == 0)
        return S_ISDIR(info.st_mode) ? Status() : Status::failure(ENOTDIR, QFile::decodeName(path));
    if (errno != ENOENT)
        return Status::fromErrno(path);
    const Status above = makePrivateFolder(folderOf(path));
    if (!above)
        return above;
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return Status::fromErrno(path);
    const FileDescriptor fd(::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd < 0)
        return Status::fromErrno(path);
    return ::fchmod(fd, 0700) == 0 ? Status() : Status::fromErrno(path);
}

// Extended attributes as one manifest field: "-" for none, else name=value pairs.
QByteArray encodeAttributes(const ExtendedAttributes &attributes)
{
    if (attributes.empty())
        return "-";
    QByteArray field;
    for (const auto &attribute : attributes) {
        if (!field.isEmpty())
            field += ',';
        field += attribute.first.toPercentEncoding() + '=' + attribute.second.toPercentEncoding();
    }
    return field;
}

bool decodeAttributes(const QByteArray &field, ExtendedAttributes *attributes)
{
    attributes->clear();
    if (field == "-")
        return true;
    const QList<QByteArray> pairs = field.split(',');
    for (const QByteArray &pair : pairs) {
        const int equals = pair.indexOf('=');
        if (equals <= 0)
            return false;
        attributes->emplace_back(QByteArray::fromPercentEncoding(pair.left(equals)),
                                 QByteArray::fromPercentEncoding(pair.mid(equals + 1)));
    }
    return true;
}

// Qt's QDataStream makes room for as many elements as a container's count says before it
// reads one: a damaged plan would ask for gigabytes and end the program. The plan's
// containers are read here instead, in the same format, refusing a count beyond the bytes
// left (every element takes at least one).
void readItem(QDataStream &in, QString *item)
{
    in >> *item;
}

void readItem(QDataStream &in, QPair<QString, QString> *item)
{
    in >> item->first >> item->second;
}

void readItem(QDataStream &in, quint8 *item)
{
    in >> *item;
}

template<typename List>
void readItem(QDataStream &in, List *list)
{
    list->clear();
    quint32 count = 0;
    in >> count;
    if (in.status() != QDataStream::Ok)
        return;
    if (count > quint64(in.device()->bytesAvailable())) {
        in.setStatus(QDataStream::ReadCorruptData);
        return;
    }
    for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        typename List::value_type item;
        readItem(in, &item);
        list->append(item);
    }
}

QByteArray readSmallFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
}

// Whether a run or an undo holds the folder's lock. Its holders, QLockFile's and ours, hold
// flock on the file; asking QLockFile instead would write and sync a lock file per folder.
bool inUse(const QString &folder)
{
    const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + QLatin1String(kLock));
    const FileDescriptor fd(::open(path.constData(), O_RDONLY | O_CLOEXEC));
    return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

// Locks a new run folder the way QLockFile would, so undo and the history (which ask through
// QLockFile) see it held while we live and stale once we are gone, but without QLockFile's
// sync of the lock file: a crash that loses it loses a lock nobody holds any more.
Status lockNewFolder(int folderFd, const QString &folder, FileDescriptor *lock)
{
    const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + QLatin1String(kLock));
    FileDescriptor fd;
    const Status created = createFileIn(folderFd, kLock, O_WRONLY, QFile::decodeName(path), &fd);
    if (!created)
        return created;
    // QLockFile's first lines: the holder's process id and the name of its program file.
    char exe[4096];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    const QByteArray program = n > 0 ? QByteArray(exe, int(n)) : QByteArray();
    const QByteArray info = QByteArray::number(qint64(::getpid())) + '\n'
                            + program.mid(program.lastIndexOf('/') + 1) + "\n\n";
    int error = 0;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        error = errno;
    else
        writeAll(fd, info.constData(), info.size(), &error);
    if (error != 0) {
        ::unlinkat(folderFd, kLock, 0);
        return Status::failure(error, QFile::decodeName(path));
    }
    *lock = std::move(fd);
    return Status();
}

// A file of the journal's own that a crash may have left half written is a regular file; anything
// else under its name (a link, above all) was put there by someone else and is never written.
bool staleFileIn(int folderFd, const QByteArray &name)
{
    struct stat info;
    return ::fstatat(folderFd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0
           && S_ISREG(info.st_mode) && ::unlinkat(folderFd, name.constData(), 0) == 0;
}

// The journal's root and the data folder holding it are the program's own: another user who
// could write in either could replace the history with one of theirs.
Status ownFolder(const QByteArray &path)
{
    struct stat info;
    if (::lstat(path.constData(), &info) != 0)
        return Status::fromErrno(path);
    if (S_ISDIR(info.st_mode) && info.st_uid == ::geteuid()
        && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0)
        return Status();
    const QString folder = QFile::decodeName(path);
    return Status::failure(EPERM, folder, Journal::unsafeFolderText(folder));
}

// As QLockFile::unlock: the file goes before the lock.
void unlockFolder(const QString &folder, FileDescriptor *fd)
{
    if (*fd < 0)
        return;
    ::unlink(QFile::encodeName(folder + QLatin1Char('/') + QLatin1String(kLock)).constData());
    fd->reset();
}

// The bytes of a folder's files, with those of its packs: read with one stat per file, as
// every run's start weighs each kept run.
qint64 folderBytes(const QByteArray &folder, bool withPacks = true)
{
    qint64 total = 0;
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        return 0;
    while (const dirent *entry = ::readdir(dir)) {
        struct stat info;
        if (entry->d_name[0] == '.'
            && (entry->d_name[1] == 0 || std::strcmp(entry->d_name, "..") == 0))
            continue;
        if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISREG(info.st_mode))
            total += info.st_size;
        else if (withPacks && S_ISDIR(info.st_mode) && std::strcmp(entry->d_name, "packs") == 0)
            total += folderBytes(folder + "/packs", false);
    }
    ::closedir(dir);
    return total;
}

// A run's pack file number, in the run's folder.
QString packPathIn(const QString &folder, int number)
{
    return QStringLiteral("%1/packs/%2").arg(folder).arg(number);
}

// Older journals kept a path as the user typed it (a command line's "site/index.html"):
// relative to the run's working folder. Where the plan does not name that folder, the
// candidates are the folders the plan names and those above them, and the folders that the
// entries' own targets imply; the one taken must resolve every relative page that has an
// entry to the document the run rewrote. Paths that no candidate resolves stay as they are,
// and undo refuses their entries as before.
void resolveRelativeJobs(JournalRecord *record)
{
    QVector<int> relative;
    for (int i = 0; i < record->jobs.size(); ++i) {
        if (!QDir::isAbsolutePath(record->jobs.at(i).path))
            relative.append(i);
    }
    if (relative.isEmpty())
        return;
    QStringList candidates;
    if (!record->workingFolder.isEmpty()) {
        candidates << record->workingFolder;
    } else {
        for (const QString &folder : qAsConst(record->folders)) {
            for (QString above = folder; QDir::isAbsolutePath(above);) {
                if (!candidates.contains(above))
                    candidates << above;
                const QString up = QFileInfo(above).path();
                if (up == above)
                    break;
                above = up;
            }
        }
        for (const JournalEntry &e : qAsConst(record->entries)) {
            const QString path = QDir::cleanPath(record->jobs.at(e.index).path);
            const QString target = QFile::decodeName(e.target);
            if (!QDir::isAbsolutePath(path) && target.endsWith(QLatin1Char('/') + path)) {
                const QString base = target.left(target.size() - path.size() - 1);
                if (!candidates.contains(base))
                    candidates << (base.isEmpty() ? QStringLiteral("/") : base);
            }
        }
    }
    auto resolves = [record](const QString &base) {
        const QDir dir(base);
        for (const JournalEntry &e : qAsConst(record->entries)) {
            const QString path = record->jobs.at(e.index).path;
            if (QDir::isAbsolutePath(path))
                continue;
            const QString joined = QDir::cleanPath(dir.absoluteFilePath(path));
            const QString target = QFile::decodeName(e.target);
            if (joined != target && DocumentRewriter::documentKey(joined) != target
                && QFileInfo(QFileInfo(joined).path()).canonicalFilePath() + QLatin1Char('/')
                           + QFileInfo(joined).fileName()
                       != target)
                return false;
        }
        return true;
    };
    for (const QString &base : qAsConst(candidates)) {
        if (!resolves(base))
            continue;
        const QDir dir(base);
        for (int i : qAsConst(relative))
            record->jobs[i].path = QDir::cleanPath(dir.absoluteFilePath(record->jobs.at(i).path));
        return;
    }
}

} // namespace

// --- reading -------------------------------------------------------------------------------

QByteArray JournalRecord::tempName(const QByteArray &tag, int index)
{
    return QByteArray(kTempPrefix) + tag + base36(index);
}

QByteArray JournalRecord::undoTempName(const QByteArray &tag, int index)
{
    return QByteArray(kTempPrefix) + tag + '_' + base36(index);
}

QString JournalRecord::packPath(int pack) const
{
    return packPathIn(folder, pack);
}

bool JournalRecord::interrupted() const
{
    return endState.isEmpty() || endState == QLatin1String(Journal::kClosed);
}

RunState RunState::of(const QString &folder)
{
    const QString prefix = folder + QLatin1Char('/');
    RunState state;
    state.end = readSmallFile(prefix + QLatin1String(kEnd));
    state.undone = QFileInfo::exists(prefix + QLatin1String(kUndone));
    state.partlyUndone = !state.undone && QFileInfo::exists(prefix + QLatin1String(kPartlyUndone));
    state.planned = QFileInfo::exists(prefix + QLatin1String(kPlan));
    const QFileInfo manifest(prefix + QLatin1String(kManifest));
    state.manifestSize = manifest.exists() ? manifest.size() : -1;
    return state;
}

bool RunState::inUse(const QString &folder)
{
    return ::inUse(folder);
}

bool RunState::interrupted() const
{
    return end.isEmpty() || end == Journal::kClosed;
}

bool JournalRecord::load(const QString &path)
{
    folder = path;
    jobs.clear();
    entries.clear();
    QFile plan(folder + QLatin1Char('/') + QLatin1String(kPlan));
    if (!plan.open(QIODevice::ReadOnly))
        return false;
    QDataStream in(&plan);
    in.setVersion(QDataStream::Qt_5_12);
    QByteArray magic;
    QVector<PairList> lists;
    QVector<qint32> listOfJob;
    qint32 count = 0;
    in >> magic >> tag;
    readItem(in, &lists);
    in >> count;
    if (magic != kPlanMagic || in.status() != QDataStream::Ok || count < 0)
        return false;
    // The count is the file's word, not yet checked: room for no more jobs than it can hold.
    jobs.reserve(int(qMin<qint64>(count, plan.size() / 8)));
    for (qint32 i = 0; i < count; ++i) {
        QString jobPath;
        qint32 list = 0;
        in >> jobPath >> list;
        if (in.status() != QDataStream::Ok || list < 0 || list >= lists.size())
            return false;
        jobs.append(RunJob{jobPath, QString(), lists.at(list)});
        listOfJob.append(list);
    }
    // Plans written before pairs had options end here: all exact text.
    QVector<PairFlags> flagLists;
    bool toUtf8 = false; // and before conversions
    if (!in.atEnd())
        readItem(in, &flagLists);
    if (!in.atEnd())
        in >> toUtf8;
    if (in.status() != QDataStream::Ok)
        return false;
    // Options are written one per pair of their list, or none.
    for (int i = 0; i < flagLists.size() && i < lists.size(); ++i)
        if (!flagLists.at(i).isEmpty() && flagLists.at(i).size() != lists.at(i).size())
            return false;
    for (int i = 0; i < jobs.size(); ++i) {
        jobs[i].flags = flagLists.value(listOfJob.at(i));
        jobs[i].toUtf8 = toUtf8;
    }
    // Plans written before the history end here: the folders come from the paths.
    qint32 planMode = 0;
    folders.clear();
    if (!in.atEnd()) {
        in >> planMode;
        readItem(in, &folders);
    }
    if (in.status() != QDataStream::Ok || planMode < 0 || planMode > 2)
        return false;
    // Plans written before line ends could be kept end here.
    bool keepLineEnds = false;
    if (!in.atEnd())
        in >> keepLineEnds;
    if (in.status() != QDataStream::Ok)
        return false;
    for (RunJob &job : jobs)
        job.keepLineEnds = keepLineEnds;
    // Plans written before paths were made absolute end here.
    workingFolder.clear();
    if (!in.atEnd())
        in >> workingFolder;
    if (in.status() != QDataStream::Ok)
        return false;
    mode = planMode;
    if (folders.isEmpty())
        folders = Journal::foldersOf(jobs);

    QFile manifest(folder + QLatin1Char('/') + QLatin1String(kManifest));
    if (!manifest.open(QIODevice::ReadOnly))
        return false;
    QHash<int, int> byIndex; // the latest entry of each job
    const QList<QByteArray> lines = manifest.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> f = line.split(' ');
        if ((f.size() == 12 || f.size() == 13) && f[0] == "D") {
            JournalEntry e;
            bool ok[9];
            e.index = f[1].toInt(&ok[0]);
            e.oldSize = f[2].toLongLong(&ok[1]);
            e.oldHash = f[3];
            e.newHash = f[4];
            e.mode = f[5].toUInt(&ok[2], 8);
            e.uid = f[6].toUInt(&ok[3]);
            e.gid = f[7].toUInt(&ok[4]);
            e.pack = f[8].toInt(&ok[5]);
            e.offset = f[9].toLongLong(&ok[6]);
            e.temp = QByteArray::fromPercentEncoding(f[10]);
            e.target = QByteArray::fromPercentEncoding(f[11]);
            // Undo streams the old bytes from there, of any size, checking them by hash.
            ok[7] = e.index >= 0 && e.index < jobs.size() && e.oldSize >= 0 && e.pack >= 0
                    && e.offset >= 0;
            // Older journals did not keep extended attributes: undo leaves them as it finds.
            e.hasAttributes = f.size() == 13;
            ok[8] = !e.hasAttributes || decodeAttributes(f[12], &e.attributes);
            if (std::all_of(ok, ok + 9, [](bool b) { return b; })) {
                byIndex.insert(e.index, entries.size());
                entries.append(e);
            }
        } else if (f.size() == 3 && f[0] == "O") {
            const auto at = byIndex.constFind(f[1].toInt());
            if (at != byIndex.constEnd())
                entries[*at].outcome = DocumentOutcome(f[2].toInt());
        }
    }
    const RunState state = RunState::of(folder);
    endState = QString::fromLatin1(state.end);
    undone = state.undone;
    partlyUndone = state.partlyUndone;
    resolveRelativeJobs(this);
    return true;
}

// --- the store -----------------------------------------------------------------------------

QString Journal::root()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)
           + QStringLiteral("/journal");
}

Status Journal::makeRoot()
{
    const QByteArray path = QFile::encodeName(root());
    const Status made = makePrivateFolder(path);
    if (!made)
        return made;
    const Status data = ownFolder(folderOf(path));
    return data ? ownFolder(path) : data;
}

QString Journal::unsafeFolderText(const QString &folder)
{
    return QStringLiteral("撤销记录所在文件夹权限不安全：%1").arg(QDir::toNativeSeparators(folder));
}

bool Journal::isUnsafeFolder(const Status &why)
{
    return !why.ok() && why.text() == unsafeFolderText(why.path());
}

Status Journal::checkOwnRun(const QString &folder)
{
    return ownFolder(QFile::encodeName(folder));
}

QStringList Journal::foldersOf(const QVector<RunJob> &jobs)
{
    // With their last "/", a folder sorts directly before its sub-folders.
    QStringList parents;
    for (const RunJob &job : jobs) {
        QString parent = QFileInfo(job.path).absolutePath();
        if (!parent.endsWith(QLatin1Char('/')))
            parent += QLatin1Char('/');
        parents << parent;
    }
    parents.sort();
    parents.removeDuplicates();
    QStringList top;
    for (const QString &parent : qAsConst(parents)) {
        if (top.isEmpty() || !parent.startsWith(top.last()))
            top << parent;
    }
    for (QString &folder : top) {
        if (folder.size() > 1)
            folder.chop(1);
    }
    top.sort();
    return top;
}

void Journal::setEnabled(bool enabled)
{
    journalEnabled = enabled;
}

bool Journal::enabled()
{
    return journalEnabled;
}

QStringList Journal::runFolders()
{
    const QDir dir(root());
    QStringList folders;
    const QStringList names = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : names)
        folders << dir.filePath(name);
    return folders;
}

Status Journal::writeEndState(const QString &folder, const char *state)
{
    return writeFile(folder, kEnd, QByteArray(state));
}

Status Journal::markPartlyUndone(const QString &folder)
{
    return writeFile(folder, kPartlyUndone, QByteArray());
}

QString Journal::planPath(const QString &path)
{
    return QDir::isAbsolutePath(path) ? QDir::cleanPath(path) : QFileInfo(path).absoluteFilePath();
}

Status Journal::markUndone(const QString &folder)
{
    return writeFile(folder, kUndone, QByteArray());
}

Status Journal::writeFile(const QString &folder, const char *name, const QByteArray &bytes)
{
    const QByteArray path = QFile::encodeName(folder) + '/' + name;
    const QString shown = QFile::decodeName(path);
    FileDescriptor at;
    const Status opened = openFolder(QFile::encodeName(folder), &at);
    if (!opened)
        return Status::failure(opened.error(), shown);
    const QByteArray temp = QByteArray(name) + ".new";
    FileDescriptor fd;
    Status created = createFileIn(at, temp, O_WRONLY, shown, &fd);
    if (!created && created.error() == EEXIST && staleFileIn(at, temp))
        created = createFileIn(at, temp, O_WRONLY, shown, &fd);
    if (!created && created.error() == EEXIST) {
        const QString planted = QFile::decodeName(path + ".new");
        return Status::failure(EEXIST, planted, unexpectedFileText());
    }
    if (!created)
        return created;
    int error = 0;
    if (writeAll(fd, bytes.constData(), bytes.size(), &error) && ::fdatasync(fd) != 0)
        error = errno;
    if (fd.reset() != 0 && error == 0)
        error = errno;
    if (error == 0 && ::renameat(at, temp.constData(), at, name) != 0)
        error = errno;
    if (error == 0) {
        // The new name is only durable once its folder is: a crash could otherwise lose the
        // end or undoing mark of a run whose pages already moved.
        return ::fsync(at) == 0 ? Status() : Status::fromErrno(path);
    }
    ::unlinkat(at, temp.constData(), 0);
    return Status::failure(error, shown);
}

QString Journal::unexpectedFileText()
{
    return QStringLiteral("撤销记录中有不该有的文件（可能是他人放置的符号链接），拒绝写入");
}

void Journal::restrictLock(const QString &folder)
{
    const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + QLatin1String(kLock));
    const FileDescriptor fd(::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd >= 0)
        ::fchmod(fd, 0600);
}

qint64 Journal::runBytes(const QString &folder)
{
    return folderBytes(QFile::encodeName(folder));
}

// --- writing -------------------------------------------------------------------------------

class Journal::Pack : public RunRecorder::Pack
{
public:
    int number = 0;
    FileDescriptor fd;
    qint64 size = 0;   // only its worker writes it, under the journal's lock
    qint64 synced = 0; // durable up to here
};

struct Journal::Private
{
    QString folder;
    QByteArray tag;
    FileDescriptor lockFd; // the run folder's lock
    FileDescriptor manifestFd;
    quint64 device = 0;
    bool open = false;
    bool broken = false;
    bool closing = false;
    bool neverSynced = true;
    int unsynced = 0; // entries written since the last sync we made or saw
    int changed = 0;  // documents put in place
    Status failure;   // why begin failed or the journal broke; under the mutex once running

    std::mutex mutex;
    std::condition_variable copied;
    std::vector<std::unique_ptr<Pack>> packs;
    static const int kCopying = -2;
    struct Location
    {
        int pack;
        qint64 offset;
    };
    QHash<QByteArray, Location> kept; // old bytes by their hash: identical pages cost one copy

    // Opened once by begin: the plan and the folders whose names the first sync makes durable
    // (the packs folder, the run's folder, the journal's root).
    FileDescriptor planFd;
    FileDescriptor folderFds[3];

    // Hands what the journal wrote since its last sync to the disk at once, so that the
    // syncs that follow overlap their writes and the first commit carries them all.
    void startWriteback()
    {
        for (auto &pack : packs) {
            if (pack->fd >= 0 && pack->size > pack->synced)
                ::sync_file_range(pack->fd, pack->synced, pack->size - pack->synced,
                                  SYNC_FILE_RANGE_WRITE);
        }
        ::sync_file_range(manifestFd, 0, 0, SYNC_FILE_RANGE_WRITE);
        if (neverSynced && planFd >= 0)
            ::sync_file_range(planFd, 0, 0, SYNC_FILE_RANGE_WRITE);
    }

    QString packPath(int number) const { return packPathIn(folder, number); }
    // The folders of folderFds: the packs folder, the run's folder, the journal's root.
    QString syncedFolder(int i) const
    {
        return i == 0 ? folder + QStringLiteral("/packs") : i == 1 ? folder : root();
    }
    QString filePath(const char *name) const
    {
        return folder + QLatin1Char('/') + QLatin1String(name);
    }

    // What the errno the last call left says about the run's file name (or pack number).
    Status failedOn(const char *name) const
    {
        const int error = errno;
        return Status::failure(error, filePath(name));
    }
    Status failedOnPack(int number) const
    {
        const int error = errno;
        return Status::failure(error, packPath(number));
    }

    // Why the journal takes no more: how it broke or failed to begin, else that it is closed.
    Status whyClosed() const
    {
        return failure.ok() ? Status::failure(0, root(), QStringLiteral("撤销记录未打开"))
                            : failure;
    }

    // The journal is broken for good: every later record says why.
    Status breaks(const Status &why)
    {
        broken = true;
        if (failure.ok())
            failure = why;
        return failure;
    }

    // Makes the journal durable by itself: only its own files, so other programs' unwritten
    // data on that file system does not hold the run up.
    Status syncOwnFiles()
    {
        startWriteback();
        for (auto &pack : packs) {
            if (pack->fd >= 0 && pack->size > pack->synced) {
                if (::fdatasync(pack->fd) != 0)
                    return failedOnPack(pack->number);
                pack->synced = pack->size;
            }
        }
        if (::fdatasync(manifestFd) != 0)
            return failedOn(kManifest);
        if (neverSynced) {
            // The plan and the names of the run's files, once.
            if (::fdatasync(planFd) != 0)
                return failedOn(kPlan);
            for (int i = 0; i < 3; ++i) {
                if (::fsync(folderFds[i]) != 0)
                    return Status::failure(errno, syncedFolder(i));
            }
        }
        return Status();
    }

    void closeFiles()
    {
        for (FileDescriptor *fd :
             {&manifestFd, &planFd, &folderFds[0], &folderFds[1], &folderFds[2]})
            fd->reset();
    }

    // False: failure says why.
    bool writeLine(const QByteArray &line)
    {
        if (broken)
            return false;
        int error = 0;
        if (!writeAll(manifestFd, line.constData(), line.size(), &error)) {
            // A torn line would spoil the ones after it; the failure is kept for the run's end.
            static_cast<void>(breaks(Status::failure(error, filePath(kManifest))));
            return false;
        }
        return true;
    }
};

Journal::Journal()
    : d(new Private)
{}

Journal::~Journal()
{
    d->packs.clear();
    d->closeFiles();
    unlockFolder(d->folder, &d->lockFd);
}

Status Journal::begin(const QVector<RunJob> &jobs, int mode)
{
    // Nothing is begun in a journal someone else could have written.
    const Status rooted = makeRoot();
    const Status begun = rooted ? beginIn(jobs, mode) : rooted;
    if (begun)
        return begun;
    // Nothing was recorded: leave no half-made run behind.
    d->closeFiles();
    if (d->lockFd >= 0) {
        unlockFolder(d->folder, &d->lockFd);
        QDir(d->folder).removeRecursively();
    }
    d->folder.clear();
    d->failure = begun;
    return begun;
}

QString Journal::cannotBeginText(const Status &why)
{
    return QStringLiteral("无法写入撤销记录（%1），未替换任何网页文档。").arg(root())
           + why.cause(root());
}

QString Journal::folder() const
{
    return d->folder;
}

Status Journal::beginIn(const QVector<RunJob> &jobs, int mode)
{
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    for (int i = 0; i < kTagLength; ++i)
        d->tag += digits[QRandomGenerator::global()->bounded(36)];
    const QString name
        = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmsszzz-"))
          + QString::fromLatin1(d->tag);
    // Every file and folder of the run is made new inside folders opened without following a
    // link: nothing planted in the journal can lead a write elsewhere.
    Status step = openFolder(QFile::encodeName(root()), &d->folderFds[2]);
    if (!step)
        return step;
    const QString folder = root() + QLatin1Char('/') + name;
    step = makeNewFolderIn(d->folderFds[2], QFile::encodeName(name), folder, &d->folderFds[1]);
    if (!step)
        return step;
    d->folder = folder;
    step = makeNewFolderIn(d->folderFds[1], "packs", d->folder + QStringLiteral("/packs"),
                           &d->folderFds[0]);
    if (step)
        step = lockNewFolder(d->folderFds[1], d->folder, &d->lockFd);
    if (!step)
        return step;

    // Mode-1 jobs share one pair list: it is written once.
    QVector<PairList> lists;
    QVector<PairFlags> flagLists; // how each list's pairs match, after the jobs
    QVector<qint32> listOf;
    listOf.reserve(jobs.size());
    for (const RunJob &job : jobs) {
        if (lists.isEmpty() || !(lists.last() == job.pairs) || !(flagLists.last() == job.flags)) {
            lists.append(job.pairs);
            flagLists.append(job.flags);
        }
        listOf.append(lists.size() - 1);
    }
    step = createFileIn(d->folderFds[1], kPlan, O_WRONLY, d->filePath(kPlan), &d->planFd);
    if (!step)
        return step;
    QFile plan;
    if (!plan.open(d->planFd, QIODevice::WriteOnly, QFileDevice::DontCloseHandle))
        return d->failedOn(kPlan);
    errno = 0; // what a failed write leaves, the plan's failure reports
    {
        QDataStream out(&plan);
        out.setVersion(QDataStream::Qt_5_12);
        out << QByteArray(kPlanMagic) << d->tag << lists << qint32(jobs.size());
        // Undo and --recover finish may run from any folder: every path is absolute.
        QVector<RunJob> planned = jobs;
        for (RunJob &job : planned)
            job.path = planPath(job.path);
        for (int i = 0; i < planned.size(); ++i)
            out << planned.at(i).path << listOf.at(i);
        // A conversion is run-wide: --recover finish goes on converting.
        out << flagLists << (!jobs.isEmpty() && jobs.first().toUtf8) << qint32(mode)
            << foldersOf(planned) << (!jobs.isEmpty() && jobs.first().keepLineEnds)
            << QDir::currentPath();
        if (out.status() != QDataStream::Ok)
            return d->failedOn(kPlan);
    }
    if (!plan.flush())
        return d->failedOn(kPlan);
    plan.close();

    const QByteArray manifest = QFile::encodeName(d->filePath(kManifest));
    step = createFileIn(d->folderFds[1], kManifest, O_WRONLY | O_APPEND, d->filePath(kManifest),
                        &d->manifestFd);
    if (!step)
        return step;
    struct stat info;
    if (::fstat(d->manifestFd, &info) != 0)
        return Status::fromErrno(manifest);
    d->device = quint64(info.st_dev);
    // The plan and the run's names reach the disk before any page gets a temporary file
    // beside it: recovery finds those files through the plan.
    const Status synced = d->syncOwnFiles();
    if (!synced)
        return synced;
    d->neverSynced = false;
    d->open = true;
    return Status();
}

QByteArray Journal::tempName(int index) const
{
    return d->tag.isEmpty() ? QByteArray() : JournalRecord::tempName(d->tag, index);
}

RunRecorder::Pack *Journal::newPack()
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->packs.emplace_back(new Pack);
    d->packs.back()->number = int(d->packs.size()) - 1;
    return d->packs.back().get();
}

Status Journal::record(RunRecorder::Pack *recorderPack, int index, const StagedDocument &staged)
{
    Pack *pack = static_cast<Pack *>(recorderPack);
    if (!d->open) {
        std::lock_guard<std::mutex> lock(d->mutex);
        return d->whyClosed();
    }
    if (staged.oldHash == staged.newHash)
        return Status(); // undoing it would change nothing
    struct stat old;
    if (::fstat(staged.oldFd, &old) != 0)
        return Status::fromErrno(staged.target);
    ExtendedAttributes attributes;
    const bool hasAttributes = readAttributes(staged.oldFd, &attributes);

    // One copy of each content: a second page with the same bytes waits for the first.
    Private::Location at{-1, 0};
    bool copying = false;
    {
        std::unique_lock<std::mutex> lock(d->mutex);
        for (;;) {
            if (d->broken)
                return d->failure;
            const auto found = d->kept.constFind(staged.oldHash);
            if (found == d->kept.constEnd()) {
                d->kept.insert(staged.oldHash, Private::Location{Private::kCopying, 0});
                copying = true;
                break;
            }
            if (found->pack != Private::kCopying) {
                at = *found;
                break;
            }
            d->copied.wait(lock);
        }
    }
    if (copying) {
        // Only this worker sets its pack's descriptor, so it reads it without the lock; the
        // flusher's sync reads it under the lock, so it is set under the lock.
        int fd = pack->fd;
        Status copied;
        if (fd < 0) {
            FileDescriptor created;
            copied = createFileIn(d->folderFds[0], QByteArray::number(pack->number), O_WRONLY,
                                  d->packPath(pack->number), &created);
            std::lock_guard<std::mutex> lock(d->mutex);
            pack->fd = std::move(created);
            fd = pack->fd;
        }
        // On failure what was written past pack->size is overwritten by the next document.
        const bool ok = fd >= 0 && copyBytes(staged.oldFd, fd, pack->size, staged.oldSize);
        if (!ok && copied)
            copied = d->failedOnPack(pack->number);
        std::lock_guard<std::mutex> lock(d->mutex);
        if (ok) {
            at = Private::Location{pack->number, pack->size};
            d->kept.insert(staged.oldHash, at);
            pack->size += staged.oldSize;
        } else {
            d->kept.remove(staged.oldHash);
        }
        d->copied.notify_all();
        if (!ok)
            return copied;
    }

    QByteArray line;
    const QByteArray attributeField = hasAttributes ? encodeAttributes(attributes) : QByteArray();
    line.reserve(200 + staged.target.size() + staged.temp.size() + attributeField.size());
    line += "D ";
    line += QByteArray::number(index) + ' ' + QByteArray::number(staged.oldSize) + ' ';
    line += staged.oldHash + ' ' + staged.newHash + ' ';
    // Only what a page's permissions can be: undo takes nothing else from the journal.
    line += QByteArray::number(uint(old.st_mode & 0777), 8) + ' ';
    line += QByteArray::number(uint(old.st_uid)) + ' ' + QByteArray::number(uint(old.st_gid)) + ' ';
    line += QByteArray::number(at.pack) + ' ' + QByteArray::number(at.offset) + ' ';
    line += encodePath(staged.temp) + ' ' + encodePath(staged.target);
    if (hasAttributes)
        line += ' ' + attributeField;
    line += '\n';

    std::lock_guard<std::mutex> lock(d->mutex);
    if (!d->writeLine(line))
        return d->failure;
    ++d->unsynced;
    return Status();
}

Status Journal::makeDurable(const std::vector<StagedDocument> &batch)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    if (!d->open || d->broken)
        return d->whyClosed();
    if (d->unsynced == 0 && !d->neverSynced)
        return Status();
    // The batch's sync of the whole file system came after every entry of its documents, so
    // it covers the journal when they share one. Entries other threads wrote since stay
    // counted: a later batch without such a sync still syncs them.
    for (const StagedDocument &staged : batch) {
        if (staged.outcome == DocumentOutcome::Pending && staged.fileSystemSynced
            && staged.device == d->device) {
            d->neverSynced = false;
            return Status();
        }
    }
    const Status synced = d->syncOwnFiles();
    if (!synced)
        return d->breaks(synced);
    d->neverSynced = false;
    d->unsynced = 0;
    return Status();
}

void Journal::committed(const std::vector<std::pair<int, DocumentOutcome>> &outcomes)
{
    QByteArray lines;
    int changed = 0;
    for (const auto &outcome : outcomes) {
        lines += "O " + QByteArray::number(outcome.first) + ' '
                 + QByteArray::number(int(outcome.second)) + '\n';
        changed += outcome.second == DocumentOutcome::Rewritten;
    }
    std::lock_guard<std::mutex> lock(d->mutex);
    d->changed += changed;
    if (d->open && !lines.isEmpty())
        d->writeLine(lines);
}

void Journal::markClosing()
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->closing = true;
}

Status Journal::finish(bool stopped)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    if (d->folder.isEmpty() || d->lockFd < 0)
        return Status(); // it never began: every document said so
    d->open = false;
    if (d->changed == 0 && !d->closing) {
        // Nothing to undo. The plan goes first: what is left is no run to anyone who looks.
        const QString base = d->folder + QLatin1Char('/');
        QFile::remove(base + QLatin1String(kPlan));
        QFile::remove(base + QLatin1String(kManifest));
        QDir(base + QStringLiteral("packs")).removeRecursively();
        unlockFolder(d->folder, &d->lockFd);
        QDir().rmdir(d->folder);
        return Status();
    }
    // The outcomes go before the end that vouches for them; a sync of their own, since only
    // some file systems carry a file's new size with another file's sync.
    const Status synced
        = d->manifestFd < 0 || ::fdatasync(d->manifestFd) == 0 ? Status() : d->failedOn(kManifest);
    const Status ended = writeEndState(d->folder, d->closing ? kClosed
                                                  : stopped  ? kStopped
                                                             : kDone);
    unlockFolder(d->folder, &d->lockFd);
    return synced ? ended : synced;
}
