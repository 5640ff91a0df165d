// Preview and the results window, through the real window: counts, diff, export.
#include "widget.h"

#include "csvrows.h"
#include "driver.h"
#include "testenv.h"
#include "testwindow.h"

#include "rewrite/document.h"
#include "rewrite/hash.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTextBlock>
#include <QTextCodec>
#include <QtTest>

// Runs previews and replacements through the real window and compares the results window with the
// bytes on disk. A test writes documents, drops them on the window, types its keyword pairs and
// calls runPreview(); it then reads rows by document path through Window's helpers. Runs are
// started from the results window or the main one, after which the same results window shows the
// run's account. Replies to message boxes and save dialogs have to be queued before the click that
// opens them. Work goes on beside the window, so results are awaited with QTRY checks.
class TestPreview : public QObject
{
    Q_OBJECT

private slots:
    void countsPerDocumentAndPair_data();
    void countsPerDocumentAndPair();
    void totalsNameThePairsThatMatchNowhere();
    void modeTwoCountsEachMatrixRow();
    void previewWritesNothing();
    void previewEqualsTheRun();
    void runOnlyTheCheckedDocuments();
    void diffShowsSpansLineEndsAndBom();
    void conversionToUtf8WithoutPairs();
    void reportListsEveryFailure();
    void csvExportReadsBackWithChinesePaths();
};

namespace {

// Must match the column order of the results model. The pair at index i stands in column
// FirstPairColumn + i, after the total over all pairs.
enum Column { PathColumn, CharsetColumn, StateColumn, NoteColumn, TotalColumn, FirstPairColumn };

struct Window : TestWindow
{
    // Pair i goes into row i of the key table. Both lists must have the same length, since
    // replacements is read at each index of keywords.
    void pairs(const QStringList &keywords, const QStringList &replacements)
    {
        for (int i = 0; i < keywords.size(); ++i)
            typePair(ui.key, i, keywords.at(i), replacements.at(i));
    }

    // Looked up anew on each call and null until the window exists, which is why runPreview()
    // tests it before asking whether it is visible.
    QDialog *results() const { return ResultsHandles::find(w); }
    // Handles on the results window's widgets; only once it is open.
    ResultsHandles dialog() const { return ResultsHandles(results()); }
    QTableView *table() const { return dialog().table; }
    // This is the model as the table shows it, so choosing a filter or sorting changes its row
    // count and row numbers.
    QAbstractItemModel *rows() const { return table()->model(); }

    // Presses the preview button and waits for the results window.
    bool runPreview()
    {
        QTest::mouseClick(ui.preview, Qt::LeftButton);
        // Waits up to 20 seconds. A preview counts as done only if the preview button can be used
        // again and the results window does not block the main one.
        return QTest::qWaitFor([this] { return results() && results()->isVisible(); }, 20000)
               && ui.preview->isEnabled() && !results()->isModal();
    }

    int rowOf(const QString &path) const
    {
        // Compares the tooltip, which holds the full path; the cell's own text is shortened to the
        // part below the documents' common folder. A document that is filtered out gives -1.
        for (int r = 0; r < rows()->rowCount(); ++r)
            if (rows()->index(r, PathColumn).data(Qt::ToolTipRole).toString() == path)
                return r;
        return -1;
    }

    QString cell(const QString &path, int column) const
    {
        // The row is searched for on each read, so a cell can still be found by its path after
        // sorting has moved it.
        return rows()->index(rowOf(path), column).data().toString();
    }

    QStringList counts(const QString &path) const
    {
        QStringList cells;
        // Runs from the total to the last column, so two pairs give three texts: the total, then
        // one count for each pair.
        for (int c = TotalColumn; c < rows()->columnCount(); ++c)
            cells << cell(path, c);
        return cells;
    }
};

QDateTime oldTime()
{
    // A fixed time far in the past, so a file written again during the test would show a different
    // modification time.
    return QDateTime(QDate(2001, 2, 3), QTime(4, 5, 6), Qt::UTC);
}

// Answers the next save dialog with path.
ModalAnswerer::Handler saveTo(const QString &path)
{
    // path is captured by value because the handler runs after saveTo() has returned.
    return [path](QWidget *modal) {
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        QVERIFY(dialog);
        dialog->selectFile(path);
        // accept() is not public in QFileDialog, so it is called through QDialog; being virtual,
        // it still runs the file dialog's own version.
        static_cast<QDialog *>(dialog)->accept();
    };
}

} // namespace

