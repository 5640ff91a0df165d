// The start button: checks, the jobs of a run, the progress display and the failure box.
#include "ui_widget.h"
#include "widget.h"

#include "base/trace.h"
#include "historydialog.h"
#include "journal/journal.h"
#include "journal/runlock.h"
#include "matrixtexts.h"
#include "report/report.h"
#include "rewrite/outcome.h"
#include "runcontroller.h"
#include "tablecells.h"

#include <QMessageBox>

// Creates the controller that the click handler and the lock check below reach through runs, so
// this has to run before either can be called. Its signals drive the button text and the enabled
// state from here on.
void Widget::setUpRuns()
{
    runs = new RunController(this);
    connect(runs, &RunController::runStarting, this, &Widget::onRunStarting);
    connect(runs, &RunController::runProgress, this, &Widget::onRunProgress);
    connect(runs, &RunController::runRefused, this, &Widget::onRunRefused);
    connect(runs, &RunController::pruningAsked, this,
            [this](const QString &notice, const QString &limits) {
                // The box runs its own event loop, so the starting run may be gone by the time it
                // is answered; answerPruning checks for that and ignores a late answer. No is the
                // default button, so pressing Enter does not give up an older run's undo.
                const auto answer = QMessageBox::question(
                    this, QStringLiteral("提示"),
                    QStringLiteral("%1。\n%2，可在替换历史中更改。\n\n仍要开始替换？")
                        .arg(notice, limits),
                    QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
                runs->answerPruning(answer == QMessageBox::Yes);
            });
    // The empty text makes onRunRefused restore the button and the controls without showing a box.
    connect(runs, &RunController::runDeclined, this, [this] { onRunRefused(QString()); });
    connect(runs, &RunController::runFinished, this, &Widget::onRunFinished);
    connect(runs, &RunController::previewProgress, this, &Widget::onPreviewProgress);
    connect(runs, &RunController::previewFinished, this, &Widget::onPreviewFinished);
    // Emitted once for each run in an undo chain, not once for the chain, so this has to bear
    // being repeated while the window is already busy.
    connect(runs, &RunController::undoStarting, this, [this] {
        setUndoBusy(true);
        if (historyDialog)
            historyDialog->setBusy(true);
    });
    connect(runs, &RunController::deletedPagesFound, this, &Widget::askAboutDeleted);
    connect(runs, &RunController::undoUnreadable, this, &Widget::refuseUnreadableUndo);
    connect(runs, &RunController::undoFinished, this, &Widget::onUndoFinished);
    connect(runs, &RunController::interruptedRunFound, this, &Widget::offerToSettle);
    connect(runs, &RunController::journalNotUpdated, this, [this](const QString &text) {
        QMessageBox::warning(this, QStringLiteral("警告"), text, QMessageBox::Ok,
                             QMessageBox::NoButton);
    });
}

// Also serves as its own replay: when the lock is queued, the jobs gathered here are dropped and
// the window is enabled again, and the later call collects them anew from whatever the lists and
// tables hold then.
void Widget::on_pushButton_replace_clicked()
{
    runFinished = 0;
    setWidgetEnabled(false);
    ui->pushButton_replace->setText(QStringLiteral("替换中..."));

    QVector<RunJob> jobs;
    // The jobs come first, so input that is refused never touches the run lock. The lock, once
    // taken, stays with the controller and is let go there when the run ends or is refused.
    if (!collectJobs(&jobs) || !takeRunLock([this] { on_pushButton_replace_clicked(); })) {
        // Taking the lock can bring up the question about a run cut short, and its answer can
        // start a run or an undo. Restoring the button then would unlock the window in the middle
        // of that work.
        if (!runs->running() && !runs->undoing()) { // not superseded by settling a run cut short
            ui->pushButton_replace->setText(QStringLiteral("开始替换(CTRL+SHIFT+H)"));
            setWidgetEnabled(true);
        }
        return;
    }
    // Tab index 0 becomes mode 1 and index 1 becomes mode 2, the two values startRun accepts.
    runs->startRun(std::move(jobs), ui->tabWidget_1->currentIndex() + 1);
}
// The mode's documents and pairs as jobs; false, after a warning, when there is nothing to run.
bool Widget::collectJobs(QVector<RunJob> *out)
{
    // Filled in place, so a false return can leave jobs behind, for instance when patternsCompile
    // fails after the loop; the caller must not run them.
    QVector<RunJob> &jobs = *out;
    if (ui->tabWidget_1->currentIndex() == 0) {
        if (nameList1.isEmpty()) {
            refuseRun(QStringLiteral("警告"),
                      QStringLiteral("网页文档列表为空,请添加网页文档到列表!"));
            return false;
        }
        // Entering the table view carries the text panes into the table.
        ui->tabWidget_2->setCurrentIndex(0);
        // Reading the index back tells whether the switch held. If it did not, the table may not
        // match the text panes and must not be read.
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
        // The last table row is never read as a pair: 4 rows give 3 pairs. A single row gives none
        // and gets this far only for a conversion to UTF-8.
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
        // Every job here carries the same pairs and flags, so the first one stands for all of
        // them. The other tab passes all its jobs, because the replacements differ by document.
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
        // Thousands of documents make this a hundred thousand cells: read from the copy kept
        // beside the table when there is one, each cell once otherwise.
        const MatrixTexts *texts = matrixTexts->valid() ? matrixTexts : nullptr;
        const auto text = [table, texts](int row, int column) {
            return texts ? texts->text(row, column) : cellText(table, row, column);
        };
        const int rows = table->rowCount() - 1;
        // Keywords are the same for every document, so column 0 is read once: 100 rows and 1000
        // documents take 100 + 100,000 reads instead of 200,000.
        QStringList keywords;
        keywords.reserve(rows);
        for (int row = 0; row < rows; ++row)
            keywords << text(row, 0);
        jobs.reserve(nameList2.size());
        for (int i = 0; i < nameList2.size(); ++i) {
            PairList pairs;
            pairs.reserve(rows);
            for (int row = 0; row < rows; ++row)
                pairs.append(qMakePair(keywords.at(row), text(row, i + 1)));
            jobs.append(RunJob{nameList2.at(i), QString(), std::move(pairs), flags});
        }
        if (!patternsCompile(jobs, ui->tableWidget_list2))
            return false;
    }
    // Both tabs leave these two fields to this loop, so a branch added above gets them too as long
    // as it falls through to here.
    for (RunJob &job : jobs) {
        job.toUtf8 = convertsToUtf8();
        job.keepLineEnds = keepsLineEnds();
    }
    return true;
}

// Only shows the message; the click handler restores the button once collectJobs has returned
// false.
void Widget::refuseRun(const QString &title, const QString &text)
{
    QMessageBox::warning(this, title, text, QMessageBox::Ok, QMessageBox::NoButton);
}

// Whether this window may start a run or an undo now; if another program holds the lock, says so.
bool Widget::takeRunLock(std::function<void()> again)
{
    switch (runs->takeLock(std::move(again))) {
    // No box here: the click is not lost, and again is called from the event loop if the lock
    // comes free without the answer starting other work.
    case RunController::Lock::Queued:
        return false;
    case RunController::Lock::Taken:
        return true;
    case RunController::Lock::Busy:
        QMessageBox::information(this, QStringLiteral("提示"), runs->lockRefusal(), QMessageBox::Ok,
                                 QMessageBox::NoButton);
        return false;
    case RunController::Lock::Failed:
        QMessageBox::warning(this, QStringLiteral("警告"), runs->lockRefusal(), QMessageBox::Ok,
                             QMessageBox::NoButton);
        return false;
    case RunController::Lock::Superseded:
        break;
    }
    return false;
}

// Repeats what the click handler did, because settling a run cut short can start a run without a
// click. It arrives before the journal is begun, so onRunRefused may still follow.
void Widget::onRunStarting(int total)
{
    runFinished = 0;
    runTotal = total;
    setWidgetEnabled(false);
    ui->pushButton_replace->setText(QStringLiteral("替换中..."));
}

void Widget::onRunRefused(const QString &text)
{
    ui->pushButton_replace->setText(QStringLiteral("开始替换(CTRL+SHIFT+H)"));
    setWidgetEnabled(true);
    if (!text.isEmpty()) // empty: the user declined, and knows
        QMessageBox::warning(this, QStringLiteral("警告"), text, QMessageBox::Ok,
                             QMessageBox::NoButton);
}

void Widget::onRunProgress(int finished, int total)
{
    // The last step is left to onRunFinished, which writes the closing text. With 10 documents the
    // button counts up to 9/10 at most.
    if (finished >= total)
        return;
    runFinished = finished;
    ui->pushButton_replace->setText(
        QStringLiteral("替换中...【%1/%2】")
            .arg(QString::number(runFinished, 10), QString::number(runTotal, 10)));
}

void Widget::onRunFinished(bool stopped)
{
    runFinished = runTotal;
    ui->pushButton_replace->setText(QStringLiteral("开始替换(CTRL+SHIFT+H)【替换完成!】"));
    setWidgetEnabled(true);
    showReport();
    // The controller stores the report before it signals the end. Holding a pointer here keeps
    // this run's report alive while the boxes below are open, even if a later preview replaces the
    // controller's.
    const QSharedPointer<const RunReport> report = runs->lastReport();
    if (stopped)
        reportStop(*report);
    reportFailures(*report);
}

// A run never reports documents it left unchanged as done: it names them once it is over.
void Widget::reportFailures(const RunReport &report)
{
    QStringList failed;
    QStringList kept; // replaced, with another program's version kept beside
    QStringList linked;
    // Results are matched to jobs by index, so both lists must have the same length and order.
    // Each document lands in one list at most, by the first test that fits.
    for (int i = 0; i < report.jobs.size(); ++i) {
        const BatchRun::Result &result = report.results.at(i);
        const ReportState state = reportState(result);
        // Both values go into a single arg call: with chained calls, a path containing "%2" would
        // have the reason inserted into it.
        const QString named = QStringLiteral("%1（%2）").arg(report.jobs.at(i).path, result.reason);
        // Tested before the state, so such a document is listed as replaced whatever state
        // reportState gives it, and its hard links are not mentioned as well.
        if (result.outcome == DocumentOutcome::OtherVersionKept)
            kept << named;
        else if (state == ReportState::Failed)
            failed << named;
        else if (isCounted(state) && result.hardLinked && !result.inPlace)
            linked << report.jobs.at(i).path;
    }
    if (failed.isEmpty() && kept.isEmpty() && linked.isEmpty())
        return;

    QStringList lines;
    appendListed(lines, QStringLiteral("%1 个网页文档出错，未被修改："), failed);
    appendListed(lines, QStringLiteral("%1 个网页文档已替换，但替换期间被其他程序修改："), kept);
    appendListed(lines, QStringLiteral("%1 个网页文档有其他硬链接，替换后链接分离："), linked);
    // The box names some; the report names every document.
    QMessageBox box(QMessageBox::Warning, QStringLiteral("警告"), lines.join(QLatin1Char('\n')),
                    QMessageBox::Ok, this);
    // The box owns the added button, so the pointer is good for the comparison below only while
    // the box exists.
    const QAbstractButton *toReport
        = box.addButton(QStringLiteral("查看报告"), QMessageBox::ActionRole);
    box.exec();
    if (box.clickedButton() == toReport)
        showResults();
}
