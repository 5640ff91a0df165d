// The folder walk behind the folder pickers and folder drops.
#include "collect/walk.h"
#include "base/trace.h"
#include "collect/names.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QVector>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

enum class Kind {
    File,
    Folder,
    Other, // a pipe, socket or device, or what could not be looked at: never read
};

struct Entry
{
    QString name;
    QString sortKey;
    Kind kind;
    bool link;
};

// The key of a document or folder named name in the folder with this canonical path; only
// the root "/" already ends in its separator.
QString keyIn(const QString &canonicalFolder, const QString &name)
{
    return canonicalFolder.endsWith(QLatin1Char('/')) ? canonicalFolder + name
                                                      : canonicalFolder + QLatin1Char('/') + name;
}

// The folder of avoid that is canonical or holds it.
QString avoidedIn(const QString &canonical, const QStringList &avoid)
{
    for (const QString &folder : avoid) {
        if (canonical.startsWith(folder)
            && (canonical.size() == folder.size() || folder.endsWith(QLatin1Char('/'))
                || canonical.at(folder.size()) == QLatin1Char('/')))
            return folder;
    }
    return QString();
}

// Whether key lies in a folder to avoid; if so the result names that folder, once.
bool avoided(const QString &key, const WalkControl *control, WalkResult *result)
{
    if (!control || control->avoid.isEmpty())
        return false;
    const QString folder = avoidedIn(key, control->avoid);
    if (folder.isEmpty())
        return false;
    if (!result->avoided.contains(folder))
        result->avoided << folder;
    return true;
}

// The folder of avoid that holds the path (canonical or not), or empty when none does.
QString avoidedFolderOf(const QString &path, const QStringList &avoid)
{
    const QFileInfo info(path);
    const QString canonical = info.exists() ? info.canonicalFilePath() : documentKey(path);
    return avoidedIn(canonical.isEmpty() ? info.absoluteFilePath() : canonical, avoid);
}

QString typeOf(const QString &name)
{
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : QLatin1String("*.") + name.midRef(dot + 1);
}

// Whether the canonical path lies at or below one of the canonical roots.
bool inside(const QString &path, const QStringList &roots)
{
    for (const QString &root : roots) {
        if (path == root
            || (path.startsWith(root)
                && (root.endsWith(QLatin1Char('/')) || path.at(root.size()) == QLatin1Char('/'))))
            return true;
    }
    return false;
}

struct Walk
{
    const FileFilter &filter;
    bool onlyRoot;
    WalkResult *result;
    const WalkControl *control;
    QStringList roots; // canonical
    QSet<QString> entered;

    // A link is followed where it stays inside the roots, or where links are followed.
    bool follows(const QString &target) const
    {
        return (control && control->followLinks) || inside(target, roots);
    }

    // Sorts one listed name into the result's counts, or into kept when the walk takes it.
    void consider(const QString &prefix, int prefixBytes, const char *raw, int rawBytes, Kind kind,
                  bool link, QVector<Entry> *kept)
    {
        if (kind == Kind::Folder && onlyRoot) {
            ++result->skippedFolders;
            return;
        }
        const QByteArray bytes = QByteArray::fromRawData(raw, rawBytes);
        const QString name = QFile::decodeName(bytes);
        if (kind != Kind::Folder && !filter.matches(name)) {
            // A pipe or device the filter would not take either is nothing the user missed.
            if (kind == Kind::File)
                ++result->skippedTypes[typeOf(name)];
            return;
        }
        const QString shownFolder = kind == Kind::Folder ? QStringLiteral("/") : QString();
        if (!nameIsCarried(bytes)) {
            result->badNames << prefix + escapedName(bytes) + shownFolder;
            return;
        }
        if (kind == Kind::Other) {
            result->unreadable << prefix + name;
            return;
        }
        // Qt reaches every file by its whole path, which the system refuses past its limit.
        if (prefixBytes + rawBytes >= kPathMax) {
            result->longPaths << prefix + name + shownFolder;
            return;
        }
        kept->append(Entry{name, name.toLower(), kind, link});
    }

    void list(const QString &folder, const QString &prefix, QVector<Entry> *kept);
    void walk(const QString &folder, const QString &canonical);
};

