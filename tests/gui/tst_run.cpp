// The start button through the real window: checks, progress texts, failures, charsets.
#include "widget.h"

#include "driver.h"
#include "testenv.h"
#include "testwindow.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextCodec>
#include <QtTest>

#include <unistd.h>

// Each test builds its own TestWindow, so no list, pair or file carries over. The usual path is to
// drop documents, fill in pairs, start the run, wait for the button's done text or for a message
// box, then compare the documents byte by byte.
class TestRun : public QObject
{
    Q_OBJECT

private slots:
    void modeOneRewritesEveryDocumentWithProgress();
    void secondRunAfterCompletionCountsAgain();
    void refusedRuns_data();
    void refusedRuns();
    void textViewPanesBecomeThePairs();
    void modeTwoGivesEachDocumentItsColumn();
    void documentsFromTheFolderDialog();
    void failuresAreListedAfterCompletion();
    void unwritableDocumentIsReported();
    void longFailureListIsCut();
    void failuresAreListedInNaturalOrder();
    void documentWithOtherHardLinksIsNamed();
    void eachPageInItsOwnCharset();
    void workerThatCannotStartCountsAsFailed();
    void duplicatesRunOneAfterAnother();
    void clearAllCannotFireDuringRun();
    void closingDuringRunLeavesNoDocumentHalfWritten();

private:
    // The button's text at rest, with the shortcut inside the label. refusedRuns compares against
    // it to see that a refused run puts the button back.
    const QString idleText = QStringLiteral("开始替换(CTRL+SHIFT+H)");
};

namespace {

// Records the start button's text each time a worker's report is about to reach the window's
// side (a queued call to any object), that is, the text every earlier report left behind.
class ProgressRecorder : public QObject
{
public:
    explicit ProgressRecorder(QPushButton *button)
        : button(button)
    {
        // A filter on the application sees an event before the receiving object does, whichever
        // main-thread object that is, so the recorder need not know who takes the workers'
        // reports.
        qApp->installEventFilter(this);
    }
    ~ProgressRecorder() override { qApp->removeEventFilter(this); }
    QStringList texts;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        // Queued calls unrelated to progress pass here too; comparing with the last entry keeps
        // them from adding the same text twice in a row.
        if (event->type() == QEvent::MetaCall
            && (texts.isEmpty() || texts.last() != button->text()))
            texts << button->text();
        // False lets the event go on to its receiver. The recorder only watches; returning true
        // would swallow the workers' reports and the run would never complete.
        return false;
    }

private:
    QPushButton *button;
};

} // namespace

void TestRun::modeOneRewritesEveryDocumentWithProgress()
{
    TestWindow win;
    const QString a = win.doc("a.html", "<p>abc 标题</p>\n");
    const QString b = win.doc("sub/b.html", "<p>cab</p>\n");
    QVERIFY(dropFiles(win.w, {a, b}));
    // Pairs apply in row order, each to the result of the one before: "abc" becomes "bbc" by the
    // first and "标题标题c" by the second. Swapping the rows would leave the b made from a in the
    // page.
    typePair(win.ui.key, 0, "a", "b");
    typePair(win.ui.key, 1, "b", "标题");
    ProgressRecorder progress(win.ui.start);

    QTest::mouseClick(win.ui.start, Qt::LeftButton);
    // The click is handled before mouseClick returns and no event loop has run since, so this is
    // still the text without a count, before any worker's report is taken in.
    QCOMPARE(win.ui.start->text(), QStringLiteral("替换中..."));
    QVERIFY(!win.ui.start->isEnabled());
    QVERIFY(!win.ui.clearAll->isEnabled());

    QTRY_COMPARE(win.ui.start->text(), kRunDoneText);
    // Texts are noted before a report is delivered: the first report finds the plain text, the
    // second finds 1/2. The done text that follows the last report is therefore not in the list.
    QCOMPARE(progress.texts, (QStringList{"替换中...", "替换中...【1/2】"}));
    QVERIFY(win.ui.start->isEnabled());
    QVERIFY(win.ui.clearAll->isEnabled());
    QCOMPARE(readFile(a), QByteArray("<p>标题标题c 标题</p>\n"));
    QCOMPARE(readFile(b), QByteArray("<p>c标题标题</p>\n"));
}

