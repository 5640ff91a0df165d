// Tests of file names that do not survive decoding and of paths past the system's limit: how
// each is told and shown.
#include "collect/names.h"

#include <QTextCodec>
#include <QtTest>

#include <climits>

class TestNames : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void escapedName_data();
    void escapedName();
    void pathLimit_data();
    void pathLimit();
};

void TestNames::initTestCase()
{
    // What counts as undecodable depends on the locale's encoding; Linux file managers and
    // this program's users have UTF-8.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
}

void TestNames::escapedName_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<bool>("carried");
    QTest::addColumn<QString>("shown");

    QTest::newRow("plain") << QByteArray("a.html") << true << "a.html";
    QTest::newRow("Chinese in UTF-8") << QByteArray("中文.html") << true << "中文.html";
    // None of these four bytes is followed by a valid continuation byte, so each is shown as its
    // own hex escape while the readable ".html" stays.
    QTest::newRow("GBK") << QByteArray("\xd6\xd0\xce\xc4.html") << false
                         << "\\xD6\\xD0\\xCE\\xC4.html";
    QTest::newRow("one bad byte") << QByteArray("x\xff.html") << false << "x\\xFF.html";
    // These bytes are the valid UTF-8 form of U+FFFD, the character a decoder puts in place of bad
    // input. Looking for that character in the decoded name would therefore misjudge this one.
    QTest::newRow("a real replacement character")
        << QByteArray("x\xef\xbf\xbd.html") << true << QString::fromUtf8("x\xef\xbf\xbd.html");
    // A newline decodes without loss, so the name is carried, yet it is escaped for display. The
    // two answers are independent.
    QTest::newRow("control character") << QByteArray("a\nb.html") << true << "a\\x0Ab.html";
    QTest::newRow("cut-off sequence") << QByteArray("\xe4\xb8.html") << false << "\\xE4\\xB8.html";
}

void TestNames::escapedName()
{
    QFETCH(QByteArray, raw);
    QFETCH(bool, carried);
    QFETCH(QString, shown);

    QCOMPARE(nameIsCarried(raw), carried);
    // Inside the class the test method of the same name hides the function under test, hence the
    // leading colons.
    QCOMPARE(::escapedName(raw), shown);
}

void TestNames::pathLimit_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<bool>("tooLong");

    QTest::newRow("short") << QByteArray("/site/a.html") << false;
    QByteArray longest;
    // Pieces of 201 bytes keep each name below the 255-byte limit, so only the total length
    // counts. With PATH_MAX at 4096, 21 pieces give 4221 bytes, cut to 4095, which leaves room for
    // the terminating null.
    while (longest.size() < PATH_MAX - 1)
        longest += "/" + QByteArray(200, 'a');
    longest.truncate(PATH_MAX - 1);
    QTest::newRow("longest allowed") << longest << false;
    QTest::newRow("one byte more") << longest + "a" << true;
    // Both paths are far shorter than PATH_MAX, so these two rows test the limit on a single name
    // alone.
    QTest::newRow("name of 255 bytes") << "/site/" + QByteArray(255, 'n') << false;
    QTest::newRow("name of 256 bytes") << "/site/" + QByteArray(256, 'n') << true;
}

void TestNames::pathLimit()
{
    QFETCH(QByteArray, path);
    QFETCH(bool, tooLong);

    QCOMPARE(pathIsTooLong(path), tooLong);
}

QTEST_MAIN(TestNames)
#include "tst_names.moc"
