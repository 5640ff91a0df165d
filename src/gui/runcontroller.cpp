// Runs, previews, undo chains and the start-up settling, with their threads and the run lock.
#include "runcontroller.h"

#include "journal/journal.h"
#include "journal/runlock.h"
#include "journal/undo.h"
#include "offthread.h"
#include "report/report.h"
#include "rewrite/batchrun.h"
#include "rewrite/outcome.h"

#include <QDir>
#include <QThread>

struct RunController::StartingRun
{
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    QVector<RunJob> jobs;
    int mode = 1;
    Status why = Status::failure(0); // what begin gave; unknown until it ran
};

struct RunController::StartupCheck
{
    InterruptedRun run;
    bool found = false;
    int reached = 0;
    // Once answered: noting it settled stats every page it reached, off the window's thread.
    Settle choice = Settle::Keep;
    QVector<RunJob> remaining;
    Status settled = Status::failure(0); // what settle gave; unknown until it ran
};

struct RunController::UndoChain
{
    QStringList queue; // still to undo after the one under way
    QString doneText;  // %1: documents restored
    QVector<int> only;
    bool partial = false;
    int restored = 0;
    QStringList modified;
    QStringList failures;
    QStringList unrecorded; // lines: undone, but the journal could not note it
};

RunController::RunController(QObject *parent)
    : QObject(parent)
{}

RunController::~RunController()
{
    closeRun();
    waitForWork();
}

bool RunController::running() const
{
    return run || startingRun;
}

bool RunController::previewing() const
{
    return preview;
}

bool RunController::undoing() const
{
    return undo != nullptr;
}

QSharedPointer<const RunReport> RunController::lastReport() const
{
    return report;
}

RunController::Lock RunController::takeLock()
{
    if (startupCheck || settling) {
        // The start-up check holds the lock until its box is answered and the answer noted;
        // an answer that starts an undo or a run takes the place of what was asked for.
        finishStartupCheck();
        finishSettling();
        if (running() || undo)
            return Lock::Superseded;
    }
    auto taken = std::make_unique<RunLock>();
    if (!taken->tryLock())
        return Lock::Busy;
    lock = std::move(taken);
    return Lock::Taken;
}

void RunController::releaseLock()
{
    lock.reset();
}

void RunController::startRun(QVector<RunJob> jobs, int mode)
{
    stopped = false;
    emit runStarting(jobs.size());
    if (!Journal::enabled()) {
        launchRun(std::move(jobs), nullptr);
        return;
    }
    // Before anything is replaced, the run's journal exists; if it cannot, no document is
    // touched. Beginning prunes old runs (up to a gigabyte): off this thread.
    auto starting = std::make_shared<StartingRun>();
    starting->jobs = std::move(jobs);
    starting->mode = mode;
    startingRun = starting;
    diskThread = offThread(
        this,
        [starting] { starting->why = starting->journal->begin(starting->jobs, starting->mode); },
        [this] { finishStarting(); });
}

void RunController::finishStarting()
{
    // Held here for why begin failed: read once launchStarting has waited for the begin.
    const std::shared_ptr<StartingRun> starting = startingRun;
    if (starting && !launchStarting())
        emit runRefused(Journal::cannotBeginText(starting->why));
}

bool RunController::launchStarting()
{
    if (diskThread)
        diskThread->wait();
    const std::shared_ptr<StartingRun> starting = std::move(startingRun);
    if (starting->why) {
        launchRun(std::move(starting->jobs), starting->journal);
        return true;
    }
    lock.reset();
    return false;
}

void RunController::launchRun(QVector<RunJob> jobs, std::shared_ptr<Journal> journal)
{
    runJournal = std::move(journal);
    track(std::move(jobs), &RunController::run, &RunController::runProgress,
          &RunController::onRunFinished);
    if (runJournal)
        run->setJournal(runJournal);
    run->start();
    if (stopped)
        run->stop();
}

