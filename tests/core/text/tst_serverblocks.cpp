// Tests of the blocks a server runs on a page (PHP, ASP, JSP, ASP.NET, server-side includes)
// in the scopes: never text nor value, wherever they sit, and the page around them as before.
#include "text/html.h"
#include "text/serverblocks.h"

#include "pairs.h"
#include "scopes.h"

#include <QRandomGenerator>
#include <QtTest>

// Replaces one keyword with X in small pages and checks that the word stays inside server blocks
// while it changes in the text or values around them. Each scopes row gives a page, a keyword, a
// mask and the expected page; scopes() also compares the stretches found piece by piece with those
// found whole. The blocks rows check the raw offsets underneath. The last test builds random pages
// and holds the vector paths to the portable one.
class TestServerBlocks : public QObject
{
    Q_OBJECT

private slots:
    void scopes_data();
    void scopes();
    void blocks_data();
    void blocks();
    void everyVectorPathFindsTheSame();
};

namespace {

const quint8 T = PairFlag::Text;
const quint8 A = PairFlag::Attribute;

} // namespace

// 青岚 → X in a scope; what the server runs keeps its 青岚.
void TestServerBlocks::scopes_data()
{
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<int>("run");
    QTest::addColumn<QByteArray>("expected");
    const QString q = QStringLiteral("青岚");

    // Two rows use this page, one with T and one with 0, so only the mask decides whether the word
    // in the echo changes. The > of -> must not end the block.
    const QByteArray php
        = "<p>青岚</p><?php if ($user->isQinglan()) { echo \"青岚\"; } ?><p>青岚</p>";
    QTest::newRow("PHP with ->, text")
        << php << q << int(T)
        << QByteArray("<p>X</p><?php if ($user->isQinglan()) { echo \"青岚\"; } ?><p>X</p>");
    QTest::newRow("PHP with ->, values")
        << QByteArray("<a title=\"青岚\"><?php if ($a->b) { echo '<a title=\"青岚\">'; } ?>") << q
        << int(A)
        << QByteArray("<a title=\"X\"><?php if ($a->b) { echo '<a title=\"青岚\">'; } ?>");
    QTest::newRow("PHP, whole document replaces inside")
        << php << q << 0
        << QByteArray("<p>X</p><?php if ($user->isQinglan()) { echo \"X\"; } ?><p>X</p>");
    // In the page the strings hold \' and \", so the quote after the backslash does not close
    // them. Ending either string there would let the next quote open a new one and shift where ?>
    // counts.
    QTest::newRow("?> in strings and a block comment")
        << QByteArray("<?php $a = '?>青岚\\''; $b = \"?>\\\"青岚\"; /* ?> 青岚 */ ?>青岚") << q
        << int(T) << QByteArray("<?php $a = '?>青岚\\''; $b = \"?>\\\"青岚\"; /* ?> 青岚 */ ?>X");
    QTest::newRow("a line comment ends at ?>, its quote opens nothing")
        << QByteArray("<?php // don't ?>青岚<?php # it's ?>青岚") << q << int(T)
        << QByteArray("<?php // don't ?>X<?php # it's ?>X");
    // Were the comment to run past the newline, the ?> inside the string would end the block and
    // the word after it would turn into X. The opener is matched in upper case too.
    QTest::newRow("a line comment ends at the line's end")
        << QByteArray("<?PHP // x\n$a = '?>青岚'; ?>青岚") << q << int(T)
        << QByteArray("<?PHP // x\n$a = '?>青岚'; ?>X");
    // The lone quote in the heredoc opens no string, and the ?> in either body ends nothing. The
    // closing N is indented and still closes the nowdoc, so only the last ?> ends the block.
    QTest::newRow("heredoc and nowdoc")
        << QByteArray("<?php echo <<<EOT\n\"?>青岚\nEOT;\necho <<<'N'\n?>\n  N;\n?>青岚") << q
        << int(T) << QByteArray("<?php echo <<<EOT\n\"?>青岚\nEOT;\necho <<<'N'\n?>\n  N;\n?>X");
    QTest::newRow("<?=") << QByteArray("<p><?= \"青岚\" ?>青岚</p>") << q << int(T)
                         << QByteArray("<p><?= \"青岚\" ?>X</p>");
    // <? 青岚 > and <?phpx 青岚> end at their first >, as markup would, so the word after each is
    // text. The x after php is enough to make it another name.
    QTest::newRow("<?xml and <? are no PHP")
        << QByteArray("<?xml version=\"1.0\"?>青岚<? 青岚 >青岚<?phpx 青岚>青岚") << q << int(T)
        << QByteArray("<?xml version=\"1.0\"?>X<? 青岚 >X<?phpx 青岚>X");
    QTest::newRow("ASP") << QByteArray("<% Response.Write(\"青岚\") %>青岚") << q << int(T)
                         << QByteArray("<% Response.Write(\"青岚\") %>X");
    // The servers end a block at the first %>, in a string too: what follows is the page's.
    QTest::newRow("ASP ends at the first %>")
        << QByteArray("<% s = \"%>青岚\" %>") << q << int(T) << QByteArray("<% s = \"%>X\" %>");
    // The comment ends at --%> and not at the %> inside it. Five blocks stand side by side, and
    // only the word after the last is text.
    QTest::newRow("JSP directive, comment, expression")
        << QByteArray("<%@ page contentType=\"text/html;charset=UTF-8\" %><%-- 青岚 %> 青岚 --%>"
                      "<%= \"青岚\" %><%# 青岚 %><%: 青岚 %>青岚")
        << q << int(T)
        << QByteArray("<%@ page contentType=\"text/html;charset=UTF-8\" %><%-- 青岚 %> 青岚 --%>"
                      "<%= \"青岚\" %><%# 青岚 %><%: 青岚 %>X");
    QTest::newRow("server-side include")
        << QByteArray("<!--#include virtual=\"/青岚.html\" -->青岚<!-- 青岚 -->") << q << int(T)
        << QByteArray("<!--#include virtual=\"/青岚.html\" -->X<!-- 青岚 -->");
    // The last value has no quotes: the > of its block's ?> must not end the tag, or the second
    // half of alt would be lost as a value.
    QTest::newRow("blocks in values")
        << QByteArray(
               "<a href=\"<?= $url ?>/青岚\" title='青岚<%= t %>青岚' alt=青岚<?=1?>青岚>青岚")
        << q << int(A)
        << QByteArray("<a href=\"<?= $url ?>/X\" title='X<%= t %>X' alt=X<?=1?>X>青岚");
    QTest::newRow("a block's quotes do not end the value")
        << QByteArray("<a href=\"<?= $a[\"青岚\"] ?>青岚\" title=\"<!--#echo var=\"青岚\" "
                      "-->青岚\">青岚</a>")
        << q << int(A)
        << QByteArray(
               "<a href=\"<?= $a[\"青岚\"] ?>X\" title=\"<!--#echo var=\"青岚\" -->X\">青岚</a>");
    QTest::newRow("a block's quotes do not end the value, text")
        << QByteArray("<a href=\"<?= $a[\"青岚\"] ?>\">青岚</a>") << q << int(T)
        << QByteArray("<a href=\"<?= $a[\"青岚\"] ?>\">X</a>");
    // ^$ matches an empty value only. The title is empty and becomes X; the href and alt hold
    // nothing but blocks, and must not look empty once the blocks are left out.
    QTest::newRow("a value that is a block is not empty")
        << QByteArray("<a href=\"<?= $u ?>\" title=\"\" alt='<% a %><% b %>'>") << "^$"
        << int(A | PairFlag::Regex)
        << QByteArray("<a href=\"<?= $u ?>\" title=\"X\" alt='<% a %><% b %>'>");
    QTest::newRow("a block between attributes")
        << QByteArray("<input <?php if ($on) echo 'checked value=\"x\"'; ?> value=\"青岚\">") << q
        << int(A)
        << QByteArray("<input <?php if ($on) echo 'checked value=\"x\"'; ?> value=\"X\">");
    QTest::newRow("a block in a script holds </script>")
        << QByteArray("<script>var s = \"<?= '</script>青岚' ?>\";</script>青岚") << q << int(T)
        << QByteArray("<script>var s = \"<?= '</script>青岚' ?>\";</script>X");
    QTest::newRow("a block in a comment holds -->")
        << QByteArray("<!-- <?php echo \"-->\"; ?> 青岚 -->青岚") << q << int(T)
        << QByteArray("<!-- <?php echo \"-->\"; ?> 青岚 -->X");
    // The two halves must not be joined across the block into one match; only the unbroken word
    // later on changes.
    QTest::newRow("a block cuts the text it sits in")
        << QByteArray("<p>青<?= $x ?>岚 青岚</p>") << q << int(T)
        << QByteArray("<p>青<?= $x ?>岚 X</p>");
    QTest::newRow("a block cuts a value it sits in")
        << QByteArray("<a title=\"青<?= $x ?>岚\">") << q << int(A)
        << QByteArray("<a title=\"青<?= $x ?>岚\">");
    QTest::newRow("unclosed PHP") << QByteArray("<p>青岚</p><?php echo \"青岚\"; ?青岚") << q
                                  << int(T) << QByteArray("<p>X</p><?php echo \"青岚\"; ?青岚");
    QTest::newRow("unclosed PHP string") << QByteArray("<p>青岚</p><?php echo \"?>青岚") << q
                                         << int(T) << QByteArray("<p>X</p><?php echo \"?>青岚");
    QTest::newRow("unclosed ASP, in a value")
        << QByteArray("<a title=\"青岚\"><a title=\"<% x 青岚\">青岚") << q << int(A)
        << QByteArray("<a title=\"X\"><a title=\"<% x 青岚\">青岚");
    QTest::newRow("unclosed JSP comment")
        << QByteArray("青岚<%-- 青岚 %> 青岚") << q << int(T) << QByteArray("X<%-- 青岚 %> 青岚");
    QTest::newRow("unclosed include") << QByteArray("青岚<!--#include file=\"a\" 青岚") << q
                                      << int(T) << QByteArray("X<!--#include file=\"a\" 青岚");
}

