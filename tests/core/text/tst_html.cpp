// Tests of pairs kept to a scope of the page: which bytes are text and attribute values,
// character references, pages in their charsets, and the stretches against html5lib.
#include "rewrite/document.h"
#include "text/engine.h"
#include "text/html.h"

#include "pairs.h"
#include "sinks.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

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
    void attributeNamesAsTyped_data();
    void attributeNamesAsTyped();
};

namespace {

const quint8 T = PairFlag::Text;
const quint8 A = PairFlag::Attribute;
const quint8 E = PairFlag::Entities;

QByteArray apply(const PairList &list, quint8 run, const QByteArray &attributes,
                 const QByteArray &page, QVector<qint64> *counts = nullptr,
                 const PairFlags &given = PairFlags())
{
    const PairFlags flags
        = given.isEmpty() ? effectiveFlags(list.size(), run, {}, attributes) : given;
    Replace::Engine engine(list, flags);
    CollectingSink sink;
    if (!engine.run(page.constData(), page.size(), sink))
        return "(refused)";
    if (counts)
        *counts = engine.counts();
    return sink.bytes;
}

} // namespace

void TestHtml::scopes_data()
{
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<int>("run");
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
    QTest::newRow("attribute names and quotes stay")
        << QByteArray("<a href=\"href\" HREF='x' data-href=href>") << "href" << int(A)
        << QByteArray("href") << QByteArray("<a href=\"X\" HREF='x' data-href=href>");
    QTest::newRow("repeated attribute and end tag's")
        << QByteArray("<a t=ql t=ql>ql</a t=ql>") << "ql" << int(A) << QByteArray()
        << QByteArray("<a t=X t=ql>ql</a t=ql>");
    QTest::newRow("comment") << QByteArray("<!-- ql --> ql <!-- ql --!> ql <!--> ql") << "ql"
                             << int(T) << QByteArray()
                             << QByteArray("<!-- ql --> X <!-- ql --!> X <!--> X");
    QTest::newRow("script and style")
        << QByteArray("<script>var ql = \"</p>ql\";</script><style>.ql{}</style>ql") << "ql"
        << int(T) << QByteArray()
        << QByteArray("<script>var ql = \"</p>ql\";</script><style>.ql{}</style>X");
    QTest::newRow("script ends only at </script")
        << QByteArray("<script>a</scriptx>ql</SCRIPT >ql") << "ql" << int(T) << QByteArray()
        << QByteArray("<script>a</scriptx>ql</SCRIPT >X");
    QTest::newRow("escaped script")
        << QByteArray("<script><!--<script>ql</script>ql--></script>ql") << "ql" << int(T)
        << QByteArray() << QByteArray("<script><!--<script>ql</script>ql--></script>X");
    QTest::newRow("title and textarea")
        << QByteArray("<title>ql <b>ql</b></title><textarea>ql</textarea>") << "ql" << int(T)
        << QByteArray() << QByteArray("<title>X <b>X</b></title><textarea>X</textarea>");
    QTest::newRow("split by a tag") << QByteArray("<b>x</b>y x</b>y") << "x</b>y" << int(T)
                                    << QByteArray() << QByteArray("<b>x</b>y x</b>y");
    QTest::newRow("a hit from outside reaches into the text")
        << QByteArray("<b>a>a>a") << ">a>a" << int(T) << QByteArray() << QByteArray("<b>aX");
    QTest::newRow("split by a tag, whole document")
        << QByteArray("<b>x</b>y") << "x</b>y" << 0 << QByteArray() << QByteArray("<b>X");
    QTest::newRow("beside an unclosed tag") << QByteArray("ql <a href=\"ql") << "ql" << int(T | A)
                                            << QByteArray() << QByteArray("X <a href=\"ql");
    QTest::newRow("stray <") << QByteArray("1 < ql <3 ql</ ql> ql") << "ql" << int(T)
                             << QByteArray() << QByteArray("1 < X <3 X</ ql> X");
    QTest::newRow("doctype, bogus comments, CDATA")
        << QByteArray("<!DOCTYPE ql><?ql?><!ql><![CDATA[ql]]>ql") << "ql" << int(T) << QByteArray()
        << QByteArray("<!DOCTYPE ql><?ql?><!ql><![CDATA[ql]]>X");
    QTest::newRow("CDATA in svg") << QByteArray("<svg><![CDATA[ql>ql]]>ql</svg>") << "ql" << int(T)
                                  << QByteArray() << QByteArray("<svg><![CDATA[ql>ql]]>X</svg>");
    QTest::newRow("plaintext") << QByteArray("<plaintext>ql</plaintext><b class=ql>") << "ql"
                               << int(T) << QByteArray()
                               << QByteArray("<plaintext>X</plaintext><b class=X>");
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
    QTest::newRow("references on")
        << QByteArray("<p>&copy; 2019 &#169; 2019 &#xa9 2019</p>") << "© 2019" << int(T | E)
        << QByteArray() << QByteArray("<p>X X X</p>");
    QTest::newRow("references around stay")
        << QByteArray("&lt;ql&gt; &lt;ql&gt;") << "<ql" << int(T | E) << QByteArray()
        << QByteArray("X&gt; X&gt;");
    QTest::newRow("nbsp") << QByteArray("a&nbsp;ql") << QString::fromUtf8("\u00a0ql") << int(T | E)
                          << QByteArray() << QByteArray("aX");
    QTest::newRow("part of a reference does not match")
        << QByteArray("&NotEqualTilde;") << QString::fromUtf8("\u2242") << int(T | E)
        << QByteArray() << QByteArray("&NotEqualTilde;");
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
    QCOMPARE(apply(list, quint8(run), attributes, page), expected);
    // Chunk ends everywhere change nothing.
    const PairFlags flags = effectiveFlags(1, quint8(run), {}, attributes);
    Replace::Engine small(list, flags);
    small.setChunkBytes(1);
    CollectingSink sink;
    QVERIFY(small.run(page.constData(), page.size(), sink));
    QCOMPARE(sink.bytes, expected);
}

