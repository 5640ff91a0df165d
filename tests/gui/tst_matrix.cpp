// Tests of the mode-2 matrix: document columns, growth, removals, clearing and the path tip.
#include "widget.h"

#include "driver.h"
#include "multiline.h"
#include "tables.h"
#include "testenv.h"
#include "testwindow.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolTip>
#include <QtTest>

namespace {

// Enters text into a cell the way a committed edit does: an item-less cell gets a new item.
void enter(QTableWidget *table, int row, int column, const QString &text)
{
    if (QTableWidgetItem *item = table->item(row, column))
        item->setText(text);
    else
        table->setItem(row, column, new QTableWidgetItem(text));
}

// The path tip shown for each column when the mouse enters a cell of the given row; "" where
// the slot shows none. A placeholder tip is up before each call so a stale path cannot pass.
QStringList tipsByColumn(Widget *w, int columns, int row = 0)
{
    const QString placeholder = QStringLiteral("<no path>");
    QStringList tips;
    for (int column = 0; column < columns; ++column) {
        QToolTip::showText(QPoint(10, 10), placeholder);
        QMetaObject::invokeMethod(w, "on_tableWidget_list2_cellEntered", Q_ARG(int, row),
                                  Q_ARG(int, column));
        const QString tip = QToolTip::isVisible() ? QToolTip::text() : QString();
        tips << (tip == placeholder ? QString() : tip);
    }
    return tips;
}

const QString kDocA = QStringLiteral("/docs/a/x.html");
const QString kDocB = QStringLiteral("/docs/b/x.html");
const QString kDocC = QStringLiteral("/docs/c/y.html");

// The window on mode 2, whose matrix the tests fill.
struct Matrix : TestWindow
{
    Matrix()
        : table(ui.matrix)
    {
        ui.modes->setCurrentIndex(1);
    }
    // Documents join through the window's drop handler.
    bool add(const QStringList &paths) { return dropFiles(w, paths); }
    void click(QPushButton *button) { QTest::mouseClick(button, Qt::LeftButton); }
    QTableWidget *table;
};

} // namespace

class TestMatrix : public QObject
{
    Q_OBJECT

private slots:
    void documentsBecomeColumnsTellingSameNamesApart();
    void growthAndOrderCheck_data();
    void growthAndOrderCheck();
    void editingAnItemlessCellGrows();
    void blankCellShowsDeletion();
    void removeRow_data();
    void removeRow();
    void removeColumn_data();
    void removeColumn();
    void keywordColumnTakenOverByDocumentColumn();
    void clear_data();
    void clear();
};

void TestMatrix::documentsBecomeColumnsTellingSameNamesApart()
{
    Matrix m;
    enter(m.table, 0, 0, "k");

    QVERIFY(m.add({kDocA, kDocB}));

    QCOMPARE(headerTexts(m.table), (QStringList{"关键字", "x.html", "x.html"}));
    // Rows typed before the documents came get no items in the new columns.
    QCOMPARE(rowTexts(m.table), (QStringList{"k|-|-", "|-|-"}));
    // Any row of a column shows its path; a column beyond the documents shows nothing.
    QCOMPARE(tipsByColumn(m.w, 4), (QStringList{"", kDocA, kDocB, ""}));
    QCOMPARE(tipsByColumn(m.w, 3, 1), (QStringList{"", kDocA, kDocB}));

    // A later document adds a column; the cells already typed keep their texts. A document
    // that has its column already gets no second one.
    enter(m.table, 0, 1, "v");
    QVERIFY(m.add({kDocC, kDocA}));
    QCOMPARE(headerTexts(m.table), (QStringList{"关键字", "x.html", "x.html", "y.html"}));
    QCOMPARE(rowTexts(m.table), (QStringList{"k|v|-|-", "|-|-|-"}));
    QCOMPARE(tipsByColumn(m.w, 4), (QStringList{"", kDocA, kDocB, kDocC}));
    // The header names each document's path too.
    for (int column = 1; column <= 3; ++column)
        QCOMPARE(m.table->horizontalHeaderItem(column)->toolTip(),
                 (QStringList{kDocA, kDocB, kDocC}.at(column - 1)));
    QCOMPARE(m.modal.handled, 0);
}

