// What a report file holds: cells a spreadsheet would run as formulas are written as text.
#include "csvrows.h"

#include "report/report.h"

#include "pairs.h"
#include "testenv.h"

#include <QBuffer>
#include <QTemporaryDir>
#include <QtTest>

// Builds run reports and checks what comes out of them as CSV, as a list of failed paths, as
// totals and as notes. The formula test fills a RunReport by hand, while the other two run
// BatchRun as a preview over temporary files and read its results. Such a preview must be set to a
// dry run before start(), and its results are read only after wait(). Keywords match the count
// columns by position, and jobs match results in the same way, so their order must not change
// between the steps.
class TestReport : public QObject
{
    Q_OBJECT

private slots:
    void formulaCellsAreText_data();
    void formulaCellsAreText();
    void countsOfManyPairs();
    void mislabelledPagesAreNamed_data();
    void mislabelledPagesAreNamed();
};

// Cells that begin with =, +, -, @, a tab or a CR get an apostrophe in front, and the rest of the
// text stays as it is.
void TestReport::formulaCellsAreText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("written");
    QTest::newRow("equals") << "=cmd|' /C calc'!A0"
                            << "'=cmd|' /C calc'!A0";
    QTest::newRow("plus") << "+y"
                          << "'+y";
    QTest::newRow("minus, with a line break") << "-\nz"
                                              << "'-\nz";
    QTest::newRow("at") << "@x"
                        << "'@x";
    QTest::newRow("tab") << "\tx"
                         << "'\tx";
    QTest::newRow("carriage return") << "\rx"
                                     << "'\rx";
    QTest::newRow("a path like a sum") << "=1+2.html"
                                       << "'=1+2.html";
    // Only the first character decides, so signs further in leave the cell unchanged.
    QTest::newRow("inside is harmless") << "a=b+c"
                                        << "a=b+c";
    QTest::newRow("Chinese") << "公司=集团"
                             << "公司=集团";
}

void TestReport::formulaCellsAreText()
{
    QFETCH(QString, text);
    QFETCH(QString, written);
    RunReport report;
    // The same text serves as keyword and as path, so one report tests both the header cell and
    // the first cell of a row.
    report.keywords << text;
    report.jobs << RunJob{text, text, {{text, "x"}}};
    BatchRun::Result failed;
    // The failed outcome also puts the job in the list of failed paths, which is written from the
    // same report below.
    failed.outcome = DocumentOutcome::Unreadable;
    report.results << failed;

    QBuffer csv;
    csv.open(QIODevice::WriteOnly);
    QVERIFY(writeReportCsv(report, &csv));
    QVERIFY(csv.data().startsWith("\xEF\xBB\xBF"));
    bool parsed = false;
    // The three bytes of the mark are cut off first, or they would count as part of the first
    // header cell.
    const QList<QStringList> rows = csvRows(csv.data().mid(3), &parsed);
    QVERIFY(parsed);
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.at(0).last(), written);  // the keyword's column
    QCOMPARE(rows.at(1).first(), written); // the path

    QBuffer list;
    list.open(QIODevice::WriteOnly);
    QVERIFY(writeFailedPaths(report, &list));
    // The path list uses the same apostrophe as the CSV and ends the entry with a line feed.
    QCOMPARE(QString::fromUtf8(list.data()), written + QLatin1Char('\n'));
}

