// Tests of pairs kept to a scope of the page: which bytes are text and attribute values,
// character references, pages in their charsets, and the stretches against html5lib.
#include "rewrite/document.h"
#include "text/engine.h"
#include "text/html.h"
#include "text/serverblocks.h"

#include "pairs.h"
#include "scopes.h"
#include "sinks.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

// Checks which bytes a pair limited to text or to attribute values may change, from single
// constructs up to whole files on disk. Tables give a page, a keyword and the exact bytes expected
// back; larger random pages are compared with a slow model built on Html::stretches, and that
// function is in turn compared with what html5lib reports for the same markup. Control runs from a
// page builder through applyScoped, Replace::Engine or DocumentRewriter to a byte-for-byte
// comparison. The random pages come from generators with fixed seeds, so a failing page comes back
// on the next run. The tests share no state, and those that need html5lib skip themselves where it
// cannot be imported.
class TestHtml : public QObject
{
    Q_OBJECT

private slots:
    void scopes_data();
    void scopes();
    void scopedAndWholePairsInOrder();
    void sameAsStretchByStretch();
    void pagesInTheirCharsets_data();
    void pagesInTheirCharsets();
    void sameStretchesAsHtml5lib();
    void foreignContent_data();
    void foreignContent();
    void foreignContentAsHtml5lib();
    void manyAttributes();
    void deepForeignContent();
    void attributeNamesAsTyped_data();
    void attributeNamesAsTyped();
};

namespace {

// These serve two uses: joined with | they are the flags of a run, and alone they are the per-pair
// scopes that stretchByStretch compares for equality. There 0 stands for a pair over the whole
// document.
const quint8 T = PairFlag::Text;
const quint8 A = PairFlag::Attribute;
const quint8 E = PairFlag::Entities;

} // namespace

