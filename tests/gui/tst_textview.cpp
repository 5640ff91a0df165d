// Tests of the text view: both conversions on a view switch, their refusals and the guard.
#include "widget.h"

#include "driver.h"
#include "tables.h"
#include "testenv.h"
#include "testwindow.h"

#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QtTest>

namespace {

// Checks the conversions set off by switching between the table (view 0) and the text panes (view
// 1). A test fills one side, queues an answer for the box it expects, switches the view, and
// compares rows, panes, boxes and the current view. A refusal puts the view back, which is itself
// a switch, so the window needs a guard against converting the other way; the refusal tests give
// the two sides different content to expose that. The table ends in an empty entry row, which
// rowTexts shows as "|" and which is no pair.
const QString kTableMismatchBox = QStringLiteral("警告!|关键字与预替换内容数量不相同,请检查!");
// Both constants have the "title|text" form that expectBoxesNoting records.
const QString kTextMismatchBox
    = QStringLiteral("警告!|关键字文本与预替换内容文本数量不相同,请检查!");

// Types "keyword|replacement" pairs into the table from the top, as a user would.
void typePairs(QTableWidget *table, const QStringList &pairs)
{
    for (int row = 0; row < pairs.size(); ++row) {
        // Each pair needs its bar: "a|" splits into "a" and an empty cell, but without a bar there
        // would be no cell 1 to read.
        const QStringList cells = pairs.at(row).split(QLatin1Char('|'));
        typePair(table, row, cells.at(0), cells.at(1));
    }
}

// Records each message box as "title|text" together with the view current while it is open,
// then presses Ok.
void expectBoxesNoting(ModalAnswerer &modal, int count, QTabWidget *views, QStringList *boxes,
                       QList<int> *viewWhileOpen)
{
    // One handler is queued for each box, so a count of 0 queues nothing.
    for (int i = 0; i < count; ++i) {
        // The handler runs after this function has returned, so it copies the pointers. The
        // caller's lists and the tab widget must live until the last box is answered. The
        // parameter modal hides the answerer of the same name.
        modal.expect([=](QWidget *modal) {
            auto *box = qobject_cast<QMessageBox *>(modal);
            if (!box) {
                // The odd entry makes the caller's comparison fail with the window's title, and
                // closing the window keeps the test from hanging.
                boxes->append(QStringLiteral("not a message box: ") + modal->windowTitle());
                modal->close();
                return;
            }
            boxes->append(box->windowTitle() + QLatin1Char('|') + box->text());
            // Read before Ok is pressed, so it shows whether the view had already been put back
            // when the box opened.
            viewWhileOpen->append(views->currentIndex());
            box->button(QMessageBox::Ok)->click();
        });
    }
}

} // namespace

class TestTextView : public QObject
{
    Q_OBJECT

private slots:
    void tableToText_data();
    void tableToText();
    void tableToTextRefusedWhenLastKeywordIsEmpty_data();
    void tableToTextRefusedWhenLastKeywordIsEmpty();
    void textToTable_data();
    void textToTable();
    void textToTableRefusedWhenLineCountsDiffer_data();
    void textToTableRefusedWhenLineCountsDiffer();
    void emptyKeywordsPaneLeavesTheTable();
    void multiLinePairsKeepTheTableView();
    void typedPanesReachTheTableThroughTheTabBar();
};

void TestTextView::tableToText_data()
{
    QTest::addColumn<QStringList>("pairs");
    // Row numbers as text. These keywords are emptied after typing, because a pair typed below an
    // empty keyword would be refused.
    QTest::addColumn<QStringList>("erasedKeywords");
    QTest::addColumn<QString>("keywordText");
    QTest::addColumn<QString>("replacementText");

    // The entry row adds no line: the text is "a\nb", not "a\nb\n".
    QTest::newRow("two pairs, no break after the last")
        << QStringList{"a|1", "b|2"} << QStringList{} << "a\nb"
        << "1\n2";
    // Row 1 loses its keyword b but keeps its 2, giving keywords a, empty, c and replacements
    // empty, 2, 3. This is allowed because the last pair still has a keyword.
    QTest::newRow("empty cells above the last pair pass")
        << QStringList{"a|", "b|2", "c|3"} << QStringList{"1"} << "a\n\nc"
        << "\n2\n3";
    // A blank or a tab counts as a keyword, and the last replacement may be empty, so the second
    // pane ends in a line break.
    QTest::newRow("blanks kept") << QStringList{" | x ", "\t|"} << QStringList{} << " \n\t"
                                 << " x \n";
    // Without any pair the panes keep the text that the test put there beforehand.
    QTest::newRow("only the entry row keeps the panes")
        << QStringList{} << QStringList{} << "old\nkeys"
        << "old\nvalues";
}

