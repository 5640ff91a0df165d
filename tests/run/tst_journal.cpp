// The run journal without a window: what is durable before a rename, one copy of identical
// pages, pruning, and an undo driven the way the command line drives it.
#include "run/batchrun.h"
#include "run/journal.h"
#include "run/undo.h"

#include "pairs.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <memory>

#include <sys/resource.h>

// Runs real batches of replacements with a journal attached, then inspects what the journal left
// on disk. Most tests go through runWithJournal, which starts the journal, runs the jobs to the
// end and reports success; the run folder is then read back with JournalRecord or handed to Undo.
// The pruning test instead builds run folders by hand, so that their size, plan and end are under
// its control. A ScopedWorkDir per test holds the documents.
class TestJournal : public QObject
{
    Q_OBJECT

private slots:
    void oldBytesAndEntriesAreDurableBeforeAnyRename();
    void identicalPagesKeepOneCopyAndUnchangedOnesNone();
    void pruneDropsTheOldestBeyondTheLimits_data();
    void pruneDropsTheOldestBeyondTheLimits();
    void undoWithoutAWindow();
    // Last: it lowers this process's file limit for good.
    void undoStaysWithinTheFileLimit();
};

namespace {

PairList oldToNew()
{
    return {qMakePair(QStringLiteral("old"), QStringLiteral("new"))};
}

// Returns true only if the journal could begin and no result differs from Rewritten. A page
// without a match must pass this check too, as the test with untouched.html relies on it.
bool runWithJournal(QVector<RunJob> jobs, const BatchRun::CommitHook &hook = {})
{
    auto journal = std::make_shared<Journal>();
    // The journal has to see the jobs before the next statement moves them into the run, after
    // which the vector can no longer be relied on.
    if (!journal->begin(jobs))
        return false;
    BatchRun run(std::move(jobs));
    run.setJournal(journal);
    run.setBatchSize(4);
    if (hook)
        run.setCommitHook(hook);
    run.start();
    run.wait();
    for (const BatchRun::Result &result : run.results()) {
        if (result.outcome != DocumentOutcome::Rewritten)
            return false;
    }
    return true;
}

// Cuts one document's old bytes out of a pack by offset and length, since a pack can hold more
// than one document. A failed open or seek gives an empty array, which shows up as a mismatch for
// the non-empty pages used here.
QByteArray keptBytes(const JournalRecord &record, const JournalEntry &entry)
{
    QFile pack(record.packPath(entry.pack));
    if (!pack.open(QIODevice::ReadOnly) || !pack.seek(entry.offset))
        return QByteArray();
    return pack.read(entry.oldSize);
}

} // namespace

void TestJournal::oldBytesAndEntriesAreDurableBeforeAnyRename()
{
    ScopedWorkDir dir;
    QStringList paths;
    for (int i = 0; i < 20; ++i) {
        paths << dir.filePath(QStringLiteral("docs/%1.html").arg(i));
        QVERIFY(writeFile(paths.last(), "old " + QByteArray::number(i)));
    }
    int batches = 0;
    // A QVERIFY inside the hook would leave only the lambda, not the test, so findings are
    // gathered here and checked after the run.
    QStringList problems;

    // At this point of every batch nothing is renamed yet: the journal must already hold
    // each document's entry and its old bytes as they still are on disk.
    const bool ok = runWithJournal(
        jobsFor(paths, oldToNew()), [&](const QStringList &, const QStringList &targets) {
            ++batches;
            // The record is loaded anew in every batch, because it must show what is on disk at
            // that moment and not what an earlier batch saw.
            JournalRecord record;
            if (!record.load(Journal::runFolders().value(0))) {
                problems << "journal unreadable";
                return;
            }
            for (const QString &target : targets) {
                // Entries store the target as encoded file name bytes, so the QString has to go
                // through QFile::encodeName before the two can be compared.
                auto entry = std::find_if(
                    record.entries.begin(), record.entries.end(),
                    [&](const JournalEntry &e) { return e.target == QFile::encodeName(target); });
                if (entry == record.entries.end())
                    problems << "no entry for " + target;
                else if (keptBytes(record, *entry) != readFile(target))
                    problems << "old bytes not kept for " + target;
            }
        });

    QVERIFY(ok);
    // Twenty documents in batches of four make five. The check also proves that the hook ran at
    // all; otherwise an empty problem list would mean nothing.
    QVERIFY(batches >= 5);
    QCOMPARE(problems, QStringList());
    QCOMPARE(readFile(paths.at(7)), QByteArray("new 7"));
}

