// The undo and stop buttons, closing mid-run, and the box that settles a run cut short.
#include "ui_widget.h"
#include "widget.h"

#include "historydialog.h"
#include "journal/history.h"
#include "journal/journal.h"
#include "journal/runlock.h"
#include "journal/undo.h"
#include "offthread.h"
#include "rewrite/batchrun.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>

#include <algorithm>

namespace {

const QString kUndoText = QStringLiteral("撤销上次替换(CTRL+SHIFT+U)");

} // namespace

void Widget::on_pushButton_stop_clicked()
{
    if (!batchRun && !startingRun)
        return;
    runStopped = true;
    ui->pushButton_stop->setEnabled(false);
    if (batchRun)
        batchRun->stop();
}

void Widget::reportStop(const BatchRun &run)
{
    int notReached = 0;
    for (const BatchRun::Result &result : run.results())
        notReached += result.outcome == DocumentOutcome::Pending;
    QMessageBox::information(this, QStringLiteral("提示"),
                             QStringLiteral("替换已停止，%1 个网页文档未处理。").arg(notReached),
                             QMessageBox::Ok, QMessageBox::NoButton);
}

void Widget::closeEvent(QCloseEvent *event)
{
    finishStarting(); // a run whose journal is beginning counts as under way
    if (batchRun) {
        const auto answer = QMessageBox::question(
            this, QStringLiteral("提示"), QStringLiteral("替换尚未完成，确定退出？"),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes || !batchRun) {
            event->ignore();
            return;
        }
        // The documents under way finish; the journal says where the run stopped.
        if (runJournal)
            runJournal->markClosing();
        batchRun->stop();
        batchRun->wait();
    }
    // An undo under way is short: it finishes; the next start clears up after it.
    if (diskThread)
        diskThread->wait();
    event->accept();
}

void Widget::on_pushButton_undo_clicked()
{
    if (batchRun || undo || !takeRunLock())
        return;
    const QString folder = Undo::lastUndoable();
    RunSummary run;
    if (folder.isEmpty() || !RunHistory::find(QFileInfo(folder).fileName(), &run)) {
        runLock.reset();
        QMessageBox::information(this, QStringLiteral("提示"), QStringLiteral("没有可撤销的替换。"),
                                 QMessageBox::Ok, QMessageBox::NoButton);
        return;
    }
    // One key press must not put hundreds of pages back unseen: say which run it is.
    const auto answer = QMessageBox::question(
        this, QStringLiteral("撤销上次替换"),
        QStringLiteral("将撤销这次替换：\n%1\n\n确定撤销？").arg(RunHistory::describe(run)),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) {
        runLock.reset();
        return;
    }
    startUndos({folder}, QStringLiteral("已撤销上次替换：%1 个网页文档已恢复。"));
}

void Widget::on_pushButton_history_clicked()
{
    if (!historyDialog) {
        historyDialog = new HistoryDialog(this);
        connect(historyDialog, &HistoryDialog::undoRequested, this, &Widget::undoChosenRun);
    } else {
        historyDialog->refresh();
    }
    historyDialog->setBusy(batchRun || undo);
    historyDialog->show();
    historyDialog->raise();
    historyDialog->activateWindow();
}

