// The run without a window: scheduling on the pool, batches made durable before they are
// put in place, what a rewritten document keeps, and the reasons for those left alone.
#include "journal/journal.h"
#include "journal/undo.h"
#include "rewrite/batchrun.h"
#include "rewrite/document.h"
#include "rewrite/hash.h"
#include "rewrite/recorder.h"

#include "pairs.h"
#include "testenv.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

// Runs BatchRun over pages in temporary folders and compares, listing by listing, the result it
// reports with the bytes left on disk. Most tests build jobs with jobsFor and pairs, set the run
// up, and hand it to a Runner, which starts it and serves the event loop until the finished
// signal. Results keep the order of the listing, so an index ties a path to its outcome whichever
// thread handled it. Hooks and recorders act between staging and renaming, on the run's own
// threads. The declaration below lets an outcome be a column of a test table.
Q_DECLARE_METATYPE(DocumentOutcome)

class TestBatchRun : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls these slots in the order declared, and a slot whose name ends in _data fills
    // the table for its namesake, which then runs once per row. Renaming one of a pair without the
    // other leaves the test with no rows to fetch.
    void everyDocumentOnAFewThreads_data();
    void everyDocumentOnAFewThreads();
    void listingsOfOneDocumentRunOneAfterAnother();
    void newContentIsCompleteBeforeAnyRename();
    void stopFinishesWhatWasStartedAndStartsNothing();
    void stopReachesPairsBeingPrepared();
    void progressIsCoalescedAndEndsBeforeTheLast();
    void noThreadMeansEveryDocumentFails();
    void longNamesAreRewritten();
    void attributesAreKept();
    void otherHardLinksAreNamed();
    void linksStayWithinTheRoots_data();
    void linksStayWithinTheRoots();
    void reasonsSayWhatHappened();
    void onlyRegularFilesAreRead_data();
    void onlyRegularFilesAreRead();
    void changedBeforeItsRenameIsLeftAsTheOtherWriterLeftIt_data();
    void changedBeforeItsRenameIsLeftAsTheOtherWriterLeftIt();
    void fullDiskLeavesEveryDocumentWholeAndSaysSo();
    void dryRunWritesNothingAndForetellsTheRun();
    void fewFileDescriptorsAreEnough();
    void droppedStagedDocumentTakesItsFilesAlong_data();
    void droppedStagedDocumentTakesItsFilesAlong();
    void throwingEndsItsDocumentOnly_data();
    void throwingEndsItsDocumentOnly();
    void refusedPagesSayTheSystemsReason_data();
    void refusedPagesSayTheSystemsReason();
    void pagesTheJournalCannotKeepSayWhy();
};

namespace {

// Runs to the end on this thread's event loop; false when it did not finish in time.
struct Runner : QObject
{
    // Counted, not flagged, so that a run that signals its end twice is told from one that signals
    // it once. Nothing resets it, so each run needs a Runner of its own.
    int finishedSignals = 0;
    // The first argument of each progress signal, in the order received; the second, the total, is
    // dropped.
    QVector<int> progress;

    // Connects before it starts the run, so no early signal is missed. The run must be fully set
    // up by then: roots, hooks, journal and worker count are given before this call throughout the
    // tests.
    bool run(BatchRun &batch, int timeoutMs = 120000)
    {
        connect(&batch, &BatchRun::progress, this, [this](int k, int) { progress << k; });
        connect(&batch, &BatchRun::finished, this, [this] { ++finishedSignals; });
        batch.start();
        QElapsedTimer clock;
        clock.start();
        // The time limit is checked between passes of the event loop, so signals, and timers such
        // as the one that polls in stopReachesPairsBeingPrepared, are served while the run works.
        while (finishedSignals == 0 && clock.elapsed() < timeoutMs)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        // The wait comes before the last pass over the events: whatever was still queued for this
        // thread is then delivered before the count is judged, and a second finished signal makes
        // it 2 and the result false.
        batch.wait();
        QCoreApplication::processEvents();
        return finishedSignals == 1;
    }
};

} // namespace

// The rows move between the extremes: with one worker and batches of one, each page is a batch by
// itself, while 512 is more than the 301 paths listed, so that batch can never fill and has to be
// put in place when the pages run out.
void TestBatchRun::everyDocumentOnAFewThreads_data()
{
    QTest::addColumn<int>("workers");
    QTest::addColumn<int>("batchSize");
    QTest::newRow("one worker, batches of one") << 1 << 1;
    QTest::newRow("three workers, batches of seven") << 3 << 7;
    QTest::newRow("default pool, one batch") << BatchRun::defaultWorkerCount() << 512;
}

void TestBatchRun::everyDocumentOnAFewThreads()
{
    QFETCH(int, workers);
    QFETCH(int, batchSize);
    QTemporaryDir dir;
    QStringList paths;
    // Each page holds a match for both pairs and a CR LF line end, and its own number. Page 8 goes
    // to site/1/8.html and must end as new 8, so content that lands in the wrong page shows as
    // well as content that is missing.
    for (int i = 0; i < 300; ++i) {
        paths << dir.filePath(QStringLiteral("site/%1/%2.html").arg(i % 7).arg(i));
        QVERIFY(writeFile(paths.last(), QStringLiteral("<p>old %1 标题</p>\r\n").arg(i).toUtf8()));
    }
    // Put in the middle of the list, so that a page that cannot be read has pages before and after
    // it that must still be rewritten.
    paths.insert(150, dir.filePath(QStringLiteral("site/missing.html")));
    BatchRun batch(jobsFor(paths, pairs({{"old", "new"}, {"标题", "題"}})));
    batch.setWorkerCount(workers);
    batch.setBatchSize(batchSize);

    Runner runner;
    QVERIFY(runner.run(batch));

    for (int i = 0; i < paths.size(); ++i) {
        if (i == 150) {
            QCOMPARE(batch.results().at(i).outcome, DocumentOutcome::Unreadable);
            continue;
        }
        // The missing path pushed the later pages one place on: the path at 149 is page 149, but
        // the path at 151 is page 150.
        const int n = i < 150 ? i : i - 1;
        QCOMPARE(batch.results().at(i).outcome, DocumentOutcome::Rewritten);
        QCOMPARE(readFile(paths.at(i)), QStringLiteral("<p>new %1 題</p>\n").arg(n).toUtf8());
    }
    QCOMPARE(strayTemps(dir.path()), QStringList());
}

