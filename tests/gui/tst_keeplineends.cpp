// 保留换行符和BOM: the bytes a run writes with the option off and on, pages that only their line
// ends would change, the words of the report and its CSV, and the window's remembered box.
#include "widget.h"

#include "driver.h"
#include "journal/history.h"
#include "journal/journal.h"
#include "report/report.h"
#include "rewrite/batchrun.h"
#include "testenv.h"
#include "testwindow.h"

#include <QBuffer>
#include <QCheckBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

// Runs replacements on pages with CR LF line ends and a BOM, and compares the exact bytes written
// with keepLineEnds off and on. The first two tests build jobs by hand and give them to BatchRun
// without a window, first as a dry run and then for real, so that the preview can be held against
// the outcome. The last test sets the option in the window, then looks for it in the journal and
// in a second window on the same folder.
class TestKeepLineEnds : public QObject
{
    Q_OBJECT

private slots:
    void bytesAsWritten_data();
    void bytesAsWritten();
    void pageOnlyLineEndsWouldChange_data();
    void pageOnlyLineEndsWouldChange();
    void windowBoxKeepsAndIsRemembered();
};

namespace {

const QString kToLf = QStringLiteral("换行符改为 LF");
const QString kNoBom = QStringLiteral("删除 BOM");
const QString kKeptBom = QStringLiteral("保留 BOM（网页唯一的编码标记）");
// The tests go through this whole list and compare presence both ways, so a note fails for a word
// too many as well as for one missing. A new word has to be added here to be checked.
const QStringList kWords{kToLf, kNoBom, kKeptBom};

// Declared: the mark is not its only sign of UTF-8.
const QByteArray kUtf8Page = "\xEF\xBB\xBF<meta charset=utf-8>\r\n<p>旧</p>\r\n<p>b</p>\r\n";
// The same 旧 in GBK bytes. There is no mark on this page, so only its line ends can change.
const QByteArray kGbkPage = "<meta charset=gbk>\r\n<p>\xbe\xc9</p>\r\n";

// Runs the jobs to their end before it returns: wait() blocks until the run is over, and only then
// are the results read.
QVector<BatchRun::Result> runJobs(const QVector<RunJob> &jobs, bool dryRun)
{
    BatchRun run(jobs);
    run.setDryRun(dryRun);
    run.start();
    run.wait();
    return run.results();
}

} // namespace

void TestKeepLineEnds::bytesAsWritten_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<QString>("replacement");
    QTest::addColumn<quint8>("flags");
    QTest::addColumn<bool>("keep");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QStringList>("says"); // the line-end words the note holds

    // With the option off both changes are made and both are said: each CR LF becomes LF, and the
    // mark goes because the declaration still tells the charset.
    QTest::newRow("UTF-8 CR LF and BOM, off")
        << kUtf8Page << "旧"
        << "新" << quint8(0) << false << QByteArray("<meta charset=utf-8>\n<p>新</p>\n<p>b</p>\n")
        << QStringList{kToLf, kNoBom};
    QTest::newRow("UTF-8 CR LF and BOM, kept")
        << kUtf8Page << "旧"
        << "新" << quint8(0) << true
        << QByteArray("\xEF\xBB\xBF<meta charset=utf-8>\r\n<p>新</p>\r\n<p>b</p>\r\n")
        << QStringList();
    // The page stays in GBK, where 新 is the bytes d0 c2.
    QTest::newRow("GBK CR LF, off")
        << kGbkPage << "旧"
        << "新" << quint8(0) << false << QByteArray("<meta charset=gbk>\n<p>\xd0\xc2</p>\n")
        << QStringList{kToLf};
    QTest::newRow("GBK CR LF, kept")
        << kGbkPage << "旧"
        << "新" << quint8(0) << true << QByteArray("<meta charset=gbk>\r\n<p>\xd0\xc2</p>\r\n")
        << QStringList();
    // The kept mark is no character of the text: a pattern anchored at the start still matches.
    QTest::newRow("kept BOM, pattern at the start")
        << QByteArray("\xEF\xBB\xBF<p>x</p>\r\n") << "^<p>"
        << "<div>" << quint8(PairFlag::Regex) << true << QByteArray("\xEF\xBB\xBF<div>x</p>\r\n")
        << QStringList();
    // Undeclared, the mark is the page's only sign of UTF-8: it stays, and is said.
    QTest::newRow("BOM the only signal, off")
        << QByteArray("\xEF\xBB\xBF<p>旧</p>\r\n") << "旧"
        << "新" << quint8(0) << false << QByteArray("\xEF\xBB\xBF<p>新</p>\n")
        << QStringList{kToLf, kKeptBom};
}

void TestKeepLineEnds::bytesAsWritten()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, keyword);
    QFETCH(QString, replacement);
    QFETCH(quint8, flags);
    QFETCH(bool, keep);
    QFETCH(QByteArray, expected);
    QFETCH(QStringList, says);
    QTemporaryDir dir;
    const QString page = dir.filePath("page.html");
    QVERIFY(writeFile(page, content));
    RunJob job{page, QString(), {{keyword, replacement}}, effectiveFlags(1, flags)};
    job.keepLineEnds = keep;

    // The preview says what the run then does.
    const BatchRun::Result preview = runJobs({job}, true).value(0);
    // The real run has to come second. It replaces the keyword in the file, so a preview made
    // after it would find nothing left to change.
    const BatchRun::Result result = runJobs({job}, false).value(0);

    QCOMPARE(readFile(page), expected);
    for (const BatchRun::Result &each : {preview, result}) {
        QCOMPARE(reportState(each), ReportState::Changes);
        const QString note = reportNote(each, false);
        for (const QString &word : kWords)
            QVERIFY2(note.contains(word) == says.contains(word), qPrintable(note));
    }
}

