// Undo you can see: the question naming the run, the history window undoing a chosen run
// (later runs on the same pages first), and the report of a run with its diff and partial undo.
#include "widget.h"

#include "journal/history.h"
#include "journal/journal.h"
#include "journal/prune.h"

#include "driver.h"
#include "testenv.h"
#include "testwindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTableView>
#include <QTableWidget>
#include <QtTest>

#include <memory>

// Drives the main window with simulated clicks and checks undo in three places: the undo button,
// the history window and the report of a run. The tests make pages in a working folder of their
// own, run replacements, and compare page bytes, box texts and table cells afterwards. Where a box
// is due, its answer is queued on win.modal before the click that raises it. Journal::runFolders()
// gives the runs oldest first while the history table shows the newest first, so row 0 belongs to
// the last folder. Results that appear after a click are waited for with the QTRY macros.
class TestHistory : public QObject
{
    Q_OBJECT

private slots:
    void undoAsksNamingTheRun();
    void historyUndoesAChosenRunAfterLaterOnesOnItsPages();
    void reportShowsTheDiffAndUndoesCheckedDocuments();
    void reportOfAConversionReadsEachSideInItsCharset();
    // Qt Test calls the slot with the _data suffix first, then runs the test of the same name once
    // for each row it made.
    void aRunThatWouldDropAnUndoAsksFirst_data();
    void aRunThatWouldDropAnUndoAsksFirst();
    void historyListsADamagedRun();
};

namespace {

// A run in the window cleared first, so that each run lists only its own pages.
bool run(TestWindow &win, const QStringList &paths, const QList<QPair<QString, QString>> &pairs)
{
    QTest::mouseClick(win.ui.clearAll, Qt::LeftButton);
    // Returns false when the run did not go through, so callers wrap it in QVERIFY.
    return win.run(paths, pairs);
}

// Builds a handler that notes the question and answers No. The handler keeps the bare pointer, so
// the string must outlive the wait for the box. Tests wait for that string to become non-empty,
// which is how they know that the question was asked.
ModalAnswerer::Handler answerNo(QString *text)
{
    return [text](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        *text = box ? box->text() : QString();
        // A modal that is no message box leaves the text empty and is not clicked, so the caller's
        // wait for the text fails.
        if (box)
            box->button(QMessageBox::No)->click();
    };
}

// Gives a run's time as the windows word it, by looking the run up under the last part of its
// folder path. It reads the journal at the moment of the call, so it must be called while the run
// still exists; a run that is not found gives an empty string.
QString timeOf(const QString &folder)
{
    RunSummary run;
    return RunHistory::find(QFileInfo(folder).fileName(), &run) ? RunHistory::timeText(run.time)
                                                                : QString();
}

} // namespace

void TestHistory::undoAsksNamingTheRun()
{
    ScopedWorkDir dir;
    const QString a = dir.doc("site/a.html", "<p>old 公司</p>");
    // One page sits in site and the other in site/news, so the folder the question names has to be
    // the parent they share, site.
    const QString b = dir.doc("site/news/b.html", "<p>old</p>");
    TestWindow win(dir);
    // Four pairs are one more than the question spells out: three are written in full, then comes
    // the count of 4. The pair x to y matches nothing and is still listed, while p to q rewrites
    // the tags, turning <p> into <q>.
    QVERIFY(run(win, {a, b}, {{"old", "new"}, {"公司", "集团"}, {"x", "y"}, {"p", "q"}}));
    const QString folder = Journal::runFolders().value(0);

    QString asked;
    win.modal.expect(answerNo(&asked));
    QTest::mouseClick(win.ui.undo, Qt::LeftButton);
    // The text is set only inside the handler, so this waits until the box has been answered.
    QTRY_VERIFY(!asked.isEmpty());
    QCOMPARE(asked,
             QStringLiteral("将撤销这次替换：\n"
                            "时间：%1\n"
                            "方式：方式1\n"
                            "替换：「old」→「new」、「公司」→「集团」、「x」→「y」……（共 4 对）\n"
                            "网页文档：2 个\n"
                            "文件夹：%2\n\n"
                            "确定撤销？")
                 .arg(timeOf(folder), QFileInfo(a).absolutePath()));
    // No: nothing goes back, and the run can still be undone.
    QCOMPARE(readFile(a), QByteArray("<q>new 集团</q>"));
    QVERIFY(win.ui.undo->isEnabled());

    win.modal.expect(answerYes());
    // After Yes a second box reports the result. It is allowed for here and collected in
    // win.modal.boxes, whose size then shows that the undo has finished.
    win.modal.expectBoxes(1);
    QTest::mouseClick(win.ui.undo, Qt::LeftButton);
    QTRY_COMPARE(win.modal.boxes.size(), 1);
    QCOMPARE(readFile(a), QByteArray("<p>old 公司</p>"));
    QCOMPARE(readFile(b), QByteArray("<p>old</p>"));
    QVERIFY(win.modal.unexpected.isEmpty());
}

