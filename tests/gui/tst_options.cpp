// Tests of the matching options in the window: remembered per mode, applied by both modes,
// carried by pair files, and a pattern that cannot compile refused before anything runs.
#include "driver.h"
#include "testwindow.h"

#include <QCheckBox>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QtTest>

namespace {

// A cell nobody has filled may have no item yet, and item() then returns null, so a new one is
// made. setItem hands it to the table, which deletes it.
void enter(QTableWidget *table, int row, int column, const QString &text)
{
    if (QTableWidgetItem *item = table->item(row, column))
        item->setText(text);
    else
        table->setItem(row, column, new QTableWidgetItem(text));
}

// The next file dialog opens name in folder.
void chooseFile(ModalAnswerer &modal, const QString &folder, const QString &name)
{
    // The lambda runs only when the dialog is up, after this function has returned, so folder and
    // name are captured by value.
    modal.expect([folder, name](QWidget *m) {
        auto *dialog = qobject_cast<QFileDialog *>(m);
        QVERIFY(dialog);
        dialog->setDirectory(folder);
        // Typing the name works for a file that does not exist yet, as with again.txt in the
        // export. The lookup by object name needs Qt's own dialog widgets, not a native dialog.
        dialog->findChild<QLineEdit *>("fileNameEdit")->setText(name);
        // QFileDialog makes accept() protected while QDialog has it public. The call is virtual,
        // so the file dialog's own version still runs.
        static_cast<QDialog *>(dialog)->accept();
    });
}

} // namespace

// Qt Test runs the private slots in the order declared here, and a slot ending in _data supplies
// the rows for the test of the same name.
class TestOptions : public QObject
{
    Q_OBJECT

private slots:
    void rememberedPerMode();
    void modeOneRuns();
    void modeTwoRowsArePatterns();
    void badPatternRefused_data();
    void badPatternRefused();
    void pairFileOptionsWinAndComeBack();
    void previewShowsWhatEachMatchBecame();
};

void TestOptions::rememberedPerMode()
{
    // The folder is declared outside the inner block so that the settings in it outlive the first
    // window and can be read by the second.
    ScopedWorkDir dir;
    {
        TestWindow win(dir);
        for (int mode = 0; mode < 2; ++mode) {
            QVERIFY(!win.ui.regex(mode)->isChecked());
            QVERIFY(win.ui.caseSensitive(mode)->isChecked()); // exact text is the default
            QVERIFY(!win.ui.wholeWord(mode)->isChecked());
            QVERIFY(win.ui.wholeWord(mode)->toolTip().contains(QStringLiteral("汉字")));
        }
        // One option is changed in mode 1 and the other two in mode 2, so a value that slipped
        // into the other mode's settings would show in the second window.
        win.ui.regex1->setChecked(true);
        win.ui.caseSensitive2->setChecked(false);
        win.ui.wholeWord2->setChecked(true);
    }
    QSettings one(dir.filePath("qxhCf"), QSettings::IniFormat);
    QSettings two(dir.filePath("qxwCf"), QSettings::IniFormat);
    QCOMPARE(one.value("options/regex").toString(), QStringLiteral("1"));
    QCOMPARE(two.value("options/caseSensitive").toString(), QStringLiteral("0"));
    QCOMPARE(two.value("options/wholeWord").toString(), QStringLiteral("1"));
    QCOMPARE(one.value("set/way").toString(), QStringLiteral("0")); // the old keys stay

    // A second window on the same folder must show the three changed options and keep the defaults
    // of the other three.
    const TestWindow again(dir);
    QVERIFY(again.ui.regex1->isChecked());
    QVERIFY(again.ui.caseSensitive1->isChecked());
    QVERIFY(!again.ui.wholeWord1->isChecked());
    QVERIFY(!again.ui.regex2->isChecked());
    QVERIFY(!again.ui.caseSensitive2->isChecked());
    QVERIFY(again.ui.wholeWord2->isChecked());
}