void TestBatchRun::listingsOfOneDocumentRunOneAfterAnother()
{
    QTemporaryDir dir;
    const QString page = dir.filePath(QStringLiteral("site/a.html"));
    QVERIFY(writeFile(page, "a"));
    // The folder must exist although nothing is put in it: the system resolves sub/.. by walking
    // through sub, and the second spelling would otherwise name no file.
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("site/sub"))));
    QVERIFY(QFile::link(page, dir.filePath(QStringLiteral("link.html"))));
    const QStringList spellings{page, dir.filePath(QStringLiteral("site/sub/../a.html")),
                                dir.filePath(QStringLiteral("link.html"))};
    QStringList paths;
    // Gives 54 paths, with the shared page at every sixth place under its three spellings in turn.
    // Nine of them must be recognised as one file and kept apart, while the 45 others leave four
    // workers enough to do at the same time.
    for (int i = 0; i < 9; ++i) {
        paths << spellings.at(i % 3);
        for (int j = 0; j < 5; ++j) // other documents between the listings
            paths << dir.filePath(QStringLiteral("o/%1-%2.html").arg(i).arg(j));
    }
    for (const QString &path : qAsConst(paths)) {
        if (path.contains(QLatin1String("/o/")))
            QVERIFY(writeFile(path, "a"));
    }
    // What a pair puts in is not searched again within one pass, so a turn doubles the text: 1, 2,
    // 4 and so on to 512 letters after nine turns. If two turns read the same old text, one
    // doubling is gone and 256 are left.
    BatchRun batch(jobsFor(paths, pairs({{"a", "aa"}})));
    batch.setWorkerCount(4);
    batch.setBatchSize(4);

    Runner runner;
    QVERIFY(runner.run(batch));

    // Nine listings double the text nine times; a lost update would leave it shorter.
    QCOMPARE(readFile(page), QByteArray(512, 'a'));
    // The new content must go to the file the link leads to. A rename onto the link's own name
    // would put a regular file there and leave the page behind.
    QVERIFY(QFileInfo(spellings.at(2)).isSymLink());
    for (const BatchRun::Result &result : batch.results())
        QCOMPARE(result.outcome, DocumentOutcome::Rewritten);
}

void TestBatchRun::newContentIsCompleteBeforeAnyRename()
{
    QTemporaryDir dir;
    const QByteArray before = QByteArray("<p>old</p>\n").repeated(3000);
    const QByteArray after = QByteArray("<p>new</p>\n").repeated(3000);
    QStringList paths;
    for (int i = 0; i < 40; ++i) {
        // The pages are spread over four folders, and the number at the end keeps the names apart:
        // i = 5 gives 1/page.html5.
        paths << dir.filePath(QStringLiteral("%1/page.html").arg(i % 4, 0, 10)
                              + QString::number(i));
        QVERIFY(writeFile(paths.last(), before));
    }
    BatchRun batch(jobsFor(paths, pairs({{"old", "new"}})));
    batch.setBatchSize(8);
    QStringList problems;
    int seen = 0;
    // The two lists run in step: the temporary file at an index is about to become the target at
    // the same index. Findings are collected and compared after the run, since a QVERIFY in here
    // would return from the lambda and not from the test.
    batch.setCommitHook([&](const QStringList &temps, const QStringList &targets) {
        // Runs on a run thread; the documents it names are not touched by anything else now.
        for (int i = 0; i < temps.size(); ++i) {
            ++seen;
            if (!QFileInfo(temps.at(i)).fileName().startsWith(QLatin1String(kTempPrefix)))
                problems << QStringLiteral("name ") + temps.at(i);
            if (readFile(temps.at(i)) != after)
                problems << QStringLiteral("incomplete ") + temps.at(i);
            if (readFile(targets.at(i)) != before)
                problems << QStringLiteral("renamed early ") + targets.at(i);
        }
    });

    Runner runner;
    QVERIFY(runner.run(batch));

    QCOMPARE(problems, QStringList());
    // Shows that the checks in the hook really ran: the 40 pages passed through it once each, in
    // batches of up to eight. With a hook that was never called, the list of problems would be
    // empty too.
    QCOMPARE(seen, paths.size());
    for (const QString &path : qAsConst(paths))
        QCOMPARE(readFile(path), after);
    QCOMPARE(strayTemps(dir.path()), QStringList());
}

void TestBatchRun::stopFinishesWhatWasStartedAndStartsNothing()
{
    QTemporaryDir dir;
    const QByteArray before = QByteArray("<p>old</p>\n").repeated(100);
    const QByteArray after = QByteArray("<p>new</p>\n").repeated(100);
    QStringList paths;
    for (int i = 0; i < 3000; ++i) {
        paths << dir.filePath(QStringLiteral("docs/%1.html").arg(i));
        QVERIFY(writeFile(paths.last(), before));
    }
    BatchRun batch(jobsFor(paths, pairs({{"old", "new"}})));
    // One worker cannot stage thousands of pages while the first one is put in place.
    batch.setWorkerCount(1);
    // With batches of one, the first page staged is already a full batch, so the hook that stops
    // the run is reached without waiting for others.
    batch.setBatchSize(1);
    // Set on the thread that puts batches in place and read by the worker in the staged hook,
    // hence atomic.
    std::atomic<bool> stopped{false};
    // Stops as the first batch goes in place, from the run's own thread.
    batch.setCommitHook([&](const QStringList &, const QStringList &) {
        // The exchange gives back the former value, so the first batch alone calls stop; batches
        // that were staged by then still pass through here and find it set.
        if (!stopped.exchange(true))
            batch.stop();
    });
    // However slow the flusher is on a loaded machine, the worker does not stage every page
    // before that first batch goes in: after its first page it waits for the stop.
    std::atomic<int> staged{0};
    // The first page must pass freely, or no batch would ever come to the commit hook to set the
    // flag. Pages staged later wait for it, for ten seconds at the most, so a run that never
    // commits fails the test and does not hang it.
    batch.setStagedHook([&](int) {
        if (staged++ == 0)
            return;
        QDeadlineTimer patience(10000);
        while (!stopped && !patience.hasExpired())
            std::this_thread::yield();
    });
    Runner runner;

    QVERIFY(runner.run(batch));

    QVERIFY(stopped);
    int rewritten = 0;
    int notReached = 0;
    // No page may be in between: either it was started, and then it holds the whole new text, or
    // it is still Pending, and then not a byte has changed.
    for (int i = 0; i < paths.size(); ++i) {
        const QByteArray content = readFile(paths.at(i));
        const DocumentOutcome outcome = batch.results().at(i).outcome;
        if (outcome == DocumentOutcome::Rewritten) {
            QCOMPARE(content, after);
            ++rewritten;
        } else {
            QCOMPARE(outcome, DocumentOutcome::Pending);
            QCOMPARE(content, before);
            ++notReached;
        }
    }
    // Both counts must be above zero. The batch that was under way when the stop came has to be
    // finished, and a run that carried on through all 3,000 pages would have ignored the stop.
    QVERIFY(rewritten > 0);
    QVERIFY(notReached > 0);
    QCOMPARE(strayTemps(dir.path()), QStringList());
}

