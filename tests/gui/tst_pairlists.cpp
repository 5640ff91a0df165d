// Tests of keeping pairs as files from the window: import and export of the keyword table and
// of the mode-2 matrix, and an imported multi-line pair carried out by a run.
#include "widget.h"

#include "driver.h"
#include "pairs/pairfile.h"
#include "tables.h"
#include "testenv.h"
#include "testwindow.h"

#include <QAction>
#include <QComboBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QtTest>

namespace {

// A test window that also keeps a record of the dialogs it met. Answers are queued with
// chooseFile, answerBox or answerBoxWith, in the order the dialogs will come, before click or
// trigger sets off the action. The queued lambdas write to this object's lists, so it must still
// exist when they run.
struct Window : TestWindow
{
    QStringList dialogs; // each file dialog as "title|accept mode"
    QStringList filters; // each file dialog's file types, the one it starts with first
    QStringList boxes;   // each message box as "title|text"
    QStringList buttons; // each box answered by a button's text: its buttons' texts

    // The next file dialog: choose name in the working folder; with filterIndex >= 0, pick that
    // file type first as a user would, from the dialog's list of types.
    void chooseFile(const QString &name, int filterIndex = -1)
    {
        const QString folder = dir.path();
        // The name and the index are captured by value because the lambda runs later, when the
        // dialog opens.
        modal.expect([this, folder, name, filterIndex](QWidget *m) {
            auto *dialog = qobject_cast<QFileDialog *>(m);
            if (!dialog) {
                // A wrong kind of window is noted and closed, so the modal loop ends and the
                // comparison of dialogs fails with the window's title instead of the test hanging.
                dialogs << "not a file dialog: " + m->windowTitle();
                m->close();
                return;
            }
            dialogs << dialog->windowTitle() + '|'
                           + (dialog->acceptMode() == QFileDialog::AcceptSave ? "save" : "open");
            // Noted before any key is pressed, so it records the file type the dialog offered by
            // itself.
            filters << dialog->selectedNameFilter() + " of " + dialog->nameFilters().join(";;");
            dialog->setDirectory(folder);
            if (filterIndex >= 0) {
                auto *types = dialog->findChild<QComboBox *>("fileTypeCombo");
                // Each press of Down moves one type further, so index 1 takes one press from the
                // first entry. The index must be one the list really has, or the loop would not
                // end.
                while (types && types->currentIndex() < filterIndex)
                    QTest::keyClick(types, Qt::Key_Down);
            }
            // The name is set after the file type, so it is taken with the chosen type already in
            // force. Setting it as text allows names without an ending and files not yet written.
            dialog->findChild<QLineEdit *>("fileNameEdit")->setText(name);
            static_cast<QDialog *>(dialog)->accept();
        });
    }
    // The next message box: note it and press answer.
    void answerBox(QMessageBox::StandardButton answer = QMessageBox::Ok)
    {
        modal.expect([this, answer](QWidget *m) {
            auto *box = qobject_cast<QMessageBox *>(m);
            if (!box) {
                boxes << "not a message box: " + m->windowTitle();
                m->close();
                return;
            }
            boxes << box->windowTitle() + '|' + box->text();
            // The answer must be a standard button that the box has, since button() returns null
            // for one it lacks.
            box->button(answer)->click();
        });
    }
    // The next message box, of buttons with texts of their own: note it and press answer.
    void answerBoxWith(const QString &answer)
    {
        // Buttons with their own texts have no StandardButton value to ask for, so the one to
        // press is found by comparing texts.
        modal.expect([this, answer](QWidget *m) {
            auto *box = qobject_cast<QMessageBox *>(m);
            if (!box) {
                boxes << "not a message box: " + m->windowTitle();
                m->close();
                return;
            }
            boxes << box->windowTitle() + '|' + box->text();
            QStringList texts;
            QAbstractButton *chosen = nullptr;
            for (QAbstractButton *button : box->buttons()) {
                texts << button->text();
                if (button->text() == answer)
                    chosen = button;
            }
            texts.sort(); // their order on screen is the platform's
            buttons << texts.join('|');
            // If no button bears the text, the box is closed so the test can go on, and the list
            // of button texts shows what was offered.
            if (chosen)
                chosen->click();
            else
                box->close();
        });
    }
    // A modal dialog runs its own event loop inside the mouse click, so its answer must be queued
    // before this call. Waiting for pending() to reach zero makes sure that every queued answer
    // was used.
    void click(QPushButton *button)
    {
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(waitForFileWork(w)); // the file is read or written beside the window
        QTRY_COMPARE(modal.pending(), 0);
    }
    // Does for the matrix's import and export actions what click does for buttons.
    void trigger(QAction *action)
    {
        action->trigger();
        QVERIFY(waitForFileWork(w));
        QTRY_COMPARE(modal.pending(), 0);
        QTRY_VERIFY(action->isEnabled()); // a matrix import reads its file beside the window
    }
};

// Fills cells from the top left, one by one. A cell's row and column must exist by the time it is
// reached. The tests name more rows than they create, so they count on the table adding an empty
// row once the last one is filled.
void typeRows(QTableWidget *table, const QVector<QStringList> &rows)
{
    for (int row = 0; row < rows.size(); ++row) {
        for (int column = 0; column < rows.at(row).size(); ++column) {
            // The item is put into the table before its text is set, so the text arrives as a
            // change to a cell of the table, as an edit would.
            if (!table->item(row, column))
                table->setItem(row, column, new QTableWidgetItem);
            table->item(row, column)->setText(rows.at(row).at(column));
        }
    }
}

const QString kFooter = QStringLiteral("<footer>\n  <p>© 2019 旧公司</p>\n</footer>");
// Four lines stand in for the three of the old footer, so a replacement that kept the number of
// lines would be noticed.
const QString kNewFooter
    = QStringLiteral("<footer>\n  <p>© 2025 新公司</p>\n  <p>电话</p>\n</footer>");

} // namespace

