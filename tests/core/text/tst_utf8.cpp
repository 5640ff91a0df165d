// Tests of the UTF-8 checks on documents and on the texts of the pairs.
#include "text/utf8.h"

#include "vectorrows.h"

#include <QRandomGenerator>
#include <QTextCodec>
#include <QtTest>

// Builds random byte strings, about two in three with a fault in them, and requires the validator
// to agree with Qt's own UTF-8 decoder on each. addVectorRows() supplies the rows, so the same
// strings are judged once for each vector setting. A second test checks which QStrings hold proper
// surrogate pairs.
class TestUtf8 : public QObject
{
    Q_OBJECT

private slots:
    void agreesWithQtDecoder_data();
    void agreesWithQtDecoder();
    void wellFormedText_data();
    void wellFormedText();
};

void TestUtf8::agreesWithQtDecoder_data()
{
    addVectorRows();
}

void TestUtf8::agreesWithQtDecoder()
{
    QFETCH(Replace::Vectors, vectors);
    QTextCodec *utf8 = QTextCodec::codecForMib(106);
    QRandomGenerator random(7);
    // Edges of every sequence length, and every kind of fault.
    const uint points[]
        = {0x01,   0x41,   0x7F,   0x80,    0x7FF,   0x800,   0x4E2D,  0xD7FF,   0xE000,  0xFEFF,
           0xFFFD, 0xFFFE, 0xFFFF, 0x10000, 0x1F600, 0x20BB7, 0xFFFFF, 0x100000, 0x10FFFF};
    // Among them are overlong forms such as C0 80 and E0 9F BF, the surrogate ED A0 80, F4 90 80
    // 80 beyond U+10FFFF, and sequences cut short such as E4 B8. A character added after a fault
    // begins with an ASCII or lead byte, so it cannot complete a cut one.
    const QByteArray faults[] = {"\x80",
                                 "\xBF",
                                 "\xC0\x80",
                                 "\xC1\xBF",
                                 "\xC2",
                                 "\xE0\x80\x80",
                                 "\xE0\x9F\xBF",
                                 "\xED\xA0\x80",
                                 "\xED\xBF\xBF",
                                 "\xE4\xB8",
                                 "\xF0\x80\x80\x80",
                                 "\xF0\x8F\xBF\xBF",
                                 "\xF4\x90\x80\x80",
                                 "\xF5\x80\x80\x80",
                                 "\xF8\x88\x80\x80\x80",
                                 "\xFE",
                                 "\xFF",
                                 "\xF0\x9F\x98",
                                 "\xE4\x41",
                                 "\xC3\xC3"};
    int invalid = 0;
    for (int round = 0; round < 20000; ++round) {
        QByteArray bytes;
        const int length = int(random.bounded(round % 10 == 0 ? 400 : 70));
        // The fault goes anywhere, the very end included, and often ends a 32-byte block.
        const int faultAt = random.bounded(3) == 0 ? -1 : int(random.bounded(length + 2));
        const QByteArray fault = faults[random.bounded(int(sizeof faults / sizeof *faults))];
        for (int i = 0; i <= length; ++i) {
            if (i == faultAt)
                bytes += fault;
            const uint point = random.bounded(2)
                                   ? 0x20 + random.bounded(0x5F)
                                   : points[random.bounded(int(sizeof points / sizeof *points))];
            bytes += QString::fromUcs4(&point, 1).toUtf8();
        }
        if (faultAt == length + 1) {
            // Pads so that the string with its fault is a multiple of 32 bytes: with 38 bytes and
            // a 2-byte fault, 31 - 71 % 32 is 24, and 38 + 24 + 2 makes 64.
            if (random.bounded(2))
                bytes += QByteArray(31 - (bytes.size() + fault.size() + 31) % 32, 'x');
            bytes += fault;
        }
        QTextCodec::ConverterState state;
        utf8->toUnicode(bytes.constData(), bytes.size(), &state);
        // A sequence cut off at the end counts in remainingChars and not in invalidChars, so both
        // must be zero.
        const bool qtValid = state.invalidChars == 0 && state.remainingChars == 0;
        invalid += !qtValid;
        QVERIFY2(Replace::isValidUtf8(bytes.constData(), bytes.size(), vectors) == qtValid,
                 qPrintable(bytes.toHex(' ')));
        if (faultAt < 0)
            QVERIFY2(qtValid, qPrintable(bytes.toHex(' ')));
    }
    // Some 13,300 of the 20,000 rounds should carry a fault, so the bound leaves wide room.
    QVERIFY(invalid > 5000); // the faults did reach the validator
}

void TestUtf8::wellFormedText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("wellFormed");
    const QChar high(0xD83D);
    const QChar low(0xDE00);
    QTest::newRow("empty") << QString() << true;
    QTest::newRow("Chinese and an emoji") << QStringLiteral("标题😀") << true;
    QTest::newRow("lone high surrogate at the end") << QString("a") + high << false;
    QTest::newRow("lone low surrogate") << QString(low) + "a" << false;
    QTest::newRow("surrogates the wrong way round") << QString(low) + high << false;
    QTest::newRow("high surrogate before a letter") << QString(high) + "a" << false;
    // The low half of the first pair stands right before the high half of the second, which is in
    // order.
    QTest::newRow("two pairs") << QString(high) + low + high + low << true;
}

void TestUtf8::wellFormedText()
{
    QFETCH(QString, text);
    QFETCH(bool, wellFormed);
    QCOMPARE(Replace::isWellFormed(text), wellFormed);
}

QTEST_MAIN(TestUtf8)
#include "tst_utf8.moc"