void TestHistory::historyUndoesAChosenRunAfterLaterOnesOnItsPages()
{
    ScopedWorkDir dir;
    const QString a = dir.doc("a.html", "one");
    const QString b = dir.doc("b.html", "one");
    const QString c = dir.doc("c/c.html", "one");
    TestWindow win(dir);
    // The three runs take a from one to two to three, b from one to two, and c from one to 1. Only
    // the second run shares a page with the first, so undoing the first has to take the second
    // back too and can leave the third alone.
    QVERIFY(run(win, {a, b}, {{"one", "two"}}));
    QVERIFY(run(win, {a}, {{"two", "three"}}));
    QVERIFY(run(win, {c}, {{"one", "1"}}));
    const QStringList runs = Journal::runFolders();
    QCOMPARE(runs.size(), 3);

    QTest::mouseClick(win.ui.history, Qt::LeftButton);
    // The window may not exist yet when the click returns, so the pointer is tested before its
    // visibility.
    QTRY_VERIFY(HistoryHandles::find(win.w) && HistoryHandles::find(win.w)->isVisible());
    HistoryHandles history(HistoryHandles::find(win.w));
    QTRY_COMPARE(history.rows(), 3); // the journal is read beside the window
    // Reads the time, pairs, page count and state cells of a row afresh at each call, so the same
    // helper serves before and after the undo.
    auto row = [&history](int r) {
        QStringList cells;
        for (int c = 0; c < 4; ++c)
            cells << history.cell(r, c);
        return cells;
    };
    // Newest first.
    QCOMPARE(row(0), QStringList({timeOf(runs.at(2)), "「one」→「1」", "1", "可撤销"}));
    QCOMPARE(row(1), QStringList({timeOf(runs.at(1)), "「two」→「three」", "1", "可撤销"}));
    QCOMPARE(row(2), QStringList({timeOf(runs.at(0)), "「one」→「two」", "2", "可撤销"}));

    // Row 2 is the oldest run, the one on a and b.
    history.table->selectRow(2);
    QString asked;
    win.modal.expect(answerYes(&asked));
    win.modal.expectBoxes(1);
    QTest::mouseClick(history.undoChosen, Qt::LeftButton);
    QTRY_COMPARE(win.modal.boxes.size(), 1);
    QVERIFY2(asked.contains(QStringLiteral("其后有 1 次替换修改了相同的网页文档，将先撤销它们：\n"
                                           "%1  「two」→「three」")
                                .arg(timeOf(runs.at(1)))),
             qPrintable(asked));
    // The run on c shares no page with the chosen one, so the question must not mention it.
    QVERIFY(!asked.contains(QStringLiteral("「one」→「1」")));
    // Pages are counted per run: a for the second run, then a and b for the first, which makes 3
    // although only two files are involved.
    QCOMPARE(boxTexts(win.modal), QStringList{"提示|已撤销 2 次替换：3 个网页文档已恢复。"});
    QCOMPARE(readFile(a), QByteArray("one"));
    QCOMPARE(readFile(b), QByteArray("one"));
    // c keeps the result of its own run.
    QCOMPARE(readFile(c), QByteArray("1"));
    QTRY_COMPARE(row(0).at(3), QStringLiteral("可撤销"));
    QCOMPARE(row(1).at(3), QStringLiteral("已撤销"));
    QCOMPARE(row(2).at(3), QStringLiteral("已撤销"));
    // An undone run cannot be undone again.
    QTRY_COMPARE(history.rows(), 3);
    history.table->selectRow(2);
    // The button follows the state of the selected row, so selecting an undone run disables it.
    QVERIFY(!history.undoChosen->isEnabled());
    QVERIFY(win.modal.unexpected.isEmpty());
}

