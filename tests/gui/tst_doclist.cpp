// Tests of the document lists: table, removal, clearing, tooltips, and the summary line that
// keeps its place.
#include "widget.h"

#include "driver.h"
#include "tables.h"
#include "testenv.h"
#include "testwindow.h"

#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QTableWidget>
#include <QToolTip>
#include <QtTest>

#include <sys/stat.h>

// Drives a window through drops and clicks and compares its document list with what was dropped.
// Each test opens its own TestWindow, so no state passes between tests. File names are read from
// the table and full paths from the row tooltips; together they show whether rows and paths still
// match after a removal, a clearing or a later drop. The summary line is checked for its text and
// for leaving the buttons where they are.
class TestDocList : public QObject
{
    Q_OBJECT

private slots:
    void tableShowsNamesAndTooltipsShowPaths();
    // QtTest calls this slot before the test of the same name without _data, which then runs once
    // for each row added.
    void removeTakesTheCurrentRowOnly_data();
    void removeTakesTheCurrentRowOnly();
    void clearEmptiesTableAndList();
    void rowWithoutPathShowsNoTooltip();
    void eachDocumentOnceWhateverTheSpelling();
    void summaryKeepsItsPlace_data();
    void summaryKeepsItsPlace();
};

// Two drops, so the second has to append to the first. Two paths end in x.html: documents are told
// apart by their whole path, so both are listed.
void TestDocList::tableShowsNamesAndTooltipsShowPaths()
{
    TestWindow win;
    const QStringList paths{win.dir.filePath("a/x.html"), win.dir.filePath("b/y.html"),
                            win.dir.filePath("c/x.html")};

    QVERIFY(dropFiles(win.w, paths.mid(0, 2)));
    QVERIFY(dropFiles(win.w, paths.mid(2)));

    QCOMPARE(columnTexts(win.ui.list1, 0), (QStringList{"x.html", "y.html", "x.html"}));
    QCOMPARE(rowTooltips(win.ui.list1), paths);
    for (int row = 0; row < paths.size(); ++row)
        QCOMPARE(win.ui.list1->item(row, 0)->toolTip(), paths.at(row)); // the item's own tip too
    // The rebuild suspends fitting and painting for speed; both must come back.
    QCOMPARE(win.ui.list1->horizontalHeader()->sectionResizeMode(0), QHeaderView::ResizeToContents);
    QVERIFY(win.ui.list1->updatesEnabled());
}

void TestDocList::removeTakesTheCurrentRowOnly_data()
{
    QTest::addColumn<QStringList>("dropped");
    // Rows clicked in order, the later ones with Ctrl; the last one clicked is current.
    QTest::addColumn<QList<int>>("clicked");
    QTest::addColumn<QStringList>("left");

    // Clicking rows 0, 3, 1 and 2 leaves four rows selected with row 2 current, so only c.html
    // goes.
    QTest::newRow("current of several selected")
        << QStringList{"a.html", "b.html", "c.html", "d.html"} << QList<int>{0, 3, 1, 2}
        << QStringList{"a.html", "b.html", "d.html"};
    // sub/a.html must survive: the entry is removed by its row, not by its file name.
    QTest::newRow("one of two equal names") << QStringList{"a.html", "b.html", "sub/a.html"}
                                            << QList<int>{0} << QStringList{"b.html", "sub/a.html"};
    // Without a click the current row is -1, and the button must change nothing.
    QTest::newRow("no current row")
        << QStringList{"a.html", "b.html"} << QList<int>{} << QStringList{"a.html", "b.html"};
    QTest::newRow("the last row") << QStringList{"a.html"} << QList<int>{0} << QStringList{};
}

