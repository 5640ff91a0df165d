// Runs that write pages in UTF-8: the declaration rewritten in place, every other byte exact,
// UTF-8 pages left alone unless a pair changes them, and undo giving back the old bytes.
#include "journal/journal.h"
#include "journal/undo.h"
#include "report/report.h"
#include "rewrite/batchrun.h"
#include "rewrite/document.h"
#include "text/charset.h"

#include "testenv.h"

#include <QTest>
#include <QTextCodec>

#include <memory>

// Rewrites small pages encoded in GB18030, Big5, UTF-16 or UTF-8 and compares the file left on
// disk with the bytes expected in UTF-8. The rows of the first test go through runOne(), which
// wraps one page in a job with toUtf8 set, once as a dry run and once for real, with the
// rewriter's own preview in between. Other tests check the declaration rewriting alone, the
// report's note for a guessed charset, and an undo from a journaled run. PairList is registered as
// a metatype so that the data rows can carry it.
Q_DECLARE_METATYPE(PairList)

class TestToUtf8 : public QObject
{
    Q_OBJECT

private slots:
    void pageIsWrittenInUtf8_data();
    void pageIsWrittenInUtf8();
    void declarationSpansAreTheLabelsOnly_data();
    void declarationSpansAreTheLabelsOnly();
    void guessedCharsetIsNamedInTheNote();
    void undoGivesBackTheGbkBytes();
};

namespace {

// codec must be a name Qt knows, as the codec found is used at once; the callers pass GB18030 and
// Big5. GB18030 also serves the pages labelled gb2312 or gbk, whose characters it holds at the
// same bytes.
QByteArray encoded(const char *codec, const QString &text)
{
    return QTextCodec::codecForName(codec)->fromUnicode(text);
}

// Without the mark Qt's codec would put in front.
QByteArray utf16le(const QString &text)
{
    QByteArray bytes;
    for (const QChar c : text) {
        // Low byte first: 青 is U+9752 and becomes 52 97. A character beyond U+FFFF is two QChars,
        // each written in turn.
        bytes += char(c.unicode() & 0xFF);
        bytes += char(c.unicode() >> 8);
    }
    return bytes;
}

// Runs one job to its end and hands back its result. The journal, where one is given, has to be
// begun with the job before the run starts, and wait() must return before the results are read;
// value(0) yields a default Result if there is none.
BatchRun::Result runOne(const QString &path, const PairList &pairs, bool dryRun = false,
                        std::shared_ptr<Journal> journal = nullptr)
{
    RunJob job;
    job.path = path;
    job.pairs = pairs;
    job.toUtf8 = true;
    if (journal && !journal->begin({job}))
        return BatchRun::Result(); // no journal, no run: the caller finds nothing done
    BatchRun run({job});
    run.setDryRun(dryRun);
    if (journal)
        run.setJournal(journal);
    run.start();
    run.wait();
    return run.results().value(0);
}

// %1 is where each row puts its declaration. 青岚 occurs twice, in the title and in the body, so a
// pair has to change both.
const QString kGbPage = QStringLiteral("<!DOCTYPE html>\n<html><head>\n%1\n<title>青岚科技</title>"
                                       "</head>\n<body><p>青岚的网站，欢迎！</p></body></html>\n");

} // namespace

