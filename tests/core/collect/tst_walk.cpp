// Tests of the folder walk behind the folder pickers.
#include "collect/walk.h"

#include "debuglog.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The tests build small trees in temporary folders, walk them and compare whole lists, so the
// order of the results is part of what is checked. Where it matters which folders were entered, a
// DebugLog collects the walk's "Entry Dir" lines for comparison.
class TestWalk : public QObject
{
    Q_OBJECT

private slots:
    void orderSuffixAndHiddenEntries_data();
    void orderSuffixAndHiddenEntries();
    void appendsToTheListEveryTime();
    void folderLinks_data();
    void folderLinks();
    void missingFolderAddsNothing();
    void unreadableFolderIsPassedOver();
    void whatCannotBeReadIsNamed();
    void linksPipesAndKeys();
    void documentsAtTheTopKeepTheirKey();
    void traceLinesFollowTheLoggingRules();
    void stoppedWalkEndsWithWhatItFound();
};

namespace {

// The quotes belong to the traced message, so the expected line has to carry them too.
QString entryLine(const QString &path)
{
    return QStringLiteral("Entry Dir \"%1\"").arg(path);
}

// Joins by plain concatenation, so a trailing slash in a name such as "locked/" survives. The
// walk's reports use that slash to tell a folder from a file.
QStringList under(const QString &root, const QStringList &names)
{
    QStringList paths;
    for (const QString &name : names)
        paths << root + QLatin1Char('/') + name;
    return paths;
}

QStringList entryLines(const QString &root, const QStringList &names)
{
    QStringList lines;
    for (const QString &path : under(root, names))
        lines << entryLine(path);
    return lines;
}

// b.html beside folder a/ (holding z.html) and D.html, plus the entries that must stay out.
void makeMixedTree(const QString &root)
{
    // Of these twelve files five are expected from a full walk. The others fail by the case of the
    // suffix, by another suffix, or by a leading dot on the file or on a folder above it.
    for (const char *name :
         {"a/z.html", "b.html", "B.HTML", "c/deeper/y.html", "D.html", "d.shtml", "e.txt", "k.htm",
          "x.html/inner.html", ".hid.html", ".secret/s.html", "c/.inner/h.html"})
        QVERIFY(writeFile(root + QLatin1Char('/') + QLatin1String(name), "<p>x</p>"));
}

// The list comes in by value and goes out as the result, so a caller can pass entries that are
// already there and see whether the walk keeps them.
QStringList walk(const QString &path, QStringList list, bool onlyRoot)
{
    walkHtmlFiles(path, &list, onlyRoot);
    return list;
}

} // namespace

void TestWalk::orderSuffixAndHiddenEntries_data()
{
    QTest::addColumn<bool>("onlyRoot");
    QTest::addColumn<QStringList>("documents");
    // The starting folder is absent from this column in each row, since a trace line is expected
    // only for folders below it.
    QTest::addColumn<QStringList>("entered");

    // A sub-folder's documents stand where its name sorts, case ignored; a folder named
    // like a document is entered, never listed.
    QTest::newRow("whole tree") << false
                                << QStringList{"a/z.html", "b.html", "c/deeper/y.html", "D.html",
                                               "x.html/inner.html"}
                                << QStringList{"a", "c", "c/deeper", "x.html"};
    QTest::newRow("only root") << true << QStringList{"b.html", "D.html"} << QStringList{};
}

void TestWalk::orderSuffixAndHiddenEntries()
{
    QFETCH(bool, onlyRoot);
    QFETCH(QStringList, documents);
    QFETCH(QStringList, entered);
    QTemporaryDir tree;
    makeMixedTree(tree.path());

    // Has to exist before the walk starts, or the lines of the first folders would be missed.
    DebugLog log(QStringLiteral("Entry Dir "));
    const QStringList found = walk(tree.path(), {}, onlyRoot);

    QCOMPARE(found, under(tree.path(), documents));
    QCOMPARE(log.lines(), entryLines(tree.path(), entered));
}

void TestWalk::appendsToTheListEveryTime()
{
    QTemporaryDir tree;
    QVERIFY(writeFile(tree.filePath("one.html"), "1"));
    QVERIFY(writeFile(tree.filePath("sub/two.html"), "2"));

    QStringList list = walk(tree.path(), {"kept"}, false);
    list = walk(tree.path(), list, false);

    const QStringList once = under(tree.path(), {"one.html", "sub/two.html"});
    // Walking the same tree twice lists its documents twice: 1 kept entry plus 2 and 2 makes 5.
    // Removing repeats is not this function's work.
    QCOMPARE(list, QStringList{"kept"} + once + once);
}