// Each row replaces its keyword with X, so the expected page shows exactly which hits were in
// scope. A ql left standing is as much a part of the check as an X.
void TestHtml::scopes_data()
{
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<QString>("keyword");
    // An int because flags joined with | are promoted to int; scopes() narrows it back to quint8.
    // Zero means no scope, so tags and comments are searched as well.
    QTest::addColumn<int>("run");
    // An empty list stands for every attribute; a filled one limits the Attribute scope to the
    // names in it and has no say over text.
    QTest::addColumn<QByteArray>("attributes");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray attrs = "<img src=\"ql.png\" alt='ql' title=ql>ql";
    QTest::newRow("attributes, whole document")
        << attrs << "ql" << 0 << QByteArray() << QByteArray("<img src=\"X.png\" alt='X' title=X>X");
    QTest::newRow("attributes, text") << attrs << "ql" << int(T) << QByteArray()
                                      << QByteArray("<img src=\"ql.png\" alt='ql' title=ql>X");
    QTest::newRow("attributes, all quotings")
        << attrs << "ql" << int(A) << QByteArray()
        << QByteArray("<img src=\"X.png\" alt='X' title=X>ql");
    QTest::newRow("attributes, src only") << attrs << "ql" << int(A) << QByteArray("src")
                                          << QByteArray("<img src=\"X.png\" alt='ql' title=ql>ql");
    // The keyword is also an attribute name, and names must survive. Of the three attributes just
    // the first value turns into X: the second holds x, and data-href is a different name from the
    // listed href.
    QTest::newRow("attribute names and quotes stay")
        << QByteArray("<a href=\"href\" HREF='x' data-href=href>") << "href" << int(A)
        << QByteArray("href") << QByteArray("<a href=\"X\" HREF='x' data-href=href>");
    // HTML keeps the first attribute of a name and drops later ones, and it ignores attributes on
    // an end tag. The second t=ql and the one in the end tag are therefore no values and stay.
    QTest::newRow("repeated attribute and end tag's")
        << QByteArray("<a t=ql t=ql>ql</a t=ql>") << "ql" << int(A) << QByteArray()
        << QByteArray("<a t=X t=ql>ql</a t=ql>");
    // A comment also ends at --!>, and <!--> is a complete comment by itself. The ql after each of
    // them is text again, while those inside the comments are not.
    QTest::newRow("comment") << QByteArray("<!-- ql --> ql <!-- ql --!> ql <!--> ql") << "ql"
                             << int(T) << QByteArray()
                             << QByteArray("<!-- ql --> X <!-- ql --!> X <!--> X");
    QTest::newRow("script and style")
        << QByteArray("<script>var ql = \"</p>ql\";</script><style>.ql{}</style>ql") << "ql"
        << int(T) << QByteArray()
        << QByteArray("<script>var ql = \"</p>ql\";</script><style>.ql{}</style>X");
    // The name after </ has to be script in full: </scriptx> leaves the script open, so the ql
    // behind it is still code. </SCRIPT > closes it, as case and trailing space do not matter.
    QTest::newRow("script ends only at </script")
        << QByteArray("<script>a</scriptx>ql</SCRIPT >ql") << "ql" << int(T) << QByteArray()
        << QByteArray("<script>a</scriptx>ql</SCRIPT >X");
    // Inside <!-- a nested <script> makes the next </script> close just that inner level. The ql
    // before --> is therefore still script, and the script ends at the last </script>.
    QTest::newRow("escaped script")
        << QByteArray("<script><!--<script>ql</script>ql--></script>ql") << "ql" << int(T)
        << QByteArray() << QByteArray("<script><!--<script>ql</script>ql--></script>X");
    // In these two elements a tag has no meaning, so <b> is part of the text and the ql on either
    // side of it belongs to the same stretch.
    QTest::newRow("title and textarea")
        << QByteArray("<title>ql <b>ql</b></title><textarea>ql</textarea>") << "ql" << int(T)
        << QByteArray() << QByteArray("<title>X <b>X</b></title><textarea>X</textarea>");
    QTest::newRow("split by a tag") << QByteArray("<b>x</b>y x</b>y") << "x</b>y" << int(T)
                                    << QByteArray() << QByteArray("<b>x</b>y x</b>y");
    // Over the raw page the first hit starts at byte 2, the > that closes the tag, and covers
    // bytes 2 to 5. It begins outside the text, which starts at byte 3, so it must neither count
    // nor use up the overlapping hit at bytes 4 to 7, the one that becomes X.
    QTest::newRow("a hit from outside reaches into the text")
        << QByteArray("<b>a>a>a") << ">a>a" << int(T) << QByteArray() << QByteArray("<b>aX");
    QTest::newRow("split by a tag, whole document")
        << QByteArray("<b>x</b>y") << "x</b>y" << 0 << QByteArray() << QByteArray("<b>X");
    // The page ends inside the tag, so the tag never comes to be: its bytes are neither text nor a
    // value, even with both scopes on.
    QTest::newRow("beside an unclosed tag") << QByteArray("ql <a href=\"ql") << "ql" << int(T | A)
                                            << QByteArray() << QByteArray("X <a href=\"ql");
    // A < before a space or a digit is plain text and opens nothing. </ before a space does open a
    // comment, which runs to the next >, so that ql stays.
    QTest::newRow("stray <") << QByteArray("1 < ql <3 ql</ ql> ql") << "ql" << int(T)
                             << QByteArray() << QByteArray("1 < X <3 X</ ql> X");
    QTest::newRow("doctype, bogus comments, CDATA")
        << QByteArray("<!DOCTYPE ql><?ql?><!ql><![CDATA[ql]]>ql") << "ql" << int(T) << QByteArray()
        << QByteArray("<!DOCTYPE ql><?ql?><!ql><![CDATA[ql]]>X");
    // In SVG the section runs to ]]>, so the > in its middle does not end it. Read by HTML's rule,
    // as in the row before, it would end at that > and the second ql would become X.
    QTest::newRow("CDATA in svg") << QByteArray("<svg><![CDATA[ql>ql]]>ql</svg>") << "ql" << int(T)
                                  << QByteArray() << QByteArray("<svg><![CDATA[ql>ql]]>X</svg>");
    // Nothing ends <plaintext>, not even its own end tag, so the later <b class=ql> is text and
    // its ql is replaced under the Text scope.
    QTest::newRow("plaintext") << QByteArray("<plaintext>ql</plaintext><b class=ql>") << "ql"
                               << int(T) << QByteArray()
                               << QByteArray("<plaintext>X</plaintext><b class=X>");
    // ^ and $ match at the ends of a stretch and not of the page: ab alone between two tags
    // matches, xab does not. The title also holds ab but lies outside the Text scope.
    QTest::newRow("regex: the stretch's edges are its anchors")
        << QByteArray("<p>ab</p>xab<i title=\"ab\">") << "^ab$" << int(T | PairFlag::Regex)
        << QByteArray() << QByteArray("<p>X</p>xab<i title=\"ab\">");
    QTest::newRow("ignore case, attributes")
        << QByteArray("<a title=QL href='Ql'>ql") << "ql" << int(A | PairFlag::IgnoreCase)
        << QByteArray() << QByteArray("<a title=X href='X'>ql");
    QTest::newRow("whole word, text")
        << QByteArray("<b>ql</b>qls ql<i class=ql>") << "ql" << int(T | PairFlag::WholeWord)
        << QByteArray() << QByteArray("<b>X</b>qls X<i class=ql>");
    QTest::newRow("references off") << QByteArray("<p>&copy; 2019</p>") << "© 2019" << int(T)
                                    << QByteArray() << QByteArray("<p>&copy; 2019</p>");
    // Named, decimal and hexadecimal references all match the one character, the last even without
    // its semicolon. The match covers the reference as written, so its raw bytes go with it.
    QTest::newRow("references on")
        << QByteArray("<p>&copy; 2019 &#169; 2019 &#xa9 2019</p>") << "© 2019" << int(T | E)
        << QByteArray() << QByteArray("<p>X X X</p>");
    // The keyword ends between two references, and the one after it must come back as it was
    // typed: &gt; is not turned into > on the way.
    QTest::newRow("references around stay")
        << QByteArray("&lt;ql&gt; &lt;ql&gt;") << "<ql" << int(T | E) << QByteArray()
        << QByteArray("X&gt; X&gt;");
    QTest::newRow("nbsp") << QByteArray("a&nbsp;ql") << QString::fromUtf8("\u00a0ql") << int(T | E)
                          << QByteArray() << QByteArray("aX");
    // This one reference stands for two characters, U+2242 and U+0338. A keyword with just the
    // first would have to replace half of a reference, which the page's bytes cannot express, so
    // there is no match.
    QTest::newRow("part of a reference does not match")
        << QByteArray("&NotEqualTilde;") << QString::fromUtf8("\u2242") << int(T | E)
        << QByteArray() << QByteArray("&NotEqualTilde;");
    // The Entities flag takes effect in text alone: with both scopes on, the title keeps its
    // &copy; while the same reference in the text becomes X.
    QTest::newRow("references not in attributes")
        << QByteArray("<a title=\"&copy;\">&copy;") << "©" << int(T | A | E) << QByteArray()
        << QByteArray("<a title=\"&copy;\">X");
}

