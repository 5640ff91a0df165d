// Tests of the byte engine: the same text as decoding, QString::replace and encoding give,
// wherever the ends of its chunks fall.
#include "rewrite/rep.h"
#include "text/charset.h"
#include "text/engine.h"
#include "text/lineends.h"
#include "text/replace.h"
#include "text/search.h"
#include "text/utf8.h"

#include "pairs.h"
#include "testenv.h"
#include "vectorrows.h"

#include <QDebug>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

// Feeds random and hand-written pages to the engine and compares output bytes, per-pair match
// counts and the changed and carried flags with a slower reference. That reference is mostly
// decodedAndReplaced, which works on a QString; the shared-scan test also takes the engine's own
// pair-by-pair scan. runScans and runEngine build a fresh engine, collect its pieces in a
// CollectingSink and return a Result. Before a test slot, Qt Test calls the slot of the same name
// ending in _data, whose rows QFETCH then reads. Random cases use fixed seeds, so a failure comes
// back on the next run.
class TestEngine : public QObject
{
    Q_OBJECT

private slots:
    void equalsQStringPath_data();
    void equalsQStringPath();
    void everyChunkSize_data();
    void everyChunkSize();
    void countsAndCarried_data();
    void countsAndCarried();
    void refusingSinkStopsTheRun_data();
    void refusingSinkStopsTheRun();
    void handsOnLargePieces();
    void handsOnUnmatchedTextWhereItLies();
    void runsAgainFromAFreshStart();
    void sharedScanEqualsPairByPair_data();
    void sharedScanEqualsPairByPair();
    void manyPairsOnALongPage_data();
    void manyPairsOnALongPage();
    void whichPairsShareAScan_data();
    void whichPairsShareAScan();
    void largeListEqualsPairByPair_data();
    void largeListEqualsPairByPair();
    void preparationStopsWhenAsked();
};

namespace {

// Keeps everything, counting the pieces; refuses from piece refuseAt on, when that is set.
class CollectingSink : public Replace::Sink
{
public:
    bool take(const char *data, qsizetype size) override
    {
        // Counted before the refusal is decided, so a refused piece is in the total as well: with
        // refuseAt 3, three pieces are kept and pieces ends at 4.
        ++pieces;
        smallest = qMin(smallest, size);
        if (refuseAt >= 0 && pieces > refuseAt)
            return false;
        // append copies the bytes, so the sink doesn't depend on the engine's buffer once take has
        // returned.
        bytes.append(data, int(size));
        return true;
    }
    QByteArray bytes;
    int pieces = 0;
    // Any negative value means the sink takes everything; 0 refuses the very first piece.
    int refuseAt = -1;
    qsizetype smallest = std::numeric_limits<qsizetype>::max();
};

struct Result
{
    QByteArray bytes;
    // One entry for each pair, in list order, with 0 for a pair that was skipped or found nothing.
    QVector<qint64> counts;
    bool changed = false;
    // Goes false when a replacement with no UTF-8 form, such as half a surrogate pair, is put into
    // the text. If that pair finds no match, the flag stays true.
    bool carried = true;
};

// What decoding, QString::replace in order and encoding give, with CR LF read as LF, and
// how often each pair matched.
QByteArray decodedAndReplaced(const QByteArray &bytes, const PairList &pairList,
                              QVector<qint64> *counts = nullptr)
{
    QString text = QString::fromUtf8(bytes); // drops one leading byte-order mark
    // Done once, before any pair, and not repeated on its own result: a lone CR stays, and
    // "\r\r\n" becomes "\r\n".
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (counts)
        counts->fill(0, pairList.size());
    // Order matters, because each pair searches the text the pairs before it left: with a to b and
    // then b to c, an "a" ends up as "c".
    for (int i = 0; i < pairList.size(); ++i) {
        const auto &pair = pairList.at(i);
        // The empty keyword has to be skipped before the counting loop below: indexOf finds an
        // empty string wherever it starts, and the loop would step forward by 0 for ever. A
        // skipped pair keeps its count of 0.
        if (pair.first.isEmpty() || !Replace::isWellFormed(pair.first))
            continue;
        // Matches are counted before the replacement goes in, since that may hold the keyword too.
        // Stepping on by the keyword's size counts matches that don't overlap, as replace takes
        // them: "aa" in "aaa" counts once.
        if (counts) {
            for (int at = text.indexOf(pair.first); at >= 0;
                 at = text.indexOf(pair.first, at + pair.first.size()))
                ++(*counts)[i];
        }
        text.replace(pair.first, pair.second, Qt::CaseSensitive);
    }
    return text.toUtf8();
}

Result runScans(const QByteArray &text, const PairList &pairList, Replace::Scans scans,
                qsizetype chunk, Replace::Vectors vectors)
{
    // A new engine for each call, so no setting or count is left over from another run.
    Replace::Engine engine(pairList, PairFlags(), vectors, scans);
    if (chunk > 0)
        engine.setChunkBytes(chunk);
    CollectingSink sink;
    if (!engine.run(text.constData(), text.size(), sink))
        qWarning("the sink refused");
    // Counts and flags describe the latest run, so they are read after run has returned.
    return {sink.bytes, engine.counts(), engine.changed(), engine.carried()};
}

Result runEngine(const QByteArray &text, const PairList &pairList, qsizetype chunk,
                 Replace::Vectors vectors = Replace::Vectors::Best)
{
    return runScans(text, pairList, Replace::Scans::Best, chunk, vectors);
}

QString describe(const QByteArray &text, const PairList &pairList)
{
    QString out;
    // QDebug quotes the bytes and escapes those outside printable ASCII, so line ends and cut
    // characters can be told apart in a failure message.
    QDebug(&out) << text << pairList;
    return out;
}

// Random texts and pairs built from few, short tokens, so that keywords overlap, are
// prefixes of each other, chain, contain their own keyword and meet multi-byte text.
class RandomCase
{
public:
    explicit RandomCase(quint32 seed)
        : random(seed)
    {}

