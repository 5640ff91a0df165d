// The run journal without a window: what is durable before a rename, one copy of identical
// pages, pruning (also after runs killed mid-way), its modes, and an undo driven the way the
// command line drives it: what it refuses in a damaged journal, extended attributes.
#include "journal/journal.h"
#include "journal/prune.h"
#include "journal/runlock.h"
#include "journal/undo.h"
#include "rewrite/batchrun.h"
#include "rewrite/hash.h"

#include "pairs.h"
#include "testenv.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

class TestJournal : public QObject
{
    Q_OBJECT

private slots:
    void oldBytesAndEntriesAreDurableBeforeAnyRename();
    void identicalPagesKeepOneCopyAndUnchangedOnesNone();
    void pruneDropsTheOldestBeyondTheLimits_data();
    void pruneDropsTheOldestBeyondTheLimits();
    void pruneKeepsTheLastUndoAndNamesEveryOneLost_data();
    void pruneKeepsTheLastUndoAndNamesEveryOneLost();
    void limitsAreTheUsersSettings();
    void killedRunsDoNotPushFinishedRunsOut();
    void aRunUnderWayInAnotherProcessIsLeftAlone();
    void journalIsPrivateWhateverTheUmask();
    void damagedEntryIsRefused_data();
    void damagedEntryIsRefused();
    void damagedPlanOrManifestIsRefused_data();
    void damagedPlanOrManifestIsRefused();
    void undoThatCannotWriteSaysWhy();
    void undoPutsBackExactlyTheRecordedAttributes_data();
    void undoPutsBackExactlyTheRecordedAttributes();
    void undoWithoutAWindow();
    void planKeepsModeAndFoldersAndOlderPlansStillLoad();
    void olderRelativePlansStillUndo_data();
    void olderRelativePlansStillUndo();
    void aThrowingSliceEndsItselfOnly();
    void undoStreamsAPageGrownPast2GB();
    void anUnreadablePageKeepsTheRunUndoable();
    void plantedLinksAreNeverWritten_data();
    void plantedLinksAreNeverWritten();
    void unsafeJournalFoldersAreRefused_data();
    void unsafeJournalFoldersAreRefused();
    void undoTakesNoOwnerFromTheRecord_data();
    void undoTakesNoOwnerFromTheRecord();
    // Last: it lowers this process's file limit for good.
    void undoStaysWithinTheFileLimit();
};