void TestBatchRun::stopReachesPairsBeingPrepared()
{
    // The window's stop while the workers still prepare the pairs (held there as by a list
    // of 200,000): they give up, and no page is opened or written.
    QTemporaryDir dir;
    QStringList paths;
    for (int i = 0; i < 4; ++i) {
        paths << dir.filePath(QStringLiteral("docs/%1.html").arg(i));
        QVERIFY(writeFile(paths.last(), "<p>old</p>"));
    }
    const QString preparing = dir.filePath(QStringLiteral("preparing"));
    // Sets the variable for this test alone. The destructor also runs when a QVERIFY returns
    // early, so the runs of later tests are not held. Made before the batch, it is destroyed after
    // it, and the variable stays set for as long as the run exists.
    struct Hold
    {
        explicit Hold(const QString &file)
        {
            qputenv("QINGLAN_TEST_HOLD_PREPARE", QFile::encodeName(file));
        }
        ~Hold() { qunsetenv("QINGLAN_TEST_HOLD_PREPARE"); }
    } hold(preparing);
    BatchRun batch(jobsFor(paths, pairs({{"old", "new"}})));
    batch.setWorkerCount(2);
    QTimer watch;
    // The test never creates the awaited file itself: its appearance tells that a worker has
    // reached the hold. The poll runs on this thread, through the event loop in Runner, so the
    // stop comes from outside the workers, as it does from a window.
    connect(&watch, &QTimer::timeout, &batch, [&] {
        if (QFileInfo::exists(preparing)) {
            watch.stop();
            batch.stop();
        }
    });
    watch.start(10);
    Runner runner;

    QVERIFY(runner.run(batch));

    // Makes sure the stop really fell into the preparation, since the callback calls stop for no
    // other reason.
    QVERIFY(QFileInfo::exists(preparing));
    for (int i = 0; i < paths.size(); ++i) {
        QCOMPARE(batch.results().at(i).outcome, DocumentOutcome::Pending);
        QCOMPARE(readFile(paths.at(i)), QByteArray("<p>old</p>"));
    }
    QCOMPARE(strayTemps(dir.path()), QStringList());
}

void TestBatchRun::progressIsCoalescedAndEndsBeforeTheLast()
{
    QTemporaryDir dir;
    QStringList paths;
    for (int i = 0; i < 1500; ++i) {
        paths << dir.filePath(QStringLiteral("%1.html").arg(i));
        QVERIFY(writeFile(paths.last(), "x"));
    }
    BatchRun batch(jobsFor(paths, pairs({{"x", "y"}})));
    batch.setBatchSize(50);
    QElapsedTimer clock;
    clock.start();

    Runner runner;
    QVERIFY(runner.run(batch));

    const qint64 elapsed = clock.elapsed();
    // Checked before the list is used: last() must not be called on an empty one, and the loop
    // over neighbours would pass without having compared anything.
    QVERIFY(!runner.progress.isEmpty());
    // At most one report per 30 ms, each larger than the one before, none for the last.
    QVERIFY2(
        runner.progress.size() <= elapsed / 30 + 1,
        qPrintable(QStringLiteral("%1 reports in %2 ms").arg(runner.progress.size()).arg(elapsed)));
    // Strictly larger, so a count reported twice fails as well as one that goes back. Reports sent
    // from several threads out of order would show here.
    for (int i = 1; i < runner.progress.size(); ++i)
        QVERIFY(runner.progress.at(i) > runner.progress.at(i - 1));
    // The last page is announced by the finished signal and not by a report: of 1,500 pages, the
    // highest count that may be reported is 1,499.
    QVERIFY(runner.progress.last() < paths.size());
}

void TestBatchRun::noThreadMeansEveryDocumentFails()
{
    // Root may create threads past any limit, so this runs as nobody.
    RUN_AS_NOBODY_IF_ROOT();
    QTemporaryDir dir;
    const QString page = dir.filePath(QStringLiteral("a.html"));
    QVERIFY(writeFile(page, "abc"));
    // The page is listed twice to show that each listing gets its own result, even when no worker
    // ever comes to take it.
    BatchRun batch(jobsFor({page, page}, pairs({{"b", "B"}})));
    // In place before the run starts, since threads that already exist are not touched by a limit
    // on new ones. It needs a name: an unnamed object would be gone at the end of the statement.
    const NoNewThreads noThreads;
    QVERIFY(noThreads.ok());

    Runner runner;
    // Even with nobody to do the work the run has to signal its end, once, or the caller would
    // wait for it until the time limit.
    QVERIFY(runner.run(batch));

    QCOMPARE(batch.results().at(0).outcome, DocumentOutcome::NoThread);
    QCOMPARE(batch.results().at(1).outcome, DocumentOutcome::NoThread);
    QCOMPARE(readFile(page), QByteArray("abc"));
}

void TestBatchRun::longNamesAreRewritten()
{
    QTemporaryDir dir;
    QStringList paths;
    // 255 bytes is the longest single name Linux file systems usually take. A temporary name
    // formed by adding something to the page's name would not fit there, so it has to be built
    // without the full name. Five characters go to the ending: 249 is 244 letters and .html.
    for (int length : {249, 255}) {
        QString name = QString(length - 5, QLatin1Char('n')) + QStringLiteral(".html");
        paths << dir.filePath(name);
        QVERIFY(writeFile(paths.last(), "<p>old</p>"));
    }
    // Past the system's limit for a whole path: reported as such, not as unreadable.
    QString deep = dir.path();
    // Linux takes paths of up to 4,096 bytes. Each turn adds 201, a slash and 200 letters: from a
    // base of 20 bytes, 21 turns give 4,241, past the limit, though every single name in it is
    // short enough.
    while (QFile::encodeName(deep).size() < 4200)
        deep += QLatin1Char('/') + QString(200, QLatin1Char('d'));
    // The number of levels to make: the base and the slash after it are cut off, and the names
    // that remain are counted.
    const int depth = deep.mid(dir.path().size() + 1).split(QLatin1Char('/')).size();
    {
        // Made one level at a time, since the whole path is too long to name at once.
        const QByteArray level(200, 'd');
        // Each step names a single folder relative to the open one above it, so the limit on paths
        // never applies. The parent is closed as soon as its child is open, and a failure gives
        // -1, which ends the loop and is caught by the check after it.
        int fd = ::open(QFile::encodeName(dir.path()).constData(), O_RDONLY | O_DIRECTORY);
        for (int i = 0; i < depth && fd >= 0; ++i) {
            ::mkdirat(fd, level.constData(), 0700);
            const int inner = ::openat(fd, level.constData(), O_RDONLY | O_DIRECTORY);
            ::close(fd);
            fd = inner;
        }
        QVERIFY(fd >= 0);
        const int file = ::openat(fd, "page.html", O_WRONLY | O_CREAT, 0644);
        QVERIFY(file >= 0);
        QCOMPARE(::write(file, "old", 3), ssize_t(3));
        ::close(file);
        ::close(fd);
    }
    paths << deep + QStringLiteral("/page.html");
    BatchRun batch(jobsFor(paths, pairs({{"old", "new"}})));

    Runner runner;
    QVERIFY(runner.run(batch));

    QCOMPARE(batch.results().at(0).outcome, DocumentOutcome::Rewritten);
    QCOMPARE(batch.results().at(1).outcome, DocumentOutcome::Rewritten);
    QCOMPARE(readFile(paths.at(0)), QByteArray("<p>new</p>"));
    QCOMPARE(readFile(paths.at(1)), QByteArray("<p>new</p>"));
    QCOMPARE(batch.results().at(2).outcome, DocumentOutcome::NameTooLong);
    QCOMPARE(strayTemps(dir.path()).size(), 0);
    // The base plus 201 characters is the topmost of the long folders, a path short enough to hand
    // over. The tree is removed here from that level down, because the full path of the page at
    // its bottom cannot be named.
    QProcess::execute(QStringLiteral("rm"),
                      {QStringLiteral("-rf"), deep.left(dir.path().size() + 201)});
}

