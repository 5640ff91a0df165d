// Tests of the mode-1 keyword table: growth, the order check, Remove and Clear.
#include "widget.h"

#include "driver.h"
#include "tables.h"
#include "testenv.h"
#include "testwindow.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableWidget>
#include <QtTest>

namespace {

// Two pairs (a, 1) and (b, 2) above the entry row.
void typeTwoPairs(QTableWidget *table)
{
    // Row 1 exists only after row 0 has content, so the pairs have to go in from the top.
    // Afterwards the table holds three rows, the last an empty entry row.
    typePair(table, 0, "a", "1");
    typePair(table, 1, "b", "2");
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for its
// namesake. Expected tables are lists with one string per row, its cells joined by "|", so "a|1"
// is a pair and a closing "|" is the empty entry row.
class TestKeyTable : public QObject
{
    Q_OBJECT

private slots:
    void growthAndOrderCheck_data();
    void growthAndOrderCheck();
    void editorCommitGoesThroughTheSameRules();
    void cellsTakeLineBreaks_data();
    void cellsTakeLineBreaks();
    void reopeningACellKeepsItsText_data();
    void reopeningACellKeepsItsText();
    void removeTakesTheCurrentRowOnly_data();
    void removeTakesTheCurrentRowOnly();
    void removedEntryRowKeepsTheLastPairReadable();
    void clearLeavesOneNewEntryRowAndKeepsThePanes();
};

// Each edit is {row, column, text}, applied in order; warnings counts the order boxes drawn by the
// whole sequence.
void TestKeyTable::growthAndOrderCheck_data()
{
    QTest::addColumn<Edits>("edits");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<int>("warnings");

    QTest::newRow("keyword in the only row grows")
        << Edits{{0, 0, "a"}} << QStringList{"a|", "|"} << 0;
    QTest::newRow("replacement in the entry row grows too")
        << Edits{{0, 1, "1"}} << QStringList{"|1", "|"} << 0;
    // The first edit grows the table, so row 1 exists. "b" then meets the empty keyword in row 0:
    // its cell ends up empty again and no row is added.
    QTest::newRow("keyword below an empty keyword refused")
        << Edits{{0, 1, "1"}, {1, 0, "b"}} << QStringList{"|1", "|"} << 1;
    QTest::newRow("replacement below an empty keyword refused")
        << Edits{{0, 1, "1"}, {1, 1, "2"}} << QStringList{"|1", "|"} << 1;
    // "b", "2" and "c" are each refused, while the opening edit of row 0 is accepted, which gives
    // 3.
    QTest::newRow("one warning per refused change")
        << Edits{{0, 1, "1"}, {1, 0, "b"}, {1, 1, "2"}, {1, 0, "c"}} << QStringList{"|1", "|"} << 3;
    // The same "b" is refused at first and accepted once (0, 0) holds "a"; only the accepted one
    // appends the third row.
    QTest::newRow("accepted once the keyword above is filled")
        << Edits{{0, 1, "1"}, {1, 0, "b"}, {0, 0, "a"}, {1, 0, "b"}}
        << QStringList{"a|1", "b|", "|"} << 1;
    QTest::newRow("row 0 never warns")
        << Edits{{0, 1, "1"}, {0, 1, "2"}, {0, 0, "a"}, {0, 0, ""}, {0, 1, "3"}}
        << QStringList{"|3", "|"} << 0;
    // A space counts as a filled keyword, so row 1 may follow it, and a lone tab is enough to make
    // row 2 grow a fourth row.
    QTest::newRow("blank keyword is content") << Edits{{0, 0, " "}, {1, 0, "b"}, {2, 1, "\t"}}
                                              << QStringList{" |", "b|", "|\t", "|"} << 0;
    QTest::newRow("emptying an entry-row cell appends nothing")
        << Edits{{0, 0, "a"}, {1, 0, ""}, {1, 1, ""}} << QStringList{"a|", "|"} << 0;
    QTest::newRow("emptying the keyword above a filled row draws nothing")
        << Edits{{0, 0, "a"}, {1, 0, "b"}, {1, 1, "2"}, {0, 0, ""}} << QStringList{"|", "b|2", "|"}
        << 0;
    // A refused overwrite leaves the cell empty and does not bring back the old text: "2" is lost
    // along with "3", hence "b|".
    QTest::newRow("overwriting below an emptied keyword refused")
        << Edits{{0, 0, "a"}, {1, 0, "b"}, {1, 1, "2"}, {0, 0, ""}, {1, 1, "3"}}
        << QStringList{"|", "b|", "|"} << 1;
    // "a" and "b" each fill the last row and bring the table to three; the two later edits hit row
    // 0, no longer the last, and add nothing.
    QTest::newRow("only the entry row grows")
        << Edits{{0, 0, "a"}, {1, 0, "b"}, {0, 1, "1"}, {0, 0, "c"}}
        << QStringList{"c|1", "b|", "|"} << 0;
}

void TestKeyTable::growthAndOrderCheck()
{
    QFETCH(Edits, edits);
    QFETCH(QStringList, rows);
    QFETCH(int, warnings);
    TestWindow win;
    // The boxes come up while setText runs, so they have to be announced before the first edit.
    win.modal.expectBoxes(warnings);

    // Setting an item's text emits itemChanged exactly as a committed edit does.
    for (const Edit &edit : edits)
        win.ui.key->item(edit.row, edit.column)->setText(edit.text);

    QCOMPARE(rowTexts(win.ui.key), rows);
    QCOMPARE(boxTexts(win.modal), repeated(kOrderBox, warnings));
    QCOMPARE(win.modal.unexpected, QStringList());
    QCOMPARE(win.ui.key->columnCount(), 2);
}

void TestKeyTable::editorCommitGoesThroughTheSameRules()
{
    TestWindow win;
    auto *table = win.ui.key;
    win.modal.expectBoxes(1);

    // A failing QVERIFY returns from the lambda only, so the test itself has to ask whether it
    // failed before going on.
    auto typeIntoCell = [table](int row, int column, const QString &text) {
        table->editItem(table->item(row, column));
        auto *editor = table->viewport()->findChild<QPlainTextEdit *>();
        QVERIFY(editor);
        QTest::keyClicks(editor, text);
        QTest::keyClick(editor, Qt::Key_Return);
        // The editor goes away through the event loop. Without the wait, the next findChild could
        // pick up the old editor.
        QTRY_VERIFY(table->viewport()->findChild<QPlainTextEdit *>() == nullptr);
    };

    typeIntoCell(0, 1, "one");
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(rowTexts(table), (QStringList{"|one", "|"}));
    typeIntoCell(1, 1, "two");

    QCOMPARE(rowTexts(table), (QStringList{"|one", "|"}));
    QCOMPARE(boxTexts(win.modal), QStringList{kOrderBox});
    QCOMPARE(win.modal.unexpected, QStringList());
}

void TestKeyTable::removeTakesTheCurrentRowOnly_data()
{
    QTest::addColumn<int>("currentRow");
    QTest::addColumn<bool>("alsoSelectRowZero");
    QTest::addColumn<QStringList>("rows");

    QTest::newRow("no current cell") << -1 << false << QStringList{"a|1", "b|2", "|"};
    QTest::newRow("first pair") << 0 << false << QStringList{"b|2", "|"};
    QTest::newRow("last pair") << 1 << false << QStringList{"a|1", "|"};
    QTest::newRow("entry row is re-created") << 2 << false << QStringList{"a|1", "b|2", "|"};
    // Rows 0 and 1 are both selected while row 1 is current. Removing by selection would leave
    // just "|"; removing the current row keeps "a|1".
    QTest::newRow("current row, not the selection") << 1 << true << QStringList{"a|1", "|"};
}

void TestKeyTable::removeTakesTheCurrentRowOnly()
{
    QFETCH(int, currentRow);
    QFETCH(bool, alsoSelectRowZero);
    QFETCH(QStringList, rows);
    TestWindow win;
    typeTwoPairs(win.ui.key);
    // Passing -1 for both row and column gives an invalid index, which leaves the table with no
    // current cell.
    win.ui.key->setCurrentCell(currentRow, currentRow == -1 ? -1 : 0);
    if (alsoSelectRowZero)
        win.ui.key->setRangeSelected(QTableWidgetSelectionRange(0, 0, 1, 1), true);
    // Confirms that selecting the range did not move the current cell.
    QCOMPARE(win.ui.key->currentRow(), currentRow);

    QTest::mouseClick(win.ui.keyRemove, Qt::LeftButton);

    QCOMPARE(rowTexts(win.ui.key), rows);
    QCOMPARE(win.modal.handled, 0);
}

void TestKeyTable::removedEntryRowKeepsTheLastPairReadable()
{
    TestWindow win;

    // The only row goes: the start state comes back.
    win.ui.key->setCurrentCell(0, 1);
    QTest::mouseClick(win.ui.keyRemove, Qt::LeftButton);
    QCOMPARE(rowTexts(win.ui.key), QStringList{"|"});

    typeTwoPairs(win.ui.key);
    win.ui.key->setCurrentCell(2, 0);
    QTest::mouseClick(win.ui.keyRemove, Qt::LeftButton);
    QCOMPARE(rowTexts(win.ui.key), (QStringList{"a|1", "b|2", "|"}));

    // The text view reads every row but the last: both pairs must still be there.
    win.ui.views->setCurrentIndex(1);
    // Had the entry row not come back, "b|2" would be the last row and the panes would show only
    // "a" and "1".
    QCOMPARE(win.ui.keywordText->toPlainText(), "a\nb");
    QCOMPARE(win.ui.replacementText->toPlainText(), "1\n2");
    QCOMPARE(win.modal.handled, 0);
}

void TestKeyTable::clearLeavesOneNewEntryRowAndKeepsThePanes()
{
    TestWindow win;
    typeTwoPairs(win.ui.key);
    // A keyword without a replacement, typed into the entry row, makes the third pair and grows a
    // fourth row.
    win.ui.key->item(2, 0)->setText("c");
    // Going to the text view fills the panes from the table; going back shows the table again,
    // with the panes still filled.
    win.ui.views->setCurrentIndex(1);
    win.ui.views->setCurrentIndex(0);

    QTest::mouseClick(win.ui.keyClear, Qt::LeftButton);

    QCOMPARE(rowTexts(win.ui.key), QStringList{"|"});
    // QTableWidget::clear() would drop the header items too, so the headers are checked after
    // clearing.
    QCOMPARE(win.ui.key->horizontalHeaderItem(0)->text(), QStringLiteral("被替换关键字"));
    QCOMPARE(win.ui.key->horizontalHeaderItem(1)->text(), QStringLiteral("预替换内容"));
    QCOMPARE(win.ui.keywordText->toPlainText(), "a\nb\nc");
    // The trailing break stands for the empty replacement of "c", keeping both panes at three
    // lines.
    QCOMPARE(win.ui.replacementText->toPlainText(), "1\n2\n");
    // The cleared table grows again from its single entry row.
    win.ui.key->item(0, 0)->setText("x");
    QCOMPARE(rowTexts(win.ui.key), (QStringList{"x|", "|"}));
    QCOMPARE(win.modal.handled, 0);
}

void TestKeyTable::cellsTakeLineBreaks_data()
{
    QTest::addColumn<int>("modifier");

    QTest::newRow("Shift+Enter") << int(Qt::ShiftModifier);
    QTest::newRow("Ctrl+Enter") << int(Qt::ControlModifier);
    QTest::newRow("Alt+Enter") << int(Qt::AltModifier);
}

void TestKeyTable::cellsTakeLineBreaks()
{
    QFETCH(int, modifier);
    TestWindow win;

    win.ui.key->editItem(win.ui.key->item(0, 0));
    auto *editor = win.ui.key->viewport()->findChild<QPlainTextEdit *>();
    QVERIFY(editor);
    QTest::keyClicks(editor, "<footer>");
    // Return with a modifier inserts a break and leaves the editor open; the plain Return below
    // commits.
    QTest::keyClick(editor, Qt::Key_Return, Qt::KeyboardModifiers(modifier));
    QTest::keyClicks(editor, "</footer>");
    QTest::keyClick(editor, Qt::Key_Return);
    QTRY_VERIFY(win.ui.key->viewport()->findChild<QPlainTextEdit *>() == nullptr);

    // One pair, its break kept, and the entry row the table grew.
    QCOMPARE(rowTexts(win.ui.key), (QStringList{"<footer>\n</footer>|", "|"}));
    auto *delegate = qobject_cast<QStyledItemDelegate *>(win.ui.key->itemDelegate());
    QVERIFY(delegate);
    // The item stores a real line break, and only the displayed text swaps it for the arrow.
    QCOMPARE(delegate->displayText(win.ui.key->item(0, 0)->text(), QLocale()),
             QStringLiteral("<footer>↵</footer>"));
    QCOMPARE(win.modal.handled, 0);
}

void TestKeyTable::reopeningACellKeepsItsText_data()
{
    QTest::addColumn<QString>("text");

    // QPlainTextEdit::toPlainText() turns U+00A0 into an ordinary space, so a commit that relied
    // on it would change this text.
    QTest::newRow("no-break space") << QString("a") + QChar(0x00A0) + "b";
    QTest::newRow("several lines") << "one\ntwo\n\nfour";
    QTest::newRow("ends in a line break") << "one\n";
}

void TestKeyTable::reopeningACellKeepsItsText()
{
    QFETCH(QString, text);
    TestWindow win;
    typePair(win.ui.key, 0, text, "x");

    // Opening and committing without typing sends the text through the editor and back, so any
    // loss on the way shows up in the item.
    win.ui.key->editItem(win.ui.key->item(0, 0));
    auto *editor = win.ui.key->viewport()->findChild<QPlainTextEdit *>();
    QVERIFY(editor);
    QTest::keyClick(editor, Qt::Key_Return);
    QTRY_VERIFY(win.ui.key->viewport()->findChild<QPlainTextEdit *>() == nullptr);

    QCOMPARE(win.ui.key->item(0, 0)->text(), text);
}

QTEST_MAIN(TestKeyTable)
#include "tst_keytable.moc"
