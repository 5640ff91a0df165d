// Tests of drag and drop: which drags are welcome, and what a drop of files and folders lists.
#include "widget.h"

#include "driver.h"
#include "handles.h"
#include "tables.h"
#include "testenv.h"

#include <QLabel>
#include <QScopeGuard>
#include <QTabWidget>
#include <QTableWidget>
#include <QtTest>

#include <sys/stat.h>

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
    for (const char *name : {"site/a.html", "site/b.htm", "site/B.HTML", "site/notes.txt",
                             "site/sub/c.html", "site/sub/d.shtml", "other/e.html", "loose.txt"})
        QVERIFY(writeFile(root + QLatin1Char('/') + QLatin1String(name), "<p>x</p>"));
}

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
    QTest::newRow("shtml") << QStringList{"b.shtml"} << true;
    QTest::newRow("xhtml") << QStringList{"x.xhtml"} << true;
    QTest::newRow("upper case") << QStringList{"index.HTML", "a.html"} << false;
    QTest::newRow("htm") << QStringList{"page.htm", "a.html"} << false;
    QTest::newRow("only the first counts") << QStringList{"a.html", "notes.txt"} << true;
    QTest::newRow("no urls") << QStringList{} << false;
}

void TestDrop::acceptsOnlyWhenFirstNameEndsInHtml()
{
    QFETCH(QStringList, names);
    QFETCH(bool, accepted);
    ScopedWorkDir dir;
    Widget w;
    const WindowHandles ui(&w);
    QStringList paths;
    for (const QString &name : names)
        paths << dir.filePath(name);

    QCOMPARE(dropFiles(&w, paths), accepted);

    QCOMPARE(ui.list1->rowCount(), accepted ? names.size() : 0);
}

void TestDrop::dropJoinsTheListOfTheCurrentMode()
{
    ScopedWorkDir dir;
    Widget w;
    const WindowHandles ui(&w);
    // The keyword view shown does not matter.
    ui.views->setCurrentIndex(1);

    QVERIFY(dropFiles(&w, {dir.filePath("a/page.html")}));
    ui.modes->setCurrentIndex(1);
    QVERIFY(dropFiles(&w, {dir.filePath("b/other.html")}));

    QCOMPARE(columnTexts(ui.list1, 0), QStringList{"page.html"});
    QCOMPARE(headerTexts(ui.matrix), (QStringList{"关键字", "other.html"}));
}

void TestDrop::dropAddsEveryUrlOnce()
{
    ScopedWorkDir dir;
    Widget w;
    const WindowHandles ui(&w);

    // Dropped files are taken whatever they name, as long as the first one ends in "html".
    QVERIFY(
        dropFiles(&w, {dir.filePath("a.html"), dir.filePath("notes.txt"), dir.filePath("sub")}));
    QVERIFY(dropFiles(&w, {dir.filePath("a.html")}));

    QCOMPARE(columnTexts(ui.list1, 0), (QStringList{"a.html", "notes.txt", "sub"}));
    QCOMPARE(ui.summary1->text(), QStringLiteral("共 3 个文档；本次加入 0 个，1 个已在列表中"));
}

void TestDrop::folderDrops_data()
{
    QTest::addColumn<int>("mode");
    // The mode's stored options, as INI text; QSettings quotes a value holding ";".
    QTest::addColumn<QString>("options");
    QTest::addColumn<QStringList>("dropped");
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QString>("summary");

    QTest::newRow("folder, own files, default filter")
        << 0 << "" << QStringList{"site"} << QStringList{"site/a.html"}
        << "共 1 个文档；本次加入 1 个，跳过 3 个不符合文件类型（*.HTML 1，*.htm 1，*.txt 1）";
    QTest::newRow("folder with sub-folders, three types")
        << 0 << "[check]\nc1=1\n[filter]\nf1=\"*.html;*.htm;*.shtml\"\n"
        << QStringList{"site/"}
        << QStringList{"site/a.html", "site/b.htm", "site/sub/c.html", "site/sub/d.shtml"}
        << "共 4 个文档；本次加入 4 个，跳过 2 个不符合文件类型（*.HTML 1，*.txt 1）";
    QTest::newRow("mixed: folder, a file of any kind, another folder")
        << 0 << "[check]\nc1=1\n"
        << QStringList{"site", "loose.txt", "other"}
        << QStringList{"site/a.html", "site/sub/c.html", "loose.txt", "other/e.html"}
        << "共 4 个文档；本次加入 4 个，跳过 4 个不符合文件类型（*.HTML 1，*.htm 1，*.shtml 1，"
           "*.txt 1）";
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
    Widget w;
    const WindowHandles ui(&w);
    ui.modes->setCurrentIndex(mode);

    QVERIFY(dropFiles(&w, under(dir.path(), dropped)));

    if (mode == 0) {
        QCOMPARE(rowTooltips(ui.list1), under(dir.path(), listed));
    } else {
        QCOMPARE(headerTexts(ui.matrix).mid(1), fileNames(listed));
    }
    QLabel *line = ui.summary(mode);
    QCOMPARE(line->text(), summary);
    QVERIFY(line->isVisible());
    QVERIFY(ui.summary(1 - mode)->isHidden());
}