void TestHtml::scopes()
{
    QFETCH(QByteArray, page);
    QFETCH(QString, keyword);
    QFETCH(int, run);
    QFETCH(QByteArray, attributes);
    QFETCH(QByteArray, expected);
    const PairList list{qMakePair(keyword, QStringLiteral("X"))};
    // The empty attribute list of most rows is passed on as it is. The same flags are built again
    // below for an engine of its own, so both routes must give the same bytes.
    QCOMPARE(applyScoped(list, quint8(run), attributes, page), expected);
    // Chunk ends everywhere change nothing.
    const PairFlags flags = effectiveFlags(1, quint8(run), {}, attributes);
    Replace::Engine small(list, flags);
    small.setChunkBytes(1);
    CollectingSink sink;
    QVERIFY(small.run(page.constData(), page.size(), sink));
    QCOMPARE(sink.bytes, expected);
    // The replacement result could hide a wrongly cut stretch that holds no keyword, so the
    // stretches themselves are compared too.
    QCOMPARE(piecedStretches(page), wholeStretches(page));
}

// Each pair sees the page as the pairs before it left it, and counts its own matches.
void TestHtml::scopedAndWholePairsInOrder()
{
    const QByteArray page = "<a href=\"qinglan.png\">qinglan</a><!-- qinglan -->";
    const PairList list = pairs({{"qinglan", "青岚"}, {"青岚", "QL"}, {"png", "jpg"}});
    // Zero leaves the middle pair with the run's own scope, here the whole document. The first is
    // tied to text and the last to attribute values.
    PairFlags own(3, 0);
    own[0] = PairFlag::OwnScope | T;
    own[2] = PairFlag::OwnScope | A;
    const PairFlags flags = effectiveFlags(3, 0, own);
    Replace::Engine engine(list, flags);
    CollectingSink sink;
    QVERIFY(engine.run(page.constData(), page.size(), sink));
    // The first pair changes the link text but not the file name or the comment, the second turns
    // that new 青岚 into QL, and the third reaches png inside href.
    QCOMPARE(sink.bytes, QByteArray("<a href=\"qinglan.jpg\">QL</a><!-- qinglan -->"));
    // The second pair's single match is the word the first one wrote: the page had no 青岚 to begin
    // with, so a count taken on the original page would be 0.
    QCOMPARE(engine.counts(), (QVector<qint64>{1, 1, 1}));
    QVERIFY(engine.changed());
}

namespace {

// A page of site-like markup with the keywords of sameAsStretchByStretch next to tags,
// quotes, comments and scripts.
QByteArray siteLikePage(QRandomGenerator &random, qsizetype size)
{
    // Most pieces are whole, but "ql<" leaves a < that joins whatever comes next: followed by "ab"
    // it opens a tag named ab, which swallows the bytes up to the next >.
    static const char *const pieces[] = {
        "ql",
        "qlq",
        "lq",
        "ab",
        " ",
        "\n",
        "青岚",
        "<p>",
        "</p>",
        "<b>ql</b>",
        "<!-- ql -->",
        "<script>ql</script>",
        "<a href=\"ql.html\" title='ab ql'>",
        "<img src=ql alt=\"\">",
        "</a>",
        "<a href=\"\">",
        "<i class=\"ql\">",
        "ql<",
        "<title>ql ab</title>",
        "&amp;",
    };
    const int count = int(sizeof(pieces) / sizeof(pieces[0]));
    QByteArray page;
    // Stops at the first length that reaches size, so the page may be longer by part of one piece
    // but never shorter.
    while (page.size() < size)
        page += pieces[random.bounded(count)];
    return page;
}

// What the pairs do applied one stretch at a time, the stretches found again before each
// run of consecutive pairs with a scope.
QByteArray stretchByStretch(const PairList &list, const QVector<quint8> &scopes,
                            const QByteArray &attributes, QByteArray page)
{
    // Takes the pairs in runs that are alike in having a scope or not. Within a scoped run the
    // stretches stay fixed, so a < or & written by one pair does not move the borders for the next
    // pair of that run.
    for (int first = 0; first < list.size();) {
        int last = first + 1;
        while (last < list.size() && (scopes.at(last) != 0) == (scopes.at(first) != 0))
            ++last;
        // Without a scope the page is one string, and each pair goes over the whole of it before
        // the next starts, so a later pair sees what an earlier one wrote, across tags too.
        if (scopes.at(first) == 0) {
            for (int i = first; i < last; ++i)
                page
                    = QString::fromUtf8(page).replace(list.at(i).first, list.at(i).second).toUtf8();
            first = last;
            continue;
        }
        // Found afresh for each scoped run, because the whole-document pairs before it may have
        // changed the markup and shifted every offset.
        std::vector<Html::Stretch> stretches;
        Html::stretches(page.constData(), page.size(), &stretches);
        QByteArray out;
        qsizetype done = 0;
        for (const Html::Stretch &s : stretches) {
            const bool attribute = s.kind == Html::StretchKind::Attribute;
            // A value under an unlisted name is skipped without moving done, so its bytes are
            // copied unchanged along with the gap before the next stretch that is taken.
            if (attribute
                && !Html::attributeListed(page.constData() + s.nameBegin, s.nameEnd - s.nameBegin,
                                          attributes))
                continue;
            QString text = QString::fromUtf8(page.constData() + s.begin, int(s.end - s.begin));
            // The scope is compared for equality, so each entry has to be exactly one of text or
            // attribute; a combination of both would match neither kind of stretch here.
            for (int i = first; i < last; ++i)
                if (scopes.at(i) == (attribute ? A : T))
                    text.replace(list.at(i).first, list.at(i).second);
            // First the untouched bytes since the last stretch, then the changed text. This relies
            // on the stretches coming in page order without overlap.
            out += page.mid(int(done), int(s.begin - done)) + text.toUtf8();
            done = s.end;
        }
        page = out + page.mid(int(done));
        first = last;
    }
    return page;
}

} // namespace