    // Joins 0 to most tokens, as bounded leaves out its upper limit. The result can be empty,
    // which is how empty keywords and replacements get into the random pairs. Tokens are added
    // whole, so it holds no half surrogate.
    QString pick(int most)
    {
        // The characters take one to four bytes in UTF-8, so small chunks end inside them, and
        // tokens such as "文", "中文" and "文a" share characters, so keywords built from them overlap.
        static const QStringList tokens{"a",    "b",  "aa", "ab", "<p>", "</p>", "中", "文",
                                        "中文", "题", "é",  "€",  "😀",   "𠮷",   " ",  "\n",
                                        "\r\n", "\r", "\t", "x",  "ba",  "文a"};
        QString text;
        const int count = int(random.bounded(most + 1));
        for (int i = 0; i < count; ++i)
            text += tokens.at(int(random.bounded(tokens.size())));
        return text;
    }

    PairList pairsFor(const QString &source)
    {
        PairList pairList;
        const int pairCount = 1 + int(random.bounded(5));
        for (int i = 0; i < pairCount; ++i) {
            QString keyword;
            // About a third of the keywords are cut from the page itself, so that longer ones
            // match too. mid stops at the end of the source, so a cut near it gives fewer than the
            // 1 to 6 units asked for.
            if (random.bounded(3) == 0 && !source.isEmpty()) {
                const int from = int(random.bounded(source.size()));
                keyword = source.mid(from, 1 + int(random.bounded(6)));
            } else {
                keyword = pick(2);
            }
            if (!Replace::isWellFormed(keyword))
                keyword = pick(2); // the cut went through a surrogate pair
            // Often the replacement feeds the next keyword, or holds its own keyword.
            QString replacement = pick(3);
            if (random.bounded(3) == 0)
                replacement += pick(1);
            // Text a pair has just inserted must not be searched again by that same pair. A
            // keyword at the front of its own replacement shows it: the count would come out too
            // high, or the scan would not end.
            if (random.bounded(8) == 0)
                replacement = keyword + replacement;
            pairList.append(qMakePair(keyword, replacement));
        }
        return pairList;
    }

    // Public because the tests draw their sizes and chunks from the same sequence. An added or
    // moved draw changes every case after it.
    QRandomGenerator random;
};

// Pair lists whose keywords are mostly apart, so that many share a scan, with some that
// overlap, are prefixes of others, or whose replacements hold or form a later keyword.
class MappingCase
{
public:
    explicit MappingCase(quint32 seed)
        : random(seed)
    {}

    // Draws from the first spread tokens only. A spread of 4 leaves just a to d, so keywords
    // collide often; 14 is the first to let in a multi-byte character, and 20 takes in the whole
    // list.
    QString token(int spread)
    {
        static const QStringList tokens{"a", "b", "c", "d",  "e",  "f", "g", "h",  "<",  ">",
                                        "/", "=", " ", "中", "文", "é", "😀", "𠮷", "\n", "ab"};
        return tokens.at(int(random.bounded(qMin(spread, int(tokens.size())))));
    }
    // Joins 1 to longest tokens, so unlike RandomCase::pick it gives no empty word; the empty
    // replacements come from a case of their own in pairList.
    QString word(int spread, int longest)
    {
        QString text;
        for (int n = 1 + int(random.bounded(longest)); n > 0; --n)
            text += token(spread);
        return text;
    }
    PairList pairList(int count, int spread)
    {
        PairList list;
        for (int i = 0; i < count; ++i) {
            QString keyword = word(spread, 5);
            QString replacement;
            // Three of the six outcomes are the awkward kinds and the other three fall to default,
            // so about half the pairs get a plain replacement.
            switch (random.bounded(6)) {
            case 0: // holds an earlier or a later keyword
                // For the first pair the list is still empty and there is no keyword to borrow, so
                // a plain word stands in.
                replacement = list.isEmpty() ? word(spread, 3)
                                             : list.at(int(random.bounded(list.size()))).first;
                break;
            case 1:
                replacement = QString(); // joins the text around the match
                break;
            case 2:
                replacement = keyword + word(spread, 2); // holds its own keyword
                break;
            default:
                replacement = word(spread, 4);
            }
            list.append(qMakePair(keyword, replacement));
        }
        return list;
    }
    QString page(int spread, int size, const PairList &list)
    {
        QString text;
        while (text.size() < size) {
            // About one step in four adds a whole keyword, so that long ones occur at all. The
            // page can run past size by part of its last piece.
            if (!list.isEmpty() && random.bounded(4) == 0)
                text += list.at(int(random.bounded(list.size()))).first;
            else
                text += token(spread);
        }
        return text;
    }