void TestPreview::countsPerDocumentAndPair_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("keywords");
    QTest::addColumn<QStringList>("replacements");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("note");
    // The total first, then each pair.
    QTest::addColumn<QStringList>("counts");

    // A match uses up its text: "aaaaa" matches at 0 and at 2, and the single "a" left over is too
    // short, so the count is 2 and not 4.
    QTest::newRow("overlapping matches of one keyword")
        << QByteArray("aaaaa") << QStringList{"aa"} << QStringList{"b"} << "会修改"
        << "" << QStringList{"2", "2"};
    // Pairs are applied one after the other. "ab" turns the text into "xcxc", which leaves no "bc"
    // for the second pair.
    QTest::newRow("keywords that overlap each other")
        << QByteArray("abcabc") << QStringList{"ab", "bc"} << QStringList{"x", "y"} << "会修改"
        << "" << QStringList{"2", "2", "0"};
    // "a a" becomes "b b" with 2 matches, and the second pair then finds 2 more, so the total is
    // 4. In the row below, "b" is looked for before any exists and counts 0.
    QTest::newRow("second pair matches what the first wrote")
        << QByteArray("a a") << QStringList{"a", "b"} << QStringList{"b", "标题"} << "会修改"
        << "" << QStringList{"4", "2", "2"};
    QTest::newRow("same pairs the other way round")
        << QByteArray("a a") << QStringList{"b", "a"} << QStringList{"标题", "b"} << "会修改"
        << "" << QStringList{"2", "0", "2"};
    QTest::newRow("pair that matches nowhere")
        << QByteArray("<p>标题</p>") << QStringList{"zz"} << QStringList{"y"} << "无匹配"
        << "" << QStringList{"0", "0"};
    QTest::newRow("empty replacement deletes")
        << QByteArray("a-b-c") << QStringList{"-"} << QStringList{""} << "会修改"
        << "" << QStringList{"2", "2"};
    // The match is counted, but the bytes come out the same, so the state differs both from a
    // change and from no match.
    QTest::newRow("replacement equal to its keyword")
        << QByteArray("aXa") << QStringList{"X"} << QStringList{"X"} << "内容不变"
        << "" << QStringList{"1", "1"};
    // A document can change with no match at all, because CR LF is turned into LF; the note gives
    // the reason while the counts stay 0.
    QTest::newRow("only line ends change")
        << QByteArray("a\r\nb\r\n") << QStringList{"zz"} << QStringList{"y"} << "会修改"
        << "换行符改为 LF" << QStringList{"0", "0"};
    // The bytes are not valid UTF-8 and the page names no charset. A failing document has empty
    // counts, not zeros, as nothing was counted.
    QTest::newRow("failing document")
        << QByteArray("<p>\xb1\xea</p>") << QStringList{"p"} << QStringList{"div"} << "出错"
        << "无法识别编码" << QStringList{"", ""};
}

void TestPreview::countsPerDocumentAndPair()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, keywords);
    QFETCH(QStringList, replacements);
    QFETCH(QString, state);
    QFETCH(QString, note);
    QFETCH(QStringList, counts);
    Window win;
    const QString page = win.doc("页面.html", content);
    QVERIFY(dropFiles(win.w, {page}));
    win.pairs(keywords, replacements);

    QVERIFY(win.runPreview());

    QCOMPARE(win.rows()->rowCount(), 1);
    QCOMPARE(win.cell(page, StateColumn), state);
    QCOMPARE(win.cell(page, NoteColumn), note);
    QCOMPARE(win.counts(page), counts);
    QCOMPARE(readFile(page), content);
}