void TestBatchRun::attributesAreKept()
{
    QTemporaryDir dir;
    const QString page = dir.filePath(QStringLiteral("a.html"));
    QVERIFY(writeFile(page, "<p>old</p>"));
    const QByteArray name = QFile::encodeName(page);
    // A new file put in place by a rename starts without the old one's attributes, so the run has
    // to carry them over. Where the file system refuses them there is nothing to compare, and the
    // test is skipped.
    if (::setxattr(name.constData(), "user.origin", "site-7", 6, 0) != 0)
        QSKIP("this file system keeps no user attributes");
    // Before the access list is added, not after: on a file with such a list, chmod sets its mask
    // through the group bits, and 0640 would cut the extra user's rw down to r.
    QVERIFY(::chmod(name.constData(), 0640) == 0);
    // The access list is optional. If the tool is missing or refuses, this is false, and the test
    // goes on with the attribute and the plain mode.
    const bool acl = QProcess::execute(QStringLiteral("setfacl"),
                                       {QStringLiteral("-m"), QStringLiteral("u:65534:rw"), page})
                     == 0;

    BatchRun batch(jobsFor({page}, pairs({{"old", "new"}})));
    Runner runner;
    QVERIFY(runner.run(batch));

    QCOMPARE(readFile(page), QByteArray("<p>new</p>"));
    // getxattr writes the six bytes without an end mark. The zeros filled in here end the text for
    // the comparison.
    char value[32] = {};
    QCOMPARE(::getxattr(name.constData(), "user.origin", value, sizeof value), ssize_t(6));
    QCOMPARE(QByteArray(value), QByteArray("site-7"));
    struct stat info;
    QVERIFY(::stat(name.constData(), &info) == 0);
    QCOMPARE(info.st_mode & 0777, acl ? 0660u : 0640u); // an ACL's mask shows as group bits
    if (acl) {
        QProcess get;
        // Without the header and with numeric ids, so that the entry reads user:65534 whatever
        // that user is called on this machine.
        get.start(QStringLiteral("getfacl"), {QStringLiteral("-cn"), page});
        QVERIFY(get.waitForFinished());
        QVERIFY2(get.readAll().contains("user:65534:rw-"), "the ACL was not kept");
    }
}

void TestBatchRun::otherHardLinksAreNamed()
{
    QTemporaryDir dir;
    const QString page = dir.filePath(QStringLiteral("a.html"));
    const QString other = dir.filePath(QStringLiteral("copy.html"));
    QVERIFY(writeFile(page, "<p>old</p>"));
    // Two names for one file. The rename gives a.html a new file and leaves the old one under
    // copy.html, so the two part company. That cannot be seen from the outcome, which is
    // Rewritten, hence the separate hardLinked mark.
    QVERIFY(::link(QFile::encodeName(page).constData(), QFile::encodeName(other).constData()) == 0);

    BatchRun batch(jobsFor({page}, pairs({{"old", "new"}})));
    Runner runner;
    QVERIFY(runner.run(batch));

    QCOMPARE(batch.results().at(0).outcome, DocumentOutcome::Rewritten);
    QVERIFY(batch.results().at(0).hardLinked);
    QCOMPARE(readFile(page), QByteArray("<p>new</p>"));
    QCOMPARE(readFile(other), QByteArray("<p>old</p>"));
}

void TestBatchRun::linksStayWithinTheRoots_data()
{
    // The third column matters for targets outside the roots: out/o.html is refused when it is
    // false and rewritten when it is true, with the same roots named.
    QTest::addColumn<QString>("target"); // of site/link.html, below the fixture
    QTest::addColumn<bool>("named");     // the roots named: the site; else the listed folders
    QTest::addColumn<bool>("follow");
    QTest::addColumn<DocumentOutcome>("outcome");

    // The window names no roots: the folders of the pages it lists stand for them.
    QTest::newRow("listed folders, target inside")
        << "site/sub/t.html" << false << false << DocumentOutcome::Rewritten;
    QTest::newRow("listed folders, target outside")
        << "out/o.html" << false << false << DocumentOutcome::LinkOutside;
    QTest::newRow("named roots, target outside")
        << "out/o.html" << true << false << DocumentOutcome::LinkOutside;
    QTest::newRow("target outside, followed on purpose")
        << "out/o.html" << true << true << DocumentOutcome::Rewritten;
}

void TestBatchRun::linksStayWithinTheRoots()
{
    QFETCH(QString, target);
    QFETCH(bool, named);
    QFETCH(bool, follow);
    QFETCH(DocumentOutcome, outcome);
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("site/sub/t.html"), "<p>old</p>"));
    QVERIFY(writeFile(dir.filePath("out/o.html"), "<p>old</p>"));
    const QString link = dir.filePath("site/link.html");
    QVERIFY(QFile::link(dir.filePath(target), link));

    // The link is the second job. With no roots named, the folders that count are site/sub and
    // site. In the first row both jobs lead to the same file; the one that comes second finds
    // nothing left to replace and is still reported as Rewritten.
    BatchRun batch(jobsFor({dir.filePath("site/sub/t.html"), link}, pairs({{"old", "new"}})));
    if (named)
        batch.setRoots({dir.filePath("site")});
    batch.setFollowLinks(follow);
    Runner runner;
    QVERIFY(runner.run(batch));

    const BatchRun::Result &result = batch.results().at(1);
    QCOMPARE(result.outcome, outcome);
    const bool written = outcome == DocumentOutcome::Rewritten;
    if (!written)
        QCOMPARE(result.reason, QStringLiteral("符号链接指向站点之外，未修改"));
    // Written, it is reported under the file written; refused, as listed.
    QCOMPARE(batch.jobs().at(1).path,
             written ? QFileInfo(dir.filePath(target)).canonicalFilePath() : link);
    // The outside page may change in one row alone, where links are followed on purpose. In the
    // first row the outcome is Rewritten too, but what was written is site/sub/t.html, so both
    // conditions are needed.
    QCOMPARE(readFile(dir.filePath("out/o.html")),
             QByteArray(written && target.startsWith("out") ? "<p>new</p>" : "<p>old</p>"));
    QVERIFY(QFileInfo(link).isSymLink());
}

void TestBatchRun::reasonsSayWhatHappened()
{
    QTemporaryDir dir;
    const QString big = dir.filePath(QStringLiteral("big.html"));
    {
        // The braces close the file before the run looks at it. The size, 2^31 bytes, is one more
        // than the largest signed 32-bit number.
        QFile file(big);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(qint64(1) << 31)); // sparse: costs no disk
    }
    const QString folder = dir.filePath(QStringLiteral("folder.html"));
    // A folder whose name ends like a page: the name must not be enough to have it treated as one.
    QVERIFY(QDir().mkpath(folder));

    BatchRun batch(jobsFor({big, folder}, pairs({{"old", "new"}})));
    Runner runner;
    QVERIFY(runner.run(batch));

    QCOMPARE(batch.results().at(0).outcome, DocumentOutcome::TooLarge);
    QCOMPARE(documentOutcomeText(DocumentOutcome::TooLarge), QStringLiteral("文档过大"));
    QCOMPARE(batch.results().at(1).outcome, DocumentOutcome::NotRegular);
    QCOMPARE(QFileInfo(big).size(), qint64(1) << 31);
}