    QRandomGenerator random;
};

} // namespace

void TestEngine::equalsQStringPath_data()
{
    addVectorRows();
}

void TestEngine::equalsQStringPath()
{
    QFETCH(Replace::Vectors, vectors);
    // 106 is the registered MIB number of UTF-8.
    QTextCodec *utf8 = QTextCodec::codecForMib(106);
    RandomCase random(11);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("page.html"));
    int changed = 0;
    for (int round = 0; round < 3000; ++round) {
        // Every hundredth round, beginning with round 0, allows up to 20,000 tokens, the other
        // tenth rounds up to 600 and the rest up to 40. That makes 30, 270 and 2,700 rounds.
        const int size = round % 100 == 0 ? 20000 : round % 10 == 0 ? 600 : 40;
        const QString source = random.pick(size);
        QByteArray bytes = source.toUtf8();
        // About one page in eight begins with one or two byte-order marks. Decoding drops only the
        // first, so a second one has to come through as text.
        if (random.random.bounded(8) == 0)
            bytes.prepend(random.random.bounded(2) ? "\xEF\xBB\xBF" : "\xEF\xBB\xBF\xEF\xBB\xBF");
        const PairList pairList = random.pairsFor(source);
        QVector<qint64> counts;
        // The reference gets the raw bytes and the engine the normalised ones, so this also checks
        // that normaliseLineEnds agrees with the QString way.
        const QByteArray expected = decodedAndReplaced(bytes, pairList, &counts);
        const QString what = describe(bytes, pairList);

        // Normalising works in place, and the untouched bytes are still needed for the file
        // written further down.
        QByteArray normalised = bytes;
        Replace::normaliseLineEnds(normalised);
        // Decoding turns invalid bytes into replacement characters, so the two ways can only be
        // compared byte for byte on valid UTF-8.
        QVERIFY(Replace::isValidUtf8(normalised.constData(), normalised.size()));
        // Whole chunks, then chunk ends everywhere.
        for (const qsizetype chunk : {qsizetype(0), 1 + qsizetype(random.random.bounded(40))}) {
            const Result result = runEngine(normalised, pairList, chunk, vectors);
            QVERIFY2(result.bytes == expected, qPrintable(what));
            QVERIFY2(result.counts == counts, qPrintable(what));
            // A match counts as a change even when the bytes come out the same: for the pair a to
            // a on "a", the output equals the input, but a count is not 0 and changed must be
            // true.
            QCOMPARE(result.changed, expected != normalised || counts.count(0) != counts.size());
            QVERIFY(result.carried);
        }
        // The pairs split between two engines, one after the other.
        const int split = int(random.random.bounded(pairList.size() + 1));
        // Either half may be empty, as split runs from 0 to the number of pairs. The second engine
        // has to start from the first one's output, because later pairs may match what earlier
        // ones inserted.
        const Result first
            = runEngine(normalised, pairList.mid(0, split), 1 + random.random.bounded(40), vectors);
        const Result second
            = runEngine(first.bytes, pairList.mid(split), 1 + random.random.bounded(40), vectors);
        QVERIFY2(second.bytes == expected, qPrintable(what));

        QByteArray text = normalised;
        QVERIFY(Replace::replaceAsText(text, pairList, utf8));
        QVERIFY2(text == expected, qPrintable(what));

        // Every twentieth round, 150 in all, also goes through a real file, written with its marks
        // and CR LF line ends as they were drawn.
        if (round % 20 == 0) {
            QVERIFY(writeFile(path, bytes));
            Rep rep(path, pairList);
            // The spy is connected before start, or a quick finish could go unrecorded.
            QSignalSpy done(&rep, &Rep::done);
            rep.start();
            // QSignalSpy::wait returns true only for a signal that arrives while it waits. One
            // that was recorded before is accepted by the count instead.
            QVERIFY(done.wait(60000) || done.count() == 1);
            rep.wait();
            QCOMPARE(rep.outcome(), Rep::Outcome::Rewritten);
            // A mark with no declaration after it is the page's only signal, and stays.
            const bool keptMark
                = bytes.startsWith("\xEF\xBB\xBF")
                  && Charset::declaredLabel(bytes.constData() + 3, bytes.size() - 3).isEmpty();
            // The three bytes of the mark are set aside, the rest goes through the reference, and
            // the mark is put back. With one mark the file keeps what expected has lost; with two,
            // decoding the rest drops the second, and one is left.
            const QByteArray onDisk
                = keptMark ? "\xEF\xBB\xBF" + decodedAndReplaced(bytes.mid(3), pairList, nullptr)
                           : expected;
            QVERIFY2(readFile(path) == onDisk, qPrintable(what));
        }
        // Measured against the raw bytes, so a dropped mark or a folded line end counts here as
        // well as a match.
        changed += expected != bytes;
    }
    QVERIFY(changed > 2000); // the pairs did find something
}

