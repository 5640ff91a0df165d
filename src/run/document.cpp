// The per-document step of a run: read, check, replace, write beside; then batches made
// durable and put in place.
#include "document.h"

#include "run/engine.h"
#include "run/hash.h"
#include "run/replace.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextCodec>

#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <set>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <sys/xattr.h>
#endif

// Rewrites documents in two steps, so that the disk is synced per batch and not per document. On
// POSIX systems stage reads and checks one document, sends the replaced text through a hashing
// sink into a temporary file beside it, and hands both open descriptors to the StagedDocument.
// commitBatch then syncs the new content, calls the caller's hook, renames each temporary file
// over its document and syncs the names. A staged document must therefore reach commitBatch or
// discardStaged, or its descriptors and temporary file are left behind. Elsewhere stage puts each
// document in place itself.
const char kTempPrefix[] = ".qlr-";

namespace {

const int kUtf8Mib = 106;
// The largest content a QByteArray can hold, with room for its header.
const qint64 kMaxDocument = std::numeric_limits<int>::max() - 64;
const int kOutputBuffer = 1 << 20;
// Buffers larger than this go back to the system once their document is done.
const int kKeptBuffer = 32 << 20;

#ifdef Q_OS_UNIX
// A used-up quota counts as a full disk. Any other error, 0 included, comes out as NotWritable.
DocumentOutcome writeFailure(int error)
{
    switch (error) {
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
        return DocumentOutcome::DiskFull;
    case ENAMETOOLONG:
        return DocumentOutcome::NameTooLong;
    default:
        return DocumentOutcome::NotWritable;
    }
}

// write may take less than it was given, so the loop goes on from where it stopped: of 10000 bytes
// with 4096 taken, 5904 are left for the next call. A signal before any byte was written only
// repeats the call.
bool writeAll(int fd, const char *data, qsizetype size, int *error)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            *error = errno;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

// Gathers the engine's pieces into large writes.
class FileSink : public Replace::Sink
{
public:
    // The buffer is borrowed from the caller and keeps its capacity from one document to the next;
    // only its old content is dropped.
    FileSink(int fd, std::vector<char> &buffer)
        : fd(fd)
        , buffer(buffer)
    {
        buffer.reserve(kOutputBuffer);
        buffer.clear();
    }

    bool take(const char *data, qsizetype size) override
    {
        // The first error sticks: later pieces are refused, so nothing is written after a gap.
        if (error)
            return false;
        // With 1000000 bytes waiting, a piece of 100000 would pass the limit of 1048576, so the
        // waiting bytes go out first. The same test empties the buffer before a piece written
        // directly below, which keeps the output in order.
        if (qsizetype(buffer.size()) + size > kOutputBuffer && !flush())
            return false;
        if (size >= kOutputBuffer)
            return writeAll(fd, data, size, &error);
        buffer.insert(buffer.end(), data, data + size);
        return true;
    }

    // Must be called once after the last piece, since the tail of a document stays in the buffer
    // until then. An empty buffer succeeds without a write.
    bool flush()
    {
        const bool ok = error == 0 && writeAll(fd, buffer.data(), qsizetype(buffer.size()), &error);
        buffer.clear();
        return ok;
    }

    int error = 0;

private:
    int fd;
    std::vector<char> &buffer;
};
#endif

// Hashes and measures what passes on to the next sink, if any.
class MeasuringSink : public Replace::Sink
{
public:
    explicit MeasuringSink(Replace::Sink *next)
        : next(next)
    {}

    // Bytes are counted before they are passed on, so hash and size describe the file only when
    // every take succeeded; stage reads them only after that. Without a next sink this measures a
    // dry run.
    bool take(const char *data, qsizetype size) override
    {
        hash.add(data, size);
        bytes += size;
        return !next || next->take(data, size);
    }