void TestHistory::reportShowsTheDiffAndUndoesCheckedDocuments()
{
    ScopedWorkDir dir;
    const QString a = dir.doc("a.html", "<p>first</p>\n<p>old line</p>\n");
    const QString b = dir.doc("b.html", "<p>old</p>\n");
    // This page has no match. It still gets a row in the report, row 2, to show that an unchanged
    // page cannot be checked.
    const QString none = dir.doc("n.html", "<p>nothing</p>\n");
    TestWindow win(dir);
    QVERIFY(run(win, {a, b, none}, {{"old", "new"}}));

    QTest::mouseClick(win.ui.report, Qt::LeftButton);
    QTRY_VERIFY(ResultsHandles::find(win.w));
    ResultsHandles results(ResultsHandles::find(win.w));
    QVERIFY(results.undoChecked->isVisible());
    QVERIFY(!results.undoChecked->isEnabled()); // nothing checked after a run

    // The diff of a: the journal's old bytes against the page now.
    results.table->selectRow(0);
    // The diff arrives some time after the row is selected, so the text is read only once a line
    // of it is there.
    QTRY_VERIFY(results.diffText->toPlainText().contains("new line"));
    const QString diff = results.diffText->toPlainText();
    // The multiline option lets ^ match at the start of each line of the diff; without it only the
    // first line could match.
    QVERIFY2(diff.contains(QRegularExpression("^-.*old line", QRegularExpression::MultilineOption)),
             qPrintable(diff));
    QVERIFY2(
        diff.contains(QRegularExpression("^\\+.*new line", QRegularExpression::MultilineOption)),
        qPrintable(diff));
    // This was a real run, so the notes must not speak of a preview.
    QVERIFY(!results.diffNotes->text().contains(QStringLiteral("预览")));

    // Only pages the run changed can be checked.
    QAbstractItemModel *model = results.table->model();
    QVERIFY(!(model->index(2, 0).flags() & Qt::ItemIsUserCheckable));
    // The box is checked through the model instead of by a click at a position in the cell.
    // setData returns false if the model refuses the change.
    QVERIFY(model->setData(model->index(0, 0), Qt::Checked, Qt::CheckStateRole));
    QCOMPARE(results.undoChecked->text(), QStringLiteral("撤销勾选的文档（1 个）"));

    win.modal.expect(answerYes());
    win.modal.expectBoxes(1);
    QTest::mouseClick(results.undoChecked, Qt::LeftButton);
    QTRY_COMPARE(win.modal.boxes.size(), 1);
    QCOMPARE(boxTexts(win.modal), QStringList{"提示|已撤销勾选的网页文档：1 个已恢复。"});
    QCOMPARE(readFile(a), QByteArray("<p>first</p>\n<p>old line</p>\n"));
    // b was not checked, so it keeps what the run wrote.
    QCOMPARE(readFile(b), QByteArray("<p>new</p>\n"));

    // The rest of the run can still be undone: b goes back, a is not touched twice.
    results.table->selectRow(1);
    // Row 0 was already selected, so going to row 1 and back forces a change of selection, after
    // which the notes for a are shown anew.
    results.table->selectRow(0);
    QTRY_VERIFY(results.diffNotes->text().contains(QStringLiteral("已撤销")));
    win.modal.expect(answerYes());
    win.modal.expectBoxes(1);
    QTest::mouseClick(win.ui.undo, Qt::LeftButton);
    // The boxes add up over the test: one from the partial undo and one from this undo make 2.
    QTRY_COMPARE(win.modal.boxes.size(), 2);
    QCOMPARE(readFile(b), QByteArray("<p>old</p>\n"));
    QCOMPARE(readFile(a), QByteArray("<p>first</p>\n<p>old line</p>\n"));
    QVERIFY(win.modal.unexpected.isEmpty());
}

