/*
 * Drops file paths on a real Widget through dropFiles and reads the result back from its child
 * tables, which are found by object name. Each test makes its own ScopedWorkDir and Widget, so no
 * list carries over from one row or test to the next. The data rows settle which drops are taken,
 * and the other two tests settle which list receives the names and that repeats stay.
 */
#include "widget.h"

#include "driver.h"
#include "tables.h"
#include "testenv.h"

#include <QTabWidget>
#include <QTableWidget>
#include <QtTest>

class TestDrop : public QObject
{
    Q_OBJECT

private slots:
    void acceptsOnlyWhenFirstNameEndsInHtml_data();
    void acceptsOnlyWhenFirstNameEndsInHtml();
    void dropJoinsTheListOfTheCurrentMode();
    void dropAddsEveryUrlAndKeepsDuplicates();
};

void TestDrop::acceptsOnlyWhenFirstNameEndsInHtml_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("html") << QStringList{"page.html"} << true;
    QTest::newRow("shtml") << QStringList{"b.shtml"} << true;
    QTest::newRow("xhtml") << QStringList{"x.xhtml"} << true;
    // The fitting a.html stands second, so a check that ignored case or looked past the first name
    // would accept the drop and fail this row.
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
    QStringList paths;
    for (const QString &name : names)
        paths << dir.filePath(name);

    QCOMPARE(dropFiles(&w, paths), accepted);

    auto *list = w.findChild<QTableWidget *>("tableWidget_list1");
    // An accepted drop adds a row for every path, so "only the first counts" expects 2 rows
    // although notes.txt is no page.
    QCOMPARE(list->rowCount(), accepted ? names.size() : 0);
}

void TestDrop::dropJoinsTheListOfTheCurrentMode()
{
    ScopedWorkDir dir;
    Widget w;
    auto *modes = w.findChild<QTabWidget *>("tabWidget_1");
    auto *list1 = w.findChild<QTableWidget *>("tableWidget_list1");
    auto *list2 = w.findChild<QTableWidget *>("tableWidget_list2");
    // The keyword view shown does not matter.
    w.findChild<QTabWidget *>("tabWidget_2")->setCurrentIndex(1);

    QVERIFY(dropFiles(&w, {dir.filePath("a/page.html")}));
    modes->setCurrentIndex(1);
    QVERIFY(dropFiles(&w, {dir.filePath("b/other.html")}));

    QCOMPARE(columnTexts(list1, 0), QStringList{"page.html"});
    // The second list keeps documents as columns behind the keyword column, so the dropped name is
    // looked for in the header.
    QCOMPARE(headerTexts(list2), (QStringList{"关键字", "other.html"}));
}

void TestDrop::dropAddsEveryUrlAndKeepsDuplicates()
{
    ScopedWorkDir dir;
    Widget w;
    auto *list1 = w.findChild<QTableWidget *>("tableWidget_list1");

    QVERIFY(
        dropFiles(&w, {dir.filePath("a.html"), dir.filePath("notes.txt"), dir.filePath("sub")}));
    QVERIFY(dropFiles(&w, {dir.filePath("a.html")}));

    QCOMPARE(columnTexts(list1, 0), (QStringList{"a.html", "notes.txt", "sub", "a.html"}));
}

QTEST_MAIN(TestDrop)
#include "tst_drop.moc"
