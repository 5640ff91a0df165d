// The clear-all button and shortcut.
#include "widget.h"

#include "driver.h"
#include "handles.h"
#include "modal.h"
#include "testenv.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QtTest>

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
    ScopedWorkDir dir;
    Widget w;
    const WindowHandles ui(&w);
    QVERIFY(dropFiles(&w, {dir.filePath("a.html"), dir.filePath("b.html")}));
    typePair(ui.key, 0, "a", "1");
    typePair(ui.key, 1, "b", "2");
    ui.modes->setCurrentIndex(1);
    QVERIFY(dropFiles(&w, {dir.filePath("c.html")}));
    ui.matrix->item(0, 0)->setText("k");
    ui.views->setCurrentIndex(1);
    QCOMPARE(ui.keywordText->toPlainText(), QStringLiteral("a\nb"));

    if (byShortcut)
        QVERIFY(pressShortcut(&w, "Ctrl+Shift+C"));
    else
        QTest::mouseClick(ui.clearAll, Qt::LeftButton);

    // A shortcut clicks its button a moment later.
    QTRY_COMPARE(ui.list1->rowCount(), 0);
    QCOMPARE(ui.key->rowCount(), 1);
    QVERIFY(ui.key->item(0, 0)->text().isEmpty() && ui.key->item(0, 1)->text().isEmpty());
    QCOMPARE(ui.matrix->rowCount(), 1);
    QCOMPARE(ui.matrix->columnCount(), 1);
    QVERIFY(ui.matrix->item(0, 0)->text().isEmpty());
    // The panes and the tabs stay; returning to the table converts the panes again.
    QCOMPARE(ui.keywordText->toPlainText(), QStringLiteral("a\nb"));
    QCOMPARE(ui.replacementText->toPlainText(), QStringLiteral("1\n2"));
    QCOMPARE(ui.modes->currentIndex(), 1);
    QCOMPARE(ui.views->currentIndex(), 1);
    ui.views->setCurrentIndex(0);
    QCOMPARE(ui.key->rowCount(), 3);
    QCOMPARE(ui.key->item(1, 0)->text(), QStringLiteral("b"));
    // The list really is empty: a run now is refused for want of documents.
    ui.modes->setCurrentIndex(0);
    ModalAnswerer modal;
    modal.expectBoxes(1);
    QTest::mouseClick(ui.start, Qt::LeftButton);
    QCOMPARE(modal.boxes.size(), 1);
    QCOMPARE(modal.boxes.at(0).text, QStringLiteral("网页文档列表为空,请添加网页文档到列表!"));
}

void TestClearAll::freshWindowStaysAsItIs()
{
    ScopedWorkDir dir;
    Widget w;
    const WindowHandles ui(&w);
    ModalAnswerer modal;

    QTest::mouseClick(ui.clearAll, Qt::LeftButton);

    QCOMPARE(ui.key->rowCount(), 1);
    QCOMPARE(ui.matrix->columnCount(), 1);
    QCOMPARE(ui.list1->rowCount(), 0);
    QCOMPARE(modal.handled, 0);
}

QTEST_MAIN(TestClearAll)
#include "tst_clearall.moc"
