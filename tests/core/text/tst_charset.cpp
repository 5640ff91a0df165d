// Tests of pages in their own charsets: which charset a page gets, what the pairs make of it
// end to end, and every page that must stay byte for byte as it was.
#include "pairs.h"
#include "text/charset.h"
#include "text/engine.h"
#include "text/replace.h"

#include <QTextCodec>
#include <QtTest>

// QtTest runs the private slots as tests and feeds each one the rows of the slot with the same
// name and _data added. The pipeline tests go from page bytes to page bytes through runPipeline;
// the others call the label lookup, the decoder or the encoding sink directly, with pieces cut at
// chosen places.
class TestCharset : public QObject
{
    Q_OBJECT

private slots:
    void pipeline_data();
    void pipeline();
    void declaration_data();
    void declaration();
    void labels_data();
    void labels();
    void everyDeclaredCharsetIsAvailable_data();
    void everyDeclaredCharsetIsAvailable();
    void sinkTakesPiecesThatSplitCharacters_data();
    void sinkTakesPiecesThatSplitCharacters();
    void gb18030CarriesEveryCharacter();
    void piecesRefuseASecondMarkAsTheWholeDoes_data();
    void piecesRefuseASecondMarkAsTheWholeDoes();
    void sinkKeepsAU_FEFFThatStartsAPiece();
};