void TestRun::secondRunAfterCompletionCountsAgain()
{
    TestWindow win;
    const QString a = win.doc("a.html", "x");
    const QString b = win.doc("b.html", "x");
    QVERIFY(dropFiles(win.w, {a, b}));
    typePair(win.ui.key, 0, "x", "xx");
    QVERIFY(pressShortcut(win.w, "Ctrl+Shift+H"));
    QTRY_COMPARE(win.ui.start->text(), kRunDoneText);
    // Created only after the first run is done, so its list holds texts of the second run alone.
    ProgressRecorder progress(win.ui.start);

    QVERIFY(pressShortcut(win.w, "Ctrl+Shift+H"));
    // The button may still show the done text of the first run, which would satisfy the next wait
    // at once. Seeing 1/2 first proves that the second run is under way.
    QTRY_VERIFY(progress.texts.contains(QStringLiteral("替换中...【1/2】")));
    QTRY_COMPARE(win.ui.start->text(), kRunDoneText);

    QCOMPARE(progress.texts, (QStringList{"替换中...", "替换中...【1/2】"}));
    // Each run doubles every x of the original text: x, then xx, then xxxx. Text put in by a
    // replacement is not searched again for the same pair, or the run would not end.
    QCOMPARE(readFile(a), QByteArray("xxxx"));
    QCOMPARE(readFile(b), QByteArray("xxxx"));
}

void TestRun::refusedRuns_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("withDocument");
    // refusedRuns tests this with isNull, so a null string skips the panes, while an empty but
    // non-null one would still switch to the text view.
    QTest::addColumn<QString>("keywordsPane"); // null: stay in the table view, no pairs
    QTest::addColumn<QString>("replacementsPane");
    QTest::addColumn<QStringList>("boxes"); // title, text, title, text ...

    QTest::newRow("mode 1 without documents")
        << 0 << false << QString() << QString()
        << QStringList{"警告", "网页文档列表为空,请添加网页文档到列表!"};
    QTest::newRow("mode 2 without documents")
        << 1 << false << QString() << QString()
        << QStringList{"警告", "网页文档列表为空,请添加网页文档到列表!"};
    QTest::newRow("only the entry row")
        << 0 << true << QString() << QString() << QStringList{"警告!", "无替换内容，请填写!"};
    // Two keywords against three replacements brings two boxes one after the other, hence four
    // strings in the list.
    QTest::newRow("panes of two and three lines")
        << 0 << true << "a\nb"
        << "1\n2\n3"
        << QStringList{"警告!", "关键字文本与预替换内容文本数量不相同,请检查!", "警告!",
                       "关键字与预替换内容数量不相同,请检查!"};
}

void TestRun::refusedRuns()
{
    QFETCH(int, mode);
    QFETCH(bool, withDocument);
    QFETCH(QString, keywordsPane);
    QFETCH(QString, replacementsPane);
    QFETCH(QStringList, boxes);
    TestWindow win;
    // A rewritten page gets its CRLF turned into LF, as eachPageInItsOwnCharset shows. The CRLF
    // here would thus betray a write even if no keyword had been replaced.
    const QString a = win.doc("a.html", "a\r\nb");
    if (withDocument)
        QVERIFY(dropFiles(win.w, {a}));
    if (!keywordsPane.isNull()) {
        win.ui.views->setCurrentIndex(1);
        win.ui.keywordText->setPlainText(keywordsPane);
        win.ui.replacementText->setPlainText(replacementsPane);
    }
    win.ui.modes->setCurrentIndex(mode);
    // The boxes are modal, so their answers are arranged before the shortcut is pressed. The list
    // holds title and text by turns, so half its size is the number of boxes.
    win.modal.expectBoxes(boxes.size() / 2);

    QVERIFY(pressShortcut(win.w, "Ctrl+Shift+H"));
    QTRY_COMPARE(win.modal.boxes.size(), boxes.size() / 2);

    QStringList shown;
    for (const ModalAnswerer::Box &box : qAsConst(win.modal.boxes))
        shown << box.title << box.text;
    QCOMPARE(shown, boxes);
    QCOMPARE(win.modal.unexpected, QStringList());
    QCOMPARE(win.ui.start->text(), idleText);
    QVERIFY(win.ui.start->isEnabled());
    QVERIFY(win.ui.clearAll->isEnabled());
    // Setting a button's text in Qt also resets its shortcut to the mnemonic in that text, or to
    // none. Restoring the label is not enough; the shortcut has to be set again after it.
    QCOMPARE(win.ui.start->shortcut(), QKeySequence("Ctrl+Shift+H"));
    QCOMPARE(readFile(a), QByteArray("a\r\nb"));
}

