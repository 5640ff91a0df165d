// Tests of pairs that match more than exact text: regular expressions, ignoring case and
// whole words, in the engine, on pages in their charsets, and against Perl.
#include "journal/journal.h"
#include "journal/undo.h"
#include "rewrite/batchrun.h"
#include "rewrite/document.h"
#include "text/engine.h"
#include "text/pattern.h"

#include "pairs.h"
#include "sinks.h"
#include "testenv.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTextCodec>
#include <QtTest>

// PairFlags carries the attribute names beside its vector, so Qt does not know it by itself.
Q_DECLARE_METATYPE(PairFlags)

class TestPattern : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs a slot ending in _data first and then calls its partner once per row. The last
    // three slots have no table and run once.
    void replaces_data();
    void replaces();
    void mixesWithExactText_data();
    void mixesWithExactText();
    void refusesWhatDoesNotCompile_data();
    void refusesWhatDoesNotCompile();
    void pagesInTheirCharsets_data();
    void pagesInTheirCharsets();
    void runawayPatternLeavesThePage();
    void previewJournalAndUndo();
    void sameAsPerl();
};

namespace {

// Bits that are joined with |. The joined value is an int, which is why the table in
// replaces_data() has an int column and replaces() casts back to quint8.
const quint8 R = PairFlag::Regex;
const quint8 I = PairFlag::IgnoreCase;
const quint8 W = PairFlag::WholeWord;

} // namespace