void TestWalk::folderLinks_data()
{
    // "name=target"; {root} and {outside} stand for the two fixture folders, in the documents
    // and folders entered too (names without one are below the root).
    QTest::addColumn<QStringList>("links");
    QTest::addColumn<bool>("follow");
    QTest::addColumn<QStringList>("documents");
    QTest::addColumn<QStringList>("entered");
    QTest::addColumn<QStringList>("outsideLinks");

    // Entering this link would lead back to the start without end. It leads nowhere outside the
    // root either, so it must not be reported as an outside link.
    QTest::newRow("link back to the root")
        << QStringList{"sub/up={root}"} << false << QStringList{"a.html", "sub/b.html"}
        << QStringList{"sub"} << QStringList();
    // A relative link target is resolved from the folder that holds the link, so "." makes
    // sub/self lead to sub.
    QTest::newRow("link to itself")
        << QStringList{"sub/self=."} << false << QStringList{"a.html", "sub/b.html"}
        << QStringList{"sub"} << QStringList();
    // Both links are reported with a trailing slash because they lead to folders.
    QTest::newRow("outside folder is left out, named")
        << QStringList{"ext={outside}", "more={outside}/n"} << false
        << QStringList{"a.html", "sub/b.html"} << QStringList{"sub"}
        << QStringList{"ext/", "more/"};
    // Followed on request, and walked under the folder's own path: what the run writes.
    QTest::newRow("outside folder followed on request, entered once")
        << QStringList{"ext={outside}", "more={outside}/n"} << true
        << QStringList{"a.html", "{outside}/n/p.html", "{outside}/o.html", "sub/b.html"}
        << QStringList{"{outside}", "{outside}/n", "sub"} << QStringList();
    // A second name of a folder inside the root is walked under the folder's own path, once.
    QTest::newRow("second name of a walked folder")
        << QStringList{"alias={root}/sub"} << false << QStringList{"a.html", "sub/b.html"}
        << QStringList{"sub"} << QStringList();
}

void TestWalk::folderLinks()
{
    QFETCH(QStringList, links);
    QFETCH(bool, follow);
    QFETCH(QStringList, documents);
    QFETCH(QStringList, entered);
    QFETCH(QStringList, outsideLinks);
    QTemporaryDir root;
    QTemporaryDir outside;
    QVERIFY(writeFile(root.filePath("a.html"), "a"));
    QVERIFY(writeFile(root.filePath("sub/b.html"), "b"));
    QVERIFY(writeFile(outside.filePath("o.html"), "o"));
    QVERIFY(writeFile(outside.filePath("n/p.html"), "p"));
    for (const QString &link : links) {
        // Splits at the first "=" only: the name is what stands before it, and the target keeps
        // any further "=" it may contain.
        const QString name = link.section(QLatin1Char('='), 0, 0);
        QString target = link.section(QLatin1Char('='), 1);
        target.replace(QLatin1String("{root}"), root.path());
        target.replace(QLatin1String("{outside}"), outside.path());
        QVERIFY2(QFile::link(target, root.filePath(name)), qPrintable(link));
    }
    // Turns the names of a data row into full paths, below the outside folder where the
    // placeholder says so and below the root otherwise.
    const auto placed = [&](const QStringList &names) {
        QStringList paths;
        // Taken by value because replace() changes the string in place.
        for (QString name : names) {
            if (name.startsWith(QLatin1String("{outside}")))
                paths << name.replace(QLatin1String("{outside}"), outside.path());
            else
                paths << root.filePath(name);
        }
        return paths;
    };

    DebugLog log(QStringLiteral("Entry Dir "));
    WalkResult found;
    WalkControl control;
    control.followLinks = follow;
    walkDocuments(root.path(), FileFilter(), false, &found, &control);

    QCOMPARE(found.paths, placed(documents));
    QStringList lines;
    for (const QString &path : placed(entered))
        lines << entryLine(path);
    QCOMPARE(log.lines(), lines);
    QCOMPARE(found.outsideLinks, placed(outsideLinks));
}

void TestWalk::missingFolderAddsNothing()
{
    QTemporaryDir root;
    QStringList found{"kept"};

    // Nothing creates "gone", so the walk starts at a path that does not exist and must leave the
    // list as it was.
    walkHtmlFiles(root.filePath("gone"), &found, false);

    QCOMPARE(found, QStringList{"kept"});
}