    ContentHash hash;
    qint64 bytes = 0;

private:
    Replace::Sink *next;
};

#ifdef Q_OS_UNIX

// The new file gets the old one's extended attributes (ACLs among them), owner and group
// where this process may give them, and its mode bits exactly: root rewriting somebody's
// page must not make it root's.
void keepAttributes(int from, int to, const struct stat &old)
{
    if (::fchown(to, old.st_uid, old.st_gid) != 0) {
        // Not ours to give away; the mode below still holds.
    }
#ifdef Q_OS_LINUX
    const ssize_t listSize = ::flistxattr(from, nullptr, 0);
    if (listSize > 0) {
        std::vector<char> names(static_cast<size_t>(listSize));
        const ssize_t got = ::flistxattr(from, names.data(), names.size());
        std::vector<char> value;
        // The list is a run of names that each end in a NUL: for "user.a" and "user.b" it holds 14
        // bytes and at goes 0, 7, 14. A failed listing gives -1, and the loop does not start.
        for (ssize_t at = 0; at < got; at += ssize_t(std::strlen(names.data() + at)) + 1) {
            const char *name = names.data() + at;
            const ssize_t valueSize = ::fgetxattr(from, name, nullptr, 0);
            if (valueSize < 0)
                continue;
            value.resize(size_t(valueSize));
            const ssize_t read = ::fgetxattr(from, name, value.data(), value.size());
            if (read >= 0 && ::fsetxattr(to, name, value.data(), size_t(read), 0) != 0) {
                // Some attributes only the kernel or a privileged process may set.
            }
        }
    }
#endif
    // After the owner (chown clears set-id bits) and the ACL (whose mask the mode sets).
    ::fchmod(to, old.st_mode & 07777);
}

// Sets the descriptor to -1, so closing it a second time does nothing and cannot hit a number the
// system has reused.
void closeFd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// "/a/b.html" gives "/a", while "/b.html" gives "/" and not an empty name.
QByteArray folderOf(const QByteArray &path)
{
    const int slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}
#endif

} // namespace

// What one rewriter keeps between documents to avoid allocating and building it again. Nothing
// here is locked, so a rewriter can serve only one stage call at a time.
struct DocumentRewriter::Private
{
    bool dryRun = false;
    QByteArray input;
    std::vector<char> output;
    PairList enginePairs;
    std::unique_ptr<Replace::Engine> engine;

    // Builds the engine again only when the pairs differ from those of the last call. The
    // reference is good until a call with other pairs replaces the engine.
    Replace::Engine &engineFor(const PairList &pairs)
    {
        if (!engine || !(enginePairs == pairs)) {
            enginePairs = pairs;
            engine.reset(new Replace::Engine(pairs));
        }
        return *engine;
    }

    void release()
    {
        if (input.capacity() > kKeptBuffer)
            input = QByteArray();
        if (output.capacity() > size_t(kKeptBuffer))
            std::vector<char>().swap(output);
    }
};

DocumentRewriter::DocumentRewriter()
    : d(new Private)
{}

DocumentRewriter::~DocumentRewriter()
{
    delete d;
}

void DocumentRewriter::setDryRun(bool dryRun)
{
    d->dryRun = dryRun;
}

// Links are resolved, so two spellings of one document share a key and the rename replaces the
// document and not a link to it. A path that does not exist gives an empty key, which stage turns
// down.
QString DocumentRewriter::documentKey(const QString &path)
{
    return QFileInfo(path).canonicalFilePath();
}

#ifdef Q_OS_UNIX