void TestPattern::replaces_data()
{
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<QString>("replacement");
    QTest::addColumn<int>("flags");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<qint64>("matches");

    // The literals are UTF-8, so they are converted explicitly. The last argument is the number of
    // matches, which can exceed the number of places that look different afterwards.
    auto row = [](const char *name, const char *keyword, const char *with, int flags,
                  const char *text, const char *expected, qint64 matches) {
        QTest::newRow(name) << QString::fromUtf8(keyword) << QString::fromUtf8(with) << flags
                            << QString::fromUtf8(text) << QString::fromUtf8(expected) << matches;
    };
    // Regular expressions.
    row("every year", "© 20(1[5-9])", "© 2026", R, "© 2015 a © 2019 © 2020",
        "© 2026 a © 2026 © 2020", 2);
    // The second number already has the wanted form. It still matches, because the space is
    // optional, and is replaced by itself, so the count is 2.
    row("groups swapped", "(\\d{4})-(\\d{4}) ?(\\d{4})", "$1-$2$3", R,
        "电话 0571-8888 6666，0571-88886666", "电话 0571-88886666，0571-88886666", 2);
    row("named group", "(?<area>\\d{4})-(?<num>\\d+)", "${num}/${area}", R, "0571-1234",
        "1234/0571", 1);
    // The braces end the group number, so the 1 after them is plain text: "a" becomes "a" and "1".
    row("braced number", "(a)", "${1}1", R, "xa", "xa1", 1);
    row("dollar kept", "price", "$$5", R, "price", "$5", 1);
    // The pattern has one group, so $10 cannot mean group 10 and is read as $1 followed by a 0.
    row("two digits only with that many groups", "(a)", "$10", R, "a", "a0", 1);
    // At "b" the group matched nothing, and its reference becomes empty text instead of an error.
    row("group that took no part", "(a)|b", "[$1]", R, "ab", "[a][]", 2);
    // After the C++ escapes the replacement reads \n\t\\, which the engine itself must turn into a
    // line break, a tab and one backslash.
    row("escapes in the replacement", ",", "\\n\\t\\\\", R, "a,b", "a\n\t\\b", 1);
    // The empty match succeeds before a, b and c and at the end, which makes 4. After each one the
    // search must step over a character, or it would never advance.
    row("empty match moves on", "x*", "-", R, "abc", "-a-b-c-", 4);
    // After an empty match, a longer one is tried at the same place. Before "b" the empty match
    // gives one dash and then b itself another; the other three come from the start, before the
    // line break and at the end.
    row("empty then longer at the same place", "x*|b", "-", R, "ab\n", "-a---\n-", 5);
    // The same rule with a lazy pattern: empty, a, empty, a, and empty at the end make 5 matches.
    row("lazy empty", "a*?", "-", R, "aa", "-----", 5);
    // The anchors hold at each line, not just at the ends of the text. The blank line has no word
    // character, so it stays.
    row("line anchors", "^(\\w+)$", "<$1>", R, "one\ntwo\n\nthree", "<one>\n<two>\n\n<three>", 3);
    row("dot stops at a line break", "a.b", "X", R, "a\nb axb", "a\nb X", 1);
    row("dot crosses with (?s)", "(?s)a.b", "X", R, "a\nb", "X", 1);
    // The dot must take all three UTF-8 bytes of the character, or moving the group would tear it
    // apart.
    row("dot is a whole character", "年(.)", "$1年", R, "2015年份", "2015份年", 1);
    row("class of Chinese", "[一-龥]+", "汉", R, "ab中文cd", "ab汉cd", 1);
    row("no match", "z+", "y", R, "abc", "abc", 0);
    // Ignoring case.
    row("domain in any case", "old-qinglan.cn", "new.cn", I,
        "Old-Qinglan.cn old-qinglan.cn OLD-QINGLAN.CN old-qinglanXcn",
        "new.cn new.cn new.cn old-qinglanXcn", 3);
    // Ignoring case reaches beyond ASCII: full-width, Greek and Cyrillic letters match in either
    // case.
    row("full-width letters", "ＡＩ", "智能", I, "ａｉ ＡＩ Ａｉ", "智能 智能 智能", 3);
    row("Greek", "ΑΒΓ", "x", I, "αβγ Αβγ", "x x", 2);
    row("Cyrillic", "привет", "x", I, "ПРИВЕТ Привет", "x x", 2);
    row("case is kept without the option", "ai", "x", R, "AI ai", "AI x", 1);
    row("regex ignoring case", "colou?r", "hue", R | I, "Color COLOUR", "hue hue", 2);
    // Whole words.
    row("not inside a word", "AI", "人工智能", W, "AI MAIL AI.", "人工智能 MAIL 人工智能.", 2);
    row("beside punctuation", "AI", "X", W, "(AI),AI;\"AI\"", "(X),X;\"X\"", 3);
    // Han characters beside a Latin keyword do not count as part of its word, so text without
    // spaces still matches.
    row("beside Han", "AI", "X", W, "用AI做", "用X做", 1);
    // The first match is followed directly by another Han character and is replaced all the same,
    // since such text has no spaces to mark words.
    row("a Chinese keyword is never cut", "中国", "X", W, "中国人在中国", "X人在X", 2);
    row("digits are word characters", "2015", "2026", W, "2015 120150 a2015", "2026 120150 a2015",
        1);
    row("underscore too", "id", "key", W, "id my_id id_x", "key my_id id_x", 1);
    row("whole word ignoring case", "ai", "X", I | W, "AI Mail ai", "X Mail X", 2);
    // In "a1" and "b33" a letter touches the digits, and the last 3 of "b33" touches another
    // digit, so only 22 and 4 match.
    row("regex whole word", "\\d+", "N", R | W, "a1 22 b33 4", "a1 N b33 N", 2);
    // At "ab" the first alternative finds "a", which ends inside a word. The word check has to be
    // part of the matching, so that the second alternative is tried; testing a finished match
    // would lose this one.
    row("regex whole word takes a longer match", "a|ab", "X", R | W, "a ab", "X X", 2);
    // An open \Q quotes whatever follows it. A word check appended straight after the keyword
    // would be taken as literal text and nothing would match.
    row("whole word with a trailing \\Q", "a\\Q", "X", R | W, "a b", "X b", 1);
    // With (?x) the comment runs to the end of the line and would swallow a word check appended on
    // that line. The "a" in "ba" must still be left alone.
    row("whole word with a closing comment", "(?x) a # the letter", "X", R | W, "a ba", "X ba", 1);
    // Without the regex flag the dot and parentheses are plain characters even when case is
    // ignored, so "axb(c)" stays.
    row("literal with pattern characters", "a.b(c)", "X", I, "A.B(C) axb(c)", "X axb(c)", 1);
}

