// Tests of the per-document step a run takes: what the rewriter writes, and every document it
// must leave alone.
#include "rewrite/document.h"

#include "pairs.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

#include <csignal>
#include <iterator>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

// Puts a document into a temporary folder, runs the rewriter over it and compares the outcome, the
// bytes on disk and usually the folder's listing, which would show a leftover file. Most tests go
// through rewrite(), which stages the document and commits it only if staging succeeded; the last
// test makes both calls itself so that another writer can act during the commit. The tables for
// pairs, line ends and empty keywords share their columns and one check. The locale codec and the
// file size limit belong to the whole process, so objects on the stack put them back even when a
// comparison returns early.
Q_DECLARE_METATYPE(DocumentOutcome)

char *toString(DocumentOutcome outcome)
{
    // The outcome's number is the index, so the names have to stand in the order of the enum's
    // values.
    static const char *const names[]
        = {"Pending",      "Rewritten",   "Unreadable",       "ContainsNul",
           "NotEncodable", "NotWritable", "TooLarge",         "DiskFull",
           "NameTooLong",  "NoThread",    "CharsetRefused",   "JournalFailed",
           "PatternLimit", "NotRegular",  "ChangedMeanwhile", "Failed"};
    const int index = int(outcome);
    // A number outside the array prints as a question mark instead of reading past its end. The
    // copy comes from qstrdup() because Qt Test releases it with delete[].
    return qstrdup(index >= 0 && index < int(std::size(names)) ? names[index] : "?");
}

// Qt Test runs a slot once for each row of the slot with the same name and _data at its end, and
// once only where there is no such slot.
class TestRewriter : public QObject
{
    Q_OBJECT

private slots:
    void rewrites_data();
    void rewrites();
    void lineEnds_data();
    void lineEnds();
    void emptyKeywordIsSkipped_data();
    void emptyKeywordIsSkipped();
    void unreadablePathIsNeitherCreatedNorChanged_data();
    void unreadablePathIsNeitherCreatedNorChanged();
    void documentWithoutReadAccessStaysAsItWas();
    void bytesTheTextCannotCarryStayAsTheyWere_data();
    void bytesTheTextCannotCarryStayAsTheyWere();
    void writesInTheLocaleEncodingOrNotAtAll_data();
    void writesInTheLocaleEncodingOrNotAtAll();
    void readOnlyDocumentStaysAsItWas();
    void documentInReadOnlyFolderStaysAsItWas();
    void failedWriteLeavesTheOldDocument_data();
    void failedWriteLeavesTheOldDocument();
    void permissionsAndOwnerAreKept_data();
    void permissionsAndOwnerAreKept();
    void symbolicLinkStaysALinkToTheRewrittenFile();
    void otherWritersBytesAreKept_data();
    void otherWritersBytesAreKept();
};