void TestOptions::modeOneRuns()
{
    TestWindow win;
    const QString page = win.doc("a.html", "<p>© 2015 OLD.cn</p>\r\n<p>MAIL AI © 2019</p>\r\n");
    QVERIFY(dropFiles(win.w, {page}));
    // The class [5-9] takes both 2015 and 2019, so one row turns both years into 2026.
    typePair(win.ui.key, 0, "© 20(1[5-9])", "© 2026");
    typePair(win.ui.key, 1, "old\\.cn", "new.cn");
    typePair(win.ui.key, 2, "ai", "人工智能");
    win.ui.regex1->setChecked(true);
    // Without regard to case, old\.cn finds OLD.cn and ai finds AI. Whole words then keep ai from
    // matching the end of MAIL, which the expected text leaves as it was.
    win.ui.caseSensitive1->setChecked(false);
    win.ui.wholeWord1->setChecked(true);
    QTest::mouseClick(win.ui.start, Qt::LeftButton);
    QTRY_COMPARE(win.ui.start->text(), kRunDoneText);
    QCOMPARE(readFile(page), QByteArray("<p>© 2026 new.cn</p>\n<p>MAIL 人工智能 © 2026</p>\n"));
}

void TestOptions::modeTwoRowsArePatterns()
{
    TestWindow win;
    const QString a = win.doc("a/index.html", "<title>Old Name</title> old name");
    const QString b = win.doc("b/index.html", "<TITLE>old name</TITLE>");
    win.ui.modes->setCurrentIndex(1);
    QVERIFY(dropFiles(win.w, {a, b}));
    // Column 0 holds the keyword and each later column the replacement for one document, so column
    // 1 belongs to a and column 2 to b. $1 brings back the title that the group captured.
    enter(win.ui.matrix, 0, 0, "<title>(.*?)</title>");
    enter(win.ui.matrix, 0, 1, "<title>A: $1</title>");
    enter(win.ui.matrix, 0, 2, "<title>B: $1</title>");
    win.ui.regex2->setChecked(true);
    // The second page has its tags in capitals and is matched only because case is ignored. Its
    // tags come out in lower case because they are part of the replacement.
    win.ui.caseSensitive2->setChecked(false);
    // Mode 1's options are its own.
    win.ui.regex1->setChecked(false);
    QTest::mouseClick(win.ui.start, Qt::LeftButton);
    QTRY_COMPARE(win.ui.start->text(), kRunDoneText);
    QCOMPARE(readFile(a), QByteArray("<title>A: Old Name</title> old name"));
    QCOMPARE(readFile(b), QByteArray("<title>B: old name</title>"));
}

void TestOptions::badPatternRefused_data()
{
    QTest::addColumn<int>("mode");
    // The number is the index of the mode's tab, and it also selects the table and the option
    // boxes under test.
    QTest::newRow("方式1") << 0;
    QTest::newRow("方式2") << 1;
}

void TestOptions::badPatternRefused()
{
    QFETCH(int, mode);
    TestWindow win;
    const QString page = win.doc("a.html", "<p>abc 2015</p>");
    win.ui.modes->setCurrentIndex(mode);
    QVERIFY(dropFiles(win.w, {page}));
    QTableWidget *table = mode == 0 ? win.ui.key : win.ui.matrix;
    // The first pair is valid and would turn abc into x, so an unchanged page shows that not even
    // the good pair was carried out.
    enter(table, 0, 0, "abc");
    enter(table, 0, 1, "x");
    // The pattern is the four characters (\d+ with its group left open. The error is found at its
    // end, hence offset 4 in the message, and row 1 is reported as pair 2 because the message
    // counts from one.
    enter(table, 1, 0, "(\\d+");
    enter(table, 1, 1, "y");
    // With nothing selected beforehand, the single selected row checked below can only come from
    // the refusal.
    table->clearSelection();
    win.ui.regex(mode)->setChecked(true);

    // The box has to be expected before the click that brings it up, and again before the preview
    // button is pressed.
    win.modal.expectBoxes();
    QTest::mouseClick(win.ui.start, Qt::LeftButton);
    QTRY_COMPARE(win.modal.pending(), 0);
    QCOMPARE(win.modal.boxes.size(), 1);
    QCOMPARE(win.modal.boxes.first().title, QStringLiteral("正则表达式有误"));
    const QString text = win.modal.boxes.first().text;
    QVERIFY2(text.startsWith(QStringLiteral("第 2 对的正则表达式“(\\d+”有误（偏移 4）："))
                 && text.contains("missing closing parenthesis"),
             qPrintable(text));
    QCOMPARE(table->selectionModel()->selectedRows().size(), 1);
    QCOMPARE(table->selectionModel()->selectedRows().first().row(), 1);
    // Nothing ran, and the window is ready for the fix.
    QCOMPARE(readFile(page), QByteArray("<p>abc 2015</p>"));
    QVERIFY(win.ui.start->isEnabled());
    QVERIFY(!win.ui.start->text().contains(QStringLiteral("完成")));
    // The same through the preview button.
    win.modal.expectBoxes();
    QTest::mouseClick(win.ui.preview, Qt::LeftButton);
    QTRY_COMPARE(win.modal.pending(), 0);
    QCOMPARE(win.modal.boxes.last().title, QStringLiteral("正则表达式有误"));
    QCOMPARE(win.modal.unexpected, QStringList());
}