class TestPairLists : public QObject
{
    Q_OBJECT

private slots:
    void exportedPairsComeBack_data();
    void exportedPairsComeBack();
    void importAsksBeforeReplacingPairs_data();
    void importAsksBeforeReplacingPairs();
    void importAppendsPairsWithTheirOptions();
    void badFilesAreRefusedWithTheirLine_data();
    void badFilesAreRefusedWithTheirLine();
    void nothingToExport();
    void tenThousandPairsLoad();
    void importedFooterIsReplacedByTheRun();
    void matrixWithDocumentsComesBack();
    void matrixImportAsksBeforeReplacing();
    void wideMatrixIsSizedByItsLabels();
};

void TestPairLists::exportedPairsComeBack_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("filter");
    QTest::addColumn<QString>("written");

    // A filter of -1 leaves the dialog's first type alone. The name pairs then gets .txt, with the
    // CSV type chosen it gets .csv, and a name that already ends in .csv decides the format by
    // itself.
    QTest::newRow("text list, ending added") << "pairs" << -1 << "pairs.txt";
    QTest::newRow("CSV chosen as the file type") << "pairs" << 1 << "pairs.csv";
    QTest::newRow("CSV by its name") << "sheet.csv" << -1 << "sheet.csv";
}

void TestPairLists::exportedPairsComeBack()
{
    QFETCH(QString, typed);
    QFETCH(int, filter);
    QFETCH(QString, written);
    Window win;
    // Each pair holds something a list format could spoil: line breaks, a tab, a comma with
    // quotes, and a single space as a value. The third keyword is a backslash followed by n, two
    // characters that must not come back as a line break.
    typeRows(win.ui.key,
             {{kFooter, kNewFooter}, {"a\tb", "x,\"y\""}, {"\\n", " "}, {"c", "d"}, {"e", "f"}});
    // A row whose keyword was erased afterwards does nothing in a run and is left out.
    win.ui.key->item(3, 0)->setText(QString());
    // Each row is written as keyword|replacement, and the closing | is the empty row kept for the
    // next entry. The pair c|d is missing because its keyword is erased above.
    const QStringList expected{kFooter + '|' + kNewFooter, "a\tb|x,\"y\"", "\\n| ", "e|f", "|"};

    win.chooseFile(typed, filter);
    win.click(win.ui.keyExport);

    QCOMPARE(win.dialogs, QStringList{"导出关键字|save"});
    QVERIFY(QFile::exists(win.dir.filePath(written)));
    // A CSV file must start with the UTF-8 byte order mark and a text list must not; comparing the
    // two conditions covers both cases in one check.
    QCOMPARE(readFile(win.dir.filePath(written)).startsWith("\xEF\xBB\xBF"),
             written.endsWith(".csv"));

    // The table is emptied so that the rows seen later can only come from the file, and so that
    // the import has nothing to ask about.
    QTest::mouseClick(win.ui.keyClear, Qt::LeftButton);
    win.chooseFile(written);
    win.click(win.ui.keyImport);

    QCOMPARE(rowTexts(win.ui.key), expected);
    QCOMPARE(win.dialogs, (QStringList{"导出关键字|save", "导入关键字|open"}));
    QCOMPARE(win.boxes, QStringList());
    QCOMPARE(win.modal.unexpected, QStringList());
}