void TestPreview::totalsNameThePairsThatMatchNowhere()
{
    Window win;
    const QString a = win.doc("a.html", "<b>one</b>");
    const QString b = win.doc("b.html", "<b>two</b>");
    const QString c = win.doc("c.html", "<i>none</i>");
    // The length is given because the NUL byte would otherwise end the text after one character.
    // That byte is what makes this document fail.
    const QString bad = win.doc("bad.html", QByteArray("b\0b", 3));
    QVERIFY(dropFiles(win.w, {a, b, c, bad}));
    win.pairs({"<b>", "缺席", "</b>"}, {"<strong>", "x", "</strong>"});

    QVERIFY(win.runPreview());

    // a.html and b.html hold one "<b>" and one "</b>" each, hence 2 for both keywords. The 4
    // documents are 2 that change, 1 without a match and 1 that fails.
    QCOMPARE(win.dialog().totals->text(),
             QStringLiteral("共 4 个网页文档：会修改 2 个，无匹配 1 个，出错 1 个\n"
                            "各关键字匹配：「<b>」2 次，「缺席」0 次，「</b>」2 次"));
    QCOMPARE(win.dialog().unmatched->text(),
             QStringLiteral("在所有文档中都没有匹配的关键字：「缺席」"));
    const QAbstractItemModel *rows = win.rows();
    // Only the header of the pair that matches nowhere, the second, has a colour of its own.
    QVERIFY(rows->headerData(FirstPairColumn + 1, Qt::Horizontal, Qt::ForegroundRole).isValid());
    QVERIFY(!rows->headerData(FirstPairColumn, Qt::Horizontal, Qt::ForegroundRole).isValid());

    // Only the failures, then only what changes, then by path text.
    auto *show = win.dialog().showing;
    // Entry 3 shows the failures, entry 1 what would change and entry 0 all documents.
    show->setCurrentIndex(3);
    QCOMPARE(rows->rowCount(), 1);
    QCOMPARE(rows->index(0, PathColumn).data(Qt::ToolTipRole).toString(), bad);
    QCOMPARE(rows->index(0, NoteColumn).data().toString(), QStringLiteral("含有NUL字节"));
    // Shown below the documents' common folder, which the column's tip names.
    QCOMPARE(rows->index(0, PathColumn).data().toString(), QStringLiteral("bad.html"));
    QCOMPARE(rows->headerData(PathColumn, Qt::Horizontal, Qt::ToolTipRole).toString(),
             QStringLiteral("路径从 %1/ 算起").arg(QFileInfo(bad).path()));
    show->setCurrentIndex(1);
    QCOMPARE(rows->rowCount(), 2);
    // The path filter ignores case and works together with the choice above: of the two documents
    // that would change, one is left.
    QTest::keyClicks(win.dialog().pathFilter, "B.HTML");
    QCOMPARE(rows->rowCount(), 1);
    QCOMPARE(rows->index(0, PathColumn).data(Qt::ToolTipRole).toString(), b);

    // Counts sort as numbers, failures below nothing.
    show->setCurrentIndex(0);
    win.dialog().pathFilter->clear();
    // a.html and b.html tie at 2, so only the last two rows are certain: c.html with 0, then the
    // failure with its empty total.
    win.table()->sortByColumn(TotalColumn, Qt::DescendingOrder);
    QCOMPARE(rows->index(3, PathColumn).data(Qt::ToolTipRole).toString(), bad);
    QCOMPARE(rows->index(2, PathColumn).data(Qt::ToolTipRole).toString(), c);
}