void TestOptions::pairFileOptionsWinAndComeBack()
{
    TestWindow win;
    // The second pair is exact text of its own, though the window asks for patterns.
    QVERIFY(writeFile(win.dir.filePath("pairs.txt"), "(\\\\d{4})年\t$1 年\na.b\tX\t-\n"));
    // The first pair has no options column and follows the window, so 2015年 becomes 2015 年. The
    // “-” makes a.b exact text; as an expression it would have replaced axb as well.
    const QString page = win.doc("a.html", "2015年 a.b axb");
    QVERIFY(dropFiles(win.w, {page}));
    win.ui.regex1->setChecked(true);
    chooseFile(win.modal, win.dir.path(), "pairs.txt");
    QTest::mouseClick(win.ui.keyImport, Qt::LeftButton);
    QVERIFY(waitForFileWork(win.w));
    QTRY_COMPARE(win.modal.pending(), 0);
    QVERIFY(win.ui.key->item(1, 0)->toolTip().contains(QStringLiteral("“-”")));
    QTest::mouseClick(win.ui.start, Qt::LeftButton);
    QTRY_COMPARE(win.ui.start->text(), kRunDoneText);
    QCOMPARE(readFile(page), QByteArray("2015 年 X axb"));

    // Exported again, the third column comes along.
    chooseFile(win.modal, win.dir.path(), "again.txt");
    QTest::mouseClick(win.ui.keyExport, Qt::LeftButton);
    QVERIFY(waitForFileWork(win.w));
    QTRY_COMPARE(win.modal.pending(), 0);
    // The file holds two backslashes before d, since a backslash is escaped in a text list. The
    // import reads them as one and the export must write two again.
    QCOMPARE(readFile(win.dir.filePath("again.txt")),
             QByteArray("(\\\\d{4})年\t$1 年\na.b\tX\t-\n"));
    QCOMPARE(win.modal.unexpected, QStringList());
}

void TestOptions::previewShowsWhatEachMatchBecame()
{
    TestWindow win;
    const QString page = win.doc("a.html", "<p>© 2015</p>\n<p>© 2019 2019</p>\n");
    QVERIFY(dropFiles(win.w, {page}));
    typePair(win.ui.key, 0, "© 20(1[5-9])", "© 2026");
    win.ui.regex1->setChecked(true);
    QTest::mouseClick(win.ui.preview, Qt::LeftButton);
    QTRY_VERIFY(ResultsHandles::find(win.w) && ResultsHandles::find(win.w)->isVisible());
    const ResultsHandles results(ResultsHandles::find(win.w));
    // The pair's column counts the matches of the expression.
    const QAbstractItemModel *rows = results.table->model();
    int column = -1;
    // The column is found by its heading, the pair's number and its keyword, so the test does not
    // depend on which other columns come before it.
    for (int c = 0; c < rows->columnCount(); ++c)
        if (rows->headerData(c, Qt::Horizontal).toString() == QStringLiteral("1.「© 20(1[5-9])」"))
            column = c;
    QVERIFY(column >= 0);
    QCOMPARE(rows->index(0, column).data().toString(), QStringLiteral("2"));
    // Selecting the document's row fills the difference view, possibly not at once, so the text is
    // waited for.
    results.table->selectRow(0);
    QTRY_VERIFY(!results.diffText->toPlainText().isEmpty());
    // Both changed lines form one block, the old ones first and then the new ones, each group with
    // its own line numbers.
    QCOMPARE(results.diffText->toPlainText().split(QLatin1Char('\n')),
             (QStringList{"@@ 第 1 行 @@", "-     1 <p>© 2015</p>", "-     2 <p>© 2019 2019</p>",
                          "+     1 <p>© 2026</p>", "+     2 <p>© 2026 2019</p>"}));
    // A preview must leave the document on disk as it was.
    QCOMPARE(readFile(page), QByteArray("<p>© 2015</p>\n<p>© 2019 2019</p>\n"));
}

// Makes the application object the widgets need and runs the slots. The moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestOptions)
#include "tst_options.moc"