void TestPattern::replaces()
{
    QFETCH(QString, keyword);
    QFETCH(QString, replacement);
    QFETCH(int, flags);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QFETCH(qint64, matches);

    // An empty message means the pair was accepted; otherwise the row stops here and shows the
    // reason.
    QVERIFY2(Replace::checkPairs({qMakePair(keyword, replacement)}, {quint8(flags)}).isEmpty(),
             qPrintable(Replace::checkPairs({qMakePair(keyword, replacement)}, {quint8(flags)})));
    Replace::Engine engine({qMakePair(keyword, replacement)}, {quint8(flags)});
    CollectingSink sink;
    const QByteArray bytes = text.toUtf8();
    QVERIFY(engine.run(bytes.constData(), bytes.size(), sink));
    QCOMPARE(QString::fromUtf8(sink.bytes), expected);
    // There is one count per pair, and these rows have a single pair.
    QCOMPARE(engine.counts(), QVector<qint64>{matches});
    QCOMPARE(engine.changed(), matches > 0);
    // The same engine again, on the same text: nothing carried over from the first run.
    sink.bytes.clear();
    QVERIFY(engine.run(bytes.constData(), bytes.size(), sink));
    QCOMPARE(QString::fromUtf8(sink.bytes), expected);
}

void TestPattern::mixesWithExactText_data()
{
    QTest::addColumn<PairList>("pairList");
    QTest::addColumn<PairFlags>("flags");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QVector<qint64>>("counts");

    // Pairs run in order, each on the output of the one before: "dogs and a dog" after the first,
    // "wolfs and a wolf" after the second, then "foxs and a fox". That gives counts of 1, 2 and 2.
    QTest::newRow("exact, then a pattern sees its output")
        << pairs({{"cat", "dog"}, {"dog(s?)", "wolf$1"}, {"wolf", "fox"}}) << PairFlags{0, R, 0}
        << QByteArray("cats and a dog") << QByteArray("foxs and a fox") << QVector<qint64>{1, 2, 2};
    // The first pair shrinks both runs of white space, giving "a b c". Only then does the second
    // pair find "a b".
    QTest::newRow("pattern first, exact after")
        << pairs({{"\\s+", " "}, {"a b", "ab"}}) << PairFlags{R, 0} << QByteArray("a \t b\n\nc")
        << QByteArray("ab c") << QVector<qint64>{2, 1};
    // With an empty flag list the dot is literal, so "ab" is not touched.
    QTest::newRow("no flags at all: the exact engine")
        << pairs({{"a.", "x"}}) << PairFlags() << QByteArray("a. ab") << QByteArray("x ab")
        << QVector<qint64>{1};
    // The skipped pair keeps its place with a count of 0, so counts still line up with the pairs.
    QTest::newRow("empty keyword skipped")
        << pairs({{"", "x"}, {"b+", "c"}}) << PairFlags{R, R} << QByteArray("abb")
        << QByteArray("ac") << QVector<qint64>{0, 1};
}

void TestPattern::mixesWithExactText()
{
    QFETCH(PairList, pairList);
    QFETCH(PairFlags, flags);
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, expected);
    QFETCH(QVector<qint64>, counts);

    // Small chunks put the exact-text stages' chunk ends everywhere.
    for (const qsizetype chunk : {qsizetype(1), qsizetype(3), qsizetype(64 * 1024)}) {
        // At 1 byte the keyword "cat" is cut by chunk ends and must still be found, while 64 KB
        // holds any of these texts whole. Bytes and counts must not depend on the size.
        Replace::Engine engine(pairList, flags);
        engine.setChunkBytes(chunk);
        CollectingSink sink;
        QVERIFY(engine.run(text.constData(), text.size(), sink));
        QCOMPARE(sink.bytes, expected);
        QCOMPARE(engine.counts(), counts);
    }
}

void TestPattern::refusesWhatDoesNotCompile_data()
{
    QTest::addColumn<PairList>("pairList");
    QTest::addColumn<PairFlags>("flags");
    QTest::addColumn<int>("pair");
    QTest::addColumn<QStringList>("words");

    // The index handed back starts at 0, but the message counts pairs from 1. Offset 4 is the end
    // of "(abc", where the parenthesis is missed.
    QTest::newRow("open group") << pairs({{"ok", "x"}, {"(abc", "x"}}) << PairFlags{R, R} << 1
                                << QStringList{"第 2 对", "(abc", "偏移 4",
                                               "missing closing parenthesis"};
    // The offset is 3 characters, although the keyword is 7 bytes long in UTF-8.
    QTest::newRow("offset in characters")
        << pairs({{"中文[", "x"}}) << PairFlags{R} << 0 << QStringList{"第 1 对", "偏移 3"};
    // Whatever is added around the keyword for the word check must not shift the reported offset.
    QTest::newRow("whole word reports the pattern's own offset")
        << pairs({{"a{2,1}", "x"}}) << PairFlags{R | W} << 0 << QStringList{"偏移 5"};
    // The pattern compiles; it is the replacement that is refused. Unlike $10, which can fall back
    // to $1 and a 0, $2 has no other reading when there is only one group.
    QTest::newRow("group beyond the pattern's") << pairs({{"(a)", "$2"}}) << PairFlags{R} << 0
                                                << QStringList{"第 1 对", "第2组", "1个分组"};
    QTest::newRow("unknown name") << pairs({{"(?<y>a)", "${x}"}}) << PairFlags{R} << 0
                                  << QStringList{"${x}", "命名分组"};
    QTest::newRow("unclosed brace")
        << pairs({{"(a)", "${1"}}) << PairFlags{R} << 0 << QStringList{"没有闭合"};
}