// Each pair sees the page as the pairs before it left it, and counts its own matches.
void TestHtml::scopedAndWholePairsInOrder()
{
    const QByteArray page = "<a href=\"qinglan.png\">qinglan</a><!-- qinglan -->";
    const PairList list = pairs({{"qinglan", "青岚"}, {"青岚", "QL"}, {"png", "jpg"}});
    PairFlags own(3, 0);
    own[0] = PairFlag::OwnScope | T;
    own[2] = PairFlag::OwnScope | A;
    const PairFlags flags = effectiveFlags(3, 0, own);
    Replace::Engine engine(list, flags);
    CollectingSink sink;
    QVERIFY(engine.run(page.constData(), page.size(), sink));
    QCOMPARE(sink.bytes, QByteArray("<a href=\"qinglan.jpg\">QL</a><!-- qinglan -->"));
    QCOMPARE(engine.counts(), (QVector<qint64>{1, 1, 1}));
    QVERIFY(engine.changed());
}

namespace {

// A page of site-like markup with the keywords of sameAsStretchByStretch next to tags,
// quotes, comments and scripts.
QByteArray siteLikePage(QRandomGenerator &random, qsizetype size)
{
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
    while (page.size() < size)
        page += pieces[random.bounded(count)];
    return page;
}

// What the pairs do applied one stretch at a time, the stretches found again before each
// run of consecutive pairs with a scope.
QByteArray stretchByStretch(const PairList &list, const QVector<quint8> &scopes,
                            const QByteArray &attributes, QByteArray page)
{
    for (int first = 0; first < list.size();) {
        int last = first + 1;
        while (last < list.size() && (scopes.at(last) != 0) == (scopes.at(first) != 0))
            ++last;
        if (scopes.at(first) == 0) {
            for (int i = first; i < last; ++i)
                page
                    = QString::fromUtf8(page).replace(list.at(i).first, list.at(i).second).toUtf8();
            first = last;
            continue;
        }
        std::vector<Html::Stretch> stretches;
        Html::stretches(page.constData(), page.size(), &stretches);
        QByteArray out;
        qsizetype done = 0;
        for (const Html::Stretch &s : stretches) {
            const bool attribute = s.kind == Html::StretchKind::Attribute;
            if (attribute
                && !Html::attributeListed(page.constData() + s.nameBegin, s.nameEnd - s.nameBegin,
                                          attributes))
                continue;
            QString text = QString::fromUtf8(page.constData() + s.begin, int(s.end - s.begin));
            for (int i = first; i < last; ++i)
                if (scopes.at(i) == (attribute ? A : T))
                    text.replace(list.at(i).first, list.at(i).second);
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
    const PairList list = pairs({{"ql", "qlql"},
                                 {"qlq", "ab"},
                                 {"ab", "q"},
                                 {"青岚", "ql青岚"},
                                 {"lq", ""},
                                 {"ql", "青"},
                                 {"q", "&"}});
    const QVector<QVector<quint8>> runs = {
        {T, T, T, T, T, T, T}, {A, A, A, A, A, A, A}, {T, A, T, A, T, A, T},
        {T, A, 0, T, A, 0, T}, {0, T, A, T, 0, 0, A},
    };
    QRandomGenerator random(2026);
    for (const QVector<quint8> &scopes : runs) {
        for (const QByteArray &attributes : {QByteArray(), QByteArray("href,alt")}) {
            const QByteArray page = siteLikePage(random, 200 * 1024 + random.bounded(50000));
            PairFlags own(list.size(), 0);
            for (int i = 0; i < list.size(); ++i)
                own[i] = quint8(PairFlag::OwnScope | scopes.at(i));
            QVector<qint64> counts;
            const QByteArray got = apply(list, 0, attributes, page, &counts,
                                         effectiveFlags(list.size(), 0, own, attributes));
            const QByteArray expected = stretchByStretch(list, scopes, attributes, page);
            QVERIFY2(got == expected, qPrintable(QStringLiteral("scopes %1, attributes %2")
                                                     .arg(scopes.size())
                                                     .arg(QString::fromLatin1(attributes))));
            QVERIFY(counts.at(0) > 0);
        }
    }
    // A reference that an earlier pair wrote is matched through by a later one.
    QCOMPARE(apply(pairs({{"x", "&copy;"}, {"©", "C"}}), T | E, QByteArray(), "<p>x &copy;</p>y"),
             QByteArray("<p>C C</p>y"));
}

void TestHtml::pagesInTheirCharsets_data()
{
    QTest::addColumn<QByteArray>("codec");
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("expected");
    const QString bomCrLf = QString::fromUtf8("\xEF\xBB\xBF<p title=\"青岚\">\r\n青岚</p>\r\n");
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
    QCOMPARE(
        rewriter.preview(path, pairs({{"青岚，", "青岚，"}}), &wholeBefore, &whole, &wholeInfo),
        DocumentOutcome::Rewritten);
    QString wanted = expected;
    if (!whole.contains('\r'))
        wanted.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    if (!whole.startsWith("\xEF\xBB\xBF"))
        wanted.remove(QChar(0xFEFF));
    QCOMPARE(after, codec == "UTF-8" ? wanted.toUtf8() : textCodec->fromUnicode(wanted));
    QCOMPARE(info.counts.toVector(), (QVector<qint64>{codec == "UTF-8" ? 1 : 2}));
}

namespace {

// Pieces of markup, good and broken, that random pages are made of.
QByteArray randomPage(QRandomGenerator &random)
{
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
    const int length = random.bounded(5, 60);
    for (int i = 0; i < length; ++i)
        page += pieces[random.bounded(count)];
    if (random.bounded(20) == 0)
        page += "<plaintext>a<b>c";
    return page;
}

} // namespace

// The bytes the program takes as text and as attribute values are those a reference HTML5
// parser reports, on pages of random, often broken, markup.
void TestHtml::sameStretchesAsHtml5lib()
{
    const QString python = QStringLiteral("/usr/bin/python3");
    QProcess probe;
    probe.start(python, {"-c", "import html5lib"});
    if (!probe.waitForFinished() || probe.exitCode() != 0)
        QSKIP("html5lib (Debian's python3-html5lib) is not installed");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QRandomGenerator random(22);
    QStringList paths;
    QVector<QByteArray> pages;
    for (int i = 0; i < 400; ++i) {
        pages.append(randomPage(random));
        paths.append(dir.filePath(QStringLiteral("%1.html").arg(i)));
        QFile file(paths.last());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(pages.last());
    }
    QProcess oracle;
    oracle.start(python, QStringList{QStringLiteral(HTML5LIB_ORACLE)} + paths);
    QVERIFY(oracle.waitForFinished(120000));
    QCOMPARE(oracle.exitCode(), 0);
    const QList<QByteArray> lines = oracle.readAllStandardOutput().trimmed().split('\n');
    QCOMPARE(lines.size(), pages.size());
    for (int i = 0; i < pages.size(); ++i) {
        const QByteArray &page = pages.at(i);
        std::vector<Html::Stretch> found;
        Html::stretches(page.constData(), page.size(), &found);
        QByteArray text;
        QJsonArray attributes;
        for (const Html::Stretch &s : found) {
            const char *from = page.constData() + s.begin;
            if (s.kind == Html::StretchKind::PlainText) {
                text.append(from, int(s.end - s.begin));
            } else if (s.kind == Html::StretchKind::Text) {
                Html::decodeReferences(from, s.end - s.begin, false, &text);
            } else {
                QByteArray value;
                Html::decodeReferences(from, s.end - s.begin, true, &value);
                attributes.append(QJsonArray{
                    QString::fromUtf8(
                        page.mid(int(s.nameBegin), int(s.nameEnd - s.nameBegin)).toLower()),
                    QString::fromUtf8(value)});
            }
        }
        const QJsonObject expected = QJsonDocument::fromJson(lines.at(i)).object();
        // Empty values are no stretch; html5lib lists them.
        QJsonArray expectedAttributes;
        for (const QJsonValue &a : expected.value("attributes").toArray())
            if (!a.toArray().at(1).toString().isEmpty())
                expectedAttributes.append(a);
        const QByteArray context = "page " + QByteArray::number(i) + ": " + page;
        QVERIFY2(QString::fromUtf8(text) == expected.value("text").toString(),
                 (context + "\n mine:   " + text
                  + "\n theirs: " + expected.value("text").toString().toUtf8())
                     .constData());
        QVERIFY2(
            attributes == expectedAttributes,
            (context + "\n mine:   " + QJsonDocument(attributes).toJson(QJsonDocument::Compact)
             + "\n theirs: " + QJsonDocument(expectedAttributes).toJson(QJsonDocument::Compact))
                .constData());
    }
}

void TestHtml::attributeNamesAsTyped_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("list"); // empty when refused
    QTest::addColumn<QString>("bad");

    QTest::newRow("commas, Chinese commas, spaces")
        << QString("HREF，title, alt data-x") << QByteArray("href,title,alt,data-x") << QString();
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

    QCOMPARE(named, bad);
    if (bad.isEmpty())
        QCOMPARE(read, list);
}

QTEST_MAIN(TestHtml)
#include "tst_html.moc"