void TestPreview::modeTwoCountsEachMatrixRow()
{
    Window win;
    win.ui.modes->setCurrentIndex(1);
    const QString a = win.doc("a.html", "name name 年份");
    const QString b = win.doc("b.html", "年份");
    QVERIFY(dropFiles(win.w, {a, b}));
    // The keyword column and one column for each of the two documents.
    QCOMPARE(win.ui.matrix->columnCount(), 3);
    // A cell that has not been used yet has no item, so one is created; setItem() hands it over to
    // the table.
    auto type = [&win](int row, int column, const QString &text) {
        if (QTableWidgetItem *item = win.ui.matrix->item(row, column))
            item->setText(text);
        else
            win.ui.matrix->setItem(row, column, new QTableWidgetItem(text));
    };
    // Column 0 holds the keyword and the columns after it the replacement for each document. The
    // cell for "年份" under b.html is never filled, yet its match is counted below.
    type(0, 0, "name");
    type(0, 1, "甲");
    type(0, 2, "乙");
    type(1, 0, "年份");
    type(1, 1, "2001");
    QCOMPARE(win.ui.matrix->rowCount(), 3);

    QVERIFY(win.runPreview());

    QCOMPARE(win.rows()->headerData(FirstPairColumn, Qt::Horizontal).toString(),
             QStringLiteral("1.「name」"));
    QCOMPARE(win.rows()->headerData(FirstPairColumn + 1, Qt::Horizontal).toString(),
             QStringLiteral("2.「年份」"));
    // "name" twice and "年份" once make 3.
    QCOMPARE(win.counts(a), (QStringList{"3", "2", "1"}));
    QCOMPARE(win.counts(b), (QStringList{"1", "0", "1"}));
}

void TestPreview::previewWritesNothing()
{
    Window win;
    QStringList paths{win.doc("a.html", "\xEF\xBB\xBF<p>old</p>\r\n"),
                      win.doc("sub/b.html", "old old"), win.doc("c.html", "nothing"),
                      win.doc("d.html", "\xff old")};
    QMap<QString, QByteArray> before;
    for (const QString &path : qAsConst(paths)) {
        QFile file(path);
        // setFileTime() needs an open file, and ReadWrite opens it without emptying it.
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(oldTime(), QFileDevice::FileModificationTime));
        before[path] = readFile(path);
    }
    QVERIFY(dropFiles(win.w, paths));
    win.pairs({"old"}, {"new"});

    QVERIFY(win.runPreview());
    // The diff of each document is worked out from the files too.
    for (int r = 0; r < win.rows()->rowCount(); ++r) {
        win.table()->selectRow(r);
        // The notes begin with this text while a comparison is running. Waiting for it to go makes
        // sure each diff is finished before the files are checked.
        QTRY_VERIFY(!win.dialog().diffNotes->text().startsWith(QStringLiteral("正在比较")));
    }

    // Shows that the preview did find something to change, so the untouched files below mean
    // something.
    QCOMPARE(win.cell(paths.at(1), StateColumn), QStringLiteral("会修改"));
    for (const QString &path : qAsConst(paths)) {
        QCOMPARE(readFile(path), before.value(path));
        QCOMPARE(QFileInfo(path).lastModified().toUTC(), oldTime());
    }
    // Hidden files are listed too, so a temporary file left behind would show up. sub/b.html is
    // missing because entryList() does not enter folders.
    const QStringList left = QDir(win.dir.filePath("docs")).entryList(QDir::Files | QDir::Hidden);
    QCOMPARE(left, (QStringList{"a.html", "c.html", "d.html"}));
}