void TestToUtf8::pageIsWrittenInUtf8_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<PairList>("pairs");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<QString>("note"); // in the report of a preview

    const QString meta = QStringLiteral("<meta charset=\"%1\">");
    QTest::newRow("GB2312 meta charset")
        << encoded("GB18030", kGbPage.arg(meta.arg("gb2312"))) << PairList()
        << kGbPage.arg(meta.arg("utf-8")).toUtf8() << QStringLiteral("编码 GB18030 → UTF-8");

    // The label keeps its case and everything around it, quotes and spaces included.
    const QString pragma = QStringLiteral(
        "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset= %1 \" />");
    QTest::newRow("http-equiv, upper case")
        << encoded("GB18030", kGbPage.arg(pragma.arg("GBK"))) << PairList()
        << kGbPage.arg(pragma.arg("UTF-8")).toUtf8() << QStringLiteral("编码 GB18030 → UTF-8");

    // The two-argument arg() used on this fills %1, the page's meta, from its first argument and
    // %2, the XML label, from its second, in one pass.
    const QString both = QStringLiteral("<?xml version=\"1.0\" encoding='%2'?>\n") + kGbPage;
    QTest::newRow("XML declaration and meta")
        << encoded("GB18030", both.arg(meta.arg("gb2312"), "gb2312")) << PairList()
        << both.arg(meta.arg("utf-8"), "utf-8").toUtf8() << QStringLiteral("编码 GB18030 → UTF-8");

    // A pair runs over the converted text; the rest of the page as it was.
    QTest::newRow("GBK page with a pair")
        << encoded("GB18030", kGbPage.arg(meta.arg("gbk"))) << PairList{{"青岚", "蓝天"}}
        << kGbPage.arg(meta.arg("utf-8")).replace("青岚", "蓝天").toUtf8()
        << QStringLiteral("编码 GB18030 → UTF-8");

    // Only the run with a pair changes line ends: the next row expects them kept, the one after it
    // expects the plain kGbPage back with LF.
    QString crlf = kGbPage;
    crlf.replace("\n", "\r\n");
    QTest::newRow("CR LF kept by a pure conversion")
        << encoded("GB18030", crlf.arg(meta.arg("gb2312"))) << PairList()
        << crlf.arg(meta.arg("utf-8")).toUtf8() << QStringLiteral("编码 GB18030 → UTF-8");
    QTest::newRow("CR LF with pairs becomes LF as in any run")
        << encoded("GB18030", crlf.arg(meta.arg("gb2312"))) << PairList{{"欢迎", "你好"}}
        << kGbPage.arg(meta.arg("utf-8")).replace("欢迎", "你好").toUtf8()
        << QStringLiteral("编码 GB18030 → UTF-8；换行符改为 LF");

    QTest::newRow("Big5") << encoded("Big5",
                                     QStringLiteral("<meta charset=big5><p>青嵐科技，網站</p>\n"))
                          << PairList()
                          << QStringLiteral("<meta charset=utf-8><p>青嵐科技，網站</p>\n").toUtf8()
                          << QStringLiteral("编码 Big5 → UTF-8");

    // A marked page stays marked; the mark is now UTF-8's.
    QTest::newRow("UTF-16 with a byte-order mark")
        << QByteArray("\xFF\xFE", 2) + utf16le(QStringLiteral("<p>青岚</p>\r\n")) << PairList()
        << QByteArray("\xEF\xBB\xBF")
               + QStringLiteral("<meta charset=\"utf-8\"><p>青岚</p>\r\n").toUtf8()
        << QStringLiteral("编码 UTF-16LE → UTF-8，添加编码声明");
    // Declaring nothing, a converted page gets its declaration where a browser looks first.
    QTest::newRow("declaration added after <head>")
        << QByteArray("\xFF\xFE", 2)
               + utf16le(
                   QStringLiteral("<!DOCTYPE html>\n<html><HEAD lang=zh>\n<title>青岚</title>"))
        << PairList()
        << QByteArray("\xEF\xBB\xBF")
               + QStringLiteral("<!DOCTYPE html>\n<html><HEAD lang=zh><meta charset=\"utf-8\">\n"
                                "<title>青岚</title>")
                     .toUtf8()
        << QStringLiteral("编码 UTF-16LE → UTF-8，添加编码声明");
    // Here the tag goes past the doctype, the comment and the newline after each, to just before
    // the <p>.
    QTest::newRow("declaration added after the doctype and a comment")
        << QByteArray("\xFF\xFE", 2)
               + utf16le(QStringLiteral("<!doctype html>\n<!-- 注 -->\n<p>青岚</p>"))
        << PairList()
        << QByteArray("\xEF\xBB\xBF")
               + QStringLiteral("<!doctype html>\n<!-- 注 -->\n<meta charset=\"utf-8\"><p>青岚</p>")
                     .toUtf8()
        << QStringLiteral("编码 UTF-16LE → UTF-8，添加编码声明");

    // UTF-8 pages change only where a pair matches.
    const QByteArray utf8Bom
        = QByteArray("\xEF\xBB\xBF")
          + QStringLiteral("<meta charset=\"utf-8\">\r\n<p>青岚</p>\r\n").toUtf8();
    QTest::newRow("UTF-8 with BOM and CR LF, no pairs")
        << utf8Bom << PairList() << utf8Bom << QString();
    // Unlike the CR LF row with pairs above, the line ends stay here, as no match means the bytes
    // are left alone.
    QTest::newRow("UTF-8 with BOM and CR LF, nothing matched")
        << utf8Bom << PairList{{"没有的词", "x"}} << utf8Bom << QString();
    // UTF-8 bytes under a gb2312 label. With no match the label stays as it is and the note only
    // reports it; once a pair matches, the page changes anyway and the label is put right with it.
    const QByteArray stale = kGbPage.arg(meta.arg("gb2312")).toUtf8();
    QTest::newRow("UTF-8 declaring GB2312, nothing matched")
        << stale << PairList{{"没有的词", "x"}} << stale
        << QStringLiteral("声明为 GB2312，内容为 UTF-8");
    QTest::newRow("UTF-8 declaring GB2312, a pair matched")
        << stale << PairList{{"青岚", "蓝天"}}
        << kGbPage.arg(meta.arg("utf-8")).replace("青岚", "蓝天").toUtf8()
        << QStringLiteral("更正编码声明");
}

