// The command line: usage and exit codes, a run and a dry run on real files, the report, and
// no display needed.
#include "cli.h"

#include "collect/addition.h"
#include "job/jobfile.h"
#include "journal/journal.h"
#include "program.h"
#include "testenv.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

// Checks the command line from outside: a test builds a small site in a temporary folder, starts
// the built program as a child process, then compares exit code, standard output, standard error
// and the bytes on disk. Qt Test calls the private slots, and a slot ending in _data fills the
// table from which the slot of the same name fetches one row per call. Runs that share a data
// folder share one undo journal, so later listings and undos depend on the runs before them. Tests
// that need standard input, or must act while a run is held, drive QProcess themselves instead of
// calling program(). Expected exit codes follow one scheme: 0 for success, 1 for a run or undo
// that failed in part or whole, 2 for arguments that are refused.
class TestCli : public QObject
{
    Q_OBJECT

private slots:
    void usage_data();
    void usage();
    void dryRunWritesNothing();
    void failuresGiveExitOneAndAReport();
    void undoLastPutsTheRunBack();
    void relativeFoldersUndoFromAnywhere_data();
    void relativeFoldersUndoFromAnywhere();
    void unopenableLockRefusesTheRun();
    void scriptableConventions_data();
    void scriptableConventions();
    void listRunsAndUndoAChosenOne();
    void pruningThatLosesAnUndoNeedsPruneOk_data();
    void pruningThatLosesAnUndoNeedsPruneOk();
    void damagedRunIsListedWithWhy();
    void matchingOptions();
    void pipesAreNamedNotWaitedFor_data();
    void pipesAreNamedNotWaitedFor();
    void unreadableFolderIsNamed();
    void journalThatCannotBeginTouchesNothing();
    void runEndThatCannotBeNotedIsSaid();
    void messagesInChinese_data();
    void messagesInChinese();
    void traceOnlyWhenVerbose();
    void missingPathIsNoDocument();
    void noDisplayOneLineAndExitTwo_data();
    void noDisplayOneLineAndExitTwo();
    void toUtf8ConvertsWithOrWithoutPairs();
    void scopes();
    void jobKeepsItsScope();
    void keepLineEndsLeavesThemAsRead();
    void untrustworthyJournalIsRefused_data();
    void untrustworthyJournalIsRefused();
    void runsNeverTakePagesFromTheDataFolder_data();
    void runsNeverTakePagesFromTheDataFolder();
    void linksBeforeTheRun_data();
    void linksBeforeTheRun();
    void swappedMidRun_data();
    void swappedMidRun();
    void swappedMidRunAsNobody_data();
    void swappedMidRunAsNobody();
    void hardLinks_data();
    void hardLinks();
};

namespace {

// Starts the program held by the test hook (QINGLAN_TEST_HOLD=hold) with its journal in
// dataHome.
void startHeld(QProcess *child, const QString &dataHome, const QString &hold,
               const QStringList &args)
{
    // Built on the test's own environment, so that whatever else the child needs to start is still
    // there. It has to be set before start(), since a change made afterwards does not reach a
    // process already running.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    env.insert(QStringLiteral("QINGLAN_TEST_HOLD"), hold);
    child->setProcessEnvironment(env);
    // Returns without waiting for the child. The caller keeps ownership of the process, waits for
    // the hold to be reached, and has to create the release file before waiting for the end.
    child->start(QStringLiteral(QINGLAN_PROGRAM), args);
}

// Links as "name=target" below root: {root} in a target stands for root itself.
bool makeLinks(const QString &root, const QStringList &links)
{
    // With "site/l.html=sub/t.html" the link root/site/l.html is made with the text "sub/t.html",
    // which the system resolves from the link's own folder, so it leads to site/sub/t.html. The
    // link's parent folder must exist already, and a name already taken makes QFile::link fail and
    // the helper return false.
    for (const QString &link : links) {
        // Takes everything from the first equals sign on, so a target may contain further equals
        // signs; the name cannot.
        QString target = link.section(QLatin1Char('='), 1);
        target.replace(QLatin1String("{root}"), root);
        if (!QFile::link(target, root + QLatin1Char('/') + link.section(QLatin1Char('='), 0, 0)))
            return false;
    }
    return true;
}

} // namespace

// The capital words PAIRS, BAD and NOTJOB in the rows are replaced by real paths in usage(),
// because the temporary folder does not exist yet when the table is filled. A plain literal given
// for a QString column is read by Qt Test as UTF-8, which is why the Chinese texts can be written
// directly.
void TestCli::usage_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("says"); // part of what it prints

    QTest::newRow("help") << QStringList{"--help"} << 0 << "Usage";
    // The same arguments as the row before: a row checks one piece of text, so each further piece
    // of the help that matters gets a row of its own.
    QTest::newRow("help in Chinese") << QStringList{"--help"} << 0 << "用法";
    QTest::newRow("unknown option") << QStringList{"--fast", "x"} << 2 << "--fast";
    QTest::newRow("no pairs") << QStringList{"--recursive", "x"} << 2 << "--pairs";
    QTest::newRow("no paths") << QStringList{"--pairs", "PAIRS"} << 2 << "没有给出文档或目录";
    QTest::newRow("pairs file missing")
        << QStringList{"--pairs", "missing.txt", "x"} << 2 << "missing.txt";
    QTest::newRow("bad line named") << QStringList{"--pairs", "BAD", "x"} << 2 << "第2行";
    QTest::newRow("help names --recover")
        << QStringList{"--help"} << 0 << "--recover undo|finish|keep";
    QTest::newRow("recover needs a choice") << QStringList{"--recover"} << 2 << "--recover";
    QTest::newRow("recover takes three")
        << QStringList{"--recover", "all"} << 2 << "undo、finish 或 keep";
    QTest::newRow("recover stands alone")
        << QStringList{"--recover", "keep", "--pairs", "PAIRS", "x"} << 2 << "不能与其他参数同用";
    QTest::newRow("to-utf8 without paths") << QStringList{"--to-utf8"} << 2 << "没有给出文档或目录";
    QTest::newRow("undo-last stands alone, to-utf8 too")
        << QStringList{"--undo-last", "--to-utf8"} << 2 << "不能与其他参数同用";
    QTest::newRow("scope takes three")
        << QStringList{"--pairs", "PAIRS", "--scope", "tags", "x"} << 2 << "all、text 或 attr";
    QTest::newRow("attributes named")
        << QStringList{"--pairs", "PAIRS", "--attributes", "href,a=b", "x"} << 2 << "a=b";
    // NOTJOB exists but holds pairs, not a job. That the expected text is about the two options
    // shows the conflict is reported in preference to the file's content.
    QTest::newRow("job with pairs")
        << QStringList{"--job", "NOTJOB", "--pairs", "PAIRS"} << 2 << "--job 与 --pairs 不能同用";
    QTest::newRow("job with paths and an option")
        << QStringList{"--job", "NOTJOB", "--regex", "x"} << 2 << "--regex、路径 不能同用";
    QTest::newRow("job needs a file") << QStringList{"--job"} << 2 << "--job 缺少任务文件名";
    QTest::newRow("job file missing")
        << QStringList{"--job", "missing.json"} << 2 << "无法打开任务文件";
    QTest::newRow("job file that is no job")
        << QStringList{"--job", "NOTJOB"} << 2 << "不是有效的任务文件";
    QTest::newRow("help names --keep-line-ends")
        << QStringList{"--help"} << 0 << "--keep-line-ends";
    // Exit 1, not 2: the arguments are well formed, there is just no unfinished run to act on.
    QTest::newRow("nothing to recover")
        << QStringList{"--recover", "keep"} << 1 << "没有未完成的替换";
    QTest::newRow("help names --prune-ok") << QStringList{"--help"} << 0 << "--prune-ok";
    QTest::newRow("prune-ok with list-runs")
        << QStringList{"--list-runs", "--prune-ok"} << 2 << "不能与其他参数同用";
    QTest::newRow("prune-ok with undo-last")
        << QStringList{"--undo-last", "--prune-ok"} << 2 << "不能与其他参数同用";
}

void TestCli::usage()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, says);
    QTemporaryDir dir;
    // Written for every row, including the rows that never name it, so the table needs no set-up
    // column.
    QVERIFY(writeFile(dir.filePath("pairs.txt"), "a\tb\n"));
    QVERIFY(writeFile(dir.filePath("bad.txt"), "a\tb\nno tab here\n"));
    // Replaces inside each argument and is case-sensitive, so the option --pairs itself is left
    // alone while PAIRS becomes a path.
    args.replaceInStrings(QStringLiteral("PAIRS"), dir.filePath("pairs.txt"));
    args.replaceInStrings(QStringLiteral("BAD"), dir.filePath("bad.txt"));
    args.replaceInStrings(QStringLiteral("NOTJOB"), dir.filePath("pairs.txt"));

    const Result result = program(args);

    QCOMPARE(result.code, code);
    // Both streams are joined, so a row need not say which one carries its text. Printing them on
    // failure shows what the program said instead.
    QVERIFY2((result.out + result.err).contains(says), qPrintable(result.out + result.err));
}

void TestCli::dryRunWritesNothing()
{
    QTemporaryDir dir;
    makeSite(dir.filePath("site"));
    QVERIFY(writeFile(dir.filePath("pairs.csv"), "old,new\n"));
    // A snapshot of the whole tree, by path below the site and by bytes. Comparing it after the
    // run also catches a file added or removed, not just a page rewritten.
    const auto before = contents(dir.filePath("site"));

    // The filter adds *.htm on purpose: about.htm is then a document too, which the line checked
    // below relies on.
    const Result result = program({"--pairs", dir.filePath("pairs.csv"), "--dry-run", "--recursive",
                                   "--filter", "*.html *.htm", dir.filePath("site")});

    QCOMPARE(result.code, 0);
    QCOMPARE(contents(dir.filePath("site")), before);
    QVERIFY(result.out.contains(QStringLiteral("会修改\t") + dir.filePath("site/about.htm")));
    // The counts add up to the documents met: 4 that would change, 1 without a match and 0
    // failures make 5. Checking the end of the output also proves that nothing follows the
    // summary.
    QVERIFY2(
        result.out.endsWith(QStringLiteral("共 5 个文档：会修改 4 个，无变化 1 个，出错 0 个\n")),
        qPrintable(result.out));
}