void TestTextView::tableToText()
{
    QFETCH(QStringList, pairs);
    QFETCH(QStringList, erasedKeywords);
    QFETCH(QString, keywordText);
    QFETCH(QString, replacementText);
    TestWindow win;
    // Old text in both panes shows whether the switch overwrote them or left them alone.
    win.ui.keywordText->setPlainText("old\nkeys");
    win.ui.replacementText->setPlainText("old\nvalues");
    typePairs(win.ui.key, pairs);
    for (const QString &row : erasedKeywords)
        win.ui.key->item(row.toInt(), 0)->setText(QString());
    const QStringList rowsBefore = rowTexts(win.ui.key);

    win.ui.views->setCurrentIndex(1);

    QCOMPARE(win.ui.keywordText->toPlainText(), keywordText);
    QCOMPARE(win.ui.replacementText->toPlainText(), replacementText);
    QCOMPARE(win.ui.views->currentIndex(), 1);
    // The conversion only reads the table.
    QCOMPARE(rowTexts(win.ui.key), rowsBefore);
    QCOMPARE(win.modal.handled, 0);
}

void TestTextView::tableToTextRefusedWhenLastKeywordIsEmpty_data()
{
    QTest::addColumn<QStringList>("pairs");
    QTest::addColumn<QString>("keywordLines");
    QTest::addColumn<QString>("replacementLines");

    // The table gets its empty last keyword by erasing it, or from panes ending in breaks.
    QTest::newRow("erased keyword") << QStringList{"a|1", "b|2"} << QString() << QString();
    // The panes split into a, b and two empty lines. One empty line is dropped and the other
    // becomes a third row without a keyword, above the entry row.
    QTest::newRow("panes ending in an empty line") << QStringList{} << "a\nb\n\n"
                                                   << "1\n2\n\n";
}

void TestTextView::tableToTextRefusedWhenLastKeywordIsEmpty()
{
    QFETCH(QStringList, pairs);
    QFETCH(QString, keywordLines);
    QFETCH(QString, replacementLines);
    TestWindow win;
    // An empty keywordLines selects the other way of making the table, by typing and erasing.
    if (!keywordLines.isEmpty()) {
        win.ui.views->setCurrentIndex(1);
        win.ui.keywordText->setPlainText(keywordLines);
        win.ui.replacementText->setPlainText(replacementLines);
        win.ui.views->setCurrentIndex(0);
    } else {
        typePairs(win.ui.key, pairs);
        win.ui.key->item(1, 0)->setText(QString());
    }
    QCOMPARE(win.ui.views->currentIndex(), 0);
    // The last row is the entry row, so the last pair is at rowCount() - 2: row 1 of 3 after
    // erasing, row 2 of 4 after the panes.
    QCOMPARE(win.ui.key->item(win.ui.key->rowCount() - 2, 0)->text(), QString());
    // Panes that would rebuild the table if the switch-back were converted.
    win.ui.keywordText->setPlainText("x\ny\nz");
    win.ui.replacementText->setPlainText("7\n8\n9");
    const QStringList rowsBefore = rowTexts(win.ui.key);
    QStringList boxes;
    QList<int> viewWhileOpen;
    expectBoxesNoting(win.modal, 1, win.ui.views, &boxes, &viewWhileOpen);

    win.ui.views->setCurrentIndex(1);

    QCOMPARE(boxes, QStringList{kTableMismatchBox});
    // The table is already the current view again while the warning is open.
    QCOMPARE(viewWhileOpen, QList<int>{0});
    QCOMPARE(win.ui.views->currentIndex(), 0);
    QCOMPARE(win.ui.keywordText->toPlainText(), "x\ny\nz");
    QCOMPARE(win.ui.replacementText->toPlainText(), "7\n8\n9");
    QCOMPARE(rowTexts(win.ui.key), rowsBefore);
    QCOMPARE(win.modal.unexpected, QStringList());

    // The guard is armed again: the next switch converts.
    win.ui.key->item(rowsBefore.size() - 2, 0)->setText("c");
    win.ui.views->setCurrentIndex(1);
    // The keywords are now "a\nc" in one case and "a\nb\nc" in the other, so the shared ending is
    // compared.
    QVERIFY(win.ui.keywordText->toPlainText().endsWith("\nc"));
    // Still the one box from the refusal: the second switch raised none.
    QCOMPARE(win.modal.handled, 1);
}