namespace {

// Rewrites one document as a run does: the rewriter stages it, commitBatch() puts it in place.
// reason, if given, gets what the run would say of a document left unchanged.
DocumentOutcome rewrite(const QString &path, const PairList &pairList, QString *reason = nullptr)
{
    DocumentRewriter rewriter;
    std::vector<StagedDocument> batch(1);
    // Staging writes its details into the only element of the batch. A refusal ends the matter
    // here, and nothing is committed.
    DocumentOutcome outcome
        = rewriter.stage(path, DocumentRewriter::documentKey(path), pairList, &batch[0]);
    if (outcome == DocumentOutcome::Rewritten) {
        commitBatch(batch);
        // The commit can still change the verdict, so the outcome is read again from the batch and
        // staging's own answer is dropped.
        outcome = batch[0].outcome;
    }
    if (reason)
        *reason = documentReason(outcome, batch[0].reason, batch[0].error);
    return outcome;
}

QStringList entries(const QString &folder)
{
    // Hidden entries are included so that a leftover dot file would show up, and QDir::System so
    // that a symbolic link to a missing file is listed too.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                  | QDir::NoDotAndDotDot);
}

uint modeOf(const QString &path)
{
    struct stat info;
    // lstat() looks at a link itself, not at its target. The mask drops the file type and keeps
    // the permission bits, so 0100640 becomes 0640; a path that cannot be examined gives 0.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// The locale encoding as the rewriter sees it, changed for as long as this lives.
class LocaleCodec
{
public:
    explicit LocaleCodec(QTextCodec *codec) { QTextCodec::setCodecForLocale(codec); }
    // Setting a null codec makes Qt go back to the one of the system locale, so these objects must
    // not be nested: the inner one would end the outer one's setting too.
    ~LocaleCodec() { QTextCodec::setCodecForLocale(nullptr); }
};

// The columns of the rewrite tables: a document, the pairs, the document they make of it.
void addRewriteColumns()
{
    // The names and types here have to match the QFETCH lines in expectRewrite(), which looks the
    // columns up by name at run time.
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<PairList>("pairList");
    QTest::addColumn<QByteArray>("after");
}

// The rewriter rewrites the current row's document as that row says.
void expectRewrite()
{
    // QFETCH reads the row of the test function now running, so this helper serves several slots.
    // A failed check returns from the helper only, which is why the slots do nothing after calling
    // it.
    QFETCH(QByteArray, before);
    QFETCH(PairList, pairList);
    QFETCH(QByteArray, after);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("page.html"));
    QVERIFY(writeFile(path, before));

    QCOMPARE(rewrite(path, pairList), DocumentOutcome::Rewritten);

    QCOMPARE(readFile(path), after);
    // The page must be the only entry left, so nothing that staging put beside it may survive the
    // commit.
    QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("page.html")});
}

} // namespace

void TestRewriter::rewrites_data()
{
    addRewriteColumns();

    // Each pair works on the result of the one before: a becomes b, and the second pair turns that
    // b into c.
    QTest::newRow("pairs chain in order")
        << QByteArray("a") << pairs({{"a", "b"}, {"b", "c"}}) << QByteArray("c");
    // The same pairs in reverse order give b: when b is searched for, the text is still a, and the
    // list is not gone through a second time.
    QTest::newRow("a later pair never sees what it inserts")
        << QByteArray("a") << pairs({{"b", "c"}, {"a", "b"}}) << QByteArray("b");
    // The first pair makes <b>xb</b>. The keyword xb< then covers an old x, an inserted b and the
    // start of the closing tag, so replacements have to be joined to their surroundings before the
    // next search.
    QTest::newRow("later pair matches across an earlier replacement")
        << QByteArray("<b>xa</b>") << pairs({{"a", "b"}, {"xb<", "y<"}}) << QByteArray("<b>y</b>");
    QTest::newRow("search is case-sensitive")
        << QByteArray("Title title TITLE") << pairs({{"Title", "Name"}})
        << QByteArray("Name title TITLE");
    // The match at the first two letters uses them up, and the single a that remains is too short
    // for another.
    QTest::newRow("left to right without overlap")
        << QByteArray("aaa") << pairs({{"aa", "b"}}) << QByteArray("ba");
    QTest::newRow("inserted text is not searched again")
        << QByteArray("aaa") << pairs({{"a", "aa"}}) << QByteArray("aaaaaa");
    // After the first pair the text is <div>x</div><div>y</div>. The second keyword matches only
    // the opening tags, as the closing ones have a slash after the bracket.
    QTest::newRow("every occurrence, shorter and longer")
        << QByteArray("<p>x</p><p>y</p>") << pairs({{"p>", "div>"}, {"<div>", "<i>"}})
        << QByteArray("<i>x</div><i>y</div>");
    QTest::newRow("empty replacement removes")
        << QByteArray("a<br>b<br>") << pairs({{"<br>", ""}}) << QByteArray("ab");
    QTest::newRow("Chinese next to Chinese")
        << QByteArray("新标题：标题栏") << pairs({{"标题", "题目"}})
        << QByteArray("新题目：题目栏");
    // The emoji is the UTF-16 pair D83D DE00 and the keyword is its first half alone. A plain
    // search by code unit would match it and leave a stray DE00 behind.
    QTest::newRow("half an emoji matches nothing")
        << QByteArray("a😀b") << PairList{qMakePair(QString(QChar(0xD83D)), QStringLiteral("x"))}
        << QByteArray("a😀b");
    QTest::newRow("byte-order mark beside a declaration dropped")
        << QByteArray("\xEF\xBB\xBF<meta charset=utf-8><p>k</p>") << pairs({{"k", "v"}})
        << QByteArray("<meta charset=utf-8><p>v</p>");
    QTest::newRow("byte-order mark beside an XML declaration dropped")
        << QByteArray("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?><p>k</p>")
        << pairs({{"k", "v"}}) << QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\"?><p>v</p>");
    // Without a declaration the mark is all that tells a browser the page is UTF-8.
    QTest::newRow("byte-order mark that is the only signal stays")
        << QByteArray("\xEF\xBB\xBF<p>k</p>\r\n") << pairs({{"k", "v"}})
        << QByteArray("\xEF\xBB\xBF<p>v</p>\n");
    // Only marks at the very start are merged. The one after k is ordinary text and stays where it
    // is.
    QTest::newRow("a doubled byte-order mark becomes one")
        << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBFk\xEF\xBB\xBF") << PairList()
        << QByteArray("\xEF\xBB\xBFk\xEF\xBB\xBF");
    // The text mixes characters of one to four UTF-8 bytes, and neither keyword occurs. A document
    // without a match still counts as Rewritten.
    QTest::newRow("plain UTF-8 comes back byte for byte")
        << QByteArray("<html>\n<p class=\"t\">中文 é € 😀 𠮷\ttab</p>\n</html>\n")
        << pairs({{"nowhere", "x"}, {"标题", "y"}})
        << QByteArray("<html>\n<p class=\"t\">中文 é € 😀 𠮷\ttab</p>\n</html>\n");
    // Even with no pairs the mark beside the declaration goes and both CR LF become LF, so an
    // empty list is no reason to skip a document.
    QTest::newRow("empty pair list still rewrites")
        << QByteArray("\xEF\xBB\xBF<meta charset=utf-8><p>\r\n</p>\r\n") << PairList()
        << QByteArray("<meta charset=utf-8><p>\n</p>\n");
    QTest::newRow("empty document") << QByteArray() << pairs({{"a", "b"}}) << QByteArray();
    // The first pair turns 300000 letters into as many yz. Each of the 299999 seams between them
    // reads zy and becomes a dash, which leaves one y in front and one z at the end.
    QTest::newRow("keyword on every byte")
        << QByteArray("x").repeated(300000) << pairs({{"x", "yz"}, {"zy", "-"}})
        << "y" + QByteArray("-").repeated(299999) + "z";
}

