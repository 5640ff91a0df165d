// The preview button, the report button and the results window they open.
#include "ui_widget.h"
#include "widget.h"

#include "report/report.h"
#include "resultsdialog.h"
#include "runcontroller.h"

#include <QKeySequence>

namespace {

const QString kPreviewText = QStringLiteral("预览(CTRL+SHIFT+P)");

} // namespace

void Widget::on_pushButton_preview_clicked()
{
    // While a preview is under way the button stops it.
    if (runs->previewing()) {
        runs->stopPreview();
        ui->pushButton_preview->setEnabled(false);
        return;
    }
    QVector<RunJob> jobs;
    if (!collectJobs(&jobs))
        return;
    setWidgetEnabled(false);
    ui->pushButton_preview->setEnabled(true);
    ui->pushButton_preview->setText(QStringLiteral("停止预览"));
    runs->startPreview(std::move(jobs));
}

void Widget::onPreviewProgress(int finished, int total)
{
    if (finished >= total)
        return;
    ui->pushButton_preview->setText(QStringLiteral("停止预览【%1/%2】").arg(finished).arg(total));
}

void Widget::onPreviewFinished()
{
    ui->pushButton_preview->setText(kPreviewText);
    // Setting the text took the shortcut away.
    ui->pushButton_preview->setShortcut(
        QKeySequence(QStringLiteral("CTRL+SHIFT+P"), QKeySequence::NativeText));
    setWidgetEnabled(true);
    showReport();
    showResults();
}

void Widget::on_pushButton_report_clicked()
{
    showResults();
}

// A run of the documents a preview showed, exactly as it showed them.
void Widget::runJobs(const QVector<RunJob> &jobs)
{
    if (runs->running() || runs->previewing() || jobs.isEmpty()
        || !takeRunLock([this, jobs] { runJobs(jobs); }))
        return;
    runs->startRun(jobs, ui->tabWidget_1->currentIndex() + 1);
}

// The last report in the results window if it is open, and the report button on.
void Widget::showReport()
{
    ui->pushButton_report->setEnabled(true);
    if (resultsDialog && resultsDialog->isVisible())
        resultsDialog->showReport(runs->lastReport());
}

void Widget::showResults()
{
    const QSharedPointer<const RunReport> report = runs->lastReport();
    if (!report)
        return;
    if (!resultsDialog) {
        resultsDialog = new ResultsDialog(this);
        connect(resultsDialog, &ResultsDialog::runRequested, this, &Widget::runJobs);
        connect(resultsDialog, &ResultsDialog::undoRequested, this, &Widget::undoFromReport);
    }
    if (resultsDialog->report() != report)
        resultsDialog->showReport(report);
    resultsDialog->setRunning(runs->running() || runs->previewing());
    resultsDialog->show();
    resultsDialog->raise();
    resultsDialog->activateWindow();
}
