// The preview button, the report button and the results window they open.
#include "ui_widget.h"
#include "widget.h"

#include "report/report.h"
#include "resultsdialog.h"
#include "rewrite/batchrun.h"

#include <QKeySequence>

#include <memory>

namespace {

const QString kPreviewText = QStringLiteral("预览(CTRL+SHIFT+P)");

} // namespace

void Widget::on_pushButton_preview_clicked()
{
    // While a preview is under way the button stops it.
    if (previewRun) {
        previewRun->stop();
        ui->pushButton_preview->setEnabled(false);
        return;
    }
    QVector<RunJob> jobs;
    if (!collectJobs(&jobs))
        return;
    setWidgetEnabled(false);
    ui->pushButton_preview->setEnabled(true);
    ui->pushButton_preview->setText(QStringLiteral("停止预览"));
    previewRun = new BatchRun(std::move(jobs), this);
    previewRun->setDryRun(true);
    connect(previewRun, &BatchRun::progress, this, &Widget::onPreviewProgress);
    connect(previewRun, &BatchRun::finished, this, &Widget::onPreviewFinished);
    previewRun->start();
}

void Widget::onPreviewProgress(int finished, int total)
{
    if (!previewRun || sender() != previewRun || finished >= total)
        return;
    ui->pushButton_preview->setText(QStringLiteral("停止预览【%1/%2】").arg(finished).arg(total));
}

void Widget::onPreviewFinished()
{
    if (!previewRun || sender() != previewRun)
        return;
    std::unique_ptr<BatchRun> run(previewRun);
    previewRun = nullptr;
    run->wait();
    ui->pushButton_preview->setText(kPreviewText);
    // Setting the text took the shortcut away.
    ui->pushButton_preview->setShortcut(
        QKeySequence(QStringLiteral("CTRL+SHIFT+P"), QKeySequence::NativeText));
    setWidgetEnabled(true);
    keepReport(*run, true);
    showResults();
}

void Widget::on_pushButton_report_clicked()
{
    showResults();
}

// A run of the documents a preview showed, exactly as it showed them.
void Widget::runJobs(const QVector<RunJob> &jobs)
{
    if (batchRun || previewRun || jobs.isEmpty() || !takeRunLock())
        return;
    runFinished = 0;
    setWidgetEnabled(false);
    ui->pushButton_replace->setText(QStringLiteral("替换中..."));
    runTotal = jobs.size();
    startRun(jobs);
}

void Widget::keepReport(const BatchRun &run, bool dryRun, const QString &journal)
{
    auto report = QSharedPointer<RunReport>::create();
    report->dryRun = dryRun;
    report->journal = journal;
    report->jobs = run.jobs();
    report->results = run.results();
    // Every job has the same keywords: the pairs of mode 1, the matrix rows of mode 2.
    if (!report->jobs.isEmpty())
        for (const auto &pair : report->jobs.first().pairs)
            report->keywords << pair.first;
    lastReport = report;
    ui->pushButton_report->setEnabled(true);
    if (resultsDialog && resultsDialog->isVisible())
        resultsDialog->showReport(lastReport);
}

void Widget::showResults()
{
    if (!lastReport)
        return;
    if (!resultsDialog) {
        resultsDialog = new ResultsDialog(this);
        connect(resultsDialog, &ResultsDialog::runRequested, this, &Widget::runJobs);
        connect(resultsDialog, &ResultsDialog::undoRequested, this, &Widget::undoFromReport);
    }
    if (resultsDialog->report() != lastReport)
        resultsDialog->showReport(lastReport);
    resultsDialog->setRunning(batchRun || previewRun);
    resultsDialog->show();
    resultsDialog->raise();
    resultsDialog->activateWindow();
}