void TestWalk::unreadableFolderIsPassedOver()
{
    // Root can read a folder whatever its mode, so the test would prove nothing when run as root.
    RUN_AS_NOBODY_IF_ROOT();
    QTemporaryDir root;
    QVERIFY(writeFile(root.filePath("a/hidden.html"), "a"));
    QVERIFY(writeFile(root.filePath("b.html"), "b"));
    // Write permission alone takes away both listing the folder and reaching the files in it.
    QVERIFY(QFile::setPermissions(root.filePath("a"), QFile::WriteOwner));

    QStringList found;
    walkHtmlFiles(root.path(), &found, false);
    // Restored before the comparison: a failed QCOMPARE returns at once, and the temporary folder
    // could then not be emptied.
    QFile::setPermissions(root.filePath("a"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QCOMPARE(found, under(root.path(), {"b.html"}));
}

void TestWalk::whatCannotBeReadIsNamed()
{
    RUN_AS_NOBODY_IF_ROOT();
    QTemporaryDir root;
    QVERIFY(writeFile(root.filePath("b.html"), "b"));
    QVERIFY(writeFile(root.filePath("locked/hidden.html"), "a"));
    QVERIFY(writeFile(root.filePath("open/c.html"), "c"));
    // A pipe whose name fits the filter, placed beside a real document, so that the file type
    // alone decides.
    QCOMPARE(::mkfifo(QFile::encodeName(root.filePath("open/pipe.html")).constData(), 0644), 0);
    // A folder whose name is not UTF-8: never entered under another name, but named.
    const QByteArray badFolder = QFile::encodeName(root.path()) + "/gbk\xff";
    QCOMPARE(::mkdir(badFolder.constData(), 0755), 0);
    // Created through raw bytes because a QString cannot carry this name. Were the folder entered
    // after all, e.html would show up in the results.
    const int inside = ::open((badFolder + "/e.html").constData(), O_WRONLY | O_CREAT, 0644);
    QVERIFY(inside >= 0);
    ::close(inside);
    QVERIFY(QFile::setPermissions(root.filePath("locked"), QFile::WriteOwner));
    // Qt could not remove what it cannot name.
    const auto cleanUp = qScopeGuard([&] {
        // Runs on every way out, failed checks included. The guard is declared after root and so
        // is destroyed first, which lets the temporary folder remove a tree that is readable
        // again.
        QFile::setPermissions(root.filePath("locked"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        ::unlink((badFolder + "/e.html").constData());
        ::rmdir(badFolder.constData());
    });

    WalkResult found;
    walkDocuments(root.path(), FileFilter(), false, &found);
    WalkResult top;
    // Starting at the locked folder itself must report it in the same way as meeting it during a
    // walk, not end as an empty success.
    walkDocuments(root.filePath("locked"), FileFilter(), false, &top);

    QCOMPARE(found.paths, under(root.path(), {"b.html", "open/c.html"}));
    // The folder carries a slash and the pipe does not. hidden.html is not named, because the walk
    // cannot see into the folder.
    QCOMPARE(found.unreadable, under(root.path(), {"locked/", "open/pipe.html"}));
    // The byte that does not decode is written as a hex escape, so the user can still recognise
    // the folder.
    QCOMPARE(found.badNames, under(root.path(), {"gbk\\xFF/"}));
    QCOMPARE(top.paths, QStringList());
    QCOMPARE(top.unreadable, under(root.path(), {"locked/"}));
}

void TestWalk::linksPipesAndKeys()
{
    QTemporaryDir root;
    QTemporaryDir outside;
    QVERIFY(writeFile(root.filePath("a.html"), "a"));
    QVERIFY(writeFile(outside.filePath("o.html"), "o"));
    QVERIFY(QFile::link(root.filePath("a.html"), root.filePath("b.html")));
    QVERIFY(QFile::link(outside.filePath("o.html"), root.filePath("c.html")));
    QVERIFY(QFile::link(root.filePath("gone"), root.filePath("d.html")));
    QVERIFY(QFile::link(outside.path(), root.filePath("e")));
    // Reading a pipe would block the run for ever.
    QCOMPARE(::mkfifo(QFile::encodeName(root.filePath("f.html")).constData(), 0644), 0);
    QCOMPARE(::mkfifo(QFile::encodeName(root.filePath("g.txt")).constData(), 0644), 0);

    WalkResult found;
    // The added slash checks that a root given with one does not put a double slash into the
    // paths.
    walkDocuments(root.path() + "/", FileFilter(), false, &found);

    // A link inside the root is listed under what it leads to, one outside is named and left
    // out, a dangling one is no document and not counted as left out either. The pipe the
    // filter would take is no document, but named; the one it would not take is nothing the
    // user missed.
    const QString a = QFileInfo(root.filePath("a.html")).canonicalFilePath();
    QCOMPARE(found.paths, (QStringList{root.filePath("a.html"), a}));
    // A key is the canonical path, so a.html and the link to it share one although they are two
    // entries. Later removal of repeats rests on that.
    QCOMPARE(found.keys, (QStringList{a, a}));
    QCOMPARE(found.outsideLinks, under(root.path(), {"c.html", "e/"}));
    QCOMPARE(found.unreadable, under(root.path(), {"f.html"}));
    QVERIFY(found.skippedTypes.isEmpty());
    QVERIFY(found.badNames.isEmpty());
    QVERIFY(found.longPaths.isEmpty());
}

void TestWalk::documentsAtTheTopKeepTheirKey()
{
    // The process id keeps runs of this test side by side from using the same file in the shared
    // top folder.
    const QString name
        = QStringLiteral("qinglan-walk-%1.html").arg(QCoreApplication::applicationPid());
    const QString top = QStringLiteral("/") + name;
    if (!writeFile(top, "t"))
        QSKIP("needs a file of its own at the top of the tree, which only root may write");
    // The file lies outside any temporary folder, so it needs its own removal, also when a check
    // fails.
    const auto removeTop = qScopeGuard([&] { QFile::remove(top); });
    QTemporaryDir dir;
    QVERIFY(QFile::link(top, dir.filePath("link.html")));

    WalkResult found;
    collectItems({{top, false}, {dir.filePath("link.html"), false}}, FileFilter(), false, &found);
    // The exact name as the filter keeps out whatever else lies in "/", and true for only the root
    // keeps the walk from descending into the whole system.
    walkDocuments(QStringLiteral("/"), FileFilter(name), true, &found);

    // The same key whichever way the document came, so the list takes it once.
    QCOMPARE(found.keys, (QStringList{top, top, top}));
    // With nothing listed before, the first of the three entries stays and the two later ones with
    // the same key are dropped.
    QCOMPARE(dropListed({}, {}, &found), 2);
    QCOMPARE(found.paths, QStringList{top});
}

void TestWalk::traceLinesFollowTheLoggingRules()
{
    QTemporaryDir tree;
    makeMixedTree(tree.path());
    DebugLog log(QStringLiteral("Entry Dir "));

    QLoggingCategory::setFilterRules(QStringLiteral("qinglan.trace.debug=false"));
    walk(tree.path(), {}, false);
    // Taken before the second walk, so that lines traced after the rule is lifted cannot mix in.
    const QStringList whileOff = log.lines();
    // The rules hold for the whole process, so they are put back before any check can leave the
    // function.
    QLoggingCategory::setFilterRules(QString());
    walk(tree.path(), {}, false);

    QVERIFY(whileOff.isEmpty());
    QVERIFY(!log.lines().isEmpty());
}

void TestWalk::stoppedWalkEndsWithWhatItFound()
{
    QTemporaryDir dir;
    const QString root = dir.path();
    for (const char *name : {"a.html", "b.html", "sub/c.html", "sub/d.html", "z.html"})
        QVERIFY(writeFile(root + QLatin1Char('/') + QLatin1String(name), "x"));

    // Told of every document, stopped after the second: the walk goes no further, in this
    // folder or below it.
    std::atomic<bool> stop{false};
    QVector<int> counts;
    WalkControl control;
    control.stop = &stop;
    // The callback gets the running total, not a step of one. It sets the flag from inside the
    // walk, so the walk must look at the flag again after each document it reports.
    control.found = [&](int documents) {
        counts << documents;
        if (documents == 2)
            stop = true;
    };
    WalkResult result;
    collectItems({CollectItem{root, true}, CollectItem{root + "/z.html", false}}, FileFilter(),
                 false, &result, &control);
    // z.html was also given as an item of its own, but a stop covers the remaining items as well
    // as the rest of the folder.
    QCOMPARE(result.paths, under(root, {"a.html", "b.html"}));
    // Paths and keys are read side by side by index, so a stop must not leave one longer than the
    // other.
    QCOMPARE(result.keys.size(), result.paths.size());
    QCOMPARE(counts, (QVector<int>{1, 2}));

    // Not stopped, it counts every document it takes, files given alone included.
    stop = false;
    // The same control is used again with its stop pointer still set, so the flag and the counts
    // both have to start afresh.
    counts.clear();
    control.found = [&](int documents) { counts << documents; };
    WalkResult whole;
    collectItems({CollectItem{root, true}, CollectItem{root + "/z.html", false}}, FileFilter(),
                 false, &whole, &control);
    QCOMPARE(whole.paths,
             under(root, {"a.html", "b.html", "sub/c.html", "sub/d.html", "z.html", "z.html"}));
    // The folder yields five documents and z.html given alone is the sixth. Collecting counts and
    // keeps the repeat, which dropListed can remove afterwards.
    QCOMPARE(counts, (QVector<int>{1, 2, 3, 4, 5, 6}));
}

QTEST_MAIN(TestWalk)
#include "tst_walk.moc"