void RunController::track(QVector<RunJob> jobs, BatchRun *RunController::*held,
                          void (RunController::*progressed)(int, int),
                          void (RunController::*ended)())
{
    auto *batch = new BatchRun(std::move(jobs), this);
    this->*held = batch;
    // Its signals come from its own threads and arrive here as queued calls.
    connect(batch, &BatchRun::progress, this, [this, batch, held, progressed](int done, int all) {
        if (this->*held == batch)
            emit(this->*progressed)(done, all);
    });
    connect(batch, &BatchRun::finished, this, [this, batch, held, ended] {
        if (this->*held == batch)
            (this->*ended)();
    });
}

void RunController::stopRun()
{
    if (!running())
        return;
    stopped = true;
    if (run)
        run->stop();
}

void RunController::onRunFinished()
{
    std::unique_ptr<BatchRun> done(run);
    run = nullptr;
    done->wait();
    const QString journal = runJournal ? runJournal->folder() : QString();
    runJournal.reset();
    lock.reset();
    report = QSharedPointer<const RunReport>::create(RunReport::of(*done, false, journal));
    emit runFinished(stopped);
    const Status ended = done->journalEnded();
    if (!ended) {
        const QString folder = QDir::toNativeSeparators(journal);
        emit journalNotUpdated(QStringLiteral("无法写入撤销记录（%1）：这次替换如何结束未被记下，"
                                              "下次启动时会当作未完成的替换询问。%2")
                                   .arg(folder, ended.cause(folder)));
    }
}

void RunController::startPreview(QVector<RunJob> jobs)
{
    if (preview)
        return;
    track(std::move(jobs), &RunController::preview, &RunController::previewProgress,
          &RunController::onPreviewFinished);
    preview->setDryRun(true);
    preview->start();
}

void RunController::stopPreview()
{
    if (preview)
        preview->stop();
}

void RunController::onPreviewFinished()
{
    std::unique_ptr<BatchRun> done(preview);
    preview = nullptr;
    done->wait();
    report = QSharedPointer<const RunReport>::create(RunReport::of(*done, true));
    emit previewFinished();
}

void RunController::startUndos(const QStringList &folders, const QString &doneText,
                               const QVector<int> &only, bool partial)
{
    if (folders.isEmpty())
        return;
    chain = std::make_unique<UndoChain>();
    chain->queue = folders;
    chain->doneText = doneText;
    chain->only = only;
    chain->partial = partial;
    startUndo(chain->queue.takeFirst());
}

void RunController::startUndo(const QString &folder)
{
    undo = std::make_unique<Undo>(folder);
    if (chain->partial)
        undo->restrictTo(chain->only);
    emit undoStarting();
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
            if (!*loaded) {
                undo.reset();
                chain.reset();
                lock.reset();
                emit undoUnreadable();
            } else if (!undo->deleted().isEmpty()) {
                emit deletedPagesFound(undo->deleted());
            } else {
                applyUndo(false);
            }
        });
}

void RunController::applyUndo(bool restoreDeleted)
{
    if (!undo || (diskThread && diskThread->isRunning()))
        return;
    Undo *work = undo.get();
    // Noting the undo in the journal writes to disk too: on the same thread, after the pages.
    auto noted = std::make_shared<Status>(Status::failure(0)); // unknown until finish ran
    diskThread = offThread(
        this,
        [work, restoreDeleted, noted] {
            try {
                work->apply(restoreDeleted);
            } catch (...) {
            }
            *noted = work->finish();
        },
        [this, noted] { onUndoApplied(*noted); });
}

