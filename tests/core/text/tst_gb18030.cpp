// Tests of the direct GB18030 path against the codec it stands in for: same verdict and same
// text for every two-byte sequence, for random byte soup, and for every character.
#include "text/gb18030.h"

#include <QRandomGenerator>
#include <QTextCodec>
#include <QtTest>

class TestGb18030 : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void everyTwoByteSequenceAsTheCodecReadsIt();
    void randomBytesAsTheCodecReadsThem();
    void everyCharacterBothWays();
    void rejectsWhatIsNotUtf8_data();
    void rejectsWhatIsNotUtf8();
    void euroBytesTakeThreeTimesTheRoom_data();
    void euroBytesTakeThreeTimesTheRoom();

private:
    QTextCodec *codec = nullptr;
};

namespace {

// What the slow path makes of bytes: the UTF-8 of the codec's text when encoding that text
// gives back the same bytes, else null.
QByteArray throughCodec(QTextCodec *codec, const QByteArray &bytes)
{
    QTextCodec::ConverterState in(QTextCodec::IgnoreHeader);
    const QString text = codec->toUnicode(bytes.constData(), bytes.size(), &in);
    QTextCodec::ConverterState out(QTextCodec::IgnoreHeader);
    const QByteArray back = codec->fromUnicode(text.constData(), text.size(), &out);
    if (back != bytes || out.invalidChars != 0)
        return QByteArray();
    for (int i = 0; i < text.size(); ++i) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        else if (text.at(i).isSurrogate())
            return QByteArray();
    }
    QByteArray utf8 = text.toUtf8();
    if (utf8.isNull())
        utf8 = QByteArray(""); // empty but carried
    return utf8;
}

QByteArray direct(QTextCodec *codec, const QByteArray &bytes)
{
    QByteArray utf8("");
    return Gb18030::toUtf8(codec, bytes.constData(), bytes.size(), &utf8) ? utf8 : QByteArray();
}

QString describe(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' '));
}

} // namespace

void TestGb18030::initTestCase()
{
    codec = QTextCodec::codecForName("GB18030");
    QVERIFY(codec);
}

void TestGb18030::everyTwoByteSequenceAsTheCodecReadsIt()
{
    int carried = 0;
    for (int lead = 0x80; lead <= 0xFF; ++lead) {
        for (int trail = 0; trail <= 0xFF; ++trail) {
            const QByteArray bytes{char(lead), char(trail)};
            const QByteArray expected = throughCodec(codec, bytes);
            QVERIFY2(direct(codec, bytes) == expected, qPrintable(describe(bytes)));
            carried += !expected.isNull();
        }
    }
    // GBK's double-byte area and ASCII after a lone lead both fail; the table must be full.
    QVERIFY2(carried > 23000, qPrintable(QString::number(carried)));
}

void TestGb18030::randomBytesAsTheCodecReadsThem()
{
    // Bytes from the places where GB18030 sequences start and end, so that valid and broken
    // four-byte sequences both come up often.
    const uchar alphabet[] = {0x00, 0x30, 0x35, 0x39, 0x3C, 0x40, 0x7E, 0x7F, 0x80, 0x81,
                              0x82, 0x84, 0x8E, 0x90, 0xA1, 0xB0, 0xD6, 0xE3, 0xFE, 0xFF};
    QRandomGenerator random(18030);
    int carried = 0;
    for (int n = 0; n < 20000; ++n) {
        QByteArray bytes;
        const int length = 1 + int(random.bounded(10));
        for (int i = 0; i < length; ++i)
            bytes += char(alphabet[random.bounded(int(sizeof alphabet))]);
        const QByteArray expected = throughCodec(codec, bytes);
        QVERIFY2(direct(codec, bytes) == expected, qPrintable(describe(bytes)));
        carried += !expected.isNull();
    }
    QVERIFY(carried > 1000); // the comparison saw both outcomes
}

void TestGb18030::everyCharacterBothWays()
{
    QString all;
    for (uint cp = 1; cp <= 0x10FFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF)
            continue;
        // Past the BMP every sequence takes the same slow road: a sample is enough.
        if (cp > 0xFFFF && cp % 251 != 0)
            continue;
        const uint ucs4[] = {cp};
        all += QString::fromUcs4(ucs4, 1);
    }
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    const QByteArray expected = codec->fromUnicode(all.constData(), all.size(), &state);
    const QByteArray utf8 = all.toUtf8();

    QByteArray encoded;
    QVERIFY(Gb18030::fromUtf8(codec, utf8.constData(), utf8.size(), &encoded));
    QVERIFY(encoded == expected);
    QByteArray decoded;
    QVERIFY(Gb18030::toUtf8(codec, expected.constData(), expected.size(), &decoded));
    QVERIFY(decoded == utf8);
}

void TestGb18030::rejectsWhatIsNotUtf8_data()
{
    QTest::addColumn<QByteArray>("utf8");
    QTest::newRow("stray continuation") << QByteArray("a\x80");
    QTest::newRow("cut short") << QByteArray("a\xE4\xB8");
    QTest::newRow("lead without continuation") << QByteArray("\xE4x\xAD");
}

void TestGb18030::rejectsWhatIsNotUtf8()
{
    QFETCH(QByteArray, utf8);
    QByteArray out;
    QVERIFY(!Gb18030::fromUtf8(codec, utf8.constData(), utf8.size(), &out));
}

// € written as the byte 0x80 grows threefold, more than the two-byte sequences the output's
// room was counted for: a page of them ran past the end of it.
void TestGb18030::euroBytesTakeThreeTimesTheRoom_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray euro("\xE2\x82\xAC");
    const int n = 1 << 20;
    QTest::newRow("only euro bytes") << QByteArray(n, '\x80') << euro.repeated(n);
    QTest::newRow("after ASCII and a Chinese character")
        << QByteArray("ab\xD6\xD0") + QByteArray(n, '\x80')
        << QByteArray("ab\xE4\xB8\xAD") + euro.repeated(n);
}

void TestGb18030::euroBytesTakeThreeTimesTheRoom()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, expected);
    QByteArray utf8;
    bool euroByte = false;

    QVERIFY(Gb18030::toUtf8(codec, bytes.constData(), bytes.size(), &utf8, &euroByte));

    QVERIFY(euroByte);
    QCOMPARE(utf8, expected);
}

QTEST_MAIN(TestGb18030)
#include "tst_gb18030.moc"
