// Tests of the pair-list and matrix files: both formats, their encodings and their errors.
#include "pairs/pairfile.h"

#include "testenv.h"

#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

// Feeds byte strings and temporary files to PairFile and compares the resulting pairs, option
// flags and messages exactly. The parse and error tables work mostly on bytes in memory, while the
// round trips write a file, read it back and sometimes look at its raw bytes. QtTest calls a slot
// ending in _data first to fill a table, then runs the slot of the same name once per row, where
// QFETCH picks the columns by name and type. PairList and PairFlags travel through that table as
// QVariant values, so both must be declared as metatypes before a column can use them.
Q_DECLARE_METATYPE(PairList)

namespace {

QByteArray gbk(const QString &text)
{
    return QTextCodec::codecForName("GBK")->fromUnicode(text);
}

// Gives a braced list a type, since a bare {...} cannot stand as an operand of << in the data
// tables.
PairList pairs(std::initializer_list<QPair<QString, QString>> list)
{
    return PairList(list);
}

// Pairs that need every escape and every kind of CSV quoting.
PairList awkwardPairs()
{
    // The second pair sets a real tab in the keyword against a backslash followed by the letter n
    // in the replacement; the latter must not come back as a line break. Blanks at the ends, a
    // no-break space, an empty replacement, a leading = and single quotes must all survive
    // unchanged too.
    return pairs({{"<footer>\n  <p>旧</p>\n</footer>", "<footer>\r\n新\r\n</footer>"},
                  {"a\tb", "c\\nd"},
                  {"\\", "\\\\t"},
                  {"say \"hi\", then", " lead and trail "},
                  {QString("no") + QChar(0x00A0) + "break", ""},
                  {"被替换关键字", "预替换内容"},
                  {"=1+1", "'quoted'"}});
}

} // namespace

// PairFlags carries the attribute names beside its vector, so Qt does not know it by itself.
Q_DECLARE_METATYPE(PairFlags)

class TestPairFile : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void roundTrip_data();
    void roundTrip();
    void keywordStartingWithAMark_data();
    void keywordStartingWithAMark();
    void optionsColumn_data();
    void optionsColumn();
    void optionsRoundTrip_data();
    void optionsRoundTrip();
    void tenThousandPairs();
    void fileErrors();
    void matrixRoundTripWithRelativePaths();
    void matrixErrors_data();
    void matrixErrors();
};