void TestJournal::identicalPagesKeepOneCopyAndUnchangedOnesNone()
{
    ScopedWorkDir dir;
    const QByteArray footer = QByteArray("<div>old footer</div>\n").repeated(50);
    QStringList paths;
    for (int i = 0; i < 40; ++i) {
        paths << dir.filePath(QStringLiteral("docs/same%1.html").arg(i));
        QVERIFY(writeFile(paths.last(), footer));
    }
    paths << dir.filePath("docs/other.html") << dir.filePath("docs/untouched.html");
    QVERIFY(writeFile(paths.at(40), "old other"));
    QVERIFY(writeFile(paths.at(41), "nothing to replace"));

    QVERIFY(runWithJournal(jobsFor(paths, oldToNew())));

    JournalRecord record;
    QVERIFY(record.load(Journal::runFolders().value(0)));
    // Of the 42 pages, the 40 identical ones and other.html get an entry each; untouched.html gets
    // none because its bytes do not change.
    QCOMPARE(record.entries.size(), 41);
    QCOMPARE(record.endState, QStringLiteral("done"));
    qint64 kept = 0;
    for (const QFileInfo &pack : QDir(record.folder + "/packs").entryInfoList(QDir::Files))
        kept += pack.size();
    // The footer is 22 bytes repeated 50 times, so 1100, and "old other" adds 9: 1109 bytes in all
    // packs together. A copy per entry would come to 44009.
    QCOMPARE(kept, qint64(footer.size()) + 9);
}

void TestJournal::pruneDropsTheOldestBeyondTheLimits_data()
{
    QTest::addColumn<int>("runs");
    QTest::addColumn<QStringList>("unsettled"); // runs without an end
    QTest::addColumn<bool>("planned");          // whether that run got as far as its plan
    QTest::addColumn<int>("keepRuns");
    QTest::addColumn<int>("maxBytes");
    QTest::addColumn<QStringList>("left");

    // The byte limit is far above the 500 bytes of packs, so only the count decides: five runs
    // with three kept lose run0 and run1.
    QTest::newRow("run count") << 5 << QStringList() << true << 3 << 1000000
                               << QStringList{"run2", "run3", "run4"};
    // Each pack is 100 bytes. run4 and run3 make 200, and run2 would pass 250; the count of 20
    // plays no part.
    QTest::newRow("bytes") << 5 << QStringList() << true << 20 << 250
                           << QStringList{"run3", "run4"};
    // The one the next start offers to settle stays, outside the count.
    QTest::newRow("unsettled run stays")
        << 4 << QStringList{"run0"} << true << 2 << 1000000 << QStringList{"run0", "run2", "run3"};
    // run3 is the newest run without an end and stays outside the count. run4 and run2 fill the
    // two places, so run0 and run1 go although they have no end either.
    QTest::newRow("older unsettled runs count")
        << 5 << QStringList{"run0", "run1", "run3"} << true << 2 << 1000000
        << QStringList{"run2", "run3", "run4"};
    // Without a plan run0 gets no exemption, unlike in the row "unsettled run stays".
    QTest::newRow("run cut short before its plan goes")
        << 4 << QStringList{"run0"} << false << 2 << 1000000 << QStringList{"run2", "run3"};
}