void TestReport::countsOfManyPairs()
{
    // A document keeps only the pairs that matched in it; the report, its totals and the CSV
    // still give every pair's count, 0 where it did not match, blank where nothing was counted.
    QTemporaryDir dir;
    const QString hit = dir.filePath(QStringLiteral("hit.html"));
    const QString miss = dir.filePath(QStringLiteral("miss.html"));
    // Pair 5 matches twice and pair 250 once, so the expected total is 3.
    QVERIFY(writeFile(hit, "<p><k5>, <k250> 和 <k5></p>"));
    QVERIFY(writeFile(miss, "<p>无</p>"));
    PairList pairList;
    // The brackets keep one keyword from being found inside another: a bare k25 would also match
    // in k250 and spoil the counts.
    for (int i = 0; i < 300; ++i)
        pairList.append(qMakePair(QStringLiteral("<k%1>").arg(i), QStringLiteral("<v%1>").arg(i)));
    // The third job is the folder itself, which gives a result that was never read.
    BatchRun preview(jobsFor({hit, miss, dir.path()}, pairList));
    preview.setDryRun(true);
    preview.start();
    preview.wait();
    RunReport report;
    report.dryRun = true;
    for (const auto &pair : pairList)
        report.keywords << pair.first;
    report.jobs = preview.jobs();
    report.results = preview.results();
    // Just the pairs that matched are listed, as index and count. The second result lists none,
    // yet its size is still 300.
    QCOMPARE(report.results.at(0).counts.nonZero(),
             (QVector<QPair<int, qint64>>{{5, 2}, {250, 1}}));
    QVERIFY(report.results.at(1).counts.nonZero().isEmpty());
    QCOMPARE(report.results.at(1).counts.size(), 300);
    QCOMPARE(report.results.at(2).outcome, DocumentOutcome::NotRegular);

    const ReportTotals totals = reportTotals(report);
    QCOMPARE(totals.perPair.size(), 300);
    QCOMPARE(totals.perPair.at(5), qint64(2));
    QCOMPARE(totals.perPair.at(250), qint64(1));
    // Two of the 300 pairs matched somewhere, which leaves 298 zeros.
    QCOMPARE(totals.perPair.count(0), 298);
    QCOMPARE(unmatchedPairs(report, totals).size(), 298);

    QBuffer csv;
    csv.open(QIODevice::WriteOnly);
    QVERIFY(writeReportCsv(report, &csv));
    bool parsed = false;
    const QList<QStringList> rows = csvRows(csv.data().mid(3), &parsed);
    QVERIFY(parsed);
    QCOMPARE(rows.size(), 4);
    // Counting back from the end keeps the test independent of how many columns come before the
    // pairs.
    const int first = rows.at(0).size() - 300;               // the first pair's column
    QCOMPARE(rows.at(1).at(first - 1), QStringLiteral("3")); // the total
    QCOMPARE(rows.at(1).at(first + 5), QStringLiteral("2"));
    QCOMPARE(rows.at(1).at(first + 250), QStringLiteral("1"));
    QCOMPARE(rows.at(1).mid(first).count(QStringLiteral("0")), 298);
    // The page without a match has 301 zeros: its total and one for each pair. The folder's row
    // has as many blanks, since 0 would claim that it was searched.
    QCOMPARE(rows.at(2).mid(first - 1).count(QStringLiteral("0")), 301);
    QCOMPARE(rows.at(3).mid(first - 1).count(QString()), 301); // not read: nothing counted

    // Pairs applied without counting (a locale other than UTF-8) read as unknown throughout.
    report.results[1].counts = PairCounts(QVector<qint64>(300, -1));
    QCOMPARE(totalMatches(report.results.at(1)), qint64(-1));
    QCOMPARE(reportTotals(report).perPair.count(-1), 300);

    // Where most pairs match, a count per pair is the smaller form; it reads the same.
    const PairCounts most(QVector<qint64>{3, 0, 1});
    QCOMPARE(most.toVector(), (QVector<qint64>{3, 0, 1}));
    QCOMPARE(most.value(1), qint64(0));
    // Index 3 is past the end and gives -1, while index 1 is a known 0.
    QCOMPARE(most.value(3), qint64(-1));
    QCOMPARE(most.total(), qint64(4));
    QCOMPARE(most.nonZero(), (QVector<QPair<int, qint64>>{{0, 3}, {2, 1}}));
    QCOMPARE(report.results.at(0).counts.value(250), qint64(1));
    QCOMPARE(report.results.at(0).counts.value(249), qint64(0));
}

void TestReport::mislabelledPagesAreNamed_data()
{
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<QString>("note"); // in the preview

    const QString gb = QStringLiteral("声明为 GB2312，内容为 UTF-8");
    // The page does not contain "old", so this row shows that the note does not depend on a match.
    QTest::newRow("UTF-8 labelled gb2312, no match")
        << QByteArray("<meta charset=gb2312><p>青岚</p>\n") << gb;
    QTest::newRow("UTF-8 labelled gb2312 by http-equiv, a match")
        << QByteArray("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">"
                      "<p>old 青岚</p>\n")
        << gb;
    QTest::newRow("UTF-8 labelled utf-8")
        << QByteArray("<meta charset=utf-8><p>old 青岚</p>\n") << QString();
    // C7 E0 is one GBK character and not valid UTF-8, so the declaration is right and no note is
    // due.
    QTest::newRow("GBK labelled gbk")
        << QByteArray("<meta charset=gbk><p>old \xc7\xe0</p>\n") << QString();
}

// A page whose declaration names another charset than its bytes are in is named in every
// preview, whether a pair changes it or not.
void TestReport::mislabelledPagesAreNamed()
{
    QFETCH(QByteArray, page);
    QFETCH(QString, note);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.html"));
    QVERIFY(writeFile(path, page));
    BatchRun preview(jobsFor({path}, pairs({{"old", "new"}})));
    preview.setDryRun(true);
    preview.start();
    preview.wait();
    const QString said = reportNote(preview.results().at(0), true);
    // The note may hold other text, so the empty case only rules out the charset remark, and the
    // other case expects it at the end.
    if (note.isEmpty())
        QVERIFY2(!said.contains(QStringLiteral("声明为")), qPrintable(said));
    else
        QVERIFY2(said.endsWith(note), qPrintable(said));
    // A preview must leave the file's bytes as they were, even where a pair matches.
    QCOMPARE(readFile(path), page);
}

QTEST_MAIN(TestReport)
#include "tst_report.moc"