// One table serves both formats: csv picks the parser, and an empty error marks a row that must
// succeed. In failing rows the PairList() only fills the column, because parse() then compares
// with the list it started from.
void TestPairFile::parse_data()
{
    QTest::addColumn<bool>("csv");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<PairList>("expected");
    QTest::addColumn<QString>("error");

    const QString none;
    // The keyword's tab is written as backslash and t, while a real tab separates the columns. The
    // line must therefore be split before its escapes are decoded, or the keyword a, tab, b would
    // be cut in two.
    QTest::newRow("text: escapes") << false << QByteArray("a\\tb\tline1\\nline2\\r\\\\\n")
                                   << pairs({{"a\tb", "line1\nline2\r\\"}}) << none;
    // The CR belongs to the line break, so the first replacement is "1" and not "1" with a CR
    // behind it.
    QTest::newRow("text: CR LF file")
        << false << QByteArray("a\t1\r\nb\t2\r\n") << pairs({{"a", "1"}, {"b", "2"}}) << none;
    QTest::newRow("text: byte-order mark")
        << false << QByteArray("\xEF\xBB\xBF页脚\t新页脚\n") << pairs({{"页脚", "新页脚"}}) << none;
    // No mark tells the encoding here; the parser has to find it from the bytes.
    QTest::newRow("text: GBK") << false << gbk("页脚\t新页脚\n") << pairs({{"页脚", "新页脚"}})
                               << none;
    // One mark goes, whatever follows it: a U+FEFF after it is the keyword's.
    QTest::newRow("text: a mark, then a keyword that starts with U+FEFF")
        << false << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF页脚\t新\n")
        << pairs({{QChar(0xFEFF) + QString("页脚"), "新"}}) << none;
    // These four bytes are U+FEFF in GB18030. The rest can come from gbk() because GB18030 keeps
    // GBK's two-byte codes.
    QTest::newRow("text: GB18030 with its mark")
        << false << QByteArray("\x84\x31\x95\x33") + gbk("页脚\t新\n") << pairs({{"页脚", "新"}})
        << none;
    // Debris from an earlier bad conversion is something users replace.
    QTest::newRow("text: UTF-8 with a replacement character")
        << false << QByteArray("\xEF\xBF\xBD中\t新中\na\t\xEF\xBF\xBD\n")
        << pairs({{"\uFFFD中", "新中"}, {"a", "\uFFFD"}}) << none;
    QTest::newRow("text: UTF-16 with byte-order mark")
        << false
        << QTextCodec::codecForName("UTF-16LE")->fromUnicode(QString(QChar(0xFEFF)) + "a\t1\r\n")
        << pairs({{"a", "1"}}) << none;
    QTest::newRow("text: blank lines skipped, no final break")
        << false << QByteArray("a\t1\n\n\nb\t2") << pairs({{"a", "1"}, {"b", "2"}}) << none;
    // Nothing is trimmed: the first keyword is a single space, and its line is not blank because
    // it holds a tab. A tab with nothing after it gives an empty replacement, whereas a line with
    // no tab at all is an error, as in the next row.
    QTest::newRow("text: blanks and empty replacement are content")
        << false << QByteArray(" \t x \nz\t\n") << pairs({{" ", " x "}, {"z", ""}}) << none;
    QTest::newRow("text: missing column names its line")
        << false << QByteArray("a\t1\n\nb\n") << PairList()
        << "第3行：缺少制表符和其后的替换内容（每行写作：关键字、制表符、替换内容）。";
    // Two tabs would be valid, as the third column holds options. The third tab makes a fourth
    // column, and the line is refused.
    QTest::newRow("text: three tabs") << false << QByteArray("a\t1\nb\t2\tr\t3\n") << PairList()
                                      << "第2行：含有多个制表符（内容中的制表符请写作\\t）。";
    // The keyword in the file is C:\dir with a single backslash. It is refused rather than kept
    // literally, so a path must be written with doubled backslashes.
    QTest::newRow("text: unknown escape")
        << false << QByteArray("C:\\dir\tx\n") << PairList()
        << "第1行：无法识别的转义“\\d”（只能用\\t、\\n、\\r和\\\\，反斜杠本身请写作\\\\）。";
    QTest::newRow("text: backslash at the end")
        << false << QByteArray("a\tb\\\n") << PairList()
        << "第1行：行末的反斜杠后缺少字符（反斜杠本身请写作\\\\）。";
    QTest::newRow("text: empty keyword")
        << false << QByteArray("a\t1\n\t2\n") << PairList() << "第2行：被替换关键字为空。";
    QTest::newRow("text: empty file")
        << false << QByteArray() << PairList() << "文件中没有任何关键字。";
    // Lines holding nothing but their CR LF are skipped, which leaves no pair, and that is the
    // same error as a file of zero bytes.
    QTest::newRow("text: only blank lines")
        << false << QByteArray("\r\n\r\n") << PairList() << "文件中没有任何关键字。";
    // The byte FF occurs in no UTF-8 sequence and cannot begin a GBK character, so both decodings
    // fail.
    QTest::newRow("text: neither UTF-8 nor GBK")
        << false << QByteArray("a\t\xFF\xFF\n") << PairList()
        << "文件既不是UTF-8编码也不是GBK编码，无法读取。";
    QTest::newRow("text: NUL byte") << false << QByteArray("a\t1\nb\0\t2\n", 9) << PairList()
                                    << "第2行：含有NUL字符，这不是文本文件。";

    // The mark has to go before the header is compared, or the header row would be read as a pair.
    QTest::newRow("csv: spreadsheet UTF-8 with byte-order mark and header")
        << true << QByteArray("\xEF\xBB\xBF被替换关键字,预替换内容\r\na,1\r\n")
        << pairs({{"a", "1"}}) << none;
    // The first row is not the known header text, so it stays as a pair.
    QTest::newRow("csv: GBK without header")
        << true << gbk("页脚,新页脚\r\n旧,\r\n") << pairs({{"页脚", "新页脚"}, {"旧", ""}}) << none;
    // A doubled quote inside quotes stands for one quote, and a line break inside quotes belongs
    // to the cell instead of ending the row.
    QTest::newRow("csv: quoted comma, quote and line break")
        << true << QByteArray("\"a,b\",\"say \"\"hi\"\"\"\r\n\"line1\nline2\",x\r\n")
        << pairs({{"a,b", "say \"hi\""}, {"line1\nline2", "x"}}) << none;
    // Empty cells at the end of a row are ignored, so "a,1,," passes although it has four cells. A
    // row of empty cells is skipped, not reported as an empty keyword, and "b,," is b with an
    // empty replacement.
    QTest::newRow("csv: cells padded by the spreadsheet")
        << true << QByteArray("a,1,,\r\n,,,\r\nb,,\r\n") << pairs({{"a", "1"}, {"b", ""}}) << none;
    QTest::newRow("csv: missing column") << true << QByteArray("a,1\r\nb\r\n") << PairList()
                                         << "第2行：只有一列，缺少第二列的替换内容。";
    // Here the fourth cell has content, so it is not padding and the row is refused.
    QTest::newRow("csv: four columns")
        << true << QByteArray("a,1,r,2\n") << PairList()
        << "第1行：有4列，关键字列表最多三列（被替换关键字、预替换内容、选项）。";
    QTest::newRow("csv: lines counted through a quoted break")
        << true << QByteArray("\"x\r\ny\",1\r\n\"a\rb\",1\r,2\r\n") << PairList()
        << "第5行：被替换关键字为空。";
    QTest::newRow("csv: quote left open")
        << true << QByteArray("a,1\nb,\"open\nmore\n") << PairList() << "第2行：引号没有闭合。";
    QTest::newRow("csv: header only") << true << QByteArray("被替换关键字,预替换内容\r\n")
                                      << PairList() << "文件中没有任何关键字。";
}