void TestServerBlocks::scopes()
{
    QFETCH(QByteArray, page);
    QFETCH(QString, keyword);
    QFETCH(int, run);
    QFETCH(QByteArray, expected);
    const PairList list{qMakePair(keyword, QStringLiteral("X"))};
    QCOMPARE(applyScoped(list, quint8(run), QByteArray(), page), expected);
    QCOMPARE(piecedStretches(page), wholeStretches(page));
}

// Where each block begins and ends, as pairs of offsets.
void TestServerBlocks::blocks_data()
{
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<QVector<qsizetype>>("expected");
    QTest::newRow("none") << QByteArray("<p>a < b <!-- c --> <?xml?> 100%</p>")
                          << QVector<qsizetype>{};
    // The end is one past the last byte, so neighbours share an offset: <?=1?> is 6 bytes, <%2%>
    // 5, <!--#3--> 9 and the PHP block with its newline 9, giving 6, 11, 20 and 29.
    QTest::newRow("each kind, side by side") << QByteArray("<?=1?><%2%><!--#3--><?php\n4?>")
                                             << QVector<qsizetype>{0, 6, 6, 11, 11, 20, 20, 29};
    // Taking <<< 1 for a heredoc would leave no ?> to find and carry the end to 25, the page's
    // size, instead of 24.
    QTest::newRow("a line comment's end, a heredoc that is not one")
        << QByteArray("<?php // a\n'?>' <<< 1 ?>x") << QVector<qsizetype>{0, 24};
    QTest::newRow("<?php at the end") << QByteArray("x<?php") << QVector<qsizetype>{1, 6};
    // An open block ends at the page's size, here 9; --% without its > is no close.
    QTest::newRow("ends open") << QByteArray("x<%-- --%") << QVector<qsizetype>{1, 9};
}

