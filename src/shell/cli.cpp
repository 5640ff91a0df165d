// The command line: reads a pair list, collects documents like a folder pick, runs the batch
// and prints what it did, with no display needed.
#include "cli.h"

#include "collect/walk.h"
#include "keywords/pairfile.h"
#include "run/batchrun.h"
#include "run/journal.h"
#include "run/report.h"
#include "run/undo.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <QStringList>

#include <cstdio>
#include <cstring>

#include <unistd.h>

namespace CommandLine {

namespace {

// Runs the batch replacement from a terminal and turns its outcome into lines of text and an exit
// status. Control goes from wanted, which looks at the first argument, to run, which has parse
// fill an Options and then either undoes the last run or reads the pairs, collects documents and
// drives a BatchRun inside a Qt event loop. Results and summaries go to stdout, while problems,
// skipped names and progress go to stderr. The status is 0 for success, 1 when a document, an undo
// or the report failed, and 2 for bad usage or an unusable pair list.
const char kHelp[]
    = "用法 / Usage:\n"
      "  qinglan-html-replace --pairs 文件 [--filter '*.html;*.htm'] [--recursive]\n"
      "                       [--dry-run] [--report 报告.csv] 路径...\n"
      "  qinglan-html-replace --undo-last\n"
      "  qinglan-html-replace --help\n"
      "\n"
      "按关键字列表批量替换网页文档，与窗口中的\"开始替换\"相同：每个文档按其自身编码读取、替换并写"
      "回，\n"
      "原子替换，出错的文档保持原样。\n"
      "Replaces text in many HTML documents, exactly as the window's start button does: each\n"
      "document in its own charset, replaced atomically; a document that fails is left as it was.\n"
      "\n"
      "  --pairs 文件      关键字列表：每行\"关键字<TAB>替换内容\"（转义 \\t \\n \\r "
      "\\\\），或两列 CSV。\n"
      "                    The pair list: keyword TAB replacement per line (escapes \\t \\n \\r\n"
      "                    \\\\), or a two-column CSV.\n"
      "  --filter 模式     目录中取哪些文件，模式以 ; 或空格分隔，默认 *.html。\n"
      "                    Which files of a folder to take, patterns separated by ; or spaces;\n"
      "                    default *.html.\n"
      "  --recursive       包含子目录文件。 Include the files of sub-folders.\n"
      "  --dry-run         只预览，不写入任何文件。 Preview only: write nothing.\n"
      "  --report 文件     把每个文档的结果写成 CSV（UTF-8，带 BOM）。\n"
      "                    Write every document's result as CSV (UTF-8 with a BOM).\n"
      "  --undo-last       撤销上次替换（窗口或命令行的），已被修改的文档不动。\n"
      "                    Undo the last run (the window's or the command line's); documents\n"
      "                    changed since are left alone.\n"
      "  路径 / PATH       文档或目录；同一文档只处理一次。 Documents or folders; each document\n"
      "                    is processed once.\n"
      "\n"
      "每个已修改或出错的文档输出一行，最后一行是汇总。退出码：0 全部成功，1 有文档出错，2 "
      "用法错误。\n"
      "Prints a line per document changed or failed, then a summary. Exit status: 0 all\n"
      "succeeded, 1 some failed, 2 bad usage.\n";

struct Options
{
    QString pairsFile;
    QString filter;
    bool recursive = false;
    bool dryRun = false;
    // Empty means no CSV is written; the printed lines and the summary don't depend on it.
    QString report;
    bool undoLast = false;
    QStringList paths;
};

// Converts to the locale's encoding, since a terminal expects that rather than UTF-16. The byte
// count is passed along, so nothing relies on a terminator.
void print(FILE *to, const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), to);
}

// Returns the exit status as well as printing, so that parse and run can report a problem and
// leave in one statement.
int usage(const QString &problem)
{
    print(stderr, problem + QStringLiteral("\n"));
    print(stderr, QStringLiteral("用 --help 查看用法。 See --help.\n"));
    return 2;
}