void TestRewriter::rewrites()
{
    expectRewrite();
}

void TestRewriter::lineEnds_data()
{
    addRewriteColumns();

    QTest::newRow("CR LF becomes LF")
        << QByteArray("a\r\nb\r\n") << PairList() << QByteArray("a\nb\n");
    QTest::newRow("lone CR keeps code after a comment a line of its own")
        << QByteArray("<script>// note\rinit();\r\n</script>") << PairList()
        << QByteArray("<script>// note\rinit();\n</script>");
    // Only the second CR belongs to a CR LF. The first is kept, and although it now stands before
    // the new LF, the result is not converted again.
    QTest::newRow("CR before CR LF")
        << QByteArray("a\r\r\nb") << PairList() << QByteArray("a\r\nb");
    QTest::newRow("CR at the very end") << QByteArray("a\r") << PairList() << QByteArray("a\r");
    // Line ends are converted before the pairs are applied, so a keyword written with LF matches
    // here. The CR is not put back when the document is written.
    QTest::newRow("pairs see LF where the file had CR LF")
        << QByteArray("a\r\nb") << pairs({{"a\nb", "c"}}) << QByteArray("c");
    // The CR LF has become LF by the time of the search while the lone CR is untouched, so the
    // text searched is a, CR, b, LF, c and only c is left after the dash.
    QTest::newRow("pairs see a lone CR")
        << QByteArray("a\rb\r\nc") << pairs({{"a\rb\n", "-"}}) << QByteArray("-c");
}

void TestRewriter::lineEnds()
{
    expectRewrite();
}

