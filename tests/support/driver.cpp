// Drives the window as a user would: drops, typed pairs, shortcuts.
#include "driver.h"

#include "widget.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QTableWidget>
#include <QTest>

// Plays user input into the window as Qt events and cell edits. A drop goes out only if the drag
// before it was accepted, and the call then runs the event loop until the documents are collected,
// so a test can look at the lists at once.
bool dragAndDrop(QWidget *window, const QList<QUrl> &urls)
{
    QMimeData data;
    data.setUrls(urls);
    // Without URLs the drag still carries data, but nothing that names a document.
    if (urls.isEmpty())
        data.setText(QStringLiteral("plain text"));
    const QPoint centre = window->rect().center();
    QDragEnterEvent enter(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &enter);
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &drop);
    return waitForCollection(window);
}

// A window that is not a Widget has no collection to wait for and counts as done.
bool waitForCollection(QWidget *window)
{
    const auto *widget = qobject_cast<const Widget *>(window);
    return !widget || QTest::qWaitFor([widget] { return !widget->isCollecting(); }, 30000);
}

bool waitForFileWork(QWidget *window)
{
    const auto *widget = qobject_cast<const Widget *>(window);
    return !widget || QTest::qWaitFor([widget] { return !widget->isBusyWithFile(); }, 30000);
}

bool dropFiles(QWidget *window, const QStringList &paths)
{
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls << QUrl::fromLocalFile(path);
    return dragAndDrop(window, urls);
}

// Each setText signals by itself, so the table sees the keyword before its replacement is there.
void typePair(QTableWidget *table, int row, const QString &keyword, const QString &replacement)
{
    table->item(row, 0)->setText(keyword);
    table->item(row, 1)->setText(replacement);
}

bool pressShortcut(QWidget *window, const QString &sequence)
{
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window))
        return false;
    QTest::keySequence(window, QKeySequence(sequence));
    return true;
}