namespace {

// Gathers what reaches the end of the chain, behind the engine for a UTF-8 page and behind the
// encoding sink for a legacy one. It accepts every piece, so a run that stops was stopped by
// something before it.
class Collect : public Replace::Sink
{
public:
    QByteArray bytes;
    bool take(const char *data, qsizetype size) override
    {
        bytes.append(data, int(size));
        return true;
    }
};

// The charset name is filled in even when the page is refused. A refusal sets the reason and
// leaves output unassigned, so half-made bytes do not get out.
struct Outcome
{
    QString name;
    QString reason;
    QByteArray output; // null when the page is left as it was
};

// The worker's order: decide, to UTF-8 for a legacy page, line ends, the engine, and the
// encoding sink for a legacy page.
Outcome runPipeline(const QByteArray &page, const PairList &pairList, qsizetype chunkBytes)
{
    Outcome outcome;
    Charset::Decision decision = Charset::decide(page.constData(), page.size());
    outcome.name = decision.name;
    // The name is already set here, because some refused pages have a known charset: the
    // ISO-2022-JP row expects both a name and a reason.
    if (decision.kind == Charset::Kind::Undecided) {
        outcome.reason = decision.reason;
        return outcome;
    }
    // A UTF-8 page goes on with its byte-order mark still in front, so the steps below have to
    // drop it for the row "UTF-8 mark is dropped" to hold.
    QByteArray text = page;
    // Only a legacy page is converted; the && skips the call for UTF-8. On failure the reason has
    // been written straight into the outcome, and the page counts as left alone.
    if (decision.kind == Charset::Kind::Legacy
        && !Charset::toUtf8(decision, page.constData(), page.size(), &text, &outcome.reason))
        return outcome;
    // Line ends are changed after the conversion to UTF-8, not before. In UTF-16LE a CR LF is 0D
    // 00 0A 00, where CR and LF are not neighbouring bytes. The engine comes later still, so it
    // sees text with LF in place of CR LF.
    Replace::normaliseLineEnds(text);
    Replace::Engine engine(pairList);
    engine.setChunkBytes(chunkBytes);
    Collect collect;
    if (decision.kind == Charset::Kind::Utf8) {
        // No row expects the reason "refused", so a run that fails here fails the test. The bytes
        // gathered up to then are dropped.
        if (!engine.run(text.constData(), text.size(), collect))
            outcome.reason = QStringLiteral("refused");
        else
            outcome.output = collect.bytes;
        return outcome;
    }
    // The engine writes UTF-8 into this sink, which passes the page's own encoding on to collect.
    Charset::EncodingSink sink(decision, collect);
    // finish comes after the last piece, since only then is it known that a character still
    // incomplete stays so. When the run has already failed, || skips it and the reason is the one
    // the sink kept from the refused piece.
    if (!engine.run(text.constData(), text.size(), sink) || !sink.finish()) {
        outcome.reason = sink.reason();
        return outcome;
    }
    outcome.output = collect.bytes;
    return outcome;
}

// Without a byte-order mark either way.
QByteArray encode(QTextCodec *c, const QString &text)
{
    // Without IgnoreHeader Qt's UTF-16 codecs write a mark of their own. addEncodedRow puts the
    // mark in front itself, and the page would carry two.
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    return c->fromUnicode(text.constData(), text.size(), &state);
}

QString decode(QTextCodec *c, const QByteArray &bytes)
{
    // IgnoreHeader makes a leading U+FEFF come back as a character instead of being swallowed, so
    // comparing with the original text stays exact.
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    return c->toUnicode(bytes.constData(), bytes.size(), &state);
}

QTextCodec *codec(const char *name)
{
    // A codec that is not there ends the whole program, because the rows could not even be built
    // without it.
    QTextCodec *found = QTextCodec::codecForName(name);
    if (!found)
        qFatal("no codec %s", name);
    return found;
}

// A page written in codecName and what the pairs make of it, worked out through QString.
void addEncodedRow(const char *tag, const char *codecName, const QString &page,
                   const PairList &pairList, const QString &name, const QByteArray &bom = {})
{
    QTextCodec *const c = codec(codecName);
    QString expected = page;
    // Only CR LF becomes LF. A lone CR stays in the expected text, as the row with "公司\r介绍" needs.
    expected.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // The pairs are applied one after another, so a later pair also searches what an earlier one
    // put in. A new row must not have a replacement that contains a later keyword. 欢迎 becoming
    // 热烈欢迎 does no harm, as QString::replace does not search its own insertions again.
    for (const auto &pair : pairList)
        expected.replace(pair.first, pair.second, Qt::CaseSensitive);
    // The mark goes in front of both sides: a legacy page that has one keeps it.
    const QByteArray before = bom + encode(c, page);
    const QByteArray after = bom + encode(c, expected);
    // The row must say what it means: both sides carried exactly.
    if (decode(c, before.mid(bom.size())) != page || decode(c, after.mid(bom.size())) != expected)
        qFatal("row %s cannot be written in %s", tag, codecName);
    // The order of the values is that of the columns in pipeline_data. The empty string at the end
    // is the reason, as these pages are not refused.
    QTest::newRow(tag) << before << pairList << name << after << QString();
}

// A row for a page that must not be written: no bytes are expected, just the reason, and the
// charset name as far as one was found.
void addLeftRow(const char *tag, const QByteArray &page, const PairList &pairList,
                const QString &name, const QString &reason)
{
    QTest::newRow(tag) << page << pairList << name << QByteArray() << reason;
}

QString u(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

} // namespace

void TestCharset::pipeline_data()
{
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<PairList>("pairList");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("after"); // null: left byte for byte
    QTest::addColumn<QString>("reason");

    // 热烈欢迎 contains its own keyword, and Home puts Chinese where the page had ASCII, so the set
    // tests both repeated searching and encoding.
    const PairList company = pairs({{"公司", "集团"}, {"欢迎", "热烈欢迎"}, {"Home", "首页"}});
    addEncodedRow("GBK declared gb2312", "GB18030",
                  u("<html><head><meta charset=\"gb2312\"><title>公司首页</title></head>\n"
                    "<body><p>欢迎光临本公司！</p><a href=\"/\">Home</a></body></html>\n"),
                  company, "GB18030");
    addEncodedRow("GBK declared GBK unquoted", "GB18030",
                  u("<HTML><HEAD><META CHARSET=GBK><TITLE>公司简介</TITLE></HEAD>\n"
                    "<BODY>欢迎访问，本公司位于杭州。</BODY></HTML>\n"),
                  company, "GB18030");
    // 𠀀 and 𠮷 lie outside the basic plane: four bytes each in GB18030 and in UTF-8, two code units
    // in QString. A cut can fall in three places inside them.
    addEncodedRow("GB18030 four-byte characters", "GB18030",
                  u("<meta charset=\"gb18030\"><p>𠀀字与€及©：公司</p>\n"),
                  pairs({{"公司", "𠮷野家"}, {"𠀀", "㐀"}}), "GB18030");
    addEncodedRow(
        "http-equiv content type", "GB18030",
        u("<html><head>\n<meta http-equiv=\"Content-Type\" "
          "content=\"text/html; charset=gb2312\" />\n<title>公司</title></head></html>\n"),
        company, "GB18030");
    addEncodedRow("XML declaration", "Shift_JIS",
                  u("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\n<html><body>"
                    "<p>ようこそ、当社のホームページへ。</p></body></html>\n"),
                  pairs({{"当社", "弊社"}, {"ようこそ", "いらっしゃいませ"}}), "Shift_JIS");
    addEncodedRow("Big5", "Big5",
                  u("<meta charset=\"big5\"><title>公司簡介</title><p>歡迎光臨本公司網站。</p>\n"),
                  pairs({{"歡迎光臨", "歡迎"}, {"公司", "集團"}}), "Big5");
    addEncodedRow("Shift_JIS", "Shift_JIS",
                  u("<meta http-equiv=\"content-type\" content=\"text/html;charset=Shift_JIS\">"
                    "<p>会社概要：東京都港区</p>\n"),
                  pairs({{"会社", "企業"}}), "Shift_JIS");
    // The page is written with the windows-949 codec, which extends EUC-KR, while the name
    // reported is still that of the declared charset.
    addEncodedRow("EUC-KR", "windows-949",
                  u("<meta charset=\"euc-kr\"><p>회사 소개: 서울특별시 강남구</p>\n"),
                  pairs({{"회사", "기업"}}), "EUC-KR");
    // The dash and the curly quotes are the bytes 97, 93 and 94, which ISO-8859-1 has no printable
    // characters for. They survive because the label is taken to mean windows-1252.
    addEncodedRow("windows-1252 declared ISO-8859-1", "windows-1252",
                  u("<meta charset=\"ISO-8859-1\"><p>Le café de la société — “ouvert”</p>\n"),
                  pairs({{"café", "Café"}, {"société", "Société Générale"}}), "windows-1252");
    // The page is pure ASCII and would also pass as UTF-8, so the declaration alone decides how
    // the inserted 欢迎 is written. Without one the page is UTF-8, as a row further down shows.
    addEncodedRow("Chinese goes into an ASCII page as gb2312", "GB18030",
                  u("<meta charset=\"gb2312\"><p>Welcome</p>\n"), pairs({{"Welcome", "欢迎"}}),
                  "GB18030");
    {
        // Windows' code page 936 and browsers read the byte 0x80 of a GBK page as €.
        QTextCodec *const gbk = codec("GB18030");
        // The page is built in two halves with the raw byte put between them, because the codec
        // writes € as A2 E3 and would not produce 0x80.
        const QByteArray head = encode(gbk, u("<meta charset=\"gbk\"><p>公司：价格 5"));
        const QByteArray tail = encode(gbk, u("</p>\n"));
        QTest::newRow("GBK euro byte is kept and the page updated")
            << head + "\x80" + tail << company << QStringLiteral("GB18030")
            << encode(gbk, u("<meta charset=\"gbk\"><p>集团：价格 5")) + "\x80" + tail << QString();
        // The inserted € is first encoded as A2 E3 and then turned into 0x80 for the expected
        // bytes, so both euros in the result are written alike.
        QTest::newRow("a euro put into a page that writes it as 0x80 is written so")
            << head + "\x80" + tail << pairs({{"价格", "€"}}) << QStringLiteral("GB18030")
            << encode(gbk, u("<meta charset=\"gbk\"><p>公司：\u20ac 5")).replace("\xA2\xE3", "\x80")
                   + "\x80" + tail
            << QString();
        // Once decoded, both spellings are the same character, and the way back could not tell
        // which bytes each one had. The page is refused instead.
        addLeftRow("euro written both as 0x80 and as A2 E3", head + "\x80\xA2\xE3" + tail, company,
                   "GB18030", u("编码不一致，未修改"));
    }
    // Here the expected bytes do not come from the codec under test: 欢 is BB B6 and 迎 is D3 AD.
    QTest::newRow("the same, bytes written out")
        << QByteArray("<meta charset=\"gb2312\"><p>Welcome</p>") << pairs({{"Welcome", "欢迎"}})
        << QString("GB18030") << QByteArray("<meta charset=\"gb2312\"><p>\xBB\xB6\xD3\xAD</p>")
        << QString();
    // The Chinese text is valid UTF-8, and that outweighs the declaration. The declaration itself
    // is left standing in the output.
    QTest::newRow("UTF-8 page with a stale gb2312 declaration stays UTF-8")
        << QByteArray("<meta charset=\"gb2312\"><p>欢迎光临本公司</p>") << company
        << QString("UTF-8") << QByteArray("<meta charset=\"gb2312\"><p>热烈欢迎光临本集团</p>")
        << QString();
    QTest::newRow("ASCII page without a declaration stays UTF-8")
        << QByteArray("<p>Home</p>\r\n") << company << QString("UTF-8")
        << QByteArray("<p>首页</p>\n") << QString();
    // The detector needs enough text to judge by; the next row has two characters and gets no
    // charset at all.
    addEncodedRow(
        "undeclared GBK found by the detector", "GB18030",
        u("<html><head><title>公司简介</title></head><body>\n"
          "<p>本公司成立于二零零五年，是一家集研发、生产、销售和服务于一体的高新技术企业。"
          "欢迎各界朋友莅临指导，洽谈业务。</p>\n</body></html>\n"),
        company, "GB18030");
    // C4 opens a two-byte sequence in UTF-8, but E3 cannot continue it, so the page is not UTF-8.
    // Nothing else tells what it is, and the name stays empty.
    addLeftRow("short undeclared non-UTF-8 page", QByteArray("<p>\xC4\xE3\xBA\xC3</p>\n"), company,
               QString(), "无法识别编码");
    // FF cannot start a character in GBK. 公司 stands intact after it, yet one bad sequence is
    // enough to leave the whole page alone.
    addLeftRow("invalid GBK sequence",
               QByteArray("<meta charset=\"gbk\"><p>\xD6\xD0\xFF\xFE\xB9\xAB\xCB\xBE</p>"), company,
               "GB18030", "编码不一致，未修改");
    // The last B9 is the first half of a two-byte character. Passing over it would lose a byte of
    // the page, so the page is refused.
    addLeftRow("GBK cut short inside a character",
               QByteArray("<meta charset=\"gbk\"><p>\xB9\xAB\xCB\xBE\xB9"), company, "GB18030",
               "编码不一致，未修改");
    addLeftRow("declared UTF-8 but written in GBK",
               QByteArray("<meta charset=\"utf-8\"><p>\xB9\xAB\xCB\xBE</p>"), company, "UTF-8",
               "编码不一致，未修改");
    addLeftRow("Big5 cannot carry a simplified character",
               encode(codec("Big5"), u("<meta charset=\"big5\"><p>公司簡介</p>")),
               pairs({{"簡介", "简介们"}}), "Big5", "替换内容中的「简」无法用 Big5 表示");
    // The keyword is UTF-8, C3 A9 for é, and matches because the page's single byte E9 has been
    // converted. Neither character of 咖啡 fits; the reason names the first.
    addLeftRow("windows-1252 cannot carry Chinese",
               QByteArray("<meta charset=\"windows-1252\"><p>caf\xE9</p>"),
               pairs({{"caf\xC3\xA9", "咖啡"}}), "windows-1252",
               "替换内容中的「咖」无法用 windows-1252 表示");
    addLeftRow("Shift_JIS has no euro sign",
               encode(codec("Shift_JIS"), u("<meta charset=\"sjis\"><p>価格：円</p>")),
               pairs({{"円", "€"}}), "Shift_JIS", "替换内容中的「€」无法用 Shift_JIS 表示");
    // The encoder writes 87 82 for this private-use character without a word; 87 82 reads
    // back as another character.
    addLeftRow("Shift_JIS look-alike caught by decoding back",
               encode(codec("Shift_JIS"), u("<meta charset=\"sjis\"><p>番号</p>")),
               pairs({{"番号", "\xEF\xA1\xAF"}}), "Shift_JIS",
               "替换内容中的「\xEF\xA1\xAF」无法用 Shift_JIS 表示");
    // The NUL is added as a char, since a QByteArray made from a plain literal would end at it.
    addLeftRow("NUL in a GBK page", QByteArray("<meta charset=\"gbk\"><p>\xB9\xAB") + '\0' + "</p>",
               company, "GB18030", "含有NUL字节");
    // All bytes of this page are below 0x80, so it would pass as UTF-8 too. The declaration has to
    // be heeded here, because what looks like ASCII between the escape sequences is Japanese text.
    addLeftRow("escape-sequence charset declared",
               QByteArray("<meta charset=\"iso-2022-jp\"><p>\x1B$B2q<R\x1B(B Home</p>"), company,
               "ISO-2022-JP", "不支持ISO-2022-JP编码，未修改");
    addEncodedRow("CR LF and a lone CR in a GBK page", "GB18030",
                  u("<meta charset=\"gbk\">\r\n<p>公司\r介绍</p>\r\n<p>欢迎</p>\r\n"), company,
                  "GB18030");
    addEncodedRow("UTF-16LE with its mark and CR LF", "UTF-16LE",
                  u("<html>\r\n<p>欢迎光临本公司 𠀀</p>\r\n</html>\r\n"), company, "UTF-16LE",
                  QByteArray("\xFF\xFE"));
    addEncodedRow("UTF-16BE with its mark", "UTF-16BE", u("<p>公司\r\n</p>"), company, "UTF-16BE",
                  QByteArray("\xFE\xFF"));
    // The size is given because the literal contains NULs. After the two bytes of the mark come
    // five, two whole code units and half of a third.
    addLeftRow("UTF-16 with an odd last byte", QByteArray("\xFF\xFE<\0p\0>", 7), company,
               "UTF-16LE", "编码不一致，未修改");
    addEncodedRow("GB18030 with its mark", "GB18030", u("<p>公司</p>\n"), company, "GB18030",
                  QByteArray("\x84\x31\x95\x33"));
    QTest::newRow("UTF-8 mark is dropped")
        << QByteArray("\xEF\xBB\xBF<p>公司</p>\r\n") << company << QString("UTF-8")
        << QByteArray("<p>集团</p>\n") << QString();
    // A page whose bytes are ASCII cannot be UTF-16, whatever it declares, so the label is not
    // taken at its word.
    QTest::newRow("UTF-16 declared in an ASCII page means UTF-8")
        << QByteArray("<meta charset=\"utf-16\"><p>Home</p>") << company << QString("UTF-8")
        << QByteArray("<meta charset=\"utf-16\"><p>首页</p>") << QString();
}

void TestCharset::pipeline()
{
    QFETCH(QByteArray, page);
    QFETCH(PairList, pairList);
    QFETCH(QString, name);
    QFETCH(QByteArray, after);
    QFETCH(QString, reason);

    // Large chunks, and chunks that end inside characters everywhere.
    for (const qsizetype chunk : {qsizetype(32 * 1024), qsizetype(3)}) {
        // Each row runs twice and must give the same name, reason and bytes, so nothing may depend
        // on the chunk size.
        const Outcome outcome = runPipeline(page, pairList, chunk);
        QCOMPARE(outcome.name, name);
        QCOMPARE(outcome.reason, reason);
        QCOMPARE(outcome.output, after);
    }
}

void TestCharset::declaration_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("label");