void TestEngine::everyChunkSize_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<PairList>("pairList");
    // Here "abcde" gives "abcabcdXabcdab", then "abcd" gives "abcYXYab", then "ab" gives "ZcYXYZ",
    // with counts 1, 2 and 2. The shorter keywords get only what the longer ones left.
    QTest::newRow("keyword longer than a chunk, and its prefixes")
        << QByteArray("abcabcdabcdeabcdab") << pairs({{"abcde", "X"}, {"abcd", "Y"}, {"ab", "Z"}});
    // In the closing "aaaab" the first three letters look like the start of "aaab", but the fourth
    // is another a. The scan must move on by one letter and not drop all three. The pairs give
    // "aab-a-", "+-a-" and "+--".
    QTest::newRow("held start that turns out no match")
        << QByteArray("aabaaabaaaab") << pairs({{"aaab", "-"}, {"aab", "+"}, {"a", ""}});
    // The first pair counts 2 and leaves four "<p>" in a row; the second takes three of them, and
    // the result is "!<p>x</p>".
    QTest::newRow("replacement holds its keyword")
        << QByteArray("<p><p>x</p>") << pairs({{"<p>", "<p><p>"}, {"<p><p><p>", "!"}});
    QTest::newRow("multi-byte keywords cut anywhere")
        << QByteArray("中文中中文文😀文😀😀") << pairs({{"中文", "文中"}, {"文😀", "😀"}, {"😀😀", "é"}});
    // The steps are "bb.b.bb.b" and then "bccbcb". No "bbc" appears, so the last two pairs count
    // 0.
    QTest::newRow("pairs that chain")
        << QByteArray("a.b.a.b") << pairs({{"a", "bb"}, {"b.", "c"}, {"bbc", "d"}, {"d", ""}});
    QTest::newRow("empty replacements empty the text")
        << QByteArray("xyxyxy") << pairs({{"xy", ""}, {"x", "never"}});
}

void TestEngine::everyChunkSize()
{
    QFETCH(QByteArray, text);
    QFETCH(PairList, pairList);
    QVector<qint64> counts;
    const QByteArray expected = decodedAndReplaced(text, pairList, &counts);
    // A row whose pairs changed nothing would pass with an engine that merely copies, so each row
    // has to alter its text.
    QVERIFY(expected != text);
    // From a chunk end after every byte up to a chunk with room to spare for the whole text.
    for (qsizetype chunk = 1; chunk <= text.size() + 1; ++chunk) {
        const Result result = runEngine(text, pairList, chunk);
        QCOMPARE(result.bytes, expected);
        QCOMPARE(result.counts, counts);
    }
}

void TestEngine::countsAndCarried_data()
{
    QTest::addColumn<PairList>("pairList");
    QTest::addColumn<QVector<qint64>>("counts");
    QTest::addColumn<bool>("changed");
    QTest::addColumn<bool>("carried");
    // The first UTF-16 half of 😀 by itself. It has no UTF-8 form, so as a keyword it is skipped
    // and as a replacement it can't be carried.
    const QString highHalf(QChar(0xD83D));
    QTest::newRow("nothing matches") << pairs({{"zz", "y"}}) << QVector<qint64>{0} << false << true;
    // "a<b>a</b>a" holds three a and two b. Once each a has become b there are five, so the second
    // count is 5 and not 2.
    QTest::newRow("matches counted per pair")
        << pairs({{"a", "b"}, {"b", "c"}, {"q", "r"}}) << QVector<qint64>{3, 5, 0} << true << true;
    QTest::newRow("skipped pairs count nothing")
        << PairList{qMakePair(QString(), QStringLiteral("x")),
                    qMakePair(highHalf, QStringLiteral("y")),
                    qMakePair(QStringLiteral("b"), QStringLiteral("B"))}
        << QVector<qint64>{0, 0, 2} << true << true;
    QTest::newRow("half a surrogate inserted") << PairList{qMakePair(QStringLiteral("a"), highHalf)}
                                               << QVector<qint64>{3} << true << false;
    QTest::newRow("half a surrogate never inserted")
        << PairList{qMakePair(QStringLiteral("z"), highHalf)} << QVector<qint64>{0} << false
        << true;
}