void TestRun::textViewPanesBecomeThePairs()
{
    TestWindow win;
    const QString a = win.doc("a.html", "one two three");
    QVERIFY(dropFiles(win.w, {a}));
    win.ui.views->setCurrentIndex(1);
    win.ui.keywordText->setPlainText("one\nthree");
    win.ui.replacementText->setPlainText("1\n3");

    QVERIFY(pressShortcut(win.w, "Ctrl+Shift+H"));
    QTRY_COMPARE(win.ui.start->text(), kRunDoneText);

    // The run moves the panes' lines into the pair table and switches back to that view. The table
    // then has three rows: two pairs and the empty entry row.
    QCOMPARE(win.ui.views->currentIndex(), 0);
    QCOMPARE(win.ui.key->rowCount(), 3);
    QCOMPARE(readFile(a), QByteArray("1 two 3"));
}

void TestRun::modeTwoGivesEachDocumentItsColumn()
{
    TestWindow win;
    const QString x = win.doc("x/page.html", "a-b");
    const QString y = win.doc("y/page.html", "a-b");
    // The mode is chosen before the drop, so that the dropped documents become columns of the
    // matrix: column 0 holds keywords, column 1 belongs to x and column 2 to y.
    win.ui.modes->setCurrentIndex(1);
    QVERIFY(dropFiles(win.w, {x, y}));
    // Row 0 existed before the document columns, so its document cells hold no item until
    // edited; the second document's cell is never edited and deletes the keyword there.
    win.ui.matrix->item(0, 0)->setText("a");
    win.ui.matrix->setItem(0, 1, new QTableWidgetItem("x"));
    win.ui.matrix->item(1, 0)->setText("b");
    win.ui.matrix->item(1, 1)->setText("B1");
    win.ui.matrix->item(1, 2)->setText("B2");

    QVERIFY(pressShortcut(win.w, "Ctrl+Shift+H"));
    QTRY_COMPARE(win.ui.start->text(), kRunDoneText);

    // For x, a becomes x and b becomes B1. For y, the cell of a was left empty, so "a-b" loses its
    // a and ends as "-B2". Both files are called page.html, so columns must go by path, not by
    // name.
    QCOMPARE(readFile(x), QByteArray("x-B1"));
    QCOMPARE(readFile(y), QByteArray("-B2"));
    // Mode 2 leaves the keyword view alone.
    QCOMPARE(win.ui.views->currentIndex(), 0);
}