void TestBatchRun::onlyRegularFilesAreRead_data()
{
    QTest::addColumn<bool>("dryRun");
    QTest::newRow("run") << false;
    QTest::newRow("preview") << true;
}

void TestBatchRun::onlyRegularFilesAreRead()
{
    QFETCH(bool, dryRun);
    QTemporaryDir dir;
    const QString page = dir.filePath(QStringLiteral("a.html"));
    QVERIFY(writeFile(page, "<p>old</p>"));
    // Listed in the window or named on the command line: a plain read would wait for ever.
    const GuardedPipe pipe(dir.filePath(QStringLiteral("pipe.html")));
    QVERIFY(pipe.made());
    const QString folder = dir.filePath(QStringLiteral("folder.html"));
    QVERIFY(QDir().mkpath(folder));
    // A pipe, a device and a folder come first and the page last, so the page's outcome also shows
    // that the three refusals did not end or block the run.
    const QStringList paths{pipe.path(), QStringLiteral("/dev/null"), folder, page};
    BatchRun batch(jobsFor(paths, pairs({{"old", "new"}})));
    batch.setDryRun(dryRun);

    Runner runner;
    QVERIFY(runner.run(batch));

    for (int i = 0; i < 3; ++i) {
        QCOMPARE(batch.results().at(i).outcome, DocumentOutcome::NotRegular);
        QCOMPARE(batch.results().at(i).reason, QStringLiteral("不是普通文件"));
    }
    QCOMPARE(batch.results().at(3).outcome, DocumentOutcome::Rewritten);
    // The preview reports Rewritten as the run does; whether the file was really touched can be
    // told from its bytes alone.
    QCOMPARE(readFile(page), dryRun ? QByteArray("<p>old</p>") : QByteArray("<p>new</p>"));
    QVERIFY(!pipe.rescued());
    // A rename onto the pipe's name would have left a regular file there, so it must still exist
    // and still not be one.
    QVERIFY(QFileInfo(pipe.path()).exists() && !QFileInfo(pipe.path()).isFile());

    // The results window's diff reads the document through the same door.
    DocumentRewriter rewriter;
    QByteArray before;
    QByteArray after;
    StagedDocument info;
    QCOMPARE(rewriter.preview(pipe.path(), pairs({{"old", "new"}}), &before, &after, &info),
             DocumentOutcome::NotRegular);
    QVERIFY(!pipe.rescued());
}

void TestBatchRun::changedBeforeItsRenameIsLeftAsTheOtherWriterLeftIt_data()
{
    // Each row defeats a simpler check. An appended line changes the size, a replacement puts a
    // different file under the same name, and a touched time leaves every byte as it was.
    QTest::addColumn<QString>("change");
    QTest::newRow("a line appended") << "append";
    QTest::newRow("replaced by another file") << "replace";
    QTest::newRow("only its time touched") << "touch";
}

void TestBatchRun::changedBeforeItsRenameIsLeftAsTheOtherWriterLeftIt()
{
    QFETCH(QString, change);
    ScopedWorkDir dir; // the journal goes to the test's own folder
    const QByteArray before = "<p>old</p>\n";
    QStringList paths;
    for (const char *name : {"a.html", "b.html", "c.html"})
        paths << dir.doc(QLatin1String(name), before);
    const QString &b = paths.at(1);
    const QByteArray appended = "<p>added by another program</p>\n";
    const QByteArray other = "<p>another program's page</p>\n";
    // The access time comes first, then the modification time. The latter lies in January 1970,
    // before the page was written, so a check that asks whether the page has become newer would
    // miss the change.
    const timespec touched[2] = {{1000000, 0}, {1000000, 123456789}};

    auto journal = std::make_shared<Journal>();
    // The journal and the run are given the same list in the same order, so that an index means
    // the same page to both. It is begun before the run starts, since pages are recorded as they
    // are staged.
    QVERIFY(journal->begin(jobsFor(paths, pairs({{"old", "new"}}))));
    BatchRun batch(jobsFor(paths, pairs({{"old", "new"}})));
    batch.setJournal(journal);
    batch.setWorkerCount(1);
    QStringList batchOfB;
    QStringList problems;
    // After the batch's content sync and before its renames: another program's turn.
    batch.setCommitHook([&](const QStringList &, const QStringList &targets) {
        // The hook is called once per batch and the change must hit b alone. Targets are named by
        // their resolved paths, so the path is resolved here too before it is compared.
        if (!targets.contains(QFileInfo(b).canonicalFilePath()))
            return;
        // Kept to prove that the change took place: had b never come to the hook, the list would
        // be empty and the test would stop at its check.
        batchOfB = targets;
        const QByteArray name = QFile::encodeName(b);
        if (change == QLatin1String("append")) {
            QFile file(b);
            if (!file.open(QIODevice::Append) || file.write(appended) != appended.size())
                problems << QStringLiteral("append");
        } else if (change == QLatin1String("replace")) {
            // Written beside the page and renamed over it, as many editors save. The file the run
            // opened is then no longer the one under the name, and looking at the open descriptor
            // alone would not show it.
            const QString beside = b + QStringLiteral(".new");
            if (!writeFile(beside, other)
                || ::rename(QFile::encodeName(beside).constData(), name.constData()) != 0)
                problems << QStringLiteral("replace");
        } else if (::utimensat(AT_FDCWD, name.constData(), touched, 0) != 0) {
            problems << QStringLiteral("touch");
        }
    });

    Runner runner;
    QVERIFY(runner.run(batch));

    QCOMPARE(problems, QStringList());
    QVERIFY(!batchOfB.isEmpty());
    const BatchRun::Result &result = batch.results().at(1);
    QCOMPARE(result.outcome, DocumentOutcome::ChangedMeanwhile);
    QCOMPARE(result.reason, QStringLiteral("替换期间文档被其他程序修改，未替换"));
    if (change == QLatin1String("append")) {
        QCOMPARE(readFile(b), before + appended);
    } else if (change == QLatin1String("replace")) {
        QCOMPARE(readFile(b), other);
    } else {
        // The bytes are the same as before in this row, so the time has to be looked at as well:
        // it must still be what the other program set.
        QCOMPARE(readFile(b), before);
        struct stat info;
        QVERIFY(::stat(QFile::encodeName(b).constData(), &info) == 0);
        QCOMPARE(qint64(info.st_mtim.tv_sec), qint64(1000000));
    }
    for (int i : {0, 2}) {
        QCOMPARE(batch.results().at(i).outcome, DocumentOutcome::Rewritten);
        QCOMPARE(readFile(paths.at(i)), QByteArray("<p>new</p>\n"));
    }
    QCOMPARE(strayTemps(dir.path()), QStringList());

    // The run never put it in place: undoing the run leaves it alone and does not call it
    // edited since, and puts the others back.
    Undo undo(Undo::lastUndoable());
    // The calls build on each other: the record is loaded, then the pages are examined against it,
    // and after that the counts can be asked for and the old content put back. Two are restorable,
    // a and c, since b was never replaced.
    QVERIFY(undo.load());
    undo.examine();
    QCOMPARE(undo.modified(), QStringList());
    QCOMPARE(undo.restorable(), 2);
    undo.apply(false);
    QVERIFY(undo.finish());
    QCOMPARE(undo.failures(), QStringList());
    QCOMPARE(readFile(paths.at(0)), before);
    QCOMPARE(readFile(paths.at(2)), before);
    // After the undo, b still holds what the other program left. Writing the old text back would
    // have destroyed the appended line or the replacement.
    QCOMPARE(readFile(b), change == QLatin1String("append")    ? before + appended
                          : change == QLatin1String("replace") ? other
                                                               : before);
}

