// Tests of the line ends and byte-order mark the worker writes.
#include "text/lineends.h"

#include <QtTest>

// Feeds rows of raw bytes to Replace::normaliseLineEnds, which edits its argument in place, and
// compares the result with the expected bytes. The data function fills the table, and Qt Test then
// calls the test once per row, so rows share no state. The rows pin two rules: a CR goes only when
// an LF directly follows it, and one complete byte-order mark goes only from the very start.
class TestLineEnds : public QObject
{
    Q_OBJECT

private slots:
    void normalises_data();
    void normalises();
};

void TestLineEnds::normalises_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("LF stays") << QByteArray("a\nb\n") << QByteArray("a\nb\n");
    QTest::newRow("CR LF becomes LF") << QByteArray("a\r\nb\r\n") << QByteArray("a\nb\n");
    QTest::newRow("lone CR stays") << QByteArray("a\rb\r") << QByteArray("a\rb\r");
    // Only the CR touching the LF goes. The result holds CR LF again, so a second pass would
    // change it further.
    QTest::newRow("CR before CR LF") << QByteArray("a\r\r\nb") << QByteArray("a\r\nb");
    QTest::newRow("LF CR is not a pair") << QByteArray("a\n\rb") << QByteArray("a\n\rb");
    QTest::newRow("only CR LF") << QByteArray("\r\n\r\n") << QByteArray("\n\n");
    QTest::newRow("leading byte-order mark dropped")
        << QByteArray("\xEF\xBB\xBFk") << QByteArray("k");
    QTest::newRow("only the first byte-order mark")
        << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBFk\xEF\xBB\xBF")
        << QByteArray("\xEF\xBB\xBFk\xEF\xBB\xBF");
    QTest::newRow("byte-order mark and CR LF")
        << QByteArray("\xEF\xBB\xBF<p>\r\n</p>\r\n") << QByteArray("<p>\n</p>\n");
    QTest::newRow("cut byte-order mark is content")
        << QByteArray("\xEF\xBB") << QByteArray("\xEF\xBB");
    QTest::newRow("many lines") << QByteArray("<li>项</li>\r\n").repeated(5000)
                                << QByteArray("<li>项</li>\n").repeated(5000);
}

void TestLineEnds::normalises()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QByteArray bytes = before;
    Replace::normaliseLineEnds(bytes);
    QCOMPARE(bytes, after);
}

QTEST_MAIN(TestLineEnds)
#include "tst_lineends.moc"