void TestRewriter::emptyKeywordIsSkipped_data()
{
    addRewriteColumns();

    // QString::replace would put the replacement before every character.
    QTest::newRow("alone") << QByteArray("abc") << pairs({{"", "X"}}) << QByteArray("abc");
    // The empty keyword in the middle must not end the list: a becomes 1, the empty pair does
    // nothing, and c still becomes 3.
    QTest::newRow("between pairs")
        << QByteArray("abc") << pairs({{"a", "1"}, {"", "X"}, {"c", "3"}}) << QByteArray("1b3");
    QTest::newRow("empty document") << QByteArray() << pairs({{"", "X"}}) << QByteArray();
}

void TestRewriter::emptyKeywordIsSkipped()
{
    expectRewrite();
}

void TestRewriter::unreadablePathIsNeitherCreatedNorChanged_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing file") << QStringLiteral("missing");
    QTest::newRow("folder") << QStringLiteral("folder");
    QTest::newRow("link to a missing file") << QStringLiteral("dangling");
}

void TestRewriter::unreadablePathIsNeitherCreatedNorChanged()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("page.html"));
    const QString target = dir.filePath(QStringLiteral("gone.html"));
    // Writing the inner file also has to create the folder, which stands where the page would be.
    if (kind == QLatin1String("folder"))
        QVERIFY(writeFile(path + QStringLiteral("/inner.html"), "abc"));
    else if (kind == QLatin1String("dangling"))
        QVERIFY(QFile::link(QStringLiteral("gone.html"), path));
    // The listing is taken once the row's setup is done, so the comparison below covers only what
    // the rewriter does.
    const QStringList before = entries(dir.path());

    QCOMPARE(rewrite(path, pairs({{"a", "b"}})), kind == QLatin1String("folder")
                                                     ? DocumentOutcome::NotRegular
                                                     : DocumentOutcome::Unreadable);

    QCOMPARE(entries(dir.path()), before);
    // Opening the path for writing would follow the dangling link and create its target, so the
    // target is looked for by its own name.
    QVERIFY(!QFile::exists(target));
    if (kind == QLatin1String("missing"))
        QVERIFY(!QFileInfo::exists(path));
    if (kind == QLatin1String("folder")) {
        QVERIFY(QFileInfo(path).isDir());
        QCOMPARE(readFile(path + QStringLiteral("/inner.html")), QByteArray("abc"));
    }
    if (kind == QLatin1String("dangling"))
        QCOMPARE(QFileInfo(path).symLinkTarget(), target);
}

void TestRewriter::documentWithoutReadAccessStaysAsItWas()
{
    // Root can read a file whatever its mode says, so the refusal shows only for an ordinary user.
    RUN_AS_NOBODY_IF_ROOT();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("page.html"));
    QVERIFY(writeFile(path, "abc"));
    QVERIFY(QFile::setPermissions(path, QFile::WriteOwner));

    QCOMPARE(rewrite(path, pairs({{"b", "B"}})), DocumentOutcome::Unreadable);

    // The mode is compared before the next line changes it; after that it would be the test's own
    // setting. Read access is then needed to look at the content.
    QCOMPARE(modeOf(path), 0200u);
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
    QCOMPARE(readFile(path), QByteArray("abc"));
    QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("page.html")});
}

void TestRewriter::bytesTheTextCannotCarryStayAsTheyWere_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<DocumentOutcome>("outcome");

    QTextCodec *gbk = QTextCodec::codecForName("GBK");
    QVERIFY(gbk);
    QTest::newRow("GBK page") << gbk->fromUnicode(QStringLiteral("<title>标题</title>\n<p>a</p>"))
                              << DocumentOutcome::CharsetRefused;
    QTest::newRow("Latin-1 page") << QByteArray("<p>caf\xE9 a</p>")
                                  << DocumentOutcome::CharsetRefused;
    // C0 AF spells the slash, 2F, in two bytes where one is enough. UTF-8 forbids such forms.
    QTest::newRow("overlong slash") << QByteArray("a\xC0\xAF") << DocumentOutcome::CharsetRefused;
    // ED A0 80 would decode to D800, half of a surrogate pair and not a character.
    QTest::newRow("encoded surrogate")
        << QByteArray("a\xED\xA0\x80") << DocumentOutcome::CharsetRefused;
    // F4 90 80 80 would be U+110000, one past the last code point.
    QTest::newRow("past U+10FFFF")
        << QByteArray("a\xF4\x90\x80\x80") << DocumentOutcome::CharsetRefused;
    // E6 announces a sequence of three bytes, but the file ends after the second. The valid text
    // before it does not save the document.
    QTest::newRow("character cut short at the end")
        << QByteArray("<p>a</p>\xE6\xA0") << DocumentOutcome::CharsetRefused;
    // The length is given because a QByteArray made from a plain literal would stop at the NUL:
    // four characters, the NUL and five more make 10.
    QTest::newRow("NUL byte") << QByteArray("<p>a\0b</p>", 10) << DocumentOutcome::ContainsNul;
    QTest::newRow("NUL byte at the end")
        << QByteArray("<p>a</p>\0", 9) << DocumentOutcome::ContainsNul;
}