void TestPattern::refusesWhatDoesNotCompile()
{
    QFETCH(PairList, pairList);
    QFETCH(PairFlags, flags);
    QFETCH(int, pair);
    QFETCH(QStringList, words);

    // Starts at -1 so that a call which never sets it fails, even in the rows that expect pair 0.
    int which = -1;
    const QString message = Replace::checkPairs(pairList, flags, &which);
    QCOMPARE(which, pair);
    for (const QString &word : words)
        QVERIFY2(message.contains(word), qPrintable(message + " lacks " + word));
    // Without the option the same keyword is exact text, and nothing is refused.
    QVERIFY(Replace::checkPairs(pairList, PairFlags()).isEmpty());
}

void TestPattern::pagesInTheirCharsets_data()
{
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<PairList>("pairList");
    QTest::addColumn<PairFlags>("flags");
    QTest::addColumn<QByteArray>("expected");

    // GB18030 extends GBK, so this codec produces the bytes of a page that declares gbk. The
    // comparison is made on those bytes, not on decoded text.
    QTextCodec *gbk = QTextCodec::codecForName("GB18030");
    const QString gbkPage = QStringLiteral("<meta charset=\"gbk\"><p>公司成立于2015年，"
                                           "至2019年</p>\n<p>版权所有</p>\n");
    // The first line begins with the meta tag, so ^<p> matches on the second line only.
    QTest::newRow("pattern over a GBK page")
        << gbk->fromUnicode(gbkPage) << pairs({{"(\\d{4})年", "$1 年"}, {"^<p>", "<p class=a>"}})
        << PairFlags{R, R}
        << gbk->fromUnicode(QStringLiteral("<meta charset=\"gbk\"><p>公司成立于2015 年，"
                                           "至2019 年</p>\n<p class=a>版权所有</p>\n"));
    // A CR left before the LF would stand between </p> and the line end and stop the match. The
    // page is therefore expected back with LF alone.
    QTest::newRow("anchors on a CR LF page")
        << QByteArray("<p>one</p>\r\n<p>two</p>\r\n") << pairs({{"</p>$", "</p><!-- end -->"}})
        << PairFlags{R} << QByteArray("<p>one</p><!-- end -->\n<p>two</p><!-- end -->\n");
    QTest::newRow("ignoring case on a GBK page")
        << gbk->fromUnicode(QStringLiteral("<meta charset=gbk>访问 WWW.OLD.CN 或 www.old.cn"))
        << pairs({{"www.old.cn", "新站"}}) << PairFlags{I}
        << gbk->fromUnicode(QStringLiteral("<meta charset=gbk>访问 新站 或 新站"));
}

void TestPattern::pagesInTheirCharsets()
{
    QFETCH(QByteArray, page);
    QFETCH(PairList, pairList);
    QFETCH(PairFlags, flags);
    QFETCH(QByteArray, expected);

    ScopedWorkDir work;
    const QString path = work.doc(QStringLiteral("page.html"), page);
    DocumentRewriter rewriter;
    std::vector<StagedDocument> batch(1);
    // Staging only prepares the new page; the file is read back after commitBatch(), which works
    // on the whole batch and may change an entry's outcome.
    QCOMPARE(rewriter.stage(path, DocumentRewriter::documentKey(path), pairList, &batch[0],
                            QByteArray(), flags),
             DocumentOutcome::Rewritten);
    commitBatch(batch);
    QCOMPARE(batch[0].outcome, DocumentOutcome::Rewritten);
    QCOMPARE(readFile(path), expected);
}