void TestMatrix::growthAndOrderCheck_data()
{
    QTest::addColumn<Edits>("edits");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<int>("warnings");

    // Two documents were added to the start state: row 0 holds an item in column 0 only.
    QTest::newRow("keyword grows a row with items in every column")
        << Edits{{0, 0, "k"}} << QStringList{"k|-|-", "||"} << 0;
    QTest::newRow("text in a document column of the entry row grows")
        << Edits{{0, 2, "v"}} << QStringList{"|-|v", "||"} << 0;
    QTest::newRow("document text below an empty keyword refused")
        << Edits{{0, 1, "v"}, {1, 2, "w"}} << QStringList{"|v|-", "||"} << 1;
    QTest::newRow("keyword below an empty keyword refused")
        << Edits{{0, 1, "v"}, {1, 0, "k"}, {1, 1, "w"}} << QStringList{"|v|-", "||"} << 2;
    QTest::newRow("row 0 never warns") << Edits{{0, 1, "v"}, {0, 2, "w"}, {0, 0, "k"}, {0, 0, ""}}
                                       << QStringList{"|v|w", "||"} << 0;
    QTest::newRow("blank keyword is content")
        << Edits{{0, 0, " "}, {1, 2, "w"}} << QStringList{" |-|-", "||w", "||"} << 0;
    QTest::newRow("emptying an entry-row cell appends nothing")
        << Edits{{0, 0, "k"}, {1, 0, ""}, {1, 2, ""}} << QStringList{"k|-|-", "||"} << 0;
    QTest::newRow("emptying the keyword above a filled row draws nothing")
        << Edits{{0, 0, "k"}, {1, 1, "w"}, {0, 0, ""}} << QStringList{"|-|-", "|w|", "||"} << 0;
    QTest::newRow("overwriting below an emptied keyword refused")
        << Edits{{0, 0, "k"}, {1, 1, "w"}, {0, 0, ""}, {1, 1, "z"}}
        << QStringList{"|-|-", "||", "||"} << 1;
}

void TestMatrix::growthAndOrderCheck()
{
    QFETCH(Edits, edits);
    QFETCH(QStringList, rows);
    QFETCH(int, warnings);
    Matrix m;
    QVERIFY(m.add({kDocA, kDocB}));
    m.modal.expectBoxes(warnings);

    for (const Edit &edit : edits)
        enter(m.table, edit.row, edit.column, edit.text);

    QCOMPARE(rowTexts(m.table), rows);
    QCOMPARE(boxTexts(m.modal), repeated(kOrderBox, warnings));
    QCOMPARE(m.modal.unexpected, QStringList());
}

void TestMatrix::editingAnItemlessCellGrows()
{
    Matrix m;
    QVERIFY(m.add({kDocA}));
    QVERIFY(!m.table->item(0, 1));

    m.table->setCurrentCell(0, 1);
    m.table->edit(m.table->currentIndex());
    auto *editor = m.table->viewport()->findChild<QPlainTextEdit *>();
    QVERIFY(editor);
    QTest::keyClicks(editor, "text for a");
    QTest::keyClick(editor, Qt::Key_Return);

    // The view commits the editor's text from its event loop.
    QTRY_COMPARE(rowTexts(m.table), (QStringList{"|text for a", "|"}));
    QCOMPARE(m.modal.handled, 0);
}