void TestDrop::repeatedFolderDropsListEachDocumentOnce()
{
    ScopedWorkDir dir;
    makeSite(dir.path());
    QVERIFY(writeFile(dir.filePath("qxhCf"), "[check]\nc1=1\n"));
    Widget w;
    const WindowHandles ui(&w);
    const QStringList once = under(dir.path(), {"site/a.html", "site/sub/c.html"});

    QVERIFY(dropFiles(&w, {dir.filePath("site")}));
    QVERIFY(dropFiles(&w, {dir.filePath("site/sub")}));
    QCOMPARE(ui.summary1->text(),
             QStringLiteral("共 2 个文档；本次加入 0 个，跳过 1 个不符合文件类型"
                            "（*.shtml 1），1 个已在列表中"));
    QVERIFY(dropFiles(&w, {dir.filePath("site/"), dir.filePath("site/sub/../")}));

    QCOMPARE(rowTooltips(ui.list1), once);
    QCOMPARE(ui.summary1->text(),
             QStringLiteral("共 2 个文档；本次加入 0 个，跳过 8 个不符合文件类型"
                            "（*.HTML 2，*.htm 2，*.shtml 2，*.txt 2），"
                            "4 个已在列表中"));
}

void TestDrop::remoteUrlIsCountedNotListed()
{
    ScopedWorkDir dir;
    Widget w;
    const WindowHandles ui(&w);

    QVERIFY(dragAndDrop(
        &w, {QUrl("https://example.com/index.html"), QUrl::fromLocalFile(dir.filePath("a.html"))}));

    QCOMPARE(columnTexts(ui.list1, 0), QStringList{"a.html"});
    QCOMPARE(ui.summary1->text(), QStringLiteral("共 1 个文档；本次加入 1 个，1 个不是本地文件"));
}

void TestDrop::whatCannotBeReadIsNamedUnderTheList()
{
    RUN_AS_NOBODY_IF_ROOT(); // root reads every folder
    ScopedWorkDir dir;
    makeSite(dir.path());
    QVERIFY(writeFile(dir.filePath("qxhCf"), "[check]\nc1=1\n"));
    QVERIFY(writeFile(dir.filePath("site/locked/e.html"), "<p>x</p>"));
    QVERIFY(QFile::setPermissions(dir.filePath("site/locked"), QFile::WriteOwner));
    const auto unlock = qScopeGuard([&] {
        QFile::setPermissions(dir.filePath("site/locked"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    });
    QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath("site/sub/pipe.html")).constData(), 0644), 0);
    Widget w;
    const WindowHandles ui(&w);

    QVERIFY(dropFiles(&w, {dir.filePath("site")}));

    QCOMPARE(rowTooltips(ui.list1), under(dir.path(), {"site/a.html", "site/sub/c.html"}));
    QCOMPARE(ui.summary1->text(),
             QStringLiteral("共 2 个文档；本次加入 2 个，跳过 4 个不符合文件类型"
                            "（*.HTML 1，*.htm 1，*.shtml 1，*.txt 1），2 个无法读取"
                            "（鼠标停在此行可看名单）"));
    const QString tip = ui.summary1->toolTip();
    QVERIFY2(tip.contains(dir.filePath("site/locked/")), qPrintable(tip));
    QVERIFY2(tip.contains(dir.filePath("site/sub/pipe.html")), qPrintable(tip));
}

QTEST_MAIN(TestDrop)
#include "tst_drop.moc"