void Widget::undoChosenRun(const QString &folder)
{
    if (batchRun || undo || !takeRunLock())
        return;
    // Read again under the lock: another program may have undone or added runs meanwhile.
    const QVector<RunSummary> all = RunHistory::list();
    const auto chosen = std::find_if(all.begin(), all.end(),
                                     [&folder](const RunSummary &r) { return r.folder == folder; });
    if (chosen == all.end() || !chosen->undoable()) {
        runLock.reset();
        if (historyDialog)
            historyDialog->refresh();
        QMessageBox::information(this, QStringLiteral("提示"),
                                 QStringLiteral("这次替换已不能撤销。"), QMessageBox::Ok,
                                 QMessageBox::NoButton);
        return;
    }
    const QVector<RunSummary> first = RunHistory::undoneFirst(*chosen, all);
    QStringList folders;
    QString text = QStringLiteral("将撤销这次替换：\n%1").arg(RunHistory::describe(*chosen));
    if (!first.isEmpty()) {
        text += QStringLiteral("\n\n其后有 %1 次替换修改了相同的网页文档，将先撤销它们：")
                    .arg(first.size());
        for (const RunSummary &later : first) {
            text += QStringLiteral("\n%1  %2")
                        .arg(RunHistory::timeText(later.time), RunHistory::pairsText(later.pairs));
            folders << later.folder;
        }
    }
    folders << folder;
    text += QStringLiteral("\n\n确定撤销？");
    if (QMessageBox::question(this, QStringLiteral("撤销所选替换"), text,
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        != QMessageBox::Yes) {
        runLock.reset();
        return;
    }
    startUndos(folders, QStringLiteral("已撤销 %1 次替换：%2 个网页文档已恢复。")
                            .arg(folders.size())
                            .arg(QStringLiteral("%1")));
}

void Widget::undoFromReport(const QString &folder, const QVector<int> &jobs)
{
    if (batchRun || undo || jobs.isEmpty() || !takeRunLock())
        return;
    if (QMessageBox::question(
            this, QStringLiteral("撤销勾选的文档"),
            QStringLiteral("将撤销这次替换中勾选的 %1 个网页文档，其余的保持替换后的内容。\n"
                           "确定撤销？")
                .arg(jobs.size()),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        != QMessageBox::Yes) {
        runLock.reset();
        return;
    }
    startUndos({folder}, QStringLiteral("已撤销勾选的网页文档：%1 个已恢复。"), jobs, true);
}

void Widget::startUndos(const QStringList &folders, const QString &doneText,
                        const QVector<int> &only, bool partial)
{
    undoQueue = folders;
    undoDoneText = doneText;
    undoOnly = only;
    undoPartial = partial;
    undoRestored = 0;
    undoModified.clear();
    undoFailures.clear();
    startUndo(undoQueue.takeFirst());
}

void Widget::setUndoBusy(bool busy)
{
    setWidgetEnabled(!busy);
    ui->pushButton_stop->setEnabled(false);
    ui->pushButton_undo->setText(busy ? QStringLiteral("撤销中...") : kUndoText);
    if (!busy)
        ui->pushButton_undo->setShortcut(
            QKeySequence(QStringLiteral("CTRL+SHIFT+U"), QKeySequence::NativeText));
}

void Widget::startUndo(const QString &folder)
{
    undo.reset(new Undo(folder));
    if (undoPartial)
        undo->restrictTo(undoOnly);
    setUndoBusy(true);
    if (historyDialog)
        historyDialog->setBusy(true);
    // Loading reads whole manifests and examining hashes every page: neither on this thread.
    Undo *work = undo.get();
    auto loaded = std::make_shared<bool>(false);
    diskThread = offThread(
        this,
        [work, loaded] {
            *loaded = work->load();
            if (*loaded)
                work->examine();
        },
        [this, loaded] {
            if (*loaded)
                onUndoExamined();
            else
                refuseUnreadableUndo();
        });
}

void Widget::refuseUnreadableUndo()
{
    undo.reset();
    runLock.reset();
    undoQueue.clear();
    undoPartial = false;
    setUndoBusy(false); // when a later run of a chain could not be read
    if (historyDialog)
        historyDialog->setBusy(false);
    QMessageBox::warning(this, QStringLiteral("警告"),
                         QStringLiteral("无法读取撤销记录，未撤销任何网页文档。"), QMessageBox::Ok,
                         QMessageBox::NoButton);
}

void Widget::onUndoExamined()
{
    bool restoreDeleted = false;
    if (!undo->deleted().isEmpty()) {
        QStringList lines;
        appendListed(lines, QStringLiteral("%1 个网页文档在替换后已被删除："), undo->deleted());
        lines << QStringLiteral("是否恢复它们？");
        restoreDeleted
            = QMessageBox::question(this, QStringLiteral("提示"), lines.join(QLatin1Char('\n')),
                                    QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
              == QMessageBox::Yes;
    }
    Undo *work = undo.get();
    diskThread = offThread(
        this, [work, restoreDeleted] { work->apply(restoreDeleted); }, [this] { onUndoApplied(); });
}

void Widget::onUndoApplied()
{
    std::unique_ptr<Undo> done = std::move(undo);
    done->finish();
    undoRestored += done->restored();
    undoModified += done->modified();
    undoFailures += done->failures();
    if (!undoQueue.isEmpty()) {
        startUndo(undoQueue.takeFirst()); // still under the lock
        return;
    }
    runLock.reset();
    undoPartial = false;
    setUndoBusy(false);
    if (historyDialog) {
        historyDialog->refresh();
        historyDialog->setBusy(false);
    }

    QStringList lines;
    lines << (undoDoneText.isEmpty() ? QStringLiteral("已撤销上次替换：%1 个网页文档已恢复。")
                                     : undoDoneText)
                 .arg(undoRestored);
    appendListed(lines, QStringLiteral("%1 个网页文档已被修改，未撤销："), undoModified);
    appendListed(lines, QStringLiteral("%1 个网页文档无法恢复："), undoFailures);
    undoDoneText.clear();
    if (undoModified.isEmpty() && undoFailures.isEmpty())
        QMessageBox::information(this, QStringLiteral("提示"), lines.join(QLatin1Char('\n')),
                                 QMessageBox::Ok, QMessageBox::NoButton);
    else
        QMessageBox::warning(this, QStringLiteral("警告"), lines.join(QLatin1Char('\n')),
                             QMessageBox::Ok, QMessageBox::NoButton);
}

// Whether this window may start a run or an undo now; if another holds the lock, says so.
bool Widget::takeRunLock()
{
    if (startupCheck) {
        // The window's own check holds the lock until its box is answered; an answer that
        // starts an undo or a run takes the place of what was asked for.
        finishStartupCheck();
        if (batchRun || startingRun || undo)
            return false;
    }
    auto lock = std::make_unique<RunLock>();
    if (!lock->tryLock()) {
        QMessageBox::information(this, QStringLiteral("提示"), RunLock::busyText(), QMessageBox::Ok,
                                 QMessageBox::NoButton);
        return false;
    }
    runLock = std::move(lock);
    return true;
}

struct Widget::StartupCheck
{
    InterruptedRun run;
    bool found = false;
    int reached = 0;
};

void Widget::checkInterruptedRun()
{
    // Settled under the lock; while another run or undo is under way, not offered now.
    if (batchRun || undo || runLock)
        return;
    runLock = std::make_unique<RunLock>();
    if (!runLock->tryLock()) {
        runLock.reset();
        return;
    }
    // Finding it reads and hashes every page the run reached: off the window's thread, which
    // stays live meanwhile.
    auto check = std::make_shared<StartupCheck>();
    startupCheck = check;
    diskThread = offThread(
        this,
        [check] {
            Undo::cleanUpInterruptedUndos();
            check->found = check->run.find();
            if (check->found) {
                check->run.removeStrayTemps();
                check->reached = check->run.reached();
            }
        },
        [this] { finishStartupCheck(); });
}

void Widget::finishStartupCheck()
{
    if (!startupCheck)
        return;
    if (diskThread)
        diskThread->wait();
    const std::shared_ptr<StartupCheck> check = std::move(startupCheck);
    if (check->found)
        offerToSettle(check->run, check->reached);
    else
        runLock.reset();
}

void Widget::offerToSettle(InterruptedRun &run, int reached)
{
    const int total = run.record().jobs.size();
    QMessageBox box(QMessageBox::Question, QStringLiteral("提示"),
                    QStringLiteral("上次替换未完成：%1 个网页文档中已替换 %2 个。\n"
                                   "请选择撤销已替换的部分、完成其余部分，或保持现状。")
                        .arg(total)
                        .arg(reached),
                    QMessageBox::NoButton, this);
    QPushButton *undoPart
        = box.addButton(QStringLiteral("撤销已替换部分"), QMessageBox::ActionRole);
    QPushButton *finish = box.addButton(QStringLiteral("完成其余部分"), QMessageBox::AcceptRole);
    QPushButton *keep = box.addButton(QStringLiteral("保持现状"), QMessageBox::RejectRole);
    box.setDefaultButton(keep);
    box.setEscapeButton(keep);
    box.exec();

    const QString folder = run.folder();
    const QVector<RunJob> remaining
        = box.clickedButton() == finish ? run.remainingJobs() : QVector<RunJob>();
    // Settled before anything else happens, so a crash now does not offer it again.
    run.settle();
    if (box.clickedButton() == undoPart) {
        startUndos({folder}, QStringLiteral("已撤销上次替换：%1 个网页文档已恢复。"));
    } else if (box.clickedButton() == finish && !remaining.isEmpty() && !batchRun && !undo) {
        runFinished = 0;
        runTotal = remaining.size();
        setWidgetEnabled(false);
        ui->pushButton_replace->setText(QStringLiteral("替换中..."));
        startRun(remaining);
    } else {
        runLock.reset();
    }
}