void TestRewriter::bytesTheTextCannotCarryStayAsTheyWere()
{
    QFETCH(QByteArray, bytes);
    QFETCH(DocumentOutcome, outcome);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("page.html"));
    QVERIFY(writeFile(path, bytes));

    // Each row contains the letter a, so bytes that stay the same show a refusal and not a search
    // without a match.
    QCOMPARE(rewrite(path, pairs({{"a", "x"}, {"标题", "题目"}, {"p", "div"}})), outcome);

    QCOMPARE(readFile(path), bytes);
    QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("page.html")});
}

void TestRewriter::writesInTheLocaleEncodingOrNotAtAll_data()
{
    QTest::addColumn<QByteArray>("locale");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<PairList>("pairList");
    QTest::addColumn<DocumentOutcome>("outcome");
    QTest::addColumn<QString>("after"); // as text in the locale encoding; empty: unchanged

    QTest::newRow("GBK locale gets GBK")
        << QByteArray("GBK") << QByteArray("<p>标题</p>") << pairs({{"p>", "div>"}})
        << DocumentOutcome::Rewritten << QStringLiteral("<div>标题</div>");
    QTest::newRow("empty keyword skipped in a GBK locale")
        << QByteArray("GBK") << QByteArray("<p>标题</p>") << pairs({{"", "X"}, {"p>", "div>"}})
        << DocumentOutcome::Rewritten << QStringLiteral("<div>标题</div>");
    // The Chinese text fits GBK but the emoji does not. One such character is enough to leave the
    // whole document alone, without a substitute such as a question mark.
    QTest::newRow("emoji in a GBK locale")
        << QByteArray("GBK") << QByteArray("<p>标题😀</p>") << pairs({{"p>", "div>"}})
        << DocumentOutcome::NotEncodable << QString();
    QTest::newRow("Chinese in a Latin-1 locale")
        << QByteArray("ISO-8859-1") << QByteArray("<p>标题 é</p>") << pairs({{"p>", "div>"}})
        << DocumentOutcome::NotEncodable << QString();
    // What counts is the text after the pairs: the Chinese word is gone by then, and the é that
    // remains fits Latin-1.
    QTest::newRow("Latin-1 locale, replaced away")
        << QByteArray("ISO-8859-1") << QByteArray("<p>标题 é</p>") << pairs({{"标题", "titre"}})
        << DocumentOutcome::Rewritten << QStringLiteral("<p>titre é</p>");
    // The reverse case: the document itself would fit, but the text the pair inserts does not.
    QTest::newRow("replacement the locale lacks")
        << QByteArray("ISO-8859-1") << QByteArray("<p>x</p>") << pairs({{"x", "标题"}})
        << DocumentOutcome::NotEncodable << QString();
    // Half a surrogate pair has no valid form even in UTF-8, which can hold every real character.
    QTest::newRow("unpaired surrogate as replacement")
        << QByteArray("UTF-8") << QByteArray("<p>x</p>")
        << PairList{qMakePair(QStringLiteral("x"), QString(QChar(0xD800)))}
        << DocumentOutcome::NotEncodable << QString();
    QTest::newRow("unpaired surrogate as replacement, GBK")
        << QByteArray("GBK") << QByteArray("<p>x</p>")
        << PairList{qMakePair(QStringLiteral("x"), QString(QChar(0xD800)))}
        << DocumentOutcome::NotEncodable << QString();
}