void TestPattern::runawayPatternLeavesThePage()
{
    // Backtracking without end: each start has 2^n ways to split the a's, none of which ends
    // the line.
    ScopedWorkDir work;
    // The "!" after the run of letters keeps $ from ever matching there, which forces the pattern
    // through its backtracking.
    const QByteArray page = "<p>" + QByteArray(1024 * 1024, 'a') + "!</p>\n";
    const QString path = work.doc(QStringLiteral("big.html"), page);
    const QString other = work.doc(QStringLiteral("small.html"), "<p>aaa</p>\n");
    // The first pair matches and would change the page by itself. When the second hits the limit,
    // that change must be dropped too.
    const PairList pairList = pairs({{"p>", "div>"}, {"(a+)+$", "x"}});
    const PairFlags flags{0, R};

    QElapsedTimer timer;
    timer.start();
    DocumentRewriter rewriter;
    StagedDocument staged;
    QCOMPARE(rewriter.stage(path, DocumentRewriter::documentKey(path), pairList, &staged,
                            QByteArray(), flags),
             DocumentOutcome::PatternLimit);
    // A wide bound that tells giving up at a limit from running on without end.
    QVERIFY2(timer.elapsed() < 60000, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(documentOutcomeText(DocumentOutcome::PatternLimit),
             QStringLiteral("正则匹配超出限制"));
    // The original must be intact byte for byte, with no temporary file left beside it.
    QCOMPARE(readFile(path), page);
    QVERIFY(strayTemps(work.path()).isEmpty());
    // The same rewriter goes on with the next page.
    std::vector<StagedDocument> batch(1);
    // Here the a's are too few to reach the limit and do not end the line, so only the first pair
    // changes the page.
    QCOMPARE(rewriter.stage(other, DocumentRewriter::documentKey(other), pairList, &batch[0],
                            QByteArray(), flags),
             DocumentOutcome::Rewritten);
    commitBatch(batch);
    QCOMPARE(readFile(other), QByteArray("<div>aaa</div>\n"));
}

// A dry run counts the matches of each pattern and shows what each became; a real run keeps
// the options in its journal, so a run finished later matches the same way, and undo puts
// the pages back.
void TestPattern::previewJournalAndUndo()
{
    ScopedWorkDir work;
    const QByteArray first = "<p>© 2015 and © 2019 OLD.cn</p>\n";
    const QByteArray second = "<p>© 2018</p>\n";
    const QStringList paths{work.doc("a.html", first), work.doc("b.html", second)};
    const PairList pairList = pairs({{"© 20(1[5-9])", "© 2026"}, {"old.cn", "new.cn"}});
    const PairFlags flags{R, I};
    QVector<RunJob> jobs = jobsFor(paths, pairList);
    // jobsFor() is given just paths and pairs, so the options are added to each job here, before
    // the jobs go to the runs and the journal.
    for (RunJob &job : jobs)
        job.flags = flags;

    BatchRun preview(jobs);
    preview.setDryRun(true);
    preview.start();
    preview.wait();
    // Results follow the order of the paths and counts the order of the pairs: the first page has
    // two years and one domain, the second one year and no domain.
    QCOMPARE(preview.results().at(0).counts.toVector(), (QVector<qint64>{2, 1}));
    QCOMPARE(preview.results().at(1).counts.toVector(), (QVector<qint64>{1, 0}));
    QCOMPARE(readFile(paths.at(0)), first);
    DocumentRewriter rewriter;
    QByteArray before, after;
    StagedDocument info;
    QCOMPARE(rewriter.preview(paths.at(0), pairList, &before, &after, &info, flags),
             DocumentOutcome::Rewritten);
    QCOMPARE(after, QByteArray("<p>© 2026 and © 2026 new.cn</p>\n"));

    auto journal = std::make_shared<Journal>();
    // The journal is begun with the same jobs and attached before the run starts, so that the run
    // can be recorded and later undone.
    QVERIFY(journal->begin(jobs));
    BatchRun run(jobs);
    run.setJournal(journal);
    run.start();
    run.wait();
    QCOMPARE(readFile(paths.at(1)), QByteArray("<p>© 2026</p>\n"));
    JournalRecord record;
    // value(0) does not assert when the list is empty, so a missing run folder shows up as a
    // failed load.
    QVERIFY(record.load(Journal::runFolders().value(0)));
    QCOMPARE(record.jobs.size(), 2);
    QCOMPARE(record.jobs.at(0).flags, flags);
    QCOMPARE(record.jobs.at(1).pairs, pairList);

    // The steps build on each other: load the run, examine its pages, apply, then finish. Both
    // files are compared only after that.
    Undo undo(Undo::lastUndoable());
    QVERIFY(undo.load());
    undo.examine();
    undo.apply(false);
    QVERIFY(undo.finish());
    QCOMPARE(readFile(paths.at(0)), first);
    QCOMPARE(readFile(paths.at(1)), second);
}

// Generated pages through the engine and through perl with the same expression: Perl's
// /m, and /a for ASCII \d \w \s \b as the program has them.
void TestPattern::sameAsPerl()
{
    const QString perl = QStandardPaths::findExecutable(QStringLiteral("perl"));
    if (perl.isEmpty())
        QSKIP("perl is not installed (scripts/deps.sh installs it)");
    // The pattern, its replacement for the program and for Perl, which calls the whole match
    // $& and a named group $+{name}.
    struct Expression
    {
        // One pattern serves both sides. The replacements differ only where a named group or the
        // whole match is used.
        QString pattern;
        QString ours;
        QString perls;
    };
    const QVector<Expression> expressions{
        {"(\\d+)-(\\d+)", "$2-$1", "$2-$1"},
        {"^(\\w+)", "<$1>", "<$1>"},
        {"\\s+$", "", ""},
        {"colou?r", "hue", "hue"},
        {"(a|b)+", "[$1]", "[$1]"},
        {"x*", "-", "-"},
        {"[A-Z]{2,}", "#", "#"},
        {"(?i)the", "THE", "THE"},
        {"年(.)", "$1年", "$1年"},
        {"\\bfoo\\b", "bar", "bar"},
        {"(?<w>\\w+)@(\\w+)\\.cn", "$2 at ${w}", "$2 at $+{w}"},
        {"^$", "(empty)", "(empty)"},
        {"a.c", "<$0>", "<$&>"},
        {"(?s)<!--.*?-->", "", ""},
        {"[^\\x00-\\x7f]+", "{$0}", "{$&}"},
        {"(\\w)(\\w)?", "$2$1", "$2$1"},
    };
    // Whole tokens make matches likely, such as "3-45" for the number pair and "<!--" with "-->"
    // for comments. "é", the Han characters and the emoji take 2, 3 and 4 bytes in UTF-8.
    static const QStringList tokens{"a",     "b",      "c",   "x",  "foo", "the",  "The",
                                    "color", "colour", "AB",  "CD", "12",  "3-45", "年",
                                    "份",    "中文",   " ",   "  ", "\n",  "\n\n", "@",
                                    ".cn",   "<!--",   "-->", "_",  "é",   "😀"};
    // The fixed seed gives the same pages on each run, so a difference can be reproduced.
    QRandomGenerator random(20261216);
    for (int round = 0; round < 40; ++round) {
        QString text;
        const int count = int(random.bounded(200));
        for (int i = 0; i < count; ++i)
            text += tokens.at(int(random.bounded(tokens.size())));
        const QByteArray bytes = text.toUtf8();
        for (const Expression &expression : expressions) {
            Replace::Engine engine({qMakePair(expression.pattern, expression.ours)}, {R});
            CollectingSink sink;
            QVERIFY(engine.run(bytes.constData(), bytes.size(), sink));

            QProcess process;
            // -CSD and -Mutf8 make Perl treat its streams and the expression as UTF-8, and -0777
            // reads the page in one piece, so that patterns can cross lines. The braces delimit
            // the expression, so braces inside a pattern or replacement must be balanced.
            process.start(
                perl, {"-CSD", "-Mutf8", "-0777", "-pe",
                       QStringLiteral("s{%1}{%2}gma").arg(expression.pattern, expression.perls)});
            QVERIFY(process.waitForStarted());
            process.write(bytes);
            // Perl reads to the end of its input before it replaces anything. Without this it
            // would wait for more and never finish.
            process.closeWriteChannel();
            QVERIFY(process.waitForFinished());
            // A non-zero code means Perl itself failed, for example on an expression it cannot
            // compile, and its output would prove nothing.
            QCOMPARE(process.exitCode(), 0);
            const QByteArray theirs = process.readAllStandardOutput();
            QVERIFY2(
                sink.bytes == theirs,
                qPrintable(QStringLiteral("%1 → %2 on %3:\nours   %4\nperl's %5")
                               .arg(expression.pattern, expression.ours, QString::fromUtf8(bytes),
                                    QString::fromUtf8(sink.bytes), QString::fromUtf8(theirs))));
        }
    }
}

QTEST_MAIN(TestPattern)
#include "tst_pattern.moc"
