// Tests of the mode-1 document list: table, removal, clearing and tooltips.
#include "widget.h"

#include "driver.h"
#include "handles.h"
#include "tables.h"
#include "testenv.h"

#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QToolTip>
#include <QtTest>

class TestDocList : public QObject
{
    Q_OBJECT

private slots:
    void tableShowsNamesAndTooltipsShowPaths();
    void removeTakesTheCurrentRowOnly_data();
    void removeTakesTheCurrentRowOnly();
    void clearEmptiesTableAndList();
    void rowWithoutPathShowsNoTooltip();
    void eachDocumentOnceWhateverTheSpelling();
};

void TestDocList::tableShowsNamesAndTooltipsShowPaths()
{
    ScopedWorkDir dir;
    Widget w;
    const WindowHandles ui(&w);
    const QStringList paths{dir.filePath("a/x.html"), dir.filePath("b/y.html"),
                            dir.filePath("c/x.html")};

    QVERIFY(dropFiles(&w, paths.mid(0, 2)));
    QVERIFY(dropFiles(&w, paths.mid(2)));

    QCOMPARE(columnTexts(ui.list1, 0), (QStringList{"x.html", "y.html", "x.html"}));
    QCOMPARE(rowTooltips(ui.list1), paths);
    for (int row = 0; row < paths.size(); ++row)
        QCOMPARE(ui.list1->item(row, 0)->toolTip(), paths.at(row)); // the item's own tip too
    // The rebuild suspends fitting and painting for speed; both must come back.
    QCOMPARE(ui.list1->horizontalHeader()->sectionResizeMode(0), QHeaderView::ResizeToContents);
    QVERIFY(ui.list1->updatesEnabled());
}

void TestDocList::removeTakesTheCurrentRowOnly_data()
{
    QTest::addColumn<QStringList>("dropped");
    // Rows clicked in order, the later ones with Ctrl; the last one clicked is current.
    QTest::addColumn<QList<int>>("clicked");
    QTest::addColumn<QStringList>("left");

    QTest::newRow("current of several selected")
        << QStringList{"a.html", "b.html", "c.html", "d.html"} << QList<int>{0, 3, 1, 2}
        << QStringList{"a.html", "b.html", "d.html"};
    QTest::newRow("one of two equal names") << QStringList{"a.html", "b.html", "sub/a.html"}
                                            << QList<int>{0} << QStringList{"b.html", "sub/a.html"};
    QTest::newRow("no current row")
        << QStringList{"a.html", "b.html"} << QList<int>{} << QStringList{"a.html", "b.html"};
    QTest::newRow("the last row") << QStringList{"a.html"} << QList<int>{0} << QStringList{};
}

void TestDocList::removeTakesTheCurrentRowOnly()
{
    QFETCH(QStringList, dropped);
    QFETCH(QList<int>, clicked);
    QFETCH(QStringList, left);
    ScopedWorkDir dir;
    Widget w;
    const WindowHandles ui(&w);
    QStringList paths;
    for (const QString &name : dropped)
        paths << dir.filePath(name);
    QVERIFY(dropFiles(&w, paths));
    for (int i = 0; i < clicked.size(); ++i)
        QTest::mouseClick(ui.list1->viewport(), Qt::LeftButton,
                          i == 0 ? Qt::NoModifier : Qt::ControlModifier,
                          rowCentre(ui.list1, clicked.at(i)));
    QCOMPARE(ui.list1->currentRow(), clicked.isEmpty() ? -1 : clicked.last());
    QCOMPARE(ui.list1->selectionModel()->selectedRows().size(), clicked.size());

    QTest::mouseClick(ui.list1Remove, Qt::LeftButton);

    // A later addition rebuilds the table from the whole list: rows and paths stay aligned.
    const QString added = dir.filePath("sub/new.html");
    QVERIFY(dropFiles(&w, {added}));
    QStringList expected;
    for (const QString &name : left)
        expected << dir.filePath(name);
    expected << added;
    QCOMPARE(columnTexts(ui.list1, 0), fileNames(expected));
    QCOMPARE(rowTooltips(ui.list1), expected);
}