void TestCli::failuresGiveExitOneAndAReport()
{
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("site/ok.html"), "a,b \"old\""));
    // No charset is declared and the text bytes are not valid UTF-8, as 0xB1 cannot begin a
    // character there. The page's encoding therefore cannot be determined and it has to fail.
    QVERIFY(writeFile(dir.filePath("site/unknown.html"), "<p>\xb1\xea\xcc\xe2</p>"));
    // The second pair's old text is a lone quote character, chosen because it must be escaped when
    // it becomes a column heading in the CSV report.
    QVERIFY(writeFile(dir.filePath("pairs.txt"), "old\tnew\n\"\tq\n"));
    const QString report = dir.filePath("report.csv");

    const Result result
        = program({"--pairs", dir.filePath("pairs.txt"), "--report", report, dir.filePath("site")});

    QCOMPARE(result.code, 1);
    QVERIFY(result.out.contains(
        QStringLiteral("出错\t%1\t无法识别编码").arg(dir.filePath("site/unknown.html"))));
    // The failing page does not hold back the others. Both pairs apply here: the word becomes new
    // and each of the two quotes becomes q.
    QCOMPARE(readFile(dir.filePath("site/ok.html")), QByteArray("a,b qnewq"));
    const QByteArray csv = readFile(report);
    QVERIFY(csv.startsWith("\xEF\xBB\xBF")); // so a spreadsheet reads it as UTF-8
    // Skips the three bytes of the byte order mark, which would otherwise become part of the first
    // heading. Records end in CRLF, and the empty piece after the last one is dropped.
    const QStringList lines
        = QString::fromUtf8(csv.mid(3)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    // The heading line and one line for each of the two documents.
    QCOMPARE(lines.size(), 3);
    // Four quotes are the CSV form of a single one: the quote is doubled and the field enclosed in
    // quotes. Each pair adds a column headed by its old text, after the column for the total.
    QCOMPARE(lines.at(0), QStringLiteral("路径,编码,结果,说明,匹配合计,old,\"\"\"\""));
    // The empty field is the note. Then come the counts: 3 matches in all, 1 for old and 2 for the
    // quote, in the order of the pair file.
    QCOMPARE(lines.at(1), dir.filePath("site/ok.html") + QStringLiteral(",UTF-8,已修改,,3,1,2"));
    // A page that could not be read as text has no encoding and no counts. Those fields stay empty
    // instead of showing 0, so the columns still line up with the heading.
    QCOMPARE(lines.at(2),
             dir.filePath("site/unknown.html") + QStringLiteral(",,出错,无法识别编码,,,"));
}

void TestCli::undoLastPutsTheRunBack()
{
    QTemporaryDir dir;
    makeSite(dir.filePath("site"));
    const auto before = contents(dir.filePath("site"));
    QVERIFY(writeFile(dir.filePath("pairs.txt"), "old\tnew\n"));
    // Its own data folder, passed to each call below, is what lets a later process find the run
    // made by an earlier one.
    const QString data = dir.filePath("data");
    const QStringList run{"--pairs", dir.filePath("pairs.txt"), "--recursive",
                          dir.filePath("site")};
    QCOMPARE(program(run, data).code, 0);
    QVERIFY(contents(dir.filePath("site")) != before);
    // Changes one page after the run, so its bytes are no longer those the run wrote. Undoing it
    // would throw away the hand edit.
    QVERIFY(writeFile(dir.filePath("site/news/deep/c.html"), "edited by hand"));

    const Result undone = program({"--undo-last"}, data);

    QCOMPARE(undone.code, 1); // one document was changed since, and is left alone
    QVERIFY2(undone.out.contains(
                 QStringLiteral("已被修改，未撤销\t%1").arg(dir.filePath("site/news/deep/c.html"))),
             qPrintable(undone.out));
    // The run changed three pages: two are restored and counted here, and the edited one is named
    // on the line checked above.
    QVERIFY2(undone.out.endsWith(QStringLiteral("已撤销 2 个文档\n")), qPrintable(undone.out));
    // A copy of the first snapshot with the one edited page put in, so that the comparison covers
    // the whole site and not just the pages undone.
    auto expected = before;
    expected[QStringLiteral("/news/deep/c.html")] = "edited by hand";
    QCOMPARE(contents(dir.filePath("site")), expected);

    // Part of the run is undone: it stays undoable for the page left alone, and says so.
    QCOMPARE(program({"--list-runs"}, data).out.section('\t', 2, 2), QStringLiteral("部分撤销"));
    // Gives the page back the bytes the run had written, so the undo recognises it as unchanged
    // since the run and can restore it.
    QVERIFY(writeFile(dir.filePath("site/news/deep/c.html"), "new new"));
    const Result rest = program({"--undo-last"}, data);
    QCOMPARE(rest.code, 0);
    // Counts just the page still outstanding. The two restored by the first undo are not done or
    // counted again.
    QVERIFY2(rest.out.endsWith(QStringLiteral("已撤销 1 个文档\n")), qPrintable(rest.out));
    QCOMPARE(contents(dir.filePath("site")), before);
    // With the last page back the state in the third column moves from partly undone to undone, so
    // the run is no longer a candidate for --undo-last.
    QCOMPARE(program({"--list-runs"}, data).out.section('\t', 2, 2), QStringLiteral("已撤销"));

    // The run is undone; the next undo would go further back, and there is nothing there.
    const Result again = program({"--undo-last"}, data);
    QCOMPARE(again.code, 1);
    QVERIFY(again.err.contains(QStringLiteral("没有可撤销的替换")));
    // An extra argument is a usage error, hence 2 and not the 1 of an undo that finds nothing. No
    // data folder is needed, since the arguments are refused whatever the journal holds.
    QCOMPARE(program({"--undo-last", "x"}).code, 2);
}

// The rows vary how the site is named and how the undo is asked for together. What they have in
// common is a relative path that means nothing from the folder where the undo is started.
void TestCli::relativeFoldersUndoFromAnywhere_data()
{
    QTest::addColumn<QString>("from"); // the run's working folder, below the test's
    QTest::addColumn<QString>("named");
    QTest::addColumn<bool>("byId"); // --undo RUN-ID, else --undo-last
    QTest::newRow("site") << "x"
                          << "site" << false;
    QTest::newRow("./site/") << "x"
                             << "./site/" << true;
    QTest::newRow(".") << "x/site"
                       << "." << false;
    QTest::newRow("../x/site") << "y"
                               << "../x/site" << true;
}

void TestCli::relativeFoldersUndoFromAnywhere()
{
    QFETCH(QString, from);
    QFETCH(QString, named);
    QFETCH(bool, byId);
    QTemporaryDir dir;
    QTemporaryDir data;
    makeSite(dir.filePath("x/site"));
    // Nothing else creates y, which is the working folder of one run and of every undo here. A
    // child process cannot start in a folder that does not exist.
    QVERIFY(QDir().mkpath(dir.filePath("y")));
    QVERIFY(writeFile(dir.filePath("pairs.txt"), "old\tnew\n"));
    const auto before = contents(dir.filePath("x/site"));

    const Result run = program({"--pairs", dir.filePath("pairs.txt"), "--recursive", named},
                               data.path(), dir.filePath(from));
    QCOMPARE(run.code, 0);
    // Every line names its page the way the folder was named, at the top and below it.
    const QString shown = named.endsWith('/') ? named : named + '/';
    const QStringList lines = run.out.split('\n', Qt::SkipEmptyParts);
    // Fixes the number of lines first, so that the loop over the first three cannot pass by having
    // too few to look at.
    QCOMPARE(lines.size(), 4); // three pages changed, then the summary
    for (const QString &line : lines.mid(0, 3))
        QVERIFY2(line.startsWith(QStringLiteral("已修改\t") + shown), qPrintable(run.out));
    // For the folder named as "." the expected line ends in ./index.html, and for "./site/" it
    // ends in ./site/index.html: the slash is added only when the name lacks one.
    QVERIFY2(run.out.contains(QStringLiteral("已修改\t") + shown + "index.html\n"),
             qPrintable(run.out));
    QVERIFY2(run.out.contains(QStringLiteral("已修改\t") + shown + "news/deep/c.html\n"),
             qPrintable(run.out));
    QVERIFY(contents(dir.filePath("x/site")) != before);

    // Undone from a folder that is neither the run's nor above the site: every page back.
    const QString id = program({"--list-runs"}, data.path()).out.section('\t', 0, 0);
    // From y the names "site" and "." lead to no site at all. The undo can succeed only if the
    // journal kept the pages in a form that does not depend on the working folder.
    const Result undone = program(byId ? QStringList{"--undo", id} : QStringList{"--undo-last"},
                                  data.path(), dir.filePath("y"));
    QVERIFY2(undone.code == 0, qPrintable(undone.out + undone.err));
    QVERIFY2(undone.out.contains(QStringLiteral("已撤销 3 个文档")), qPrintable(undone.out));
    // Compares every file of the site, so a page restored to a wrong place would show up as well
    // as one not restored.
    QCOMPARE(contents(dir.filePath("x/site")), before);
    const Result listed = program({"--list-runs"}, data.path());
    QCOMPARE(listed.out.section('\t', 2, 2), QStringLiteral("已撤销"));
}

void TestCli::unopenableLockRefusesTheRun()
{
    QTemporaryDir dir;
    QTemporaryDir data;
    QVERIFY(makeTwoPageSite(dir.path()));
    // Root opens any file: a folder in the lock's place is what no one can lock.
    const QString lock = data.filePath("qinglan-html-replace/journal/lock");
    // Creates the folder named lock together with its missing parents. The journal folder itself
    // is in order, which leaves the lock as the one thing that can fail.
    QVERIFY(QDir().mkpath(lock));

    const Result result
        = program({"--pairs", dir.filePath("pairs.txt"), dir.filePath("site")}, data.path());

    QCOMPARE(result.code, 1);
    // Checks the beginning only, up to the colon: the reason after it comes from trying to open a
    // folder and is not what this test settles.
    QVERIFY2(result.err.startsWith(QStringLiteral("无法锁定撤销记录（%1）：").arg(lock)),
             qPrintable(result.err));
    // Both pages still hold the old text, so the lock is asked for before the first page is
    // written.
    QCOMPARE(readFile(dir.filePath("site/a.html")), QByteArray("<p>old</p>"));
    QCOMPARE(readFile(dir.filePath("site/b.html")), QByteArray("<p>old</p>"));
    // An undo is refused the same way, without waiting.
    const Result undo = program({"--undo-last"}, data.path());
    QCOMPARE(undo.code, 1);
    QVERIFY2(undo.err.startsWith(QStringLiteral("无法锁定撤销记录")), qPrintable(undo.err));
}

