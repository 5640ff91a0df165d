// The run controller without a window: a run, its report and its undo, the lock another
// program holds, and the question about pages deleted since a run.
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <chrono>
#include <thread>

#include "journal/journal.h"
#include "journal/runlock.h"
#include "journal/undo.h"
#include "pairs.h"
#include "report/report.h"
#include "runcontroller.h"
#include "testenv.h"

class TestRunController : public QObject
{
    Q_OBJECT

private slots:
    void runThenUndo_data();
    void runThenUndo();
    void lockHeldElsewhereStartsNothing();
    void clickDuringTheStartupCheckIsQueued();
};

void TestRunController::runThenUndo_data()
{
    QTest::addColumn<bool>("deleteOne");
    QTest::addColumn<bool>("restoreDeleted");
    QTest::newRow("all there") << false << false;
    QTest::newRow("one deleted, restored") << true << true;
    QTest::newRow("one deleted, left gone") << true << false;
}

void TestRunController::runThenUndo()
{
    QFETCH(bool, deleteOne);
    QFETCH(bool, restoreDeleted);
    ScopedWorkDir dir;
    const QStringList paths = {dir.doc("a.html", "<p>old a</p>"), dir.doc("b.html", "<p>old b</p>"),
                               dir.doc("c.html", "<p>nothing</p>")};
    RunController runs;
    QCOMPARE(runs.takeLock(), RunController::Lock::Taken);
    QSignalSpy finished(&runs, &RunController::runFinished);
    runs.startRun(jobsFor(paths, pairs({{"old", "new"}})), 1);
    QVERIFY(runs.running());
    QVERIFY(finished.wait(30000));
    QCOMPARE(finished.first().first().toBool(), false);
    QVERIFY(!runs.running());
    QCOMPARE(readFile(paths.at(0)), QByteArray("<p>new a</p>"));

    const QSharedPointer<const RunReport> report = runs.lastReport();
    QVERIFY(report && !report->dryRun && !report->journal.isEmpty());
    const ReportTotals totals = reportTotals(*report);
    QCOMPARE(totals.changes, 2);
    QCOMPARE(totals.noMatch, 1);
    QCOMPARE(report->keywords, QStringList{QStringLiteral("old")});

    // The run let the lock go: the undo takes it again.
    if (deleteOne)
        QVERIFY(QFile::remove(paths.at(1)));
    QCOMPARE(runs.takeLock(), RunController::Lock::Taken);
    QSignalSpy asked(&runs, &RunController::deletedPagesFound);
    QSignalSpy undone(&runs, &RunController::undoFinished);
    connect(&runs, &RunController::deletedPagesFound, &runs,
            [&runs, restoreDeleted] { runs.applyUndo(restoreDeleted); });
    runs.startUndos({Undo::lastUndoable()}, QStringLiteral("%1 restored"));
    QVERIFY(runs.undoing());
    QVERIFY(undone.wait(30000));
    QCOMPARE(asked.size(), deleteOne ? 1 : 0);
    if (deleteOne)
        QCOMPARE(asked.first().first().toStringList(), QStringList{paths.at(1)});
    const int restored = !deleteOne || restoreDeleted ? 2 : 1;
    QCOMPARE(undone.first().at(0).toString(), QStringLiteral("%1 restored").arg(restored));
    QCOMPARE(undone.first().at(1).toBool(), false);
    QCOMPARE(readFile(paths.at(0)), QByteArray("<p>old a</p>"));
    QCOMPARE(QFile::exists(paths.at(1)), !deleteOne || restoreDeleted);
    QVERIFY(!runs.undoing());
    QVERIFY(Undo::lastUndoable().isEmpty());
}

void TestRunController::lockHeldElsewhereStartsNothing()
{
    ScopedWorkDir dir;
    const QString page = dir.doc("a.html", "<p>old</p>");
    RunLock other;
    QVERIFY(other.tryLock());
    RunController runs;
    QCOMPARE(runs.takeLock(), RunController::Lock::Busy);
    QVERIFY(!runs.running() && !runs.undoing());
    other.unlock();
    QCOMPARE(runs.takeLock(), RunController::Lock::Taken);
    // Held by this controller now: another program is refused.
    RunLock later;
    QVERIFY(!later.tryLock());
    runs.releaseLock();
    QVERIFY(later.tryLock());
    QCOMPARE(readFile(page), QByteArray("<p>old</p>"));
}


void TestRunController::clickDuringTheStartupCheckIsQueued()
{
    ScopedWorkDir dir;
    {
        // A run whose journal began and never ended: cut short.
        Journal cut;
        QVERIFY(cut.begin(jobsFor({dir.doc("a.html", "<p>old</p>")}, pairs({{"old", "new"}}))));
    }
    std::atomic<bool> release{false};
    RunController::setStartupCheckHoldForTests([&release] {
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    RunController runs;
    QSignalSpy found(&runs, &RunController::interruptedRunFound);
    connect(&runs, &RunController::interruptedRunFound, &runs,
            [&runs] { runs.settle(RunController::Settle::Keep); });
    runs.checkInterruptedRun();

    // The check holds the lock while it hashes the run's pages: the click is queued at once,
    // the window's thread never waits for the disk.
    int replayed = 0;
    QElapsedTimer answered;
    answered.start();
    QCOMPARE(runs.takeLock([&replayed] { ++replayed; }), RunController::Lock::Queued);
    QVERIFY(answered.elapsed() < 100);
    QCOMPARE(replayed, 0);

    // Once the run is found, asked about and settled, the click goes on, with the lock free.
    release = true;
    QVERIFY(found.wait(30000));
    QTRY_COMPARE(replayed, 1);
    QCOMPARE(runs.takeLock(), RunController::Lock::Taken);
    runs.releaseLock();
    RunController::setStartupCheckHoldForTests({});
}

QTEST_MAIN(TestRunController)
#include "tst_runcontroller.moc"