void TestPairFile::parse()
{
    QFETCH(bool, csv);
    QFETCH(QByteArray, bytes);
    QFETCH(PairList, expected);
    QFETCH(QString, error);
    // The output list starts with a pair that no row expects. A failed parse must leave it as it
    // was, and a successful one must replace it, not append to it.
    const PairList before = pairs({{"kept", "on failure"}});
    PairList read = before;
    QString message;

    const bool ok = csv ? PairFile::parseCsv(bytes, &read, &message)
                        : PairFile::parseText(bytes, &read, &message);

    // The message is compared before the result, so a failing row shows what the parser said. On
    // success it must be empty.
    QCOMPARE(message, error);
    QCOMPARE(ok, error.isEmpty());
    QCOMPARE(read, ok ? expected : before);
}

void TestPairFile::roundTrip_data()
{
    QTest::addColumn<QString>("name");

    // write() and read() are given no format, only the path, so the file name is what selects it.
    QTest::newRow("text") << "pairs.txt";
    QTest::newRow("csv") << "pairs.CSV";
}

void TestPairFile::roundTrip()
{
    QFETCH(QString, name);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    QString error;

    QVERIFY(PairFile::write(path, awkwardPairs(), &error));
    PairList read;
    QVERIFY2(PairFile::read(path, &read, &error), qPrintable(error));

    QCOMPARE(read, awkwardPairs());
    // Equal pairs alone would not show the layout on disk, so the raw bytes are checked as well:
    // CSV needs the UTF-8 mark and its header first.
    const QByteArray bytes = readFile(path);
    if (PairFile::isCsvPath(path)) {
        QVERIFY(bytes.startsWith("\xEF\xBB\xBF被替换关键字,预替换内容\r\n"));
    } else {
        // One line per pair, whatever the pairs hold.
        QCOMPARE(bytes.count('\n'), awkwardPairs().size());
        // A CR in a pair must appear as the escape \r, and the lines themselves end in LF alone.
        QVERIFY(!bytes.contains('\r'));
    }
}