void Walk::list(const QString &folder, const QString &prefix, QVector<Entry> *kept)
{
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir) {
        // Gone since it was listed: nothing in it is missed.
        if (errno != ENOENT)
            result->unreadable << prefix;
        return;
    }
    const int fd = ::dirfd(dir);
    const int prefixBytes = QFile::encodeName(prefix).size();
    for (;;) {
        if (control && control->stopped())
            break;
        errno = 0;
        const dirent *entry = ::readdir(dir);
        if (!entry) {
            if (errno != 0) // what the listing did not reach is missed
                result->unreadable << prefix;
            break;
        }
        const char *raw = entry->d_name;
        // Hidden entries, "." and "..".
        if (raw[0] == '.')
            continue;
        Kind kind;
        bool link = false;
        struct stat info;
        switch (entry->d_type) {
        case DT_REG:
            kind = Kind::File;
            break;
        case DT_DIR:
            kind = Kind::Folder;
            break;
        case DT_LNK:
        case DT_UNKNOWN:
            if (entry->d_type == DT_UNKNOWN) {
                if (::fstatat(fd, raw, &info, AT_SYMLINK_NOFOLLOW) != 0) {
                    consider(prefix, prefixBytes, raw, int(std::strlen(raw)), Kind::Other, false,
                             kept);
                    continue;
                }
                link = S_ISLNK(info.st_mode);
            } else {
                link = true;
            }
            // A link counts as what it leads to; a dangling one is nothing to take.
            if (link && ::fstatat(fd, raw, &info, 0) != 0) {
                if (errno != ENOENT)
                    consider(prefix, prefixBytes, raw, int(std::strlen(raw)), Kind::Other, link,
                             kept);
                continue;
            }
            if (S_ISREG(info.st_mode))
                kind = Kind::File;
            else if (S_ISDIR(info.st_mode))
                kind = Kind::Folder;
            else
                kind = Kind::Other;
            break;
        default:
            // Pipes, sockets and devices are no documents; reading a pipe would hang the run.
            kind = Kind::Other;
            break;
        }
        consider(prefix, prefixBytes, raw, int(std::strlen(raw)), kind, link, kept);
    }
    ::closedir(dir);
}

void Walk::walk(const QString &folder, const QString &canonical)
{
    // The root "/" ends in its separator already.
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    QVector<Entry> kept;
    list(folder, prefix, &kept);
    std::sort(kept.begin(), kept.end(), [](const Entry &a, const Entry &b) {
        const int order = a.sortKey.compare(b.sortKey);
        return order != 0 ? order < 0 : a.name < b.name;
    });

    for (const Entry &entry : qAsConst(kept)) {
        if (control && control->stopped())
            return;
        const QString path = prefix + entry.name;
        if (entry.kind == Kind::File) {
            // A link is listed under what it leads to: the file the run writes.
            const QString key = entry.link ? documentKey(path) : keyIn(canonical, entry.name);
            if (avoided(key, control, result))
                continue;
            if (entry.link && !follows(key)) {
                result->outsideLinks << path;
                continue;
            }
            result->paths << (entry.link ? key : path);
            result->keys << key;
            if (control && control->found)
                control->found(result->paths.size());
            continue;
        }
        const QString inner
            = entry.link ? QFileInfo(path).canonicalFilePath() : keyIn(canonical, entry.name);
        if (inner.isEmpty() || entered.contains(inner) || avoided(inner, control, result))
            continue;
        if (entry.link && !follows(inner)) {
            result->outsideLinks << path + QLatin1Char('/');
            continue;
        }
        entered.insert(inner);
        const QString absolute = entry.link ? inner : QFileInfo(path).absoluteFilePath();
        qCDebug(lcTrace) << "Entry Dir" << absolute;
        walk(absolute, inner);
    }
}

// The canonical roots a walk's links may lead into: the folder walked and control's.
QStringList rootsOf(const QString &canonical, const WalkControl *control)
{
    QStringList roots{canonical};
    if (control)
        roots += control->roots;
    return roots;
}

} // namespace

void walkDocuments(const QString &path, const FileFilter &filter, bool onlyRoot, WalkResult *result,
                   const WalkControl *control)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (canonical.isEmpty() || avoided(canonical, control, result))
        return;
    // Documents are named by absolute paths, however the folder was given ("site", ".",
    // "/site/"), so a run's record means the same from any working folder; sub-folders are
    // made absolute the same way below.
    const QString folder = QFileInfo(path).absoluteFilePath();
    Walk walk{filter, onlyRoot, result, control, rootsOf(canonical, control), {}};
    walk.entered.insert(canonical);
    walk.walk(folder, canonical);
}

