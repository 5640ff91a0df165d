// What a report file holds: cells a spreadsheet would run as formulas are written as text.
#include "csvrows.h"

#include "report/report.h"

#include <QBuffer>
#include <QtTest>

class TestReport : public QObject
{
    Q_OBJECT

private slots:
    void formulaCellsAreText_data();
    void formulaCellsAreText();
};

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
    report.keywords << text;
    report.jobs << RunJob{text, text, {{text, "x"}}};
    BatchRun::Result failed;
    failed.outcome = DocumentOutcome::Unreadable;
    report.results << failed;

    QBuffer csv;
    csv.open(QIODevice::WriteOnly);
    QVERIFY(writeReportCsv(report, &csv));
    QVERIFY(csv.data().startsWith("\xEF\xBB\xBF"));
    bool parsed = false;
    const QList<QStringList> rows = csvRows(csv.data().mid(3), &parsed);
    QVERIFY(parsed);
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.at(0).last(), written);  // the keyword's column
    QCOMPARE(rows.at(1).first(), written); // the path

    QBuffer list;
    list.open(QIODevice::WriteOnly);
    QVERIFY(writeFailedPaths(report, &list));
    QCOMPARE(QString::fromUtf8(list.data()), written + QLatin1Char('\n'));
}

QTEST_MAIN(TestReport)
#include "tst_report.moc"
