// Jobs kept as files: what a bad file is told, and 保存任务 → 全部清空 → 打开任务 in the window
// giving back the lists, the mode, the pairs or the matrix and the options.
#include "widget.h"

#include "collect/addition.h"
#include "driver.h"
#include "job/jobfile.h"
#include "journal/journal.h"
#include "settings.h"
#include "tablecells.h"
#include "tables.h"
#include "testenv.h"
#include "testwindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QtTest>

// Checks that bad job files are refused with a reason and that good ones restore what the window
// held. The parser tests hand bytes straight to JobFile::parse. The window tests go through
// Window, which queues the answer to a file dialog, clicks save or open, and waits for the work
// behind the click. A round trip notes what is shown, saves it, clears and alters the window,
// opens the file and compares, so a value the file failed to carry shows up as a difference.
class TestJobFile : public QObject
{
    Q_OBJECT

private slots:
    void badFileIsRefusedWithAReason_data();
    void badFileIsRefusedWithAReason();
    void roundTripModeOne();
    void roundTripModeTwo();
    void matrixJobLeavesOutTheDataFolder();
    void openingABadFileSaysWhy();
};

namespace {

// A test window with helpers for the job buttons. An answer must be queued with chooseFile or
// answerBox before click. Nothing is added to boxes when the expected file dialog comes, so an
// empty list at the end means that no other modal took its place.
struct Window : TestWindow
{
    QStringList boxes; // each message box as "title|text"

    // The next file dialog: choose name in the working folder.
    void chooseFile(const QString &name)
    {
        // The handler runs later, when the dialog opens, so it takes copies of the folder and the
        // name.
        const QString folder = dir.path();
        modal.expect([this, folder, name](QWidget *m) {
            auto *dialog = qobject_cast<QFileDialog *>(m);
            // Another modal in this place, such as an error box, is noted and closed so that the
            // test goes on and fails on the contents of boxes.
            if (!dialog) {
                boxes << "not a file dialog: " + m->windowTitle();
                m->close();
                return;
            }
            dialog->setDirectory(folder);
            // fileNameEdit is the object name of the name field in Qt's own dialog, so this needs
            // that dialog and not the native one of the platform.
            dialog->findChild<QLineEdit *>("fileNameEdit")->setText(name);
            // accept() is protected in QFileDialog but public in QDialog, hence the cast. It is
            // virtual, so the file dialog's own version still runs.
            static_cast<QDialog *>(dialog)->accept();
        });
    }
    void answerBox()
    {
        modal.expect([this](QWidget *m) {
            auto *box = qobject_cast<QMessageBox *>(m);
            boxes << (box ? box->windowTitle() + '|' + box->text() : "not a box");
            m->close();
        });
    }
    void click(QPushButton *button)
    {
        // The waits follow the order of the work: the file first, then the queued answers, then
        // the folders that an opened job names. A check that fails in here returns only from this
        // helper; the test that called it carries on, already marked as failed.
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(waitForFileWork(w)); // the job file is read or written beside the window
        QTRY_COMPARE(modal.pending(), 0);
        QVERIFY(waitForCollection(w)); // a job's folders are walked beside the window
    }
    // The options of a mode (its 替换范围 too) and the two beside the start button, as one
    // word each.
    QStringList options(int mode) const
    {
        // Each box gives its label with + or -, so a failed comparison names the option that
        // differs. The scope and the attribute list come last.
        QStringList on;
        for (const QCheckBox *box : {ui.regex(mode), ui.caseSensitive(mode), ui.wholeWord(mode),
                                     entities(mode), ui.toUtf8, ui.keepLineEnds})
            on << box->text() + (box->isChecked() ? "+" : "-");
        on << scope(mode)->currentText() << attributes(mode)->text();
        return on;
    }
    void flipOptions(int mode)
    {
        // Two flips bring the boxes back but not the other two fields: the scope moves one step
        // round its three choices each time, and the attribute text gains another x.
        for (QCheckBox *box : {ui.regex(mode), ui.caseSensitive(mode), ui.wholeWord(mode),
                               entities(mode), ui.toUtf8, ui.keepLineEnds})
            box->setChecked(!box->isChecked());
        // The remainder wraps the last choice to the first: index 2 becomes 0.
        scope(mode)->setCurrentIndex((scope(mode)->currentIndex() + 1) % 3);
        attributes(mode)->setText(attributes(mode)->text() + "x");
    }
    // The mode counts from 0 here, like the tabs, while a job file writes 1 and 2.
    QComboBox *scope(int mode) const { return mode == 0 ? ui.scope1 : ui.scope2; }
    QLineEdit *attributes(int mode) const { return mode == 0 ? ui.attributes1 : ui.attributes2; }
    QCheckBox *entities(int mode) const { return mode == 0 ? ui.entities1 : ui.entities2; }
};

// A cell nobody has filled may have no item, so one is made when needed; the table then owns it.
void enter(QTableWidget *table, int row, int column, const QString &text)
{
    if (QTableWidgetItem *item = table->item(row, column))
        item->setText(text);
    else
        table->setItem(row, column, new QTableWidgetItem(text));
}

// Puts a valid format and version in front of the body, so that a row tests what comes after those
// two checks. The body is one or more JSON members without the outer braces and must not be empty,
// since a comma precedes it.
QByteArray job(const QByteArray &body)
{
    return R"({"format": "qinglan-html-replace job", "version": 1, )" + body + "}";
}

} // namespace