// A first keyword that begins with U+FEFF comes back whole, though the file starts with what
// reads as a mark.
void TestPairFile::keywordStartingWithAMark_data()
{
    roundTrip_data();
}

void TestPairFile::keywordStartingWithAMark()
{
    QFETCH(QString, name);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    // A reader that removed every leading mark would damage the first keyword. The second keyword
    // is nothing but U+FEFF and must not be taken for empty.
    const PairList written
        = pairs({{QChar(0xFEFF) + QString("页脚"), "新"}, {QString(QChar(0xFEFF)), "mark"}});
    QString error;

    QVERIFY(PairFile::write(path, written, &error));
    PairList read;
    QVERIFY2(PairFile::read(path, &read, &error), qPrintable(error));

    QCOMPARE(read, written);
}

void TestPairFile::optionsColumn_data()
{
    QTest::addColumn<bool>("csv");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<PairFlags>("expected");
    QTest::addColumn<QString>("error");

    // Own is set when a pair states its own matching options; 0 leaves them to the run. The
    // combinations below are cast because | yields an int.
    const quint8 own = PairFlag::Own;
    // Flags line up with the pairs by position, so c, which has no third column, still needs its 0
    // once another line has options. All three letters together give Matching.
    QTest::newRow("text: letters in any order and case")
        << false << QByteArray("a\t1\tr\nb\t2\tWi\nc\t3\n(\\\\d+)\t$1\trwi\n")
        << PairFlags{quint8(own | PairFlag::Regex),
                     quint8(own | PairFlag::WholeWord | PairFlag::IgnoreCase), 0,
                     quint8(own | PairFlag::Matching)}
        << QString();
    // Both lines have the second tab, yet they differ: "-" sets Own with no option, while an empty
    // column gives 0.
    QTest::newRow("text: dash is exact text of its own, empty is the run's")
        << false << QByteArray("a\t1\t-\nb\t2\t\n") << PairFlags{own, 0} << QString();
    // When no line states options the vector is empty, not a list of zeros.
    QTest::newRow("text: no third column, no flags")
        << false << QByteArray("a\t1\n") << PairFlags() << QString();
    // A scope letter alone sets OwnScope but not Own, so the matching options still come from the
    // run. With "-" or an option letter both are set. The letter d sets OwnScope with neither Text
    // nor Attribute, which stands for the whole document.
    QTest::newRow("text: a scope of its own, alone or with options")
        << false << QByteArray("a\t1\tt\nb\t2\t-A\nc\t3\tiD\nd\t4\n")
        << PairFlags{quint8(PairFlag::OwnScope | PairFlag::Text),
                     quint8(own | PairFlag::OwnScope | PairFlag::Attribute),
                     quint8(own | PairFlag::IgnoreCase | PairFlag::OwnScope), 0}
        << QString();
    // Each letter is valid alone, but a pair can have only one scope.
    QTest::newRow("text: two scopes")
        << false << QByteArray("a\t1\tta\n") << PairFlags()
        << "第1行：第三列“ta”无法识别（只能是字母r、i、w的组合：正则表达式、不区分大小写、"
           "全字匹配；或写“-”表示精确匹配；可再加一个替换范围字母：t 仅网页文字、a 仅属性值、"
           "d 整个文档）。";
    // The message quotes the whole column, "rx", though only the x is unknown.
    QTest::newRow("text: unknown letter")
        << false << QByteArray("a\t1\n b\t2\trx\n") << PairFlags()
        << "第2行：第三列“rx”无法识别（只能是字母r、i、w的组合：正则表达式、不区分大小写、"
           "全字匹配；或写“-”表示精确匹配；可再加一个替换范围字母：t 仅网页文字、a 仅属性值、"
           "d 整个文档）。";
    QTest::newRow("csv: header with options")
        << true << QByteArray("被替换关键字,预替换内容,选项\r\n\"a,b\",1,i\r\nc,2,\r\n")
        << PairFlags{quint8(own | PairFlag::IgnoreCase), 0} << QString();
    // A word that begins with a valid letter is not read as that option: "regex" fails as a whole.
    QTest::newRow("csv: bad options name the line")
        << true << QByteArray("a,1\r\nb,2,regex\r\n") << PairFlags()
        << "第2行：第三列“regex”无法识别（只能是字母r、i、w的组合：正则表达式、不区分大小写、"
           "全字匹配；或写“-”表示精确匹配；可再加一个替换范围字母：t 仅网页文字、a 仅属性值、"
           "d 整个文档）。";
}