// DIR in arguments and expected texts becomes the test's folder. For stdout an empty but non-null
// string demands silence, and other text must be contained; an empty stderr column demands silence
// there.
void TestCli::scriptableConventions_data()
{
    QTest::addColumn<QStringList>("args"); // DIR is the test's folder, with site/ and pairs.txt
    QTest::addColumn<QByteArray>("input"); // the standard input
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("out"); // what stdout holds ("" for nothing at all)
    QTest::addColumn<QString>("err"); // what stderr holds
    const QString changed = QStringLiteral("已修改\tDIR/site/index.html\n");
    QTest::newRow("--pairs=FILE") << QStringList{"--pairs=DIR/pairs.txt", "DIR/site/index.html"}
                                  << QByteArray() << 0 << changed << QString();
    // The single dash takes the pairs from the standard input column instead of a file. The
    // expected output is the same as with a pair file, so the source of the pairs makes no
    // difference to the result.
    QTest::newRow("--pairs - reads stdin") << QStringList{"--pairs", "-", "DIR/site/index.html"}
                                           << QByteArray("old\tnew\n") << 0 << changed << QString();
    QTest::newRow("--pair OLD NEW") << QStringList{"--pair", "old", "new", "DIR/site/index.html"}
                                    << QByteArray() << 0 << changed << QString();
    // A preview that would change a page still prints nothing with -q, so a script has to go by
    // the exit code, which is 0.
    QTest::newRow("-q: the status alone")
        << QStringList{"-q", "-n", "--pairs", "DIR/pairs.txt", "DIR/site/index.html"}
        << QByteArray() << 0 << QString("") << QString();
    // The report takes over stdout, and stderr must stay empty, so the output can be piped
    // straight into another program.
    QTest::newRow("--report - writes CSV to stdout")
        << QStringList{"--report", "-", "-n", "--pairs", "DIR/pairs.txt", "DIR/site/index.html"}
        << QByteArray() << 0 << QStringLiteral("DIR/site/index.html,UTF-8,会修改") << QString();
    // Leaving something out because of an option not given, or because of the filter, is said on
    // stderr but is not a failure: the exit code remains 0.
    QTest::newRow("sub-folders left out are named")
        << QStringList{"-n", "--pairs", "DIR/pairs.txt", "DIR/site"} << QByteArray() << 0
        << QStringLiteral("共 1 个文档")
        << QStringLiteral("跳过 1 个子文件夹（未加 --recursive）\n"
                          "跳过 2 个不符合筛选的文件（*.css 1、*.htm 1）\n");
    // The filter matches nothing in the site. That is exit 1, since the command was understood but
    // had nothing to work on, and stdout stays empty without even a summary.
    QTest::newRow("no document: exit 1 and why")
        << QStringList{"--filter", "*.HTML5", "--pairs", "DIR/pairs.txt", "DIR/site"}
        << QByteArray() << 1 << QString("")
        << QStringLiteral("没有找到文档：给出的目录中没有符合筛选（*.HTML5）的文件。");
    // An option that a job file would override is refused with 2, so a user cannot believe it took
    // effect.
    QTest::newRow("--job refuses a scope it would ignore")
        << QStringList{"--job", "DIR/job.json", "--scope", "text"} << QByteArray() << 2
        << QString("") << QStringLiteral("--job 与 --scope 不能同用");
    QTest::newRow("--attributes without the attribute scope")
        << QStringList{"--attributes", "href", "--pairs", "DIR/pairs.txt", "DIR/site"}
        << QByteArray() << 2 << QString("") << QStringLiteral("--attributes 只用于仅属性值");
    QTest::newRow("--entities without the text scope")
        << QStringList{"--entities", "--pairs", "DIR/pairs.txt", "DIR/site"} << QByteArray() << 2
        << QString("") << QStringLiteral("--entities 只用于仅网页文字");
    QTest::newRow("a flag given a value")
        << QStringList{"--recursive=yes", "--pairs", "DIR/pairs.txt", "DIR/site"} << QByteArray()
        << 2 << QString("") << QStringLiteral("--recursive 不带值");
}

void TestCli::scriptableConventions()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, input);
    QFETCH(int, code);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QTemporaryDir dir;
    QTemporaryDir data;
    makeSite(dir.filePath("site"));
    QVERIFY(writeFile(dir.filePath("pairs.txt"), "old\tnew\n"));
    // Gives the --job row an existing file to name. The row expects a refusal about the options,
    // so the content plays no part.
    QVERIFY(writeFile(dir.filePath("job.json"), "{}"));
    for (QString &arg : args)
        arg.replace(QStringLiteral("DIR"), dir.path());

    // Started by hand instead of through program(), because a row may have to feed the standard
    // input.
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    // A fresh data folder for each row, so neither the user's own journal nor another row's run
    // can influence the result.
    env.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
    child.setProcessEnvironment(env);
    child.start(QStringLiteral(QINGLAN_PROGRAM), args);
    QVERIFY(child.waitForStarted());
    child.write(input);
    // Sends the end of input once the written bytes are out. Without it the row reading pairs from
    // stdin would wait for more until the time limit below.
    child.closeWriteChannel();
    QVERIFY(child.waitForFinished(60000));
    const QString gotOut = QString::fromUtf8(child.readAllStandardOutput());
    const QString gotErr = QString::fromUtf8(child.readAllStandardError());

    QCOMPARE(child.exitCode(), code);
    // Replacing inside a null or an empty string leaves it null or empty, so the branches that
    // follow can still tell the two apart.
    out.replace(QStringLiteral("DIR"), dir.path());
    if (out.isNull())
        QVERIFY(!gotOut.isEmpty());
    else if (out.isEmpty())
        QCOMPARE(gotOut, QString());
    else
        QVERIFY2(gotOut.contains(out), qPrintable(gotOut));
    // No distinction between null and empty here: a row that expects nothing on stderr gets an
    // exact check, so an unexpected warning fails it.
    if (err.isEmpty())
        QCOMPARE(gotErr, QString());
    else
        QVERIFY2(gotErr.contains(err), qPrintable(gotErr));
}

// The two ways a run can come upon the pipe are expected to be reported differently, though
// neither may block.
void TestCli::pipesAreNamedNotWaitedFor_data()
{
    QTest::addColumn<bool>("named"); // on the command line, or met in a folder
    QTest::newRow("named") << true;
    QTest::newRow("in a folder") << false;
}

void TestCli::pipesAreNamedNotWaitedFor()
{
    QFETCH(bool, named);
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("site/a.html"), "<p>old</p>"));
    QVERIFY(writeFile(dir.filePath("pairs.txt"), "old\tnew\n"));
    // Opening a named pipe for reading normally blocks until something opens it for writing. The
    // name ends in .html, so the pipe passes the filter and the run has to look at what kind of
    // file it is.
    const GuardedPipe pipe(dir.filePath("site/pipe.html"));
    QVERIFY(pipe.made());

    // A run waiting on the pipe is let go after a while, and fails.
    const QStringList paths = named ? QStringList{dir.filePath("site/a.html"), pipe.path()}
                                    : QStringList{dir.filePath("site")};
    const Result result = program(QStringList{"--pairs", dir.filePath("pairs.txt")} + paths);

    // Checked first: if the guard had to let the run go, the output below would describe a run
    // that had been waiting, not one that recognised the pipe.
    QVERIFY(!pipe.rescued());
    QCOMPARE(result.code, 1);
    QCOMPARE(readFile(dir.filePath("site/a.html")), QByteArray("<p>new</p>"));
    // A pipe named on the command line was asked for, so it is reported on stdout as a document
    // that failed. One met in a folder is skipped on stderr and left out of the count, so the
    // summary says 1 document and 0 failures. The exit code is 1 both times.
    if (named) {
        QVERIFY2(result.out.contains(QStringLiteral("出错\t%1\t不是普通文件\n").arg(pipe.path())),
                 qPrintable(result.out));
    } else {
        QVERIFY2(result.err.contains(QStringLiteral("跳过（无法读取）\t%1\n").arg(pipe.path())),
                 qPrintable(result.err));
        QVERIFY2(result.out.endsWith(
                     QStringLiteral("共 1 个文档：已修改 1 个，无变化 0 个，出错 0 个\n")),
                 qPrintable(result.out));
    }
}