void TestToUtf8::pageIsWrittenInUtf8()
{
    QFETCH(QByteArray, before);
    QFETCH(PairList, pairs);
    QFETCH(QByteArray, after);
    QFETCH(QString, note);
    ScopedWorkDir work;
    const QString path = work.doc("page.html", before);

    // The preview says what the run then does.
    const BatchRun::Result preview = runOne(path, pairs, true);
    // Rewritten is the outcome even for rows whose bytes do not change; the hashes and the report
    // state below tell the two apart.
    QCOMPARE(preview.outcome, DocumentOutcome::Rewritten);
    QCOMPARE(reportNote(preview, true), note);
    QCOMPARE(readFile(path), before);
    DocumentRewriter rewriter;
    rewriter.setToUtf8(true);
    QByteArray old;
    QByteArray shown;
    StagedDocument info;
    QCOMPARE(rewriter.preview(path, pairs, &old, &shown, &info), DocumentOutcome::Rewritten);
    QCOMPARE(shown, after);
    // The prefix has a trailing space, so 编码 GB18030 → UTF-8 counts as converted while 更正编码声明 and
    // an empty note do not.
    QCOMPARE(info.converted, note.startsWith(QStringLiteral("编码 "))); // "编码 GBK → UTF-8"

    const BatchRun::Result result = runOne(path, pairs);
    QCOMPARE(result.outcome, DocumentOutcome::Rewritten);
    QCOMPARE(readFile(path), after);
    QCOMPARE(result.newHash == result.oldHash, after == before);
    QCOMPARE(reportState(result) == ReportState::Changes, after != before);
}

void TestToUtf8::declarationSpansAreTheLabelsOnly_data()
{
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<QByteArray>("expected");

    // In the second meta the label has quotes of its own inside the content value; both pairs of
    // quotes stay and only the label changes.
    QTest::newRow("unquoted, then a later meta")
        << QByteArray("<head><meta charset=gbk><meta http-equiv=content-type "
                      "content='text/html;charset=\"gb2312\"'></head>")
        << QByteArray("<head><meta charset=utf-8><meta http-equiv=content-type "
                      "content='text/html;charset=\"utf-8\"'></head>");
    // Not declarations: a comment, a content without http-equiv, an unknown label, the body.
    const QByteArray untouched
        = "<!-- <meta charset=gbk> --><meta content='text/html; charset=gbk'>"
          "<meta charset=klingon><body><meta charset=gbk>";
    QTest::newRow("not declarations") << untouched << untouched;
}

void TestToUtf8::declarationSpansAreTheLabelsOnly()
{
    QFETCH(QByteArray, page);
    QFETCH(QByteArray, expected);
    // limit is filled by the call below: the head returned stands for the page's first limit
    // bytes, and the rest is taken from the page as it was. Putting the two together gives the
    // page to compare.
    qsizetype limit = -1;
    const QByteArray head = Charset::withUtf8Declaration(page.constData(), page.size(), &limit);
    QCOMPARE(head + page.mid(int(limit)), expected);
}

void TestToUtf8::guessedCharsetIsNamedInTheNote()
{
    ScopedWorkDir work;
    // No declaration: the charset comes from the detector.
    QString text;
    // Twenty lines give the detector text to judge by; with no declaration, charsetGuessed must
    // come out true.
    for (int i = 0; i < 20; ++i)
        text += QStringLiteral("<p>青岚科技有限公司的网站欢迎您的到来，这里有我们的产品。</p>\n");
    const QString path = work.doc("guessed.html", encoded("GB18030", text));
    const BatchRun::Result result = runOne(path, PairList());
    QVERIFY(result.charsetGuessed);
    QCOMPARE(reportNote(result, false),
             QStringLiteral("编码 GB18030 → UTF-8，编码为推测，添加编码声明"));
    QCOMPARE(readFile(path), "<meta charset=\"utf-8\">" + text.toUtf8());
}

void TestToUtf8::undoGivesBackTheGbkBytes()
{
    ScopedWorkDir work;
    const QByteArray before
        = encoded("GB18030", kGbPage.arg(QStringLiteral("<meta charset=\"gb2312\">")));
    const QString path = work.doc("page.html", before);
    auto journal = std::make_shared<Journal>();
    const BatchRun::Result result = runOne(path, {{"青岚", "蓝天"}}, false, journal);
    QCOMPARE(result.outcome, DocumentOutcome::Rewritten);
    // Lets go of the test's own hold on the journal before the undo looks the run up.
    journal.reset();
    // Without this the last check would pass even if neither the run nor the undo touched the
    // file.
    QVERIFY(readFile(path) != before);

    const QString folder = Undo::lastUndoable();
    QVERIFY(!folder.isEmpty());
    Undo undo(folder);
    QVERIFY(undo.load());
    undo.examine();
    QCOMPARE(undo.restorable(), 1);
    undo.apply(false);
    QCOMPARE(undo.restored(), 1);
    QVERIFY(undo.finish());
    QCOMPARE(readFile(path), before);
}

QTEST_MAIN(TestToUtf8)
#include "tst_toutf8.moc"
