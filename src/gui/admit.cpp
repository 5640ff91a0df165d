// Documents joining a mode's list: each once, and a line under the list saying what an
// addition left out.
#include "ui_widget.h"
#include "widget.h"

#include <QDir>
#include <QEvent>
#include <QEventLoop>
#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QThread>

namespace {

// Paints a summary line on one line, cut with "…" where it does not fit; the label's text
// stays whole, for the tooltip and for whoever reads it.
class ElidingPainter : public QObject
{
public:
    using QObject::QObject;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Paint)
            return false;
        auto *label = static_cast<QLabel *>(watched);
        QPainter painter(label);
        const QRect area = label->contentsRect();
        const QString shown
            = label->fontMetrics().elidedText(label->text(), Qt::ElideRight, area.width());
        label->style()->drawItemText(
            &painter, area,
            int(QStyle::visualAlignment(label->layoutDirection(), label->alignment())),
            label->palette(), label->isEnabled(), shown, label->foregroundRole());
        return true;
    }
};

} // namespace

void Widget::setUpSummaryLines()
{
    // Two clicks aimed at the buttons above must not land on a line that just appeared: the
    // line has its room, one line high, from the start, and never asks for more width.
    auto *painter = new ElidingPainter(this);
    for (QLabel *label : {ui->label_summary1, ui->label_summary2}) {
        QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        policy.setRetainSizeWhenHidden(true);
        label->setSizePolicy(policy);
        label->setFixedHeight(label->fontMetrics().height() + 2 * label->margin());
        label->installEventFilter(painter);
    }
}

void Widget::setSummary(QLabel *label, const QString &line, const QString &details)
{
    label->setText(line);
    label->setToolTip(summaryToolTip(line, details));
}

void Widget::collect(const QVector<CollectItem> &items, const FileFilter &filter, bool onlyRoot,
                     QStringList *list, Addition *addition)
{
    // A large tree takes a while to list; the window keeps painting and answering meanwhile,
    // but no second addition may start until this one has been counted.
    collecting = true;
    QPushButton *const adders[] = {ui->pushButton_list1_Add, ui->pushButton_list1_Adds,
                                   ui->pushButton_list2_Add, ui->pushButton_list2_Adds};
    bool wasEnabled[4];
    for (int i = 0; i < 4; ++i) {
        wasEnabled[i] = adders[i]->isEnabled();
        adders[i]->setEnabled(false);
    }

    // The duplicates are sorted out beside the walk too, against the list as it is now.
    const QStringList listed = *list;
    const QHash<QString, QString> aliases = documentAliases;
    WalkResult all;
    WalkResult found;
    int duplicates = 0;
    QThread *walker = QThread::create([&] {
        collectItems(items, filter, onlyRoot, &all);
        found = all;
        duplicates = dropListed(listed, aliases, &found);
    });
    QEventLoop loop;
    connect(walker, &QThread::finished, &loop, &QEventLoop::quit);
    walker->start();
    loop.exec();
    // The loop also ends when the application quits; the walk is finished all the same.
    walker->wait();
    delete walker;

    for (int i = 0; i < 4; ++i)
        adders[i]->setEnabled(wasEnabled[i]);
    collecting = false;

    // The folders walked, so a job file can walk them again.
    QVector<JobFile::Folder> &folders = list == &nameList1 ? jobFolders1 : jobFolders2;
    for (const CollectItem &item : items) {
        const QString path = item.path.isEmpty() ? item.url.toLocalFile() : item.path;
        if (!item.walkIfFolder || path.isEmpty() || !QFileInfo(path).isDir())
            continue;
        const JobFile::Folder folder{QDir::cleanPath(QFileInfo(path).absoluteFilePath()),
                                     filter.text(), !onlyRoot};
        if (!folders.contains(folder))
            folders.append(folder);
    }

    // Rows removed meanwhile may make room for what was counted as listed: count again.
    if (*list != listed || documentAliases != aliases) {
        found = all;
        duplicates = dropListed(*list, documentAliases, &found);
    }
    addition->count(found);
    addition->duplicates += duplicates;
    addition->added += found.paths.size();
    list->append(found.paths);
    for (int i = 0; i < found.paths.size(); ++i)
        if (found.keys.at(i) != found.paths.at(i))
            documentAliases.insert(found.paths.at(i), found.keys.at(i));
        else if (!documentAliases.isEmpty())
            documentAliases.remove(found.paths.at(i));
}

void Widget::showAddition(const QStringList *list, const Addition &addition)
{
    const bool modeOne = list == &nameList1;
    if (modeOne)
        addNameList1();
    else
        addNameList2();
    QLabel *label = modeOne ? ui->label_summary1 : ui->label_summary2;
    QString &tail = modeOne ? summaryTail1 : summaryTail2;
    tail = additionTail(addition);
    QString &details = modeOne ? summaryDetails1 : summaryDetails2;
    details = additionDetails(addition);
    setSummary(label, summaryLine(list->size(), tail), details);
    label->setVisible(true);
}

void Widget::refreshSummaries()
{
    const struct
    {
        QLabel *label;
        const QStringList &list;
        QString &tail;
        QString &details;
        QVector<JobFile::Folder> &folders;
    } modes[] = {{ui->label_summary1, nameList1, summaryTail1, summaryDetails1, jobFolders1},
                 {ui->label_summary2, nameList2, summaryTail2, summaryDetails2, jobFolders2}};
    for (const auto &mode : modes) {
        if (mode.list.isEmpty())
            mode.folders.clear();
        if (mode.tail.isEmpty())
            continue;
        if (mode.list.isEmpty()) {
            // An emptied list is back where it started: nothing left to report.
            mode.tail.clear();
            mode.details.clear();
            mode.label->clear();
            mode.label->setToolTip(QString());
            mode.label->setVisible(false);
            continue;
        }
        setSummary(mode.label, summaryLine(mode.list.size(), mode.tail), mode.details);
    }
}