void TestCli::journalThatCannotBeginTouchesNothing()
{
    RUN_AS_NOBODY_IF_ROOT(); // root writes in any folder
    QTemporaryDir dir;
    QVERIFY(makeTwoPageSite(dir.path()));
    const QString data = dir.filePath("data");
    QVERIFY(QDir().mkpath(data));
    // Read and execute without write: the folder can be entered and listed, but nothing can be
    // created in it.
    QVERIFY(QFile::setPermissions(data, QFile::ReadOwner | QFile::ExeOwner));

    const Result result = program(
        {"--pairs", dir.filePath("pairs.txt"), "--recursive", dir.filePath("site")}, data);
    // Done before the first check, because a failing QCOMPARE returns from the function at once
    // and would leave the folder read-only.
    QFile::setPermissions(data, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // One line naming the first folder of the journal it could not make, and why; no page
    // touched. The run lock lives there too, so it is the lock that is refused first.
    QCOMPARE(result.code, 1);
    // The whole of stderr is compared, so a second message would fail the test as well as a wrong
    // path. The path is that of the folder directly below data, the first one that has to be
    // created.
    QCOMPARE(result.err,
             QStringLiteral("无法锁定撤销记录（%1/qinglan-html-replace）：没有权限\n").arg(data));
    QCOMPARE(readFile(dir.filePath("site/a.html")), QByteArray("<p>old</p>"));
    QCOMPARE(readFile(dir.filePath("site/b.html")), QByteArray("<p>old</p>"));
}

void TestCli::runEndThatCannotBeNotedIsSaid()
{
    RUN_AS_NOBODY_IF_ROOT(); // root writes in any folder
    QTemporaryDir dir;
    QVERIFY(makeTwoPageSite(dir.path()));
    const QString data = dir.filePath("data");
    const QString release = dir.filePath("release");

    // Held with its last page staged; meanwhile the run's journal folder turns read-only.
    QProcess child;
    // The number before the colon is the page to hold at, counted from 0. With two pages, 1 is the
    // last one. The path after it is the file whose appearance lets the run go on.
    startHeld(&child, data, QStringLiteral("1:") + release,
              {"--pairs", dir.filePath("pairs.txt"), "--recursive", dir.filePath("site")});
    QVERIFY(child.waitForStarted());
    // The file ending in .held tells that the hold is reached. Touching permissions earlier would
    // hit the run at some unknown point, perhaps before its journal folder exists.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(release + ".held"), 30000);
    const QString journal = data + "/qinglan-html-replace/journal";
    // Lists folders only, so plain files such as the lock do not count. Exactly one folder must be
    // there, and its name is the run's id, which cannot be known beforehand.
    const QStringList runs = QDir(journal).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(runs.size(), 1);
    const QString run = journal + "/" + runs.first();
    QVERIFY(QFile::setPermissions(run, QFile::ReadOwner | QFile::ExeOwner));
    // Releases the child. This has to come after the permission change, otherwise the run could
    // note its end before the folder turns read-only.
    QVERIFY(writeFile(release, ""));
    QVERIFY(child.waitForFinished(60000));
    // Write permission is needed again to remove the files in this folder when the temporary
    // folder is cleaned up. It is given back before any check that could return early.
    QFile::setPermissions(run, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // The pages are replaced; the exit code and one line say that the end went unnoted.
    const QString err = QString::fromUtf8(child.readAllStandardError());
    // Exit 1 even though both pages were replaced: a run whose end is missing from its journal is
    // not a plain success.
    QCOMPARE(child.exitCode(), 1);
    QVERIFY2(err.contains("无法写入撤销记录（" + run + "）：这次替换如何结束未被记下"),
             qPrintable(err));
    // The reason names the exact file, end, below the run's folder, and the message must close
    // with that line.
    QVERIFY2(err.contains("原因：没有权限（" + run + "/end）\n"), qPrintable(err));
    QCOMPARE(readFile(dir.filePath("site/a.html")), QByteArray("<p>new</p>"));
    QCOMPARE(readFile(dir.filePath("site/b.html")), QByteArray("<p>new</p>"));
}

void TestCli::unreadableFolderIsNamed()
{
    RUN_AS_NOBODY_IF_ROOT(); // root reads every folder
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("site/a.html"), "<p>old</p>"));
    QVERIFY(writeFile(dir.filePath("site/locked/b.html"), "<p>old</p>"));
    QVERIFY(writeFile(dir.filePath("pairs.txt"), "old\tnew\n"));
    // Write permission alone allows neither listing nor entering the folder, so the run cannot
    // even learn that b.html is in it.
    QVERIFY(QFile::setPermissions(dir.filePath("site/locked"), QFile::WriteOwner));

    const Result result
        = program({"--pairs", dir.filePath("pairs.txt"), "--recursive", dir.filePath("site")});
    // Needed for the clean-up, and also for the last check, which reads b.html inside this folder.
    QFile::setPermissions(dir.filePath("site/locked"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // Every document it reached succeeded; what it could not reach still makes it fail.
    QCOMPARE(result.code, 1);
    // The folder is named with a trailing slash, which tells it from a file that could not be
    // read.
    QVERIFY2(result.err.contains(
                 QStringLiteral("跳过（无法读取）\t%1\n").arg(dir.filePath("site/locked/"))),
             qPrintable(result.err));
    // The summary counts the one page that was found. The page in the locked folder is in neither
    // the total nor the failures, so the exit code and the line on stderr are the only signs of
    // it.
    QVERIFY2(
        result.out.endsWith(QStringLiteral("共 1 个文档：已修改 1 个，无变化 0 个，出错 0 个\n")),
        qPrintable(result.out));
    QCOMPARE(readFile(dir.filePath("site/locked/b.html")), QByteArray("<p>old</p>"));
}

// --to-utf8: a preview that names the conversion, a pure conversion run, one with pairs, and
// --undo-last giving back the GBK bytes.
void TestCli::toUtf8ConvertsWithOrWithoutPairs()
{
    QTemporaryDir dir;
    const QString gbk = dir.filePath("site/gbk.html");
    const QString utf8 = dir.filePath("site/utf8.html");
    // Declares its charset, so the encoding can be recognised, and uses CRLF, so the test can see
    // what happens to line ends.
    const QByteArray gbkBytes = "<meta charset=\"GBK\">\r\n<p>\xc7\xe0\xe1\xb0</p>\r\n"; // 青岚
    const QByteArray utf8Bytes = "<p>\xe9\x9d\x92 old</p>\n";
    QVERIFY(writeFile(gbk, gbkBytes));
    QVERIFY(writeFile(utf8, utf8Bytes));
    const QString data = dir.filePath("data");

    const Result preview = program({"--to-utf8", "--dry-run", dir.filePath("site")}, data);
    QCOMPARE(preview.code, 0);
    // The page declares GBK but the line speaks of GB18030, its superset. The conversion is a
    // change in its own right, as no pairs are given here at all.
    QVERIFY2(preview.out.contains(QStringLiteral("会修改\t%1\t编码 GB18030 → UTF-8\n").arg(gbk)),
             qPrintable(preview.out));
    // The page already in UTF-8 has nothing to convert and gets no line.
    QVERIFY2(!preview.out.contains(utf8), qPrintable(preview.out));
    QCOMPARE(readFile(gbk), gbkBytes);

    const Result converted = program({"--to-utf8", dir.filePath("site")}, data);
    QCOMPARE(converted.code, 0);
    // The declared charset is rewritten along with the text, while CRLF stays: a pure conversion
    // changes nothing else on the page.
    const QByteArray asUtf8 = "<meta charset=\"UTF-8\">\r\n<p>\xe9\x9d\x92\xe5\xb2\x9a</p>\r\n";
    QCOMPARE(readFile(gbk), asUtf8);
    QCOMPARE(readFile(utf8), utf8Bytes);

    QCOMPARE(program({"--undo-last"}, data).code, 0);
    // Restores the original bytes, with the old charset declaration, and not a page converted back
    // from UTF-8.
    QCOMPARE(readFile(gbk), gbkBytes);

    // With pairs: both pages take them, the GBK page is converted as well.
    QVERIFY(writeFile(dir.filePath("pairs.txt"), "old\tnew\n"));
    QCOMPARE(
        program({"--pairs", dir.filePath("pairs.txt"), "--to-utf8", dir.filePath("site")}, data)
            .code,
        0);
    QCOMPARE(readFile(utf8), QByteArray("<p>\xe9\x9d\x92 new</p>\n"));
    // With pairs the run also turns CRLF into LF, which the pure conversion did not. Apart from
    // that the page equals the converted one, because it holds no match for old. The copy is made
    // so that the constant can be modified.
    QCOMPARE(readFile(gbk), QByteArray(asUtf8).replace("\r\n", "\n"));
}

// --regex, --ignore-case and --whole-word, a pair file's own options, and the refusals.
void TestCli::listRunsAndUndoAChosenOne()
{
    QTemporaryDir dir;
    QTemporaryDir data;
    const QString a = dir.filePath("a.html");
    const QString b = dir.filePath("b.html");
    QVERIFY(writeFile(a, "one"));
    QVERIFY(writeFile(b, "one"));
    QVERIFY(writeFile(dir.filePath("first.txt"), "one\ttwo\n"));
    QVERIFY(writeFile(dir.filePath("second.txt"), "two\tthree\n"));
    QVERIFY(writeFile(dir.filePath("third.txt"), "one\t1\n"));
    // The second run touches a page of the first; the third only a page of its own.
    QCOMPARE(program({"--pairs", dir.filePath("first.txt"), a, b}, data.path()).code, 0);
    QCOMPARE(program({"--pairs", dir.filePath("second.txt"), a}, data.path()).code, 0);
    const QString c = dir.filePath("c.html");
    QVERIFY(writeFile(c, "one"));
    QCOMPARE(program({"--pairs", dir.filePath("third.txt"), c}, data.path()).code, 0);

    const Result listed = program({"--list-runs"}, data.path());
    QCOMPARE(listed.code, 0);
    const QStringList lines = listed.out.split('\n', Qt::SkipEmptyParts);
    // The list begins with the oldest run, so index 0 is the run of first.txt and index 1 the run
    // of second.txt.
    QCOMPARE(lines.size(), 3);
    const QStringList first = lines.at(0).split('\t');
    // Five columns separated by tabs: the id, the time, the state, the number of pages and the
    // pairs. The other tests pick the id with field 0 and the state with field 2.
    QCOMPARE(first.size(), 5);
    QVERIFY2(QDateTime::fromString(first.at(1), "yyyy-MM-dd HH:mm:ss").isValid(),
             qPrintable(first.at(1)));
    QCOMPARE(first.mid(2), QStringList({"可撤销", "2 个网页文档", "「one」→「two」"}));
    QCOMPARE(lines.at(1).split('\t').value(4), QStringLiteral("「two」→「three」"));

    // Page a now says three, which the first run did not write. Restoring it means undoing the
    // second run before the first, so a goes from three to two to one.
    const Result undone = program({"--undo", first.at(0)}, data.path());
    QCOMPARE(undone.code, 0);
    // The id inserted is that of the second run, so the message must name the very run that was
    // undone along the way.
    QVERIFY2(undone.out.contains(QStringLiteral("先撤销其后修改了相同网页文档的替换 %1")
                                     .arg(lines.at(1).section('\t', 0, 0))),
             qPrintable(undone.out));
    QCOMPARE(readFile(a), QByteArray("one"));
    QCOMPARE(readFile(b), QByteArray("one"));
    QCOMPARE(readFile(c), QByteArray("1")); // another page: left alone

    const QStringList after
        = program({"--list-runs"}, data.path()).out.split('\n', Qt::SkipEmptyParts);
    // Undone runs are not removed from the list, only marked. The third run shares no page with
    // the first and remains undoable.
    QCOMPARE(after.size(), 3);
    QCOMPARE(after.at(0).section('\t', 2, 2), QStringLiteral("已撤销"));
    QCOMPARE(after.at(1).section('\t', 2, 2), QStringLiteral("已撤销"));
    QCOMPARE(after.at(2).section('\t', 2, 2), QStringLiteral("可撤销"));

    // Asking again for a run already undone is answered with that reason and exit 1, not with a
    // second undo.
    const Result again = program({"--undo", first.at(0)}, data.path());
    QCOMPARE(again.code, 1);
    QVERIFY2(again.err.contains(QStringLiteral("已撤销")), qPrintable(again.err));
    // The argument is looked up as an id and never found, although it has the form of a path. The
    // message quotes it as it was given.
    const Result unknown = program({"--undo", "../x"}, data.path());
    QCOMPARE(unknown.code, 1);
    QVERIFY2(unknown.err.contains(QStringLiteral("没有编号为 ../x 的替换")),
             qPrintable(unknown.err));
    QCOMPARE(program({"--undo"}, data.path()).code, 2);
    QCOMPARE(program({"--list-runs", "--undo", first.at(0)}, data.path()).code, 2);
}

// A journal kept to 1 MB: a 2 MB run keeps its undo through the next run, and the run after
// that, which would drop it, goes ahead only with --prune-ok, having named it.
void TestCli::pruningThatLosesAnUndoNeedsPruneOk_data()
{
    QTest::addColumn<bool>("pruneOk");
    QTest::newRow("refused without --prune-ok") << false;
    QTest::newRow("named and done with --prune-ok") << true;
}

void TestCli::pruningThatLosesAnUndoNeedsPruneOk()
{
    QFETCH(bool, pruneOk);
    QTemporaryDir dir;
    const QString data = dir.filePath("data");
    // Written before the first run, so the limits hold from the start: 20 runs would be kept, but
    // just 1 MB, so it is the size and not the number of runs that decides here.
    QVERIFY(writeFile(data + "/qinglan-html-replace/journal/limits.ini",
                      "[limits]\nruns=20\nmegabytes=1\n"));
    // 2 << 20 is 2,097,152 bytes, and the three letters at the end are the match. The old bytes
    // that the journal has to keep are thus about twice the limit.
    const QByteArray bigOld = QByteArray(2 << 20, 'o') + "old";
    const QString big = dir.filePath("big.html");
    const QString small = dir.filePath("small.html");
    const QString third = dir.filePath("third.html");
    QVERIFY(writeFile(big, bigOld));
    QVERIFY(writeFile(small, "old"));
    QVERIFY(writeFile(third, "old"));
    const Result first = program({"--pair", "old", "new", big}, data);
    QCOMPARE(first.code, 0);
    // Fields 0 to 1, the id and the time joined by a tab. Both are needed later: the id to undo
    // the run, the time for the notice about deleting it.
    const QString bigRun = program({"--list-runs"}, data).out.section('\t', 0, 1);

    // The big run is the newest: the next run keeps it whatever its size, and says nothing.
    const Result second = program({"--pair", "old", "new", small}, data);
    QCOMPARE(second.code, 0);
    // Silence is part of the rule: the journal is over its limit, yet nothing is lost by this run,
    // so nothing is announced.
    QCOMPARE(second.err, QString());
    QStringList runs = program({"--list-runs"}, data).out.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(runs.size(), 2);
    // The big run keeps its place, id and time, and is still marked undoable after the run that
    // followed.
    QCOMPARE(runs.at(0).section('\t', 0, 2), bigRun + QStringLiteral("\t可撤销"));

    // By now the small run is the newest, so the big one has lost the protection of being last,
    // and this run would push it out.
    QStringList args{"--pair", "old", "new", third};
    if (pruneOk)
        args.prepend("--prune-ok");
    const Result last = program(args, data);

    // Names the time of the run to be dropped and its single page, so that the user can tell what
    // would be lost.
    const QString notice = QStringLiteral("将删除 1 次较早替换的撤销记录（%1，1 个网页文档）\n")
                               .arg(bigRun.section('\t', 1, 1));
    runs = program({"--list-runs"}, data).out.split('\n', Qt::SkipEmptyParts);
    // With consent the notice still appears, but the run goes ahead. The list again has two
    // entries: the big run is gone, while the small one and the new one remain.
    if (pruneOk) {
        QCOMPARE(last.code, 0);
        QCOMPARE(last.err, notice);
        QCOMPARE(readFile(third), QByteArray("new"));
        QCOMPARE(runs.size(), 2);
        QVERIFY(!runs.join('\n').contains(bigRun.section('\t', 0, 0)));
        return;
    }
    // Refused before anything happened: the page is untouched and the list still has the same two
    // runs. The second part of the message states both limits, 20 runs and 1 MB, and names the
    // option that allows the deletion.
    QCOMPARE(last.code, 1);
    QCOMPARE(last.err,
             notice
                 + QStringLiteral("撤销记录保留最近 20 次替换、最多 1 MB。"
                                  "本次未替换任何文档；加 --prune-ok 确认删除并替换。\n"));
    QCOMPARE(readFile(third), QByteArray("old"));
    QCOMPARE(runs.size(), 2);
    // Still undoable, after the run that followed it and the one refused.
    const Result undone = program({"--undo", bigRun.section('\t', 0, 0)}, data);
    QCOMPARE(undone.code, 0);
    // Not just listed but really restorable: all of its more than two million bytes come back.
    QCOMPARE(readFile(big), bigOld);
}

// A run whose plan was damaged stays in the list, saying so, and is refused by name.
void TestCli::damagedRunIsListedWithWhy()
{
    QTemporaryDir dir;
    const QString data = dir.filePath("data");
    QVERIFY(writeFile(dir.filePath("a.html"), "old"));
    QCOMPARE(program({"--pair", "old", "new", dir.filePath("a.html")}, data).code, 0);
    const QString id = program({"--list-runs"}, data).out.section('\t', 0, 0);
    // Overwrites the plan in the run's folder and leaves the other files alone, so the run is
    // still found by its folder name but its plan cannot be read.
    QVERIFY(writeFile(data + "/qinglan-html-replace/journal/" + id + "/plan", "QLJ1 damaged"));

    const QString listed = program({"--list-runs"}, data).out;
    QCOMPARE(listed.section('\t', 0, 0), id);
    // Fields 2 to 3 are the state with its reason and the number of pages. The count is still
    // right although the plan is gone, so it cannot have been taken from there.
    QCOMPARE(listed.section('\t', 2, 3), QStringLiteral("已损坏（替换计划已损坏）\t1 个网页文档"));
    const Result undo = program({"--undo", id}, data);
    QCOMPARE(undo.code, 1);
    QVERIFY2(undo.err.contains(QStringLiteral("已损坏（替换计划已损坏），不能撤销")),
             qPrintable(undo.err));
    // The refused undo does not touch the page, which keeps the text the run gave it.
    QCOMPARE(readFile(dir.filePath("a.html")), QByteArray("new"));
}

void TestCli::matchingOptions()
{
    QTemporaryDir dir;
    // Each word tests a rule: MAIL contains AI but is not the word, AI and ai differ in case, and
    // the two years fall under one pattern. CRLF is there to be turned into LF.
    QVERIFY(writeFile(dir.filePath("site/a.html"),
                      "<p>© 2015 Old-Qinglan.cn</p>\r\n<p>MAIL AI ai © 2019</p>\r\n"));
    QVERIFY(writeFile(dir.filePath("site/gbk.html"),
                      "<meta charset=gbk><p>\xbe\xc9 OLD-QINGLAN.CN 2018</p>"));
    // The third column gives the second pair exact, case-sensitive text of its own.
    QVERIFY(writeFile(dir.filePath("pairs.csv"), "© 20(1[5-9]),© 2026\r\nai,智能,-\r\n"
                                                 "old-qinglan\\.cn,qinglan.cn\r\n"
                                                 "\\bai\\b,人工智能\r\n"));
    // The letters in the third column are the pair's own options, which make it ignore case and
    // match whole words without any option on the command line.
    QVERIFY(writeFile(dir.filePath("words.txt"), "ai\tX\tiw\n"));

    Result result = program(
        {"--pairs", dir.filePath("pairs.csv"), "--regex", "--ignore-case", dir.filePath("site")});
    QCOMPARE(result.code, 0);
    // The lower-case ai is taken by the exact pair, the second one, and becomes 智能. The capital AI
    // does not fit that pair and is caught by the last pattern, where case is ignored. In MAIL the
    // letters have no word boundary before them, so it stays. 2015 and 2019 both become 2026.
    QCOMPARE(readFile(dir.filePath("site/a.html")),
             QByteArray("<p>© 2026 qinglan.cn</p>\n<p>MAIL 人工智能 智能 © 2026</p>\n"));
    // The year 2018 has no © before it, so the first pattern leaves it. The two bytes before the
    // domain are unchanged, which shows that the page was written back in its own encoding.
    QCOMPARE(readFile(dir.filePath("site/gbk.html")),
             QByteArray("<meta charset=gbk><p>\xbe\xc9 qinglan.cn 2018</p>"));
    QVERIFY(writeFile(dir.filePath("other/b.html"), "AI MAIL ai Ai."));
    result = program({"--pairs", dir.filePath("words.txt"), dir.filePath("other/b.html")});
    QCOMPARE(result.code, 0);
    // The capital, lower-case and mixed forms all become X, and the full stop counts as a word
    // boundary. MAIL is left alone.
    QCOMPARE(readFile(dir.filePath("other/b.html")), QByteArray("X MAIL X X."));

    // A pattern that does not compile: nothing runs, the pair and the offset are named.
    QVERIFY(writeFile(dir.filePath("bad.txt"), "ok\tfine\n(\\\\d+\tx\n"));
    // Read after the run above, which has already changed the page. It is this state that the
    // refused run must leave behind.
    const QByteArray before = readFile(dir.filePath("site/a.html"));
    result = program({"--pairs", dir.filePath("bad.txt"), "--regex", dir.filePath("site")});
    QCOMPARE(result.code, 2);
    // The offset is the end of the pattern, which has four characters: a bracket, a backslash, d
    // and a plus. The pair file holds two backslashes for the one shown in the message, and the
    // good pair before it makes this the second pair.
    QVERIFY2(result.err.contains(QStringLiteral("第 2 对")) && result.err.contains("(\\d+")
                 && result.err.contains(QStringLiteral("偏移 4"))
                 && result.err.contains("missing closing parenthesis"),
             qPrintable(result.err));
    QCOMPARE(readFile(dir.filePath("site/a.html")), before);

    // A pattern that backtracks without end fails its page, not the run.
    QVERIFY(writeFile(dir.filePath("site/big.html"), QByteArray(1 << 20, 'a') + "!"));
    // The group can divide the long row of letters in countless ways, and the exclamation mark at
    // the end of the page makes each of them fail, so the matcher has to stop at a limit.
    QVERIFY(writeFile(dir.filePath("runaway.txt"), "(a+)+$\tx\n"));
    result = program({"--pairs", dir.filePath("runaway.txt"), "--regex", dir.filePath("site")});
    QCOMPARE(result.code, 1);
    QVERIFY2(result.out.contains(
                 QStringLiteral("出错\t%1\t正则匹配超出限制").arg(dir.filePath("site/big.html"))),
             qPrintable(result.out));
    // The page that hit the limit is left whole, not written with part of its matches replaced.
    QCOMPARE(readFile(dir.filePath("site/big.html")), QByteArray(1 << 20, 'a') + "!");
}

// What the program says when it refuses, whole: Chinese, with no English left in.
void TestCli::messagesInChinese_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("err"); // DIR is the test's folder

    // Shared by the rows that end in exit code 2. The report row has no such hint, because its
    // arguments are correct and only the file could not be written.
    const QString seeHelp = QStringLiteral("用 --help 查看用法。\n");
    QTest::newRow("missing pair file") << QStringList{"--pairs", "DIR/missing.txt", "DIR"} << 2
                                       << "DIR/missing.txt：无法打开文件：文件不存在\n" + seeHelp;
    // Differs from the row before in that the folder is missing too, and the system's reason is
    // worded accordingly.
    QTest::newRow("pair file in a missing folder")
        << QStringList{"--pairs", "DIR/none/p.txt", "DIR"} << 2
        << "DIR/none/p.txt：无法打开文件：文件或目录不存在\n" + seeHelp;
    QTest::newRow("pair file is a folder") << QStringList{"--pairs", "DIR", "DIR"} << 2
                                           << "DIR：无法打开文件：这是目录，不是文件\n" + seeHelp;
    QTest::newRow("unknown option")
        << QStringList{"--fast", "DIR"} << 2 << "未知选项 --fast。\n" + seeHelp;
    QTest::newRow("no pairs") << QStringList{"--dry-run", "DIR"} << 2
                              << "缺少 --pairs。\n" + seeHelp;
    QTest::newRow("no paths") << QStringList{"--pairs", "DIR/pairs.txt"} << 2
                              << "没有给出文档或目录。\n" + seeHelp;
    QTest::newRow("report cannot be written")
        << QStringList{"--pairs", "DIR/pairs.txt", "--report", "DIR/none/r.csv", "DIR/a.html"} << 1
        << "无法写入报告 DIR/none/r.csv：文件或目录不存在\n";
}

void TestCli::messagesInChinese()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, err);
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("pairs.txt"), "a\tb\n"));
    QVERIFY(writeFile(dir.filePath("a.html"), "a"));
    args.replaceInStrings(QStringLiteral("DIR"), dir.path());

    const Result result = program(args);

    QCOMPARE(result.code, code);
    // Compares the whole of stderr, not a part of it, so any additional line or untranslated
    // system text fails the row.
    QCOMPARE(result.err, err.replace(QStringLiteral("DIR"), dir.path()));
}

