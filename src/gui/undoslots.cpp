// The undo and stop buttons, closing mid-run, and the box that settles a run cut short.
#include "ui_widget.h"
#include "widget.h"

#include "historydialog.h"
#include "journal/history.h"
#include "journal/journal.h"
#include "journal/undo.h"
#include "ops/undochain.h"
#include "report/report.h"
#include "resultsdialog.h"
#include "rewrite/outcome.h"
#include "runcontroller.h"
#include "tasks.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>
#include <memory>

namespace {

// Carries the window's undo and stop actions and its close. The three undo entries share one path:
// refuse while a run, an undo or an undo reading is under way, take the run lock, ask the user,
// then hand the folders to startUndos. Two of them first read the journal through readForUndo,
// which keeps undoReader set meanwhile; undoFromReport asks straight away. Whichever way such a
// path ends without startUndos, it gives the lock back with releaseLock. The remaining methods
// show an undo's progress and result, and put the questions whose answers go back to the run
// controller.
const QString kUndoText = QStringLiteral("撤销上次替换(CTRL+SHIFT+U)");

} // namespace

void Widget::on_pushButton_stop_clicked()
{
    if (!runs->running())
        return;
    // Disabled at the first press, so a second one cannot ask again while the run is winding down.
    ui->pushButton_stop->setEnabled(false);
    runs->stopRun();
}

void Widget::reportStop(const RunReport &report)
{
    QMessageBox::information(
        this, QStringLiteral("提示"),
        QStringLiteral("替换已停止，%1 个网页文档未处理。").arg(reportTotals(report).notReached),
        QMessageBox::Ok, QMessageBox::NoButton);
}

