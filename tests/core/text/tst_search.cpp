// Tests of the keyword search on every vector path.
#include "text/search.h"

#include "vectorrows.h"

#include <QRandomGenerator>
#include <QtTest>

#include <algorithm>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

class TestSearch : public QObject
{
    Q_OBJECT

private slots:
    void findsWhatAPlainSearchFinds_data();
    void findsWhatAPlainSearchFinds();
};

namespace {

// Memory whose end is followed by a page that may not be read: a search that looks past
// the end of the text crashes the test instead of passing by luck.
class FencedText
{
public:
    FencedText()
    {
        page = size_t(::sysconf(_SC_PAGESIZE));
        base = static_cast<char *>(
            ::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (base != MAP_FAILED)
            ::mprotect(base + page, page, PROT_NONE);
    }
    ~FencedText()
    {
        if (base != MAP_FAILED)
            ::munmap(base, 2 * page);
    }
    bool isValid() const { return base != MAP_FAILED; }
    size_t capacity() const { return page; }
    // The bytes, placed to end where the readable memory ends.
    const char *place(const QByteArray &bytes)
    {
        char *at = base + page - size_t(bytes.size());
        std::memcpy(at, bytes.constData(), size_t(bytes.size()));
        return at;
    }

private:
    size_t page = 0;
    char *base = static_cast<char *>(MAP_FAILED);
};

qsizetype plainFind(const QByteArray &hay, qsizetype from, const QByteArray &needle)
{
    if (from > hay.size())
        return -1;
    const auto at = std::search(hay.begin() + from, hay.end(), needle.begin(), needle.end());
    return at == hay.end() && !needle.isEmpty() ? -1 : at - hay.begin();
}

} // namespace

void TestSearch::findsWhatAPlainSearchFinds_data()
{
    addVectorRows();
}

void TestSearch::findsWhatAPlainSearchFinds()
{
    QFETCH(Replace::Vectors, vectors);
    FencedText fence;
    QVERIFY(fence.isValid());
    QRandomGenerator random(5);
    // A small alphabet, so that first and last bytes of the keyword match often without
    // the keyword matching; high bytes so signed comparisons show.
    const char alphabet[] = {'a', 'b', '<', char(0xE4), char(0xB8)};
    auto text = [&](int size) {
        QByteArray bytes(size, Qt::Uninitialized);
        for (char &c : bytes)
            c = alphabet[random.bounded(int(sizeof alphabet))];
        return bytes;
    };
    int found = 0;
    int missed = 0;
    for (int round = 0; round < 20000; ++round) {
        const int size = int(random.bounded(round % 50 == 0 ? 4000 : 300));
        const QByteArray hay = text(size);
        // Keywords from 1 to 70 bytes, often taken from the text, often from its very end.
        const int length = 1 + int(random.bounded(round % 4 == 0 ? 70 : 6));
        QByteArray needle;
        if (size >= length && random.bounded(2)) {
            const int from
                = random.bounded(3) == 0 ? size - length : int(random.bounded(size - length + 1));
            needle = hay.mid(from, length);
        } else {
            needle = text(length);
        }
        const qsizetype from = size ? qsizetype(random.bounded(size + 1)) : 0;
        const Replace::Finder finder(needle, vectors);
        const qsizetype expected = plainFind(hay, from, needle);
        const qsizetype at = finder.find(fence.place(hay), hay.size(), from);
        QVERIFY2(at == expected, qPrintable(QStringLiteral("%1 in %2 from %3: %4, expected %5")
                                                .arg(QString::fromLatin1(needle.toHex()),
                                                     QString::fromLatin1(hay.toHex()))
                                                .arg(from)
                                                .arg(at)
                                                .arg(expected)));
        (at >= 0 ? found : missed)++;

        // All of them, left to right without overlap, in batches of any size.
        QVector<qsizetype> expectedAll;
        for (qsizetype next = plainFind(hay, from, needle); next >= 0;
             next = plainFind(hay, next + needle.size(), needle))
            expectedAll << next;
        QVector<qsizetype> all;
        const int most = 1 + int(random.bounded(4));
        qsizetype hits[4];
        for (qsizetype next = from;;) {
            const int count = finder.findAll(fence.place(hay), hay.size(), next, hits, most);
            for (int k = 0; k < count; ++k)
                all << hits[k];
            if (count < most)
                break;
            next = hits[count - 1] + needle.size();
        }
        QCOMPARE(all, expectedAll);
    }
    // Both outcomes were tried often.
    QVERIFY(found > 5000);
    QVERIFY(missed > 5000);
}

QTEST_MAIN(TestSearch)
#include "tst_search.moc"