// The window's trace lines (a line per folder entered) reach stderr only with --verbose; the
// result lines are the same either way.
void TestCli::traceOnlyWhenVerbose()
{
    QTemporaryDir dir;
    makeSite(dir.filePath("site"));
    QVERIFY(writeFile(dir.filePath("pairs.txt"), "old\tnew\n"));
    const QStringList run{"--pairs", dir.filePath("pairs.txt"), "--dry-run", "--recursive",
                          dir.filePath("site")};

    const Result quiet = program(run);
    const Result verbose = program(QStringList{"--verbose"} + run);

    QCOMPARE(quiet.code, 0);
    // Only what the filter left out, said once.
    QCOMPARE(quiet.err, QStringLiteral("跳过 2 个不符合筛选的文件（*.css 1、*.htm 1）\n"));
    QCOMPARE(verbose.code, 0);
    // Turning the trace on must not change stdout, so scripts that read the result lines work the
    // same with either setting.
    QCOMPARE(verbose.out, quiet.out);
    QVERIFY2(
        verbose.err.contains(QStringLiteral("Entry Dir \"%1\"").arg(dir.filePath("site/news"))),
        qPrintable(verbose.err));
}

void TestCli::missingPathIsNoDocument()
{
    QTemporaryDir dir;
    makeSite(dir.filePath("site"));
    QVERIFY(writeFile(dir.filePath("pairs.txt"), "old\tnew\n"));
    // A page missing from an existing folder and, on the next line, a folder that is missing
    // itself: both are expected to be reported in the same way.
    const QString missing = dir.filePath("site/gone.html");
    const QString missingFolder = dir.filePath("old-site");

    const Result result = program({"--pairs", dir.filePath("pairs.txt"), missing,
                                   dir.filePath("site/index.html"), missingFolder});

    QCOMPARE(result.code, 1);
    // One line for each missing path, in the order in which they were given, although an existing
    // page stood between them.
    QCOMPARE(result.err, QStringLiteral("不存在\t%1\n不存在\t%2\n").arg(missing, missingFolder));
    // The missing paths are not documents, so the total is 1 and the failures are 0. They are
    // counted separately at the end of the same line, and it is they that make the exit code 1.
    QCOMPARE(result.out,
             QStringLiteral("已修改\t%1\n共 1 个文档：已修改 1 个，无变化 0 个，出错 0 个；"
                            "2 个路径不存在\n")
                 .arg(dir.filePath("site/index.html")));
    // Guards against a run that would create the page it was told to change.
    QVERIFY(!QFileInfo::exists(missing));

    // Nothing there at all: nothing run, still said.
    const Result none = program({"--pairs", dir.filePath("pairs.txt"), missing});
    QCOMPARE(none.code, 1);
    QCOMPARE(none.out, QStringLiteral("共 0 个文档：已修改 0 个，无变化 0 个，出错 0 个；"
                                      "1 个路径不存在\n"));
}

