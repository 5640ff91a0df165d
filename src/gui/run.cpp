// The start button: checks, the jobs of a run, the progress display and the failure box.
#include "ui_widget.h"
#include "widget.h"

#include "base/trace.h"
#include "journal/journal.h"
#include "journal/runlock.h"
#include "offthread.h"
#include "rewrite/batchrun.h"
#include "tablecells.h"

#include <QMessageBox>

#include <memory>

void Widget::on_pushButton_replace_clicked()
{
    runFinished = 0;
    setWidgetEnabled(false);
    ui->pushButton_replace->setText(QStringLiteral("替换中..."));

    QVector<RunJob> jobs;
    if (!collectJobs(&jobs) || !takeRunLock()) {
        if (!batchRun && !startingRun && !undo) { // not superseded by settling a run cut short
            ui->pushButton_replace->setText(QStringLiteral("开始替换(CTRL+SHIFT+H)"));
            setWidgetEnabled(true);
        }
        return;
    }
    runTotal = jobs.size();
    startRun(std::move(jobs));
}

// The mode's documents and pairs as jobs; false, after a warning, when there is nothing to run.
bool Widget::collectJobs(QVector<RunJob> *out)
{
    QVector<RunJob> &jobs = *out;
    if (ui->tabWidget_1->currentIndex() == 0) {
        if (nameList1.isEmpty()) {
            refuseRun(QStringLiteral("警告"),
                      QStringLiteral("网页文档列表为空,请添加网页文档到列表!"));
            return false;
        }
        // Entering the table view carries the text panes into the table.
        ui->tabWidget_2->setCurrentIndex(0);
        if (ui->tabWidget_2->currentIndex() != 0) {
            refuseRun(QStringLiteral("警告!"),
                      QStringLiteral("关键字与预替换内容数量不相同,请检查!"));
            return false;
        }
        const QTableWidget *table = ui->tableWidget_key;
        // A conversion to UTF-8 is a run of its own, with or without pairs.
        if (table->rowCount() <= 1 && !convertsToUtf8()) {
            refuseRun(QStringLiteral("警告!"), QStringLiteral("无替换内容，请填写!"));
            return false;
        }
        qCDebug(lcTrace) << table->rowCount();
        PairList pairs;
        pairs.reserve(table->rowCount() - 1);
        for (int row = 0; row < table->rowCount() - 1; ++row) {
            pairs.append(qMakePair(cellText(table, row, 0), cellText(table, row, 1)));
            qCDebug(lcTrace) << pairs.last().first << pairs.last().second;
        }
        if (!scopeAttributesValid(0))
            return false;
        const PairFlags flags = effectiveFlags(
            pairs.size(), matchOptions(0), ownPairFlags(table, pairs.size()), scopeAttributes(0));
        jobs.reserve(nameList1.size());
        for (const QString &path : qAsConst(nameList1))
            jobs.append(RunJob{path, QString(), pairs, flags});
        if (!patternsCompile(jobs.mid(0, 1), ui->tableWidget_key))
            return false;
    } else {
        if (nameList2.isEmpty()) {
            refuseRun(QStringLiteral("警告"),
                      QStringLiteral("网页文档列表为空,请添加网页文档到列表!"));
            return false;
        }
        const QTableWidget *table = ui->tableWidget_list2;
        if (!scopeAttributesValid(1))
            return false;
        const PairFlags flags
            = effectiveFlags(table->rowCount() - 1, matchOptions(1), {}, scopeAttributes(1));
        jobs.reserve(nameList2.size());
        for (int i = 0; i < nameList2.size(); ++i) {
            PairList pairs;
            for (int row = 0; row < table->rowCount() - 1; ++row)
                pairs.append(qMakePair(cellText(table, row, 0), cellText(table, row, i + 1)));
            jobs.append(RunJob{nameList2.at(i), QString(), pairs, flags});
        }
        if (!patternsCompile(jobs, ui->tableWidget_list2))
            return false;
    }
    for (RunJob &job : jobs) {
        job.toUtf8 = convertsToUtf8();
        job.keepLineEnds = keepsLineEnds();
    }
    return true;
}

void Widget::refuseRun(const QString &title, const QString &text)
{
    QMessageBox::warning(this, title, text, QMessageBox::Ok, QMessageBox::NoButton);
}

struct Widget::StartingRun
{
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    QVector<RunJob> jobs;
    bool begun = false;
};

