// Tests of drag and drop: which drags are welcome, and what a drop of files and folders lists.
#include "widget.h"

#include "driver.h"
#include "tables.h"
#include "testenv.h"
#include "testwindow.h"

#include <QLabel>
#include <QScopeGuard>
#include <QTabWidget>
#include <QTableWidget>
#include <QtTest>

#include <sys/stat.h>

// Drops files, folders and URLs on the window and compares whether the drop was accepted, which
// documents are listed and what the summary line says. Acceptance hangs on the first URL, while
// the summary accounts for the whole drop. Tests of real folders build a small site and write the
// option files before a TestWindow opens on that folder. Their expected counts follow from the
// files makeSite writes.
class TestDrop : public QObject
{
    Q_OBJECT

private slots:
    void acceptsOnlyWhenFirstNameEndsInHtml_data();
    void acceptsOnlyWhenFirstNameEndsInHtml();
    void dropJoinsTheListOfTheCurrentMode();
    void dropAddsEveryUrlOnce();
    void folderDrops_data();
    void folderDrops();
    void repeatedFolderDropsListEachDocumentOnce();
    void remoteUrlIsCountedNotListed();
    void whatCannotBeReadIsNamedUnderTheList();
};

namespace {

// The files every folder-drop case starts from.
void makeSite(const QString &root)
{
    // Four files lie directly in site and two more in sub. Their differing endings let the summary
    // count skipped types apart, so a name added here alters the counts expected below.
    for (const char *name : {"site/a.html", "site/b.htm", "site/B.HTML", "site/notes.txt",
                             "site/sub/c.html", "site/sub/d.shtml", "other/e.html", "loose.txt"})
        QVERIFY(writeFile(root + QLatin1Char('/') + QLatin1String(name), "<p>x</p>"));
}

// Joins as plain text, so a trailing slash in a name reaches the window unchanged.
QStringList under(const QString &root, const QStringList &names)
{
    QStringList paths;
    for (const QString &name : names)
        paths << root + QLatin1Char('/') + name;
    return paths;
}

} // namespace

void TestDrop::acceptsOnlyWhenFirstNameEndsInHtml_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("html") << QStringList{"page.html"} << true;
    // What counts is that the name ends in "html", not that its extension is .html: b.shtml passes
    // and, below, page.htm does not.
    QTest::newRow("shtml") << QStringList{"b.shtml"} << true;
    QTest::newRow("xhtml") << QStringList{"x.xhtml"} << true;
    // The comparison minds case, and a fitting second name does not help.
    QTest::newRow("upper case") << QStringList{"index.HTML", "a.html"} << false;
    QTest::newRow("htm") << QStringList{"page.htm", "a.html"} << false;
    QTest::newRow("only the first counts") << QStringList{"a.html", "notes.txt"} << true;
    QTest::newRow("no urls") << QStringList{} << false;
}

void TestDrop::acceptsOnlyWhenFirstNameEndsInHtml()
{
    QFETCH(QStringList, names);
    QFETCH(bool, accepted);
    TestWindow win;
    QStringList paths;
    for (const QString &name : names)
        paths << win.dir.filePath(name);

    QCOMPARE(dropFiles(win.w, paths), accepted);

    QCOMPARE(win.ui.list1->rowCount(), accepted ? names.size() : 0);
}

void TestDrop::dropJoinsTheListOfTheCurrentMode()
{
    TestWindow win;
    // The keyword view shown does not matter.
    win.ui.views->setCurrentIndex(1);

    QVERIFY(dropFiles(win.w, {win.dir.filePath("a/page.html")}));
    win.ui.modes->setCurrentIndex(1);
    QVERIFY(dropFiles(win.w, {win.dir.filePath("b/other.html")}));

    QCOMPARE(columnTexts(win.ui.list1, 0), QStringList{"page.html"});
    // Mode 2 shows its documents as matrix columns after the keyword column. page.html is not
    // among them, so the first drop reached one list only.
    QCOMPARE(headerTexts(win.ui.matrix), (QStringList{"关键字", "other.html"}));
}