    // Labels come back in lower case and without surrounding spaces. An empty result means that no
    // usable declaration was found.
    QTest::newRow("meta charset") << QByteArray("<meta charset=\"GB2312\">")
                                  << QByteArray("gb2312");
    QTest::newRow("spaces and single quotes")
        << QByteArray("<meta  charset = ' big5 ' />") << QByteArray("big5");
    QTest::newRow("http-equiv after content")
        << QByteArray("<meta content=\"text/html; charset='euc-kr'\" http-equiv=content-type>")
        << QByteArray("euc-kr");
    QTest::newRow("content without http-equiv counts for nothing")
        << QByteArray("<meta content=\"text/html; charset=gbk\"><meta charset=big5>")
        << QByteArray("big5");
    QTest::newRow("inside a comment counts for nothing")
        << QByteArray("<!-- <meta charset=\"gbk\"> --><meta charset=\"shift_jis\">")
        << QByteArray("shift_jis");
    // The tag reader has to step over quoted attribute values; a plain search for "<meta" would
    // find gbk here.
    QTest::newRow("inside another tag's attribute counts for nothing")
        << QByteArray("<div title=\"<meta charset=gbk>\"></div><p>") << QByteArray();
    QTest::newRow("an unknown label is passed over")
        << QByteArray("<meta charset=\"no-such\"><meta charset=\"gbk\">") << QByteArray("gbk");
    QTest::newRow("a meta tag wins over the XML declaration")
        << QByteArray("<?xml version=\"1.0\" encoding=\"big5\"?><meta charset=\"gbk\">")
        << QByteArray("gbk");
    QTest::newRow("XML declaration of an unknown encoding")
        << QByteArray("<?xml version=\"1.0\" encoding=\"x-unknown\"?><html>") << QByteArray();
    QTest::newRow("XML declaration alone")
        << QByteArray("<?xml version='1.0' encoding='EUC-JP'?><html>") << QByteArray("euc-jp");
    // The tag is 20 bytes long. After 1020 spaces it runs to byte 1040 and is cut by the limit of
    // 1024; after 1000, in the row below, it ends at 1020 and counts.
    QTest::newRow("past the first 1024 bytes")
        << QByteArray(1020, ' ') + "<meta charset=\"gbk\">" << QByteArray();
    QTest::newRow("just inside the first 1024 bytes")
        << QByteArray(1000, ' ') + "<meta charset=\"gbk\">" << QByteArray("gbk");
    QTest::newRow("no declaration") << QByteArray("<html><head><title>x</title>") << QByteArray();
}