void TestJobFile::badFileIsRefusedWithAReason_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("says");

    QTest::newRow("not JSON") << QByteArray("{\n\"mode\": 1,\n") << "不是有效的任务文件：第3行";
    QTest::newRow("another program's JSON")
        << QByteArray(R"({"mode": 1})") << "不是本程序的任务文件";
    QTest::newRow("no version") << QByteArray(
        R"({"format": "qinglan-html-replace job", "mode": 1})")
                                << "缺少版本号";
    // Written out in full because job() fixes the version at 1.
    QTest::newRow("newer version")
        << QByteArray(R"({"format": "qinglan-html-replace job", "version": 2, "mode": 1})")
        << "版本 2 比本程序新";
    QTest::newRow("mode 3") << job(R"("mode": 3)") << "“mode”应为 1（方式1）或 2（方式2）";
    QTest::newRow("option not yes or no")
        << job(R"("mode": 1, "options": {"regex": "yes"})") << "“options”的内容不对";
    QTest::newRow("scope unknown")
        << job(R"("mode": 1, "options": {"scope": "tags"})") << "替换范围“tags”无效";
    // The list is checked name by name: href passes and the message quotes only a=b.
    QTest::newRow("attribute that is no name")
        << job(R"("mode": 1, "options": {"scope": "attr", "attributes": "href,a=b"})")
        << "“a=b”不是属性名";
    QTest::newRow("folder without path")
        << job(R"("mode": 1, "folders": [{"filter": "*.html"}])") << "“folders”的内容不对";
    QTest::newRow("pair's own options")
        << job(R"("mode": 1, "pairs": [{"keyword": "a", "replacement": "b", "options": "x"}])")
        << "pairs 第1项的选项“x”不对";
    // Items are numbered from 1 in the messages, so the first pair is 第1项.
    QTest::newRow("pair without replacement")
        << job(R"("mode": 1, "pairs": [{"keyword": "a"}])") << "“pairs 第1项”的内容不对";
    // Two documents need three cells, the keyword and one for each document; this row has only k
    // and x.
    QTest::newRow("matrix row short")
        << job(R"("mode": 2, "matrix": {"documents": ["a.html", "b.html"], "rows": [["k", "x"]]})")
        << "方式2第1行有2格，应为关键字加2个文档共3格";
}

void TestJobFile::badFileIsRefusedWithAReason()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, says);
    JobFile::Job read;
    // No job file can give mode 7, so finding it afterwards shows that a refused file did not
    // touch the caller's job.
    read.mode = 7; // left as it was
    QString error;

    QVERIFY(!JobFile::parse(bytes, "/", &read, &error));

    QVERIFY2(error.contains(says), qPrintable(error));
    QCOMPARE(read.mode, 7);
}