void TestPairLists::importAsksBeforeReplacingPairs_data()
{
    QTest::addColumn<QVector<QStringList>>("before");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QStringList>("rows");

    // What list.txt gives when it stands alone: two pairs, the first line break being part of the
    // second keyword, and the empty entry row.
    const QStringList imported{"x|1", "y\nz|2", "|"};
    QTest::newRow("empty table: no question")
        << QVector<QStringList>{} << false << QString() << imported;
    QTest::newRow("pairs kept on 取消")
        << QVector<QStringList>{{"a", "b"}} << true << "取消" << QStringList{"a|b", "|"};
    QTest::newRow("pairs replaced on 替换")
        << QVector<QStringList>{{"a", "b"}, {"c", "d"}, {"e", "f"}} << true << "替换" << imported;
    // No pairs together with a question expected is the mark by which the test sets up a
    // half-typed entry row instead of filling the table.
    QTest::newRow("text in the entry row alone counts")
        << QVector<QStringList>{} << true << "替换" << imported;
    QTest::newRow("pairs appended on 追加")
        << QVector<QStringList>{{"a", "b"}, {"c", "d"}} << true << "追加"
        << QStringList{"a|b", "c|d", "x|1", "y\nz|2", "|"};
    // A half-typed pair is the user's too: it stays, above the file's pairs.
    QTest::newRow("entry row kept on 追加")
        << QVector<QStringList>{} << true << "追加" << QStringList{"|typed", "x|1", "y\nz|2", "|"};
}

void TestPairLists::importAsksBeforeReplacingPairs()
{
    QFETCH(QVector<QStringList>, before);
    QFETCH(bool, asked);
    QFETCH(QString, answer);
    QFETCH(QStringList, rows);
    Window win;
    // The file holds a backslash and an n between y and z, which the import must turn into a line
    // break.
    QVERIFY(writeFile(win.dir.filePath("list.txt"), "x\t1\ny\\nz\t2\n"));
    typeRows(win.ui.key, before);
    if (before.isEmpty() && asked) {
        // Removing the only pair's row leaves its text in the new last row.
        win.ui.key->setRowCount(1);
        win.ui.key->item(0, 1)->setText("typed");
    }

    win.chooseFile("list.txt");
    // An answer is queued only where a question should come. Queued without need, it would stay
    // pending and fail the wait in click.
    if (asked)
        win.answerBoxWith(answer);
    win.click(win.ui.keyImport);

    QCOMPARE(rowTexts(win.ui.key), rows);
    // The number 2 in the question counts the pairs in the file, not those in the table, and it is
    // the same whatever the table holds.
    QCOMPARE(win.boxes, asked ? QStringList{"导入关键字|表格中已有关键字。导入的2条关键字是替换现有"
                                            "的关键字，还是追加在其后？"}
                              : QStringList());
    // The texts are in sorted order, as answerBoxWith notes them, not in the order seen on screen.
    QCOMPARE(win.buttons, asked ? QStringList{"取消|替换|追加"} : QStringList());
    QCOMPARE(win.modal.unexpected, QStringList());
}