DocumentOutcome DocumentRewriter::stage(const QString &path, const QString &key,
                                        const PairList &pairs, StagedDocument *staged,
                                        const QByteArray &tempName)
{
    // An empty key does not say why the path failed to resolve; stat is asked only to tell a name
    // that is too long from the other causes.
    if (key.isEmpty()) {
        struct stat info;
        const bool tooLong
            = ::stat(QFile::encodeName(path).constData(), &info) != 0 && errno == ENAMETOOLONG;
        return tooLong ? DocumentOutcome::NameTooLong : DocumentOutcome::Unreadable;
    }
    const QByteArray target = QFile::encodeName(key);
    int oldFd = ::open(target.constData(), O_RDONLY | O_CLOEXEC);
    if (oldFd < 0)
        return errno == ENAMETOOLONG ? DocumentOutcome::NameTooLong : DocumentOutcome::Unreadable;
    // Runs on every return below: closes what is still open, removes the temporary file and trims
    // the buffers. oldFd is a reference, so setting the local variable to -1 at the end also takes
    // it away from here.
    struct Cleanup
    {
        int &oldFd;
        int tempFd = -1;
        QByteArray temp;
        Private *d;
        ~Cleanup()
        {
            closeFd(oldFd);
            if (tempFd >= 0) {
                closeFd(tempFd);
                ::unlink(temp.constData());
            }
            d->release();
        }
    } cleanup{oldFd, -1, QByteArray(), d};

    struct stat old;
    // Asked of the open descriptor, so type, size, owner and mode belong to the very file that is
    // read.
    if (::fstat(oldFd, &old) != 0 || !S_ISREG(old.st_mode))
        return DocumentOutcome::Unreadable;
    if (old.st_size > kMaxDocument)
        return DocumentOutcome::TooLarge;

    QByteArray &input = d->input;
    try {
        if (input.capacity() < int(old.st_size))
            input.reserve(int(old.st_size)); // reserved room survives resizing down
        input.resize(int(old.st_size));
    } catch (const std::bad_alloc &) {
        input = QByteArray();
        return DocumentOutcome::TooLarge;
    }
    qint64 got = 0;
    // For a file of 10 bytes the loop fills 10 and then tries the probe: end of file ends it, one
    // more byte means Unreadable. A file that shrank ends early with got below the expected size
    // and is refused after the loop.
    for (;;) {
        // One byte more than expected shows a document that grew while being read.
        const qint64 room = input.size() - got;
        char probe;
        char *into = room > 0 ? input.data() + got : &probe;
        const ssize_t n = ::read(oldFd, into, size_t(room > 0 ? room : 1));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || (room == 0 && n > 0))
            return DocumentOutcome::Unreadable;
        if (n == 0)
            break;
        got += n;
    }
    if (got != input.size())
        return DocumentOutcome::Unreadable;
    // Renaming over a document needs only a writable folder: ask about the document itself.
    if (::faccessat(AT_FDCWD, target.constData(), W_OK, AT_EACCESS) != 0)
        return DocumentOutcome::NotWritable;

    if (!Replace::isValidUtf8(input.constData(), input.size()))
        return DocumentOutcome::NotUtf8;
    if (std::memchr(input.constData(), '\0', size_t(input.size())))
        return DocumentOutcome::ContainsNul;
    // Taken before the line ends are normalised, so that hash and size describe the bytes on disk
    // and not the text the engine works on.
    staged->oldHash = ContentHash::of(input);
    staged->oldSize = input.size();
    staged->charset = QStringLiteral("UTF-8");
    Replace::normaliseLineEnds(input);

    QTextCodec *codec = QTextCodec::codecForLocale();
    QByteArray encoded;
    // Done before the temporary file is made, so a text the locale's codec cannot carry leaves
    // nothing to remove.
    if (codec->mibEnum() != kUtf8Mib) {
        // Not UTF-8 out: the text goes through QString, and must come back whole.
        encoded = input;
        if (!Replace::replaceAsText(encoded, pairs, codec))
            return DocumentOutcome::NotEncodable;
    }

    if (!d->dryRun) {
        // A short name of its own, so documents whose names use the whole length allowed
        // can be rewritten too.
        QByteArray temp = folderOf(target) + '/' + tempName;
        // O_EXCL never opens a file that is already there, and mode 0600 keeps the content private
        // until keepAttributes sets the old mode. The file lies in the document's own folder
        // because rename cannot cross file systems.
        cleanup.tempFd = tempName.isEmpty() ? -1
                                            : ::open(temp.constData(),
                                                     O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        // An absent or taken name falls back to a random one. Other errors, such as a full disk,
        // would meet that name too and are reported as they are.
        if (cleanup.tempFd < 0 && (tempName.isEmpty() || errno == EEXIST)) {
            temp = folderOf(target) + '/' + kTempPrefix + "XXXXXX";
            cleanup.tempFd = ::mkostemp(temp.data(), O_CLOEXEC);
        }
        if (cleanup.tempFd < 0)
            return writeFailure(errno);
        cleanup.temp = temp;
        keepAttributes(oldFd, cleanup.tempFd, old);
    }

    FileSink file(cleanup.tempFd, d->output);
    MeasuringSink sink(d->dryRun ? nullptr : &file);
    if (codec->mibEnum() == kUtf8Mib) {
        Replace::Engine &engine = d->engineFor(pairs);
        const bool written
            = engine.run(input.constData(), input.size(), sink) && (d->dryRun || file.flush());
        if (!written)
            return writeFailure(file.error);
        // Known only after the run, when the output may already be in the temporary file;
        // returning here lets the cleanup delete it.
        if (!engine.carried())
            return DocumentOutcome::NotEncodable;
        staged->counts = engine.counts();
    } else {
        if (!sink.take(encoded.constData(), encoded.size()) || !(d->dryRun || file.flush()))
            return writeFailure(file.error);
        staged->counts.fill(-1, pairs.size()); // not counted on this path
    }
    staged->newHash = sink.hash.hex();
    staged->newSize = sink.bytes;
    staged->device = quint64(old.st_dev);
    staged->hardLinked = old.st_nlink > 1;
    staged->outcome = DocumentOutcome::Pending;
    // Marked as committed, so commitBatch passes over it; hashes, sizes and counts are filled in
    // as for a real run.
    if (d->dryRun) {
        staged->committed = true;
        staged->outcome = DocumentOutcome::Rewritten;
        return DocumentOutcome::Rewritten;
    }
    staged->target = target;
    staged->temp = cleanup.temp;
    staged->tempFd = cleanup.tempFd;
    staged->oldFd = oldFd;
    staged->committed = false;
    // Both descriptors now belong to the staged document; without these two lines the cleanup
    // would close them and delete the new file.
    cleanup.tempFd = -1;
    oldFd = -1;
    return DocumentOutcome::Rewritten;
}