void TestCli::noDisplayOneLineAndExitTwo_data()
{
    QTest::addColumn<QStringList>("args");
    // No arguments, or paths alone, ask for the window instead of a replacement, and the window is
    // what needs a display.
    QTest::newRow("no arguments") << QStringList();
    QTest::newRow("paths only") << QStringList{"DIR", "DIR/a.html"};
}

// Without a display Qt would abort (status 134) with an English plugin error.
void TestCli::noDisplayOneLineAndExitTwo()
{
    QFETCH(QStringList, args);
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("a.html"), "a"));
    args.replaceInStrings(QStringLiteral("DIR"), dir.path());

    const Result result = program(args); // with neither display nor platform in its environment

    QCOMPARE(result.code, 2);
    QCOMPARE(result.out, QString());
    QCOMPARE(result.err,
             QStringLiteral("没有图形显示（DISPLAY 和 WAYLAND_DISPLAY 均未设置），无法打开窗口；"
                            "在命令行替换需要 --pairs，用法见 --help。\n"));
    QCOMPARE(readFile(dir.filePath("a.html")), QByteArray("a"));
}

// --scope, --attributes and --entities, a pair file's own scope, and undo of such a run.
void TestCli::scopes()
{
    QTemporaryDir dir;
    // The domain stands in four places: an href, a title attribute, the link's text and a comment.
    // The name stands in the title element and in the comment. Each run below may change some of
    // these and must leave the others.
    const QByteArray page = "<title>青岚 &copy; 2019</title><a href=\"http://qinglan.cn/\" "
                            "title='qinglan.cn'>qinglan.cn</a><!-- qinglan.cn 青岚 -->";
    QVERIFY(writeFile(dir.filePath("site/a.html"), page));
    // The second pair is written with the character ©, while the page spells it as an entity. It
    // can match only when entities are decoded for the search.
    QVERIFY(writeFile(dir.filePath("pairs.txt"), "qinglan.cn\tqinglan.com\n青岚 ©\t青山 ©\n"));
    // The third column sets a scope for each pair: t limits the first to text, a limits the second
    // to attribute values.
    QVERIFY(writeFile(dir.filePath("own.txt"), "青岚\t青山\tt\ncn\tcom\ta\n"));

    Result result = program({"--pairs", dir.filePath("pairs.txt"), "--scope", "attr",
                             "--attributes", "HREF，src", dir.filePath("site")});
    QCOMPARE(result.code, 0);
    // Only the href has changed. The attribute list was given in capitals and with a full-width
    // comma, so neither case nor that separator may matter. The title attribute is not on the list
    // and keeps its value.
    QCOMPARE(readFile(dir.filePath("site/a.html")),
             QByteArray("<title>青岚 &copy; 2019</title><a href=\"http://qinglan.com/\" "
                        "title='qinglan.cn'>qinglan.cn</a><!-- qinglan.cn 青岚 -->"));
    // No data folder is given in this test, so its calls rely on program() using the same journal
    // each time; otherwise there would be no run to undo here.
    result = program({"--undo-last"});
    QCOMPARE(result.code, 0);
    QCOMPARE(readFile(dir.filePath("site/a.html")), page);

    result = program({"--pairs", dir.filePath("pairs.txt"), "--scope", "text", "--entities",
                      dir.filePath("site")});
    QCOMPARE(result.code, 0);
    // Text of the title element counts as page text, comments and attributes do not. The matched
    // entity is replaced by the plain character from the pair's new text.
    QCOMPARE(readFile(dir.filePath("site/a.html")),
             QByteArray("<title>青山 © 2019</title><a href=\"http://qinglan.cn/\" "
                        "title='qinglan.cn'>qinglan.com</a><!-- qinglan.cn 青岚 -->"));
    QVERIFY(writeFile(dir.filePath("site/a.html"), page));

    // Each pair's own scope wins over the run's.
    result = program({"--pairs", dir.filePath("own.txt"), "--dry-run", "--report",
                      dir.filePath("report.csv"), dir.filePath("site")});
    QCOMPARE(result.code, 0);
    QCOMPARE(readFile(dir.filePath("site/a.html")), page);
    result = program({"--pairs", dir.filePath("own.txt"), dir.filePath("site")});
    QCOMPARE(result.code, 0);
    // Without a list of attributes the second pair changes both href and title. The entity stays
    // as written because the first pair matches the name alone, and the link's text is outside the
    // second pair's scope.
    QCOMPARE(readFile(dir.filePath("site/a.html")),
             QByteArray("<title>青山 &copy; 2019</title><a href=\"http://qinglan.com/\" "
                        "title='qinglan.com'>qinglan.cn</a><!-- qinglan.cn 青岚 -->"));

    // With --to-utf8 a GBK page is written in UTF-8 and the scope still holds.
    const QString gbk = dir.filePath("gbk/a.html");
    QVERIFY(writeFile(gbk, "<meta charset=\"GBK\"><title>\xc7\xe0\xe1\xb0</title>"
                           "<img alt=\"\xc7\xe0\xe1\xb0\">")); // 青岚
    QVERIFY(writeFile(dir.filePath("company.txt"), "青岚\t青山\n"));
    result = program({"--pairs", dir.filePath("company.txt"), "--scope", "text", "--to-utf8", gbk});
    QCOMPARE(result.code, 0);
    // The alt value is written in UTF-8 like the rest of the page, but its words stay: conversion
    // applies to the whole page, the pair to its text only.
    QCOMPARE(readFile(gbk), QByteArray("<meta charset=\"UTF-8\"><title>青山</title>"
                                       "<img alt=\"青岚\">"));
}

// A job's 替换范围 holds on the command line: links only, of the named attribute.
void TestCli::jobKeepsItsScope()
{
    QTemporaryDir dir;
    const QByteArray page = "<a href=\"http://old.cn/\" title=\"old.cn\">old.cn</a>";
    QVERIFY(writeFile(dir.filePath("a.html"), page));
    JobFile::Job job;
    // A relative name: the page lies in the same folder to which links.json is written below.
    job.files = QStringList{"a.html"};
    job.pairs = {{"old.cn", "new.cn"}};
    // Sets the scope for the whole job, since the pair itself has none. With the attribute named
    // next, the title attribute and the link text are out of reach although both contain the old
    // domain.
    job.matching = PairFlag::Attribute;
    job.attributes = "href";
    QString error;
    QVERIFY2(JobFile::write(dir.filePath("links.json"), job, &error), qPrintable(error));

    const Result result = program({"--job", dir.filePath("links.json")});
    QCOMPARE(result.code, 0);
    QCOMPARE(readFile(dir.filePath("a.html")),
             QByteArray("<a href=\"http://new.cn/\" title=\"old.cn\">old.cn</a>"));
}