void RunController::onUndoApplied(const Status &noted)
{
    const std::unique_ptr<Undo> done = std::move(undo);
    if (!noted) {
        const QString folder = QDir::toNativeSeparators(done->record().folder);
        chain->unrecorded
            << QStringLiteral(
                   "无法写入撤销记录（%1）：这次撤销未被记下，这次替换仍会显示为可撤销。")
                       .arg(folder)
                   + noted.cause(folder);
    }
    chain->restored += done->restored();
    chain->modified += done->modified();
    chain->failures += done->failures();
    if (!chain->queue.isEmpty()) {
        startUndo(chain->queue.takeFirst()); // still under the lock
        return;
    }
    lock.reset();
    const std::unique_ptr<UndoChain> tally = std::move(chain);
    QStringList lines;
    lines << tally->doneText.arg(tally->restored);
    appendListed(lines, QStringLiteral("%1 个网页文档已被修改，未撤销："), tally->modified);
    appendListed(lines, QStringLiteral("%1 个网页文档无法恢复："), tally->failures);
    lines << tally->unrecorded;
    emit undoFinished(lines.join(QLatin1Char('\n')), !tally->modified.isEmpty()
                                                         || !tally->failures.isEmpty()
                                                         || !tally->unrecorded.isEmpty());
}

void RunController::checkInterruptedRun()
{
    // Settled under the lock; while another run or undo is under way, not offered now.
    if (running() || undo || lock)
        return;
    auto taken = std::make_unique<RunLock>();
    if (!taken->tryLock())
        return;
    lock = std::move(taken);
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

void RunController::finishStartupCheck()
{
    if (!startupCheck)
        return;
    if (diskThread)
        diskThread->wait();
    if (!startupCheck->found) {
        startupCheck.reset();
        lock.reset();
        return;
    }
    const StartupCheck *asked = startupCheck.get();
    emit interruptedRunFound(asked->run.record().jobs.size(), asked->reached);
    if (startupCheck.get() == asked) { // nobody answered: offered again next time
        startupCheck.reset();
        lock.reset();
    }
}

void RunController::settle(Settle choice)
{
    if (!startupCheck || !startupCheck->found)
        return;
    settling = std::move(startupCheck);
    settling->choice = choice;
    const std::shared_ptr<StartupCheck> check = settling;
    // Settled before anything else happens, so a crash now does not offer it again; if that
    // cannot be noted, nothing else happens either.
    diskThread = offThread(
        this,
        [check] {
            if (check->choice == Settle::FinishRest)
                check->remaining = check->run.remainingJobs();
            check->settled = check->run.settle();
        },
        [this] { finishSettling(); });
}

void RunController::finishSettling()
{
    if (!settling)
        return;
    if (diskThread)
        diskThread->wait();
    const std::shared_ptr<StartupCheck> check = std::move(settling);
    const InterruptedRun &cut = check->run;
    const QString folder = cut.folder();
    const QVector<RunJob> &remaining = check->remaining;
    const Settle choice = check->choice;
    const int mode = cut.record().mode > 0 ? cut.record().mode : 1;
    if (!check->settled) {
        lock.reset();
        const QString shown = QDir::toNativeSeparators(folder);
        emit journalNotUpdated(QStringLiteral("无法写入撤销记录（%1）：上次未完成的替换未被处理，"
                                              "下次启动时会再次询问。%2")
                                   .arg(shown, check->settled.cause(shown)));
        return;
    }
    if (choice == Settle::UndoReached)
        startUndos({folder}, QStringLiteral("已撤销上次替换：%1 个网页文档已恢复。"));
    else if (choice == Settle::FinishRest && !remaining.isEmpty() && !running() && !undo)
        startRun(remaining, mode);
    else
        lock.reset();
}

void RunController::closeRun()
{
    if (startingRun)
        launchStarting();
    if (!run)
        return;
    // The documents under way finish; the journal says where the run stopped.
    if (runJournal)
        runJournal->markClosing();
    run->stop();
}

void RunController::waitForWork()
{
    if (run)
        run->wait();
    if (preview)
        preview->stop();
    if (preview)
        preview->wait();
    if (diskThread)
        diskThread->wait();
}
