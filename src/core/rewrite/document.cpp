// The per-document step of a run: read, check, replace, write beside; then batches made
// durable and put in place.
#include "rewrite/document.h"

#include "rewrite/hash.h"
#include "text/charset.h"
#include "text/engine.h"
#include "text/readbuffer.h"
#include "text/replace.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QTextCodec>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <new>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef Q_OS_LINUX
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#endif

const char kTempPrefix[] = ".qlr-";

namespace {

// A UTF-8 byte-order mark with no declaration after it is all that tells a browser the page
// is UTF-8: without it an undeclared page reads in the reader's locale. Such a mark stays
// when line ends are made LF.
bool markIsOnlySignal(const char *data, qsizetype size)
{
    return Replace::startsWithUtf8Mark(data, size)
           && Charset::declarationSpans(data + 3, size - 3).isEmpty();
}

// The label a UTF-8 page's declaration gives when it names another charset ("GB2312"), else
// empty: a browser that trusts the label shows such a page as mojibake.
QString mislabel(const Charset::Decision &decision, const char *data, qsizetype size)
{
    if (decision.kind != Charset::Kind::Utf8)
        return QString();
    const QByteArray label = Charset::declaredLabel(data, size).trimmed();
    if (label.isEmpty())
        return QString();
    const QString named = Charset::charsetForLabel(label);
    return named.isEmpty() || named == QLatin1String("UTF-8")
               ? QString()
               : QString::fromLatin1(label).toUpper();
}

const int kUtf8Mib = 106;
// The largest content a QByteArray can hold, with room for its header.
const qint64 kMaxDocument = std::numeric_limits<int>::max() - 64;
const int kOutputBuffer = 1 << 20;
// Written bytes handed to the disk in steps of this many (Linux).
const qint64 kWriteBehind = 8 << 20;
// Buffers larger than this go back to the system once their document is done.
const int kKeptBuffer = 32 << 20;
// Pages larger than this are read, replaced and written a piece at a time, where the pairs
// and options allow (see DocumentRewriter::setStreaming).
const qint64 kStreamFrom = 8 << 20;
const qsizetype kStreamPiece = 1 << 20;
// The prescan and the byte-order marks look at the first bytes: the first piece holds them.
const qsizetype kFirstPiece = 1024;

// Test builds only: a shipped program reads no size from its environment.
qint64 sizeFromEnvironment(const char *name, qint64 fallback)
{
#ifdef QINGLAN_TEST_HOOKS
    bool ok = false;
    const qint64 value = qEnvironmentVariable(name).toLongLong(&ok);
    return ok && value > 0 ? value : fallback;
#else
    Q_UNUSED(name);
    return fallback;
#endif
}

// Gathers the engine's pieces into large writes, to a file it creates only when it first
// has something to write: a document refused on the way costs no file.
class FileSink : public Replace::Sink
{
public:
    using Opener = std::function<int(int *error)>; // the file descriptor, or -1 and why

    FileSink(std::vector<char> &buffer, const Opener &opener)
        : buffer(buffer)
        , opener(opener)
    {
        buffer.reserve(kOutputBuffer);
        buffer.clear();
    }

    bool take(const char *data, qsizetype size) override
    {
        if (error)
            return false;
        if (qsizetype(buffer.size()) + size > kOutputBuffer && !flush())
            return false;
        if (size >= kOutputBuffer)
            return open() && write(data, size);
        buffer.insert(buffer.end(), data, data + size);
        return true;
    }

    // Writes what is gathered; also creates the file for an empty document.
    bool flush()
    {
        const bool ok = error == 0 && open() && write(buffer.data(), qsizetype(buffer.size()));
        buffer.clear();
        return ok;
    }

    int error = 0;

private:
    bool open()
    {
        if (fd < 0)
            fd = opener(&error);
        return fd >= 0;
    }

    bool write(const char *data, qsizetype size)
    {
        if (!writeAll(fd, data, size, &error))
            return false;
        written += size;
#ifdef Q_OS_LINUX
        // A large page's blocks start for the disk as they are written, so the sync before
        // the rename finds little left to do.
        if (written - kicked >= kWriteBehind) {
            ::sync_file_range(fd, kicked, written - kicked, SYNC_FILE_RANGE_WRITE);
            kicked = written;
        }
#endif
        return true;
    }

    std::vector<char> &buffer;
    Opener opener;
    int fd = -1;
    qint64 written = 0;
    qint64 kicked = 0; // written up to here is on its way to the disk
};

// Hashes and measures what passes on to the next sink, if any.
class MeasuringSink : public Replace::Sink
{
public:
    explicit MeasuringSink(Replace::Sink *next)
        : next(next)
    {}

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

// Keeps the new content of a previewed document.
class GatherSink : public Replace::Sink
{
public:
    explicit GatherSink(QByteArray *into)
        : into(into)
    {}