void TestEngine::countsAndCarried()
{
    QFETCH(PairList, pairList);
    QFETCH(QVector<qint64>, counts);
    QFETCH(bool, changed);
    QFETCH(bool, carried);
    // 1 and 2 cut the ten-byte text throughout, and 1000 takes it in one chunk; flags and counts
    // must not depend on the size.
    for (const qsizetype chunk : {1, 2, 1000}) {
        const Result result = runEngine("a<b>a</b>a", pairList, chunk);
        QCOMPARE(result.counts, counts);
        QCOMPARE(result.changed, changed);
        QCOMPARE(result.carried, carried);
    }
}

void TestEngine::refusingSinkStopsTheRun_data()
{
    QTest::addColumn<int>("refuseAt");
    QTest::addColumn<bool>("withPairs");
    QTest::newRow("first piece") << 0 << true;
    QTest::newRow("a middle piece") << 3 << true;
    // With no pairs there is nothing to search for, yet the text still goes to the sink, and a
    // refusal must stop that as well.
    QTest::newRow("first piece, no pairs") << 0 << false;
}

void TestEngine::refusingSinkStopsTheRun()
{
    QFETCH(int, refuseAt);
    QFETCH(bool, withPairs);
    const QByteArray text = QByteArray("<p>old</p>\n").repeated(1000);
    Replace::Engine engine(withPairs ? pairs({{"old", "new"}}) : PairList());
    // The text is 11,000 bytes. Small chunks make it come out in enough pieces for a fourth one to
    // be refused.
    engine.setChunkBytes(100);
    CollectingSink sink;
    sink.refuseAt = refuseAt;
    QVERIFY(!engine.run(text.constData(), text.size(), sink));
    QCOMPARE(sink.pieces, refuseAt + 1); // nothing offered after the refusal
}

void TestEngine::handsOnLargePieces()
{
    // A keyword on every line: the sink still gets few large pieces, not one per match.
    const QByteArray text
        = QByteArray("<li><a href=\"/old/1.html\">首页</a></li>\n").repeated(50000);
    Replace::Engine engine(pairs({{"old", "new"}, {"首页", "主页"}}));
    CollectingSink sink;
    QVERIFY(engine.run(text.constData(), text.size(), sink));
    QCOMPARE(sink.bytes, decodedAndReplaced(text, pairs({{"old", "new"}, {"首页", "主页"}})));
    // Each line is 42 bytes, so the text is 2,100,000 bytes and the limit is 32 + 1 = 33 pieces,
    // against 100,000 matches.
    QVERIFY2(sink.pieces <= text.size() / (64 * 1024) + 1,
             qPrintable(QString::number(sink.pieces)));
}

void TestEngine::handsOnUnmatchedTextWhereItLies()
{
    // Where no pair matches, the sink gets the input's own bytes: a large page is never
    // copied whole.
    struct Pointers : Replace::Sink
    {
        bool take(const char *data, qsizetype size) override
        {
            // Only the address is kept, with no copy. That works because the pieces should point
            // into text, which outlives the run.
            pieces.append(qMakePair(data, size));
            return true;
        }
        QVector<QPair<const char *, qsizetype>> pieces;
    } sink;
    const QByteArray text = QByteArray("<p>标题 text</p>\n").repeated(20000);
    // The last two are near misses: "标题x" agrees with each line up to the space, and "<P>" differs
    // only in case. A start that fails to become a match must not cause a copy either.
    Replace::Engine engine(pairs({{"nowhere", "x"}, {"标题x", "y"}, {"<P>", "z"}}));
    QVERIFY(engine.run(text.constData(), text.size(), sink));
    QVERIFY(!engine.changed());
    qsizetype offset = 0;
    for (const auto &piece : sink.pieces) {
        // The casts make QCOMPARE compare addresses; given two char pointers, it would compare the
        // strings they point to. The running offset also shows that pieces follow each other
        // without a gap or overlap.
        QCOMPARE(quintptr(piece.first), quintptr(text.constData() + offset));
        offset += piece.second;
    }
    QCOMPARE(offset, qsizetype(text.size()));
}