void Widget::startRun(QVector<RunJob> jobs)
{
    runStopped = false;
    if (!Journal::enabled()) {
        launchRun(std::move(jobs), nullptr);
        return;
    }
    // Before anything is replaced, the run's journal exists; if it cannot, no document is
    // touched. Beginning prunes old runs (up to a gigabyte): off this thread.
    auto starting = std::make_shared<StartingRun>();
    starting->jobs = std::move(jobs);
    startingRun = starting;
    const int mode = ui->tabWidget_1->currentIndex() + 1;
    diskThread = offThread(
        this,
        [starting, mode] { starting->begun = starting->journal->begin(starting->jobs, mode); },
        [this] { finishStarting(); });
}

void Widget::finishStarting()
{
    if (!startingRun)
        return; // closing finished it already
    if (diskThread)
        diskThread->wait();
    const std::shared_ptr<StartingRun> starting = std::move(startingRun);
    if (starting->begun) {
        launchRun(std::move(starting->jobs), starting->journal);
        return;
    }
    runLock.reset();
    ui->pushButton_replace->setText(QStringLiteral("开始替换(CTRL+SHIFT+H)"));
    setWidgetEnabled(true);
    QMessageBox::warning(this, QStringLiteral("警告"), Journal::cannotBeginText(), QMessageBox::Ok,
                         QMessageBox::NoButton);
}

void Widget::launchRun(QVector<RunJob> jobs, std::shared_ptr<Journal> journal)
{
    runJournal = std::move(journal);
    batchRun = new BatchRun(std::move(jobs), this);
    if (runJournal)
        batchRun->setJournal(runJournal);
    // The run's signals come from its own threads and reach the window as queued calls.
    connect(batchRun, &BatchRun::progress, this, &Widget::onRunProgress);
    connect(batchRun, &BatchRun::finished, this, &Widget::onRunFinished);
    batchRun->start();
    if (runStopped) // 停止 while the journal began
        batchRun->stop();
}

void Widget::onRunProgress(int finished, int total)
{
    if (!batchRun || sender() != batchRun || finished >= total)
        return;
    runFinished = finished;
    ui->pushButton_replace->setText(
        QStringLiteral("替换中...【%1/%2】")
            .arg(QString::number(runFinished, 10), QString::number(runTotal, 10)));
}

void Widget::onRunFinished()
{
    if (!batchRun || sender() != batchRun)
        return;
    std::unique_ptr<BatchRun> run(batchRun);
    batchRun = nullptr;
    run->wait();
    runFinished = runTotal;
    ui->pushButton_replace->setText(QStringLiteral("开始替换(CTRL+SHIFT+H)【替换完成!】"));
    const QString journal = runJournal ? runJournal->folder() : QString();
    runJournal.reset();
    runLock.reset();
    setWidgetEnabled(true);
    keepReport(*run, false, journal);
    if (runStopped)
        reportStop(*run);
    reportFailures(*run);
}

// A run never reports documents it left unchanged as done: it names them once it is over.
void Widget::reportFailures(const BatchRun &run)
{
    const QVector<RunJob> &jobs = run.jobs();
    const QVector<BatchRun::Result> &results = run.results();
    QStringList failed;
    QStringList linked;
    for (int i = 0; i < jobs.size(); ++i) {
        const BatchRun::Result &result = results.at(i);
        if (result.outcome == DocumentOutcome::Pending)
            continue; // not reached: a stopped run says how many
        if (result.outcome == DocumentOutcome::Rewritten) {
            if (result.hardLinked)
                linked << jobs.at(i).path;
        } else {
            failed << QStringLiteral("%1（%2）").arg(jobs.at(i).path, result.reason);
        }
    }
    if (failed.isEmpty() && linked.isEmpty())
        return;

    QStringList lines;
    appendListed(lines, QStringLiteral("%1 个网页文档出错，未被修改："), failed);
    appendListed(lines, QStringLiteral("%1 个网页文档已替换，但有其他硬链接，未同步更新："),
                 linked);
    // The box names some; the report names every document.
    QMessageBox box(QMessageBox::Warning, QStringLiteral("警告"), lines.join(QLatin1Char('\n')),
                    QMessageBox::Ok, this);
    const QAbstractButton *report
        = box.addButton(QStringLiteral("查看报告"), QMessageBox::ActionRole);
    box.exec();
    if (box.clickedButton() == report)
        showResults();
}