// Pages of several pieces, pairs that grow, shrink and feed each other, mixed scopes: the
// same as applying each pair to each stretch on its own.
void TestHtml::sameAsStretchByStretch()
{
    // The pairs are chosen to feed each other. With all of them on text, a lone ql goes to qlql,
    // then abl, then ql again, passes the next two pairs unchanged and ends as 青 by the sixth. A
    // pair must not match again inside its own output, or the first would never finish.
    const PairList list = pairs({{"ql", "qlql"},
                                 {"qlq", "ab"},
                                 {"ab", "q"},
                                 {"青岚", "ql青岚"},
                                 {"lq", ""},
                                 {"ql", "青"},
                                 {"q", "&"}});
    // One entry per pair, in order. The rows with zeros put whole-document pairs between scoped
    // ones, which makes the stretches change halfway through the list.
    const QVector<QVector<quint8>> runs = {
        {T, T, T, T, T, T, T}, {A, A, A, A, A, A, A}, {T, A, T, A, T, A, T},
        {T, A, 0, T, A, 0, T}, {0, T, A, T, 0, 0, A},
    };
    QRandomGenerator random(2026);
    for (const QVector<quint8> &scopes : runs) {
        for (const QByteArray &attributes : {QByteArray(), QByteArray("href,alt")}) {
            QByteArray page = siteLikePage(random, 200 * 1024 + random.bounded(50000));
            // With a href list, server blocks from far into the page on: the pieces before
            // the first are read as they are, those after without the blocks.
            for (int k = 0; k < 3 && !attributes.isEmpty(); ++k)
                page.insert(page.indexOf('<', 100 * 1024 + random.bounded(100 * 1024)),
                            k == 1 ? QByteArray("<a href=\"ql<?= \"ql\" ?>ql\">")
                                   : QByteArray("<?php echo 'ql'; ?>"));
            // OwnScope is set on each pair, also where the scope is 0, so that a whole-document
            // pair is marked as such by its own flags and does not lean on those of the run.
            PairFlags own(list.size(), 0);
            for (int i = 0; i < list.size(); ++i)
                own[i] = quint8(PairFlag::OwnScope | scopes.at(i));
            QVector<qint64> counts;
            const QByteArray got = applyScoped(list, 0, attributes, page, &counts,
                                               effectiveFlags(list.size(), 0, own, attributes));
            const QByteArray expected = stretchByStretch(list, scopes, attributes, page);
            QVERIFY2(got == expected, qPrintable(QStringLiteral("scopes %1, attributes %2")
                                                     .arg(scopes.size())
                                                     .arg(QString::fromLatin1(attributes))));
            // Equality alone would also hold if neither side replaced anything; the first keyword
            // has to have been found.
            QVERIFY(counts.at(0) > 0);
        }
    }
    // A reference that an earlier pair wrote is matched through by a later one.
    QCOMPARE(
        applyScoped(pairs({{"x", "&copy;"}, {"©", "C"}}), T | E, QByteArray(), "<p>x &copy;</p>y"),
        QByteArray("<p>C C</p>y"));
}

void TestHtml::pagesInTheirCharsets_data()
{
    QTest::addColumn<QByteArray>("codec");
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("expected");
    const QString bomCrLf = QString::fromUtf8("\xEF\xBB\xBF<p title=\"青岚\">\r\n青岚</p>\r\n");
    // The title holds the keyword as well but is no text, so one match is expected here. The GBK
    // row has two in its text and one in its alt.
    QTest::newRow("UTF-8, BOM and CR LF")
        << QByteArray("UTF-8") << bomCrLf
        << QString::fromUtf8("\xEF\xBB\xBF<p title=\"青岚\">\r\n青山</p>\r\n");
    QTest::newRow("GBK") << QByteArray(
        "GBK") << QString::fromUtf8("<meta charset=\"gbk\"><img alt=\"青岚\"><p>青岚，青岚</p>")
                         << QString::fromUtf8(
                                "<meta charset=\"gbk\"><img alt=\"青岚\"><p>青山，青山</p>");
}

void TestHtml::pagesInTheirCharsets()
{
    QFETCH(QByteArray, codec);
    QFETCH(QString, page);
    QFETCH(QString, expected);
    QTextCodec *textCodec = QTextCodec::codecForName(codec);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A real file is needed, since preview takes a path and reads the page itself, working out the
    // charset from what it finds there.
    const QString path = dir.filePath("page.html");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    const QByteArray bytes = codec == "UTF-8" ? page.toUtf8() : textCodec->fromUnicode(page);
    file.write(bytes);
    file.close();
    DocumentRewriter rewriter;
    QByteArray before;
    QByteArray after;
    StagedDocument info;
    const PairList list = pairs({{"青岚", "青山"}});
    QCOMPARE(rewriter.preview(path, list, &before, &after, &info, effectiveFlags(1, T)),
             DocumentOutcome::Rewritten);
    QCOMPARE(before, bytes);
    // The line ends and the byte-order mark come back as a whole-document run gives them.
    QByteArray wholeBefore;
    QByteArray whole;
    StagedDocument wholeInfo;
    // This pair replaces a keyword with itself, so the result shows how the rewriter treats line
    // ends and the byte-order mark without any change of wording. The two adjustments below take
    // over what it shows, which keeps this test about scope.
    QCOMPARE(
        rewriter.preview(path, pairs({{"青岚，", "青岚，"}}), &wholeBefore, &whole, &wholeInfo),
        DocumentOutcome::Rewritten);
    QString wanted = expected;
    if (!whole.contains('\r'))
        wanted.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    if (!whole.startsWith("\xEF\xBB\xBF"))
        wanted.remove(QChar(0xFEFF));
    // Compared as bytes in the page's own charset, so text written back in another encoding would
    // fail even if it reads the same.
    QCOMPARE(after, codec == "UTF-8" ? wanted.toUtf8() : textCodec->fromUnicode(wanted));
    QCOMPARE(info.counts.toVector(), (QVector<qint64>{codec == "UTF-8" ? 1 : 2}));
}