void TestDrop::dropAddsEveryUrlOnce()
{
    TestWindow win;

    // Dropped files are taken whatever they name, as long as the first one ends in "html".
    QVERIFY(dropFiles(win.w, {win.dir.filePath("a.html"), win.dir.filePath("notes.txt"),
                              win.dir.filePath("sub")}));
    QVERIFY(dropFiles(win.w, {win.dir.filePath("a.html")}));

    // sub is a plain row because this test creates no folder of that name; an existing folder
    // would be searched for files.
    QCOMPARE(columnTexts(win.ui.list1, 0), (QStringList{"a.html", "notes.txt", "sub"}));
    QCOMPARE(win.ui.summary1->text(), QStringLiteral("共 3 个文档；本次加入 0 个，1 个已在列表中"));
}

void TestDrop::folderDrops_data()
{
    QTest::addColumn<int>("mode");
    // The mode's stored options, as INI text; QSettings quotes a value holding ";".
    QTest::addColumn<QString>("options");
    QTest::addColumn<QStringList>("dropped");
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QString>("summary");

    // site is accepted though its name does not end in html. sub is not entered, so four files are
    // seen: a.html is listed, and B.HTML, b.htm and notes.txt are the 3 skipped.
    QTest::newRow("folder, own files, default filter")
        << 0 << "" << QStringList{"site"} << QStringList{"site/a.html"}
        << "共 1 个文档；本次加入 1 个，跳过 3 个不符合文件类型（*.HTML 1，*.htm 1，*.txt 1）";
    // c1=1 brings in the sub-folder: of six files, four match and two are skipped. The slash after
    // site must not appear doubled in the listed paths.
    QTest::newRow("folder with sub-folders, three types")
        << 0 << "[check]\nc1=1\n[filter]\nf1=\"*.html;*.htm;*.shtml\"\n"
        << QStringList{"site/"}
        << QStringList{"site/a.html", "site/b.htm", "site/sub/c.html", "site/sub/d.shtml"}
        << "共 4 个文档；本次加入 4 个，跳过 2 个不符合文件类型（*.HTML 1，*.txt 1）";
    // loose.txt was dropped by itself, so the filter does not apply to it; the one .txt counted as
    // skipped is notes.txt, found inside site.
    QTest::newRow("mixed: folder, a file of any kind, another folder")
        << 0 << "[check]\nc1=1\n"
        << QStringList{"site", "loose.txt", "other"}
        << QStringList{"site/a.html", "site/sub/c.html", "loose.txt", "other/e.html"}
        << "共 4 个文档；本次加入 4 个，跳过 4 个不符合文件类型（*.HTML 1，*.htm 1，*.shtml 1，"
           "*.txt 1）";
    // Patterns may be separated by spaces as well as by semicolons. Skipped are a.html and
    // sub/c.html, B.HTML, and notes.txt: 2 + 1 + 1 = 4.
    QTest::newRow("mode 2 with its own options")
        << 1 << "[check]\nc2=1\n[filter]\nf2=*.htm *.shtml\n"
        << QStringList{"site"} << QStringList{"site/b.htm", "site/sub/d.shtml"}
        << "共 2 个文档；本次加入 2 个，跳过 4 个不符合文件类型（*.html 2，*.HTML 1，*.txt 1）";
}

void TestDrop::folderDrops()
{
    QFETCH(int, mode);
    QFETCH(QString, options);
    QFETCH(QStringList, dropped);
    QFETCH(QStringList, listed);
    QFETCH(QString, summary);
    ScopedWorkDir dir;
    makeSite(dir.path());
    QVERIFY(writeFile(dir.filePath(mode == 0 ? "qxhCf" : "qxwCf"), options.toUtf8()));
    // The other mode's options must not count.
    QVERIFY(writeFile(dir.filePath(mode == 0 ? "qxwCf" : "qxhCf"),
                      "[check]\nc1=1\nc2=0\n[filter]\nf1=*.txt\nf2=*.txt\n"));
    TestWindow win(dir);
    win.ui.modes->setCurrentIndex(mode);

    QVERIFY(dropFiles(win.w, under(dir.path(), dropped)));

    if (mode == 0) {
        QCOMPARE(rowTooltips(win.ui.list1), under(dir.path(), listed));
    } else {
        QCOMPARE(headerTexts(win.ui.matrix).mid(1), fileNames(listed));
    }
    QLabel *line = win.ui.summary(mode);
    QCOMPARE(line->text(), summary);
    QVERIFY(line->isVisible());
    QVERIFY(win.ui.summary(1 - mode)->isHidden());
}