void TestJobFile::roundTripModeOne()
{
    Window t;
    t.doc("site/a.html", "a");
    t.doc("site/b.htm", "b");
    t.doc("site/sub/c.html", "c");
    t.doc("site/x.txt", "x");
    const QString single = t.doc("other/single.html", "s");
    // The folder is walked as the mode's folder picker is set: .html and .htm, sub-folders too.
    writeSetting(SettingsFile::modeOne(), "filter", "f1", "*.html;*.htm");
    writeSetting(SettingsFile::modeOne(), "check", "c1", "1");
    QVERIFY(dropFiles(t.w, {t.dir.filePath("docs/site")}));
    QVERIFY(dropFiles(t.w, {single}));
    typePair(t.ui.key, 0, "old", "new");
    typePair(t.ui.key, 1, "(\\d+)年", "$1 年");
    // The flags are data on the keyword cell and not part of its text, so comparing texts would
    // miss them; they are checked separately after opening.
    t.ui.key->item(1, 0)->setData(kOwnFlagsRole, int(PairFlag::Own | PairFlag::Regex));
    // Moves the options away from their starting values, so that a job that lost them could not
    // match by chance.
    t.flipOptions(0);
    t.ui.scope1->setCurrentIndex(2); // 仅属性值, of two attributes
    t.ui.attributes1->setText("href,src");
    const QStringList listed = rowTooltips(t.ui.list1);
    const QStringList pairs = rowTexts(t.ui.key);
    const QStringList options = t.options(0);
    // Three pages from site and the single file; x.txt does not fit the filter.
    QCOMPARE(listed.size(), 4);

    // The name is given without a suffix, and the file is then read as job.json, so saving has to
    // add it.
    t.chooseFile("job");
    t.click(t.ui.saveJob);
    const QByteArray saved = readFile(t.dir.filePath("job.json"));
    const QJsonObject root = QJsonDocument::fromJson(saved).object();
    QCOMPARE(root.value("version").toInt(), JobFile::kVersion);
    // The folder's pages come from the folder; only the single file stands alone.
    QCOMPARE(root.value("files").toVariant().toStringList(), QStringList{single});

    QTest::mouseClick(t.ui.clearAll, Qt::LeftButton);
    // Together with the change of tab, this makes the window differ from the saved job: the scope
    // goes from 2 to 0 and the attributes become href,srcx.
    t.flipOptions(0);
    t.ui.modes->setCurrentIndex(1);
    // Clearing leaves one row in the table of pairs, not none.
    QVERIFY(t.ui.list1->rowCount() == 0 && t.ui.key->rowCount() == 1);
    // A page added since is found: the folder is walked again.
    const QString later = t.doc("site/sub/later.html", "l");
    t.chooseFile("job.json");
    t.click(t.ui.openJob);

    QCOMPARE(t.boxes, QStringList());
    QCOMPARE(t.ui.modes->currentIndex(), 0);
    // The folder's three pages come first, then the new one, then the single file: five rows in
    // the order of the walk.
    QCOMPARE(rowTooltips(t.ui.list1), listed.mid(0, 3) << later << single);
    QCOMPARE(rowTexts(t.ui.key), pairs);
    QCOMPARE(t.ui.key->item(1, 0)->data(kOwnFlagsRole).toInt(),
             int(PairFlag::Own | PairFlag::Regex));
    QCOMPARE(t.options(0), options);
}