namespace {

// Pieces of markup, good and broken, that random pages are made of.
QByteArray randomPage(QRandomGenerator &random)
{
    // Several pieces are left open on purpose, such as <!-- or a title without its closing quote.
    // They swallow the pieces after them until something closes them, so the same piece is tested
    // in many contexts.
    static const char *const pieces[] = {
        "text",
        " ",
        "\n",
        "\t",
        "青岚",
        "a&amp;b",
        "&copy",
        "&copy;",
        "&#169;",
        "&#x;",
        "&notin;",
        "&notit;",
        "&#0;",
        "&#x80;",
        "&#1114112;",
        "&",
        "<",
        "</",
        "</>",
        "<3",
        "< b>",
        "<b>",
        "</b>",
        "<br/>",
        "<a/b>",
        "<p class=x>",
        "<p class='x y'>",
        "<p class=\"x\" id=y>",
        "<p a=b=c>",
        "<p a = \"1\"b='2'>",
        "<p =x>",
        "<p a\"b=1>",
        "<P TITLE=Up>",
        "<a href=\"&amp;x&copy=1\">",
        "<a href='&notit;&notin'>",
        "<img alt=\"a\" alt=\"b\">",
        "</p x=1>",
        "<!-- c -->",
        "<!-- c --!>",
        "<!--->",
        "<!-->",
        "<!-- <!-- -->",
        "<!DOCTYPE html>",
        "<?php x ?>",
        "<?= $a[\"'\"] ?>",
        "<% y %>",
        "<!--#echo var=\"x\" -->",
        "<a href=\"<?= $u ?>/ql\">",
        "<![CDATA[x]]>",
        "<!x>",
        "</ x>",
        "<title>",
        "</title>",
        "<textarea>",
        "</textarea>",
        "<style>",
        "</style>",
        "<script>",
        "</script>",
        "</script >",
        "<!--",
        "-->",
        "<script>",
        "<xmp>",
        "</xmp>",
        "<p title=\"unclosed",
        "<a href=x",
        "=",
        "'",
        "\"",
        ">",
        "/",
        "-",
        "--",
        "!",
    };
    const int count = int(sizeof(pieces) / sizeof(pieces[0]));
    QByteArray page;
    // From 5 to 59 pieces, as the upper bound is excluded.
    const int length = random.bounded(5, 60);
    for (int i = 0; i < length; ++i)
        page += pieces[random.bounded(count)];
    // About one page in twenty gets this, and just at its end: whatever follows <plaintext> is
    // text, so in the table it would turn the rest of many pages into a single stretch.
    if (random.bounded(20) == 0)
        page += "<plaintext>a<b>c";
    return page;
}

// Joins the gaps between the blocks, which relies on serverBlocks giving them in page order
// without overlap. It is used on whole pages and also on a single attribute name.
QByteArray withoutServerBlocks(const QByteArray &page)
{
    std::vector<Html::ServerBlock> blocks;
    Html::serverBlocks(page.constData(), page.size(), &blocks);
    QByteArray rest;
    qsizetype from = 0;
    for (const Html::ServerBlock &b : blocks) {
        rest += page.mid(int(from), int(b.begin - from));
        from = b.end;
    }
    return rest + page.mid(int(from));
}

} // namespace