// Parses argv; returns -1 to go on, or the exit code.
int parse(int argc, char **argv, Options *options)
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        // Takes the argument after the option and moves i onto it, so the loop doesn't read it
        // again as an option or path. With "--pairs" as the last argument it returns false and
        // leaves the target untouched.
        auto value = [&](QString *into) {
            if (i + 1 >= argc)
                return false;
            *into = QString::fromLocal8Bit(argv[++i]);
            return true;
        };
        if (arg == "--help" || arg == "-h") {
            std::fputs(kHelp, stdout);
            return 0;
        } else if (arg == "--pairs") {
            if (!value(&options->pairsFile))
                return usage(QStringLiteral("--pairs 缺少文件名。 --pairs needs a file."));
        } else if (arg == "--filter") {
            if (!value(&options->filter))
                return usage(QStringLiteral("--filter 缺少模式。 --filter needs patterns."));
        } else if (arg == "--report") {
            if (!value(&options->report))
                return usage(QStringLiteral("--report 缺少文件名。 --report needs a file."));
        } else if (arg == "--recursive") {
            options->recursive = true;
        } else if (arg == "--dry-run") {
            options->dryRun = true;
        } else if (arg == "--undo-last") {
            options->undoLast = true;
        } else if (arg == "--") {
            // Everything after "--" is a path, which lets a name that begins with a dash be given.
            // The inner loop uses up i, so the outer loop ends as well.
            for (++i; i < argc; ++i)
                options->paths << QString::fromLocal8Bit(argv[i]);
        } else if (arg.startsWith('-')) {
            return usage(QStringLiteral("未知选项 %1。 Unknown option %1.")
                             .arg(QString::fromLocal8Bit(arg)));
        } else {
            options->paths << QString::fromLocal8Bit(arg);
        }
    }
    if (options->undoLast) {
        if (!options->pairsFile.isEmpty() || !options->paths.isEmpty())
            return usage(
                QStringLiteral("--undo-last 不能与其他参数同用。 --undo-last stands alone."));
        return -1;
    }
    // Checked only after the whole loop, so options and paths may come in any order.
    if (options->pairsFile.isEmpty())
        return usage(QStringLiteral("缺少 --pairs。 --pairs is required."));
    if (options->paths.isEmpty())
        return usage(QStringLiteral("没有给出文档或目录。 No document or folder given."));
    return -1;
}

// Undoes the newest run that can be undone, as the window's undo button does.
int undoLast()
{
    const QString folder = Undo::lastUndoable();
    if (folder.isEmpty()) {
        print(stderr, QStringLiteral("没有可撤销的替换。 Nothing to undo.\n"));
        return 1;
    }
    Undo undo(folder);
    if (!undo.load()) {
        print(stderr, QStringLiteral("无法读取撤销记录：%1\n").arg(folder));
        return 1;
    }
    // The record has to be loaded before this, and the lists printed below are read once both
    // examine and apply have run.
    undo.examine();
    undo.apply(false); // a document deleted since stays deleted unless the user says so
    for (const QString &path : undo.modified())
        print(stdout, QStringLiteral("已被修改，未撤销\t%1\n").arg(path));
    for (const QString &path : undo.deleted())
        print(stdout, QStringLiteral("已被删除，未恢复\t%1\n").arg(path));
    for (const QString &failure : undo.failures())
        print(stdout, QStringLiteral("出错\t%1\n").arg(failure));
    // Kept rather than tested at once, so that the count of restored documents is printed even
    // when finishing fails.
    const bool finished = undo.finish();
    print(stdout, QStringLiteral("已撤销 %1 个文档\n").arg(undo.restored()));
    // A document left alone counts against the status too: with five restored and one modified
    // since, the command returns 1.
    const bool clean
        = undo.modified().isEmpty() && undo.deleted().isEmpty() && undo.failures().isEmpty();
    return finished && clean ? 0 : 1;
}

} // namespace

// Looks at the first argument alone: "--pairs list.tsv page.html" is accepted, "page.html --pairs
// list.tsv" is not. Any word starting with "--" qualifies, so a misspelt option reaches parse and
// gets its message.
bool wanted(int argc, char **argv)
{
    return argc > 1 && (std::strncmp(argv[1], "--", 2) == 0 || std::strcmp(argv[1], "-h") == 0);
}

