// Documents and folders dropped onto the window, or named on the command line, join the list
// of the current mode.
#include "ui_widget.h"
#include "widget.h"

#include "collect/collection.h"
#include "settings.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

#include <cstdio>

namespace {

bool isLocalFolder(const QUrl &url)
{
    return url.isLocalFile() && QFileInfo(url.toLocalFile()).isDir();
}

} // namespace

void Widget::dragEnterEvent(QDragEnterEvent *event)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.isEmpty() || isCollecting()) {
        event->ignore();
        return;
    }
    const QUrl &first = urls.first();
    if (first.fileName(QUrl::FullyDecoded).right(4) == QLatin1String("html")
        || isLocalFolder(first))
        event->acceptProposedAction();
    else
        event->ignore();
}

void Widget::dropEvent(QDropEvent *event)
{
    // The URLs are read beside the walk: a drop may carry many thousands.
    QVector<CollectItem> items;
    const QList<QUrl> urls = event->mimeData()->urls();
    items.reserve(urls.size());
    for (const QUrl &url : urls)
        items.append(CollectItem{QString(), true, url});
    collectDropped(items);
}

void Widget::listPaths(const QStringList &paths)
{
    QVector<CollectItem> items;
    for (const QString &path : paths) {
        if (QFileInfo::exists(path)) {
            items.append(CollectItem{path, true});
        } else {
            const QByteArray line = QStringLiteral("不存在\t%1\n").arg(path).toLocal8Bit();
            std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
        }
    }
    if (!items.isEmpty())
        collectDropped(items);
}

void Widget::collectDropped(const QVector<CollectItem> &items)
{
    const int mode = ui->tabWidget_1->currentIndex();
    if (mode != 0 && mode != 1)
        return;
    ModePanel &panel = panelAt(mode);
    // A folder is walked as the mode's folder picker would walk it.
    const bool subFolders
        = readSetting(panel.store, QStringLiteral("check"), panel.checkKey, QString())
              .toInt(nullptr, 10)
          != 0;
    const FileFilter filter(readSetting(panel.store, QStringLiteral("filter"), panel.filterKey,
                                        FileFilter::defaultText()));
    collect({CollectPart{items, filter, !subFolders}}, panel, Addition());
}
