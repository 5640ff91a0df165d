// File names as the system holds them: whether they survive decoding, path limits, escaping.
#include "collect/names.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <climits>

#include <dirent.h>

#ifdef PATH_MAX
// Compares the bytes of file names with their decoded text, to find names that could not be
// reached again once they are text. nameIsCarried is the basic round-trip test, for callers that
// still have the bytes. pathIsCarried starts from text, lists the folders concerned to get the
// bytes back and then applies that test. escapedName gives such bytes a readable form.
const int kPathMax = PATH_MAX;
#else
const int kPathMax = 260;
#endif

namespace {

#ifdef NAME_MAX
const int kNameMax = NAME_MAX;
#else
const int kNameMax = 255;
#endif

bool isAscii(const QByteArray &bytes)
{
    for (const char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

// The names of folder whose decoded text is name, as raw bytes.
QList<QByteArray> rawNamesDecodingTo(const QString &folder, const QString &name)
{
    QList<QByteArray> found;
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return found;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray raw(entry->d_name);
        if (QFile::decodeName(raw) == name)
            found << raw;
    }
    ::closedir(dir);
    return found;
}

} // namespace

bool nameIsCarried(const QByteArray &raw)
{
    return isAscii(raw) || QFile::encodeName(QFile::decodeName(raw)) == raw;
}

bool pathIsTooLong(const QByteArray &encodedPath)
{
    // PATH_MAX counts the closing null byte and NAME_MAX does not, hence >= here and > for a part
    // below: with a limit of 255, a part of 255 bytes still passes.
    if (encodedPath.size() >= kPathMax)
        return true;
    int partStart = 0;
    // Runs one step past the last byte, so the part after the last slash is measured too.
    for (int i = 0; i <= encodedPath.size(); ++i) {
        if (i == encodedPath.size() || encodedPath.at(i) == '/') {
            if (i - partStart > kNameMax)
                return true;
            partStart = i + 1;
        }
    }
    return false;
}

QString escapedName(const QByteArray &raw)
{
    QString shown;
    int i = 0;
    while (i < raw.size()) {
        const auto byte = static_cast<unsigned char>(raw.at(i));
        int length = 0;
        if (byte >= 0x20 && byte < 0x7f)
            length = 1;
        else if (byte >= 0xc2 && byte <= 0xdf)
            length = 2;
        else if (byte >= 0xe0 && byte <= 0xef)
            length = 3;
        else if (byte >= 0xf0 && byte <= 0xf4)
            length = 4;
        if (length > 0 && i + length <= raw.size()) {
            const QByteArray piece = raw.mid(i, length);
            const QString text = QString::fromUtf8(piece);
            // The lead byte only suggests a length; the round trip proves it. For E4 41 42 the
            // three bytes fail together, so E4 is shown as \xE4 and the loop goes on with "AB" as
            // plain text.
            if (text.toUtf8() == piece) {
                shown += text;
                i += length;
                continue;
            }
        }
        shown += QLatin1String("\\x")
                 + QString::number(byte, 16).rightJustified(2, QLatin1Char('0')).toUpper();
        ++i;
    }
    return shown;
}

QString documentKey(const QString &path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

bool pathIsCarried(const QString &path, QByteArray *raw)
{
    // Decoding marks what it could not read with the replacement character; a path without
    // one came through whole.
    if (!path.contains(QChar(QChar::ReplacementCharacter)))
        return true;
    const QStringList parts = path.split(QLatin1Char('/'));
    QString folder = parts.value(0);
    for (int i = 1; i < parts.size(); ++i) {
        const QString &part = parts.at(i);
        if (part.contains(QChar(QChar::ReplacementCharacter))) {
            const QList<QByteArray> names
                = rawNamesDecodingTo(folder.isEmpty() ? QStringLiteral("/") : folder, part);
            // A single name that is carried really contains the replacement character, so the path
            // is good. Two or more names with the same text cannot be told apart, even if one of
            // them is carried.
            if (names.size() > 1 || (names.size() == 1 && !nameIsCarried(names.first()))) {
                *raw = names.first();
                // Prefers to report a name that does not survive decoding; the first one stands in
                // when all of them do.
                for (const QByteArray &name : names)
                    if (!nameIsCarried(name))
                        *raw = name;
                return false;
            }
        }
        folder += QLatin1Char('/') + part;
    }
    return true;
}