void TestHistory::reportOfAConversionReadsEachSideInItsCharset()
{
    ScopedWorkDir dir;
    // GBK: 标题 and 旧; the run writes the page in UTF-8.
    const QString page = dir.doc("gbk.html", "<meta charset=gbk>\n<title>\xb1\xea\xcc\xe2</title>\n"
                                             "<p>\xbe\xc9</p>\n");
    TestWindow win(dir);
    win.ui.toUtf8->setChecked(true);
    QVERIFY(run(win, {page}, {{QStringLiteral("旧"), QStringLiteral("新")}}));
    // Only the end of the page is compared, which leaves the charset declaration on the first line
    // out of the check.
    QVERIFY(readFile(page).endsWith("\n<title>标题</title>\n<p>新</p>\n")); // UTF-8 now

    QTest::mouseClick(win.ui.report, Qt::LeftButton);
    QTRY_VERIFY(ResultsHandles::find(win.w));
    ResultsHandles results(ResultsHandles::find(win.w));
    results.table->selectRow(0);
    QTRY_VERIFY(results.diffText->toPlainText().contains(QStringLiteral("新")));
    // The old bytes read as GBK, the new ones as UTF-8: the title is the same on both sides,
    // so it is no change.
    const QString diff = results.diffText->toPlainText();
    // Picks the removed and added lines. Header lines of a diff would match as well, so the checks
    // below look for page text within the lines and do not count them.
    const QRegularExpression changed("^[-+]", QRegularExpression::MultilineOption);
    QStringList changedLines;
    for (const QString &line : diff.split('\n')) {
        if (changed.match(line).hasMatch())
            changedLines << line;
    }
    // Had the old bytes been read in the wrong charset, the title would differ between the two
    // sides and turn up here as a changed line.
    QVERIFY2(changedLines.filter(QStringLiteral("标题")).isEmpty(), qPrintable(diff));
    QVERIFY2(!changedLines.filter(QStringLiteral("<p>旧</p>")).isEmpty(), qPrintable(diff));
    QVERIFY2(!changedLines.filter(QStringLiteral("<p>新</p>")).isEmpty(), qPrintable(diff));
}

void TestHistory::aRunThatWouldDropAnUndoAsksFirst_data()
{
    QTest::addColumn<bool>("yes");
    QTest::newRow("no: nothing happens") << false;
    QTest::newRow("yes: the oldest goes, the run is done") << true;
}