void TestJournal::pruneDropsTheOldestBeyondTheLimits()
{
    QFETCH(int, runs);
    QFETCH(QStringList, unsettled);
    QFETCH(bool, planned);
    QFETCH(int, keepRuns);
    QFETCH(int, maxBytes);
    QFETCH(QStringList, left);
    ScopedWorkDir dir;
    // A higher number stands for a newer run in the expected results. With fewer than ten runs,
    // sorting by name gives the same order.
    for (int i = 0; i < runs; ++i) {
        const QString folder = Journal::root() + QStringLiteral("/run%1").arg(i);
        QVERIFY(writeFile(folder + "/packs/0", QByteArray(100, 'x')));
        const bool ended = !unsettled.contains(QStringLiteral("run%1").arg(i));
        // The planned column affects only runs without an end; ended ones get a plan in any case.
        if (planned || ended)
            QVERIFY(writeFile(folder + "/plan", QByteArray()));
        if (ended)
            QVERIFY(Journal::writeEndState(folder, Journal::kDone));
    }

    Journal::prune(keepRuns, maxBytes);

    QCOMPARE(QDir(Journal::root()).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name), left);
}

void TestJournal::undoWithoutAWindow()
{
    ScopedWorkDir dir;
    const QString a = dir.filePath("docs/a.html");
    const QString b = dir.filePath("docs/b.html");
    QVERIFY(writeFile(a, "x"));
    QVERIFY(writeFile(b, "x"));
    const PairList doubling{qMakePair(QStringLiteral("x"), QStringLiteral("xx"))};
    // Page a is listed twice, so its one x doubles to xx and then to xxxx. Undoing the two steps
    // in the wrong order could not lead back to x.
    QVERIFY(runWithJournal(jobsFor({a, b, a}, doubling)));
    QCOMPARE(readFile(a), QByteArray("xxxx"));
    QVERIFY(writeFile(b, "my own b"));

    const QString folder = Undo::lastUndoable();
    QCOMPARE(folder, Journal::runFolders().value(0));
    Undo undo(folder);
    QVERIFY(undo.load());
    // The order is load, examine, apply, finish. Here b has changed since the run, and it must end
    // up in modified() with its new text intact.
    undo.examine();
    undo.apply(false);
    QVERIFY(undo.finish());

    // Both listings of a are undone, the later first; b was edited since and stays.
    QCOMPARE(readFile(a), QByteArray("x"));
    QCOMPARE(readFile(b), QByteArray("my own b"));
    // Restored counts files, not listings: a had two entries but counts once.
    QCOMPARE(undo.restored(), 1);
    QCOMPARE(undo.modified(), QStringList{b});
    // Once finished, the run is no longer offered for undoing.
    QCOMPARE(Undo::lastUndoable(), QString());
}

void TestJournal::undoStaysWithinTheFileLimit()
{
    ScopedWorkDir dir;
    QStringList paths;
    for (int i = 0; i < 600; ++i) {
        paths << dir.doc(QStringLiteral("%1.html").arg(i), "old " + QByteArray::number(i));
    }
    QVERIFY(runWithJournal(jobsFor(paths, oldToNew())));

    // The command line undoes in a fresh process, which may hold few files at once.
    const rlimit few{64, 64};
    // Lowered only after the run, so the limit binds the undo alone. With 600 documents and 64
    // descriptors, an undo that kept a file open per document would run out. The hard limit drops
    // too, and an ordinary process cannot raise it again.
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &few), 0);
    Undo undo(Undo::lastUndoable());
    QVERIFY(undo.load());
    undo.examine();
    undo.apply(false);
    QVERIFY(undo.finish());

    QCOMPARE(undo.failures(), QStringList());
    QCOMPARE(undo.restored(), paths.size());
    // Every page carries its own number, so bytes restored from the wrong offset or to the wrong
    // page would be noticed.
    for (int i = 0; i < paths.size(); ++i)
        QCOMPARE(readFile(paths.at(i)), "old " + QByteArray::number(i));
}

QTEST_MAIN(TestJournal)
#include "tst_journal.moc"