void TestRun::documentsFromTheFolderDialog()
{
    TestWindow win;
    const QString a = win.doc("a.html", "old");
    const QString b = win.doc("deep/b.html", "old");
    const QString txt = win.doc("c.txt", "old");
    const QString folder = win.dir.filePath("docs");
    // This runs while the dialog is open, inside the click further down, which returns only once
    // the dialog is accepted. A QVERIFY that fails in here leaves just the lambda, not the test.
    win.modal.expect([folder](QWidget *m) {
        auto *dialog = qobject_cast<QFileDialog *>(m);
        QVERIFY(dialog);
        for (QCheckBox *box : dialog->findChildren<QCheckBox *>())
            if (box->text() == QStringLiteral("包含子目录文件"))
                box->setChecked(true);
        dialog->setDirectory(folder);
        dialog->selectFile(folder);
        // QFileDialog makes accept protected, while in QDialog it is public. The cast only gets
        // past that access rule; the call is virtual and still reaches the file dialog's own
        // version.
        static_cast<QDialog *>(dialog)->accept();
    });
    QTest::mouseClick(win.ui.list1Adds, Qt::LeftButton);
    QCOMPARE(win.modal.handled, 1);
    QVERIFY(waitForCollection(win.w)); // the folder is walked beside the window
    QCOMPARE(win.ui.list1->rowCount(), 2);
    typePair(win.ui.key, 0, "old", "new");
    // The second keyword occurs in no document, only in the first pair's result, so "newer" proves
    // that both pairs ran, in order.
    typePair(win.ui.key, 1, "new", "newer");

    QVERIFY(pressShortcut(win.w, "Ctrl+Shift+H"));
    QTRY_COMPARE(win.ui.start->text(), kRunDoneText);

    QCOMPARE(readFile(a), QByteArray("newer"));
    QCOMPARE(readFile(b), QByteArray("newer"));
    QCOMPARE(readFile(txt), QByteArray("old"));
}

void TestRun::failuresAreListedAfterCompletion()
{
    TestWindow win;
    const QByteArray gbk("<p>\xb1\xea\xcc\xe2</p>"); // 标题 in GBK: not UTF-8
    const QString bad = win.doc("gbk.html", gbk);
    const QString good = win.doc("good.html", "<p>k</p>");
    // Never created, yet the list takes the path. The run has to report it as failed and must not
    // create the file.
    const QString missing = win.dir.filePath("docs/gone.html");
    QVERIFY(dropFiles(win.w, {bad, good, missing}));
    typePair(win.ui.key, 0, "p", "div");
    win.modal.expectBoxes(1);

    QVERIFY(pressShortcut(win.w, "Ctrl+Shift+H"));
    QTRY_COMPARE(win.modal.boxes.size(), 1);

    // Failures do not keep the run from completing: the done text is set all the same, and the box
    // comes in addition.
    QCOMPARE(win.ui.start->text(), kRunDoneText);
    QCOMPARE(win.modal.boxes.at(0).title, QStringLiteral("警告"));
    const QString text = win.modal.boxes.at(0).text;
    QVERIFY2(text.startsWith(QStringLiteral("2 个网页文档")), qPrintable(text));
    QVERIFY2(text.contains(bad) && text.contains(missing) && !text.contains(good),
             qPrintable(text));
    QCOMPARE(readFile(bad), gbk);
    QVERIFY(!QFile::exists(missing));
    QCOMPARE(readFile(good), QByteArray("<div>k</div>"));
}

void TestRun::unwritableDocumentIsReported()
{
    // Root may write to a file whatever its permission bits say, so as root the locked document
    // would simply be rewritten.
    RUN_AS_NOBODY_IF_ROOT();
    TestWindow win;
    const QString locked = win.doc("locked.html", "abc");
    const QString open = win.doc("open.html", "abc");
    // Only the document is locked, its folder stays writable. A rewrite puts a new file in the old
    // one's place, which folder rights alone would allow, so the document's own read-only state
    // has to count as a failure.
    QVERIFY(QFile::setPermissions(locked, QFile::ReadOwner | QFile::ReadOther));
    QVERIFY(dropFiles(win.w, {locked, open}));
    typePair(win.ui.key, 0, "b", "B");
    win.modal.expectBoxes(1);

    QVERIFY(pressShortcut(win.w, "Ctrl+Shift+H"));
    QTRY_COMPARE(win.modal.boxes.size(), 1);

    QVERIFY2(win.modal.boxes.at(0).text.contains(locked), qPrintable(win.modal.boxes.at(0).text));
    QVERIFY(!win.modal.boxes.at(0).text.contains(open));
    QCOMPARE(readFile(locked), QByteArray("abc"));
    QCOMPARE(readFile(open), QByteArray("aBc"));
}