void TestServerBlocks::blocks()
{
    QFETCH(QByteArray, page);
    QFETCH(QVector<qsizetype>, expected);
    std::vector<Html::ServerBlock> found;
    Html::serverBlocks(page.constData(), page.size(), &found);
    QVector<qsizetype> got;
    for (const Html::ServerBlock &b : found)
        got << b.begin << b.end;
    QCOMPARE(got, expected);
}

// The vector paths look for where a block may start a vector at a time: on pages with '<'s
// at every place of a vector, and at the end of the page, they find what the plain path finds.
void TestServerBlocks::everyVectorPathFindsTheSame()
{
    // Openers, closers, quotes, comment marks and a heredoc with its label are thrown together, so
    // blocks open, nest and stay unclosed at changing distances. The pieces differ in length,
    // which shifts where a < falls within a vector.
    static const char *const pieces[]
        = {"<", "<?",   "<%", "<!", "<!--#", "%>",     "?>",  "-->", "<?=", "<?php ",
           "x", "青岚", "\"", "'",  "\n",    "<<<A\n", "A\n", "//",  "/*",  "*/"};
    // The fixed seed gives the same 300 pages on each run, so a failure can be repeated.
    QRandomGenerator random(5);
    for (int i = 0; i < 300; ++i) {
        QByteArray page;
        const int count = random.bounded(1, 80);
        for (int k = 0; k < count; ++k)
            page += pieces[random.bounded(int(sizeof(pieces) / sizeof(pieces[0])))];
        std::vector<Html::ServerBlock> plain;
        Html::serverBlocks(page.constData(), page.size(), &plain, Replace::Vectors::Portable);
        for (const Replace::Vectors vectors : {Replace::Vectors::Sse2, Replace::Vectors::Avx2}) {
            std::vector<Html::ServerBlock> found;
            Html::serverBlocks(page.constData(), page.size(), &found, vectors);
            // This comes first because a failed QCOMPARE leaves the function, so the loop below
            // never indexes past the end of plain.
            QCOMPARE(found.size(), plain.size());
            for (size_t k = 0; k < found.size(); ++k) {
                QCOMPARE(found[k].begin, plain[k].begin);
                QCOMPARE(found[k].end, plain[k].end);
            }
        }
        QCOMPARE(piecedStretches(page), wholeStretches(page));
    }
}

QTEST_MAIN(TestServerBlocks)
#include "tst_serverblocks.moc"