// Appended pairs keep the options of their own file, and those already in the table keep
// theirs: the run matches each pair as its file said. The dialog shows CSV files at once.
void TestPairLists::importAppendsPairsWithTheirOptions()
{
    Window win;
    // The three words tell the options apart: AAA for the expression, Bb for ignored case and aaa
    // for exact text.
    const QString doc = win.doc("page.html", "<p>AAA Bb aaa</p>");
    QVERIFY(dropFiles(win.w, {doc}));
    // The third column carries the options, r for an expression here and i for ignored case in the
    // next file. The last pair there has no such column.
    QVERIFY(writeFile(win.dir.filePath("first.txt"), "A+\tX\tr\n"));
    QVERIFY(writeFile(win.dir.filePath("second.csv"), "bb,Y,i\r\na,Z\r\n"));

    win.chooseFile("first.txt");
    win.click(win.ui.keyImport);
    win.chooseFile("second.csv");
    win.answerBoxWith("追加");
    win.click(win.ui.keyImport);

    QCOMPARE(rowTexts(win.ui.key), (QStringList{"A+|X", "bb|Y", "a|Z", "|"}));
    const QString types
        = "关键字列表(*.txt *.tsv *.csv) of 关键字列表(*.txt *.tsv *.csv);;所有文件(*)";
    QCOMPARE(win.filters, (QStringList{types, types}));
    QVERIFY(win.ui.key->item(0, 0)->toolTip().contains("“r”"));
    QVERIFY(win.ui.key->item(1, 0)->toolTip().contains("“i”"));
    // A pair without options of its own has no tooltip, while the other two name theirs.
    QCOMPARE(win.ui.key->item(2, 0)->toolTip(), QString());

    QTest::mouseClick(win.ui.start, Qt::LeftButton);
    QTRY_COMPARE(win.ui.start->text(), kRunDoneText);
    // A+ as an expression, bb whatever its case, a exact: only the lower-case a's are left.
    QCOMPARE(readFile(doc), QByteArray("<p>X Y ZZZ</p>"));
    // The one box is the question about appending; the first import met an empty table and asked
    // nothing.
    QCOMPARE(win.boxes.size(), 1);
    QCOMPARE(win.modal.unexpected, QStringList());
}

void TestPairLists::badFilesAreRefusedWithTheirLine_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("reason");

    QTest::newRow("text without tab")
        << "bad.txt" << QByteArray("a\t1\nb 2\n")
        << "第2行：缺少制表符和其后的替换内容（每行写作：关键字、制表符、替换内容）。";
    QTest::newRow("CSV with four columns")
        << "bad.csv" << QByteArray("a,1\nb,2\nc,3,r,4\n")
        << "第3行：有4列，关键字列表最多三列（被替换关键字、预替换内容、选项）。";
    // There is no line to blame in an empty file, so its reason comes without a number.
    QTest::newRow("empty file") << "empty.txt" << QByteArray() << "文件中没有任何关键字。";
}

void TestPairLists::badFilesAreRefusedWithTheirLine()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);
    Window win;
    QVERIFY(writeFile(win.dir.filePath(name), content));
    // The table holds a pair, yet only the warning is expected below: a bad file is refused before
    // any question about replacing, and even its good lines leave the table alone.
    typeRows(win.ui.key, {{"kept", "as it was"}});

    win.chooseFile(name);
    win.answerBox();
    win.click(win.ui.keyImport);

    QCOMPARE(win.boxes,
             QStringList{"警告|导入关键字失败:" + win.dir.filePath(name) + "\n" + reason});
    QCOMPARE(rowTexts(win.ui.key), (QStringList{"kept|as it was", "|"}));
    QCOMPARE(win.modal.unexpected, QStringList());
}

void TestPairLists::nothingToExport()
{
    Window win;
    typeRows(win.ui.key, {{"a", "1"}});
    // Without its keyword the row still holds the replacement 1, but that is not a pair and must
    // not be exported.
    win.ui.key->item(0, 0)->setText(QString());

    win.answerBox();
    win.click(win.ui.keyExport);
    // The same refusal is checked for the matrix, which is empty and has no documents.
    win.ui.modes->setCurrentIndex(1);
    win.answerBox();
    win.trigger(win.ui.matrixExport);

    // No dialog came up, and no file was written.
    QCOMPARE(win.boxes, (QStringList{"警告|表格中没有可导出的关键字!",
                                     "警告|方式2中没有可导出的文档和关键字!"}));
    QCOMPARE(win.modal.unexpected, QStringList());
    QCOMPARE(QDir(win.dir.path()).entryList(QDir::Files), QStringList());
}

void TestPairLists::tenThousandPairsLoad()
{
    Window win;
    PairList many;
    for (int i = 0; i < 10000; ++i)
        many.append(qMakePair(QStringLiteral("关键字%1").arg(i), QStringLiteral("值%1").arg(i)));
    // The list is written by the program's own pair code, so the test is about loading many pairs
    // and not about the format.
    QString error;
    QVERIFY(PairFile::write(win.dir.filePath("many.txt"), many, &error));

    win.chooseFile("many.txt");
    win.click(win.ui.keyImport);

    // Ten thousand pairs and the empty entry row.
    QCOMPARE(win.ui.key->rowCount(), 10001);
    // Skipping 9998 of the 10001 rows leaves the last two pairs and the entry row, enough to show
    // that the end of the file arrived in order.
    QCOMPARE(rowTexts(win.ui.key).mid(9998),
             (QStringList{"关键字9998|值9998", "关键字9999|值9999", "|"}));
    QCOMPARE(win.modal.unexpected, QStringList());
}