void TestRun::documentWithOtherHardLinksIsNamed()
{
    TestWindow win;
    const QString page = win.doc("a.html", "<p>old</p>");
    const QString other = win.dir.filePath("docs/copy.html");
    // QFile::link would make a symbolic link on Unix, so the system call is used to give one file
    // two equal names.
    QCOMPARE(::link(QFile::encodeName(page).constData(), QFile::encodeName(other).constData()), 0);
    const QString plain = win.doc("b.html", "<p>old</p>");
    QVERIFY(dropFiles(win.w, {page, plain}));
    typePair(win.ui.key, 0, "old", "new");
    win.modal.expectBoxes(1);

    QVERIFY(pressShortcut(win.w, "Ctrl+Shift+H"));
    QTRY_COMPARE(win.modal.boxes.size(), 1);

    QCOMPARE(win.ui.start->text(), kRunDoneText);
    QCOMPARE(win.modal.boxes.at(0).text,
             QStringLiteral("1 个网页文档有其他硬链接，替换后链接分离：\n") + page);
    QCOMPARE(readFile(page), QByteArray("<p>new</p>"));
    QCOMPARE(readFile(plain), QByteArray("<p>new</p>"));
    // The rewritten page is a new file under the old path. The second name still leads to the old
    // file and keeps the old text, which is the separation the box tells of.
    QCOMPARE(readFile(other), QByteArray("<p>old</p>"));
}

void TestRun::eachPageInItsOwnCharset()
{
    TestWindow win;
    QTextCodec *gbk = QTextCodec::codecForName("GB18030");
    QTextCodec *big5 = QTextCodec::codecForName("Big5");
    const QString gbkText = QStringLiteral("<meta charset=\"gb2312\"><p>北京旧公司</p>\r\n");
    const QString big5Text = QStringLiteral("<meta charset=\"big5\"><p>臺北旧公司</p>");
    const QString gbkPage = win.doc("gbk.html", gbk->fromUnicode(gbkText));
    // The bytes are plain ASCII, which would also pass as UTF-8. Only the declared charset tells
    // how the inserted character must be encoded.
    const QString asciiPage = win.doc("ascii.html", "<meta charset=gb2312><p>old</p>");
    const QString big5Page = win.doc("big5.html", big5->fromUnicode(big5Text));
    // Without a declared charset, and with bytes that are not valid UTF-8, the page's encoding
    // cannot be told, so it is listed as failed instead of being guessed.
    const QString unknown = win.doc("unknown.html", "<p>\xb1\xea\xcc\xe2</p>");
    QVERIFY(dropFiles(win.w, {gbkPage, asciiPage, big5Page, unknown}));
    typePair(win.ui.key, 0, "旧", "新");
    typePair(win.ui.key, 1, "old", "新");
    // Pages without 公司 are not touched by this pair, so the emoji matters only to those encodings
    // that have to store it: the GB18030 page takes it, the Big5 page fails.
    typePair(win.ui.key, 2, "公司", "公司😀");
    win.modal.expectBoxes(1);

    QVERIFY(pressShortcut(win.w, "Ctrl+Shift+H"));
    QTRY_COMPARE(win.modal.boxes.size(), 1);

    QCOMPARE(win.ui.start->text(), kRunDoneText);
    // GB18030 carries every character; Big5 has no emoji, so that page stays as it was.
    QCOMPARE(readFile(gbkPage),
             gbk->fromUnicode(QStringLiteral("<meta charset=\"gb2312\"><p>北京新公司😀</p>\n")));
    QCOMPARE(readFile(asciiPage),
             gbk->fromUnicode(QStringLiteral("<meta charset=gb2312><p>新</p>")));
    // One character that cannot be encoded fails the whole page: the results of the other pairs
    // are dropped too, not written in part.
    QCOMPARE(readFile(big5Page), big5->fromUnicode(big5Text));
    QCOMPARE(readFile(unknown), QByteArray("<p>\xb1\xea\xcc\xe2</p>"));
    QCOMPARE(
        win.modal.boxes.at(0).text,
        QStringLiteral("2 个网页文档出错，未被修改：\n%1（替换内容中的「😀」无法用 Big5 表示）\n"
                       "%2（无法识别编码）")
            .arg(big5Page, unknown));
}

