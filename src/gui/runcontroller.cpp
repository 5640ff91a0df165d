// Runs, previews, undo chains and the start-up settling, with their threads and the run lock.
#include "runcontroller.h"

#include "journal/journal.h"
#include "journal/runlock.h"
#include "ops/runops.h"
#include "ops/undochain.h"
#include "report/report.h"
#include "rewrite/batchrun.h"
#include "rewrite/outcome.h"
#include "tasks.h"

#include <QDir>
#include <QTimer>

#include <utility>

struct RunController::StartingRun
{
    QVector<RunJob> jobs;
    int mode = 1;
    Pruning pruning; // the room it takes
    RunStart start;
    bool begun = false; // RunStart::begin returned
    QString failure;    // what it threw instead

    // Waiting for the user: room for it would cost an undo.
    bool asking() const { return !begun && failure.isEmpty() && pruning.losesUndo(); }
};

struct RunController::StartupCheck
{
    Recovery run;
    bool found = false;
    int reached = 0;
    // Once answered: noting it settled stats every page it reached, off the window's thread.
    Settle choice = Settle::Keep;
    Status settled = Status::failure(0); // what settle gave; unknown until it ran
    QString failure;                     // what the check or settle threw instead
};

struct RunController::UndoChain
{
    explicit UndoChain(const QStringList &folders, const QVector<int> &only, bool partial)
        : chain(folders, only, partial)
    {}
    ::UndoChain chain;
    QString doneText; // %1: documents restored
};

namespace {

std::function<void()> &startupCheckHold()
{
    static std::function<void()> hold;
    return hold;
}

} // namespace

void RunController::setStartupCheckHoldForTests(std::function<void()> hold)
{
    startupCheckHold() = std::move(hold);
}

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
    return chain != nullptr;
}

QSharedPointer<const RunReport> RunController::lastReport() const
{
    return report;
}

RunController::Lock RunController::takeLock(std::function<void()> replay)
{
    if ((startupCheck || settling) && Tasks::running(diskTask)) {
        // Finding the run hashes every page it reached: the click waits, not the window.
        queued = std::move(replay);
        return Lock::Queued;
    }
    if (startupCheck || settling) {
        // The start-up check holds the lock until its box is answered and the answer noted;
        // an answer that starts an undo or a run takes the place of what was asked for.
        finishStartupCheck();
        finishSettling();
        if (running() || chain)
            return Lock::Superseded;
    }
    auto taken = std::make_unique<RunLock>();
    if (!taken->tryLock()) {
        refusal = taken->refusalText();
        return taken->failure().ok() ? Lock::Busy : Lock::Failed;
    }
    lock = std::move(taken);
    return Lock::Taken;
}

QString RunController::lockRefusal() const
{
    return refusal;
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
    // touched. Room for it is made first (weighing every kept run, removing up to a
    // gigabyte): off this thread. An undo that would cost is asked about before.
    auto starting = std::make_shared<StartingRun>();
    starting->jobs = std::move(jobs);
    starting->mode = mode;
    startingRun = starting;
    diskTask = Tasks::start(
        this, Tasks::Kind::Write,
        [starting] {
            holdDiskForTests();
            starting->pruning = RunStart::pruning();
            if (!starting->asking()) {
                starting->start
                    = RunStart::begin(starting->jobs, starting->mode, starting->pruning);
                starting->begun = true;
            }
        },
        [this, starting](const QString &failure) {
            starting->failure = failure;
            if (startingRun == starting && starting->asking())
                emit pruningAsked(starting->pruning.notice(), starting->pruning.limits().text());
            else
                finishStarting();
        });
}

void RunController::answerPruning(bool go)
{
    const std::shared_ptr<StartingRun> starting = startingRun;
    if (!starting || !starting->asking() || Tasks::running(diskTask))
        return;
    if (go) {
        beginStarting();
        return;
    }
    startingRun.reset();
    lock.reset();
    emit runDeclined();
}

void RunController::beginStarting()
{
    const std::shared_ptr<StartingRun> starting = startingRun;
    diskTask = Tasks::start(
        this, Tasks::Kind::Write,
        [starting] {
            starting->start = RunStart::begin(starting->jobs, starting->mode, starting->pruning);
            starting->begun = true;
        },
        [this, starting](const QString &failure) {
            starting->failure = failure;
            finishStarting();
        });
}

void RunController::finishStarting()
{
    // Held here for why begin failed: read once launchStarting has waited for the begin.
    const std::shared_ptr<StartingRun> starting = startingRun;
    if (!starting || launchStarting())
        return;
    // Still unanswered (the window closes): it never began, and nothing was touched.
    if (starting->asking())
        emit runDeclined();
    else
        emit runRefused(starting->start.refused() ? starting->start.refusal
                        : !starting->failure.isEmpty()
                            ? Journal::cannotBeginText() + QLatin1Char('\n') + starting->failure
                            : Journal::cannotBeginText());
}