void TestPairFile::optionsColumn()
{
    QFETCH(bool, csv);
    QFETCH(QByteArray, bytes);
    QFETCH(PairFlags, expected);
    QFETCH(QString, error);

    PairList read;
    // The 42 is a leftover the parser must clear. Otherwise the row without a third column would
    // return it where an empty vector is expected.
    PairFlags flags{42};
    QString why;
    const bool ok = csv ? PairFile::parseCsv(bytes, &read, &why, &flags)
                        : PairFile::parseText(bytes, &read, &why, &flags);
    QCOMPARE(why, error);
    QCOMPARE(ok, error.isEmpty());
    if (ok) {
        QCOMPARE(flags, expected);
        // Flags are either absent or one per pair; an empty vector passes at once.
        QCOMPARE(read.size(), flags.isEmpty() ? read.size() : flags.size());
    }
}

void TestPairFile::optionsRoundTrip_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("text") << "pairs.txt";
    QTest::newRow("csv") << "pairs.csv";
}

void TestPairFile::optionsRoundTrip()
{
    QFETCH(QString, name);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    const PairList written = pairs({{"(\\d{4})年", "$1 年"},
                                    {"AI", "人工智能"},
                                    {"x\ty", "z"},
                                    {"青岚", "青山"},
                                    {"cn", "com"}});
    // The entries belong to the pairs above by index and cover options alone, nothing, exact
    // matching alone, scope alone, and both together. The exact one sits on the keyword with a
    // real tab, which must be escaped so as not to shift the columns.
    const PairFlags flags{
        quint8(PairFlag::Own | PairFlag::Regex), 0, quint8(PairFlag::Own),
        quint8(PairFlag::OwnScope | PairFlag::Text),
        quint8(PairFlag::Own | PairFlag::IgnoreCase | PairFlag::OwnScope | PairFlag::Attribute)};
    QString error;
    QVERIFY2(PairFile::write(path, written, &error, flags), qPrintable(error));
    PairList read;
    PairFlags readFlags;
    QVERIFY2(PairFile::read(path, &read, &error, &readFlags), qPrintable(error));
    QCOMPARE(read, written);
    QCOMPARE(readFlags, flags);
    // Without options of their own the file is the two-column file it always was.
    QVERIFY2(PairFile::write(path, written, &error), qPrintable(error));
    const QByteArray plain = readFile(path);
    QCOMPARE(plain, PairFile::isCsvPath(path) ? PairFile::formatCsv(written)
                                              : PairFile::formatText(written));
    // No pair here holds a tab followed by a dash, so finding one would mean that an options
    // column was written.
    QVERIFY(!plain.contains(PairFile::isCsvPath(path) ? "选项" : "\t-"));
    // readFlags still holds the five flags of the first read, so this also checks that reading a
    // two-column file empties it.
    QVERIFY(PairFile::read(path, &read, &error, &readFlags));
    QVERIFY(readFlags.isEmpty());
}

void TestPairFile::tenThousandPairs()
{
    QTemporaryDir dir;
    PairList many;
    // Every keyword holds a line break, which the text format escapes and CSV must carry inside
    // quotes across two lines.
    for (int i = 0; i < 10000; ++i)
        many.append(
            qMakePair(QStringLiteral("关键字%1\n第二行").arg(i), QStringLiteral("值%1").arg(i)));
    QString error;

    for (const QString &name : {QStringLiteral("many.txt"), QStringLiteral("many.csv")}) {
        QVERIFY(PairFile::write(dir.filePath(name), many, &error));
        PairList read;
        QVERIFY2(PairFile::read(dir.filePath(name), &read, &error), qPrintable(error));
        // Comparing the size first makes a lost or split pair show up as a plain count.
        QCOMPARE(read.size(), 10000);
        QCOMPARE(read, many);
    }
}

