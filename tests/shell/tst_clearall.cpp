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

// Loads documents, pairs and a matrix cell into both modes of the window, fires clear-all, and
// checks which parts end up blank and which keep their state. This test runs once by mouse click
// and once by key press, as its data rows choose. The other test clicks clear-all on an untouched
// window and expects it to look the same, with no box raised.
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
    auto *modes = ui.modes;
    auto *views = ui.views;
    auto *list1 = ui.list1;
    auto *key = ui.key;
    auto *list2 = ui.matrix;
    auto *keywords = ui.keywordText;
    auto *replacements = ui.replacementText;
    QVERIFY(dropFiles(&w, {dir.filePath("a.html"), dir.filePath("b.html")}));
    typePair(key, 0, "a", "1");
    // Filling row 0 has made the table grow a blank row 1, which typePair needs, since it writes
    // to items that already exist.
    typePair(key, 1, "b", "2");
    modes->setCurrentIndex(1);
    QVERIFY(dropFiles(&w, {dir.filePath("c.html")}));
    list2->item(0, 0)->setText("k");
    views->setCurrentIndex(1);
    QCOMPARE(keywords->toPlainText(), QStringLiteral("a\nb"));

    if (byShortcut)
        QVERIFY(pressShortcut(&w, "Ctrl+Shift+C"));
    else
        QTest::mouseClick(ui.clearAll, Qt::LeftButton);

    // A shortcut clicks its button a moment later.
    QTRY_COMPARE(list1->rowCount(), 0);
    QCOMPARE(key->rowCount(), 1);
    QVERIFY(key->item(0, 0)->text().isEmpty() && key->item(0, 1)->text().isEmpty());
    QCOMPARE(list2->rowCount(), 1);
    QCOMPARE(list2->columnCount(), 1);
    QVERIFY(list2->item(0, 0)->text().isEmpty());
    // The panes and the tabs stay; returning to the table converts the panes again.
    QCOMPARE(keywords->toPlainText(), QStringLiteral("a\nb"));
    QCOMPARE(replacements->toPlainText(), QStringLiteral("1\n2"));
    QCOMPARE(modes->currentIndex(), 1);
    QCOMPARE(views->currentIndex(), 1);
    views->setCurrentIndex(0);
    // The kept panes hold two lines, a and b, so the table gets two pairs plus its blank last row:
    // 3.
    QCOMPARE(key->rowCount(), 3);
    QCOMPARE(key->item(1, 0)->text(), QStringLiteral("b"));
    // The list really is empty: a run now is refused for want of documents.
    modes->setCurrentIndex(0);
    // Armed before the click: the box runs its own event loop inside it, where the answerer's
    // timer presses Ok.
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
    // With no handler queued, a box raised by the click would be rejected and counted, so the last
    // check fails instead of the test hanging.
    ModalAnswerer modal;

    QTest::mouseClick(ui.clearAll, Qt::LeftButton);

    QCOMPARE(ui.key->rowCount(), 1);
    QCOMPARE(ui.matrix->columnCount(), 1);
    QCOMPARE(ui.list1->rowCount(), 0);
    QCOMPARE(modal.handled, 0);
}

QTEST_MAIN(TestClearAll)
#include "tst_clearall.moc"