    bool take(const char *data, qsizetype size) override
    {
        into->append(data, int(size));
        return true;
    }

private:
    QByteArray *into;
};

// The new file gets the old one's extended attributes (ACLs among them), owner and group
// where this process may give them, and its mode bits exactly: root rewriting somebody's
// page must not make it root's.
bool keepAttributes(int from, int to, const struct stat &old)
{
    ExtendedAttributes attributes;
    readAttributes(from, &attributes);
    return applyAttributes(to, old.st_uid, old.st_gid, old.st_mode & 07777, &attributes, false);
}

// A document the step leaves as it was, with the errno that decided it.
DocumentOutcome refused(StagedDocument *staged, DocumentOutcome outcome, int error)
{
    staged->error = error;
    return outcome;
}

// Whether the prescan finds a charset other than UTF-8 declared.
bool declaresOtherThanUtf8(const char *data, qsizetype size)
{
    const QByteArray label = Charset::declaredLabel(data, size);
    return !label.isEmpty() && Charset::charsetForLabel(label) != QLatin1String("UTF-8");
}

} // namespace

bool DocumentStamp::operator==(const DocumentStamp &other) const
{
    return state == other.state && device == other.device && inode == other.inode
           && size == other.size && modifiedNs == other.modifiedNs && changedNs == other.changedNs;
}

DocumentStamp DocumentStamp::of(const struct stat &info)
{
    DocumentStamp stamp;
    stamp.state = Present;
    stamp.device = quint64(info.st_dev);
    stamp.inode = quint64(info.st_ino);
    stamp.size = qint64(info.st_size);
    stamp.modifiedNs = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    stamp.changedNs = qint64(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
    return stamp;
}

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

namespace {

// Opens the folder, readable if it may be (a folder's fsync needs that), else for lookups only.
int openFolderAt(int at, const char *name, int flags)
{
    const int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | flags);
    return fd >= 0 || errno != EACCES
               ? fd
               : ::openat(at, name, O_PATH | O_DIRECTORY | O_CLOEXEC | flags);
}

#if defined(Q_OS_LINUX) && defined(SYS_openat2)
// Whether openat2 is there to ask; a kernel older than 5.6 (or a filter) says no once.
std::atomic<bool> openat2Missing{false};

int openFolderAt2(const QByteArray &path, quint64 flags)
{
    struct open_how how;
    std::memset(&how, 0, sizeof how);
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | flags;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return int(::syscall(SYS_openat2, AT_FDCWD, path.constData(), &how, sizeof how));
}
#endif

} // namespace

int openFolderWithoutLinks(const QByteArray &path)
{
#if defined(Q_OS_LINUX) && defined(SYS_openat2)
    if (!openat2Missing.load(std::memory_order_relaxed)) {
        int fd = openFolderAt2(path, 0);
        if (fd < 0 && errno == EACCES)
            fd = openFolderAt2(path, O_PATH);
        if (fd >= 0 || (errno != ENOSYS && errno != EPERM && errno != E2BIG))
            return fd;
        openat2Missing = true;
    }
#endif
    if (!path.startsWith('/')) {
        errno = EINVAL;
        return -1;
    }
    // Component by component from the root, none of them followed if it is a link.
    FileDescriptor at(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    const QList<QByteArray> parts = path.split('/');
    for (const QByteArray &part : parts) {
        if (part.isEmpty())
            continue;
        const int next = openFolderAt(at, part.constData(), O_NOFOLLOW);
        if (next < 0)
            return -1;
        at.reset(next);
    }
    if (at >= 0 && path == "/") {
        const int fd = openFolderAt(at, ".", 0);
        at.reset(fd);
    }
    return at.release();
}

int openTempIn(int folder, const QByteArray &folderPath, const QByteArray &name, QByteArray *path)
{
    const QByteArray prefix = folderPath.endsWith('/') ? folderPath : folderPath + '/';
    const int flags = O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
    if (!name.isEmpty()) {
        *path = prefix + name;
        const int fd = ::openat(folder, name.constData(), flags, 0600);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        QByteArray fresh = kTempPrefix;
        for (int i = 0; i < 8; ++i)
            fresh += letters[QRandomGenerator::global()->bounded(int(sizeof letters - 1))];
        const int fd = ::openat(folder, fresh.constData(), flags, 0600);
        if (fd >= 0 || errno != EEXIST) {
            *path = prefix + fresh;
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

int openTempBeside(const QByteArray &target, const QByteArray &name, QByteArray *path)
{
    *path = folderOf(target) + '/' + name;
    const int fd = name.isEmpty()
                       ? -1
                       : ::open(path->constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 || (!name.isEmpty() && errno != EEXIST))
        return fd;
    *path = folderOf(target) + '/' + kTempPrefix + "XXXXXX";
    return ::mkostemp(path->data(), O_CLOEXEC);
}

bool readAttributes(int fd, ExtendedAttributes *attributes)
{
    attributes->clear();
#ifdef Q_OS_LINUX
    const ssize_t listSize = ::flistxattr(fd, nullptr, 0);
    if (listSize < 0)
        return errno == ENOTSUP; // a file system without them: the file has none
    std::vector<char> names(static_cast<size_t>(listSize));
    const ssize_t got = listSize > 0 ? ::flistxattr(fd, names.data(), names.size()) : 0;
    if (got < 0)
        return false;
    for (ssize_t at = 0; at < got; at += ssize_t(std::strlen(names.data() + at)) + 1) {
        const char *name = names.data() + at;
        const ssize_t valueSize = ::fgetxattr(fd, name, nullptr, 0);
        if (valueSize < 0)
            continue;
        QByteArray value(int(valueSize), Qt::Uninitialized);
        const ssize_t read = ::fgetxattr(fd, name, value.data(), size_t(value.size()));
        if (read >= 0)
            attributes->emplace_back(QByteArray(name), value.left(int(read)));
    }
#else
    Q_UNUSED(fd)
#endif
    return true;
}

bool applyAttributes(int fd, uint uid, uint gid, uint mode, const ExtendedAttributes *attributes,
                     bool exact)
{
    if (::fchown(fd, uid, gid) != 0) {
        // Not ours to give away; the mode below still holds.
    }
#ifdef Q_OS_LINUX
    if (attributes && exact) {
        // Whatever the new file got by itself (a folder's default ACL, say) goes.
        ExtendedAttributes present;
        readAttributes(fd, &present);
        for (const auto &attribute : present) {
            const bool kept
                = std::any_of(attributes->begin(), attributes->end(),
                              [&](const auto &a) { return a.first == attribute.first; });
            if (!kept && ::fremovexattr(fd, attribute.first.constData()) != 0) {
                // Some only the kernel or a privileged process may remove.
            }
        }
    }
    if (attributes) {
        for (const auto &attribute : *attributes) {
            if (::fsetxattr(fd, attribute.first.constData(), attribute.second.constData(),
                            size_t(attribute.second.size()), 0)
                != 0) {
                // Some attributes only the kernel or a privileged process may set.
            }
        }
    }
#else
    Q_UNUSED(attributes)
    Q_UNUSED(exact)
#endif
    // After the owner (chown clears set-id bits) and the ACL (whose mask the mode sets).
    return ::fchmod(fd, mode) == 0;
}

// A document's bytes as read, kept from one document to the next: fresh memory costs a page
// fault per 4 KB, and on virtual machines a costly one.
struct DocumentRewriter::Private
{
    bool dryRun = false;
    bool toUtf8 = false;
    bool keepLineEnds = false;
    bool keepLinks = false;
    Replace::ReadBuffer input;
    QByteArray decoded;  // a legacy document's text as UTF-8
    QByteArray gathered; // a UTF-8 page's new text in a conversion run, until it is known to change
    std::vector<char> output;
    PairList enginePairs;
    PairFlags engineFlags;
    std::unique_ptr<Replace::Engine> engine;
    Replace::StopCheck stop;
    QByteArray *keepOld = nullptr; // set for the length of a preview
    QByteArray *keepNew = nullptr;
    qint64 streamFrom = sizeFromEnvironment("QINGLAN_STREAM_FROM", kStreamFrom);
    qsizetype streamPiece = sizeFromEnvironment("QINGLAN_STREAM_PIECE", kStreamPiece);
    std::vector<char> piece; // a streamed page's bytes as read, a piece at a time
    bool streamed = false;

    Replace::Engine &engineFor(const PairList &pairs, const PairFlags &flags)
    {
        if (!engine || !(enginePairs == pairs) || !(engineFlags == flags)) {
            // Let go first: a preparation cut short leaves no engine for other pairs behind.
            engine.reset();
            engine = std::make_unique<Replace::Engine>(pairs, flags, Replace::Vectors::Best,
                                                       Replace::Scans::Best, stop);
            enginePairs = pairs;
            engineFlags = flags;
        }
        return *engine;
    }

    DocumentOutcome transform(const PairList &pairs, const PairFlags &flags, Replace::Sink &out,
                              StagedDocument *staged);
    // Line ends as the run writes them, noting for the report what that changes.
    void normalise(QByteArray &text, StagedDocument *staged)
    {
        if (keepLineEnds)
            return;
        const Replace::LineEndChanges changes
            = Replace::lineEndChanges(text.constData(), text.size());
        staged->lineEndsToLf = changes.crLf;
        staged->bomDropped = changes.bom;
        Replace::normaliseLineEnds(text);
    }
    DocumentOutcome convert(const Charset::Decision &decision, const PairList &pairs,
                            const PairFlags &flags, MeasuringSink &out, StagedDocument *staged);
    DocumentOutcome keepUtf8(const PairList &pairs, const PairFlags &flags, MeasuringSink &out,
                             StagedDocument *staged);
    bool streams(qint64 size, const PairList &pairs, const PairFlags &flags);
    bool stream(int fd, qint64 size, const PairList &pairs, const PairFlags &flags,
                Replace::Sink &out, StagedDocument *staged);

    void release()
    {
        input.release(kKeptBuffer);
        if (decoded.capacity() > kKeptBuffer)
            decoded = QByteArray();
        if (gathered.capacity() > kKeptBuffer)
            gathered = QByteArray();
        if (output.capacity() > size_t(kKeptBuffer))
            std::vector<char>().swap(output);
        if (piece.capacity() > size_t(kKeptBuffer))
            std::vector<char>().swap(piece);
    }
};

// From the bytes as read (in input) to the new bytes, passed to out: the charset, the checks
// that keep a document unchanged, line ends, the pairs, and the way back to the charset.
// Fills what the staged document says about the text; with Rewritten, out has taken all.
DocumentOutcome DocumentRewriter::Private::transform(const PairList &pairs, const PairFlags &flags,
                                                     Replace::Sink &out, StagedDocument *staged)
{
    Charset::Decision decision = Charset::decide(input.data(), input.size());
    if (decision.kind == Charset::Kind::Undecided) {
        staged->reason = decision.reason;
        return DocumentOutcome::CharsetRefused;
    }
    staged->charset = decision.name;
    staged->charsetGuessed = decision.source == Charset::Source::Detector;
    staged->declaredAs = mislabel(decision, input.data(), input.size());
    staged->oldHash = ContentHash::of(input.data(), input.size());
    staged->oldSize = input.size();
    MeasuringSink measured(&out);

    if (decision.kind == Charset::Kind::Legacy) {
        if (!Charset::toUtf8(decision, input.data(), input.size(), &decoded, &staged->reason))
            return DocumentOutcome::CharsetRefused;
        if (toUtf8)
            return convert(decision, pairs, flags, measured, staged);
        normalise(decoded, staged);
        Charset::EncodingSink encoder(decision, measured);
        Replace::Engine &engine = engineFor(pairs, flags);
        const bool taken = engine.run(decoded.constData(), decoded.size(), encoder);
        if (engine.limitExceeded())
            return DocumentOutcome::PatternLimit;
        const bool finished = taken && encoder.finish();
        if (!finished) {
            staged->reason = encoder.reason();
            return staged->reason.isEmpty() ? DocumentOutcome::NotWritable
                                            : DocumentOutcome::NotEncodable;
        }
        if (!engine.carried())
            return DocumentOutcome::NotEncodable;
        staged->counts = PairCounts(engine.counts());
    } else {
        // An empty page has no buffer at all, and memchr takes no null pointer.
        if (input.size() > 0 && std::memchr(input.data(), '\0', size_t(input.size())))
            return DocumentOutcome::ContainsNul;
        QTextCodec *codec = QTextCodec::codecForLocale();
        if (toUtf8 && codec->mibEnum() == kUtf8Mib)
            return keepUtf8(pairs, flags, measured, staged);
        // A kept byte-order mark goes straight out: no keyword or pattern should see it.
        qsizetype start = 0;
        const bool onlySignal = markIsOnlySignal(input.data(), input.size());
        if (keepLineEnds || onlySignal) {
            if (Replace::startsWithUtf8Mark(input.data(), input.size())) {
                if (!measured.take(input.data(), 3))
                    return DocumentOutcome::NotWritable;
                start = 3;
            }
        }
        if (!keepLineEnds) {
            const Replace::LineEndChanges changes
                = Replace::lineEndChanges(input.data() + start, input.size() - start);
            staged->lineEndsToLf = changes.crLf;
            staged->bomDropped = changes.bom;
            staged->bomKept = onlySignal;
            input.truncate(
                start + Replace::normaliseLineEnds(input.data() + start, input.size() - start));
        }
        if (codec->mibEnum() == kUtf8Mib) {
            // In UTF-8 a valid keyword can only match at character boundaries of valid text,
            // so working on the bytes gives what decoding, replacing and encoding give.
            Replace::Engine &engine = engineFor(pairs, flags);
            if (!engine.run(input.data() + start, input.size() - start, measured))
                return engine.limitExceeded() ? DocumentOutcome::PatternLimit
                                              : DocumentOutcome::NotWritable;
            if (!engine.carried())
                return DocumentOutcome::NotEncodable;
            staged->counts = PairCounts(engine.counts());
        } else {
            // Not UTF-8 out: the text goes through QString, and must come back whole.
            QByteArray text(input.data() + start, int(input.size() - start));
            if (!Replace::replaceAsText(text, pairs, codec, flags))
                return DocumentOutcome::NotEncodable;
            if (!measured.take(text.constData(), text.size()))
                return DocumentOutcome::NotWritable;
            staged->counts = PairCounts(QVector<qint64>(pairs.size(), -1)); // not counted here
        }
    }
    staged->newHash = measured.hash.hex();
    staged->newSize = measured.bytes;
    return DocumentOutcome::Rewritten;
}

// A legacy page's decoded text (in decoded) written as UTF-8: the declaration's labels
// say UTF-8, the pairs run over it, and nothing goes back through the old charset. A pure
// conversion keeps the line ends as they were; with pairs they become LF as in any run.
DocumentOutcome DocumentRewriter::Private::convert(const Charset::Decision &decision,
                                                   const PairList &pairs, const PairFlags &flags,
                                                   MeasuringSink &out, StagedDocument *staged)
{
    qsizetype limit = 0;
    QByteArray head = Charset::withUtf8Declaration(decoded.constData(), decoded.size(), &limit);
    if (limit == 0) {
        // Declaring nothing, the page would read in the reader's locale (GBK, for most of
        // ours) once it is UTF-8: it gets a declaration where a browser looks for one.
        limit = Charset::utf8DeclarationPlace(decoded.constData(), decoded.size());
        head = QByteArray(decoded.constData(), int(limit)) + "<meta charset=\"utf-8\">";
        staged->declarationAdded = true;
    }
    // A page marked as UTF-16 or GB18030 stays marked, now as UTF-8: without a mark or a
    // declaration a browser would fall back to the reader's locale.
    if (decision.keepBom && !out.take("\xEF\xBB\xBF", 3))
        return DocumentOutcome::NotWritable;
    if (pairs.isEmpty()) {
        // A pure conversion: the new head, then the text as decoded, with no copy between.
        if (!out.take(head.constData(), head.size())
            || !out.take(decoded.constData() + limit, decoded.size() - limit))
            return DocumentOutcome::NotWritable;
        staged->converted = true;
        staged->newHash = out.hash.hex();
        staged->newSize = out.bytes;
        return DocumentOutcome::Rewritten;
    }
    if (!head.isEmpty())
        decoded.replace(0, int(limit), head);
    normalise(decoded, staged);
    Replace::Engine &engine = engineFor(pairs, flags);
    if (!engine.run(decoded.constData(), decoded.size(), out))
        return engine.limitExceeded() ? DocumentOutcome::PatternLimit
                                      : DocumentOutcome::NotWritable;
    if (!engine.carried())
        return DocumentOutcome::NotEncodable;
    staged->counts = PairCounts(engine.counts());
    staged->converted = true;
    staged->newHash = out.hash.hex();
    staged->newSize = out.bytes;
    return DocumentOutcome::Rewritten;
}

// A UTF-8 page in a conversion run changes only where a pair matches, and then a declaration
// naming another charset is made UTF-8 too; otherwise its bytes stay exact, line ends and
// byte-order mark included.
DocumentOutcome DocumentRewriter::Private::keepUtf8(const PairList &pairs, const PairFlags &flags,
                                                    MeasuringSink &out, StagedDocument *staged)
{
    staged->counts = PairCounts::none(pairs.size());
    bool matched = false;
    // A kept byte-order mark stays out of the pairs' way and goes first.
    const bool onlySignal = !keepLineEnds && markIsOnlySignal(input.data(), input.size());
    const bool keptMark
        = onlySignal || (keepLineEnds && Replace::startsWithUtf8Mark(input.data(), input.size()));
    const qsizetype start = keptMark ? 3 : 0;
    StagedDocument normalised; // what the line ends would change, once a pair matches
    if (!pairs.isEmpty()) {
        // The page as read stays in input, for when nothing matches.
        decoded.resize(int(input.size() - start));
        std::memcpy(decoded.data(), input.data() + start, size_t(input.size() - start));
        normalise(decoded, &normalised);
        gathered.resize(0);
        GatherSink gather(&gathered);
        Replace::Engine &engine = engineFor(pairs, flags);
        if (!engine.run(decoded.constData(), decoded.size(), gather))
            return engine.limitExceeded() ? DocumentOutcome::PatternLimit
                                          : DocumentOutcome::NotWritable;
        if (!engine.carried())
            return DocumentOutcome::NotEncodable;
        staged->counts = PairCounts(engine.counts());
        matched = staged->counts.total() > 0;
    }
    if (!matched) {
        if (!out.take(input.data(), input.size()))
            return DocumentOutcome::NotWritable;
    } else {
        staged->lineEndsToLf = normalised.lineEndsToLf;
        staged->bomDropped = normalised.bomDropped;
        staged->bomKept = onlySignal;
        if (keptMark && !out.take(input.data(), 3))
            return DocumentOutcome::NotWritable;
        qsizetype limit = 0;
        const QByteArray head
            = declaresOtherThanUtf8(gathered.constData(), gathered.size())
                  ? Charset::withUtf8Declaration(gathered.constData(), gathered.size(), &limit)
                  : QByteArray();
        staged->declarationCorrected = !head.isEmpty();
        if (!out.take(head.constData(), head.size())
            || !out.take(gathered.constData() + limit, gathered.size() - limit))
            return DocumentOutcome::NotWritable;
    }
    staged->newHash = out.hash.hex();
    staged->newSize = out.bytes;
    return DocumentOutcome::Rewritten;
}

namespace {

// CR LF made LF across the pieces of a page: a CR at a piece's end waits for the next one.
class LineEnds
{
public:
    // Normalises [data, data + size) in place and gives its new size; a CR it holds back
    // goes to the engine first the next time.
    qsizetype piece(char *data, qsizetype size, bool last, Replace::Engine &engine,
                    Replace::Sink &out, bool *taken)
    {
        *taken = true;
        if (heldCr) {
            if (size == 0 && !last)
                return 0; // a piece that decoded to nothing: the CR waits on
            heldCr = false;
            if (size > 0 && data[0] == '\n')
                crLf = true;
            else
                *taken = engine.feed("\r", 1, out);
        }
        if (!last && size > 0 && data[size - 1] == '\r') {
            heldCr = true;
            --size;
        }
        const qsizetype kept = Replace::normaliseCrLf(data, size);
        crLf = crLf || kept < size;
        return kept;
    }
    bool heldCr = false;
    bool crLf = false;
};

bool sameDecision(const Charset::Decision &a, const Charset::Decision &b)
{
    return a.kind == b.kind && a.source == b.source && a.codec == b.codec && a.name == b.name
           && a.bomSize == b.bomSize && a.keepBom == b.keepBom;
}

} // namespace

// Whether a page of size bytes goes through stream(): large, exact-text pairs over the
// whole page, line ends made LF, written back in its own charset. Patterns and scopes need
// the whole text, as do a conversion to UTF-8 and kept line ends (which decide on the whole
// page whether it changes); a preview keeps the whole page anyway.
bool DocumentRewriter::Private::streams(qint64 size, const PairList &pairs, const PairFlags &flags)
{
    return size > streamFrom && !keepOld && !keepNew && !toUtf8 && !keepLineEnds
           && QTextCodec::codecForLocale()->mibEnum() == kUtf8Mib
           && engineFor(pairs, flags).streams();
}

// transform() over the page a piece at a time, from fd (at its start, size bytes): the
// charset decided on the first piece and confirmed on the whole, each piece checked,
// decoded, replaced and encoded as it passes. True when it gave the page's outcome; false
// when the page must take the whole-page path instead (a charset the first piece did not
// tell, any refusal, a read that failed): that path then says exactly why.
bool DocumentRewriter::Private::stream(int fd, qint64 size, const PairList &pairs,
                                       const PairFlags &flags, Replace::Sink &out,
                                       StagedDocument *staged)
{
    const qsizetype pieceSize = qMax(streamPiece, kFirstPiece);
    piece.resize(size_t(pieceSize));
    qsizetype length = qsizetype(qMin<qint64>(size, pieceSize));
    if (!readFully(fd, piece.data(), length))
        return false;
    Charset::Decider decider;
    decider.add(piece.data(), length);
    Charset::Decision decision = decider.decision(false);
    if (decision.kind == Charset::Kind::Undecided)
        return false;
    const bool legacy = decision.kind == Charset::Kind::Legacy;
    if (legacy && decision.name == QLatin1String("GB18030")) {
        // Whether a replacement's € is written as one byte depends on the whole page.
        for (const auto &pair : pairs)
            if (pair.second.contains(QChar(0x20AC)))
                return false;
    }
    ContentHash oldHash;
    MeasuringSink measured(&out);
    std::unique_ptr<Charset::Decoder> decoder;
    std::unique_ptr<Charset::EncodingSink> encoder;
    if (legacy) {
        decoder.reset(new Charset::Decoder(decision));
        encoder.reset(new Charset::EncodingSink(decision, measured));
    }
    Replace::Sink &sink = legacy ? static_cast<Replace::Sink &>(*encoder) : measured;
    Replace::Engine &engine = engineFor(pairs, flags);
    engine.begin();
    LineEnds lineEnds;
    const bool keptMark
        = !legacy && decision.bomSize == 3 && markIsOnlySignal(piece.data(), length);
    qint64 done = 0;
    for (;;) {
        const bool last = done + length == size;
        char *data = piece.data();
        oldHash.add(data, length);
        if (done > 0)
            decider.add(data, length);
        // The marks go: UTF-8's by the line ends' rule (unless it is the page's only signal),
        // a legacy one by its decoder's.
        const qsizetype skip = done == 0 ? decision.bomSize : 0;
        if (done == 0 && keptMark && !measured.take(data, 3))
            return false;
        QString reason;
        bool taken = true;
        if (legacy) {
            decoded.resize(0);
            if (!decoder->add(data + skip, length - skip, last, &decoded, &reason))
                return false;
            encoder->setEuroByte(decision.euroByte);
            const qsizetype kept
                = lineEnds.piece(decoded.data(), decoded.size(), last, engine, sink, &taken);
            taken = taken && engine.feed(decoded.constData(), kept, sink);
        } else {
            if (std::memchr(data, '\0', size_t(length)))
                return false;
            const qsizetype kept
                = lineEnds.piece(data + skip, length - skip, last, engine, sink, &taken);
            taken = taken && engine.feed(data + skip, kept, sink);
        }
        if (!taken)
            return false;
        done += length;
        if (last)
            break;
        length = qsizetype(qMin<qint64>(size - done, pieceSize));
        if (!readFully(fd, piece.data(), length))
            return false;
    }
    // The charset the first piece told must be the whole page's.
    if (!atEnd(fd) || !sameDecision(decider.decision(), decision))
        return false;
    if (!engine.finish(sink) || !engine.carried() || (legacy && !encoder->finish()))
        return false;
    staged->charset = decision.name;
    staged->charsetGuessed = decision.source == Charset::Source::Detector;
    staged->declaredAs = mislabel(decision, piece.data(), qMin<qsizetype>(length, size));
    staged->oldHash = oldHash.hex();
    staged->oldSize = size;
    staged->bomDropped = !legacy && decision.bomSize > 0 && !keptMark;
    staged->bomKept = keptMark;
    staged->lineEndsToLf = lineEnds.crLf;
    staged->counts = PairCounts(engine.counts());
    staged->newHash = measured.hash.hex();
    staged->newSize = measured.bytes;
    return true;
}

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

void DocumentRewriter::setToUtf8(bool toUtf8)
{
    d->toUtf8 = toUtf8;
}

void DocumentRewriter::setKeepLineEnds(bool keep)
{
    d->keepLineEnds = keep;
}

void DocumentRewriter::setKeepLinks(bool keep)
{
    d->keepLinks = keep;
}

void DocumentRewriter::setStopCheck(const std::function<bool()> &stop)
{
    d->stop = stop;
}

void DocumentRewriter::setStreaming(qint64 from, qsizetype piece)
{
    d->streamFrom = from;
    d->streamPiece = qMax<qsizetype>(1, piece);
}

bool DocumentRewriter::lastStreamed() const
{
    return d->streamed;
}

QString DocumentRewriter::documentKey(const QString &path)
{
    return QFileInfo(path).canonicalFilePath();
}

DocumentOutcome DocumentRewriter::preview(const QString &path, const PairList &pairs,
                                          QByteArray *oldBytes, QByteArray *newBytes,
                                          StagedDocument *info, const PairFlags &flags)
{
    oldBytes->clear();
    newBytes->clear();
    const bool wasDry = d->dryRun;
    d->dryRun = true;
    d->keepOld = oldBytes;
    d->keepNew = newBytes;
    const DocumentOutcome outcome
        = stage(path, documentKey(path), pairs, info, QByteArray(), flags);
    d->dryRun = wasDry;
    d->keepOld = nullptr;
    d->keepNew = nullptr;
    return outcome;
}

DocumentOutcome DocumentRewriter::stage(const QString &path, const QString &key,
                                        const PairList &pairs, StagedDocument *staged,
                                        const QByteArray &tempName, const PairFlags &flags)
{
    d->streamed = false;
    // The pairs first: a preparation that is stopped has opened and written nothing.
    d->engineFor(pairs, flags);
    if (key.isEmpty()) {
        struct stat info;
        const bool tooLong
            = ::stat(QFile::encodeName(path).constData(), &info) != 0 && errno == ENAMETOOLONG;
        return tooLong ? DocumentOutcome::NameTooLong : DocumentOutcome::Unreadable;
    }
    const QByteArray target = QFile::encodeName(key);
    // The folder is opened without following any link, and the page in it with O_NOFOLLOW:
    // a page or folder swapped for a link since it was listed leads nowhere.
    const int slash = target.lastIndexOf('/');
    const QByteArray folderPath = folderOf(target);
    const QByteArray name = target.mid(slash + 1);
    auto folder = std::make_shared<FileDescriptor>(openFolderWithoutLinks(folderPath));
    if (*folder < 0) {
        const int error = errno;
        if (error == ELOOP || error == ENOTDIR)
            return DocumentOutcome::LinkOutside;
        return refused(staged,
                       error == ENAMETOOLONG ? DocumentOutcome::NameTooLong
                                             : DocumentOutcome::Unreadable,
                       error);
    }
    // Its times are taken before the read, so a change during the read shows at the rename.
    struct stat old;
    bool notRegular = false;
    FileDescriptor oldFd(Replace::openRegularFileAt(*folder, name.constData(), &old, &notRegular));
    if (oldFd < 0) {
        if (notRegular)
            return DocumentOutcome::NotRegular;
        if (errno == ELOOP)
            return DocumentOutcome::LinkOutside;
        const int error = errno;
        return refused(staged,
                       error == ENAMETOOLONG ? DocumentOutcome::NameTooLong
                                             : DocumentOutcome::Unreadable,
                       error);
    }
    FileDescriptor tempFd;
    TemporaryPath temp;
    struct Release
    {
        Private *d;
        ~Release() { d->release(); }
    } release{d};

    if (old.st_size > kMaxDocument)
        return DocumentOutcome::TooLarge;

    // A short name of its own, so documents whose names use the whole length allowed can be
    // rewritten too.
    const auto openTemp = [&](int *error) {
        QByteArray path;
        const int fd = openTempIn(*folder, folderPath, tempName, &path);
        if (fd < 0) {
            *error = errno;
            return -1;
        }
        tempFd.reset(fd);
        temp.take(path, folder);
        // Without the old mode the page would be left as the temporary's 0600, which a web
        // server cannot read.
        if (!keepAttributes(oldFd, fd, old)) {
            *error = errno;
            return -1;
        }
        return fd;
    };
    struct Discard : Replace::Sink
    {
        bool take(const char *, qsizetype) override { return true; }
    } discard;

    if (d->streams(old.st_size, pairs, flags)
        && ::faccessat(*folder, name.constData(), W_OK, AT_EACCESS) == 0) {
        FileSink file(d->output, openTemp);
        Replace::Sink &out = d->dryRun ? static_cast<Replace::Sink &>(discard) : file;
        d->streamed = d->stream(oldFd, old.st_size, pairs, flags, out, staged)
                      && (d->dryRun || file.flush());
        if (!d->streamed) {
            // The whole-page path starts afresh and says what went wrong.
            tempFd.reset();
            temp.remove();
            *staged = StagedDocument();
            if (::lseek(oldFd, 0, SEEK_SET) != 0)
                return refused(staged, DocumentOutcome::Unreadable, errno);
        }
    }
    if (!d->streamed) {
        Replace::ReadBuffer &input = d->input;
        if (!input.resize(old.st_size))
            return DocumentOutcome::TooLarge;
        errno = 0; // a document that shrank or grew meanwhile leaves none
        if (!input.fill(oldFd))
            return errno == 0 ? DocumentOutcome::ChangedMeanwhile
                              : refused(staged, DocumentOutcome::Unreadable, errno);
        if (d->keepOld)
            *d->keepOld = QByteArray(input.data(), int(input.size()));
        // Renaming over a document needs only a writable folder: ask about the document itself.
        if (::faccessat(*folder, name.constData(), W_OK, AT_EACCESS) != 0)
            return refused(staged, DocumentOutcome::NotWritable, errno);

        FileSink file(d->output, openTemp);
        GatherSink gather(d->keepNew);
        Replace::Sink &out = !d->dryRun   ? static_cast<Replace::Sink &>(file)
                             : d->keepNew ? static_cast<Replace::Sink &>(gather)
                                          : static_cast<Replace::Sink &>(discard);
        const DocumentOutcome outcome = d->transform(pairs, flags, out, staged);
        if (outcome == DocumentOutcome::NotWritable && file.error)
            return refused(staged, writeFailure(file.error), file.error);
        if (outcome != DocumentOutcome::Rewritten)
            return outcome;
        if (!d->dryRun && !file.flush())
            return refused(staged, writeFailure(file.error), file.error);
    }
    staged->device = quint64(old.st_dev);
    staged->stamp = DocumentStamp::of(old);
    staged->hardLinked = old.st_nlink > 1;
    staged->inPlace = staged->hardLinked && d->keepLinks;
    staged->outcome = DocumentOutcome::Pending;
    // Keeping line ends, a page nothing changes is not written at all: its file, times and
    // links stay as they are.
    if (d->dryRun || (d->keepLineEnds && staged->newHash == staged->oldHash)) {
        staged->committed = true;
        staged->outcome = DocumentOutcome::Rewritten;
        return DocumentOutcome::Rewritten;
    }
    // Only the old document stays open until its batch is in place: thousands of staged
    // documents must not run out of file descriptors.
    if (tempFd.reset() != 0)
        return refused(staged, writeFailure(errno), errno);
    staged->target = target;
    staged->folder = std::move(folder);
    staged->name = name;
    staged->temp = std::move(temp);
    staged->oldFd = std::move(oldFd);
    staged->committed = false;
    return DocumentOutcome::Rewritten;
}

void TemporaryPath::remove()
{
    if (owned && folder)
        ::unlinkat(*folder, name().constData(), 0);
    else if (owned)
        ::unlink(path.constData());
    owned = false;
}

void discardStaged(StagedDocument &staged)
{
    staged.tempFd.reset();
    if (!staged.committed)
        staged.temp.remove();
    staged.oldFd.reset();
}

namespace {

void fail(StagedDocument &staged, DocumentOutcome outcome, int error = 0)
{
    discardStaged(staged);
    staged.outcome = outcome;
    staged.error = error;
}

// Whether the document's name still leads to what was read (or still to nothing): one
// lstat, taken as late as the rename allows, in its held folder where it has one.
bool stillAsRead(const StagedDocument &staged)
{
    if (staged.stamp.state == DocumentStamp::Unchecked)
        return true;
    struct stat now;
    const int got = staged.folder ? ::fstatat(*staged.folder, staged.name.constData(), &now,
                                              AT_SYMLINK_NOFOLLOW)
                                  : ::lstat(staged.target.constData(), &now);
    if (got != 0)
        return staged.stamp.state == DocumentStamp::Absent && errno == ENOENT;
    return DocumentStamp::of(now) == staged.stamp;
}

// Whether the held folder is still the one its path leads to without links: a folder
// moved away or swapped for a link meanwhile is no longer where the page was listed.
bool folderStillThere(const StagedDocument &staged)
{
    if (!staged.folder)
        return true;
    const FileDescriptor now(openFolderWithoutLinks(folderOf(staged.target)));
    struct stat held;
    struct stat there;
    return now >= 0 && ::fstat(*staged.folder, &held) == 0 && ::fstat(now, &there) == 0
           && held.st_dev == there.st_dev && held.st_ino == there.st_ino;
}

// Puts the new content in place: renamed over the document in its folder, or, for a page
// kept with its other hard links, copied over its old content in the same file.
bool putInPlace(StagedDocument &staged, int *error)
{
    if (!staged.inPlace) {
        const bool renamed
            = staged.folder ? ::renameat(*staged.folder, staged.temp.name().constData(),
                                         *staged.folder, staged.name.constData())
                                  == 0
                            : ::rename(staged.temp.constData(), staged.target.constData()) == 0;
        *error = renamed ? 0 : errno;
        return renamed;
    }
    // The page itself, opened for writing without following a link, must be the file read.
    const FileDescriptor page(::openat(*staged.folder, staged.name.constData(),
                                       O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    const FileDescriptor from(
        ::openat(*staged.folder, staged.temp.name().constData(), O_RDONLY | O_CLOEXEC));
    struct stat info;
    if (page < 0 || from < 0 || ::fstat(page, &info) != 0) {
        *error = errno;
        return false;
    }
    if (quint64(info.st_dev) != staged.stamp.device || quint64(info.st_ino) != staged.stamp.inode) {
        *error = ESTALE;
        return false;
    }
    std::vector<char> buffer(size_t(1) << 20);
    qint64 written = 0;
    for (;;) {
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            *error = errno;
            return false;
        }
        if (got == 0)
            break;
        if (!writeAll(page, buffer.data(), got, error))
            return false;
        written += got;
    }
    if (::ftruncate(page, written) != 0 || ::fdatasync(page) != 0) {
        *error = errno;
        return false;
    }
    staged.temp.remove();
    *error = 0;
    return true;
}

// Makes the given documents' new content durable: one sync of their file system where it
// can do that, else one per file; a failed batch sync is retried file by file to find which.
void syncContent(std::vector<StagedDocument *> &documents)
{
#ifdef Q_OS_LINUX
    // The old document sits in the same folder, so on the same file system. Even for one
    // document: every fsync costs a flush of the disk's cache, and this one also covers a
    // journal on that file system, which would otherwise sync its files and folders one by one.
    if (!documents.empty() && ::syncfs(documents.front()->oldFd) == 0) {
        for (StagedDocument *staged : documents)
            staged->fileSystemSynced = true;
        return;
    }
#endif
    for (StagedDocument *staged : documents) {
        const int fd = staged->folder ? ::openat(*staged->folder, staged->temp.name().constData(),
                                                 O_RDONLY | O_CLOEXEC)
                                      : ::open(staged->temp.constData(), O_RDONLY | O_CLOEXEC);
        const bool synced = fd >= 0 && ::fdatasync(fd) == 0;
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        if (!synced)
            fail(*staged, writeFailure(error), error);
    }
}

// Makes the renames durable.
void syncNames(std::vector<StagedDocument *> &documents)
{
#ifdef Q_OS_LINUX
    if (documents.size() > 1 && ::syncfs(documents.front()->oldFd) == 0)
        return;
#endif
    std::map<QByteArray, const StagedDocument *> folders;
    for (StagedDocument *staged : documents)
        folders.emplace(folderOf(staged->target), staged);
    for (const auto &folder : folders) {
        // A held folder opened for lookups only cannot be synced: its path can.
        const HeldFolder &held = folder.second->folder;
        if (held && ::fsync(*held) == 0)
            continue;
        const int fd = ::open(folder.first.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
    }
}

// Whether another program wrote to the old file after it was read (it is still held open;
// its change time moved with the rename itself, so size and modification time tell).
bool oldFileChanged(const StagedDocument &staged)
{
    struct stat now;
    if (staged.inPlace || staged.stamp.state != DocumentStamp::Present || staged.oldFd < 0
        || ::fstat(staged.oldFd, &now) != 0)
        return false;
    const DocumentStamp then = DocumentStamp::of(now);
    return then.size != staged.stamp.size || then.modifiedNs != staged.stamp.modifiedNs;
}

// Keeps what another program wrote to the old file as <name>.qlr-conflict-<time> beside the
// page, durably, and names it in the reason.
void keepOtherVersion(StagedDocument &staged)
{
    const QByteArray name = staged.target.mid(staged.target.lastIndexOf('/') + 1);
    const QByteArray stamp = QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss").toLatin1();
    const int folder = staged.folder ? int(*staged.folder) : AT_FDCWD;
    const QByteArray prefix = staged.folder ? QByteArray() : folderOf(staged.target) + '/';
    struct stat old;
    ::fstat(staged.oldFd, &old);
    QByteArray kept;
    FileDescriptor to;
    for (int n = 1; to < 0 && n < 100; ++n) {
        kept = name + ".qlr-conflict-" + stamp + (n > 1 ? "-" + QByteArray::number(n) : "");
        to.reset(::openat(folder, (prefix + kept).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (to < 0 && errno != EEXIST)
            break;
    }
    int error = to < 0 ? errno : 0;
    std::vector<char> buffer(size_t(1) << 20);
    for (off_t at = 0; error == 0;) {
        const ssize_t got = ::pread(staged.oldFd, buffer.data(), buffer.size(), at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            error = got < 0 ? errno : 0;
            break;
        }
        if (!writeAll(to, buffer.data(), got, &error))
            break;
        at += got;
    }
    if (error == 0 && (::fchmod(to, old.st_mode & 0777) != 0 || ::fdatasync(to) != 0))
        error = errno;
    staged.outcome = DocumentOutcome::OtherVersionKept;
    staged.reason = error == 0 ? QStringLiteral("替换期间文档被其他程序修改，其版本已另存为 %1")
                                     .arg(QFile::decodeName(kept))
                               : QStringLiteral("替换期间文档被其他程序修改，其版本未能另存（%1）")
                                     .arg(QString::fromLocal8Bit(std::strerror(error)));
    if (error == 0 && staged.folder)
        ::fsync(*staged.folder);
}

} // namespace

int stagedDocumentLimit()
{
    struct rlimit files;
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0)
        return 4096;
    if (files.rlim_cur < files.rlim_max) {
        files.rlim_cur = qMin<rlim_t>(files.rlim_max, 65536);
        ::setrlimit(RLIMIT_NOFILE, &files);
        ::getrlimit(RLIMIT_NOFILE, &files);
    }
    // Each holds its old file and its folder; half for the rest of the program: the
    // journal, Qt, the window.
    return int(qBound<rlim_t>(16, files.rlim_cur / 4, 4096));
}

void commitBatch(std::vector<StagedDocument> &batch,
                 const std::function<void(std::vector<StagedDocument> &)> &beforeRename,
                 const std::function<void()> &afterRename)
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
        std::map<QByteArray, bool> foldersThere; // asked once per folder and batch
        for (StagedDocument *staged : documents) {
            if (staged->outcome != DocumentOutcome::Pending)
                continue;
            staged->tempFd.reset();
            const QByteArray folder = folderOf(staged->target);
            auto there = foldersThere.find(folder);
            if (there == foldersThere.end())
                there = foldersThere.emplace(folder, folderStillThere(*staged)).first;
            if (!there->second || !stillAsRead(*staged)) {
                fail(*staged, DocumentOutcome::ChangedMeanwhile);
                continue;
            }
            int error = 0;
            if (!putInPlace(*staged, &error)) {
                fail(*staged, writeFailure(error), error);
                continue;
            }
            staged->committed = true;
            staged->temp.keep();
            renamed.push_back(staged);
        }
        if (renamed.empty())
            continue;
        syncNames(renamed);
        if (afterRename)
            afterRename();
        for (StagedDocument *staged : renamed) {
            staged->outcome = DocumentOutcome::Rewritten;
            // What another program wrote to the old file meanwhile is not let go with it.
            if (oldFileChanged(*staged))
                keepOtherVersion(*staged);
            staged->oldFd.reset();
        }
    }
}