void TestTextView::textToTable_data()
{
    QTest::addColumn<QStringList>("tableBefore");
    QTest::addColumn<QString>("keywordText");
    QTest::addColumn<QString>("replacementText");
    QTest::addColumn<QStringList>("rows");
    // Expected box as "title|text"; empty means that none may appear.
    QTest::addColumn<QString>("box");

    const QString none;
    QTest::newRow("two lines each") << QStringList{} << "a\nb"
                                    << "1\n2" << QStringList{"a|1", "b|2", "|"} << none;
    // Each pane splits into three lines, and the last one is dropped because it is empty in both.
    QTest::newRow("a spreadsheet's copy: both end in a line break")
        << QStringList{} << "a\nb\n"
        << "1\n2\n"
        << QStringList{"a|1", "b|2", "|"} << none;
    // Of the two empty lines at the end one stays as a row, so two "|" rows follow the pairs: that
    // one and the entry row.
    QTest::newRow("only one last empty line is dropped")
        << QStringList{} << "a\nb\n\n"
        << "1\n2\n\n"
        << QStringList{"a|1", "b|2", "|", "|"} << none;
    // An empty pane counts as one empty line, which matches the single keyword.
    QTest::newRow("empty replacements pane") << QStringList{} << "x"
                                             << "" << QStringList{"x|", "|"} << none;
    QTest::newRow("a line below an empty keyword line is refused")
        << QStringList{} << "a\n\nb"
        << "1\n2\n3" << QStringList{"a|1", "|2", "|", "|"}
        << "警告|第3行的上一条[被替换关键字]为空,未转入表格,请补充!";
    // Each refused line leaves an empty keyword for the next, as typing into the table would.
    QStringList keys;
    QStringList values;
    QStringList rows;
    for (int line = 1; line <= 1000; ++line) {
        keys << (line == 10 ? QString() : QStringLiteral("k%1").arg(line));
        values << QStringLiteral("v%1").arg(line);
        rows << (line < 10    ? QStringLiteral("k%1|v%1").arg(line)
                 : line == 10 ? QStringLiteral("|v10")
                              : QStringLiteral("|"));
    }
    QTest::newRow("a 1,000-line paste with one blank keyword: one warning")
        << QStringList{} << keys.join('\n') << values.join('\n') << rows + QStringList{"|"}
        << "警告|第11-1000行的上一条[被替换关键字]为空,未转入表格,请补充!";
    // Empty lines between them are not refused, so the refused lines do not join up.
    keys = QStringList{"a", ""};
    values = QStringList{"1", ""};
    rows = QStringList{"a|1", "|"};
    QStringList listed;
    // The odd lines from 3 to 101 make 50 refused lines, each below an empty one.
    for (int line = 3; line <= 101; line += 2) {
        keys << QStringLiteral("k%1").arg(line) << QString();
        values << QString() << QString();
        rows << "|"
             << "|";
        // The message names the first 20 refused lines, 3 to 41, and gives the total for the rest.
        if (listed.size() < 20)
            listed << QString::number(line);
    }
    // Not a last empty line in both panes, which would be dropped.
    keys.removeLast();
    values.removeLast();
    rows.removeLast();
    QTest::newRow("a long list of refused lines is cut")
        << QStringList{} << keys.join('\n') << values.join('\n') << rows + QStringList{"|"}
        << QStringLiteral("警告|第%1行等,共50行的上一条[被替换关键字]为空,未转入表格,请补充!")
               .arg(listed.join(QStringLiteral("、")));
    QTest::newRow("no-break space becomes a plain space")
        << QStringList{} << QString("a") + QChar(0x00A0) + "b" << QString(QChar(0x00A0))
        << QStringList{"a b| ", "|"} << none;
    // The surplus rows must go altogether; rows that were merely emptied would show as extra "|"
    // entries.
    QTest::newRow("longer table shrinks")
        << QStringList{"k1|v1", "k2|v2", "k3|v3", "k4|v4", "k5|v5"} << "a\nb"
        << "1\n2" << QStringList{"a|1", "b|2", "|"} << none;
    QTest::newRow("shorter table grows")
        << QStringList{"k1|v1"} << "a\nb\nc"
        << "1\n2\n3" << QStringList{"a|1", "b|2", "c|3", "|"} << none;
}