void TestEngine::runsAgainFromAFreshStart()
{
    // Counts and held-back bytes of one document never reach the next.
    Replace::Engine engine(pairs({{"abc", "X"}}));
    engine.setChunkBytes(4);
    CollectingSink first;
    QVERIFY(engine.run("abcab", 5, first)); // ends holding "ab"
    QCOMPARE(first.bytes, QByteArray("Xab"));
    QCOMPARE(engine.counts(), QVector<qint64>{1});
    CollectingSink second;
    // Had the "ab" held at the end of the first run been kept, it would join this "c" into a match
    // and give "X-c".
    QVERIFY(engine.run("c-c", 3, second));
    QCOMPARE(second.bytes, QByteArray("c-c"));
    QCOMPARE(engine.counts(), QVector<qint64>{0});
    QVERIFY(!engine.changed());
}

void TestEngine::sharedScanEqualsPairByPair_data()
{
    addVectorRows();
}

void TestEngine::sharedScanEqualsPairByPair()
{
    // Byte for byte and count for count what the pairs give one scan after another.
    QFETCH(Replace::Vectors, vectors);
    MappingCase random(23);
    int shared = 0;
    int changed = 0;
    for (int round = 0; round < 1500; ++round) {
        const int spread = 4 + int(random.random.bounded(17));
        const PairList pairList = random.pairList(2 + int(random.random.bounded(40)), spread);
        const QByteArray text
            = random.page(spread, round % 50 == 0 ? 5000 : 300, pairList).toUtf8();
        const QString what = describe(text, pairList);
        // The reference is the same engine with one scan for each pair and its own chunk size, so
        // a difference points to the sharing of scans or to the chunk ends.
        const Result expected = runScans(text, pairList, Replace::Scans::PerPair, 0, vectors);
        for (const qsizetype chunk : {qsizetype(0), 1 + qsizetype(random.random.bounded(24))}) {
            const Result result = runScans(text, pairList, Replace::Scans::Shared, chunk, vectors);
            QVERIFY2(result.bytes == expected.bytes, qPrintable(what));
            QVERIFY2(result.counts == expected.counts, qPrintable(what));
            QCOMPARE(result.changed, expected.changed);
            QCOMPARE(result.carried, expected.carried);
        }
        // The engine's quick check says what the pairwise one says against each pair before.
        Replace::ScanGroup group;
        // Index of the first pair in the current group; group holds the pairs from here up to i -
        // 1.
        int from = 0;
        for (int i = 0; i < pairList.size(); ++i) {
            const QByteArray key = pairList.at(i).first.toUtf8();
            // Stays true when the group is empty, as the inner loop then has nothing to check: an
            // empty group has to admit any keyword.
            bool joins = true;
            for (int m = from; m < i; ++m) {
                joins = joins
                        && Replace::KeywordSet::canShareScan(pairList.at(m).first.toUtf8(),
                                                             pairList.at(m).second.toUtf8(), key);
            }
            // Asked before the pair is added, or the keyword would be checked against itself.
            QVERIFY2(group.admits(key) == joins, qPrintable(what));
            // A pair that can't join starts the next group, so it is added below in either case.
            if (!joins) {
                group.clear();
                from = i;
            }
            // Counts the pairs that joined a group already begun: groups of three and two pairs
            // add 2 + 1 = 3.
            shared += i > from;
            group.add(key, pairList.at(i).second.toUtf8());
        }
        changed += expected.changed;
    }
    // The lists did share scans, and the pairs did match.
    QVERIFY2(shared > 5000, qPrintable(QString::number(shared)));
    QVERIFY(changed > 1200);
}

void TestEngine::manyPairsOnALongPage_data()
{
    addVectorRows();
}

void TestEngine::manyPairsOnALongPage()
{
    // A mapping table of old addresses to new ones over a page longer than a chunk: few
    // scans, each with hundreds of keywords, against one scan per pair and QString.
    QFETCH(Replace::Vectors, vectors);
    QRandomGenerator random(7);
    PairList pairList;
    for (int i = 0; i < 600; ++i) {
        // The keywords are numbered 0, 3, 6 and so on up to 1797, while the page links to 0 to
        // 1799, so about one link in three matches. The ".html" after the number keeps p3 from
        // matching inside p33.
        const QString old = QStringLiteral("/旧/p%1.html").arg(i * 3);
        pairList.append(qMakePair(old, QStringLiteral("/new/页%1.htm").arg(i)));
    }
    // It matches only what earlier pairs insert: "/旧/p30.html" becomes "/new/页10.htm" and then
    // "/新/页10.htm". A scan shared with those pairs would miss it.
    pairList.append(
        qMakePair(QStringLiteral("/new/页1"), QStringLiteral("/新/页1"))); // a later pair
    QString page;
    while (page.size() < 300000) {
        page
            += random.bounded(3)
                   ? QStringLiteral("<a href=\"/旧/p%1.html\">链接</a>\n").arg(random.bounded(1800))
                   : QStringLiteral("<p>文字 text 😀</p>\n");
    }
    const QByteArray text = page.toUtf8();
    QVector<qint64> counts;
    const QByteArray expected = decodedAndReplaced(text, pairList, &counts);
    // Of the 601 pairs at least 102 must match, so that the comparison covers many keywords.
    QVERIFY(counts.count(0) < 500);
    const Result perPair = runScans(text, pairList, Replace::Scans::PerPair, 0, vectors);
    QVERIFY(perPair.bytes == expected);
    QCOMPARE(perPair.counts, counts);
    for (const qsizetype chunk : {qsizetype(0), qsizetype(4099)}) {
        const Result result = runScans(text, pairList, Replace::Scans::Shared, chunk, vectors);
        QVERIFY(result.bytes == expected);
        QCOMPARE(result.counts, counts);
    }
}