// A committed document keeps its file, as the temporary name was renamed away. Descriptors already
// closed are -1, so this can follow a partial commit.
void discardStaged(StagedDocument &staged)
{
    if (staged.tempFd >= 0 || !staged.temp.isEmpty()) {
        closeFd(staged.tempFd);
        if (!staged.committed)
            ::unlink(staged.temp.constData());
    }
    closeFd(staged.oldFd);
}

namespace {

void fail(StagedDocument &staged, DocumentOutcome outcome)
{
    discardStaged(staged);
    staged.outcome = outcome;
}

// Makes the given documents' new content durable: one sync of their file system where it
// can do that, else one per file; a failed batch sync is retried file by file to find which.
void syncContent(std::vector<StagedDocument *> &documents)
{
#ifdef Q_OS_LINUX
    // One descriptor can stand for all because commitBatch groups the documents by device. A
    // single document gets its own fdatasync, which spares syncing the whole file system.
    if (documents.size() > 1 && ::syncfs(documents.front()->tempFd) == 0)
        return;
#endif
    for (StagedDocument *staged : documents) {
        if (::fdatasync(staged->tempFd) != 0)
            fail(*staged, writeFailure(errno));
    }
}

// Makes the renames durable.
void syncNames(std::vector<StagedDocument *> &documents)
{
#ifdef Q_OS_LINUX
    // The old file's descriptor is used since the temporary one is closed before the rename; it is
    // on the same file system.
    if (documents.size() > 1 && ::syncfs(documents.front()->oldFd) == 0)
        return;
#endif
    // A set, so 30 documents in 2 folders cost 2 folder syncs.
    std::set<QByteArray> folders;
    for (StagedDocument *staged : documents)
        folders.insert(folderOf(staged->target));
    for (const QByteArray &folder : folders) {
        const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
    }
}

} // namespace

