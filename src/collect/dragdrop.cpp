// Documents dropped onto the window join the list of the current mode.
#include "ui_widget.h"
#include "widget.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

// Takes dropped documents in two steps. Entering judges the drag by the end of its first URL's
// file name; the drop then appends each URL's local path to the list of the current tab and calls
// that list's addNameList method.
void Widget::dragEnterEvent(QDragEnterEvent *event)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.isEmpty()) {
        event->ignore();
        return;
    }
    if (urls.first().fileName(QUrl::FullyDecoded).right(4) == QLatin1String("html"))
        event->acceptProposedAction();
    else
        event->ignore();
}

void Widget::dropEvent(QDropEvent *event)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    switch (ui->tabWidget_1->currentIndex()) {
    case 0:
        for (const QUrl &url : urls)
            nameList1.append(url.toLocalFile());
        addNameList1();
        break;
    case 1:
        for (const QUrl &url : urls)
            nameList2.append(url.toLocalFile());
        addNameList2();
        break;
    // With a tab other than 0 or 1 in front, neither list changes.
    default:
        break;
    }
}
