// Large pages read, replaced and written in pieces: the same bytes, counts, hashes and
// outcomes as the whole page at once, with piece ends put inside keywords, characters and
// line ends.
#include "rewrite/document.h"

#include "pairs.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

#include <limits>

// QFETCH and the test's columns carry these types through QVariant, which needs them declared as
// metatypes at global scope.
Q_DECLARE_METATYPE(PairFlags)
Q_DECLARE_METATYPE(DocumentOutcome)

namespace {

// What one run leaves behind, copied out of the folder before it goes, so that two runs can be
// compared field by field.
struct Result
{
    // Pending remains when the page could not be written. No row expects it, so a failed set-up
    // shows as a wrong outcome.
    DocumentOutcome outcome = DocumentOutcome::Pending;
    QByteArray bytes; // the page afterwards
    StagedDocument info;
    bool streamed = false;
    QStringList left; // the folder's names afterwards
};

// Stages and commits one page in a fresh folder; from and piece as setStreaming takes them.
Result rewrite(const QByteArray &page, const PairList &pairList, const PairFlags &flags,
               qint64 from, qsizetype piece)
{
    Result result;
    // The folder and its files are deleted when this function returns, so the page and the names
    // are read into the result first.
    QTemporaryDir dir;
    const QString path = dir.filePath("page.html");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(page) != page.size())
        return result;
    // Closing flushes QFile's buffer. stage is given the path, not this QFile, and could otherwise
    // find the page short.
    file.close();
    DocumentRewriter rewriter;
    rewriter.setStreaming(from, piece);
    std::vector<StagedDocument> batch(1);
    result.outcome = rewriter.stage(path, DocumentRewriter::documentKey(path), pairList, &batch[0],
                                    QByteArray(), flags);
    result.streamed = rewriter.lastStreamed();
    // Refused pages are not committed. The outcome left by the commit replaces the staged one, so
    // a failure there reaches the test too.
    if (result.outcome == DocumentOutcome::Rewritten) {
        commitBatch(batch);
        result.outcome = batch[0].outcome;
    }
    result.info = std::move(batch[0]);
    if (file.open(QIODevice::ReadOnly))
        result.bytes = file.readAll();
    result.left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    return result;
}

QByteArray encoded(const char *codec, const QString &text)
{
    return QTextCodec::codecForName(codec)->fromUnicode(text);
}

// A page of count lines with keywords, Chinese text and the given line end.
QString lines(int count, const QString &end)
{
    QString text;
    // The number makes each line differ, so lost, doubled or swapped text shows. With "\n" a line
    // takes 37 bytes of UTF-8 up to 9, 38 up to 99 and 39 from 100, which makes 11590 bytes for
    // 300 lines.
    for (int i = 0; i < count; ++i)
        text += QString::fromUtf8("<p>青岚 %1 alpha 旧名称 beta</p>").arg(i) + end;
    return text;
}

} // namespace

class TestStream : public QObject
{
    Q_OBJECT

private slots:
    void sameAsWholePage_data();
    void sameAsWholePage();
};

