// The start button's worker: rewrites one document, or leaves it exactly as it was.
#include "rep.h"

#include "run/engine.h"
#include "run/lineends.h"
#include "run/readbuffer.h"
#include "run/replace.h"
#include "run/utf8.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextCodec>

#include <cstring>
#include <limits>
#include <new>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// The new file gets the old one's mode bits exactly and, where this process may give them,
// its owner and group: root rewriting somebody's page must not make it root's. QSaveFile
// alone copies the mode as QFileInfo sees it, which for root adds owner read and write.
void keepOwnerAndMode(QSaveFile &out, const QString &original)
{
#ifdef Q_OS_UNIX
    struct stat old;
    struct stat made;
    if (::stat(QFile::encodeName(original).constData(), &old) != 0
        || ::fstat(out.handle(), &made) != 0)
        return;
    if (made.st_uid != old.st_uid || made.st_gid != old.st_gid) {
        if (::fchown(out.handle(), old.st_uid, old.st_gid) != 0) {
            // Not ours to give away; the mode below still holds.
        }
    }
    ::fchmod(out.handle(), old.st_mode & 07777); // after the owner: chown clears set-id bits
#else
    Q_UNUSED(out)
    Q_UNUSED(original)
#endif
}

// Hands the engine's output straight to the new file.
class FileSink : public Replace::Sink
{
public:
    explicit FileSink(QSaveFile &out)
        : out(out)
    {}
    bool take(const char *data, qsizetype size) override { return out.write(data, size) == size; }

private:
    QSaveFile &out;
};

Rep::Outcome rewriteDocument(const QString &path, const PairList &pairs)
{
    // Through a symbolic link the file it names is replaced and the link stays.
    const QString target = QFileInfo(path).canonicalFilePath();
    if (target.isEmpty())
        return Rep::Outcome::Unreadable;
    const QFileInfo info(target);
    if (!info.isFile())
        return Rep::Outcome::Unreadable;

    Replace::ReadBuffer buffer;
    {
        QFile file(target);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)
            || file.size() > std::numeric_limits<int>::max() - 64 || !buffer.readWhole(file))
            return Rep::Outcome::Unreadable;
    }
    // Renaming over a document needs only a writable folder: ask about the document itself.
    if (!info.isWritable())
        return Rep::Outcome::NotWritable;

    if (!Replace::isValidUtf8(buffer.data(), buffer.size()))
        return Rep::Outcome::NotUtf8;
    if (std::memchr(buffer.data(), '\0', size_t(buffer.size())))
        return Rep::Outcome::ContainsNul;
    const qsizetype size = Replace::normaliseLineEnds(buffer.data(), buffer.size());
    QTextCodec *codec = QTextCodec::codecForLocale();
    // In UTF-8 a valid keyword can only match at character boundaries of valid text, so
    // the bytes give the same result as decoding, replacing and encoding, many times faster.
    const bool utf8 = codec->mibEnum() == 106;
    QByteArray bytes;
    if (!utf8) {
        bytes = QByteArray(buffer.data(), int(size));
        if (!Replace::replaceAsText(bytes, pairs, codec))
            return Rep::Outcome::NotEncodable;
    }

    // The new content goes beside the document and is renamed over it once it is complete,
    // so a crash or a full disk leaves the old document, never a truncated one.
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Text))
        return Rep::Outcome::NotWritable;
    keepOwnerAndMode(out, target);
    if (utf8) {
        Replace::Engine engine(pairs);
        FileSink sink(out);
        if (!engine.run(buffer.data(), size, sink))
            return Rep::Outcome::NotWritable;
        if (!engine.carried()) {
            out.cancelWriting();
            return Rep::Outcome::NotEncodable;
        }
    } else if (out.write(bytes) != bytes.size()) {
        return Rep::Outcome::NotWritable;
    }
    if (!out.commit())
        return Rep::Outcome::NotWritable;
    return Rep::Outcome::Rewritten;
}

} // namespace

Rep::Rep(QObject *parent)
    : QThread(parent)
{}

Rep::Rep(const QString &filePath, const PairList &pairList, QObject *parent)
    : QThread(parent)
    , filePath(filePath)
    , pairList(pairList)
{}

QString Rep::outcomeText(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Unreadable:
        return QStringLiteral("无法读取");
    case Outcome::NotUtf8:
        return QStringLiteral("不是UTF-8编码");
    case Outcome::ContainsNul:
        return QStringLiteral("含有NUL字节");
    case Outcome::NotEncodable:
        return QStringLiteral("含有本地编码无法表示的字符");
    case Outcome::NotWritable:
        return QStringLiteral("无法写入");
    case Outcome::Pending:
    case Outcome::Rewritten:
        break;
    }
    return QString();
}

void Rep::run()
{
    try {
        result = rewriteDocument(filePath, pairList);
    } catch (const std::bad_alloc &) {
        // Too large to work on in memory; nothing was renamed over it, so it stays as it was.
        result = Outcome::Unreadable;
    }
    emit done(this);
}