void TestBatchRun::fullDiskLeavesEveryDocumentWholeAndSaysSo()
{
    if (!runningAsRoot())
        QSKIP("mounting a tmpfs needs root");
    QTemporaryDir dir;
    const QString disk = dir.filePath(QStringLiteral("disk"));
    QVERIFY(QDir().mkpath(disk));
    if (QProcess::execute(QStringLiteral("mount"),
                          {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                           QStringLiteral("size=2m"), QStringLiteral("tmpfs"), disk})
        != 0)
        QSKIP("no tmpfs can be mounted here");
    struct Unmount
    {
        // Declared after the temporary folder and so destroyed before it: the disk is detached
        // before the folder that holds it is removed, also when a check returns early.
        QString disk;
        ~Unmount() { QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), disk}); }
    } unmount{disk};
    // 11 bytes times 20,000 is 220,000, which takes 54 blocks of 4 KiB, or 216 KiB. With newer in
    // place of old a line has 13 bytes, and 260,000 take 64 blocks, or 256 KiB.
    const QByteArray before = QByteArray("<p>old</p>\n").repeated(20000); // 220 KB
    QStringList paths;
    for (int i = 0; i < 6; ++i) {
        paths << disk + QStringLiteral("/%1.html").arg(i);
        QVERIFY(writeFile(paths.last(), before));
    }
    // Room for some of the new pages, not for all, however the run groups its renames: 360 KiB
    // holds one new page (256 KiB) at once, and put in place one by one, each takes 40 KiB more
    // than the old page (216 KiB) it frees, so the fourth finds no room. (Left room for two at
    // once, a slow machine's early renames made room for all.)
    QFile filler(disk + QStringLiteral("/filler"));
    QVERIFY(filler.open(QIODevice::WriteOnly));
    // 2,048 less 1,296 for the six pages less 360 leaves a filler of 392 KiB. Put in place one by
    // one, the pages find 360, 320, 280 and then 240 KiB free, and the last is less than the 256
    // needed.
    QVERIFY(filler.write(QByteArray(2 * 1024 * 1024 - 6 * 216 * 1024 - 360 * 1024, 'f')) > 0);
    filler.close();

    BatchRun batch(jobsFor(paths, pairs({{"old", "newer"}})));
    batch.setWorkerCount(1);
    Runner runner;
    QVERIFY(runner.run(batch));

    int full = 0;
    // How many pages get through is left open, since it depends on how the renames are grouped.
    // What must hold for each is that it is entirely new or entirely old, with an outcome that
    // says which.
    for (int i = 0; i < paths.size(); ++i) {
        const DocumentOutcome outcome = batch.results().at(i).outcome;
        const QByteArray content = readFile(paths.at(i));
        if (outcome == DocumentOutcome::Rewritten) {
            QCOMPARE(content, QByteArray("<p>newer</p>\n").repeated(20000));
        } else {
            QCOMPARE(outcome, DocumentOutcome::DiskFull);
            QCOMPARE(content, before);
            ++full;
        }
    }
    QVERIFY(full > 0);
    QCOMPARE(documentOutcomeText(DocumentOutcome::DiskFull), QStringLiteral("磁盘空间不足"));
    // The new page that did not fit has to be removed as well; its partial file would keep the
    // space taken.
    QCOMPARE(strayTemps(disk), QStringList());
}

void TestBatchRun::dryRunWritesNothingAndForetellsTheRun()
{
    QTemporaryDir dir;
    // One page for each case: a byte order mark with CR LF and a match, no match at all, matches
    // for both pairs, and bytes that are not valid UTF-8, since 0xB1 cannot begin a character
    // there.
    const QList<QByteArray> contents{"\xEF\xBB\xBF<p>old</p>\r\n", "<p>nothing here</p>\n",
                                     "<p>old old 旧</p>", "<p>\xB1\xEA</p>"};
    QStringList paths;
    for (int i = 0; i < contents.size(); ++i) {
        paths << dir.filePath(QStringLiteral("%1.html").arg(i));
        QVERIFY(writeFile(paths.last(), contents.at(i)));
        QFile file(paths.last());
        // Opened for reading and writing because WriteOnly alone would empty the page. The fixed
        // old time gives away any later write, even one that puts the same bytes back.
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime::fromSecsSinceEpoch(1000000),
                                 QFileDevice::FileModificationTime));
    }
    const PairList list = pairs({{"old", "new"}, {"旧", "新"}});
    BatchRun preview(jobsFor(paths, list));
    preview.setDryRun(true);

    Runner runner;
    QVERIFY(runner.run(preview));

    for (int i = 0; i < paths.size(); ++i) {
        QCOMPARE(readFile(paths.at(i)), contents.at(i));
        QCOMPARE(QFileInfo(paths.at(i)).lastModified().toSecsSinceEpoch(), qint64(1000000));
    }
    QCOMPARE(strayTemps(dir.path()), QStringList());
    // A copy, compared further down with the results of the real run.
    const QVector<BatchRun::Result> foretold = preview.results();
    QCOMPARE(foretold.at(3).outcome, DocumentOutcome::CharsetRefused);
    QCOMPARE(foretold.at(3).reason, QStringLiteral("无法识别编码"));
    QVERIFY(foretold.at(0).newHash != foretold.at(0).oldHash); // old, and CR LF, go
    // Equal hashes are how a page without a match can be told: its outcome in the real run is
    // Rewritten like that of the others.
    QCOMPARE(foretold.at(1).newHash, foretold.at(1).oldHash);

    BatchRun real(jobsFor(paths, list));
    // A fresh Runner, because the first has already counted a finished signal.
    Runner realRunner;
    QVERIFY(realRunner.run(real));
    // The fourth page is refused for its encoding and has no new content to compare. For the
    // others the foretold hash must fit both the bytes on disk and what the real run reports.
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(real.results().at(i).outcome, DocumentOutcome::Rewritten);
        QCOMPARE(ContentHash::of(readFile(paths.at(i))), foretold.at(i).newHash);
        QCOMPARE(real.results().at(i).newHash, foretold.at(i).newHash);
        QCOMPARE(real.results().at(i).newSize, QFileInfo(paths.at(i)).size());
    }
}