void TestPreview::previewEqualsTheRun()
{
    Window win;
    QStringList paths{win.doc("a.html", "\xEF\xBB\xBF<p>old</p>\r\n<p>keep</p>\r\n"),
                      win.doc("b.html", "old\nolder\n"), win.doc("c.html", "nothing\r\n"),
                      win.doc("d.html", "标题 old 标题"), win.doc("e.html", "\xff old")};
    QVERIFY(dropFiles(win.w, paths));
    const QStringList keywords{"old", "new", "标题"};
    // Each pair works on what the one before it wrote: "old" becomes "new" and then "newer", and
    // "older" ends as "newerer". The empty text deletes its keyword.
    const QStringList replacements{"new", "newer", ""};
    win.pairs(keywords, replacements);
    PairList pairs;
    for (int i = 0; i < keywords.size(); ++i)
        pairs << qMakePair(keywords.at(i), replacements.at(i));
    QMap<QString, QByteArray> predicted;
    for (const QString &path : qAsConst(paths)) {
        DocumentRewriter rewriter;
        QByteArray before;
        QByteArray after;
        StagedDocument info;
        // after is used only for a document that would be rewritten; otherwise the prediction is
        // the file as it stands. This has to happen before the run changes the files.
        if (rewriter.preview(path, pairs, &before, &after, &info) == DocumentOutcome::Rewritten)
            predicted[path] = after;
        else
            predicted[path] = readFile(path);
    }
    QVERIFY(win.runPreview());
    // e.html cannot be read as text, so the run ends with a box about the failure, and the reply
    // must be waiting by then.
    win.modal.expectBoxes(1);

    QTest::mouseClick(win.dialog().runAll, Qt::LeftButton);
    QTRY_COMPARE(win.modal.boxes.size(), 1);
    QCOMPARE(win.ui.start->text(), kRunDoneText);

    for (const QString &path : qAsConst(paths))
        QCOMPARE(readFile(path), predicted.value(path));
    QCOMPARE(readFile(paths.at(0)), QByteArray("\xEF\xBB\xBF<p>newer</p>\n<p>keep</p>\n"));
    // The window now shows the run's own account.
    QTRY_COMPARE(win.results()->windowTitle(), QStringLiteral("替换报告"));
    QCOMPARE(win.cell(paths.at(0), StateColumn), QStringLiteral("已修改"));
    // c.html has no match but ends in CR LF, so the run counts it as changed.
    QCOMPARE(win.cell(paths.at(2), StateColumn), QStringLiteral("已修改"));
    QCOMPARE(win.cell(paths.at(4), StateColumn), QStringLiteral("出错"));
    // One "old", one "new" made from it and two "标题" add up to 4.
    QCOMPARE(win.counts(paths.at(3)), (QStringList{"4", "1", "1", "2"}));
}

void TestPreview::runOnlyTheCheckedDocuments()
{
    Window win;
    const QString a = win.doc("a.html", "old");
    const QString b = win.doc("b.html", "old");
    const QString c = win.doc("c.html", "nothing");
    QVERIFY(dropFiles(win.w, {a, b, c}));
    win.pairs({"old"}, {"new"});
    QVERIFY(win.runPreview());
    QPushButton *runChecked = win.dialog().runChecked;
    // Only the documents that would change are ticked at first; c.html has no match and is not
    // counted.
    QCOMPARE(runChecked->text(), QStringLiteral("替换勾选的文档（2 个）"));

    QVERIFY(win.rows()->setData(win.rows()->index(win.rowOf(b), PathColumn), Qt::Unchecked,
                                Qt::CheckStateRole));
    QCOMPARE(runChecked->text(), QStringLiteral("替换勾选的文档（1 个）"));
    QTest::mouseClick(runChecked, Qt::LeftButton);
    QTRY_COMPARE(win.ui.start->text(), kRunDoneText);

    QCOMPARE(readFile(a), QByteArray("new"));
    QCOMPARE(readFile(b), QByteArray("old"));
    // The results now describe the run, which handled a.html alone.
    QCOMPARE(win.rows()->rowCount(), 1);
}

