// The start button: checks, the jobs of a run, their scheduling and the progress display.
#include "ui_widget.h"
#include "widget.h"

#include "run/rep.h"
#include "tablecells.h"

#include <QDebug>
#include <QFileInfo>
#include <QMessageBox>
#include <QThread>

#include <algorithm>

namespace {

// A worker spends much of its time waiting for its document to reach the disk, so several
// per core keep the cores busy; far more only hold more documents in memory and make the
// window's thread wait longer between events.
int maxConcurrentWorkers()
{
    return qBound(2, QThread::idealThreadCount() * 4, 16);
}

// Two spellings of one file must not be rewritten at the same time.
QString documentKey(const QString &path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? info.absoluteFilePath() : canonical;
}

const int kMaxListedFailures = 30;

} // namespace

void Widget::on_pushButton_replace_clicked()
{
    runFinished = 0;
    setWidgetEnabled(false);
    ui->pushButton_replace->setText(QStringLiteral("替换中..."));

    QVector<RunJob> jobs;
    if (ui->tabWidget_1->currentIndex() == 0) {
        if (nameList1.isEmpty()) {
            refuseRun(QStringLiteral("警告"),
                      QStringLiteral("网页文档列表为空,请添加网页文档到列表!"));
            return;
        }
        // Entering the table view carries the text panes into the table.
        ui->tabWidget_2->setCurrentIndex(0);
        if (ui->tabWidget_2->currentIndex() != 0) {
            refuseRun(QStringLiteral("警告!"),
                      QStringLiteral("关键字与预替换内容数量不相同,请检查!"));
            return;
        }
        const QTableWidget *table = ui->tableWidget_key;
        if (table->rowCount() <= 1) {
            refuseRun(QStringLiteral("警告!"), QStringLiteral("无替换内容，请填写!"));
            return;
        }
        runTotal = nameList1.size();
        qDebug() << table->rowCount();
        PairList pairs;
        pairs.reserve(table->rowCount() - 1);
        for (int row = 0; row < table->rowCount() - 1; ++row) {
            pairs.append(qMakePair(cellText(table, row, 0), cellText(table, row, 1)));
            qDebug() << pairs.last().first << pairs.last().second;
        }
        jobs.reserve(nameList1.size());
        for (const QString &path : qAsConst(nameList1))
            jobs.append(RunJob{path, QString(), pairs});
    } else {
        if (nameList2.isEmpty()) {
            refuseRun(QStringLiteral("警告"),
                      QStringLiteral("网页文档列表为空,请添加网页文档到列表!"));
            return;
        }
        runTotal = nameList2.size();
        const QTableWidget *table = ui->tableWidget_list2;
        jobs.reserve(nameList2.size());
        for (int i = 0; i < nameList2.size(); ++i) {
            PairList pairs;
            for (int row = 0; row < table->rowCount() - 1; ++row)
                pairs.append(qMakePair(cellText(table, row, 0), cellText(table, row, i + 1)));
            jobs.append(RunJob{nameList2.at(i), QString(), pairs});
        }
    }
    startRun(std::move(jobs));
}

void Widget::refuseRun(const QString &title, const QString &text)
{
    QMessageBox::warning(this, title, text, QMessageBox::Ok, QMessageBox::NoButton);
    ui->pushButton_replace->setText(QStringLiteral("开始替换(CTRL+SHIFT+H)"));
    setWidgetEnabled(true);
}

void Widget::startRun(QVector<RunJob> jobs)
{
    runJobs = std::move(jobs);
    runNext = 0;
    runReady.clear();
    runWaiting.clear();
    runBusy.clear();
    runFailures.clear();
    startReadyJobs();
}

// Starts jobs in list order until the worker limit is reached. A job whose document is
// being rewritten by an earlier job waits for it and then runs next.
void Widget::startReadyJobs()
{
    const int limit = maxConcurrentWorkers();
    while (!closing && runActive.size() < limit) {
        int index;
        if (!runReady.isEmpty()) {
            index = runReady.dequeue();
        } else if (runNext < runJobs.size()) {
            index = runNext++;
            RunJob &job = runJobs[index];
            job.key = documentKey(job.path);
            if (runBusy.contains(job.key)) {
                runWaiting[job.key].enqueue(index);
                continue;
            }
        } else {
            break;
        }
        startJob(index);
    }
}

void Widget::startJob(int index)
{
    const RunJob &job = runJobs.at(index);
    runBusy.insert(job.key);
    auto *rep = new Rep(job.path, job.pairs);
    connect(rep, &Rep::done, this, &Widget::onRepDone);
    rep->start(QThread::InheritPriority);
    if (!rep->isRunning() && !rep->isFinished()) {
        // The thread could not be created: count the document as failed so the run ends.
        delete rep;
        QMetaObject::invokeMethod(
            this, [this, index] { finishJob(index, QStringLiteral("无法启动替换线程")); },
            Qt::QueuedConnection);
        return;
    }
    runActive.insert(rep, index);
}

void Widget::onRepDone(Rep *rep)
{
    rep->wait();
    const int index = runActive.take(rep);
    const Rep::Outcome outcome = rep->outcome();
    delete rep;
    finishJob(index, outcome == Rep::Outcome::Rewritten ? QString() : Rep::outcomeText(outcome));
}

void Widget::finishJob(int index, const QString &failure)
{
    if (!failure.isEmpty())
        runFailures.append(qMakePair(index, failure));

    const QString key = runJobs.at(index).key;
    auto waiting = runWaiting.find(key);
    if (waiting != runWaiting.end() && !waiting->isEmpty()) {
        runReady.enqueue(waiting->dequeue());
    } else {
        runWaiting.remove(key);
        runBusy.remove(key);
    }

    ++runFinished;
    if (runFinished >= runTotal) {
        ui->pushButton_replace->setText(QStringLiteral("开始替换(CTRL+SHIFT+H)【替换完成!】"));
        setWidgetEnabled(true);
        reportFailures();
        return;
    }
    ui->pushButton_replace->setText(
        QStringLiteral("替换中...【%1/%2】")
            .arg(QString::number(runFinished, 10), QString::number(runTotal, 10)));
    startReadyJobs();
}

// A run never reports documents it left unchanged as done: it names them once it is over.
void Widget::reportFailures()
{
    // Taken out of the window so a finished run holds no memory; the queues and the busy
    // set are already empty once every job has finished.
    QVector<QPair<int, QString>> failures = std::move(runFailures);
    const QVector<RunJob> jobs = std::move(runJobs);
    if (failures.isEmpty())
        return;

    // Listed in the order of the document list, not in the order the workers finished.
    std::sort(failures.begin(), failures.end());
    QStringList lines;
    lines << QStringLiteral("%1 个网页文档出错，未被修改：").arg(failures.size());
    const int listed = qMin(failures.size(), kMaxListedFailures);
    for (int i = 0; i < listed; ++i)
        lines << QStringLiteral("%1（%2）")
                     .arg(jobs.at(failures.at(i).first).path, failures.at(i).second);
    if (failures.size() > listed)
        lines << QStringLiteral("……另有 %1 个未列出。").arg(failures.size() - listed);
    QMessageBox::warning(this, QStringLiteral("警告"), lines.join(QLatin1Char('\n')),
                         QMessageBox::Ok, QMessageBox::NoButton);
}