void TestTextView::textToTable()
{
    QFETCH(QStringList, tableBefore);
    QFETCH(QString, keywordText);
    QFETCH(QString, replacementText);
    QFETCH(QStringList, rows);
    QFETCH(QString, box);
    TestWindow win;
    typePairs(win.ui.key, tableBefore);
    // This switch writes tableBefore into the panes, so it has to come before the panes are
    // filled, or it would overwrite the text under test.
    win.ui.views->setCurrentIndex(1);
    win.ui.keywordText->setPlainText(keywordText);
    win.ui.replacementText->setPlainText(replacementText);
    QStringList boxes;
    QList<int> viewWhileOpen;
    expectBoxesNoting(win.modal, box.isEmpty() ? 0 : 1, win.ui.views, &boxes, &viewWhileOpen);

    win.ui.views->setCurrentIndex(0);

    QCOMPARE(rowTexts(win.ui.key), rows);
    QCOMPARE(boxes, box.isEmpty() ? QStringList() : QStringList{box});
    QCOMPARE(win.modal.unexpected, QStringList());
    QCOMPARE(win.ui.views->currentIndex(), 0);
    // The panes are left as typed.
    QCOMPARE(win.ui.keywordText->toPlainText(), QString(keywordText).replace(QChar(0x00A0), ' '));
}

void TestTextView::textToTableRefusedWhenLineCountsDiffer_data()
{
    QTest::addColumn<QString>("keywordText");
    QTest::addColumn<QString>("replacementText");
    QTest::addColumn<QString>("sizesLine");

    // The empty third keyword line is not dropped, because the replacements do not end in one too.
    QTest::newRow("line break after the keywords only")
        << "a\nb\n"
        << "1\n2"
        << "text view: 3 keyword lines, 2 replacement lines";
    QTest::newRow("more replacements") << "a"
                                       << "1\n2"
                                       << "text view: 1 keyword lines, 2 replacement lines";
    // The empty pane is one line, not a way of saying that both replacements are empty.
    QTest::newRow("two keywords, empty replacements pane")
        << "a\nb"
        << ""
        << "text view: 2 keyword lines, 1 replacement lines";
}

void TestTextView::textToTableRefusedWhenLineCountsDiffer()
{
    QFETCH(QString, keywordText);
    QFETCH(QString, replacementText);
    QFETCH(QString, sizesLine);
    TestWindow win;
    typePairs(win.ui.key, {"p|1", "q|2"});
    win.ui.views->setCurrentIndex(1);
    // Table content that would overwrite the panes if the switch-back were converted.
    typePairs(win.ui.key, {"r|3", "s|4", "t|5"});
    win.ui.keywordText->setPlainText(keywordText);
    win.ui.replacementText->setPlainText(replacementText);
    QStringList boxes;
    QList<int> viewWhileOpen;
    expectBoxesNoting(win.modal, 1, win.ui.views, &boxes, &viewWhileOpen);
    // Must be set before the switch. QtTest fails the test if the announced message never comes,
    // so this also checks the counted lines.
    QTest::ignoreMessage(QtDebugMsg, qPrintable(sizesLine));

    win.ui.views->setCurrentIndex(0);

    QCOMPARE(boxes, QStringList{kTextMismatchBox});
    // The text view is current again before the warning is shown.
    QCOMPARE(viewWhileOpen, QList<int>{1});
    QCOMPARE(win.ui.views->currentIndex(), 1);
    QCOMPARE(rowTexts(win.ui.key), (QStringList{"r|3", "s|4", "t|5", "|"}));
    QCOMPARE(win.ui.keywordText->toPlainText(), keywordText);
    QCOMPARE(win.ui.replacementText->toPlainText(), replacementText);
    QCOMPARE(win.modal.unexpected, QStringList());
}