void TestDocList::removeTakesTheCurrentRowOnly()
{
    QFETCH(QStringList, dropped);
    QFETCH(QList<int>, clicked);
    QFETCH(QStringList, left);
    TestWindow win;
    QStringList paths;
    for (const QString &name : dropped)
        paths << win.dir.filePath(name);
    QVERIFY(dropFiles(win.w, paths));
    // The plain first click selects its row alone; Ctrl adds each later row to the selection.
    for (int i = 0; i < clicked.size(); ++i)
        QTest::mouseClick(win.ui.list1->viewport(), Qt::LeftButton,
                          i == 0 ? Qt::NoModifier : Qt::ControlModifier,
                          rowCentre(win.ui.list1, clicked.at(i)));
    // Checks the starting point: with several rows selected, a removal that followed the selection
    // would give a different result.
    QCOMPARE(win.ui.list1->currentRow(), clicked.isEmpty() ? -1 : clicked.last());
    QCOMPARE(win.ui.list1->selectionModel()->selectedRows().size(), clicked.size());

    QTest::mouseClick(win.ui.list1Remove, Qt::LeftButton);

    // A later addition rebuilds the table from the whole list: rows and paths stay aligned.
    const QString added = win.dir.filePath("sub/new.html");
    QVERIFY(dropFiles(win.w, {added}));
    QStringList expected;
    for (const QString &name : left)
        expected << win.dir.filePath(name);
    expected << added;
    QCOMPARE(columnTexts(win.ui.list1, 0), fileNames(expected));
    QCOMPARE(rowTooltips(win.ui.list1), expected);
}

// Clears an empty list first, then one with two documents. The last drop shows that the list
// behind the table was emptied too: had it kept a.html and b.html, the rebuild would bring them
// back beside c.html.
void TestDocList::clearEmptiesTableAndList()
{
    TestWindow win;

    QTest::mouseClick(win.ui.list1Clear, Qt::LeftButton);
    QCOMPARE(win.ui.list1->rowCount(), 0);

    QVERIFY(dropFiles(win.w, {win.dir.filePath("a.html"), win.dir.filePath("b.html")}));
    QTest::mouseClick(win.ui.list1Clear, Qt::LeftButton);
    QCOMPARE(win.ui.list1->rowCount(), 0);

    QVERIFY(dropFiles(win.w, {win.dir.filePath("c.html")}));
    QCOMPARE(columnTexts(win.ui.list1, 0), QStringList{"c.html"});
    QCOMPARE(rowTooltips(win.ui.list1), QStringList{win.dir.filePath("c.html")});
}

void TestDocList::rowWithoutPathShowsNoTooltip()
{
    TestWindow win;
    QVERIFY(dropFiles(win.w, {win.dir.filePath("a.html")}));
    // A tooltip has to be showing first, or its absence at the end would prove nothing.
    QCOMPARE(hoverRow(win.ui.list1, 0), win.dir.filePath("a.html"));

    // The table has only row 0, so the mouse cannot reach row 5 and the slot is called by name.
    // The direct connection runs it before invokeMethod returns, which gives false if no slot
    // matches.
    QVERIFY(QMetaObject::invokeMethod(win.w, "on_tableWidget_list1_cellEntered",
                                      Qt::DirectConnection, Q_ARG(int, 5), Q_ARG(int, 0)));

    // A tooltip may hide a moment after it is told to, so this polls instead of checking once.
    QTRY_VERIFY(!QToolTip::isVisible());
}

void TestDocList::eachDocumentOnceWhateverTheSpelling()
{
    TestWindow win;
    const QString a = win.dir.filePath("site/a.html");
    const QString b = win.dir.filePath("site/b.html");
    QVERIFY(writeFile(a, "a"));
    QVERIFY(writeFile(b, "b"));
    QVERIFY(QFile::link(win.dir.filePath("site"), win.dir.filePath("alias")));
    QVERIFY(win.ui.summary1->isHidden());

    QVERIFY(dropFiles(win.w, {a, b}));
    QCOMPARE(win.ui.summary1->text(), QStringLiteral("共 2 个文档；本次加入 2 个"));
    QVERIFY(win.ui.summary1->isVisible());

    // Through a linked folder, with a detour, and twice in one drop: all the same two files.
    QVERIFY(
        dropFiles(win.w, {win.dir.filePath("alias/a.html"), win.dir.filePath("site/../site/b.html"),
                          win.dir.filePath("alias/b.html")}));
    // The rows keep the spelling of the first drop.
    QCOMPARE(rowTooltips(win.ui.list1), (QStringList{a, b}));
    QCOMPARE(win.ui.summary1->text(), QStringLiteral("共 2 个文档；本次加入 0 个，3 个已在列表中"));

    // A removed document may come back; the total follows the list.
    win.ui.list1->setCurrentCell(0, 0);
    QTest::mouseClick(win.ui.list1Remove, Qt::LeftButton);
    // Only the total changes, from 2 to 1; the rest still tells of the last addition.
    QCOMPARE(win.ui.summary1->text(), QStringLiteral("共 1 个文档；本次加入 0 个，3 个已在列表中"));
    QVERIFY(dropFiles(win.w, {win.dir.filePath("alias/a.html")}));
    // Removal also took a.html out of the duplicate check, so its alias is accepted, goes to the
    // end and is shown as dropped.
    QCOMPARE(rowTooltips(win.ui.list1), (QStringList{b, win.dir.filePath("alias/a.html")}));
    QCOMPARE(win.ui.summary1->text(), QStringLiteral("共 2 个文档；本次加入 1 个"));

    QTest::mouseClick(win.ui.list1Clear, Qt::LeftButton);
    QVERIFY(win.ui.summary1->isHidden());
    QVERIFY(dropFiles(win.w, {a}));
    QCOMPARE(win.ui.summary1->text(), QStringLiteral("共 1 个文档；本次加入 1 个"));
}

