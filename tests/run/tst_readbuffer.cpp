// Tests of reading a whole document into memory.
#include "run/readbuffer.h"

#include "testenv.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

class TestReadBuffer : public QObject
{
    Q_OBJECT

private slots:
    void readsEveryByte_data();
    void readsEveryByte();
    void fileLargerThanItsSizeIsRefused();
};

void TestReadBuffer::readsEveryByte_data()
{
    QTest::addColumn<int>("size");
    QTest::newRow("empty") << 0;
    QTest::newRow("one byte") << 1;
    QTest::newRow("just under a page") << 4095;
    // From 2 MB on the memory comes in huge pages: at, and past, the rounding.
    QTest::newRow("2 MB") << 2 * 1024 * 1024;
    QTest::newRow("past 3 MB") << 3 * 1024 * 1024 + 7;
}

void TestReadBuffer::readsEveryByte()
{
    QFETCH(int, size);
    QByteArray content(size, Qt::Uninitialized);
    QRandomGenerator random(3);
    for (char &c : content)
        c = char(random.bounded(256));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("page.html"));
    QVERIFY(writeFile(path, content));

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    Replace::ReadBuffer buffer;
    QVERIFY(buffer.readWhole(file));
    QCOMPARE(QByteArray(buffer.data(), int(buffer.size())), content);
    // A second read into the same buffer takes what is left from where the file stands.
    QVERIFY(file.seek(size / 2));
    QVERIFY(buffer.readWhole(file));
    QCOMPARE(QByteArray(buffer.data(), int(buffer.size())), content.mid(size / 2));
}

void TestReadBuffer::fileLargerThanItsSizeIsRefused()
{
    // Its size says 0, yet it has content: the same as a document that grew while read.
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        QSKIP("no /proc here");
    QCOMPARE(file.size(), qint64(0));
    Replace::ReadBuffer buffer;
    QVERIFY(!buffer.readWhole(file));
}

QTEST_MAIN(TestReadBuffer)
#include "tst_readbuffer.moc"
