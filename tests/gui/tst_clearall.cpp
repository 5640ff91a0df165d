// The clear-all button and shortcut.
#include "widget.h"

#include "driver.h"
#include "testenv.h"
#include "testwindow.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QtTest>

// Fills both modes of the window, presses clear-all by button or by shortcut, and checks what is
// emptied and what stays. The document list goes down to no rows and the keyword table and the
// matrix to one blank row, while the text panes, the chosen tab and the chosen view are kept. A
// second test clears a fresh window and expects no change and no message box.
class TestClearAll : public QObject
{
    Q_OBJECT

private slots:
    void resetsDocumentsKeywordsAndMatrix_data();
    void resetsDocumentsKeywordsAndMatrix();
    void freshWindowStaysAsItIs();
};

void TestClearAll::resetsDocumentsKeywordsAndMatrix_data()
{
    QTest::addColumn<bool>("byShortcut");
    QTest::newRow("button") << false;
    QTest::newRow("Ctrl+Shift+C") << true;
}

void TestClearAll::resetsDocumentsKeywordsAndMatrix()
{
    QFETCH(bool, byShortcut);
    TestWindow win;
    QVERIFY(dropFiles(win.w, {win.dir.filePath("a.html"), win.dir.filePath("b.html")}));
    typePair(win.ui.key, 0, "a", "1");
    typePair(win.ui.key, 1, "b", "2");
    // The mode is switched before the next drop, so c.html goes to the matrix and the two earlier
    // documents to list1.
    win.ui.modes->setCurrentIndex(1);
    QVERIFY(dropFiles(win.w, {win.dir.filePath("c.html")}));
    win.ui.matrix->item(0, 0)->setText("k");
    // Switching the view is what brings the pairs into the text panes, as the next check shows.
    win.ui.views->setCurrentIndex(1);
    QCOMPARE(win.ui.keywordText->toPlainText(), QStringLiteral("a\nb"));

    if (byShortcut)
        QVERIFY(pressShortcut(win.w, "Ctrl+Shift+C"));
    else
        QTest::mouseClick(win.ui.clearAll, Qt::LeftButton);

    // A shortcut clicks its button a moment later.
    QTRY_COMPARE(win.ui.list1->rowCount(), 0);
    QCOMPARE(win.ui.key->rowCount(), 1);
    QVERIFY(win.ui.key->item(0, 0)->text().isEmpty() && win.ui.key->item(0, 1)->text().isEmpty());
    QCOMPARE(win.ui.matrix->rowCount(), 1);
    QCOMPARE(win.ui.matrix->columnCount(), 1);
    QVERIFY(win.ui.matrix->item(0, 0)->text().isEmpty());
    // The panes and the tabs stay; returning to the table converts the panes again.
    QCOMPARE(win.ui.keywordText->toPlainText(), QStringLiteral("a\nb"));
    QCOMPARE(win.ui.replacementText->toPlainText(), QStringLiteral("1\n2"));
    QCOMPARE(win.ui.modes->currentIndex(), 1);
    QCOMPARE(win.ui.views->currentIndex(), 1);
    win.ui.views->setCurrentIndex(0);
    // Two pairs from the panes and a blank row at the end.
    QCOMPARE(win.ui.key->rowCount(), 3);
    QCOMPARE(win.ui.key->item(1, 0)->text(), QStringLiteral("b"));
    // The list really is empty: a run now is refused for want of documents.
    win.ui.modes->setCurrentIndex(0);
    // This is set up before the click, since the box opens while the click is handled.
    win.modal.expectBoxes(1);
    QTest::mouseClick(win.ui.start, Qt::LeftButton);
    QCOMPARE(win.modal.boxes.size(), 1);
    QCOMPARE(win.modal.boxes.at(0).text, QStringLiteral("网页文档列表为空,请添加网页文档到列表!"));
}

void TestClearAll::freshWindowStaysAsItIs()
{
    TestWindow win;

    QTest::mouseClick(win.ui.clearAll, Qt::LeftButton);

    QCOMPARE(win.ui.key->rowCount(), 1);
    QCOMPARE(win.ui.matrix->columnCount(), 1);
    QCOMPARE(win.ui.list1->rowCount(), 0);
    QCOMPARE(win.modal.handled, 0);
}

QTEST_MAIN(TestClearAll)
#include "tst_clearall.moc"