void TestCli::keepLineEndsLeavesThemAsRead()
{
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("site/a.html"), "\xEF\xBB\xBF<p>old</p>\r\n"));
    QVERIFY(writeFile(dir.filePath("site/b.html"), "<p>other</p>\r\n"));
    QVERIFY(writeFile(dir.filePath("pairs.txt"), "old\tnew\n"));
    const QStringList run{"--pairs", dir.filePath("pairs.txt"), dir.filePath("site")};

    // The base arguments are constant, so each call adds its option to a copy and the two runs
    // differ in just that.
    const Result kept = program(QStringList(run) << "--keep-line-ends");

    QCOMPARE(kept.code, 0);
    QVERIFY2(
        kept.out.endsWith(QStringLiteral("共 2 个文档：已修改 1 个，无变化 1 个，出错 0 个\n")),
        qPrintable(kept.out));
    QCOMPARE(readFile(dir.filePath("site/a.html")), QByteArray("\xEF\xBB\xBF<p>new</p>\r\n"));
    // Without a match there is no reason to write this page, so its CRLF remains and it is counted
    // as unchanged.
    QCOMPARE(readFile(dir.filePath("site/b.html")), QByteArray("<p>other</p>\r\n"));
    // Without it, as before: LF everywhere, the page with no match rewritten; the mark, the
    // page's only sign of UTF-8, stays and is said.
    const Result plain = program(QStringList(run) << "--report" << dir.filePath("r.csv"));
    QCOMPARE(plain.code, 0);
    // The page already says new and has no match left. Only its line end changes in this run, from
    // CRLF to LF, and the byte order mark in front is kept.
    QCOMPARE(readFile(dir.filePath("site/a.html")), QByteArray("\xEF\xBB\xBF<p>new</p>\n"));
    QVERIFY2(QString::fromUtf8(readFile(dir.filePath("r.csv")))
                 .contains(QStringLiteral("保留 BOM（网页唯一的编码标记）")),
             readFile(dir.filePath("r.csv")).constData());
    QCOMPARE(readFile(dir.filePath("site/b.html")), QByteArray("<p>other</p>\n"));
}

// ROOT, DATA and RUN are replaced once the real paths are known; the expected texts come from the
// same Journal functions that word the refusal. The last column separates damage to a folder that
// all runs share, which stops new runs too, from damage within one run's folder, which stops its
// undo alone.
void TestCli::untrustworthyJournalIsRefused_data()
{
    QTest::addColumn<QString>("change"); // to the journal after a run
    QTest::addColumn<QString>("says");   // ROOT and DATA: the journal's folder and the one above
    QTest::addColumn<bool>("runRefused");

    QTest::newRow("links planted as undoing.new and undone.new")
        << "links" << Journal::unexpectedFileText() << false;
    QTest::newRow("journal folder writable by its group")
        << "ROOT 0770" << Journal::unsafeFolderText("ROOT") << true;
    QTest::newRow("data folder writable by all (made under umask 000)")
        << "DATA 0777" << Journal::unsafeFolderText("DATA") << true;
    QTest::newRow("the run's folder another user's, as if planted")
        << "RUN nobody" << Journal::unsafeFolderText("RUN") << false;
}

void TestCli::untrustworthyJournalIsRefused()
{
    QFETCH(QString, change);
    QFETCH(QString, says);
    QFETCH(bool, runRefused);
    QTemporaryDir dir;
    QVERIFY(makeTwoPageSite(dir.path()));
    const QString data = dir.filePath("data");
    const QString dataFolder = data + "/qinglan-html-replace";
    const QString root = dataFolder + "/journal";
    says.replace("ROOT", root).replace("DATA", dataFolder);
    const QStringList run{"--pairs", dir.filePath("pairs.txt"), dir.filePath("site")};
    // The first run has to succeed with everything in order, so that each refusal later on can be
    // put down to the one change made in between.
    QCOMPARE(program(run, data).code, 0);
    const QString folder = root + '/' + program({"--list-runs"}, data).out.section('\t', 0, 0);
    // Replaced later than the other two, because the name of the run's folder is its id and exists
    // only after the run.
    says.replace("RUN", folder);
    const QStringList outside{dir.filePath("outside1"), dir.filePath("outside2")};
    if (change == QLatin1String("links")) {
        for (const QString &path : outside) {
            QVERIFY(writeFile(path, "outside"));
            // Gives the outside files mode 0604, an unusual one, so that a change of permissions
            // made through a link would show as clearly as a change of content.
            QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                    | QFileDevice::ReadOther));
        }
        // The names are those under which the undo would create new files of its own. Following
        // such a link would write to the file outside instead.
        QVERIFY(QFile::link(outside.at(0), folder + "/undoing.new"));
        QVERIFY(QFile::link(outside.at(1), folder + "/undone.new"));
    } else if (change == QLatin1String("RUN nobody")) {
        // Changing the owner of a file needs root on Linux, so for other users the row is skipped,
        // not failed.
        if (!runningAsRoot())
            QSKIP("only root can give a folder to another user");
        QCOMPARE(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
    } else {
        const QString path = change.section(' ', 0, 0) == "ROOT" ? root : dataFolder;
        // The second word of the change is read as an octal number, so "ROOT 0770" sets mode 0770
        // on the journal folder.
        QCOMPARE(
            ::chmod(QFile::encodeName(path).constData(), change.section(' ', 1).toUInt(nullptr, 8)),
            0);
    }

    const Result undone = program({"--undo-last"}, data);
    QCOMPARE(undone.code, 1);
    QVERIFY2((undone.out + undone.err).contains(says), qPrintable(undone.out + undone.err));
    QCOMPARE(readFile(dir.filePath("site/a.html")), QByteArray("<p>new</p>"));
    // The outside files are made for the links row only. In the other rows they do not exist, and
    // the loop ends at once.
    for (const QString &path : outside) {
        if (change != QLatin1String("links"))
            break;
        struct stat info;
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        // The mask drops the bits for the file type and keeps the permissions, so the value can be
        // compared with 0604.
        QCOMPARE(info.st_mode & 07777, mode_t(0604));
        QCOMPARE(readFile(path), QByteArray("outside"));
    }
    // A new page for a new run: it shows whether the fault found by the undo also stops later
    // replacements.
    QVERIFY(writeFile(dir.filePath("site/c.html"), "<p>old</p>"));
    const Result another
        = program({"--pairs", dir.filePath("pairs.txt"), dir.filePath("site/c.html")}, data);
    QCOMPARE(another.code, runRefused ? 1 : 0);
    // The refusal is the entire output on stderr. Where the new run is allowed, its messages are
    // not looked at.
    if (runRefused)
        QCOMPARE(another.err, says + '\n');
    QCOMPARE(readFile(dir.filePath("site/c.html")),
             QByteArray(runRefused ? "<p>old</p>" : "<p>new</p>"));
}

void TestCli::runsNeverTakePagesFromTheDataFolder_data()
{
    QTest::addColumn<int>("job"); // 0: none, else the job's mode
    QTest::newRow("folder walk, --filter '*'") << 0;
    QTest::newRow("job file: the folder and a journal file listed") << 1;
    QTest::newRow("job file, 方式2: a journal file among the documents") << 2;
}

void TestCli::runsNeverTakePagesFromTheDataFolder()
{
    QFETCH(int, job);
    QTemporaryDir dir; // the site and the data folder below it
    // Pair and job files are kept apart from the folder that the second run searches. With the
    // filter * they would otherwise be taken as documents, and the expected count of 2 would be
    // wrong.
    QTemporaryDir side;
    QVERIFY(writeFile(dir.filePath("site/a.html"), "<p>old</p>"));
    QVERIFY(writeFile(dir.filePath("site/b.html"), "<p>old old</p>"));
    QVERIFY(writeFile(side.filePath("first.txt"), "old\tnew\n"));
    const auto before = contents(dir.filePath("site"));
    const QString data = dir.filePath("data");
    QCOMPARE(
        program({"--pairs", side.filePath("first.txt"), "--recursive", dir.filePath("site")}, data)
            .code,
        0);
    const QString id = program({"--list-runs"}, data).out.section('\t', 0, 0);
    const QString dataFolder = data + "/qinglan-html-replace";
    const QString runFolder = dataFolder + "/journal/" + id;
    // Taken after the first run has ended, so any difference found later was made by the second
    // run.
    const auto journal = contents(runFolder);
    QVERIFY(journal.size() >= 3); // plan, manifest, end and the packs of old bytes

    // The second run's pairs would rewrite the old bytes its packs keep.
    QStringList args;
    if (job) {
        JobFile::Job second;
        second.mode = job;
        // Covers the same ground as the command line of the other row: the folder above both site
        // and data, all names, with sub-folders.
        second.folders = {{dir.path(), "*", true}};
        second.files = QStringList{runFolder + "/manifest"};
        second.pairs = {{"old", "X"}, {"new", "newer"}};
        // Puts the journal file between the two pages, so that leaving it out must not shift the
        // column of b.html to another document.
        second.matrix.documents = QStringList{dir.filePath("site/a.html"), runFolder + "/manifest",
                                              dir.filePath("site/b.html")};
        // Each row has the old text first and then one cell for each of the three documents, in
        // their order above.
        second.matrix.rows = {{"old", "X", "X", "X"}, {"new", "newer", "!", "newer"}};
        QString error;
        QVERIFY2(JobFile::write(side.filePath("job.json"), second, &error), qPrintable(error));
        args = QStringList{"--job", side.filePath("job.json")};
    } else {
        QVERIFY(writeFile(side.filePath("second.txt"), "old\tX\nnew\tnewer\n"));
        args = QStringList{"--pairs", side.filePath("second.txt"), "--recursive", "--filter", "*",
                           dir.path()};
    }
    const Result second = program(args, data);

    QCOMPARE(second.code, 0);
    // Exactly once, even when the data folder is met both in the folder search and through a file
    // listed by name.
    QCOMPARE(second.err.count(avoidedFolderText(dataFolder)), 1);
    QVERIFY2(second.out.contains(QStringLiteral("共 2 个文档")), qPrintable(second.out));
    // The page began with old twice, the first run made that new twice, and the second turned both
    // into newer. The pair for old finds nothing any more on this page.
    QCOMPARE(readFile(dir.filePath("site/b.html")), QByteArray("<p>newer newer</p>"));
    // The files of the first run are byte for byte as before, so what it needs for its undo is
    // complete.
    QCOMPARE(contents(runFolder), journal);
    // The first run undoes whole, the second one first.
    const Result undone = program({"--undo", id}, data);
    // Asks for the older run. Both runs changed the same pages, so the newer one has to be undone
    // on the way for the site to match the first snapshot.
    QCOMPARE(undone.code, 0);
    QCOMPARE(contents(dir.filePath("site")), before);
}