void TestPreview::diffShowsSpansLineEndsAndBom()
{
    Window win;
    const QString page
        = win.doc("a.html", "\xEF\xBB\xBF<head>\r\n<meta charset=utf-8><title>old site</title>\r\n"
                            "</head>\r\n");
    QVERIFY(dropFiles(win.w, {page}));
    win.pairs({"old"}, {"新"});

    QVERIFY(win.runPreview());
    win.table()->selectRow(0);

    QTRY_VERIFY(win.dialog().diffNotes->text().contains(QStringLiteral("BOM")));
    const QString notes = win.dialog().diffNotes->text();
    // The page has three lines, each ending in CR LF. The change of line ends stands in the notes
    // only, so the diff counts just the one line whose text changed.
    QVERIFY2(notes.contains(QStringLiteral("3 处 CR LF 换行将改为 LF")), qPrintable(notes));
    QVERIFY2(notes.contains(QStringLiteral("删除 1 行，新增 1 行")), qPrintable(notes));
    auto *diff = win.dialog().diffText;
    QCOMPARE(
        diff->toPlainText().split(QLatin1Char('\n')),
        (QStringList{"@@ 第 1 行 @@", "      1 <head>",
                     "-     2 <meta charset=utf-8><title>old site</title>",
                     "+     2 <meta charset=utf-8><title>新 site</title>", "      3 </head>"}));
    // The replaced text stands out from the rest of its line.
    QStringList marked;
    // A fragment is a stretch of text in one format, so picking the bold ones gives exactly the
    // marked pieces, in the order of the diff.
    for (QTextBlock block = diff->document()->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().fontWeight() == QFont::Bold)
                marked << it.fragment().text();
    QCOMPARE(marked, (QStringList{"old", "新"}));
}

void TestPreview::conversionToUtf8WithoutPairs()
{
    QByteArray gbk;
    QByteArray utf8;
    {
        Window win;
        const QString text = QStringLiteral("<meta charset=\"gb2312\">\r\n<p>青岚</p>\r\n");
        gbk = QTextCodec::codecForName("GB18030")->fromUnicode(text);
        // The expected bytes keep CR LF and change only the charset name and the encoding. With
        // pairs the line ends would become LF; the conversion alone leaves them.
        utf8 = QString(text).replace("gb2312", "utf-8").toUtf8();
        const QString legacy = win.doc("gbk.html", gbk);
        const QString modern = win.doc("utf8.html", "<p>\xE9\x9D\x92</p>\n");
        QVERIFY(dropFiles(win.w, {legacy, modern}));
        win.ui.toUtf8->setChecked(true);

        // No pairs: the conversion alone, previewed first.
        QVERIFY(win.runPreview());
        QCOMPARE(win.cell(legacy, StateColumn), QStringLiteral("会修改"));
        QCOMPARE(win.cell(legacy, NoteColumn), QStringLiteral("编码 GB18030 → UTF-8"));
        // Already UTF-8, so the conversion has nothing to do and the run leaves its bytes alone.
        QCOMPARE(win.cell(modern, StateColumn), QStringLiteral("无匹配"));
        win.table()->selectRow(win.rowOf(legacy));
        QTRY_VERIFY(
            win.dialog().diffNotes->text().contains(QStringLiteral("编码 GB18030 → UTF-8")));
        QVERIFY2(!win.dialog().diffNotes->text().contains(QStringLiteral("CR LF")),
                 qPrintable(win.dialog().diffNotes->text()));
        QCOMPARE(readFile(legacy), gbk);

        QTest::mouseClick(win.ui.start, Qt::LeftButton);
        QTRY_COMPARE(win.ui.start->text(), kRunDoneText);
        QCOMPARE(readFile(legacy), utf8);
        QCOMPARE(readFile(modern), QByteArray("<p>\xE9\x9D\x92</p>\n"));

        // Remembered by the next window.
        TestWindow again(win.dir);
        QVERIFY(again.ui.toUtf8->isChecked());
        again.ui.toUtf8->setChecked(false);
        // This window is built while the previous one is still open, so the cleared box must have
        // been stored when it was clicked and not on closing.
        const TestWindow third(win.dir);
        QVERIFY(!third.ui.toUtf8->isChecked());
    }
}

