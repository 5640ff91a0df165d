// Tests of a large matrix in the window: the import reads its file beside the window, and a
// run after edits takes each document's texts as the table shows them.
#include "widget.h"

#include "driver.h"
#include "modal.h"
#include "tables.h"
#include "testwindow.h"

#include <QAction>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QtTest>

class TestMatrixImport : public QObject
{
    Q_OBJECT

private slots:
    void runAfterEditsTakesTheTablesTexts();
};

namespace {

// Imports file through the 导入关键字 action, answering its file dialog.
void importMatrix(TestWindow &t, ModalAnswerer &modal, const QString &file)
{
    modal.expect(chooseInFileDialog(file));
    t.ui.matrixImport->trigger();
    // The file is read beside the window: the action is back once the table holds it.
    QVERIFY(!t.ui.matrixImport->isEnabled());
    QTRY_VERIFY(t.ui.matrixImport->isEnabled());
    QCOMPARE(modal.pending(), 0);
}

} // namespace

void TestMatrixImport::runAfterEditsTakesTheTablesTexts()
{
    TestWindow t;
    ModalAnswerer &modal = t.modal;
    t.ui.modes->setCurrentIndex(1);
    QStringList pages;
    for (const char *name : {"a.html", "b.html", "c.html"})
        pages << t.doc(QLatin1String(name), "<p>k1 k2 k3</p>");
    QVERIFY(writeFile(t.dir.filePath("m.csv"), QStringLiteral("关键字,%1,%2,%3\r\n"
                                                              "k1,A1,B1,C1\r\n"
                                                              "k2,A2,B2,C2\r\n")
                                                   .arg(pages.at(0), pages.at(1), pages.at(2))
                                                   .toUtf8()));
    importMatrix(t, modal, t.dir.filePath("m.csv"));
    QCOMPARE(rowTexts(t.ui.matrix), (QStringList{"k1|A1|B1|C1", "k2|A2|B2|C2", "|||"}));

    // A cell typed, a pair typed into the entry row, c's column and the k2 row removed.
    QTableWidget *matrix = t.ui.matrix;
    matrix->item(0, 2)->setText("B1x");
    matrix->item(2, 0)->setText("k3");
    matrix->item(2, 1)->setText("A3");
    matrix->item(2, 2)->setText("B3");
    matrix->setCurrentCell(0, 3);
    QTest::mouseClick(t.ui.list2RemoveColumn, Qt::LeftButton);
    matrix->setCurrentCell(1, 0);
    QTest::mouseClick(t.ui.list2RemoveRow, Qt::LeftButton);
    QCOMPARE(rowTexts(matrix), (QStringList{"k1|A1|B1x", "k3|A3|B3", "||"}));

    QTest::mouseClick(t.ui.start, Qt::LeftButton);
    QTRY_COMPARE(t.ui.start->text(), kRunDoneText);
    QCOMPARE(readFile(pages.at(0)), QByteArray("<p>A1 k2 A3</p>"));
    QCOMPARE(readFile(pages.at(1)), QByteArray("<p>B1x k2 B3</p>"));
    QCOMPARE(readFile(pages.at(2)), QByteArray("<p>k1 k2 k3</p>"));
    QCOMPARE(modal.unexpected, QStringList());
}

QTEST_MAIN(TestMatrixImport)
#include "tst_matriximport.moc"