void TestKeepLineEnds::pageOnlyLineEndsWouldChange_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("keep");
    QTest::addColumn<QStringList>("says");

    // The keyword of this test occurs on neither page, so with the option off the line ends alone
    // decide that a page changes, and with it on nothing is left to do.
    QTest::newRow("UTF-8, off") << kUtf8Page << false << QStringList{kToLf, kNoBom};
    QTest::newRow("UTF-8, kept") << kUtf8Page << true << QStringList();
    QTest::newRow("GBK, off") << kGbkPage << false << QStringList{kToLf};
    QTest::newRow("GBK, kept") << kGbkPage << true << QStringList();
}

void TestKeepLineEnds::pageOnlyLineEndsWouldChange()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, keep);
    QFETCH(QStringList, says);
    QTemporaryDir dir;
    const QString page = dir.filePath("page.html");
    QVERIFY(writeFile(page, content));
    RunJob job{page, QString(), {{"nowhere", "x"}}};
    job.keepLineEnds = keep;

    RunReport report;
    report.dryRun = true;
    report.keywords = QStringList{"nowhere"};
    report.jobs = {job};
    report.results = runJobs({job}, true);
    QBuffer csv;
    QVERIFY(csv.open(QIODevice::WriteOnly));
    QVERIFY(writeReportCsv(report, &csv));
    const QString row = QString::fromUtf8(csv.data()).split(QStringLiteral("\r\n")).value(1);

    QCOMPARE(reportStateText(reportState(report.results.first()), true),
             keep ? QStringLiteral("无匹配") : QStringLiteral("会修改"));
    const QString note = reportNote(report.results.first(), true);
    for (const QString &word : kWords) {
        QVERIFY2(note.contains(word) == says.contains(word), qPrintable(note));
        QVERIFY2(row.contains(word) == says.contains(word), qPrintable(row));
    }

    // Taken after the preview and just before the real run, so a difference can only come from
    // that run. The word struct is needed because stat is also the name of the function.
    struct stat before;
    QCOMPARE(::stat(QFile::encodeName(page).constData(), &before), 0);
    const BatchRun::Result result = runJobs({job}, false).value(0);
    struct stat after;
    QCOMPARE(::stat(QFile::encodeName(page).constData(), &after), 0);
    QCOMPARE(reportState(result), keep ? ReportState::NoMatch : ReportState::Changes);
    if (keep) {
        // Untouched: the same file, not a copy with the same bytes.
        QCOMPARE(readFile(page), content);
        // A file replaced by a new copy would have another inode, and one rewritten in place would
        // have another modification time, so both are compared.
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        QCOMPARE(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    } else {
        QVERIFY(!readFile(page).contains("\r\n"));
        QVERIFY(!readFile(page).startsWith("\xEF\xBB\xBF"));
    }
    // No temporary file may be left behind, whether the page was written or not.
    QCOMPARE(strayTemps(dir.path()), QStringList());
}

void TestKeepLineEnds::windowBoxKeepsAndIsRemembered()
{
    TestWindow t;
    const QString page = t.doc("a.html", kUtf8Page);
    // This page has no 旧, so only its line ends and mark could change; with the box ticked it has
    // to stay as it is.
    const QString other = t.doc("b.html", "\xEF\xBB\xBF<p>b</p>\r\n");
    QVERIFY(!t.ui.keepLineEnds->isChecked()); // off unless asked for
    QVERIFY(dropFiles(t.w, {page, other}));
    typePair(t.ui.key, 0, "旧", "新");
    t.ui.keepLineEnds->click();

    QTest::mouseClick(t.ui.start, Qt::LeftButton);
    QTRY_COMPARE(t.ui.start->text(), kRunDoneText);

    QCOMPARE(readFile(page),
             QByteArray("\xEF\xBB\xBF<meta charset=utf-8>\r\n<p>新</p>\r\n<p>b</p>\r\n"));
    QCOMPARE(readFile(other), QByteArray("\xEF\xBB\xBF<p>b</p>\r\n"));
    // The run's plan keeps the choice, for --recover finish and the history.
    const QVector<RunSummary> runs = RunHistory::list();
    QVERIFY(!runs.isEmpty());
    // The plan is read back from the run's folder on disk, not taken from the window.
    JournalRecord record;
    QVERIFY(record.load(runs.last().folder));
    QVERIFY(!record.jobs.isEmpty());
    QVERIFY(record.jobs.first().keepLineEnds);
    QCOMPARE(runs.last().pages, 1); // the page only its line ends would change stayed out

    // A second window on the same folder starts from the stored settings, so a ticked box shows
    // that the first window saved the choice.
    const TestWindow again(t.dir);
    QVERIFY(again.ui.keepLineEnds->isChecked());
}

QTEST_MAIN(TestKeepLineEnds)
#include "tst_keeplineends.moc"