// Links are written as name=target, with {root} for the test's folder. A target without {root} is
// relative to the place of the link. The changed column lists the pages that must be rewritten;
// all others must keep their text.
void TestCli::linksBeforeTheRun_data()
{
    QTest::addColumn<QStringList>("links");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("changed");
    QTest::addColumn<QString>("named"); // on stderr, after the reason and a tab

    // A page reached directly and through a link is one document, written once.
    QTest::newRow("link inside the site: once, under its target")
        << QStringList{"site/l.html=sub/t.html"} << QStringList() << 0
        << QStringList{"site/a.html", "site/sub/t.html"} << QString();
    QTest::newRow("link to a page outside: named, left")
        << QStringList{"site/l.html={root}/out/o.html"} << QStringList() << 1
        << QStringList{"site/a.html", "site/sub/t.html"} << QStringLiteral("site/l.html");
    // A link to a folder is named once with a trailing slash, not by the pages behind it.
    QTest::newRow("link to a folder outside: named, left")
        << QStringList{"site/ext={root}/out"} << QStringList() << 1
        << QStringList{"site/a.html", "site/sub/t.html"} << QStringLiteral("site/ext/");
    // The outside page can be reached in two ways here, by the link to the file and through the
    // linked folder, and must still be written once.
    QTest::newRow("--follow-links: followed on purpose")
        << QStringList{"site/l.html={root}/out/o.html", "site/ext={root}/out"}
        << QStringList{"--follow-links"} << 0
        << QStringList{"out/o.html", "site/a.html", "site/sub/t.html"} << QString();
}

void TestCli::linksBeforeTheRun()
{
    QFETCH(QStringList, links);
    QFETCH(QStringList, options);
    QFETCH(int, code);
    QFETCH(QStringList, changed);
    QFETCH(QString, named);
    QTemporaryDir dir;
    const QStringList pages{"out/o.html", "site/a.html", "site/sub/t.html"};
    for (const QString &page : pages)
        QVERIFY(writeFile(dir.filePath(page), "<p>old</p>"));
    // Made after the pages, since writeFile is what creates the folder site in which the links are
    // placed.
    QVERIFY(makeLinks(dir.path(), links));

    // A page rewritten twice would say old++.
    const Result run
        = program(QStringList{"--pair", "old", "old+", "-r", dir.filePath("site")} + options);

    QCOMPARE(run.code, code);
    for (const QString &page : pages)
        QCOMPARE(readFile(dir.filePath(page)),
                 QByteArray(changed.contains(page) ? "<p>old+</p>" : "<p>old</p>"));
    // The names must still be links after the run. Replacing the link itself by a new file would
    // leave its target with the old text.
    for (const QString &link : links)
        QVERIFY(QFileInfo(dir.filePath(link.section('=', 0, 0))).isSymLink());
    // Every page is reported under the file written.
    QVERIFY2(!run.out.contains(QLatin1String("l.html")) && !run.out.contains("ext/"),
             qPrintable(run.out));
    // Rows that expect no named link demand an empty stderr, so following or merging links goes
    // without remark.
    if (!named.isEmpty())
        QVERIFY2(run.err.contains("符号链接指向站点之外，未修改\t" + dir.filePath(named) + "\n"),
                 qPrintable(run.err));
    else
        QVERIFY2(run.err.isEmpty(), qPrintable(run.err));
}

// Two questions are crossed: whether the page had been read when the swap came, and whether the
// page itself or its folder was swapped. A page already read counts as changed by another program;
// one read afterwards is found to lead out of the site.
void TestCli::swappedMidRun_data()
{
    QTest::addColumn<QString>("swapped"); // below site, for a link to the same below out
    QTest::addColumn<QString>("reason");

    const QString changed = QStringLiteral("替换期间文档被其他程序修改，未替换");
    const QString outside = QStringLiteral("符号链接指向站点之外，未修改");
    // The first page is read and held; the last not read yet.
    QTest::newRow("page read") << "aa/a.html" << changed;
    QTest::newRow("folder of a page read") << "aa" << changed;
    QTest::newRow("page not read yet") << "zz/z.html" << outside;
    QTest::newRow("folder not read yet") << "zz" << outside;
}

void TestCli::swappedMidRun()
{
    QFETCH(QString, swapped);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString site = dir.filePath("site");
    // The first two entries keep fixed positions, which the choice of the expected page relies on.
    // By name, aa comes before and zz after all the numbered pages added next.
    QStringList pages{"aa/a.html", "zz/z.html"};
    // More pages between than a run has workers, so the last is not taken before the hold.
    for (int i = 0; i < 64; ++i)
        pages << QStringLiteral("p%1.html").arg(i, 2, 10, QLatin1Char('0'));
    for (const QString &page : qAsConst(pages)) {
        QVERIFY(writeFile(site + "/" + page, "<p>old</p>"));
        // Each page has a twin outside with the same old text. If the run wrote through a swapped
        // link, the twin would say new.
        QVERIFY(writeFile(dir.filePath("out/" + page), "<p>old</p>"));
    }
    const QString release = dir.filePath("release");

    QProcess child;
    startHeld(&child, dir.filePath("data"), "0:" + release, {"--pair", "old", "new", "-r", site});
    // No separate wait for the start: if the child never runs, the file never appears and this
    // check fails after 30 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(release + ".held"), 30000);
    // The first page is staged: its temporary is there.
    QTRY_COMPARE_WITH_TIMEOUT(
        QDir(site + "/aa").entryList({".qlr-*"}, QDir::Files | QDir::Hidden).size(), 1, 30000);
    // Moves the original away and puts a link in its place, both while the run is held. The
    // original is kept so that it can be checked at the end under its new location.
    QVERIFY(QFile::rename(site + "/" + swapped, dir.filePath("moved")));
    QVERIFY(QFile::link(dir.filePath("out/" + swapped), site + "/" + swapped));
    QVERIFY(writeFile(release, ""));
    QVERIFY(child.waitForFinished(60000));

    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    QCOMPARE(child.exitCode(), 1);
    // When a folder was swapped the error still names the page in it: aa stands for aa/a.html and
    // zz for zz/z.html.
    const QString page = swapped.endsWith(".html") ? swapped : pages.at(swapped == "aa" ? 0 : 1);
    QVERIFY2(out.contains(QStringLiteral("出错\t%1/%2\t%3\n").arg(site, page, reason)),
             qPrintable(out));
    // Nothing outside the site was written, nor the page where it went meanwhile.
    for (const QString &outside : qAsConst(pages))
        QCOMPARE(readFile(dir.filePath("out/" + outside)), QByteArray("<p>old</p>"));
    // A swapped page is now the file moved itself. For a swapped folder the page is inside it, and
    // mid(3) removes the two letters and the slash, so aa/a.html becomes moved/a.html.
    const QString moved
        = swapped.endsWith(".html") ? dir.filePath("moved") : dir.filePath("moved/" + page.mid(3));
    QCOMPARE(readFile(moved), QByteArray("<p>old</p>"));
    // A page not involved in the swap was replaced, so one page's failure does not end the run.
    QCOMPARE(readFile(site + "/p00.html"), QByteArray("<p>new</p>"));
}

// The same, the run made by a user who may write only in the site.
void TestCli::swappedMidRunAsNobody_data()
{
    // Calls the other table function directly, which adds the same columns and rows to the test
    // now running.
    swappedMidRun_data();
}

void TestCli::swappedMidRunAsNobody()
{
    RUN_AS_NOBODY_IF_ROOT();
    // Works as a plain call because QFETCH reads from the row of the running test function, and
    // the table above has the same column names.
    swappedMidRun();
}

void TestCli::hardLinks_data()
{
    QTest::addColumn<bool>("keepLinks");
    QTest::newRow("links split, named") << false;
    QTest::newRow("--keep-links: in place, one document") << true;
}

void TestCli::hardLinks()
{
    QFETCH(bool, keepLinks);
    QTemporaryDir dir;
    const QString a = dir.filePath("site/a.html");
    const QString b = dir.filePath("site/b.html");
    const QString c = dir.filePath("out/c.html"); // a link the run is not asked for
    QVERIFY(writeFile(a, "<p>old</p>"));
    QVERIFY(QDir().mkpath(dir.filePath("out")));
    // After these two calls a, b and c are three names of one file. Two of them are in the site,
    // the third is outside and is not part of the run.
    QVERIFY(::link(QFile::encodeName(a).constData(), QFile::encodeName(b).constData()) == 0);
    QVERIFY(::link(QFile::encodeName(a).constData(), QFile::encodeName(c).constData()) == 0);
    const QString data = dir.filePath("data");
    // The new text contains the old, so rewriting the same file a second time through its other
    // name would leave a visible trace.
    QStringList run{"--pair", "old", "old+", dir.filePath("site")};
    if (keepLinks)
        run << "--keep-links";
    const QString note = keepLinks ? QStringLiteral("有其他硬链接，已原地写入，各链接同为新内容")
                                   : QStringLiteral("有其他硬链接，替换后链接分离");

    // The preview must carry the same note as the real run, so that the user learns beforehand
    // whether the links will be kept or separated.
    const Result preview = program(QStringList(run) << "--dry-run", data);
    QVERIFY2(preview.out.contains("会修改\t" + a + "\t" + note + "\n"), qPrintable(preview.out));
    const Result done = program(run, data);

    QCOMPARE(done.code, 0);
    QVERIFY2(done.out.contains("已修改\t" + a + "\t" + note + "\n"), qPrintable(done.out));
    // Each name rewritten once: a second rewrite through the other link would say old++.
    QCOMPARE(readFile(a), QByteArray("<p>old+</p>"));
    QCOMPARE(readFile(b), QByteArray("<p>old+</p>"));
    // This is where the two modes differ: writing in place reaches the name outside as well, while
    // a separate new file leaves it with the old text.
    QCOMPARE(readFile(c), QByteArray(keepLinks ? "<p>old+</p>" : "<p>old</p>"));
    // Returns 0 when the file cannot be examined. Equal numbers mean two names of one file, as
    // both are in the same temporary folder and so on one file system.
    const auto inode = [](const QString &path) {
        struct stat info;
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
    };
    QCOMPARE(inode(a) == inode(c), keepLinks);
    // The remaining checks concern the second name of one document and the undo in place, which
    // have no counterpart once the links are separated.
    if (!keepLinks)
        return;
    // The second name gets a line of its own that refers to the first, since the text was written
    // there once for both.
    QVERIFY2(
        done.out.contains("已修改\t" + b + "\t与 " + a + " 是同一文件（硬链接），已一并修改\n"),
        qPrintable(done.out));
    // Undo puts it back in place too: every link has the old text again.
    QCOMPARE(program({"--undo-last"}, data).code, 0);
    for (const QString &link : {a, b, c})
        QCOMPARE(readFile(link), QByteArray("<p>old</p>"));
    // Equal content would also result from restoring three separate files. The inode shows that
    // the undo kept the names joined.
    QCOMPARE(inode(a), inode(c));
}

// Supplies main(), which runs the slots of the class. Because the class with Q_OBJECT is defined
// in a .cpp file, the code that moc generates for it is included right after.
QTEST_MAIN(TestCli)
#include "tst_cli.moc"