void TestPreview::reportListsEveryFailure()
{
    Window win;
    QStringList paths;
    // The numbers are padded to three digits, 000 to 199, so the names sort in the order they are
    // made. The byte 0xfe never occurs in valid UTF-8, so each of these documents fails.
    for (int i = 0; i < 200; ++i)
        paths << win.doc(QStringLiteral("坏/%1.html").arg(i, 3, 10, QLatin1Char('0')), "\xfe");
    const QString good = win.doc("good.html", "a");
    QVERIFY(dropFiles(win.w, paths + QStringList{good}));
    win.pairs({"a"}, {"b"});
    QVERIFY(!win.ui.report->isEnabled());
    QString boxText;
    // The box is answered with its report button, found by its text; that is what opens the
    // results window here.
    win.modal.expect([&boxText](QWidget *m) {
        auto *box = qobject_cast<QMessageBox *>(m);
        QVERIFY(box);
        boxText = box->text();
        for (QAbstractButton *button : box->buttons())
            if (button->text() == QStringLiteral("查看报告"))
                button->click();
    });

    QTest::mouseClick(win.ui.start, Qt::LeftButton);
    QTRY_VERIFY(win.results() && win.results()->isVisible());

    // The box is as it was; the report names them all.
    QVERIFY(boxText.startsWith(QStringLiteral("200 个网页文档出错，未被修改：\n")));
    // The box names 30 of the 200 failures and counts the other 170.
    QVERIFY(boxText.endsWith(QStringLiteral("……另有 170 个未列出。")));
    QVERIFY(win.ui.report->isEnabled());
    win.dialog().showing->setCurrentIndex(3);
    QCOMPARE(win.rows()->rowCount(), 200);
    for (const QString &path : qAsConst(paths))
        QCOMPARE(win.cell(path, NoteColumn), QStringLiteral("无法识别编码"));
    QCOMPARE(win.dialog().totals->text().section(QLatin1Char('\n'), 0, 0),
             QStringLiteral("共 201 个网页文档：已修改 1 个，无匹配 0 个，出错 200 个"));

    const QString list = win.dir.filePath("出错.txt");
    win.modal.expect(saveTo(list));
    QTest::mouseClick(win.dialog().exportFailed, Qt::LeftButton);
    QTRY_VERIFY(QFileInfo::exists(list)); // written beside the window
    // One path on each line in the order dropped, in UTF-8, with a line end after the last one
    // too.
    QCOMPARE(QString::fromUtf8(readFile(list)), paths.join(QLatin1Char('\n')) + QLatin1Char('\n'));

    // Closed, it comes back from the report button.
    win.results()->close();
    QTest::mouseClick(win.ui.report, Qt::LeftButton);
    QVERIFY(win.results()->isVisible());
    QVERIFY(win.modal.unexpected.isEmpty());
}

void TestPreview::csvExportReadsBackWithChinesePaths()
{
    Window win;
    // The comma and the quotation marks in the names, and the comma in the keyword "a,b", must be
    // quoted in the file to read back as single fields.
    const QString a = win.doc("网页/标题,一.html", "旧 旧");
    const QString b = win.doc("网页/\"引号\".html", "新");
    const QString bad = win.doc("网页/坏.html", "\xfe");
    QVERIFY(dropFiles(win.w, {a, b, bad}));
    win.pairs({"旧", "a,b"}, {"新", "c"});
    QVERIFY(win.runPreview());
    const QString file = win.dir.filePath("结果.csv");
    win.modal.expect(saveTo(file));

    QTest::mouseClick(win.dialog().exportCsv, Qt::LeftButton);
    QTRY_VERIFY(QFileInfo::exists(file)); // written beside the window

    const QByteArray bytes = readFile(file);
    QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
    bool parsed = false;
    // csvRows() is given the text without the three bytes of the BOM, which would otherwise stick
    // to the first header.
    const QList<QStringList> rows = csvRows(bytes.mid(3), &parsed);
    QVERIFY(parsed);
    // The pair columns are headed by the bare keywords. The failed document keeps its row, with
    // charset and counts left empty.
    QCOMPARE(rows, (QList<QStringList>{{"路径", "编码", "结果", "说明", "匹配合计", "旧", "a,b"},
                                       {a, "UTF-8", "会修改", "", "2", "2", "0"},
                                       {b, "UTF-8", "无匹配", "", "0", "0", "0"},
                                       {bad, "", "出错", "无法识别编码", "", "", ""}}));
}

QTEST_MAIN(TestPreview)
#include "tst_preview.moc"