// Two runs kept, as set in 替换历史: the third run would drop the first run's undo.
void TestHistory::aRunThatWouldDropAnUndoAsksFirst()
{
    QFETCH(bool, yes);
    ScopedWorkDir dir;
    const QString a = dir.doc("a.html", "old a");
    const QString b = dir.doc("b.html", "old b");
    const QString c = dir.doc("c.html", "old c");
    TestWindow win(dir);
    QTest::mouseClick(win.ui.history, Qt::LeftButton);
    QTRY_VERIFY(HistoryHandles::find(win.w) && HistoryHandles::find(win.w)->isVisible());
    HistoryHandles history(HistoryHandles::find(win.w));
    QTRY_VERIFY(history.keepRuns->isEnabled()); // read from the journal
    // The limits before anything is set: 20 runs and 1024 MB. The question further down quotes the
    // changed first figure and the untouched second one.
    QCOMPARE(history.keepRuns->value(), 20);
    QCOMPARE(history.keepMegabytes->value(), 1024);
    history.keepRuns->setValue(2);
    // The new limit has to be stored before the runs begin, so the test waits until it can be
    // loaded back.
    QTRY_COMPARE(JournalLimits::load().runs, 2);
    history.close->click();

    QVERIFY(run(win, {a}, {{"old", "new"}}));
    QVERIFY(run(win, {b}, {{"old", "new"}}));
    const QStringList runs = Journal::runFolders();
    // Both runs fit the limit of 2, so neither has pushed the other out and no question was due so
    // far.
    QCOMPARE(runs.size(), 2);
    const QString firstTime = timeOf(runs.at(0)); // before it goes

    QString asked;
    win.modal.expect(yes ? answerYes(&asked) : answerNo(&asked));
    // The third run is driven step by step, because after No there is no finished run to wait for.
    QTest::mouseClick(win.ui.clearAll, Qt::LeftButton);
    QVERIFY(dropFiles(win.w, {c}));
    typePair(win.ui.key, 0, "old", "new");
    QTest::mouseClick(win.ui.start, Qt::LeftButton);
    QTRY_VERIFY(!asked.isEmpty());
    QCOMPARE(asked,
             QStringLiteral("将删除 1 次较早替换的撤销记录（%1，1 个网页文档）。\n"
                            "撤销记录保留最近 2 次替换、最多 1024 MB，可在替换历史中更改。\n\n"
                            "仍要开始替换？")
                 .arg(firstTime));
    if (yes) {
        QTRY_COMPARE(win.ui.start->text(), kRunDoneText);
        QCOMPARE(readFile(c), QByteArray("new c"));
        // One run went and one came, so the count stays at 2; the next check shows that it was the
        // oldest that went.
        QCOMPARE(Journal::runFolders().size(), 2);
        QVERIFY(!Journal::runFolders().contains(runs.at(0)));
    } else {
        // After No the button is ready again under its first caption, not the one shown when a run
        // is done.
        QTRY_VERIFY(win.ui.start->isEnabled());
        QCOMPARE(win.ui.start->text(), QStringLiteral("开始替换(CTRL+SHIFT+H)"));
        QCOMPARE(readFile(c), QByteArray("old c"));
        // The same folders in the same order: nothing was deleted and no folder was made for the
        // refused run.
        QCOMPARE(Journal::runFolders(), runs);
    }
    QVERIFY(win.modal.unexpected.isEmpty());
}

// A run whose plan was damaged stays in the history, saying so, and cannot be chosen to undo.
void TestHistory::historyListsADamagedRun()
{
    ScopedWorkDir dir;
    const QString a = dir.doc("a.html", "old a");
    TestWindow win(dir);
    QVERIFY(run(win, {a}, {{"old", "new"}}));
    // Only the plan is overwritten. The run's folder stays, so the history still finds the run and
    // has to report what is wrong with it.
    QVERIFY(writeFile(Journal::runFolders().value(0) + "/plan", "QLJ1 damaged"));

    QTest::mouseClick(win.ui.history, Qt::LeftButton);
    QTRY_VERIFY(HistoryHandles::find(win.w) && HistoryHandles::find(win.w)->isVisible());
    HistoryHandles history(HistoryHandles::find(win.w));
    QTRY_COMPARE(history.rows(), 1);
    QCOMPARE(history.cell(0, 3), QStringLiteral("已损坏（替换计划已损坏）"));
    history.table->selectRow(0);
    QVERIFY(!history.undoChosen->isEnabled());
}

int main(int argc, char **argv)
{
    // Test mode points QStandardPaths at test locations away from the user's own data, so it is
    // switched on before anything can ask for a path.
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    TestHistory test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_history.moc"