void TestMatrix::blankCellShowsDeletion()
{
    Matrix m;
    QVERIFY(m.add({kDocA, kDocB}));
    enter(m.table, 0, 0, "k");
    enter(m.table, 0, 1, "v");
    QVERIFY(qobject_cast<MatrixCellDelegate *>(m.table->itemDelegate()));

    const auto shown = [&](int row, int column) {
        return MatrixCellDelegate::placeholder(m.table->model()->index(row, column));
    };
    QCOMPARE(shown(0, 2), QStringLiteral("（删除）")); // k leaves the second document
    QCOMPARE(shown(0, 1), QString());
    QCOMPARE(shown(0, 0), QString());
    QCOMPARE(shown(1, 1), QString());                          // the entry row has no keyword yet
    QCOMPARE(rowTexts(m.table), (QStringList{"k|v|-", "||"})); // shown, never stored
    QCOMPARE(m.modal.handled, 0);
}

void TestMatrix::removeRow_data()
{
    QTest::addColumn<int>("currentRow");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QStringList>("headers");

    const QStringList all{"关键字", "x.html", "x.html"};
    QTest::newRow("no current cell") << -1 << QStringList{"k1|a1|b1", "k2|a2|b2", "||"} << all;
    QTest::newRow("first row") << 0 << QStringList{"k2|a2|b2", "||"} << all;
    QTest::newRow("last entry") << 1 << QStringList{"k1|a1|b1", "||"} << all;
    QTest::newRow("entry row is re-created")
        << 2 << QStringList{"k1|a1|b1", "k2|a2|b2", "||"} << all;
}

void TestMatrix::removeRow()
{
    QFETCH(int, currentRow);
    QFETCH(QStringList, rows);
    QFETCH(QStringList, headers);
    Matrix m;
    QVERIFY(m.add({kDocA, kDocB}));
    for (int row = 0; row < 2; ++row) {
        const QString n = QString::number(row + 1);
        enter(m.table, row, 0, "k" + n);
        enter(m.table, row, 1, "a" + n);
        enter(m.table, row, 2, "b" + n);
    }
    m.table->setCurrentCell(currentRow, currentRow == -1 ? -1 : 1);
    QCOMPARE(m.table->currentRow(), currentRow);

    m.click(m.ui.list2RemoveRow);

    QCOMPARE(rowTexts(m.table), rows);
    QCOMPARE(headerTexts(m.table), headers);
    QCOMPARE(tipsByColumn(m.w, 3), (QStringList{"", kDocA, kDocB}));
    QCOMPARE(m.modal.handled, 0);
}

void TestMatrix::removeColumn_data()
{
    QTest::addColumn<int>("currentColumn");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QStringList>("headers");
    QTest::addColumn<QStringList>("tips");

    QTest::newRow("no current cell") << -1 << QStringList{"k|a|b|c", "|||"}
                                     << QStringList{"关键字", "x.html", "x.html", "y.html"}
                                     << QStringList{"", kDocA, kDocB, kDocC};
    QTest::newRow("first of the same-named documents")
        << 1 << QStringList{"k|b|c", "||"} << QStringList{"关键字", "x.html", "y.html"}
        << QStringList{"", kDocB, kDocC};
    QTest::newRow("second of the same-named documents")
        << 2 << QStringList{"k|a|c", "||"} << QStringList{"关键字", "x.html", "y.html"}
        << QStringList{"", kDocA, kDocC};
    QTest::newRow("last document")
        << 3 << QStringList{"k|a|b", "||"} << QStringList{"关键字", "x.html", "x.html"}
        << QStringList{"", kDocA, kDocB};
    // The first document's column takes the keyword column's place, keeping its header.
    QTest::newRow("keyword column")
        << 0 << QStringList{"a|b|c", "||"} << QStringList{"x.html", "x.html", "y.html"}
        << QStringList{"", kDocB, kDocC};
}