int run(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The window and the command line share one journal, whatever the program file's name.
    QCoreApplication::setApplicationName(QStringLiteral("qinglan-html-replace"));
    Options options;
    const int parsed = parse(argc, argv, &options);
    // Zero is an exit code too, the one --help gives, so only -1 goes on.
    if (parsed >= 0)
        return parsed;
    if (options.undoLast)
        return undoLast();

    PairList pairs;
    QString error;
    if (!PairFile::read(options.pairsFile, &pairs, &error))
        return usage(QStringLiteral("%1：%2").arg(options.pairsFile, error));
    if (pairs.isEmpty())
        return usage(QStringLiteral("%1：没有关键字。 No pairs.").arg(options.pairsFile));

    QVector<CollectItem> items;
    for (const QString &path : qAsConst(options.paths))
        items << CollectItem{path, true};
    WalkResult found;
    // The third argument is the reverse of --recursive, hence the negation.
    collectItems(items, FileFilter(options.filter), !options.recursive, &found);
    dropListed({}, {}, &found); // each document once
    // Built after duplicates are dropped, so a document named both directly and through its folder
    // gets one job.
    QVector<RunJob> jobs;
    for (const QString &path : qAsConst(found.paths))
        jobs.append(RunJob{path, QString(), pairs});
    // Skipped names never become jobs, so they appear in neither the summary nor the exit status.
    for (const QString &name : qAsConst(found.badNames))
        print(stderr, QStringLiteral("跳过（文件名无法识别）\t%1\n").arg(name));
    for (const QString &name : qAsConst(found.longPaths))
        print(stderr, QStringLiteral("跳过（路径过长）\t%1\n").arg(name));

    // A real run is journaled like the window's, so it can be undone; a document whose old
    // bytes cannot be kept is left as it was.
    std::shared_ptr<Journal> journal;
    // The pointer stays null for a dry run or when journaling is off, and the batch is then given
    // no journal.
    if (!options.dryRun && Journal::enabled()) {
        journal = std::make_shared<Journal>();
        journal->begin(jobs);
    }
    BatchRun batch(jobs);
    batch.setDryRun(options.dryRun);
    if (journal)
        batch.setJournal(journal);
    // Tests stderr because progress is printed there: sending stdout to a file keeps the progress
    // display, while a redirected stderr receives no carriage returns.
    const bool terminal = ::isatty(STDERR_FILENO);
    QObject::connect(&batch, &BatchRun::progress, &app, [terminal](int k, int n) {
        if (terminal)
            print(stderr, QStringLiteral("\r替换中... %1/%2").arg(k).arg(n));
    });
    // This ends app.exec() below, so it must be connected before the batch starts.
    QObject::connect(&batch, &BatchRun::finished, &app, &QCoreApplication::quit);
    batch.start();
    app.exec();
    // The results are read only after this wait.
    batch.wait();
    // Returns to the start of the line and erases it, so the last progress text doesn't run into
    // the results.
    if (terminal)
        print(stderr, QStringLiteral("\r\033[K"));

    // Filled even without --report, because the lines and totals printed below are computed from
    // it.
    RunReport report;
    report.dryRun = options.dryRun;
    for (const auto &pair : qAsConst(pairs))
        report.keywords << pair.first;
    report.jobs = batch.jobs();
    report.results = batch.results();
    for (int i = 0; i < report.jobs.size(); ++i) {
        // Results run parallel to jobs: entry i is the outcome of job i.
        const BatchRun::Result &result = report.results.at(i);
        const ReportState state = reportState(result);
        const QString word = reportStateText(state, options.dryRun);
        const QString &path = report.jobs.at(i).path;
        // These states carry a reason as a third column and changed documents have two columns;
        // documents in other states print no line and show up only in the totals.
        if (state == ReportState::Failed || state == ReportState::NotReached) {
            print(stdout, QStringLiteral("%1\t%2\t%3\n").arg(word, path, result.reason));
        } else if (state == ReportState::Changes) {
            print(stdout, QStringLiteral("%1\t%2\n").arg(word, path));
        }
    }
    const ReportTotals totals = reportTotals(report);
    // A document the run never got to counts as failed: two failures and one not reached give 3,
    // and so status 1.
    const int failed = totals.failed + totals.notReached;
    print(stdout, QStringLiteral("共 %1 个文档：%2 %3 个，无变化 %4 个，出错 %5 个\n")
                      .arg(report.jobs.size())
                      .arg(reportStateText(ReportState::Changes, options.dryRun))
                      .arg(totals.changes)
                      .arg(totals.noMatch + totals.unchanged)
                      .arg(failed));
    // Pushes the results out before a report error can go to stderr, keeping the two in order when
    // both reach the same place.
    std::fflush(stdout);
    if (!options.report.isEmpty()) {
        QSaveFile file(options.report);
        // QSaveFile writes to a temporary file and replaces the target on commit, so a failure at
        // any of the three steps leaves an earlier report intact.
        if (!file.open(QIODevice::WriteOnly) || !writeReportCsv(report, &file) || !file.commit()) {
            print(stderr,
                  QStringLiteral("无法写入报告 %1：%2\n").arg(options.report, file.errorString()));
            // A report that can't be written gives 1 even when every document succeeded.
            return 1;
        }
    }
    return failed > 0 ? 1 : 0;
}

} // namespace CommandLine