// The order matters: content is made durable before any rename, or a crash could leave a
// document's name on data that never reached the disk. beforeRename runs between the two and sees
// the whole batch, including documents whose sync failed.
void commitBatch(std::vector<StagedDocument> &batch,
                 const std::function<void(std::vector<StagedDocument> &)> &beforeRename)
{
    std::map<quint64, std::vector<StagedDocument *>> byDevice;
    for (StagedDocument &staged : batch) {
        if (staged.committed || staged.outcome != DocumentOutcome::Pending)
            continue;
        byDevice[staged.device].push_back(&staged);
    }
    for (auto &device : byDevice)
        syncContent(device.second);
    if (beforeRename)
        beforeRename(batch);
    for (auto &device : byDevice) {
        std::vector<StagedDocument *> &documents = device.second;
        std::vector<StagedDocument *> renamed;
        for (StagedDocument *staged : documents) {
            // A failed sync, or a change made by beforeRename, takes a document out of the
            // renames.
            if (staged->outcome != DocumentOutcome::Pending)
                continue;
            closeFd(staged->tempFd);
            // The rename swaps the name in one step, so a reader finds the old document or the new
            // one. On failure the old one stays and the temporary file is removed.
            if (::rename(staged->temp.constData(), staged->target.constData()) != 0) {
                fail(*staged, writeFailure(errno));
                continue;
            }
            staged->committed = true;
            renamed.push_back(staged);
        }
        if (renamed.empty())
            continue;
        syncNames(renamed);
        for (StagedDocument *staged : renamed) {
            closeFd(staged->oldFd);
            // Set only after the names were synced; until then the document is committed but still
            // Pending.
            staged->outcome = DocumentOutcome::Rewritten;
        }
    }
}

#else // no POSIX: each document is put in place as soon as it is staged

// Reads, replaces and saves in one call, with the whole result held in memory.
DocumentOutcome DocumentRewriter::stage(const QString &, const QString &key, const PairList &pairs,
                                        StagedDocument *staged, const QByteArray &)
{
    if (key.isEmpty())
        return DocumentOutcome::Unreadable;
    const QFileInfo info(key);
    if (!info.isFile())
        return DocumentOutcome::Unreadable;
    if (info.size() > kMaxDocument)
        return DocumentOutcome::TooLarge;
    QByteArray input;
    {
        QFile file(key);
        if (!file.open(QIODevice::ReadOnly))
            return DocumentOutcome::Unreadable;
        input = file.readAll();
        // The size was taken before reading, so a document that changed in between shows up as a
        // mismatch.
        if (input.size() != info.size())
            return DocumentOutcome::Unreadable;
    }
    if (!info.isWritable())
        return DocumentOutcome::NotWritable;
    if (!Replace::isValidUtf8(input.constData(), input.size()))
        return DocumentOutcome::NotUtf8;
    if (std::memchr(input.constData(), '\0', size_t(input.size())))
        return DocumentOutcome::ContainsNul;
    Replace::normaliseLineEnds(input);
    QTextCodec *codec = QTextCodec::codecForLocale();
    if (codec->mibEnum() == kUtf8Mib) {
        // Collects the output so that carried() can be asked before the document is opened for
        // writing.
        struct Gather : Replace::Sink
        {
            QByteArray bytes;
            bool take(const char *data, qsizetype size) override
            {
                bytes.append(data, int(size));
                return true;
            }
        } gather;
        Replace::Engine &engine = d->engineFor(pairs);
        engine.run(input.constData(), input.size(), gather);
        if (!engine.carried())
            return DocumentOutcome::NotEncodable;
        input = std::move(gather.bytes);
    } else if (!Replace::replaceAsText(input, pairs, codec)) {
        return DocumentOutcome::NotEncodable;
    }
    QSaveFile out(key);
    // QSaveFile writes to a temporary file and replaces the document only in commit(), so an early
    // return leaves the old content. Text mode writes LF as CR LF on Windows.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Text))
        return DocumentOutcome::NotWritable;
    if (out.write(input) != input.size() || !out.commit())
        return DocumentOutcome::NotWritable;
    staged->target = QFile::encodeName(key);
    staged->committed = true;
    staged->outcome = DocumentOutcome::Rewritten;
    return DocumentOutcome::Rewritten;
}

// Here stage leaves no descriptor or temporary file behind, so there is nothing to release.
void discardStaged(StagedDocument &) {}

void commitBatch(std::vector<StagedDocument> &batch,
                 const std::function<void(std::vector<StagedDocument> &)> &beforeRename)
{
    if (beforeRename)
        beforeRename(batch);
}

#endif