void TestPairFile::fileErrors()
{
    QTemporaryDir dir;
    PairList read;
    QString error;

    // Only the fixed start of each message is compared; what follows is left open.
    QVERIFY(!PairFile::read(dir.filePath("missing.txt"), &read, &error));
    QVERIFY2(error.startsWith("无法打开文件："), qPrintable(error));

    // Writing does not create missing folders; it fails with a message.
    QVERIFY(!PairFile::write(dir.filePath("no/such/folder/out.txt"), awkwardPairs(), &error));
    QVERIFY2(error.startsWith("无法写入文件："), qPrintable(error));
}

void TestPairFile::matrixRoundTripWithRelativePaths()
{
    QTemporaryDir dir;
    PairFile::Matrix matrix;
    matrix.documents = QStringList{dir.filePath("a/x.html"), dir.filePath("b/x.html")};
    // Each row is the keyword followed by one cell per document, in the order of documents, so two
    // documents need three strings. An empty cell must keep its place, or later cells would move
    // to another document.
    matrix.rows = {{"<footer>\n旧\n</footer>", "新A\n页脚", "新,B"}, {"标题", "", "\"B\""}};
    QString error;

    QVERIFY(PairFile::writeMatrix(dir.filePath("m.csv"), matrix, &error));
    PairFile::Matrix read;
    QVERIFY2(PairFile::readMatrix(dir.filePath("m.csv"), &read, &error), qPrintable(error));
    QCOMPARE(read.documents, matrix.documents);
    QCOMPARE(read.rows, matrix.rows);

    // A hand-made sheet may name documents relative to itself.
    QVERIFY(writeFile(dir.filePath("sheet/hand.csv"),
                      gbk("关键字,a/x.html,../b/y.html\r\n旧,新A,新B\r\n")));
    QVERIFY2(PairFile::readMatrix(dir.filePath("sheet/hand.csv"), &read, &error),
             qPrintable(error));
    // Paths start from the sheet's own folder, not the working directory: "a/x.html" lands under
    // sheet, and "../b/y.html" becomes b/y.html with the ".." resolved.
    QCOMPARE(read.documents,
             (QStringList{dir.filePath("sheet/a/x.html"), dir.filePath("b/y.html")}));
    // The same Matrix is filled a second time, so the rows of the first sheet must be gone.
    QCOMPARE(read.rows, (QVector<QStringList>{{"旧", "新A", "新B"}}));
}

// Every row here must fail, so the table has no column for an expected matrix.
void TestPairFile::matrixErrors_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("error");

    QTest::newRow("empty file") << QByteArray()
                                << "文件是空的，缺少表头行（关键字和各文档的完整路径）。";
    // Columns are counted from 1 with the keyword's column included, so the gap after /a.html is
    // column 3.
    QTest::newRow("empty document path")
        << QByteArray("关键字,/a.html,,/c.html\n") << "第1行：表头第3列的文档路径为空。";
    // A short row is an error rather than being filled up with empty cells, since a missing cell
    // could belong to any document.
    QTest::newRow("row short of the header")
        << QByteArray("关键字,/a.html,/b.html\nk,1,2\nj,1\n") << "第3行：有2列，与表头的3列不符。";
    QTest::newRow("row longer than the header")
        << QByteArray("关键字,/a.html\nk,1,2\n") << "第2行：有3列，与表头的2列不符。";
    QTest::newRow("empty keyword")
        << QByteArray("关键字,/a.html\nk,1\n,2\n") << "第3行：关键字为空。";
}

void TestPairFile::matrixErrors()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);
    PairFile::Matrix read;
    QString message;

    QVERIFY(!PairFile::parseMatrix(bytes, "/", &read, &message));

    QCOMPARE(message, error);
}

// The .moc include has to follow the class, because a Q_OBJECT class defined in a .cpp file needs
// its generated code compiled in the same unit.
QTEST_MAIN(TestPairFile)
#include "tst_pairfile.moc"