void TestBatchRun::fewFileDescriptorsAreEnough()
{
    // A desktop session often allows 1,024 open files; this allows 64, hard, so the run
    // cannot raise it. Lowering the hard limit is for good, hence a process of its own.
    RUN_AS_NOBODY_IF_ROOT();
    QTemporaryDir dir;
    QStringList paths;
    for (int i = 0; i < 600; ++i) {
        paths << dir.filePath(QStringLiteral("%1.html").arg(i));
        QVERIFY(writeFile(paths.last(), "<p>old</p>"));
    }
    // Soft and hard limit alike. A staged page keeps its old file open until the rename, so 600
    // pages cannot all be staged before the first ones are put in place; the run has to commit
    // early enough to get by with 64.
    const rlimit few{64, 64};
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &few), 0);
    BatchRun batch(jobsFor(paths, pairs({{"old", "new"}})));

    Runner runner;
    QVERIFY(runner.run(batch));

    for (int i = 0; i < paths.size(); ++i) {
        QCOMPARE(batch.results().at(i).outcome, DocumentOutcome::Rewritten);
        QCOMPARE(readFile(paths.at(i)), QByteArray("<p>new</p>"));
    }
}

void TestBatchRun::droppedStagedDocumentTakesItsFilesAlong_data()
{
    QTest::addColumn<bool>("streamed");
    QTest::newRow("whole page") << false;
    QTest::newRow("in pieces") << true;
}

// A staged document lost between its stage and its commit (an exception on the way) closes
// its descriptors and removes its temporary file.
void TestBatchRun::droppedStagedDocumentTakesItsFilesAlong()
{
    QFETCH(bool, streamed);
    QTemporaryDir dir;
    const QString page = dir.filePath("page.html");
    const QByteArray before = QByteArray("<p>old</p>\n").repeated(500);
    QFile file(page);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(before) == before.size());
    file.close();
    // Compared as a difference and never as a total, since the process has descriptors of its own
    // open, such as its standard streams.
    const auto openFiles = [] { return QDir("/proc/self/fd").entryList(QDir::Files).size(); };
    // Hidden files are included, or a temporary file whose name begins with a dot would escape the
    // count.
    const auto names = [&] { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden); };
    const int opened = openFiles();
    {
        DocumentRewriter rewriter;
        // With a limit of 0 this page is processed in pieces, with the largest possible number it
        // is taken whole; lastStreamed confirms below which way was used.
        rewriter.setStreaming(streamed ? 0 : std::numeric_limits<qint64>::max(), 64);
        std::vector<StagedDocument> batch;
        StagedDocument staged;
        QCOMPARE(rewriter.stage(page, DocumentRewriter::documentKey(page), pairs({{"old", "new"}}),
                                &staged),
                 DocumentOutcome::Rewritten);
        QCOMPARE(rewriter.lastStreamed(), streamed);
        // The move hands the descriptor and the temporary file to the element in the vector. The
        // checks after it would fail if the emptied object released them or if both held them.
        // Nothing is committed before the braces close, so cleaning up is left to the destructors.
        batch.push_back(std::move(staged));
        QCOMPARE(names().size(), 2);       // the page and its new content beside it
        QCOMPARE(openFiles(), opened + 1); // the old page, held until the rename
    }
    QCOMPARE(names(), QStringList{"page.html"});
    QCOMPARE(openFiles(), opened);
    QCOMPARE(readFile(page), before);
}

namespace {

// Keeps nothing and throws for one document at one step, as code that meets the unexpected
// would: while staging it, making its batch durable, after its batch's renames, or at the end.
class ThrowingRecorder : public RunRecorder
{
public:
    // The first three fail for the document given by throwAt; Finish happens once per run and
    // looks at no index.
    enum Step { Record, MakeDurable, Committed, Finish };
    ThrowingRecorder(int throwAt, Step step)
        : throwAt(throwAt)
        , step(step)
    {}
    // Made from the index alone, so two documents never share a name, and no lock is needed
    // because nothing shared is read. Document 2 gets .qlr-t2.
    QByteArray tempName(int index) const override { return ".qlr-t" + QByteArray::number(index); }
    Pack *newPack() override
    {
        // The recorder owns its packs, as the journal does; workers ask at once.
        std::lock_guard<std::mutex> lock(mutex);
        // Held through pointers so that a pack stays at its address when the vector grows: workers
        // keep the plain pointer they were given while others ask for theirs.
        packs.push_back(std::make_unique<Pack>());
        return packs.back().get();
    }
    Status record(Pack *, int index, const StagedDocument &staged) override
    {
        {
            // Which document a batch holds is known by its temporary file.
            std::lock_guard<std::mutex> lock(mutex);
            // Stored before the throw below, and under a lock in a block of its own that ends
            // before it. makeDurable needs the entry, since a staged document does not carry its
            // index.
            temps.insert(staged.temp, index);
        }
        if (step == Record && index == throwAt)
            throw std::runtime_error("unexpected");
        return Status();
    }
    Status makeDurable(const std::vector<StagedDocument> &batch) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Called before the batch's renames, so a throw here leaves every page of the batch as it
        // was. An unknown temporary name gives -1, which is no document's index.
        for (const StagedDocument &staged : batch) {
            if (step == MakeDurable && temps.value(staged.temp, -1) == throwAt)
                throw std::runtime_error("unexpected");
        }
        return Status();
    }
    void committed(const std::vector<std::pair<int, DocumentOutcome>> &outcomes) override
    {
        // The renames are done when this is called, so a throw can no longer undo the page, and
        // its outcome must stay Rewritten. Here the index comes with each outcome, and neither the
        // map nor the lock is needed.
        for (const auto &outcome : outcomes) {
            if (step == Committed && outcome.first == throwAt)
                throw std::runtime_error("unexpected");
        }
    }
    Status finish(bool) override
    {
        if (step == Finish)
            throw std::runtime_error("unexpected");
        return Status();
    }

private:
    // The index of the document in the list of jobs, not a count of calls.
    int throwAt;
    Step step;
    std::mutex mutex; // workers call at once
    std::vector<std::unique_ptr<Pack>> packs;
    QMap<QByteArray, int> temps;
};

} // namespace

void TestBatchRun::throwingEndsItsDocumentOnly_data()
{
    // The step is kept as a plain int, which Qt Test can store without a registered type, and is
    // turned back into a Step when the recorder is made.
    QTest::addColumn<int>("step");
    QTest::addColumn<bool>("replaced"); // the page it threw for is new
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("journalEnd");
    QTest::newRow("staging") << int(ThrowingRecorder::Record) << false
                             << QStringLiteral("处理时出错，未替换") << QString();
    QTest::newRow("before its batch's renames")
        << int(ThrowingRecorder::MakeDurable) << false << QStringLiteral("处理时出错：unexpected")
        << QString();
    QTest::newRow("after its batch's renames")
        << int(ThrowingRecorder::Committed) << true << QString() << QString();
    QTest::newRow("ending the journal") << int(ThrowingRecorder::Finish) << true << QString()
                                        << QStringLiteral("处理时出错：unexpected");
}