void TestEngine::whichPairsShareAScan_data()
{
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<QString>("replacement");
    QTest::addColumn<QString>("later");
    QTest::addColumn<bool>("shares");
    QTest::newRow("apart") << "/old/a"
                           << "/new/a"
                           << "/old/b" << true;
    QTest::newRow("apart, multi-byte") << "中文"
                                       << "汉字"
                                       << "章节" << true;
    // Deleting "ab" brings its neighbours together, but a keyword of one byte can't lie across the
    // join, so the scan can be shared.
    QTest::newRow("a one-byte keyword after a deletion") << "ab"
                                                         << ""
                                                         << "x" << true;
    // On "xaby" the first pair gives "xyy" and the later one finds nothing, while one scan for
    // both would come upon "xaby" first.
    QTest::newRow("the later keyword holds the earlier") << "ab"
                                                         << "y"
                                                         << "xaby" << false;
    QTest::newRow("the earlier keyword holds the later") << "xaby"
                                                         << "z"
                                                         << "ab" << false;
    QTest::newRow("same keyword") << "ab"
                                  << "y"
                                  << "ab" << false;
    QTest::newRow("keywords overlap at an edge") << "abc"
                                                 << "z"
                                                 << "cde" << false;
    // On "abcde" the pairs in order give "abz", but a single scan from the left would reach "abc"
    // before "cde".
    QTest::newRow("keywords overlap at the other edge") << "cde"
                                                        << "z"
                                                        << "abc" << false;
    QTest::newRow("multi-byte keywords overlap") << "中文"
                                                 << "z"
                                                 << "文章" << false;
    QTest::newRow("replacement holds the later keyword") << "a"
                                                         << "xcdx"
                                                         << "cd" << false;
    // The match is completed by the text that follows: "ad" becomes "xcd", which holds the later
    // keyword though the page did not.
    QTest::newRow("replacement begins the later keyword") << "a"
                                                          << "xc"
                                                          << "cd" << false;
    QTest::newRow("replacement ends the later keyword") << "a"
                                                        << "dx"
                                                        << "cd" << false;
    // Neither end of the replacement is an end of the later keyword, yet "bad" becomes "bcd".
    QTest::newRow("the later keyword around the replacement") << "a"
                                                              << "c"
                                                              << "bcd" << false;
    // On "xaby" the deletion leaves "xy", a match that was not in the page.
    QTest::newRow("a deletion joins the text around it") << "ab"
                                                         << ""
                                                         << "xy" << false;
}

void TestEngine::whichPairsShareAScan()
{
    QFETCH(QString, keyword);
    QFETCH(QString, replacement);
    QFETCH(QString, later);
    QFETCH(bool, shares);
    QCOMPARE(
        Replace::KeywordSet::canShareScan(keyword.toUtf8(), replacement.toUtf8(), later.toUtf8()),
        shares);
    // ScanGroup has to reach the same answer as the direct check of the two pairs.
    Replace::ScanGroup group;
    group.add(keyword.toUtf8(), replacement.toUtf8());
    QCOMPARE(group.admits(later.toUtf8()), shares);
    // Whichever way it is decided, the text is what the pairs give one after the other.
    const PairList pairList{qMakePair(keyword, replacement), qMakePair(later, QStringLiteral("#"))};
    // The third page puts the keyword inside the later one, where a wrongly shared scan would
    // show. For the last row it is "xabyxyab", which the deletion turns into "xyxy" and the second
    // pair into "##".
    for (const QString &page : {keyword + later + keyword, "x" + keyword + "y" + later,
                                later.left(1) + keyword + later.mid(1) + later + keyword}) {
        const QByteArray text = page.toUtf8();
        QVector<qint64> counts;
        const QByteArray expected = decodedAndReplaced(text, pairList, &counts);
        for (qsizetype chunk = 1; chunk <= text.size() + 1; ++chunk) {
            const Result result
                = runScans(text, pairList, Replace::Scans::Shared, chunk, Replace::Vectors::Best);
            QCOMPARE(result.bytes, expected);
            QCOMPARE(result.counts, counts);
        }
    }
}