namespace {

PairList oldToNew()
{
    return {qMakePair(QStringLiteral("old"), QStringLiteral("new"))};
}

bool runWithJournal(QVector<RunJob> jobs, const BatchRun::CommitHook &hook = {})
{
    // Room for it as every run makes it, old runs' undo taken without asking.
    Pruning::forNewRun(JournalLimits()).carryOut();
    auto journal = std::make_shared<Journal>();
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

// Undoes folder's run as the command line does: load, examine, apply, note it.
std::unique_ptr<Undo> undone(const QString &folder, const Undo::CommitHook &hook = {})
{
    auto undo = std::make_unique<Undo>(folder);
    if (hook)
        undo->setCommitHook(hook);
    if (!undo->load())
        return nullptr;
    undo->examine();
    undo->apply(false);
    return undo->finish() ? std::move(undo) : nullptr;
}

// The journal's folders and files that are not the owner's alone, with their modes.
QStringList notPrivate(const QString &root)
{
    QStringList found;
    QStringList paths{root};
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        paths << it.next();
    for (const QString &path : paths) {
        struct stat info;
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
            continue; // gone since the listing
        const mode_t wanted = S_ISDIR(info.st_mode) ? 0700 : 0600;
        if ((info.st_mode & 07777) != wanted)
            found << QStringLiteral("%1 %2").arg(path).arg(info.st_mode & 07777, 0, 8);
    }
    return found;
}

uint modeOf(const QString &path)
{
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

struct stat statOf(const QString &path)
{
    struct stat info = {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info;
}

// As root: this test's row again as nobody, whose journal lives under its own HOME; nothing
// as nobody.
void rerunRowAsNobody()
{
    if (!runningAsRoot())
        return;
    QString output;
    const QString row
        = QStringLiteral("%1:%2").arg(QTest::currentTestFunction(), QTest::currentDataTag());
    QVERIFY2(rerunAsNobody(row, &output) == 0, qPrintable(output));
}

// Replaces field number field of the manifest line of job index's entry.
bool editManifest(const QString &folder, int index, int field, const QByteArray &value)
{
    QFile manifest(folder + "/manifest");
    if (!manifest.open(QIODevice::ReadOnly))
        return false;
    QList<QByteArray> lines = manifest.readAll().split('\n');
    manifest.close();
    bool edited = false;
    for (QByteArray &line : lines) {
        QList<QByteArray> fields = line.split(' ');
        if (fields.value(0) != "D" || fields.value(1).toInt() != index || field >= fields.size())
            continue;
        if (value.isNull())
            fields.removeAt(field);
        else
            fields[field] = value;
        line = fields.join(' ');
        edited = true;
    }
    return edited && writeFile(folder + "/manifest", lines.join('\n'));
}

bool undoLast(Undo &undo)
{
    if (!undo.load())
        return false;
    undo.examine();
    undo.apply(false);
    return undo.finish().ok();
}

using Attributes = std::map<QByteArray, QByteArray>;

Attributes attributesOf(const QString &path)
{
    Attributes attributes;
    const QByteArray name = QFile::encodeName(path);
    char names[4096];
    const ssize_t size = ::llistxattr(name.constData(), names, sizeof names);
    for (ssize_t at = 0; at < size; at += ssize_t(qstrlen(names + at)) + 1) {
        char value[4096];
        const ssize_t got = ::lgetxattr(name.constData(), names + at, value, sizeof value);
        attributes[names + at] = got >= 0 ? QByteArray(value, int(got)) : QByteArray("?");
    }
    return attributes;
}

QByteArray describe(const Attributes &attributes)
{
    QByteArray text;
    for (const auto &attribute : attributes)
        text += attribute.first + '=' + attribute.second.toHex() + ' ';
    return text;
}

bool setfacl(const QStringList &arguments)
{
    return QProcess::execute("setfacl", arguments) == 0;
}

QByteArray keptBytes(const JournalRecord &record, const JournalEntry &entry)
{
    QFile pack(record.packPath(entry.pack));
    if (!pack.open(QIODevice::ReadOnly) || !pack.seek(entry.offset))
        return QByteArray();
    return pack.read(entry.oldSize);
}

// Starts this program as a child whose run over the pages in docs blocks before its first
// rename (runKilledChild); false if it never gets there.
bool startBlockedChild(QProcess *child, const QString &docs)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TST_JOURNAL_CHILD_DOCS", docs);
    child->setProcessEnvironment(env);
    child->start(QCoreApplication::applicationFilePath(), QStringList());
    if (!child->waitForStarted())
        return false;
    while (!child->readAllStandardOutput().contains("blocked")) {
        if (!child->waitForReadyRead(30000))
            return false;
    }
    return true;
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
    QStringList problems;

    // At this point of every batch nothing is renamed yet: the journal must already hold
    // each document's entry and its old bytes as they still are on disk.
    const bool ok = runWithJournal(
        jobsFor(paths, oldToNew()), [&](const QStringList &, const QStringList &targets) {
            ++batches;
            JournalRecord record;
            if (!record.load(Journal::runFolders().value(0))) {
                problems << "journal unreadable";
                return;
            }
            for (const QString &target : targets) {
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
    QCOMPARE(record.entries.size(), 41);
    QCOMPARE(record.endState, QStringLiteral("done"));
    qint64 kept = 0;
    for (const QFileInfo &pack : QDir(record.folder + "/packs").entryInfoList(QDir::Files))
        kept += pack.size();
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

    QTest::newRow("run count") << 5 << QStringList() << true << 3 << 1000000
                               << QStringList{"run2", "run3", "run4"};
    QTest::newRow("bytes") << 5 << QStringList() << true << 20 << 250
                           << QStringList{"run3", "run4"};
    // The one the next start offers to settle stays, outside the count.
    QTest::newRow("unsettled run stays")
        << 4 << QStringList{"run0"} << true << 2 << 1000000 << QStringList{"run0", "run2", "run3"};
    QTest::newRow("older unsettled runs count")
        << 5 << QStringList{"run0", "run1", "run3"} << true << 2 << 1000000
        << QStringList{"run2", "run3", "run4"};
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
    for (int i = 0; i < runs; ++i) {
        const QString folder = Journal::root() + QStringLiteral("/run%1").arg(i);
        QVERIFY(writeFile(folder + "/packs/0", QByteArray(100, 'x')));
        const bool ended = !unsettled.contains(QStringLiteral("run%1").arg(i));
        if (planned || ended)
            QVERIFY(writeFile(folder + "/plan", QByteArray()));
        if (ended)
            QVERIFY(Journal::writeEndState(folder, Journal::kDone));
    }

    Pruning::of(keepRuns, maxBytes).carryOut();

    QCOMPARE(QDir(Journal::root()).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name), left);
}

// Real runs, as the front ends weigh them before a new one: sizes in KB of each run's page,
// oldest first.
void TestJournal::pruneKeepsTheLastUndoAndNamesEveryOneLost_data()
{
    QTest::addColumn<QVector<int>>("kilobytes");
    QTest::addColumn<QVector<int>>("undoneBefore"); // runs undone before the pruning
    QTest::addColumn<int>("keepRuns");
    QTest::addColumn<int>("maxKilobytes");
    QTest::addColumn<QVector<int>>("going");
    QTest::addColumn<QVector<int>>("lost"); // of those, the ones named as losing their undo

    QTest::newRow("count: the oldest named") << QVector<int>{1, 1, 1} << QVector<int>{} << 2 << 1024
                                             << QVector<int>{0} << QVector<int>{0};
    QTest::newRow("an undone run goes unnamed") << QVector<int>{1, 1, 1} << QVector<int>{0} << 2
                                                << 1024 << QVector<int>{0} << QVector<int>{};
    QTest::newRow("the newest run over the byte limit stays, the others go")
        << QVector<int>{1, 1, 64} << QVector<int>{} << 20 << 32 << QVector<int>{0, 1}
        << QVector<int>{0, 1};
    QTest::newRow("the only run, over the limit, stays")
        << QVector<int>{64} << QVector<int>{} << 0 << 32 << QVector<int>{} << QVector<int>{};
    QTest::newRow("the big run goes once a later one is there")
        << QVector<int>{64, 1} << QVector<int>{} << 20 << 32 << QVector<int>{0} << QVector<int>{0};
    QTest::newRow("with the newest undone, the last undo left stays")
        << QVector<int>{1, 64, 1} << QVector<int>{2} << 20 << 32 << QVector<int>{0, 2}
        << QVector<int>{0};
}

void TestJournal::pruneKeepsTheLastUndoAndNamesEveryOneLost()
{
    QFETCH(QVector<int>, kilobytes);
    QFETCH(QVector<int>, undoneBefore);
    QFETCH(int, keepRuns);
    QFETCH(int, maxKilobytes);
    QFETCH(QVector<int>, going);
    QFETCH(QVector<int>, lost);
    ScopedWorkDir dir;
    for (int i = 0; i < kilobytes.size(); ++i) {
        // Text of that size that one pair changes throughout, so the journal keeps all of it.
        const QString page = dir.doc(QStringLiteral("%1.html").arg(i),
                                     QByteArray(kilobytes.at(i) * 1024, 'o') + "old");
        QVERIFY(runWithJournal(jobsFor({page}, oldToNew())));
    }
    const QStringList runs = Journal::runFolders();
    QCOMPARE(runs.size(), kilobytes.size());
    for (int i : undoneBefore)
        QVERIFY(undone(runs.at(i)));

    const Pruning pruning = Pruning::of(keepRuns, qint64(maxKilobytes) * 1024);

    QStringList expected;
    for (int i : going)
        expected << runs.at(i);
    QCOMPARE(pruning.folders(), expected);
    QStringList named;
    for (const RunSummary &run : pruning.undoable())
        named << run.folder;
    expected.clear();
    for (int i : lost)
        expected << runs.at(i);
    QCOMPARE(named, expected);
    QCOMPARE(pruning.losesUndo(), !lost.isEmpty());
    QCOMPARE(pruning.notice().isEmpty(), lost.isEmpty());
    // Nothing goes until it is carried out, and then exactly those.
    QCOMPARE(Journal::runFolders(), runs);
    pruning.carryOut();
    for (const QString &folder : pruning.folders())
        QVERIFY(!Journal::runFolders().contains(folder));
    QCOMPARE(Journal::runFolders().size(), runs.size() - going.size());
}

// The window writes them, the command line reads the same file; what is not a sane setting
// of ours is not believed.
void TestJournal::limitsAreTheUsersSettings()
{
    ScopedWorkDir dir;
    QCOMPARE(JournalLimits::load().runs, 20);
    QCOMPARE(JournalLimits::load().bytes(), qint64(1) << 30);
    JournalLimits limits;
    limits.runs = 3;
    limits.megabytes = 5;
    QVERIFY(limits.save());
    QCOMPARE(JournalLimits::load().runs, 3);
    QCOMPARE(JournalLimits::load().bytes(), qint64(5) << 20);
    QCOMPARE(Pruning::forNewRun(JournalLimits::load()).limits().text(),
             QStringLiteral("撤销记录保留最近 3 次替换、最多 5 MB"));
    QVERIFY(notPrivate(Journal::root()).isEmpty());

    QVERIFY(writeFile(JournalLimits::path(), "[limits]\nruns=0\nmegabytes=-4\n"));
    QCOMPARE(JournalLimits::load().runs, 20);
    QCOMPARE(JournalLimits::load().megabytes, 1024);
    // A link in its place is not followed.
    QVERIFY(writeFile(dir.filePath("elsewhere.ini"), "[limits]\nruns=2\n"));
    QVERIFY(QFile::remove(JournalLimits::path()));
    QVERIFY(QFile::link(dir.filePath("elsewhere.ini"), JournalLimits::path()));
    QCOMPARE(JournalLimits::load().runs, 20);
}

void TestJournal::killedRunsDoNotPushFinishedRunsOut()
{
    ScopedWorkDir dir;
    QStringList killedPages;
    for (int i = 0; i < 3; ++i)
        killedPages << dir.doc(QStringLiteral("killed/%1.html").arg(i), "old");

    // Each child blocks its run before the first rename and is killed there.
    for (int k = 0; k < 25; ++k) {
        QProcess child;
        QVERIFY2(startBlockedChild(&child, dir.filePath("docs/killed")),
                 "the child's run never got to its renames");
        ::kill(pid_t(child.processId()), SIGKILL);
        QVERIFY(child.waitForFinished());
    }
    const QString lastKilled = Journal::runFolders().value(Journal::runFolders().size() - 1);
    for (const QString &page : qAsConst(killedPages))
        QCOMPARE(readFile(page), QByteArray("old"));

    const QString page = dir.doc("page.html", "v0;");
    for (int k = 1; k <= 25; ++k) {
        const PairList next{
            qMakePair(QStringLiteral("v%1;").arg(k - 1), QStringLiteral("v%1;").arg(k))};
        QVERIFY(runWithJournal(jobsFor({page}, next)));
    }
    QCOMPARE(readFile(page), QByteArray("v25;"));

    // The newest killed run is still there to be settled; the older ones made room.
    {
        InterruptedRun interrupted;
        QVERIFY(interrupted.find());
        QCOMPARE(interrupted.folder(), lastKilled);
    }
    QCOMPARE(Journal::runFolders().size(), 21);
    // Twenty finished runs, undone one after another.
    for (int k = 0; k < 20; ++k) {
        Undo undo(Undo::lastUndoable());
        QVERIFY(undoLast(undo));
        QCOMPARE(undo.restored(), 1);
    }
    QCOMPARE(readFile(page), QByteArray("v5;"));
    QCOMPARE(Undo::lastUndoable(), QString());

    // Settled, the killed run that put nothing in place is no undo step and goes.
    {
        InterruptedRun interrupted;
        QVERIFY(interrupted.find());
        QVERIFY(interrupted.settle());
    }
    QCOMPARE(Undo::lastUndoable(), QString());
    Pruning::of(20, qint64(1) << 30).carryOut();
    QCOMPARE(Journal::runFolders().size(), 20);
    QVERIFY(!Journal::runFolders().contains(lastKilled));
}

// A run's folder lock, taken without QLockFile, is seen held by every reader (the pruning's
// and QLockFile's in undo) while its process lives, and given up when it is killed.
void TestJournal::aRunUnderWayInAnotherProcessIsLeftAlone()
{
    ScopedWorkDir dir;
    const QString page = dir.doc("blocked/a.html", "old");
    QProcess child;
    QVERIFY2(startBlockedChild(&child, dir.filePath("docs/blocked")),
             "the child's run never got to its renames");
    const QString running = Journal::runFolders().value(0);
    QVERIFY(!running.isEmpty());

    Pruning::of(0, 0).carryOut();
    QCOMPARE(Journal::runFolders(), QStringList{running});
    {
        InterruptedRun interrupted;
        QVERIFY(!interrupted.find());
    }

    ::kill(pid_t(child.processId()), SIGKILL);
    QVERIFY(child.waitForFinished());
    InterruptedRun interrupted;
    QVERIFY(interrupted.find());
    QCOMPARE(interrupted.folder(), running);
    QCOMPARE(readFile(page), QByteArray("old"));
}

void TestJournal::journalIsPrivateWhateverTheUmask()
{
    ScopedWorkDir dir;
    const QString a = dir.doc("a.html", "old a");
    QStringList underWay;
    const mode_t previous = ::umask(0);
    // While the run holds its lock and before its rename: folders, plan, manifest, pack, lock.
    const bool ran
        = runWithJournal(jobsFor({a}, oldToNew()), [&](const QStringList &, const QStringList &) {
              underWay << notPrivate(Journal::root());
              if (!QFileInfo::exists(Journal::runFolders().value(0) + "/lock"))
                  underWay << "no lock file";
          });
    Undo undo(Undo::lastUndoable());
    const bool undone = undoLast(undo);
    ::umask(previous);

    QVERIFY(ran);
    QVERIFY(undone);
    QCOMPARE(underWay, QStringList());
    // Afterwards: its end and undone marks too.
    QVERIFY(QFileInfo::exists(Journal::runFolders().value(0) + "/undone"));
    QCOMPARE(notPrivate(Journal::root()), QStringList());
    QCOMPARE(readFile(a), QByteArray("old a"));
}

void TestJournal::damagedEntryIsRefused_data()
{
    QTest::addColumn<int>("field");     // of a's manifest line
    QTest::addColumn<QString>("value"); // "OUTSIDE" and "B" stand for those files' paths

    QTest::newRow("target outside the run") << 11 << "OUTSIDE";
    QTest::newRow("target another page of the run") << 11 << "B";
    QTest::newRow("set-user-ID mode") << 5 << "4755";
    QTest::newRow("file type in the mode") << 5 << "100644";
    // Undo streams old bytes of any size: a size or hash the pack does not bear out is caught
    // as the bytes pass, before anything is renamed.
    QTest::newRow("old size past its pack") << 2 << "4294967301";
    QTest::newRow("old bytes not the recorded ones") << 3 << "0123456789abcdef0123456789abcdef";
}

void TestJournal::damagedEntryIsRefused()
{
    QFETCH(int, field);
    QFETCH(QString, value);
    ScopedWorkDir dir;
    const QString a = dir.doc("a.html", "old x");
    const QString b = dir.doc("b.html", "old x");
    // Holds what a and b hold after the run: its hash matches theirs.
    const QString outside = dir.filePath("outside.html");
    QVERIFY(writeFile(outside, "new x"));
    QVERIFY(runWithJournal(jobsFor({a, b}, oldToNew())));
    const QString folder = Journal::runFolders().value(0);
    value.replace("OUTSIDE", outside).replace("B", b);
    QVERIFY(editManifest(folder, 0, field, QFile::encodeName(value).toPercentEncoding("/")));

    Undo undo(Undo::lastUndoable());
    QVERIFY(undoLast(undo));

    QCOMPARE(undo.failures(), QStringList{a + "（撤销记录已损坏）"});
    QCOMPARE(undo.restored(), 1);
    QCOMPARE(readFile(b), QByteArray("old x"));
    QCOMPARE(readFile(a), QByteArray("new x"));
    QCOMPARE(modeOf(a), 0644u);
    QCOMPARE(readFile(outside), QByteArray("new x"));
    QCOMPARE(modeOf(outside), 0644u);
    QCOMPARE(strayTemps(dir.path()), QStringList());
}

// What a damaged plan or manifest line says is not believed: no count sizes memory before the
// bytes are there, and no entry sends undo to a place that cannot be; a size is only a length
// to stream (the pack bears it out or undo refuses the page, see damagedEntryIsRefused).
void TestJournal::damagedPlanOrManifestIsRefused_data()
{
    QTest::addColumn<QByteArray>("plan");
    QTest::addColumn<QByteArray>("manifest");
    QTest::addColumn<bool>("loads");
    QTest::addColumn<int>("entries");

    const auto plan = [](quint32 lists, qint32 jobs, qint32 mode, const PairFlags &flags = {}) {
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_5_12);
        out << QByteArray("QLJ1") << QByteArray("abcd") << lists;
        for (quint32 i = 0; i < qMin(lists, 1u); ++i)
            out << PairList{{"old", "new"}};
        out << jobs;
        for (qint32 i = 0; i < qMin(jobs, 1); ++i)
            out << QString("/site/a.html") << qint32(0);
        out << QVector<PairFlags>{flags} << false << mode << QStringList{"/site"} << false;
        return bytes;
    };
    const auto line = [](const char *size, const char *pack, const char *offset) {
        return QByteArray("D 0 ") + size + " 0123 4567 644 0 0 " + pack + ' ' + offset
               + " %2Fsite%2F.qlr-abcd-0 %2Fsite%2Fa.html -\n";
    };
    const QByteArray good = plan(1, 1, 1);
    QTest::newRow("sound") << good << line("5", "0", "0") << true << 1;
    QTest::newRow("plan: more pair lists than bytes")
        << plan(0x7FFFFFFF, 0, 1) << QByteArray() << false << 0;
    QTest::newRow("plan: more jobs than bytes")
        << plan(1, 0x7FFFFFFF, 1) << QByteArray() << false << 0;
    QTest::newRow("plan: options for two pairs of one")
        << plan(1, 1, 1, PairFlags{0, 2}) << QByteArray() << false << 0;
    QTest::newRow("plan: no such mode") << plan(1, 1, 7) << QByteArray() << false << 0;
    QTest::newRow("size past 4 GB") << good << line("4294967301", "0", "0") << true << 1;
    QTest::newRow("negative size") << good << line("-1", "0", "0") << true << 0;
    QTest::newRow("negative pack") << good << line("5", "-1", "0") << true << 0;
    QTest::newRow("negative offset") << good << line("5", "0", "-3") << true << 0;
}

void TestJournal::damagedPlanOrManifestIsRefused()
{
    QFETCH(QByteArray, plan);
    QFETCH(QByteArray, manifest);
    QFETCH(bool, loads);
    QFETCH(int, entries);
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("plan"), plan));
    QVERIFY(writeFile(dir.filePath("manifest"), manifest));

    JournalRecord record;
    QCOMPARE(record.load(dir.path()), loads);

    QCOMPARE(record.entries.size(), entries);
}

void TestJournal::undoThatCannotWriteSaysWhy()
{
    RUN_AS_NOBODY_IF_ROOT(); // root writes in any folder
    ScopedWorkDir dir;
    const QString a = dir.doc("locked/a.html", "old a");
    const QString b = dir.doc("b.html", "old b");
    QVERIFY(runWithJournal(jobsFor({a, b}, oldToNew())));
    // The old bytes have nowhere to go beside a.
    const QString locked = QFileInfo(a).absolutePath();
    QVERIFY(QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner));

    Undo undo(Undo::lastUndoable());
    QVERIFY(undo.load());
    undo.examine();
    undo.apply(false);
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QCOMPARE(undo.failures(), QStringList{a + "（无法写入（没有权限））"});
    QCOMPARE(undo.restored(), 1);
    QCOMPARE(readFile(a), QByteArray("new a"));
    QCOMPARE(readFile(b), QByteArray("old b"));
}

void TestJournal::undoPutsBackExactlyTheRecordedAttributes_data()
{
    QTest::addColumn<QString>("page");  // what the page has before the run
    QTest::addColumn<QString>("since"); // what changes after the run

    QTest::newRow("ACL and user attribute, both changed since") << "acl+user"
                                                                << "page";
    QTest::newRow("plain page, default ACL on its folder since") << "plain"
                                                                 << "folder";
    QTest::newRow("journal from before attributes were kept") << "acl+user"
                                                              << "old journal";
}

void TestJournal::undoPutsBackExactlyTheRecordedAttributes()
{
    QFETCH(QString, page);
    QFETCH(QString, since);
    ScopedWorkDir dir;
    const QString a = dir.doc("pages/a.html", "old a");
    const QByteArray name = QFile::encodeName(a);
    if (::setxattr(name.constData(), "user.origin", "kept", 4, 0) != 0)
        QSKIP(qPrintable("the test folder's file system refuses user extended attributes: "
                         + QString::fromLocal8Bit(std::strerror(errno))));
    if (page == QLatin1String("plain"))
        QCOMPARE(::removexattr(name.constData(), "user.origin"), 0);
    else
        QVERIFY(setfacl({"-m", "u:65534:rw", a}));
    QVERIFY(QFile::setPermissions(a, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                         | QFileDevice::ReadGroup | QFileDevice::WriteGroup));
    const Attributes before = attributesOf(a);
    const uint modeBefore = modeOf(a);
    QCOMPARE(before.count("system.posix_acl_access"), size_t(page != QLatin1String("plain")));

    QVERIFY(runWithJournal(jobsFor({a}, oldToNew())));
    QCOMPARE(describe(attributesOf(a)), describe(before)); // the run kept them

    if (since == QLatin1String("folder")) {
        // Files made there now get an ACL the old page never had.
        QVERIFY(setfacl({"-d", "-m", "u:65534:rwx", dir.filePath("docs/pages")}));
    } else {
        QCOMPARE(::setxattr(name.constData(), "user.added", "since", 5, 0), 0);
        QCOMPARE(::setxattr(name.constData(), "user.origin", "changed", 7, 0), 0);
        QVERIFY(setfacl({"-m", "u:65534:r,g::---", a}));
    }
    if (since == QLatin1String("old journal"))
        QVERIFY(editManifest(Journal::runFolders().value(0), 0, 12, QByteArray()));
    QVERIFY(describe(attributesOf(a)) != describe(before) || since == QLatin1String("folder"));

    Undo undo(Undo::lastUndoable());
    QVERIFY(undoLast(undo));

    QCOMPARE(undo.restored(), 1);
    QCOMPARE(readFile(a), QByteArray("old a"));
    QCOMPARE(modeOf(a), modeBefore);
    // An old journal knows no attributes; undo still puts the page back as it always did.
    if (since != QLatin1String("old journal"))
        QCOMPARE(describe(attributesOf(a)), describe(before));
}

void TestJournal::undoWithoutAWindow()
{
    ScopedWorkDir dir;
    const QString a = dir.filePath("docs/a.html");
    const QString b = dir.filePath("docs/b.html");
    QVERIFY(writeFile(a, "x"));
    QVERIFY(writeFile(b, "x"));
    const PairList doubling{qMakePair(QStringLiteral("x"), QStringLiteral("xx"))};
    QVERIFY(runWithJournal(jobsFor({a, b, a}, doubling)));
    QCOMPARE(readFile(a), QByteArray("xxxx"));
    QVERIFY(writeFile(b, "my own b"));

    const QString folder = Undo::lastUndoable();
    QCOMPARE(folder, Journal::runFolders().value(0));
    Undo undo(folder);
    QVERIFY(undo.load());
    undo.examine();
    undo.apply(false);
    QVERIFY(undo.finish());

    // Both listings of a are undone, the later first; b was edited since and stays.
    QCOMPARE(readFile(a), QByteArray("x"));
    QCOMPARE(readFile(b), QByteArray("my own b"));
    QCOMPARE(undo.restored(), 1);
    QCOMPARE(undo.modified(), QStringList{b});
    // Not undone as a whole: b is still the run's to undo once it holds what the run wrote.
    QCOMPARE(Undo::lastUndoable(), folder);
    QVERIFY(RunState::of(folder).partlyUndone);
    QVERIFY(writeFile(b, "xx"));
    const auto again = undone(folder);
    QVERIFY(again);
    QCOMPARE(again->restored(), 1);
    QCOMPARE(readFile(b), QByteArray("x"));
    QCOMPARE(Undo::lastUndoable(), QString());
    QVERIFY(RunState::of(folder).undone);
}

void TestJournal::olderRelativePlansStillUndo_data()
{
    QTest::addColumn<bool>("topOnlyRelative"); // as a command line given "site" wrote them
    QTest::addColumn<bool>("withFolders");     // plans from before the history have none
    QTest::newRow("top pages relative, folders kept") << true << true;
    QTest::newRow("every page relative, folders kept") << false << true;
    QTest::newRow("every page relative, no folders") << false << false;
}

void TestJournal::olderRelativePlansStillUndo()
{
    QFETCH(bool, topOnlyRelative);
    QFETCH(bool, withFolders);
    ScopedWorkDir dir;
    const QStringList names{"site/a.html", "site/news/b.html"};
    QStringList paths;
    for (const QString &name : names) {
        paths << dir.filePath(name);
        QVERIFY(writeFile(paths.last(), "<p>old</p>"));
    }
    QVERIFY(runWithJournal(jobsFor(paths, oldToNew())));
    const QString folder = Journal::runFolders().value(0);
    JournalRecord record;
    QVERIFY(record.load(folder));

    // The plan as older versions wrote it for a run started in dir: no working folder.
    QStringList planned;
    for (int i = 0; i < names.size(); ++i)
        planned << (i == 0 || !topOnlyRelative ? names.at(i) : paths.at(i));
    QFile plan(folder + "/plan");
    QVERIFY(plan.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QDataStream out(&plan);
    out.setVersion(QDataStream::Qt_5_12);
    out << QByteArray("QLJ1") << record.tag << QVector<PairList>{oldToNew()}
        << qint32(planned.size());
    for (const QString &path : qAsConst(planned))
        out << path << qint32(0);
    out << QVector<PairFlags>{PairFlags()} << false;
    if (withFolders)
        out << qint32(1) << Journal::foldersOf(jobsFor(planned, oldToNew())) << false;
    plan.close();

    // Undone from another folder: every page comes back.
    QVERIFY(QDir().mkpath(dir.filePath("elsewhere")));
    QVERIFY(QDir::setCurrent(dir.filePath("elsewhere")));
    QVERIFY(record.load(folder));
    QCOMPARE(record.jobs.at(0).path, paths.at(0));
    const auto undo = undone(folder);
    QVERIFY(undo);
    QCOMPARE(undo->failures(), QStringList());
    QCOMPARE(undo->restored(), 2);
    for (const QString &path : qAsConst(paths))
        QCOMPARE(readFile(path), QByteArray("<p>old</p>"));
    QVERIFY(RunState::of(folder).undone);
}

void TestJournal::aThrowingSliceEndsItselfOnly()
{
    ScopedWorkDir dir;
    QStringList paths;
    for (int i = 0; i < 200; ++i)
        paths << dir.doc(QStringLiteral("%1.html").arg(i), "old " + QByteArray::number(i));
    QVERIFY(runWithJournal(jobsFor(paths, oldToNew())));
    const QString folder = Undo::lastUndoable();

    // The last page is in the last slice, never the one the calling thread runs.
    const auto undo = undone(folder, [&paths](const QStringList &targets) {
        if (targets.contains(QFileInfo(paths.last()).canonicalFilePath()))
            throw std::runtime_error("unexpected");
    });
    QVERIFY(undo);
    QVERIFY2(undo->failures().contains(paths.last() + QStringLiteral("（处理时出错：unexpected）")),
             qPrintable(undo->failures().join('\n')));
    QVERIFY(undo->restored() > 0);
    QVERIFY(undo->restored() < paths.size());
    QCOMPARE(readFile(paths.last()), "new " + QByteArray::number(199));
    QCOMPARE(readFile(paths.first()), QByteArray("old 0"));
    QVERIFY(RunState::of(folder).partlyUndone);

    // Still undoable for the rest: a second undo brings every page back.
    QCOMPARE(Undo::lastUndoable(), folder);
    const auto again = undone(folder);
    QVERIFY(again);
    QCOMPARE(again->failures(), QStringList());
    QCOMPARE(undo->restored() + again->restored(), paths.size());
    for (int i = 0; i < paths.size(); ++i)
        QCOMPARE(readFile(paths.at(i)), "old " + QByteArray::number(i));
    QVERIFY(RunState::of(folder).undone);
}

// A page the run made larger than 2 GB (sparse here, so the test costs no disk) is read by undo
// a piece at a time, known by the hash the run recorded, and put back exactly. The journal is
// written through its own recorder, as BatchRun drives it, for a page that grew after it was
// read: a real run that writes 2 GB is bench work (README, 2 GB pages).
void TestJournal::undoStreamsAPageGrownPast2GB()
{
    ScopedWorkDir dir;
    QByteArray old;
    for (int i = 0; old.size() < 3 << 20; ++i) // more than one of undo's pieces
        old += "<p>old line " + QByteArray::number(i) + "</p>\n";
    const QString page = dir.doc("big.html", old);
    const qint64 grown = (qint64(1) << 31) + 4096 + 7;
    if (QStorageInfo(dir.path()).bytesAvailable() < (qint64(1) << 30))
        QSKIP("less than 1 GB free for a sparse 2 GB page");

    // What the run wrote beside the page: past 2 GB, hashed as it was written.
    const QString written = dir.filePath("docs/.qlr-grown");
    {
        QFile grow(written);
        QVERIFY(grow.open(QIODevice::WriteOnly) && grow.resize(grown - 7) && grow.seek(grown - 7));
        QCOMPARE(grow.write("</html>"), qint64(7));
    }
    struct stat info;
    QCOMPARE(::stat(QFile::encodeName(written).constData(), &info), 0);
    if (info.st_blocks * 512 > (qint64(1) << 30))
        QSKIP("this file system keeps no sparse files");
    ContentHash hash;
    QFile bytes(written);
    QVERIFY(bytes.open(QIODevice::ReadOnly));
    QByteArray piece(4 << 20, Qt::Uninitialized);
    for (qint64 n; (n = bytes.read(piece.data(), piece.size())) > 0;)
        hash.add(piece.constData(), n);

    auto journal = std::make_shared<Journal>();
    QVERIFY(journal->begin(jobsFor({page}, oldToNew())));
    StagedDocument staged;
    staged.target = QFile::encodeName(page);
    staged.temp = QFile::encodeName(written);
    staged.oldFd.reset(::open(staged.target.constData(), O_RDONLY | O_CLOEXEC));
    staged.oldSize = old.size();
    staged.oldHash = ContentHash::of(old);
    staged.newHash = hash.hex();
    QVERIFY(journal->record(journal->newPack(), 0, staged));
    QCOMPARE(::rename(staged.temp.constData(), staged.target.constData()), 0);
    journal->committed({{0, DocumentOutcome::Rewritten}});
    QVERIFY(journal->finish(false));
    journal.reset();

    const QString folder = Undo::lastUndoable();
    const auto undo = undone(folder);
    QVERIFY(undo);
    QCOMPARE(undo->failures(), QStringList());
    QCOMPARE(undo->modified(), QStringList());
    QCOMPARE(undo->restored(), 1);
    QCOMPARE(readFile(page), old);
    QVERIFY(RunState::of(folder).undone);
}

// A page undo cannot read is no page edited since: it is named with why, and the run is not
// marked undone, so a later undo puts it back.
void TestJournal::anUnreadablePageKeepsTheRunUndoable()
{
    RUN_AS_NOBODY_IF_ROOT(); // root reads any page
    ScopedWorkDir dir;
    const QString a = dir.doc("a.html", "old a");
    const QString b = dir.doc("b.html", "old b");
    QVERIFY(runWithJournal(jobsFor({a, b}, oldToNew())));
    const QString folder = Undo::lastUndoable();
    QVERIFY(QFile::setPermissions(a, QFileDevice::WriteOwner));

    const auto first = undone(folder);
    QVERIFY(first);
    QCOMPARE(first->failures(), QStringList{a + QStringLiteral("（无法读取（没有权限））")});
    QCOMPARE(first->modified(), QStringList());
    QCOMPARE(first->restored(), 1);
    QVERIFY(!RunState::of(folder).undone);
    QCOMPARE(Undo::lastUndoable(), folder);

    QVERIFY(QFile::setPermissions(a, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    const auto again = undone(folder);
    QVERIFY(again);
    QCOMPARE(again->failures(), QStringList());
    QCOMPARE(again->restored(), 1);
    QCOMPARE(readFile(a), QByteArray("old a"));
    QCOMPARE(readFile(b), QByteArray("old b"));
    QVERIFY(RunState::of(folder).undone);
}

void TestJournal::planKeepsModeAndFoldersAndOlderPlansStillLoad()
{
    ScopedWorkDir dir;
    const QStringList paths{dir.filePath("site/a.html"), dir.filePath("site/news/b.html"),
                            dir.filePath("site2/c.html"), dir.filePath("site-x/d.html")};
    const QStringList top{dir.filePath("site"), dir.filePath("site-x"), dir.filePath("site2")};
    Journal journal;
    QVERIFY(journal.begin(jobsFor(paths, oldToNew()), 2));
    // Read while under way: a run that recorded nothing leaves no folder once finished.
    JournalRecord record;
    QVERIFY(record.load(journal.folder()));
    QCOMPARE(record.mode, 2);
    QCOMPARE(record.folders, top);
    QVERIFY(journal.finish(false));

    // A plan from before the history: no mode, no folders; the folders come from the paths.
    const QString old = Journal::root() + "/20200101-000000000-abcd";
    QVERIFY(QDir().mkpath(old));
    QFile plan(old + "/plan");
    QVERIFY(plan.open(QIODevice::WriteOnly));
    QDataStream out(&plan);
    out.setVersion(QDataStream::Qt_5_12);
    out << QByteArray("QLJ1") << QByteArray("abcd") << QVector<PairList>{oldToNew()}
        << qint32(paths.size());
    for (const QString &path : paths)
        out << path << qint32(0);
    out << QVector<PairFlags>{PairFlags()};
    plan.close();
    QVERIFY(writeFile(old + "/manifest", QByteArray()));
    QVERIFY(record.load(old));
    QCOMPARE(record.mode, 0);
    QCOMPARE(record.folders, top);
    QCOMPARE(record.jobs.size(), paths.size());
    QCOMPARE(record.jobs.first().pairs, oldToNew());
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
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &few), 0);
    Undo undo(Undo::lastUndoable());
    QVERIFY(undo.load());
    undo.examine();
    undo.apply(false);
    QVERIFY(undo.finish());

    QCOMPARE(undo.failures(), QStringList());
    QCOMPARE(undo.restored(), paths.size());
    for (int i = 0; i < paths.size(); ++i)
        QCOMPARE(readFile(paths.at(i)), "old " + QByteArray::number(i));
}

// The child: runs ("old" → "new") over a folder's pages and blocks before the first rename
// until it is killed.
int runKilledChild(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QStringList paths;
    QDirIterator it(qEnvironmentVariable("TST_JOURNAL_CHILD_DOCS"), {"*.html"}, QDir::Files);
    while (it.hasNext())
        paths << it.next();
    runWithJournal(jobsFor(paths, oldToNew()), [](const QStringList &, const QStringList &) {
        std::fputs("blocked\n", stdout);
        std::fflush(stdout);
        for (;;)
            ::pause();
    });
    return 1;
}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet("TST_JOURNAL_CHILD_DOCS"))
        return runKilledChild(argc, argv);
    QCoreApplication app(argc, argv); // as QTEST_MAIN makes it for a test without a window
    TestJournal test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
void TestJournal::plantedLinksAreNeverWritten_data()
{
    QTest::addColumn<QStringList>("planted"); // names in the run's folder, each a link outside
    QTest::addColumn<int>("restored");

    QTest::newRow("undoing.new: no page is touched") << QStringList{"undoing.new"} << 0;
    QTest::newRow("undone.new: the pages come back, the mark is refused")
        << QStringList{"undone.new"} << 1;
    QTest::newRow("both") << QStringList{"undoing.new", "undone.new"} << 0;
}

void TestJournal::plantedLinksAreNeverWritten()
{
    QFETCH(QStringList, planted);
    QFETCH(int, restored);
    {
        ScopedWorkDir dir;
        const QString a = dir.doc("a.html", "old a");
        QVERIFY(runWithJournal(jobsFor({a}, oldToNew())));
        const QString folder = Journal::runFolders().value(0);
        QStringList targets;
        for (const QString &name : qAsConst(planted)) {
            targets << dir.filePath("outside-" + name);
            QVERIFY(writeFile(targets.last(), "outside"));
            QVERIFY(QFile::setPermissions(targets.last(), QFileDevice::ReadOwner
                                                              | QFileDevice::WriteOwner
                                                              | QFileDevice::ReadOther));
            QVERIFY(QFile::link(targets.last(), folder + '/' + name));
        }

        Undo undo(folder);
        QVERIFY(undo.load());
        undo.examine();
        undo.apply(false);
        const Status noted = undo.finish();

        QCOMPARE(undo.restored(), restored);
        QCOMPARE(readFile(a), QByteArray(restored ? "old a" : "new a"));
        // Refused with words, the links left as they are, what they point to untouched.
        const QString said = undo.failures().join('\n') + noted.text();
        QVERIFY2(said.contains(Journal::unexpectedFileText()), qPrintable(said));
        for (int i = 0; i < planted.size(); ++i) {
            QVERIFY(QFileInfo(folder + '/' + planted.at(i)).isSymLink());
            QCOMPARE(readFile(targets.at(i)), QByteArray("outside"));
            QCOMPARE(modeOf(targets.at(i)), 0604u);
        }
        // Once they are gone the run undoes as any run.
        for (const QString &name : qAsConst(planted))
            QVERIFY(QFile::remove(folder + '/' + name));
        Undo again(folder);
        QVERIFY(undoLast(again));
        QCOMPARE(readFile(a), QByteArray("old a"));
    }
    rerunRowAsNobody();
}

void TestJournal::unsafeJournalFoldersAreRefused_data()
{
    QTest::addColumn<QString>("folder"); // "root" (the journal's) or "data" (the one above)
    QTest::addColumn<QString>("change"); // what happens to it after the first run
    QTest::addColumn<bool>("refused");

    QTest::newRow("made under umask 000: the user's alone, runs") << "root"
                                                                  << "umask" << false;
    QTest::newRow("root writable by its group") << "root"
                                                << "0770" << true;
    QTest::newRow("root writable by others") << "root"
                                             << "0703" << true;
    QTest::newRow("data folder writable by others") << "data"
                                                    << "0777" << true;
    QTest::newRow("root a link to a private folder") << "root"
                                                     << "link" << true;
    QTest::newRow("root another user's") << "root"
                                         << "nobody" << true;
}

void TestJournal::unsafeJournalFoldersAreRefused()
{
    QFETCH(QString, folder);
    QFETCH(QString, change);
    QFETCH(bool, refused);
    if (change == QLatin1String("nobody") && !runningAsRoot())
        return; // nobody cannot give a folder away: run as root only
    {
        ScopedWorkDir dir;
        const QString a = dir.doc("a.html", "old a");
        QDir(QFileInfo(Journal::root()).path()).removeRecursively();
        const mode_t previous = ::umask(change == QLatin1String("umask") ? 0 : 022);
        const bool ran = runWithJournal(jobsFor({a}, oldToNew()));
        ::umask(previous);
        QVERIFY(ran);
        const QString path
            = folder == QLatin1String("root") ? Journal::root() : QFileInfo(Journal::root()).path();
        QCOMPARE(statOf(path).st_mode & 07777, 0700u);
        const QString aside = path + "-aside";
        if (change == QLatin1String("link")) {
            QVERIFY(QDir().rename(path, aside));
            QVERIFY(QFile::link(aside, path));
        } else if (change == QLatin1String("nobody")) {
            QCOMPARE(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        } else if (change != QLatin1String("umask")) {
            QCOMPARE(::chmod(QFile::encodeName(path).constData(), change.toUInt(nullptr, 8)), 0);
        }
        const auto restore = qScopeGuard([&] {
            if (QFileInfo(path).isSymLink()) {
                QFile::remove(path);
                QDir().rename(aside, path);
            }
            ::chown(QFile::encodeName(path).constData(), ::geteuid(), ::getegid());
            ::chmod(QFile::encodeName(path).constData(), 0700);
        });

        // Neither a run nor an undo gets the lock, and the words name the folder; a journal
        // begun anyway records nothing.
        RunLock lock;
        QCOMPARE(!lock.tryLock(), refused);
        Journal journal;
        QCOMPARE(!journal.begin(jobsFor({a}, oldToNew())), refused);
        if (refused) {
            QCOMPARE(lock.refusalText(), Journal::unsafeFolderText(path));
            QCOMPARE(Journal::runFolders().size(), 1);
        }
    }
    if (change != QLatin1String("nobody"))
        rerunRowAsNobody();
}

void TestJournal::undoTakesNoOwnerFromTheRecord_data()
{
    QTest::addColumn<int>("field"); // of the page's manifest line, -1 for none
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("foreignRun"); // the run's folder is another user's
    QTest::addColumn<uint>("mode");       // the page's mode after the undo

    QTest::newRow("a foreign owner and 0666 in the record: owner and mode kept")
        << 6 << QByteArray("65534") << false << 0640u;
    QTest::newRow("a foreign group in the record: group kept")
        << 7 << QByteArray("65534") << false << 0640u;
    QTest::newRow("the record agrees on owner and group: its mode comes back")
        << -1 << QByteArray() << false << 0644u;
    QTest::newRow("a run folder of another user: not undone at all")
        << -1 << QByteArray() << true << 0640u;
}

void TestJournal::undoTakesNoOwnerFromTheRecord()
{
    QFETCH(int, field);
    QFETCH(QByteArray, value);
    QFETCH(bool, foreignRun);
    QFETCH(uint, mode);
    if (!runningAsRoot())
        QSKIP("only root can give a page to another user");
    ScopedWorkDir dir;
    const QString a = dir.doc("a.html", "old a");
    QCOMPARE(::chmod(QFile::encodeName(a).constData(), 0644), 0);
    QVERIFY(runWithJournal(jobsFor({a}, oldToNew())));
    const QString folder = Journal::runFolders().value(0);
    // As another user could plant it, were the journal's folders not the user's alone.
    if (field >= 0) {
        QVERIFY(editManifest(folder, 0, field, value));
        QVERIFY(editManifest(folder, 0, 5, "666"));
    }
    if (foreignRun)
        QCOMPARE(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
    QCOMPARE(::chmod(QFile::encodeName(a).constData(), 0640), 0); // since the run

    Undo undo(folder);
    const bool undone = undoLast(undo);

    QCOMPARE(undone, !foreignRun);
    QCOMPARE(readFile(a), QByteArray(foreignRun ? "new a" : "old a"));
    const struct stat page = statOf(a);
    QCOMPARE(page.st_uid, uid_t(0));
    QCOMPARE(page.st_gid, gid_t(0));
    QCOMPARE(page.st_mode & 07777, mode);
}

#include "tst_journal.moc"
