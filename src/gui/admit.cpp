// Documents joining a mode's list: each once, and a line under the list saying what an
// addition left out.
#include "ui_widget.h"
#include "widget.h"

#include <QEventLoop>
#include <QLabel>
#include <QPushButton>
#include <QThread>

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
    label->setText(summaryLine(list->size(), tail));
    label->setToolTip(additionDetails(addition));
    label->setVisible(true);
}

void Widget::refreshSummaries()
{
    const struct
    {
        QLabel *label;
        const QStringList &list;
        QString &tail;
    } modes[] = {{ui->label_summary1, nameList1, summaryTail1},
                 {ui->label_summary2, nameList2, summaryTail2}};
    for (const auto &mode : modes) {
        if (mode.tail.isEmpty())
            continue;
        if (mode.list.isEmpty()) {
            // An emptied list is back where it started: nothing left to report.
            mode.tail.clear();
            mode.label->clear();
            mode.label->setToolTip(QString());
            mode.label->setVisible(false);
            continue;
        }
        mode.label->setText(summaryLine(mode.list.size(), mode.tail));
    }
}
