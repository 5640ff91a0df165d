// Tests of reading a whole document into memory.
#include "text/readbuffer.h"

#include "testenv.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

class TestReadBuffer : public QObject
{
    Q_OBJECT

private slots:
    void readsEveryByte_data();
    void readsEveryByte();
    void sizeOtherThanTheFilesIsRefused_data();
    void sizeOtherThanTheFilesIsRefused();
};

namespace {

// A file descriptor closed when it goes out of scope.
struct Fd
{
    explicit Fd(const QString &path)
        : fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC))
    {}
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int fd;
};

} // namespace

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

    const Fd file(path);
    QVERIFY(file.fd >= 0);
    Replace::ReadBuffer buffer;
    QVERIFY(buffer.resize(size));
    QVERIFY(buffer.fill(file.fd));
    QCOMPARE(QByteArray(buffer.data(), int(buffer.size())), content);
    // A second read into the same buffer takes what is left from where the file stands.
    QCOMPARE(::lseek(file.fd, size / 2, SEEK_SET), off_t(size / 2));
    QVERIFY(buffer.resize(size - size / 2));
    QVERIFY(buffer.fill(file.fd));
    QCOMPARE(QByteArray(buffer.data(), int(buffer.size())), content.mid(size / 2));
}

void TestReadBuffer::sizeOtherThanTheFilesIsRefused_data()
{
    QTest::addColumn<int>("expected");
    QTest::addColumn<int>("actual");
    // A document that shrank or grew between its size being taken and its bytes being read.
    QTest::newRow("shorter") << 100 << 99;
    QTest::newRow("longer") << 100 << 101;
    QTest::newRow("empty, yet with content") << 0 << 1;
}

void TestReadBuffer::sizeOtherThanTheFilesIsRefused()
{
    QFETCH(int, expected);
    QFETCH(int, actual);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("page.html"));
    QVERIFY(writeFile(path, QByteArray(actual, 'a')));

    const Fd file(path);
    Replace::ReadBuffer buffer;
    QVERIFY(buffer.resize(expected));
    QVERIFY(!buffer.fill(file.fd));
}

QTEST_MAIN(TestReadBuffer)
#include "tst_readbuffer.moc"