void TestDocList::summaryKeepsItsPlace_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("方式1") << 0;
    QTest::newRow("方式2") << 1;
}

void TestDocList::summaryKeepsItsPlace()
{
    QFETCH(int, mode);
    TestWindow t;
    t.ui.modes->setCurrentIndex(mode);
    // A folder whose addition leaves out many kinds of file and a pipe: a line wider than
    // the window.
    for (const char *name : {"a.html", "b.html", "c.htm", "d.shtml", "e.txt", "f.css", "g.js",
                             "h.png", "i.xml", "j.json"})
        QVERIFY(writeFile(t.dir.filePath(QStringLiteral("site/") + name), "x"));
    // The name ends in .html, so the pipe passes the file type filter and is reported as
    // unreadable instead.
    QCOMPARE(::mkfifo(QFile::encodeName(t.dir.filePath("site/pipe.html")).constData(), 0600), 0);
    t.w->show();
    QVERIFY(QTest::qWaitForWindowExposed(t.w));
    const QList<QPushButton *> buttons
        = mode == 0 ? QList<QPushButton *>{t.ui.list1Add, t.ui.list1Adds, t.ui.list1Remove,
                                           t.ui.list1Clear}
                    : QList<QPushButton *>{t.ui.list2Add, t.ui.list2Adds, t.ui.list2RemoveRow,
                                           t.ui.list2RemoveColumn, t.ui.list2Clear};
    // Rectangles are in window coordinates, so a button also counts as moved when the container
    // around it moved.
    const auto places = [&] {
        // Whatever the additions asked of the layouts is done before anything is measured.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        t.w->layout()->activate();
        QList<QRect> rects;
        for (const QPushButton *button : buttons)
            rects << QRect(button->mapTo(t.w, QPoint(0, 0)), button->size());
        return rects;
    };
    QLabel *line = t.ui.summary(mode);
    QVERIFY(line->isHidden());
    const QList<QRect> before = places();
    const QSize window = t.w->size();

    QVERIFY(dropFiles(t.w, {t.dir.filePath("site")}));

    QVERIFY(line->isVisible());
    QCOMPARE(places(), before);
    // A long label could otherwise widen the window through its minimum size.
    QCOMPARE(t.w->size(), window);
    // One line, cut to fit; the tooltip has all of it.
    QVERIFY2(line->fontMetrics().horizontalAdvance(line->text()) > line->contentsRect().width(),
             qPrintable(line->text()));
    // Less than two text heights means that the text has not wrapped.
    QVERIFY(line->height() < 2 * line->fontMetrics().height());
    // The tooltip holds HTML, so the text is escaped before it is searched for.
    QVERIFY2(line->toolTip().contains(line->text().toHtmlEscaped()), qPrintable(line->toolTip()));
    QVERIFY(line->toolTip().contains(t.dir.filePath("site/pipe.html"))); // and the names

    // Gone with the list, and the buttons still where they were.
    QTest::mouseClick(mode == 0 ? t.ui.list1Clear : t.ui.list2Clear, Qt::LeftButton);
    QVERIFY(line->isHidden());
    // Hiding the line must not shift the buttons either, so the places measured before the drop
    // still hold.
    QCOMPARE(places(), before);
}

QTEST_MAIN(TestDocList)
#include "tst_doclist.moc"