void TestTextView::emptyKeywordsPaneLeavesTheTable()
{
    TestWindow win;
    typePairs(win.ui.key, {"a|1"});
    win.ui.views->setCurrentIndex(1);
    // An empty keywords pane is settled before the lines are counted: one line against two would
    // otherwise raise the mismatch warning.
    win.ui.keywordText->clear();
    win.ui.replacementText->setPlainText("1\n2");

    win.ui.views->setCurrentIndex(0);

    QCOMPARE(rowTexts(win.ui.key), (QStringList{"a|1", "|"}));
    QCOMPARE(win.ui.views->currentIndex(), 0);
    QCOMPARE(win.modal.handled, 0);
}

void TestTextView::multiLinePairsKeepTheTableView()
{
    TestWindow win;
    // Row 2 has a break in its keyword and row 4 has one, written as "\r\n", in its replacement.
    // The warning counts rows from 1.
    typePairs(win.ui.key, {"a|1", "<p>\n</p>|x", "b|2", "c|\r\n", "d|4"});
    win.ui.keywordText->setPlainText("old");
    win.ui.replacementText->setPlainText("panes");
    const QStringList rowsBefore = rowTexts(win.ui.key);
    QStringList boxes;
    QList<int> viewWhileOpen;
    expectBoxesNoting(win.modal, 1, win.ui.views, &boxes, &viewWhileOpen);

    win.ui.views->setCurrentIndex(1);

    QCOMPARE(boxes, QStringList{"警告!|第2、4行的关键字或替换内容含有换行,文本视图无法表示,"
                                "请在表格视图中编辑!"});
    QCOMPARE(viewWhileOpen, QList<int>{0});
    QCOMPARE(win.ui.views->currentIndex(), 0);
    QCOMPARE(rowTexts(win.ui.key), rowsBefore);
    // A refused switch writes neither pane, not even for the rows without breaks.
    QCOMPARE(win.ui.keywordText->toPlainText(), "old");
    QCOMPARE(win.ui.replacementText->toPlainText(), "panes");

    // Once the breaks are gone the view opens again.
    win.ui.key->item(1, 0)->setText("<p></p>");
    // Items count from 0, so rows 1 and 3 are the 2 and 4 of the warning. Both must be mended
    // before the view opens.
    win.ui.key->item(3, 1)->setText("3");
    win.ui.views->setCurrentIndex(1);
    QCOMPARE(win.ui.views->currentIndex(), 1);
    QCOMPARE(win.ui.keywordText->toPlainText(), "a\n<p></p>\nb\nc\nd");
    QCOMPARE(win.modal.unexpected, QStringList());
}

void TestTextView::typedPanesReachTheTableThroughTheTabBar()
{
    TestWindow win;
    // The tab widget creates its own bar, so the bar is looked up by type to send real clicks to
    // it.
    auto *bar = win.ui.views->findChild<QTabBar *>();
    QVERIFY(bar);

    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(1).center());
    QCOMPARE(win.ui.views->currentIndex(), 1);
    QTest::keyClicks(win.ui.keywordText, "one");
    QTest::keyClick(win.ui.keywordText, Qt::Key_Return);
    QTest::keyClicks(win.ui.keywordText, "two");
    QTest::keyClicks(win.ui.replacementText, "1");
    QTest::keyClick(win.ui.replacementText, Qt::Key_Return);
    QTest::keyClicks(win.ui.replacementText, "2");
    // All three messages must be announced before the click that causes them; the pairs are
    // numbered from 0.
    QTest::ignoreMessage(QtDebugMsg, "text view: 2 keyword lines, 2 replacement lines");
    QTest::ignoreMessage(QtDebugMsg, "text view: pair 0: [one] -> [1]");
    QTest::ignoreMessage(QtDebugMsg, "text view: pair 1: [two] -> [2]");
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(0).center());

    QCOMPARE(win.ui.views->currentIndex(), 0);
    // The two typed lines become rows 0 and 1, with the entry row below them.
    QCOMPARE(rowTexts(win.ui.key), (QStringList{"one|1", "two|2", "|"}));

    // Back in the text view, the table's pairs are written out unchanged.
    win.ui.key->item(2, 0)->setText("three");
    // The former entry row now has a keyword and counts as a third pair. Its empty replacement
    // makes the second pane end in a line break.
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(1).center());
    QCOMPARE(win.ui.keywordText->toPlainText(), "one\ntwo\nthree");
    QCOMPARE(win.ui.replacementText->toPlainText(), "1\n2\n");
    QCOMPARE(win.modal.handled, 0);
}

QTEST_MAIN(TestTextView)
#include "tst_textview.moc"