void TestDocList::clearEmptiesTableAndList()
{
    ScopedWorkDir dir;
    Widget w;
    const WindowHandles ui(&w);

    QTest::mouseClick(ui.list1Clear, Qt::LeftButton);
    QCOMPARE(ui.list1->rowCount(), 0);

    QVERIFY(dropFiles(&w, {dir.filePath("a.html"), dir.filePath("b.html")}));
    QTest::mouseClick(ui.list1Clear, Qt::LeftButton);
    QCOMPARE(ui.list1->rowCount(), 0);

    QVERIFY(dropFiles(&w, {dir.filePath("c.html")}));
    QCOMPARE(columnTexts(ui.list1, 0), QStringList{"c.html"});
    QCOMPARE(rowTooltips(ui.list1), QStringList{dir.filePath("c.html")});
}

void TestDocList::rowWithoutPathShowsNoTooltip()
{
    ScopedWorkDir dir;
    Widget w;
    const WindowHandles ui(&w);
    QVERIFY(dropFiles(&w, {dir.filePath("a.html")}));
    QCOMPARE(hoverRow(ui.list1, 0), dir.filePath("a.html"));

    QVERIFY(QMetaObject::invokeMethod(&w, "on_tableWidget_list1_cellEntered", Qt::DirectConnection,
                                      Q_ARG(int, 5), Q_ARG(int, 0)));

    QTRY_VERIFY(!QToolTip::isVisible());
}

void TestDocList::eachDocumentOnceWhateverTheSpelling()
{
    ScopedWorkDir dir;
    Widget w;
    const WindowHandles ui(&w);
    const QString a = dir.filePath("site/a.html");
    const QString b = dir.filePath("site/b.html");
    QVERIFY(writeFile(a, "a"));
    QVERIFY(writeFile(b, "b"));
    QVERIFY(QFile::link(dir.filePath("site"), dir.filePath("alias")));
    QVERIFY(ui.summary1->isHidden());

    QVERIFY(dropFiles(&w, {a, b}));
    QCOMPARE(ui.summary1->text(), QStringLiteral("共 2 个文档；本次加入 2 个"));
    QVERIFY(ui.summary1->isVisible());

    // Through a linked folder, with a detour, and twice in one drop: all the same two files.
    QVERIFY(dropFiles(&w, {dir.filePath("alias/a.html"), dir.filePath("site/../site/b.html"),
                           dir.filePath("alias/b.html")}));
    QCOMPARE(rowTooltips(ui.list1), (QStringList{a, b}));
    QCOMPARE(ui.summary1->text(), QStringLiteral("共 2 个文档；本次加入 0 个，3 个已在列表中"));

    // A removed document may come back; the total follows the list.
    ui.list1->setCurrentCell(0, 0);
    QTest::mouseClick(ui.list1Remove, Qt::LeftButton);
    QCOMPARE(ui.summary1->text(), QStringLiteral("共 1 个文档；本次加入 0 个，3 个已在列表中"));
    QVERIFY(dropFiles(&w, {dir.filePath("alias/a.html")}));
    QCOMPARE(rowTooltips(ui.list1), (QStringList{b, dir.filePath("alias/a.html")}));
    QCOMPARE(ui.summary1->text(), QStringLiteral("共 2 个文档；本次加入 1 个"));

    QTest::mouseClick(ui.list1Clear, Qt::LeftButton);
    QVERIFY(ui.summary1->isHidden());
    QVERIFY(dropFiles(&w, {a}));
    QCOMPARE(ui.summary1->text(), QStringLiteral("共 1 个文档；本次加入 1 个"));
}

QTEST_MAIN(TestDocList)
#include "tst_doclist.moc"