namespace {

// Runs over documents that do not exist, named names under gone/; gives their paths and the
// lines of the failure box.
void runOverMissing(TestWindow &win, const QStringList &names, QStringList *paths,
                    QStringList *lines)
{
    // The paths keep the order of names, so callers can use one index for both. A check that fails
    // in this helper returns only from the helper, which leaves lines empty for the caller.
    for (const QString &name : names)
        *paths << win.dir.filePath(QStringLiteral("gone/%1.html").arg(name));
    QVERIFY(dropFiles(win.w, *paths));
    typePair(win.ui.key, 0, "a", "b");
    win.modal.expectBoxes(1);
    QTest::mouseClick(win.ui.start, Qt::LeftButton);
    QTRY_COMPARE(win.modal.boxes.size(), 1);
    *lines = win.modal.boxes.at(0).text.split(QLatin1Char('\n'));
}

} // namespace

void TestRun::longFailureListIsCut()
{
    TestWindow win;
    QStringList names;
    // Padding to two digits, 00 to 34, makes the sorted order equal to the index order, so the
    // lines below can be checked by index.
    for (int i = 0; i < 35; ++i)
        names << QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0'));
    QStringList missing;
    QStringList lines;
    runOverMissing(win, names, &missing, &lines);
    QCOMPARE(lines.size(), 32);
    QCOMPARE(lines.first(), QStringLiteral("35 个网页文档出错，未被修改："));
    QCOMPARE(lines.at(1), QStringLiteral("%1（无法读取）").arg(missing.first()));
    QCOMPARE(lines.at(30), QStringLiteral("%1（无法读取）").arg(missing.at(29)));
    QCOMPARE(lines.last(), QStringLiteral("……另有 5 个未列出。"));
}

void TestRun::failuresAreListedInNaturalOrder()
{
    TestWindow win;
    QStringList missing;
    QStringList lines;
    runOverMissing(win, {"c10", "c1", "c2", "C3", "c11"}, &missing, &lines);
    QStringList expected{QStringLiteral("5 个网页文档出错，未被修改：")};
    // Indexes into the names above, giving c1, c2, C3, c10, c11: numbers sort by value, so c2
    // comes before c10, and upper case does not matter.
    for (const int i : {1, 2, 3, 0, 4})
        expected << QStringLiteral("%1（无法读取）").arg(missing.at(i));
    QCOMPARE(lines, expected);
}

void TestRun::workerThatCannotStartCountsAsFailed()
{
    // Root may create threads past any limit, so this runs as nobody.
    RUN_AS_NOBODY_IF_ROOT();
    TestWindow win;
    const QString a = win.doc("a.html", "abc");
    const QString b = win.doc("b.html", "abc");
    QVERIFY(dropFiles(win.w, {a, b}));
    typePair(win.ui.key, 0, "b", "B");
    win.modal.expectBoxes(1);
    // A shortcut works only in the active window, so the window is activated and waited for while
    // nothing is restricted yet.
    win.w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(win.w));
    // From here on this user may start no further thread or process.
    const NoNewThreads noThreads;
    // Without this check a limit that was not set would let the workers start, and the test would
    // no longer be about what it is meant for.
    QVERIFY(noThreads.ok());

    QTest::keySequence(win.w, QKeySequence("Ctrl+Shift+H"));
    // No worker exists to report back, so the run itself must count these documents as failed.
    // Otherwise the count would never be complete and the button would stay disabled.
    QTRY_COMPARE(win.modal.boxes.size(), 1);

    QCOMPARE(win.ui.start->text(), kRunDoneText);
    QVERIFY(win.ui.start->isEnabled());
    const QString text = win.modal.boxes.at(0).text;
    QVERIFY2(text.startsWith(QStringLiteral("2 个网页文档")) && text.contains(a)
                 && text.contains(b),
             qPrintable(text));
    QCOMPARE(readFile(a), QByteArray("abc"));
}