void TestBatchRun::throwingEndsItsDocumentOnly()
{
    QFETCH(int, step);
    QFETCH(bool, replaced);
    QFETCH(QString, reason);
    QFETCH(QString, journalEnd);
    QTemporaryDir dir;
    QStringList paths;
    for (int i = 0; i < 4; ++i) {
        paths << dir.filePath(QStringLiteral("p%1.html").arg(i));
        QVERIFY(writeFile(paths.last(), "<p>old</p>"));
    }
    BatchRun batch(jobsFor(paths, pairs({{"old", "new"}})));
    batch.setWorkerCount(2);
    // With batches of one, an error while a batch is made durable concerns a single page. In a
    // larger batch it would reach pages that shared it, and the others could not be expected to be
    // new.
    batch.setBatchSize(1);
    batch.setJournal(std::make_shared<ThrowingRecorder>(2, ThrowingRecorder::Step(step)));
    Runner runner;
    QVERIFY(runner.run(batch)); // the program goes on, and the run ends as runs end
    for (int i = 0; i < paths.size(); ++i) {
        // Pages 0, 1 and 3 must be new in every row. Page 2, the one thrown for, is new in the
        // rows where the throw comes after the renames.
        const bool fresh = i != 2 || replaced;
        const BatchRun::Result &result = batch.results().at(i);
        QCOMPARE(result.outcome, fresh ? DocumentOutcome::Rewritten : DocumentOutcome::Failed);
        QCOMPARE(readFile(paths.at(i)), QByteArray(fresh ? "<p>new</p>" : "<p>old</p>"));
    }
    if (!replaced)
        QCOMPARE(batch.results().at(2).reason, reason);
    // An error in ending the journal belongs to no page, so it is reported for the run as a whole;
    // in the other rows the text is empty.
    QCOMPARE(batch.journalEnded().text(), journalEnd);
    // As many files as pages means that no temporary file stayed behind, whatever its name and
    // also for the page that failed.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), paths.size());
}

void TestBatchRun::refusedPagesSayTheSystemsReason_data()
{
    QTest::addColumn<QString>("locked"); // what loses its permissions
    QTest::addColumn<DocumentOutcome>("outcome");
    QTest::addColumn<QString>("reason");
    // A rename asks for write permission on the folder and not on the page, so the system itself
    // would let this page be replaced. The refusal has to come from the run, which respects the
    // page's own permissions.
    QTest::newRow("read-only page")
        << "page" << DocumentOutcome::NotWritable << "无法写入（没有权限）";
    QTest::newRow("page in a read-only folder")
        << "folder" << DocumentOutcome::NotWritable << "无法写入（没有权限）";
    QTest::newRow("page nobody may read")
        << "reading" << DocumentOutcome::Unreadable << "无法读取（没有权限）";
}

void TestBatchRun::refusedPagesSayTheSystemsReason()
{
    RUN_AS_NOBODY_IF_ROOT(); // root reads and writes anything
    QFETCH(QString, locked);
    QFETCH(DocumentOutcome, outcome);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("site"));
    const QString page = folder + QStringLiteral("/page.html");
    const QString other = folder + QStringLiteral("/other.html");
    QVERIFY(writeFile(page, "<p>old</p>"));
    QVERIFY(writeFile(other, "<p>old</p>"));
    // Full rights for the owner, given back to the folder after the run.
    const auto open = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    if (locked == QLatin1String("page"))
        QVERIFY(QFile::setPermissions(page, QFile::ReadOwner));
    else if (locked == QLatin1String("reading"))
        QVERIFY(QFile::setPermissions(page, QFile::WriteOwner));
    else
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));

    BatchRun batch(jobsFor({page, other}, pairs({{"old", "new"}})));
    Runner runner;
    // The result is kept and judged only after the permissions are restored. A check that returned
    // at once would leave a folder that cannot be emptied, and the page could not be read back
    // further down.
    const bool ran = runner.run(batch);
    QVERIFY(QFile::setPermissions(folder, open));
    QVERIFY(QFile::setPermissions(page, QFile::ReadOwner | QFile::WriteOwner));
    QVERIFY(ran);

    // What the report and the command line print beside the page: why, not only that.
    QCOMPARE(batch.results().at(0).outcome, outcome);
    QCOMPARE(batch.results().at(0).reason, reason);
    QCOMPARE(readFile(page), QByteArray("<p>old</p>"));
    // The second page has its own permissions intact. It shares nothing but the folder, so it is
    // refused in that row alone.
    const DocumentOutcome second = locked == QLatin1String("folder") ? DocumentOutcome::NotWritable
                                                                     : DocumentOutcome::Rewritten;
    QCOMPARE(batch.results().at(1).outcome, second);
    QCOMPARE(strayTemps(dir.path()), QStringList());
}

void TestBatchRun::pagesTheJournalCannotKeepSayWhy()
{
    RUN_AS_NOBODY_IF_ROOT(); // root writes in any folder
    ScopedWorkDir dir;
    QStringList paths;
    for (const char *name : {"a.html", "b.html", "c.html"})
        paths << dir.doc(QLatin1String(name), "<p>old</p>");
    auto journal = std::make_shared<Journal>();
    // The journal must begin while its folder can still be written. The failure then comes when a
    // worker wants to create its pack, which is the case tested here.
    QVERIFY(journal->begin(jobsFor(paths, pairs({{"old", "new"}}))));
    // Begun, then its packs folder turns read-only: no page's old bytes can be kept.
    const QString packs = journal->folder() + QStringLiteral("/packs");
    QVERIFY(QFile::setPermissions(packs, QFile::ReadOwner | QFile::ExeOwner));

    BatchRun batch(jobsFor(paths, pairs({{"old", "new"}})));
    batch.setJournal(journal);
    Runner runner;
    const bool ran = runner.run(batch);
    // Restored before anything is judged, so that the test's folder can be removed even if the run
    // did not end well.
    QFile::setPermissions(packs, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QVERIFY(ran);

    for (int i = 0; i < paths.size(); ++i) {
        const BatchRun::Result &result = batch.results().at(i);
        QCOMPARE(result.outcome, DocumentOutcome::JournalFailed);
        // The pack the worker could not create, and the system's reason.
        QVERIFY2(result.reason.startsWith(QStringLiteral("无法写入撤销记录（%1/").arg(packs))
                     && result.reason.endsWith(QStringLiteral("）：没有权限")),
                 qPrintable(result.reason));
        // A page whose old content cannot be kept could not be undone, so it must not be replaced:
        // the failure in the journal has to stop the page before its rename.
        QCOMPARE(readFile(paths.at(i)), QByteArray("<p>old</p>"));
    }
    QCOMPARE(strayTemps(dir.path()), QStringList());
}

// Provides main with the application object that Runner's event loop needs. The moc output is
// included after it because the test class, with its Q_OBJECT, is declared in a source file and
// not in a header.
QTEST_MAIN(TestBatchRun)
#include "tst_batchrun.moc"
