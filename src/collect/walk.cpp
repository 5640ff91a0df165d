// The folder walk behind the folder pickers.
#include "collect/walk.h"
#include "widget.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QLatin1String>
#include <QSet>

namespace {

void walkFolder(const QString &path, QStringList *saveList, bool onlyRoot, QSet<QString> *entered)
{
    // The default QDir lists "." and ".." but no hidden entries, sorted by name, case ignored.
    const QFileInfoList entries = QDir(path).entryInfoList();
    for (const QFileInfo &entry : entries) {
        if (entry.isFile()) {
            const QString filePath = entry.filePath();
            if (filePath.right(5) == QLatin1String(".html"))
                saveList->append(filePath);
            continue;
        }
        if (onlyRoot)
            continue;
        const QString name = entry.fileName();
        if (name == QLatin1String(".") || name == QLatin1String(".."))
            continue;
        // A link may lead back into the walk; a dangling one has no canonical path and
        // lists as empty, so it needs no guard.
        const QString canonical = entry.canonicalFilePath();
        if (!canonical.isEmpty()) {
            if (entered->contains(canonical))
                continue;
            entered->insert(canonical);
        }
        const QString absolute = entry.absoluteFilePath();
        qDebug() << "Entry Dir" << absolute;
        walkFolder(absolute, saveList, false, entered);
    }
}

} // namespace

void walkHtmlFiles(const QString &path, QStringList *saveList, bool onlyRoot)
{
    QSet<QString> entered;
    if (!onlyRoot)
        entered.insert(QFileInfo(path).canonicalFilePath());
    walkFolder(path, saveList, onlyRoot, &entered);
}

void Widget::ergodic(QString path, QStringList *saveList, bool onlyRoot)
{
    walkHtmlFiles(path, saveList, onlyRoot);
}