void TestRewriter::writesInTheLocaleEncodingOrNotAtAll()
{
    QFETCH(QByteArray, locale);
    QFETCH(QByteArray, before);
    QFETCH(PairList, pairList);
    QFETCH(DocumentOutcome, outcome);
    QFETCH(QString, after);
    QTextCodec *codec = QTextCodec::codecForName(locale);
    if (!codec)
        QSKIP("this Qt has no such codec");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("page.html"));
    QVERIFY(writeFile(path, before));

    {
        // The switched codec lasts to the end of this block, and a failed comparison inside it
        // restores the locale as well.
        LocaleCodec switched(codec);
        QCOMPARE(rewrite(path, pairList), outcome);
    }

    // A null text, as the NotEncodable rows have, means the original bytes. The others are encoded
    // with the row's codec, since the input is UTF-8 in each row but the output is in the locale
    // encoding.
    QCOMPARE(readFile(path), after.isNull() ? before : codec->fromUnicode(after));
}

void TestRewriter::readOnlyDocumentStaysAsItWas()
{
    // Root may write to a file without write permission, so the check is tested as an ordinary
    // user.
    RUN_AS_NOBODY_IF_ROOT();
    // The folder is writable, so only the rewriter's own check keeps the document.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("page.html"));
    QVERIFY(writeFile(path, "abc"));
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadOther));

    QCOMPARE(rewrite(path, pairs({{"b", "B"}})), DocumentOutcome::NotWritable);

    QCOMPARE(readFile(path), QByteArray("abc"));
    QCOMPARE(modeOf(path), 0404u);
    QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("page.html")});
}

void TestRewriter::documentInReadOnlyFolderStaysAsItWas()
{
    RUN_AS_NOBODY_IF_ROOT();
    // The document itself is writable; the new content has nowhere to go beside it.
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("site"));
    const QString path = folder + QStringLiteral("/page.html");
    QVERIFY(writeFile(path, "abc"));
    const auto open = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    // Listing and entering the folder stay allowed, so the page can be read, but no file can be
    // created or renamed in it.
    QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));

    QString reason;
    const DocumentOutcome outcome = rewrite(path, pairs({{"b", "B"}}), &reason);
    const QStringList left = entries(folder);
    // Write access comes back before the first comparison. A failed one returns at once, and the
    // temporary folder could not then delete the page inside.
    QVERIFY(QFile::setPermissions(folder, open));

    QCOMPARE(outcome, DocumentOutcome::NotWritable);
    QCOMPARE(reason, QStringLiteral("无法写入（没有权限）"));
    QCOMPARE(readFile(path), QByteArray("abc"));
    QCOMPARE(left, QStringList{QStringLiteral("page.html")});
}

void TestRewriter::failedWriteLeavesTheOldDocument_data()
{
    QTest::addColumn<bool>("fullDisk");
    QTest::addColumn<DocumentOutcome>("outcome");
    QTest::addColumn<QString>("reason"); // the system's words where the outcome's are not enough
    QTest::newRow("no space left on a small tmpfs")
        << true << DocumentOutcome::DiskFull << QStringLiteral("磁盘空间不足");
    QTest::newRow("file size limit")
        << false << DocumentOutcome::NotWritable << QStringLiteral("无法写入（文件过大）");
}