void collectItems(const QVector<CollectItem> &items, const FileFilter &filter, bool onlyRoot,
                  WalkResult *result, const WalkControl *control)
{
    // Dropped files mostly share a folder: resolve each folder once, not every file's path.
    QHash<QString, QString> canonicalFolders;
    const auto canonicalOf = [&canonicalFolders](const QFileInfo &info) {
        const QString folder = info.path();
        auto known = canonicalFolders.find(folder);
        if (known == canonicalFolders.end())
            known = canonicalFolders.insert(folder, QFileInfo(folder).canonicalFilePath());
        return known.value().isEmpty() ? QString() : keyIn(known.value(), info.fileName());
    };
    // Every item is a root for the links the walks meet.
    WalkControl withRoots = control ? *control : WalkControl();
    for (const CollectItem &item : items) {
        const QFileInfo info(item.url.isEmpty() ? item.path : item.url.toLocalFile());
        const QString root
            = info.isSymLink() || info.isDir() ? info.canonicalFilePath() : canonicalOf(info);
        if (!root.isEmpty())
            withRoots.roots << root;
    }
    for (const CollectItem &given : items) {
        if (control && control->stopped())
            return;
        CollectItem item = given;
        if (!item.url.isEmpty()) {
            if (!item.url.isLocalFile()) {
                ++result->notLocal;
                continue;
            }
            // The URL holds the name's bytes; its text form has lost those that do not decode.
            const QByteArray raw
                = QByteArray::fromPercentEncoding(item.url.path(QUrl::FullyEncoded).toLatin1());
            if (!nameIsCarried(raw)) {
                result->badNames << escapedName(raw);
                continue;
            }
            if (pathIsTooLong(raw)) {
                result->longPaths << QFile::decodeName(raw);
                continue;
            }
            item.path = item.url.toLocalFile();
        }
        const QFileInfo info(item.path);
        if (item.walkIfFolder && info.isDir()) {
            walkDocuments(item.path, filter, onlyRoot, result, &withRoots);
            continue;
        }
        if (info.isSymLink() && info.exists()) {
            // Named by the user: taken under the file it leads to.
            const QString key = documentKey(item.path);
            if (avoided(key, control, result))
                continue;
            result->paths << key;
            result->keys << key;
        } else {
            const QString key = info.exists() ? canonicalOf(info) : documentKey(item.path);
            if (avoided(key, control, result))
                continue;
            result->paths << (info.isAbsolute() ? item.path : info.absoluteFilePath());
            result->keys << key;
        }
        if (control && control->found)
            control->found(result->paths.size());
    }
}

QStringList dropAvoided(PairFile::Matrix *matrix, const QStringList &avoid)
{
    QStringList folders;
    for (int i = matrix->documents.size() - 1; i >= 0; --i) {
        const QString folder = avoidedFolderOf(matrix->documents.at(i), avoid);
        if (folder.isEmpty())
            continue;
        if (!folders.contains(folder))
            folders << folder;
        matrix->documents.removeAt(i);
        for (QStringList &row : matrix->rows) {
            if (i + 1 < row.size())
                row.removeAt(i + 1); // the keyword comes first
        }
    }
    return folders;
}

int dropListed(const QStringList &listed, const QHash<QString, QString> &aliases, WalkResult *found)
{
    QSet<QString> present;
    present.reserve(listed.size() + found->keys.size());
    for (const QString &path : listed)
        present.insert(aliases.value(path, path));
    QStringList paths;
    QStringList keys;
    paths.reserve(found->paths.size());
    keys.reserve(found->keys.size());
    for (int i = 0; i < found->paths.size(); ++i) {
        const QString &key = found->keys.at(i);
        if (present.contains(key))
            continue;
        present.insert(key);
        paths << found->paths.at(i);
        keys << key;
    }
    const int dropped = found->paths.size() - paths.size();
    found->paths = paths;
    found->keys = keys;
    return dropped;
}

void walkHtmlFiles(const QString &path, QStringList *saveList, bool onlyRoot)
{
    WalkResult result;
    walkDocuments(path, FileFilter(), onlyRoot, &result);
    saveList->append(result.paths);
}