void TestPairLists::importedFooterIsReplacedByTheRun()
{
    Window win;
    const QString doc = win.dir.filePath("site/index.html");
    QString page = "<html>\n<body>\n" + kFooter + "\n</body>\n</html>\n";
    // The page is saved with \r\n while the footer in the pair has plain \n, so the run must find
    // a keyword of several lines across the other kind of line ending.
    QVERIFY(writeFile(doc, page.replace("\n", "\r\n").toUtf8()));
    PairList pairs{qMakePair(kFooter, kNewFooter),
                   qMakePair(QString("<body>"), QString("<body class=\"x\">"))};
    QString error;
    QVERIFY(PairFile::write(win.dir.filePath("footer.txt"), pairs, &error));
    QVERIFY(dropFiles(win.w, {doc}));
    win.chooseFile("footer.txt");
    win.click(win.ui.keyImport);

    QTest::mouseClick(win.ui.start, Qt::LeftButton);

    QTRY_COMPARE(win.ui.start->text(), kRunDoneText);
    const QString expected = "<html>\n<body class=\"x\">\n" + kNewFooter + "\n</body>\n</html>\n";
    // Line endings are made alike before comparing, so this checks the text and not which endings
    // the run wrote.
    QCOMPARE(QString::fromUtf8(readFile(doc)).replace("\r\n", "\n"), expected);
    QCOMPARE(win.modal.unexpected, QStringList());
}

void TestPairLists::matrixWithDocumentsComesBack()
{
    Window win;
    win.ui.modes->setCurrentIndex(1);
    const QString a = win.dir.filePath("a/x.html");
    const QString b = win.dir.filePath("b/x.html");
    QVERIFY(writeFile(a, "A") && writeFile(b, "B"));
    QVERIFY(dropFiles(win.w, {a, b}));
    // The empty cell is deliberate: the second document's footer is to be replaced by nothing. The
    // second row gives each document a title of its own, one with a comma and quotes that CSV has
    // to quote.
    typeRows(win.ui.matrix, {{kFooter, kNewFooter, ""}, {"标题", "A,\"1\"", "B"}});
    const QStringList rows = rowTexts(win.ui.matrix);

    win.chooseFile("matrix");
    win.trigger(win.ui.matrixExport);
    QTest::mouseClick(win.ui.list2Clear, Qt::LeftButton);
    // Clearing takes the document columns away and leaves only the keyword column, so the columns
    // seen later come from the file.
    QCOMPARE(win.ui.matrix->columnCount(), 1);
    win.chooseFile("matrix.csv");
    win.trigger(win.ui.matrixImport);

    QCOMPARE(rowTexts(win.ui.matrix), rows);
    // Both headings read x.html because they show just the file name. The exported first line has
    // the full paths, which is what keeps the two documents apart.
    QCOMPARE(headerTexts(win.ui.matrix), (QStringList{"关键字", "x.html", "x.html"}));
    QCOMPARE(win.ui.matrix->contextMenuPolicy(), Qt::ActionsContextMenu);
    QCOMPARE(win.dialogs, (QStringList{"导出关键字|save", "导入关键字|open"}));
    QCOMPARE(QString::fromUtf8(readFile(win.dir.filePath("matrix.csv"))).section("\r\n", 0, 0),
             QString("\uFEFF关键字,%1,%2").arg(a, b));
    QCOMPARE(win.modal.unexpected, QStringList());

    // The documents came back too: the run gives each its column.
    QTest::mouseClick(win.ui.start, Qt::LeftButton);
    QTRY_COMPARE(win.ui.start->text(), kRunDoneText);
    // Neither keyword occurs in the text A, so the first run leaves the page alone. The pages are
    // then given the title and the footer for a second run.
    QCOMPARE(readFile(a), QByteArray("A"));
    QVERIFY(writeFile(a, ("<h1>标题</h1>" + kFooter).toUtf8()));
    QVERIFY(writeFile(b, ("<h1>标题</h1>" + kFooter).toUtf8()));
    QTest::mouseClick(win.ui.start, Qt::LeftButton);
    QTRY_COMPARE(win.ui.start->text(), kRunDoneText);
    QCOMPARE(QString::fromUtf8(readFile(a)), "<h1>A,\"1\"</h1>" + kNewFooter);
    // The second document has its own title, and its footer is gone because of the empty cell.
    QCOMPARE(QString::fromUtf8(readFile(b)), QStringLiteral("<h1>B</h1>"));
}