void TestRewriter::failedWriteLeavesTheOldDocument()
{
    QFETCH(bool, fullDisk);
    QFETCH(DocumentOutcome, outcome);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("disk"));
    QVERIFY(QDir().mkpath(folder));
    const QByteArray before = QByteArray("<p>old 标题</p>\n").repeated(20000); // 380 KB
    const QString path = folder + QStringLiteral("/page.html");

    // Whatever happens below, the process gets its file size limit and signal back, and
    // the tmpfs goes.
    struct Restore
    {
        QString mounted;
        struct rlimit limit;
        // By default this signal ends a process that writes past its file size limit. While it is
        // ignored, the write fails with an error that the rewriter can report.
        void (*onTooLarge)(int) = std::signal(SIGXFSZ, SIG_IGN);
        Restore() { ::getrlimit(RLIMIT_FSIZE, &limit); }
        ~Restore()
        {
            ::setrlimit(RLIMIT_FSIZE, &limit);
            std::signal(SIGXFSZ, onTooLarge);
            // This object is declared after the temporary folder and so destroyed before it: the
            // tmpfs is detached first, and then the folder can be removed. The -l option detaches
            // it even while something still uses it.
            if (!mounted.isEmpty())
                QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), mounted});
        }
    } restore;

    if (fullDisk) {
        if (!runningAsRoot())
            QSKIP("mounting a tmpfs needs root");
        if (QProcess::execute(QStringLiteral("mount"),
                              {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                               QStringLiteral("size=1m"), QStringLiteral("tmpfs"), folder})
            != 0)
            QSKIP("no tmpfs can be mounted here");
        // Noted only after the mount succeeded, so that a skipped row does not unmount anything.
        restore.mounted = folder;
        QVERIFY(writeFile(path, before));
        // Fill what is left, so the new content cannot be stored whole.
        QFile filler(folder + QStringLiteral("/filler"));
        // Without buffering, each write reports what the file system really took. A buffer would
        // accept blocks that can no longer be stored.
        QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(4096, 'f');
        // A short or failed write ends the loop, which means that the tmpfs has no room for
        // another whole block.
        while (filler.write(block) == block.size()) {
        }
        filler.close();
    } else {
        QVERIFY(writeFile(path, before));
        struct rlimit limit = restore.limit;
        // Only the soft limit is lowered, as a process without privileges can raise that again up
        // to the hard one. The page is written first, being itself larger than these 65536 bytes.
        limit.rlim_cur = 64 * 1024;
        QVERIFY(::setrlimit(RLIMIT_FSIZE, &limit) == 0);
    }
    // Taken after the setup so that the filler is part of it. Any half-written new version left in
    // the folder would then make a difference.
    const QStringList entriesBefore = entries(folder);

    QString said;
    QCOMPARE(rewrite(path, pairs({{"old", "new"}}), &said), outcome);
    ::setrlimit(RLIMIT_FSIZE, &restore.limit);
    QCOMPARE(said, reason);
    QCOMPARE(readFile(path), before);
    QCOMPARE(entries(folder), entriesBefore);
}

void TestRewriter::permissionsAndOwnerAreKept_data()
{
    QTest::addColumn<uint>("mode");
    QTest::newRow("0640") << 0640u;
    QTest::newRow("0604") << 0604u;
    // Only root may rewrite these; it must not hand itself read or write on the way.
    QTest::newRow("0460, root") << 0460u;
    QTest::newRow("0444, root") << 0444u;
}

void TestRewriter::permissionsAndOwnerAreKept()
{
    QFETCH(uint, mode);
    const bool root = runningAsRoot();
    // The bit 0200 is the owner's write permission. 0640 and 0604 have it, while 0460 and 0444 do
    // not and are skipped unless the test runs as root.
    if (!root && !(mode & 0200))
        QSKIP("only root rewrites a document its owner may not write");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("page.html"));
    const QByteArray name = QFile::encodeName(path);
    QVERIFY(writeFile(path, "<p>old</p>"));
    // A file created by root would belong to root, so giving the page to another owner and group
    // shows whether the rewrite carries both over.
    if (root)
        QVERIFY(::chown(name.constData(), 65534, 65534) == 0);
    // An explicit chmod() sets the exact mode, which the umask would otherwise have a say in when
    // the file is created.
    QVERIFY(::chmod(name.constData(), mode) == 0);

    QCOMPARE(rewrite(path, pairs({{"old", "new"}})), DocumentOutcome::Rewritten);

    QCOMPARE(readFile(path), QByteArray("<p>new</p>"));
    QCOMPARE(modeOf(path), mode);
    if (root) {
        QCOMPARE(QFileInfo(path).ownerId(), 65534u);
        QCOMPARE(QFileInfo(path).groupId(), 65534u);
    }
}