void TestCharset::declaration()
{
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, label);
    QCOMPARE(Charset::declaredLabel(head.constData(), head.size()), label);
}

void TestCharset::labels_data()
{
    QTest::addColumn<QByteArray>("label");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("supported");

    QTest::newRow("gb2312") << QByteArray("gb2312") << QStringLiteral("GB18030") << true;
    QTest::newRow("GBK") << QByteArray("GBK") << QStringLiteral("GB18030") << true;
    QTest::newRow("x-gbk") << QByteArray("x-gbk") << QStringLiteral("GB18030") << true;
    QTest::newRow("GB18030") << QByteArray("GB18030") << QStringLiteral("GB18030") << true;
    QTest::newRow("ISO-8859-1") << QByteArray("ISO-8859-1") << QStringLiteral("windows-1252")
                                << true;
    QTest::newRow("US-ASCII") << QByteArray(" US-ASCII ") << QStringLiteral("windows-1252") << true;
    QTest::newRow("Big5-HKSCS") << QByteArray("big5-hkscs") << QStringLiteral("Big5") << true;
    QTest::newRow("windows-31j") << QByteArray("windows-31j") << QStringLiteral("Shift_JIS")
                                 << true;
    QTest::newRow("ks_c_5601-1987")
        << QByteArray("ks_c_5601-1987") << QStringLiteral("EUC-KR") << true;
    QTest::newRow("latin5") << QByteArray("latin5") << QStringLiteral("windows-1254") << true;
    QTest::newRow("koi8") << QByteArray("koi8") << QStringLiteral("KOI8-R") << true;
    // A charset can be known by name and still not be supported, which lets the refusal say what
    // the page declared.
    QTest::newRow("iso-2022-jp") << QByteArray("iso-2022-jp") << QStringLiteral("ISO-2022-JP")
                                 << false;
    // The lookup must match a whole label: "gb" begins several known ones and still finds nothing.
    QTest::newRow("part of a label") << QByteArray("gb") << QString() << false;
    QTest::newRow("two labels") << QByteArray("gbk big5") << QString() << false;
    // Found by the charset fuzzer in a <meta charset>: the lookup read past its table.
    QTest::newRow("a label and NULs")
        << QByteArray("utf-16\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 22) << QString() << false;
}

void TestCharset::labels()
{
    QFETCH(QByteArray, label);
    QFETCH(QString, name);
    QFETCH(bool, supported);
    // Starts as the opposite of what is expected, so a lookup that leaves the flag untouched fails
    // the row.
    bool isSupported = !supported;
    QCOMPARE(Charset::charsetForLabel(label, &isSupported), name);
    QCOMPARE(isSupported, supported);
}

void TestCharset::everyDeclaredCharsetIsAvailable_data()
{
    QTest::addColumn<QByteArray>("label");
    for (const char *label :
         {"gbk",          "big5",          "shift_jis",    "euc-jp",       "euc-kr",
          "windows-1250", "windows-1251",  "windows-1252", "windows-1253", "windows-1254",
          "windows-1255", "windows-1256",  "windows-1257", "windows-1258", "windows-874",
          "iso-8859-2",   "iso-8859-3",    "iso-8859-4",   "iso-8859-5",   "iso-8859-6",
          "iso-8859-7",   "iso-8859-8",    "iso-8859-10",  "iso-8859-13",  "iso-8859-14",
          "iso-8859-15",  "iso-8859-16",   "koi8-r",       "koi8-u",       "ibm866",
          "macintosh",    "x-mac-cyrillic"})
        QTest::newRow(label) << QByteArray(label);
}

// Each charset a page may declare has a codec here, and plain ASCII survives it both ways.
void TestCharset::everyDeclaredCharsetIsAvailable()
{
    QFETCH(QByteArray, label);
    const QByteArray page = "<meta charset=\"" + label + "\"><p>Home</p>\n";
    // The page is ASCII and goes through the declared charset's codec in both directions, so a
    // codec that is missing would show as a reason or as changed bytes.
    const Outcome outcome = runPipeline(page, pairs({{"Home", "Index"}}), 32 * 1024);
    QCOMPARE(outcome.name, Charset::charsetForLabel(label));
    QCOMPARE(outcome.reason, QString());
    QCOMPARE(outcome.output, "<meta charset=\"" + label + "\"><p>Index</p>\n");
}

void TestCharset::sinkTakesPiecesThatSplitCharacters_data()
{
    QTest::addColumn<QByteArray>("label");
    QTest::newRow("GB18030") << QByteArray("gb18030");
    QTest::newRow("Big5, checked by decoding back") << QByteArray("big5");
    QTest::newRow("UTF-16LE") << QByteArray("utf-16le");
}

void TestCharset::sinkTakesPiecesThatSplitCharacters()
{
    QFETCH(QByteArray, label);
    // UTF-16 needs its mark here: a declaration in an ASCII page would be taken as UTF-8 and give
    // no legacy decision.
    const QByteArray page
        = label == "utf-16le" ? QByteArray("\xFF\xFE", 2) : "<meta charset=\"" + label + "\">";
    const Charset::Decision decision = Charset::decide(page.constData(), page.size());
    QCOMPARE(decision.kind, Charset::Kind::Legacy);
    // The characters take from one to four bytes in UTF-8: é has two, 中 and € three, and 𠀀 four.
    const QString text = label == "gb18030" ? u("a中文𠀀€é\nb") : u("a中文字\nb");
    const QByteArray utf8 = text.toUtf8();
    // The page above serves only for the decision and is not sent through the sink. The mark is
    // expected all the same, as the sink writes it when the decision says to keep it.
    const QByteArray whole
        = (decision.keepBom ? QByteArray("\xFF\xFE") : QByteArray()) + encode(decision.codec, text);
    // With pieces of 3 bytes the leading "a" pushes 中 to bytes 1 to 3, so the first cut falls
    // inside it. A fresh sink for each size keeps leftovers of one run out of the next.
    for (int step = 1; step <= 5; ++step) {
        Collect collect;
        Charset::EncodingSink sink(decision, collect);
        for (int at = 0; at < utf8.size(); at += step)
            QVERIFY(sink.take(utf8.constData() + at, qMin(step, utf8.size() - at)));
        QVERIFY(sink.finish());
        QCOMPARE(collect.bytes, whole);
    }
    // A character still incomplete at the end is refused, not dropped.
    Collect collect;
    Charset::EncodingSink sink(decision, collect);
    // The piece itself is accepted, since the rest of 中 could still follow. Only finish can tell
    // that it does not.
    QVERIFY(sink.take(utf8.constData(), 2)); // "a" and the first byte of 中
    QVERIFY(!sink.finish());
}

// The encoding sink does not decode GB18030 back: that rests on every character there is
// coming back from it unchanged.
void TestCharset::gb18030CarriesEveryCharacter()
{
    QString all;
    // Room for two code units per code point, more than the loop adds, so the string does not have
    // to grow on the way.
    all.reserve(0x110000 * 2);
    for (uint cp = 1; cp <= 0x10FFFF; ++cp) {
        // Surrogates are not characters by themselves and have no encoding of their own. NUL is
        // left out as well, by starting at 1.
        if (cp >= 0xD800 && cp <= 0xDFFF)
            continue;
        if (QChar::requiresSurrogates(cp)) {
            all += QChar(QChar::highSurrogate(cp));
            all += QChar(QChar::lowSurrogate(cp));
        } else {
            all += QChar(cp);
        }
    }
    QTextCodec *const gb = codec("GB18030");
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    const QByteArray bytes = gb->fromUnicode(all.constData(), all.size(), &state);
    // The count catches characters the codec could not write; the comparison after it catches
    // those written as something that reads back differently.
    QCOMPARE(state.invalidChars, 0);
    QVERIFY(decode(gb, bytes) == all);
}

// A second mark after a page's own would be dropped as UTF-8's is; the decoder refuses it
// however the pieces cut the page, a first piece too short for a character included.
void TestCharset::piecesRefuseASecondMarkAsTheWholeDoes_data()
{
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<int>("firstPiece");

    // The literal is split before "a", because a is a hex digit and would be read as part of the
    // escape \xFE.
    const QByteArray utf16("\xFF\xFE\xFF\xFE"
                           "a\0",
                           6);
    // firstPiece counts from the start of the page, its own mark included. Of the second mark the
    // first piece then holds both bytes here, one of two in the next row, and two of four in the
    // GB18030 row.
    QTest::newRow("UTF-16, the mark in the first piece") << utf16 << 4;
    QTest::newRow("UTF-16, half a character first") << utf16 << 3;
    const QByteArray gb18030("\x84\x31\x95\x33\x84\x31\x95\x33"
                             "a");
    QTest::newRow("GB18030, part of the mark first") << gb18030 << 6;
}

void TestCharset::piecesRefuseASecondMarkAsTheWholeDoes()
{
    QFETCH(QByteArray, page);
    QFETCH(int, firstPiece);
    Charset::Decision decision = Charset::decide(page.constData(), page.size());
    QCOMPARE(decision.kind, Charset::Kind::Legacy);
    QByteArray utf8;
    QString reason;
    QVERIFY(!Charset::toUtf8(decision, page.constData(), page.size(), &utf8, &reason));

    Charset::Decoder decoder(decision);
    // The decoder is given the page without its own mark, so the second mark is the first thing it
    // sees.
    const int mark = decision.bomSize;
    const bool first
        = decoder.add(page.constData() + mark, firstPiece - mark, false, &utf8, &reason);
    // Either call may refuse: the first when it already holds the whole second mark, the second
    // when the mark is completed there. The flag true tells the decoder that no more bytes follow.
    QVERIFY(!first
            || !decoder.add(page.constData() + firstPiece, page.size() - firstPiece, true, &utf8,
                            &reason));
    QVERIFY(!reason.isEmpty());
}

// Found by the charset fuzzer: a piece of the engine's output that began with U+FEFF lost
// it on the way back to UTF-16, and the page was written without it.
void TestCharset::sinkKeepsAU_FEFFThatStartsAPiece()
{
    // The page serves only to get a UTF-16LE decision; the text below goes into the sink as UTF-8.
    const QByteArray page("\xFF\xFE"
                          "a\0",
                          4);
    const Charset::Decision decision = Charset::decide(page.constData(), page.size());
    QCOMPARE(decision.name, QString("UTF-16LE"));
    Collect collect;
    Charset::EncodingSink sink(decision, collect);

    // This piece comes first so that U+FEFF is inside the text and not at its start, where it
    // could pass for the page's mark.
    QVERIFY(sink.take("a", 1));
    QVERIFY(sink.take("\xEF\xBB\xBF"
                      "b",
                      4));
    QVERIFY(sink.finish());

    // U+FEFF is FF FE in UTF-16LE, the same bytes as the mark, and must stand between a and b in
    // addition to the one in front.
    const QByteArray text("a\0\xFF\xFE"
                          "b\0",
                          6);
    QCOMPARE(collect.bytes, (decision.keepBom ? QByteArray("\xFF\xFE") : QByteArray()) + text);
}

QTEST_MAIN(TestCharset)
#include "tst_charset.moc"