namespace {

bool html5libInstalled()
{
    // A missing interpreter makes waitForFinished return false, and a missing module makes Python
    // exit with a code other than 0. Either way the tests that ask are skipped and do not fail.
    QProcess probe;
    probe.start(QStringLiteral("/usr/bin/python3"), {"-c", "import html5lib"});
    return probe.waitForFinished() && probe.exitCode() == 0;
}

// One JSON line a page from the oracle script, each page read without its server blocks: a
// browser never sees them.
QList<QByteArray> html5libLines(const char *script, const QVector<QByteArray> &pages)
{
    // The directory and its pages are removed when this function returns, so the script has to be
    // finished by then; the wait below sees to that.
    QTemporaryDir dir;
    QStringList paths;
    for (const QByteArray &page : pages) {
        // Named by index, and passed in the same order, so that line i of the output belongs to
        // page i.
        paths.append(dir.filePath(QStringLiteral("%1.html").arg(paths.size())));
        QFile file(paths.last());
        if (!file.open(QIODevice::WriteOnly))
            return {};
        file.write(withoutServerBlocks(page));
    }
    QProcess oracle;
    oracle.start(QStringLiteral("/usr/bin/python3"),
                 QStringList{QString::fromUtf8(script)} + paths);
    // On a timeout or an error the list is empty, which the callers notice by comparing its size
    // with the number of pages.
    if (!oracle.waitForFinished(120000) || oracle.exitCode() != 0)
        return {};
    // Trimmed first because the newline after the last line would otherwise add an empty entry:
    // two lines would split into three.
    return oracle.readAllStandardOutput().trimmed().split('\n');
}

// Where the text and the values the program finds in the page differ from html5lib's line
// for it; empty when they agree.
QByteArray differenceFromHtml5lib(const QByteArray &page, const QByteArray &line)
{
    std::vector<Html::Stretch> found;
    Html::stretches(page.constData(), page.size(), &found);
    QByteArray text;
    QJsonArray attributes;
    for (size_t k = 0; k < found.size(); ++k) {
        const Html::Stretch &s = found[k];
        const char *from = page.constData() + s.begin;
        // References are not decoded in this kind of stretch, so its bytes are compared as they
        // stand.
        if (s.kind == Html::StretchKind::PlainText) {
            text.append(from, int(s.end - s.begin));
        } else if (s.kind == Html::StretchKind::Text) {
            // The flag tells text from attribute values, which HTML decodes differently: &copy=1
            // becomes a © followed by =1 in text, but stays as typed in a value.
            Html::decodeReferences(from, s.end - s.begin, false, &text);
        } else {
            // The pieces of a value that server blocks cut, as one value.
            QByteArray raw(from, int(s.end - s.begin));
            // Pieces with the same nameBegin belong to one attribute, since that offset is where
            // its name starts in the page. They are joined raw and decoded afterwards, so a
            // reference is read as html5lib reads it in the page without blocks.
            while (k + 1 < found.size() && found[k + 1].nameBegin == s.nameBegin
                   && found[k + 1].kind == Html::StretchKind::Attribute) {
                ++k;
                raw += page.mid(int(found[k].begin), int(found[k].end - found[k].begin));
            }
            QByteArray value;
            Html::decodeReferences(raw.constData(), raw.size(), true, &value);
            if (value.isEmpty())
                continue;
            // The name is put in lower case and freed of server blocks to match html5lib, which
            // lowers names and was given the page without them. Order counts as well, as the
            // arrays are compared element by element.
            attributes.append(
                QJsonArray{QString::fromUtf8(withoutServerBlocks(
                               page.mid(int(s.nameBegin), int(s.nameEnd - s.nameBegin)).toLower())),
                           QString::fromUtf8(value)});
        }
    }
    const QJsonObject expected = QJsonDocument::fromJson(line).object();
    // Empty values are left out on both sides: html5lib lists an attribute without a value as
    // empty too, which has no stretch.
    QJsonArray expectedAttributes;
    for (const QJsonValue &a : expected.value("attributes").toArray())
        if (!a.toArray().at(1).toString().isEmpty())
            expectedAttributes.append(a);
    // Text is checked before attributes, so where both differ just the text is reported.
    if (QString::fromUtf8(text) != expected.value("text").toString())
        return "\n mine:   " + text + "\n theirs: " + expected.value("text").toString().toUtf8();
    if (attributes != expectedAttributes)
        return "\n mine:   " + QJsonDocument(attributes).toJson(QJsonDocument::Compact)
               + "\n theirs: " + QJsonDocument(expectedAttributes).toJson(QJsonDocument::Compact);
    return QByteArray();
}

} // namespace

// The bytes the program takes as text and as attribute values are those a reference HTML5
// parser reports, on pages of random, often broken, markup.
void TestHtml::sameStretchesAsHtml5lib()
{
    if (!html5libInstalled())
        QSKIP("html5lib (Debian's python3-html5lib) is not installed");
    QRandomGenerator random(22);
    QVector<QByteArray> pages;
    for (int i = 0; i < 400; ++i)
        pages.append(randomPage(random));
    const QList<QByteArray> lines = html5libLines(HTML5LIB_ORACLE, pages);
    // Must come before the loop: a failed script gives an empty list, and lines.at(i) needs an
    // entry for each page.
    QCOMPARE(lines.size(), pages.size());
    for (int i = 0; i < pages.size(); ++i) {
        const QByteArray difference = differenceFromHtml5lib(pages.at(i), lines.at(i));
        QVERIFY2(difference.isEmpty(),
                 ("page " + QByteArray::number(i) + ": " + pages.at(i) + difference).constData());
    }
}