void TestDrop::repeatedFolderDropsListEachDocumentOnce()
{
    ScopedWorkDir dir;
    makeSite(dir.path());
    QVERIFY(writeFile(dir.filePath("qxhCf"), "[check]\nc1=1\n"));
    TestWindow win(dir);
    const QStringList once = under(dir.path(), {"site/a.html", "site/sub/c.html"});

    QVERIFY(dropFiles(win.w, {dir.filePath("site")}));
    // Finds c.html, already listed through the parent folder, and d.shtml, which the filter skips.
    QVERIFY(dropFiles(win.w, {dir.filePath("site/sub")}));
    QCOMPARE(win.ui.summary1->text(),
             QStringLiteral("共 2 个文档；本次加入 0 个，跳过 1 个不符合文件类型"
                            "（*.shtml 1），1 个已在列表中"));
    // Both names lead to site, and each is searched in full: 2 x 4 files skipped and 2 x 2 already
    // listed. Duplicates are dropped per document, not per folder.
    QVERIFY(dropFiles(win.w, {dir.filePath("site/"), dir.filePath("site/sub/../")}));

    QCOMPARE(rowTooltips(win.ui.list1), once);
    QCOMPARE(win.ui.summary1->text(),
             QStringLiteral("共 2 个文档；本次加入 0 个，跳过 8 个不符合文件类型"
                            "（*.HTML 2，*.htm 2，*.shtml 2，*.txt 2），"
                            "4 个已在列表中"));
}

void TestDrop::remoteUrlIsCountedNotListed()
{
    TestWindow win;

    // The remote URL comes first and ends in html, which is enough for the drop to be accepted;
    // a.html after it is still added.
    QVERIFY(dragAndDrop(win.w, {QUrl("https://example.com/index.html"),
                                QUrl::fromLocalFile(win.dir.filePath("a.html"))}));

    QCOMPARE(columnTexts(win.ui.list1, 0), QStringList{"a.html"});
    QCOMPARE(win.ui.summary1->text(),
             QStringLiteral("共 1 个文档；本次加入 1 个，1 个不是本地文件"));
}

void TestDrop::whatCannotBeReadIsNamedUnderTheList()
{
    RUN_AS_NOBODY_IF_ROOT(); // root reads every folder
    ScopedWorkDir dir;
    makeSite(dir.path());
    QVERIFY(writeFile(dir.filePath("qxhCf"), "[check]\nc1=1\n"));
    QVERIFY(writeFile(dir.filePath("site/locked/e.html"), "<p>x</p>"));
    // With write permission alone, the folder can be neither listed nor entered.
    QVERIFY(QFile::setPermissions(dir.filePath("site/locked"), QFile::WriteOwner));
    // Runs also when a failed check returns early. Declared after dir, it is destroyed before it,
    // so the folder is accessible again by the time dir goes.
    const auto unlock = qScopeGuard([&] {
        QFile::setPermissions(dir.filePath("site/locked"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    });
    // The name fits the filter, but a pipe is no regular file: it must be reported, not listed.
    QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath("site/sub/pipe.html")).constData(), 0644), 0);
    TestWindow win(dir);

    QVERIFY(dropFiles(win.w, {dir.filePath("site")}));

    QCOMPARE(rowTooltips(win.ui.list1), under(dir.path(), {"site/a.html", "site/sub/c.html"}));
    // The 2 unreadable entries are the locked folder and the pipe. locked/e.html enters no count,
    // since its folder cannot be read.
    QCOMPARE(win.ui.summary1->text(),
             QStringLiteral("共 2 个文档；本次加入 2 个，跳过 4 个不符合文件类型"
                            "（*.HTML 1，*.htm 1，*.shtml 1，*.txt 1），2 个无法读取"
                            "（鼠标停在此行可看名单）"));
    const QString tip = win.ui.summary1->toolTip();
    QVERIFY2(tip.contains(dir.filePath("site/locked/")), qPrintable(tip));
    QVERIFY2(tip.contains(dir.filePath("site/sub/pipe.html")), qPrintable(tip));
}

QTEST_MAIN(TestDrop)
#include "tst_drop.moc"