void TestRewriter::symbolicLinkStaysALinkToTheRewrittenFile()
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("site/page.html"));
    const QString link = dir.filePath(QStringLiteral("links/page.html"));
    QVERIFY(writeFile(target, "<p>old</p>"));
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("links"))));
    // The target is relative to the folder of the link. Renaming a new file over the link's own
    // path would turn it into an ordinary file and leave the real page old.
    QVERIFY(QFile::link(QStringLiteral("../site/page.html"), link));

    QCOMPARE(rewrite(link, pairs({{"old", "new"}})), DocumentOutcome::Rewritten);

    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(QFileInfo(link).symLinkTarget(), target);
    QCOMPARE(readFile(target), QByteArray("<p>new</p>"));
    // Both folders are listed, since a leftover could lie beside the link as well as beside its
    // target.
    QCOMPARE(entries(dir.filePath(QStringLiteral("links"))),
             QStringList{QStringLiteral("page.html")});
    QCOMPARE(entries(dir.filePath(QStringLiteral("site"))),
             QStringList{QStringLiteral("page.html")});
}

void TestRewriter::otherWritersBytesAreKept_data()
{
    // What another program, which opened the page before the run renamed over it, writes
    // to it once the new page is in place.
    QTest::addColumn<bool>("truncate");
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<QByteArray>("kept"); // beside the page; empty: nothing kept

    QTest::newRow("nothing") << false << QByteArray() << QByteArray();
    // The append goes to the old file, so the kept version holds the old text followed by the new
    // bytes and nothing of the rewritten page.
    QTest::newRow("an append") << false << QByteArray("<p>appended</p>")
                               << QByteArray("<p>old</p><p>appended</p>");
    // The truncation empties the old file first, so only the uploaded bytes are kept.
    QTest::newRow("an upload over it")
        << true << QByteArray("<p>uploaded</p>") << QByteArray("<p>uploaded</p>");
}

void TestRewriter::otherWritersBytesAreKept()
{
    QFETCH(bool, truncate);
    QFETCH(QByteArray, written);
    QFETCH(QByteArray, kept);
    QTemporaryDir dir;
    const QString page = dir.filePath(QStringLiteral("a.html"));
    QVERIFY(writeFile(page, "<p>old</p>"));
    // The descriptor stays with the file it opened, even after another is renamed over the name.
    // O_APPEND puts each write at the current end, which is the start once the file has been
    // truncated.
    const int writer = ::open(QFile::encodeName(page).constData(), O_WRONLY | O_APPEND);
    QVERIFY(writer >= 0);
    const auto closeWriter = qScopeGuard([writer] { ::close(writer); });

    DocumentRewriter rewriter;
    std::vector<StagedDocument> batch(1);
    QCOMPARE(rewriter.stage(page, DocumentRewriter::documentKey(page), pairs({{"old", "new"}}),
                            &batch[0]),
             DocumentOutcome::Rewritten);
    // The callback makes the other program's write during the commit, after the new page is in
    // place but while the commit can still notice it.
    commitBatch(batch, {}, [&] {
        if (truncate)
            QVERIFY(::ftruncate(writer, 0) == 0);
        // The row that writes nothing passes a size of 0 and gets 0 back, so it goes the same way
        // as the others.
        QVERIFY(::write(writer, written.constData(), size_t(written.size())) == written.size());
    });

    QCOMPARE(readFile(page), QByteArray("<p>new</p>"));
    // The end of the name is not known in advance, so the kept version is found by its pattern.
    const QStringList beside
        = QDir(dir.path()).entryList({QStringLiteral("a.html.qlr-conflict-*")}, QDir::Files);
    QCOMPARE(beside.size(), kept.isEmpty() ? 0 : 1);
    // The page holds the new text in both cases. The outcome differs only to tell that a second
    // version now lies beside it.
    QCOMPARE(batch[0].outcome,
             kept.isEmpty() ? DocumentOutcome::Rewritten : DocumentOutcome::OtherVersionKept);
    if (kept.isEmpty())
        return;
    QCOMPARE(readFile(dir.filePath(beside.first())), kept);
    // The message has to end with the name of the file actually found, so that a user can locate
    // the other version.
    QCOMPARE(batch[0].reason,
             QStringLiteral("替换期间文档被其他程序修改，其版本已另存为 ") + beside.first());
}

QTEST_MAIN(TestRewriter)
#include "tst_rewriter.moc"