void TestJobFile::roundTripModeTwo()
{
    Window t;
    t.ui.modes->setCurrentIndex(1);
    const QString a = t.doc("a.html", "a");
    const QString b = t.doc("b.html", "b");
    QVERIFY(dropFiles(t.w, {a, b}));
    // Column 0 holds the keyword, and columns 1 and 2 belong to a.html and b.html in the order
    // they were dropped.
    enter(t.ui.matrix, 0, 0, "old");
    enter(t.ui.matrix, 0, 1, "A");
    enter(t.ui.matrix, 0, 2, ""); // deletes the keyword from b.html
    enter(t.ui.matrix, 1, 0, "旧");
    enter(t.ui.matrix, 1, 1, "甲");
    enter(t.ui.matrix, 1, 2, "乙");
    t.ui.wholeWord2->setChecked(true);
    t.ui.toUtf8->setChecked(true);
    t.ui.scope2->setCurrentIndex(1); // 仅网页文字, references matched
    t.ui.entities2->setChecked(true);
    const QStringList headers = headerTexts(t.ui.matrix);
    const QStringList rows = rowTexts(t.ui.matrix);
    const QStringList options = t.options(1);

    t.chooseFile("matrix.json");
    t.click(t.ui.saveJob);
    QTest::mouseClick(t.ui.clearAll, Qt::LeftButton);
    t.flipOptions(1);
    t.ui.modes->setCurrentIndex(0);
    t.chooseFile("matrix.json");
    t.click(t.ui.openJob);

    QCOMPARE(t.boxes, QStringList());
    QCOMPARE(t.ui.modes->currentIndex(), 1);
    QCOMPARE(headerTexts(t.ui.matrix), headers);
    QCOMPARE(rowTexts(t.ui.matrix), rows);
    QCOMPARE(t.options(1), options);
    QCOMPARE(t.ui.list1->rowCount(), 0); // 方式1 untouched
}

void TestJobFile::matrixJobLeavesOutTheDataFolder()
{
    Window t;
    // A job that lists a file of the journal among its documents: it and its column stay out.
    const QString journalFile = Journal::root() + "/x.html";
    QVERIFY(writeFile(journalFile, "old"));
    JobFile::Job job;
    job.mode = 2;
    job.matrix.documents = QStringList{t.doc("a.html", "old"), journalFile, t.doc("b.html", "old")};
    // The keyword comes first, then one replacement for each document, so X belongs to the journal
    // file.
    job.matrix.rows = {{"old", "A", "X", "B"}};
    QString error;
    // The job is written directly and not saved from the window, so that the journal file is
    // certain to be in it.
    QVERIFY2(JobFile::write(t.dir.filePath("matrix.json"), job, &error), qPrintable(error));
    t.chooseFile("matrix.json");
    t.click(t.ui.openJob);

    QCOMPARE(t.boxes, QStringList());
    QCOMPARE(headerTexts(t.ui.matrix).mid(1), (QStringList{"a.html", "b.html"}));
    // Column 2 now belongs to b.html and must hold B. If only the document had been dropped and
    // not its cell, X would stand here.
    QCOMPARE(columnTexts(t.ui.matrix, 2).value(0), QStringLiteral("B"));
    const QString line = t.ui.summary(1)->text();
    // The summary has to name the folder above the journal's root, with symbolic links resolved.
    QVERIFY2(line.contains(avoidedFolderText(
                 QFileInfo(QFileInfo(Journal::root()).path()).canonicalFilePath())),
             qPrintable(line));
}

void TestJobFile::openingABadFileSaysWhy()
{
    Window t;
    const QString page = t.doc("a.html", "a");
    QVERIFY(dropFiles(t.w, {page}));
    QVERIFY(writeFile(t.dir.filePath("broken.json"), "{\"format\": "));
    // The answers are used in the order they were queued: the file dialog first, then the box with
    // the error.
    t.chooseFile("broken.json");
    t.answerBox();
    t.click(t.ui.openJob);

    // The file dialog adds nothing to the list, so the one entry is the error box.
    QCOMPARE(t.boxes.size(), 1);
    QVERIFY2(t.boxes.first().startsWith(QStringLiteral("打开任务失败|")),
             qPrintable(t.boxes.first()));
    QVERIFY2(t.boxes.first().contains(QStringLiteral("不是有效的任务文件：第1行")),
             qPrintable(t.boxes.first()));
    QCOMPARE(rowTooltips(t.ui.list1), QStringList{page}); // nothing changed

    JobFile::Job read;
    QString error;
    QVERIFY(!JobFile::read(t.dir.filePath("missing.json"), &read, &error));
    QVERIFY2(error.startsWith(QStringLiteral("无法打开任务文件：")), qPrintable(error));
    // The reason must not carry the system's English wording for a file that does not exist.
    QVERIFY2(!error.contains(QStringLiteral("No such")), qPrintable(error));
}

QTEST_MAIN(TestJobFile)
#include "tst_jobfile.moc"