bool RunController::launchStarting()
{
    Tasks::wait(diskTask); // at close only: otherwise the begin has returned already
    const std::shared_ptr<StartingRun> starting = std::move(startingRun);
    // A begin that never returned (no thread, or it threw past its guard) began nothing.
    if (starting->begun && !starting->start.refused() && starting->start.journal) {
        launchRun(std::move(starting->jobs), starting->start.journal);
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
    if (!ended)
        emit journalNotUpdated(RunTexts::endNotNoted(journal, ended));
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
    chain = std::make_unique<UndoChain>(folders, only, partial);
    chain->doneText = doneText;
    loadNextUndo();
}

void RunController::loadNextUndo()
{
    if (!chain->chain.pending()) {
        onUndosDone();
        return;
    }
    emit undoStarting();
    // Loading reads whole manifests and examining hashes every page: neither on this thread.
    ::UndoChain *work = &chain->chain;
    auto step = std::make_shared<::UndoChain::Step>(::UndoChain::Step::Unreadable);
    diskTask = Tasks::start(
        this, Tasks::Kind::Write, [work, step] { *step = work->loadNext(); },
        [this, step](const QString &failure) {
            if (!failure.isEmpty()) {
                endUndosWith(failure);
                return;
            }
            switch (*step) {
            case ::UndoChain::Step::Unreadable:
                chain.reset();
                lock.reset();
                emit undoUnreadable();
                return;
            case ::UndoChain::Step::Done:
                onUndosDone();
                return;
            case ::UndoChain::Step::Ready:
                break;
            }
            if (!chain->chain.deleted().isEmpty())
                emit deletedPagesFound(chain->chain.deleted());
            else
                applyUndo(false);
        });
}

void RunController::applyUndo(bool restoreDeleted)
{
    if (!chain || Tasks::running(diskTask))
        return;
    ::UndoChain *work = &chain->chain;
    // Putting pages back and noting it in the journal, after the pages: on the same thread.
    diskTask = Tasks::start(
        this, Tasks::Kind::Write, [work, restoreDeleted] { work->apply(restoreDeleted); },
        [this](const QString &failure) {
            if (failure.isEmpty())
                loadNextUndo();
            else
                endUndosWith(failure);
        });
}

void RunController::endUndosWith(const QString &failure)
{
    // What was put back so far is said, then why the rest was not; the runs not undone stay
    // undoable.
    lock.reset();
    const std::unique_ptr<UndoChain> done = std::move(chain);
    emit undoFinished(done->chain.summary(done->doneText) + QLatin1Char('\n') + failure, true);
}

void RunController::onUndosDone()
{
    lock.reset();
    const std::unique_ptr<UndoChain> done = std::move(chain);
    const ::UndoChain &tally = done->chain;
    emit undoFinished(tally.summary(done->doneText), !tally.clean());
}

void RunController::checkInterruptedRun()
{
    // Settled under the lock; while another run or undo is under way, not offered now.
    if (running() || chain || lock)
        return;
    auto taken = std::make_unique<RunLock>();
    if (!taken->tryLock())
        return;
    lock = std::move(taken);
    // Finding it reads and hashes every page the run reached: off the window's thread, which
    // stays live meanwhile.
    auto check = std::make_shared<StartupCheck>();
    startupCheck = check;
    diskTask = Tasks::start(
        this, Tasks::Kind::Read,
        [check, hold = startupCheckHold()] {
            if (hold)
                hold();
            check->found = check->run.find();
            if (check->found)
                check->reached = check->run.reached();
        },
        [this, check](const QString &failure) {
            check->failure = failure;
            finishStartupCheck();
        });
}

void RunController::finishStartupCheck()
{
    if (!startupCheck)
        return;
    if (!startupCheck->found) {
        const QString failure = startupCheck->failure;
        startupCheck.reset();
        lock.reset();
        if (!failure.isEmpty())
            emit journalNotUpdated(
                QStringLiteral("无法检查上次替换是否完整：%1\n下次启动时将再次检查。")
                    .arg(failure));
        replayQueued();
        return;
    }
    const StartupCheck *asked = startupCheck.get();
    emit interruptedRunFound(asked->run.total(), asked->reached);
    if (startupCheck.get() == asked) { // nobody answered: offered again next time
        startupCheck.reset();
        lock.reset();
        replayQueued();
    }
}

void RunController::replayQueued()
{
    if (!queued)
        return;
    // From the event loop, after whatever ended the check has returned.
    QTimer::singleShot(0, this, std::exchange(queued, {}));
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
    diskTask = Tasks::start(
        this, Tasks::Kind::Write,
        [check] {
            check->settled = check->run.settle(
                check->choice == Settle::FinishRest    ? Recovery::Choice::FinishRest
                : check->choice == Settle::UndoReached ? Recovery::Choice::UndoReached
                                                       : Recovery::Choice::Keep);
        },
        [this, check](const QString &failure) {
            check->failure = failure;
            finishSettling();
        });
}

void RunController::finishSettling()
{
    if (!settling)
        return;
    const std::shared_ptr<StartupCheck> check = std::move(settling);
    const Recovery &cut = check->run;
    const QString folder = cut.folder();
    const QVector<RunJob> &remaining = cut.remaining();
    const Settle choice = check->choice;
    if (!check->settled) {
        lock.reset();
        QString text = Recovery::notSettledText(folder, check->settled);
        if (!check->failure.isEmpty())
            text += QLatin1Char('\n') + check->failure;
        emit journalNotUpdated(text);
        replayQueued();
        return;
    }
    if (choice == Settle::UndoReached) {
        queued = {}; // the undo takes the place of what the click asked for
        startUndos({folder}, QStringLiteral("已撤销上次替换：%1 个网页文档已恢复。"));
    } else if (choice == Settle::FinishRest && !remaining.isEmpty() && !running() && !chain) {
        queued = {};
        startRun(remaining, cut.mode());
    } else {
        lock.reset();
        replayQueued();
    }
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
    // The start-up check only reads: left to itself. Begin, undo and settling are finished.
    if (!startupCheck)
        Tasks::wait(diskTask);
}