void TestRun::duplicatesRunOneAfterAnother()
{
    TestWindow win;
    const QString a = win.doc("a.html", "a");
    QStringList paths{a};
    for (int i = 1; i < 6; ++i)
        paths << win.doc(QStringLiteral("alias%1.html").arg(i), "x");
    // The list takes each document once, so the duplicates come about after the drop: the
    // other five become links to the first before the run starts.
    QVERIFY(dropFiles(win.w, paths));
    // The paths stay as listed and only what they lead to changes, so the run must look at the
    // files themselves when it starts, not rely on the list's own check.
    for (int i = 1; i < 6; ++i) {
        QVERIFY(QFile::remove(paths.at(i)));
        QVERIFY(QFile::link(a, paths.at(i)));
    }
    typePair(win.ui.key, 0, "a", "aa");

    QVERIFY(pressShortcut(win.w, "Ctrl+Shift+H"));
    QTRY_COMPARE(win.ui.start->text(), kRunDoneText);

    // Six listings double the text six times; a lost update would leave it shorter.
    QCOMPARE(readFile(a), QByteArray(64, 'a'));
}

void TestRun::clearAllCannotFireDuringRun()
{
    TestWindow win;
    QStringList paths;
    for (int i = 0; i < 20; ++i)
        paths << win.doc(QStringLiteral("%1.html").arg(i), "a");
    QVERIFY(dropFiles(win.w, paths));
    typePair(win.ui.key, 0, "a", "b");
    auto *list1 = win.ui.list1;

    QTest::mouseClick(win.ui.start, Qt::LeftButton);
    // The disabled button swallows this click. The shortcut below is tried separately because it
    // is another way to the same action.
    QTest::mouseClick(win.ui.clearAll, Qt::LeftButton);
    QVERIFY(pressShortcut(win.w, "Ctrl+Shift+C"));

    QTRY_COMPARE(win.ui.start->text(), kRunDoneText);
    QCOMPARE(list1->rowCount(), 20);
    QCOMPARE(win.ui.key->rowCount(), 2);
    // The same shortcut now empties the list, which shows that it was the run that held it back
    // before, and that it is enabled again afterwards. One row remains in the pair table, the
    // empty entry row.
    QVERIFY(pressShortcut(win.w, "Ctrl+Shift+C"));
    QTRY_COMPARE(list1->rowCount(), 0);
    QCOMPARE(win.ui.key->rowCount(), 1);
}

void TestRun::closingDuringRunLeavesNoDocumentHalfWritten()
{
    TestWindow win;
    // Old and new text are equally long, 11 bytes a line and 220000 a document, so only comparing
    // the content can tell a mixed file from a whole one.
    const QByteArray before = QByteArray("<p>old</p>\n").repeated(20000);
    const QByteArray after = QByteArray("<p>new</p>\n").repeated(20000);
    QStringList paths;
    for (int i = 0; i < 200; ++i) {
        paths << win.dir.filePath(QStringLiteral("docs/%1.html").arg(i));
        QVERIFY(writeFile(paths.last(), before));
    }
    QVERIFY(dropFiles(win.w, paths));
    typePair(win.ui.key, 0, "old", "new");

    QTest::mouseClick(win.ui.start, Qt::LeftButton);
    // Follows the click at once, with no wait for progress, so most of the 200 documents are still
    // to be done when the window goes.
    win.close();

    int rewritten = 0;
    for (const QString &path : qAsConst(paths)) {
        const QByteArray content = readFile(path);
        QVERIFY2(content == before || content == after, qPrintable(path));
        rewritten += content == after;
    }
    // Workers already running finish, and no new one starts after the window is gone.
    QVERIFY(rewritten < paths.size());
}

QTEST_MAIN(TestRun)
#include "tst_run.moc"