namespace {

// A generated table of count pairs: keywords of about length characters (ASCII and Chinese),
// most apart, some that chain (a keyword is an earlier replacement), are the start of an earlier
// keyword, or delete.
PairList largeList(int count, int length, quint32 seed)
{
    QRandomGenerator random(seed);
    const auto text = [&random](int size) {
        QString t;
        // About two characters in three are ASCII letters and the rest Chinese. All are single
        // UTF-16 units, so cutting a keyword short can't split a surrogate pair.
        for (int i = 0; i < size; ++i)
            t += random.bounded(3) ? QChar('a' + random.bounded(26))
                                   : QChar(0x4E00 + random.bounded(3000));
        return t;
    };
    PairList list;
    list.reserve(count);
    for (int i = 0; i < count; ++i) {
        // From half of length to just under one and a half times it: 3 to 8 characters for 6, and
        // 50 to 149 for 100.
        const int size = length / 2 + int(random.bounded(length));
        // The random text holds no digits, so the number at the end makes each keyword differ from
        // the others, apart from those replaced below.
        QString keyword = text(size) + QString::number(i);
        QString replacement = text(size);
        // The first two branches draw from the pairs before i and so need i > 0. Pair 0 falls
        // through to the third, as 0 % 983 is 0, and deletes its keyword.
        if (i > 0 && i % 997 == 0) {
            keyword = list.at(int(random.bounded(i))).second;
        } else if (i > 0 && i % 991 == 0) {
            keyword = list.at(int(random.bounded(i))).first;
            keyword.chop(2);
        } else if (i % 983 == 0) {
            replacement.clear();
        }
        list.append(qMakePair(keyword, replacement));
    }
    return list;
}

} // namespace

void TestEngine::largeListEqualsPairByPair_data()
{
    QTest::addColumn<int>("length");
    QTest::newRow("short keywords") << 6;
    QTest::newRow("long keywords") << 100;
}

void TestEngine::largeListEqualsPairByPair()
{
    // A list of 200,000 pairs is prepared whole and gives on a small page what the pairs
    // give one after another.
    QFETCH(int, length);
    const PairList pairList = largeList(200000, length, 31);
    QRandomGenerator random(32);
    QString page = QStringLiteral("<html><body>\n");
    // With 200,000 pairs a random page would hardly meet a keyword, so each paragraph is given
    // one, or a replacement that a later pair may match.
    for (int i = 0; i < 60; ++i) {
        const auto &pair = pairList.at(int(random.bounded(pairList.size())));
        page += QStringLiteral("<p>文字 %1 x</p>\n")
                    .arg(random.bounded(2) ? pair.first : pair.second);
    }
    const QByteArray text = page.toUtf8();
    QVector<qint64> counts;
    const QByteArray expected = decodedAndReplaced(text, pairList, &counts);
    // More than 30 pairs have to match, or the test would say little about the list.
    QVERIFY(counts.count(0) < pairList.size() - 30);
    // The second engine, as a run's second worker, takes the first one's grouping.
    const Replace::Engine first(pairList);
    Replace::Engine second(pairList);
    // One engine runs both sizes, so its counts must begin at zero each time. A keyword from the
    // long row can be longer than 97 bytes and reach over more than one chunk.
    for (const qsizetype chunk : {qsizetype(text.size()), qsizetype(97)}) {
        second.setChunkBytes(chunk);
        CollectingSink sink;
        QVERIFY(second.run(text.constData(), text.size(), sink));
        QVERIFY(sink.bytes == expected);
        QCOMPARE(second.counts(), counts);
    }
}

void TestEngine::preparationStopsWhenAsked()
{
    // A long list asks all along the way, and gives up as soon as the answer is yes.
    const PairList pairList = largeList(20000, 20, 33);
    int asked = 0;
    // The answer stays false, since the count only rises from 0, so this engine is prepared to the
    // end while the questions are counted.
    Replace::Engine whole(pairList, PairFlags(), Replace::Vectors::Best, Replace::Scans::Best,
                          [&asked] { return ++asked < 0; });
    // 20000 / 2048 is 9 in whole numbers, so at least nine questions are expected.
    QVERIFY2(asked >= 20000 / 2048, qPrintable(QString::number(asked)));
    asked = 0;
    // The answer is no three times and yes at the fourth question, at which the constructor has to
    // throw.
    QVERIFY_EXCEPTION_THROWN(Replace::Engine(pairList, PairFlags(), Replace::Vectors::Best,
                                             Replace::Scans::Best,
                                             [&asked] { return ++asked > 3; }),
                             Replace::Cancelled);
    // Exactly 4 shows that nothing was asked again after the yes.
    QCOMPARE(asked, 4);
}

// Supplies main, which runs the private slots. The moc output is included below because a Q_OBJECT
// class declared in a .cpp file needs its generated code compiled along with it.
QTEST_MAIN(TestEngine)
#include "tst_engine.moc"