namespace {

// One probe, used twice: foreignContent checks the replacement, and foreignContentAsHtml5lib
// checks the same page against the parser where oracle is set.
struct ForeignRow
{
    const char *name;
    QByteArray page;
    const char *keyword;
    quint8 run;
    QByteArray expected;
    bool oracle; // html5lib builds the same tree (it predates the </br> and </p> rules)
};

// Probes of what is HTML and what foreign: a <textarea> taken by HTML's rules holds the text
// "<i>ql"; in foreign content it is an element, and the <i> after it a tag.
QVector<ForeignRow> foreignRows()
{
    QVector<ForeignRow> rows;
    const QByteArray probe = "<textarea><i>ql</textarea>";
    const QByteArray replaced = "<textarea>X</textarea>";
    // Where HTML's rules apply after before, the <textarea> holds "<i>ql" as text and the keyword
    // is found in full.
    const auto html = [&](const char *name, const QByteArray &before, bool oracle = true) {
        rows.append({name, before + probe, "<i>ql", PairFlag::Text, before + replaced, oracle});
    };
    // In foreign content <i> is a tag, so the keyword would have to span markup. Nothing matches,
    // and the expected page is the page itself.
    const auto foreign = [&](const char *name, const QByteArray &before) {
        rows.append({name, before + probe, "<i>ql", PairFlag::Text, before + probe, true});
    };
    // Each of these start tags closes the open SVG elements and returns the parser to HTML, so the
    // probe behind it is read by HTML's rules although no </svg> was seen.
    for (const char *tag :
         {"b",      "big",  "blockquote", "body",  "br",   "center", "code",    "dd",   "div",
          "dl",     "dt",   "em",         "embed", "h1",   "h2",     "h3",      "h4",   "h5",
          "h6",     "head", "hr",         "i",     "img",  "li",     "listing", "menu", "meta",
          "nobr",   "ol",   "p",          "pre",   "ruby", "s",      "small",   "span", "strong",
          "strike", "sub",  "sup",        "table", "tt",   "u",      "ul",      "var"}) {
        rows.append({tag, "<svg><" + QByteArray(tag) + '>' + probe, "<i>ql", PairFlag::Text,
                     "<svg><" + QByteArray(tag) + '>' + replaced, true});
    }
    // <font> leaves foreign content just when it has a color, face or size attribute, whatever the
    // case of its name. The two foreign rows below show it without any and with a different one.
    html("font with color", "<svg><font color=red>");
    html("font with face, in MathML", "<math><font FACE=x>");
    html("font with size", "<svg><g><font size=2>");
    foreign("font alone", "<svg><font>");
    foreign("font with another attribute", "<svg><font class=x>");
    foreign("another tag", "<svg><g>");
    foreign("MathML", "<math><mrow>");
    html("</p>", "<svg><g></p>", false);
    html("</br>", "<math><mrow></br>", false);
    // From here on come elements inside which HTML's rules hold although they are SVG or MathML
    // themselves, so the probe is HTML without the outer element being closed.
    html("foreignObject", "<svg><foreignObject>");
    html("desc", "<svg><desc>");
    html("title in SVG", "<svg><title>");
    html("mi", "<math><mi>");
    html("mo", "<math><mo>");
    html("mn", "<math><mn>");
    html("ms", "<math><ms>");
    html("mtext", "<math><mtext>");
    // This element holds HTML just for two values of encoding, compared without regard to case.
    // The two foreign rows after these have no encoding and text/xml.
    html("annotation-xml as HTML", "<math><annotation-xml encoding=\"text/html\">");
    html("annotation-xml as XHTML", "<math><annotation-xml encoding='Application/XHTML+XML'>");
    foreign("annotation-xml", "<math><annotation-xml>");
    foreign("annotation-xml of another encoding", "<math><annotation-xml encoding=text/xml>");
    // An exception within the exception: <mi> takes HTML inside, but <mglyph> directly in it is
    // still MathML, and so is what it contains.
    foreign("mglyph in mi", "<math><mi><mglyph>");
    html("SVG in annotation-xml, then foreignObject", "<math><annotation-xml><svg><foreignObject>");
    foreign("SVG in HTML in foreignObject", "<svg><foreignObject><p><svg>");
    // Closing the inner SVG goes back to the foreignObject around it and not to the SVG outside,
    // so the scanner has to remember the elements it is in, not just a yes or no.
    html("back in foreignObject after an SVG", "<svg><foreignObject><svg></svg>");
    foreign("foreignObject closed", "<svg><foreignObject></foreignObject>");
    html("svg closed", "<svg></svg>");
    html("svg closed from inside", "<svg><g><a></SVG>");
    html("math closed", "<math><mi></math>");
    // The self-closing tag ends itself alone and leaves the outer <svg> open. In the next row
    // there is no outer one, so HTML goes on.
    foreign("svg self-closing in svg", "<svg><svg/>");
    html("svg self-closing", "<svg/>");
    rows.append({"script and style in SVG and MathML",
                 "<svg><script>ql</script><style>ql</style><text>ql</text></svg>"
                 "<math><script>ql</script>ql</math>",
                 "ql", PairFlag::Text,
                 "<svg><script>ql</script><style>ql</style><text>X</text></svg>"
                 "<math><script>ql</script>X</math>",
                 true});
    // <p> leaves the SVG, so the script after it follows HTML's rules and its "a<b" is code. Read
    // as foreign content, <b would open a tag.
    rows.append({"a script after a breakout is a script", "<svg><p>ql<script>if (a<b) ql</script>",
                 "ql", PairFlag::Text, "<svg><p>X<script>if (a<b) ql</script>", true});
    // A page built on a frameset has no body, so its text is dropped and stays as it is, also
    // after </frameset>. Attribute values still count, as the next row shows.
    rows.append({"frameset", "<frameset><frame src=ql>ql<script>ql</script></frameset>ql", "ql",
                 PairFlag::Text, "<frameset><frame src=ql>ql<script>ql</script></frameset>ql",
                 true});
    rows.append({"frameset, its values", "<frameset><frame src=ql>ql</frameset>ql", "ql",
                 PairFlag::Attribute, "<frameset><frame src=X>ql</frameset>ql", true});
    rows.append({"frameset after a title and a div", "<title>ql</title><div><frameset>ql", "ql",
                 PairFlag::Text, "<title>X</title><div><frameset>ql", true});
    // Each of these starts settles that the page has a body, and a <frameset> after it is ignored,
    // so the ql behind it is ordinary text.
    for (const char *before : {"<p>a</p>", "<body>", "<img>", "<svg></svg>x"})
        rows.append({"frameset ignored", before + QByteArray("<frameset>ql"), "ql", PairFlag::Text,
                     before + QByteArray("<frameset>X"), true});
    // ^$ matches an empty value between quotes, where X can be put. data-x has no value, and id=
    // has no quotes to mark a place, so both stay. The row is kept from html5lib, since
    // differenceFromHtml5lib leaves empty values out.
    rows.append({"empty values", "<a href=\"\" title='' alt=x data-x id=>", "^$",
                 quint8(PairFlag::Attribute | PairFlag::Regex),
                 "<a href=\"X\" title='X' alt=x data-x id=>", false});
    rows.append({"empty values in SVG, the first of a name",
                 "<svg><a href=\"\" HREF=\"\"><g title=''></g></a></svg>", "^$",
                 quint8(PairFlag::Attribute | PairFlag::Regex),
                 "<svg><a href=\"X\" HREF=\"\"><g title='X'></g></a></svg>", false});
    return rows;
}

} // namespace