void TestPairLists::matrixImportAsksBeforeReplacing()
{
    Window win;
    win.ui.modes->setCurrentIndex(1);
    const QString kept = win.dir.filePath("kept.html");
    QVERIFY(writeFile(kept, "K"));
    QVERIFY(dropFiles(win.w, {kept}));
    // No other.html is written in this test; its column must appear all the same, so the import
    // does not need the document to exist.
    QVERIFY(writeFile(win.dir.filePath("m.csv"), "关键字,other.html\r\nk,v\r\n"));

    win.chooseFile("m.csv");
    // After No the old document's column must still be there. The same file is then chosen again
    // and answered with Yes.
    win.answerBox(QMessageBox::No);
    win.trigger(win.ui.matrixImport);
    QCOMPARE(headerTexts(win.ui.matrix), (QStringList{"关键字", "kept.html"}));

    win.chooseFile("m.csv");
    win.answerBox(QMessageBox::Yes);
    win.trigger(win.ui.matrixImport);

    QCOMPARE(headerTexts(win.ui.matrix), (QStringList{"关键字", "other.html"}));
    QCOMPARE(rowTexts(win.ui.matrix), (QStringList{"k|v", "|"}));
    // The same question comes both times, since the first answer changed nothing in the matrix.
    QCOMPARE(win.boxes,
             repeated("导入关键字|导入的内容将替换方式2中现有的文档和关键字,是否继续?", 2));
    QCOMPARE(win.modal.unexpected, QStringList());
}

void TestPairLists::wideMatrixIsSizedByItsLabels()
{
    Window win;
    win.ui.modes->setCurrentIndex(1);
    QHeaderView *header = win.ui.matrix->horizontalHeader();
    // Past the measured width, a header sized by contents re-measures every section for each
    // label: thousands of documents froze the window for minutes.
    const int documents = 300;
    QString csv = QStringLiteral("关键字");
    QString row = QStringLiteral("k");
    for (int d = 0; d < documents; ++d) {
        csv += QStringLiteral(",页面%1.html").arg(d);
        row += QStringLiteral(",v%1").arg(d);
    }
    QVERIFY(writeFile(win.dir.filePath("wide.csv"), (csv + "\r\n" + row + "\r\n").toUtf8()));
    win.chooseFile("wide.csv");
    win.trigger(win.ui.matrixImport);

    // One column for each document and one for the keywords.
    QCOMPARE(win.ui.matrix->columnCount(), documents + 1);
    // Column 0 is the keyword, so the last column, 300, holds the value numbered 299.
    QCOMPARE(win.ui.matrix->item(0, documents)->text(), QStringLiteral("v%1").arg(documents - 1));
    QCOMPARE(header->sectionResizeMode(1), QHeaderView::Interactive);
    const QFontMetrics metrics = header->fontMetrics();
    // Although the sections are no longer sized by contents, each must be at least as wide as its
    // label. Column 1 carries page 0, hence the minus one.
    for (int column = 1; column <= documents; ++column)
        QVERIFY(header->sectionSize(column)
                >= metrics.horizontalAdvance(QStringLiteral("页面%1.html").arg(column - 1)));
    // An edited column fits what it holds.
    const QString longText = QString(200, QLatin1Char('x'));
    // The cell is changed after the import, so the width must follow a later edit as well.
    win.ui.matrix->item(0, 5)->setText(longText);
    QVERIFY(header->sectionSize(5) >= metrics.horizontalAdvance(longText));

    // Cleared, the matrix sizes by contents again, as it started.
    QTest::mouseClick(win.ui.list2Clear, Qt::LeftButton);
    QCOMPARE(header->sectionResizeMode(0), QHeaderView::ResizeToContents);
    QCOMPARE(win.modal.unexpected, QStringList());
}

QTEST_MAIN(TestPairLists)
#include "tst_pairlists.moc"