void Widget::closeEvent(QCloseEvent *event)
{
    if (runs->running()) { // a run whose journal is beginning counts as under way
        const auto answer = QMessageBox::question(
            this, QStringLiteral("提示"), QStringLiteral("替换尚未完成，确定退出？"),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        // The run is asked about again because the box keeps the event loop turning and the run
        // may end behind it. A Yes that comes after that end leaves the window open, just as No
        // does.
        if (answer != QMessageBox::Yes || !runs->running()) {
            event->ignore();
            return;
        }
    }
    // Gone from the screen at once; what is being written (a saved file, an undo, a run's
    // journal that is beginning) is finished after, reads are left.
    hide();
    // This comes first so that a task started from here on counts as a write. finishWrites comes
    // last because it collects the writes it waits for once, when called; one started later would
    // be missed.
    Tasks::startClosing();
    runs->closeRun();
    runs->waitForWork();
    Tasks::finishWrites();
    event->accept();
}

void Widget::on_pushButton_undo_clicked()
{
    // takeRunLock stands last, so a press refused by the other checks never touches the lock. The
    // lambda it gets repeats this same press.
    if (runs->running() || runs->undoing() || undoReader
        || !takeRunLock([this] { on_pushButton_undo_clicked(); }))
        return;
    // Which run is last takes reading the journal: on a thread, under the lock, the window
    // live and starting nothing meanwhile.
    struct Last
    {
        UndoRequest request;
        RunSummary run;
        bool found = false;
    };
    // Shared by both lambdas, since this method returns before either is done with it. The pool's
    // thread fills it and the window's thread looks at it only after the work has finished, so it
    // needs no mutex.
    auto last = std::make_shared<Last>();
    readForUndo(
        [last] {
            // The same run the command line's --undo-last takes: one cut short first.
            last->request = UndoRequest::last();
            // With no folders, value(0) is an empty string, so found stays false and the refusal
            // text, if there is one, is shown. Otherwise the run is looked up by the last part of
            // its path: "/a/b/run1" is searched as "run1".
            const QString folder = last->request.folders.value(0);
            last->found
                = !folder.isEmpty() && RunHistory::find(QFileInfo(folder).fileName(), &last->run);
        },
        [this, last] {
            if (!last->found) {
                runs->releaseLock();
                QMessageBox::information(this, QStringLiteral("提示"),
                                         last->request.refusal.isEmpty()
                                             ? QStringLiteral("没有可撤销的替换。")
                                             : last->request.refusal,
                                         QMessageBox::Ok, QMessageBox::NoButton);
                return;
            }
            // One key press must not put hundreds of pages back unseen: say which run it is.
            const auto answer
                = QMessageBox::question(this, QStringLiteral("撤销上次替换"),
                                        QStringLiteral("将撤销这次替换：\n%1\n\n确定撤销？")
                                            .arg(RunHistory::describe(last->run)),
                                        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
            if (answer != QMessageBox::Yes) {
                runs->releaseLock();
                return;
            }
            runs->startUndos(last->request.folders,
                             QStringLiteral("已撤销上次替换：%1 个网页文档已恢复。"));
        });
}

void Widget::readForUndo(std::function<void()> read, std::function<void()> done)
{
    // The end of the task comes back through the window's event loop, so undoReader is set here
    // before the lambda below clears it.
    undoReader = Tasks::start(
        this, Tasks::Kind::Read,
        [read] {
            holdDiskForTests();
            read();
        },
        [this, done](const QString &failure) {
            // Cleared before anything else: applyUndoReading works out the buttons from it, and
            // while it is set every undo is refused.
            undoReader = nullptr;
            applyUndoReading();
            if (failure.isEmpty()) {
                done();
                return;
            }
            // After a failed reading done is not called, so the lock it would have passed on or
            // released is released here.
            runs->releaseLock();
            QMessageBox::warning(this, QStringLiteral("警告"), failure, QMessageBox::Ok,
                                 QMessageBox::NoButton);
        });
    applyUndoReading();
}

void Widget::applyUndoReading()
{
    // The start and undo buttons (the window's, the history's, the results') wait for it.
    applyCollecting();
    // Worked out anew from the current state rather than switched, so the same call serves the
    // start and the end of a reading.
    ui->pushButton_undo->setEnabled(widgetIdle && !undoReader);
    if (resultsDialog)
        resultsDialog->setRunning(!widgetIdle || undoReader);
    if (historyDialog)
        historyDialog->setBusy(undoReader || runs->running() || runs->undoing());
}

void Widget::on_pushButton_history_clicked()
{
    if (!historyDialog) {
        // Made at the first press and kept. The connection belongs to this branch alone: made at
        // every press, it would deliver one request several times.
        historyDialog = new HistoryDialog(this);
        connect(historyDialog, &HistoryDialog::undoRequested, this, &Widget::undoChosenRun);
    } else {
        historyDialog->refresh();
    }
    historyDialog->setBusy(runs->running() || runs->undoing() || undoReader);
    historyDialog->show();
    historyDialog->raise();
    historyDialog->activateWindow();
}

void Widget::undoChosenRun(const QString &folder)
{
    if (runs->running() || runs->undoing() || undoReader
        || !takeRunLock([this, folder] { undoChosenRun(folder); }))
        return;
    // Read again under the lock: another program may have undone or added runs meanwhile.
    auto all = std::make_shared<QVector<RunSummary>>();
    readForUndo([all] { *all = RunHistory::list(); },
                [this, all, folder] { askUndoChosen(folder, *all); });
}

void Widget::askUndoChosen(const QString &folder, const QVector<RunSummary> &all)
{
    const auto chosen = std::find_if(all.begin(), all.end(),
                                     [&folder](const RunSummary &r) { return r.folder == folder; });
    // The run picked in the list may be missing from the fresh reading, or no longer undoable; the
    // end check must come first, as chosen is dereferenced after it.
    if (chosen == all.end() || !chosen->undoable()) {
        runs->releaseLock();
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
    // The chosen run goes last, behind the later ones that changed the same pages. With two later
    // runs the question names 2, while folders holds 3.
    folders << folder;
    text += QStringLiteral("\n\n确定撤销？");
    if (QMessageBox::question(this, QStringLiteral("撤销所选替换"), text,
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        != QMessageBox::Yes) {
        runs->releaseLock();
        return;
    }
    // The first arg fills %1 with the count; the second puts a literal "%1" in place of %2. For 3
    // folders the text becomes "已撤销 3 次替换：%1 个网页文档已恢复。", with the page count still open, as in the
    // texts the other two callers pass.
    runs->startUndos(folders, QStringLiteral("已撤销 %1 次替换：%2 个网页文档已恢复。")
                                  .arg(folders.size())
                                  .arg(QStringLiteral("%1")));
}

void Widget::undoFromReport(const QString &folder, const QVector<int> &jobs)
{
    // An empty selection is turned away before the lock is taken, so there is nothing to release.
    if (runs->running() || runs->undoing() || undoReader || jobs.isEmpty()
        || !takeRunLock([this, folder, jobs] { undoFromReport(folder, jobs); }))
        return;
    if (QMessageBox::question(
            this, QStringLiteral("撤销勾选的文档"),
            QStringLiteral("将撤销这次替换中勾选的 %1 个网页文档，其余的保持替换后的内容。\n"
                           "确定撤销？")
                .arg(jobs.size()),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        != QMessageBox::Yes) {
        runs->releaseLock();
        return;
    }
    runs->startUndos({folder}, QStringLiteral("已撤销勾选的网页文档：%1 个已恢复。"), jobs, true);
}

void Widget::setUndoBusy(bool busy)
{
    setWidgetEnabled(!busy);
    ui->pushButton_stop->setEnabled(false);
    ui->pushButton_undo->setText(busy ? QStringLiteral("撤销中...") : kUndoText);
    // Setting a button's text replaces its shortcut, so the shortcut has to be set again after the
    // text.
    if (!busy)
        ui->pushButton_undo->setShortcut(
            QKeySequence(QStringLiteral("CTRL+SHIFT+U"), QKeySequence::NativeText));
}

void Widget::askAboutDeleted(const QStringList &paths)
{
    QStringList lines;
    appendListed(lines, QStringLiteral("%1 个网页文档在替换后已被删除："), paths);
    lines << QStringLiteral("是否恢复它们？");
    const bool restore
        = QMessageBox::question(this, QStringLiteral("提示"), lines.join(QLatin1Char('\n')),
                                QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
          == QMessageBox::Yes;
    // Both answers go on to applyUndo; No, the default, only tells it to leave the deleted pages
    // out.
    runs->applyUndo(restore);
}

void Widget::refuseUnreadableUndo()
{
    setUndoBusy(false); // when a later run of a chain could not be read
    if (historyDialog)
        historyDialog->setBusy(false);
    QMessageBox::warning(this, QStringLiteral("警告"),
                         QStringLiteral("无法读取撤销记录，未撤销任何网页文档。"), QMessageBox::Ok,
                         QMessageBox::NoButton);
}

void Widget::onUndoFinished(const QString &text, bool warning)
{
    // The buttons and the history are put right before the box, which holds this method until it
    // is closed.
    setUndoBusy(false);
    if (historyDialog) {
        historyDialog->refresh();
        historyDialog->setBusy(false);
    }
    if (warning)
        QMessageBox::warning(this, QStringLiteral("警告"), text, QMessageBox::Ok,
                             QMessageBox::NoButton);
    else
        QMessageBox::information(this, QStringLiteral("提示"), text, QMessageBox::Ok,
                                 QMessageBox::NoButton);
}

void Widget::checkInterruptedRun()
{
    runs->checkInterruptedRun();
}

void Widget::offerToSettle(int total, int reached)
{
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
    // Escape or closing the box counts as keep, and so does Enter by default. Whatever is not one
    // of the other two buttons falls to the last branch, so settle is called exactly once.
    box.setEscapeButton(keep);
    box.exec();
    if (box.clickedButton() == undoPart)
        runs->settle(RunController::Settle::UndoReached);
    else if (box.clickedButton() == finish)
        runs->settle(RunController::Settle::FinishRest);
    else
        runs->settle(RunController::Settle::Keep);
}