void TestStream::sameAsWholePage_data()
{
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<PairList>("pairList");
    QTest::addColumn<PairFlags>("flags");
    QTest::addColumn<qint64>("from");
    QTest::addColumn<int>("piece");
    QTest::addColumn<bool>("streams");
    QTest::addColumn<DocumentOutcome>("outcome");

    const DocumentOutcome ok = DocumentOutcome::Rewritten;
    const QByteArray utf8 = lines(300, "\n").toUtf8();
    // Two keywords shrink and alpha grows from 5 bytes to 16, so offsets in the output drift away
    // from those in the page.
    const PairList mixed = pairs({{"青岚", "QL"}, {"alpha", "阿尔法 alpha2"}, {"旧名称", "新"}});
    const PairFlags none;

    // Pieces of 1 and 2 bytes cut every three-byte character; 4096 cuts the page into 4096, 4096
    // and 3398 bytes.
    for (const int piece : {1, 2, 3, 5, 7, 64, 4096})
        QTest::addRow("UTF-8, pieces of %d bytes", piece)
            << utf8 << mixed << none << qint64(0) << piece << true << ok;
    // The page must be larger than from to be streamed: at 11590 bytes, a from of 11590 keeps it
    // whole and 11589 sends it through in pieces.
    QTest::newRow("just under the size: whole")
        << utf8 << mixed << none << qint64(utf8.size()) << 7 << false << ok;
    QTest::newRow("just over the size: in pieces")
        << utf8 << mixed << none << qint64(utf8.size() - 1) << 7 << true << ok;
    QTest::newRow("CR LF cut between pieces")
        << lines(300, "\r\n").toUtf8() << mixed << none << qint64(0) << 2 << true << ok;
    // The page repeats every 6 bytes, so pieces of 3 end between b and its CR LF. The keyword has
    // a bare LF and matches only once CR LF has become LF.
    QTest::newRow("CR alone stays, CR LF across pieces")
        << QByteArray("a\rb\r\nc").repeated(500) << pairs({{"b\nc", "X"}}) << none << qint64(0) << 3
        << true << ok;
    QTest::newRow("byte-order mark goes")
        << "\xEF\xBB\xBF<meta charset=utf-8>" + lines(200, "\r\n").toUtf8() << mixed << none
        << qint64(0) << 5 << true << ok;
    QTest::newRow("byte-order mark that is the only signal stays")
        << "\xEF\xBB\xBF" + lines(200, "\r\n").toUtf8() << mixed << none << qint64(0) << 5 << true
        << ok;
    // A page without a match still counts as Rewritten; the test lets a single-pair row come back
    // unchanged.
    QTest::newRow("nothing matches")
        << utf8 << pairs({{"不在页中", "x"}}) << none << qint64(0) << 7 << true << ok;
    // Eight or more pairs share one scan: its held tail crosses piece ends too.
    PairList many;
    // "1 alpha" also lies inside "11 alpha", so which keyword wins must not depend on where a
    // piece ends.
    for (int i = 0; i < 12; ++i)
        many.append(qMakePair(QString("%1 alpha").arg(i), QString("<%1>").arg(i)));
    many.append(qMakePair(QString::fromUtf8("青岚"), QString::fromUtf8("岚青")));
    QTest::newRow("shared scan") << utf8 << many << none << qint64(0) << 5 << true << ok;

    const QString gbkText = "<meta charset=\"gbk\">" + lines(300, "\r\n");
    QTest::newRow("GBK page, characters cut")
        << encoded("GB18030", gbkText) << mixed << none << qint64(0) << 3 << true << ok;
    QTest::newRow("GBK page with a marked head") << "\x84\x31\x95\x33" + encoded("GB18030", gbkText)
                                                 << mixed << none << qint64(0) << 5 << true << ok;
    // Qt's UTF-16 writes the byte-order mark in front.
    QTest::newRow("UTF-16 page, code units cut")
        << encoded("UTF-16LE", lines(200, "\n")) << mixed << none << qint64(0) << 3 << true << ok;
    // € written as the byte 0x80 far into the page: a replacement's € follows the page.
    QByteArray euro = encoded("GB18030", gbkText);
    // The byte comes last, long after the first replacement needs to know how this page writes €.
    euro.append("\x80");
    QTest::newRow("GBK, a replacement with €: whole")
        << euro << pairs({{"青岚", "€"}}) << none << qint64(0) << 5 << false << ok;

    // What the first piece tells is confirmed on the whole page.
    QByteArray asciiHead = "<meta charset=\"gbk\">" + QByteArray(2000, 'a');
    // The first 2020 bytes are ASCII, so the first 31 pieces of 64 bytes fit the declared GBK; the
    // UTF-8 text comes only after them.
    QTest::newRow("ASCII head declaring GBK, UTF-8 later: whole")
        << asciiHead + utf8 << mixed << none << qint64(0) << 64 << false << ok;
    QByteArray lateInvalid = utf8;
    lateInvalid.append("\xFF\xFE tail");
    QTest::newRow("invalid UTF-8 late: whole") << lateInvalid << mixed << none << qint64(0) << 64
                                               << false << DocumentOutcome::CharsetRefused;

    // Failing half-way: the whole-page path gives the reason, nothing is left behind.
    QByteArray nul = utf8;
    nul.append('\0');
    QTest::newRow("NUL at the end")
        << nul << mixed << none << qint64(0) << 64 << false << DocumentOutcome::ContainsNul;
    QString big5 = "<meta charset=\"big5\">" + QString::fromUtf8("<p>舊名</p>\n").repeated(300)
                   + QString::fromUtf8("<p>末尾</p>");
    // The keyword stands once, at the very end, so the replacement Big5 cannot carry turns up
    // after the other lines have gone through.
    QTest::newRow("Big5 page, unencodable replacement at the end")
        << encoded("Big5", big5) << pairs({{"末尾", "한"}}) << none << qint64(0) << 64 << false
        << DocumentOutcome::NotEncodable;

    // Flags go by pair: one entry for the one pair. The other rows pass an empty list.
    PairFlags regex(1, PairFlag::Regex);
    QTest::newRow("pattern: whole")
        << utf8 << pairs({{"青岚 \\d+", "x"}}) << regex << qint64(0) << 7 << false << ok;
}

void TestStream::sameAsWholePage()
{
    QFETCH(QByteArray, page);
    QFETCH(PairList, pairList);
    QFETCH(PairFlags, flags);
    QFETCH(qint64, from);
    QFETCH(int, piece);
    QFETCH(bool, streams);
    QFETCH(DocumentOutcome, outcome);

    // The largest from keeps any page whole, which makes this run the reference for the one in
    // pieces.
    const Result whole = rewrite(page, pairList, flags, std::numeric_limits<qint64>::max(), 0);
    const Result pieces = rewrite(page, pairList, flags, from, piece);
    QVERIFY(!whole.streamed);
    QCOMPARE(pieces.streamed, streams);
    QCOMPARE(int(whole.outcome), int(outcome));
    QCOMPARE(int(pieces.outcome), int(outcome));
    QCOMPARE(pieces.bytes, whole.bytes);
    // A refused page must keep its bytes exactly, line ends and byte-order mark included.
    if (outcome == DocumentOutcome::Rewritten)
        QVERIFY(pieces.bytes != page || pairList.size() == 1);
    else
        QCOMPARE(pieces.bytes, page);
    QCOMPARE(pieces.left, QStringList{"page.html"}); // no temporary file stays
    QCOMPARE(pieces.info.oldHash, whole.info.oldHash);
    QCOMPARE(pieces.info.newHash, whole.info.newHash);
    QCOMPARE(pieces.info.oldSize, whole.info.oldSize);
    QCOMPARE(pieces.info.newSize, whole.info.newSize);
    QVERIFY(pieces.info.counts == whole.info.counts);
    QCOMPARE(pieces.info.charset, whole.info.charset);
    QCOMPARE(pieces.info.charsetGuessed, whole.info.charsetGuessed);
    QCOMPARE(pieces.info.lineEndsToLf, whole.info.lineEndsToLf);
    QCOMPARE(pieces.info.bomDropped, whole.info.bomDropped);
    QCOMPARE(pieces.info.bomKept, whole.info.bomKept);
    QCOMPARE(pieces.info.reason, whole.info.reason);
}

// The class is defined in this source file, so moc's output for Q_OBJECT has to be included here
// too.
QTEST_MAIN(TestStream)
#include "tst_stream.moc"