void TestHtml::foreignContent_data()
{
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<int>("run");
    QTest::addColumn<QByteArray>("expected");
    for (const ForeignRow &row : foreignRows())
        QTest::newRow(row.name) << row.page << QString::fromUtf8(row.keyword) << int(row.run)
                                << row.expected;
}

void TestHtml::foreignContent()
{
    QFETCH(QByteArray, page);
    QFETCH(QString, keyword);
    QFETCH(int, run);
    QFETCH(QByteArray, expected);
    QCOMPARE(
        applyScoped({qMakePair(keyword, QStringLiteral("X"))}, quint8(run), QByteArray(), page),
        expected);
    QCOMPARE(piecedStretches(page), wholeStretches(page));
}

// The probes' text and values are those of the tree html5lib's parser builds.
void TestHtml::foreignContentAsHtml5lib()
{
    if (!html5libInstalled())
        QSKIP("html5lib (Debian's python3-html5lib) is not installed");
    // Kept in step with pages, so that index i names the right row in a failure once the rows
    // without an oracle are left out.
    QVector<ForeignRow> rows;
    QVector<QByteArray> pages;
    for (const ForeignRow &row : foreignRows()) {
        if (row.oracle) {
            rows.append(row);
            pages.append(row.page);
        }
    }
    const QList<QByteArray> lines = html5libLines(HTML5LIB_TREE_ORACLE, pages);
    QCOMPARE(lines.size(), pages.size());
    for (int i = 0; i < pages.size(); ++i) {
        const QByteArray difference = differenceFromHtml5lib(pages.at(i), lines.at(i));
        QVERIFY2(difference.isEmpty(),
                 (QByteArray(rows.at(i).name) + ": " + pages.at(i) + difference).constData());
    }
}

// A tag of a hundred thousand attributes, each name twice: the first of each keeps its value
// (bench_scope times it).
void TestHtml::manyAttributes()
{
    const int names = 50000;
    QByteArray page = "<p";
    QByteArray expected = "<p";
    // The second round writes the same names with a capital A. Names are compared without regard
    // to case, so A0 repeats a0 and its value stays ql.
    for (int twice = 0; twice < 2; ++twice) {
        for (int i = 0; i < names; ++i) {
            const QByteArray name = (twice ? " A" : " a") + QByteArray::number(i);
            page += name + "=\"ql\"";
            expected += name + (twice ? "=\"ql\"" : "=\"X\"");
        }
    }
    page += ">ql";
    expected += ">ql";
    QVector<qint64> counts;
    QCOMPARE(applyScoped(pairs({{"ql", "X"}}), PairFlag::Attribute, QByteArray(), page, &counts),
             expected);
    // 50,000 and not 100,000: the repeated attributes are not counted, and neither is the ql in
    // the text, which is out of scope.
    QCOMPARE(counts, (QVector<qint64>{names}));
}

// Foreign content 50,000 elements deep, then as many end tags that close nothing: the text
// after them is found as before (bench_scope times it).
void TestHtml::deepForeignContent()
{
    // The first probe sits inside the open <g> elements and is foreign. Then 49,999 of the 50,000
    // are closed, so </svg> has to close the last <g> along with itself before the second probe is
    // HTML.
    const QByteArray page = "<svg>" + QByteArray("<g>").repeated(50000)
                            + QByteArray("</x>").repeated(50000) + "<textarea><i>ql</textarea>"
                            + QByteArray("</g>").repeated(49999)
                            + "</svg><textarea><i>ql</textarea>";
    // The probe is 26 bytes long: 10 for <textarea>, 5 for <i>ql and 11 for </textarea>. Just the
    // last one is expected to change.
    QCOMPARE(applyScoped(pairs({{"<i>ql", "X"}}), PairFlag::Text, QByteArray(), page),
             QByteArray(page).replace(page.size() - 26, 26, "<textarea>X</textarea>"));
}

void TestHtml::attributeNamesAsTyped_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("list"); // empty when refused
    QTest::addColumn<QString>("bad");

    // Both kinds of comma and plain spaces part the names. The list comes back in lower case with
    // ASCII commas, the form that the attributes argument of the scoped runs takes.
    QTest::newRow("commas, Chinese commas, spaces")
        << QString("HREF，title, alt data-x") << QByteArray("href,title,alt,data-x") << QString();
    // One bad name refuses the whole list, and the name is reported in full, not just the
    // character that is wrong in it.
    QTest::newRow("a quote") << QString("title a\"b") << QByteArray() << QString("a\"b");
    // Found by the job-file fuzzer: the list written back ended at the NUL.
    QTest::newRow("a NUL") << QString("alt ti") + QChar(0) + "tle" << QByteArray()
                           << QString("ti") + QChar(0) + "tle";
}

void TestHtml::attributeNamesAsTyped()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, list);
    QFETCH(QString, bad);
    QByteArray read;
    QString named;

    QCOMPARE(Html::attributeList(text, &read, &named), bad.isEmpty());

    // For an accepted list bad is empty, so this also checks that no name is reported on success.
    QCOMPARE(named, bad);
    // After a refusal the contents of read are not checked, so a caller must go by the return
    // value.
    if (bad.isEmpty())
        QCOMPARE(read, list);
}

QTEST_MAIN(TestHtml)
#include "tst_html.moc"