void TestMatrix::removeColumn()
{
    QFETCH(int, currentColumn);
    QFETCH(QStringList, rows);
    QFETCH(QStringList, headers);
    QFETCH(QStringList, tips);
    Matrix m;
    QVERIFY(m.add({kDocA, kDocB, kDocC}));
    enter(m.table, 0, 0, "k");
    enter(m.table, 0, 1, "a");
    enter(m.table, 0, 2, "b");
    enter(m.table, 0, 3, "c");
    m.table->setCurrentCell(0, currentColumn);
    QCOMPARE(m.table->currentColumn(), currentColumn);

    m.click(m.ui.list2RemoveColumn);

    QCOMPARE(rowTexts(m.table), rows);
    QCOMPARE(headerTexts(m.table), headers);
    QCOMPARE(tipsByColumn(m.w, m.table->columnCount()), tips);
    // Columns and documents stay aligned: a new document gets the next column.
    QVERIFY(m.add({"/docs/d/z.html"}));
    QCOMPARE(tipsByColumn(m.w, m.table->columnCount()), tips + QStringList{"/docs/d/z.html"});
    QCOMPARE(m.modal.handled, 0);
}

void TestMatrix::keywordColumnTakenOverByDocumentColumn()
{
    Matrix m;
    // Keywords first, documents afterwards: the document columns hold no items in these rows.
    enter(m.table, 0, 0, "k1");
    enter(m.table, 1, 0, "k2");
    QVERIFY(m.add({kDocA, kDocB}));
    enter(m.table, 0, 2, "b1");
    m.table->setCurrentCell(1, 0);
    m.click(m.ui.list2RemoveColumn);
    QCOMPARE(rowTexts(m.table), (QStringList{"-|b1", "-|-", "-|-"}));
    m.modal.expectBoxes(2);

    // The missing keyword cells read as empty: text below them is refused.
    enter(m.table, 2, 1, "late");
    enter(m.table, 1, 1, "b2");
    QCOMPARE(rowTexts(m.table), (QStringList{"-|b1", "-|", "-|"}));
    QCOMPARE(boxTexts(m.modal), (QStringList{kOrderBox, kOrderBox}));

    // Filled from the top, the new keyword column works as the old one did.
    enter(m.table, 0, 0, "a1");
    enter(m.table, 1, 0, "a2");
    enter(m.table, 2, 0, "a3");
    QCOMPARE(rowTexts(m.table), (QStringList{"a1|b1", "a2|", "a3|", "|"}));
    QCOMPARE(m.modal.unexpected, QStringList());

    // Removing its only column ends in the start state.
    m.table->setCurrentCell(0, 0);
    m.click(m.ui.list2RemoveColumn);
    m.table->setCurrentCell(0, 0);
    m.click(m.ui.list2RemoveColumn);
    QCOMPARE(rowTexts(m.table), QStringList{""});
    QCOMPARE(headerTexts(m.table), QStringList{"关键字"});
    QCOMPARE(m.modal.handled, 2);
}

void TestMatrix::clear_data()
{
    QTest::addColumn<QString>("how");

    QTest::newRow("Clear button") << "clear";
    QTest::newRow("removing the only row") << "remove row";
    QTest::newRow("Clear after the keyword column was removed") << "remove keyword column";
}

void TestMatrix::clear()
{
    QFETCH(QString, how);
    Matrix m;
    QVERIFY(m.add({kDocA, kDocB}));
    if (how == "remove row") {
        m.table->setCurrentCell(0, 1);
        m.click(m.ui.list2RemoveRow);
    } else {
        enter(m.table, 0, 0, "k");
        enter(m.table, 1, 2, "v");
        if (how == "remove keyword column") {
            m.table->setCurrentCell(0, 0);
            m.click(m.ui.list2RemoveColumn);
            QCOMPARE(headerTexts(m.table).first(), QStringLiteral("x.html"));
        }
        m.click(m.ui.list2Clear);
    }

    QCOMPARE(rowTexts(m.table), QStringList{""});
    QCOMPARE(headerTexts(m.table), QStringList{"关键字"});
    // The document list went too: the next document is the only one.
    QVERIFY(m.add({kDocC}));
    QCOMPARE(headerTexts(m.table), (QStringList{"关键字", "y.html"}));
    QCOMPARE(tipsByColumn(m.w, 2), (QStringList{"", kDocC}));
    QCOMPARE(m.modal.handled, 0);
}

QTEST_MAIN(TestMatrix)
#include "tst_matrix.moc"
