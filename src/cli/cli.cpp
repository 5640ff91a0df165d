// The command line: reads a pair list, collects documents like a folder pick, runs the batch
// and prints what it did, with no display needed.
#include "cli.h"

#include "collect/walk.h"
#include "job/jobfile.h"
#include "journal/history.h"
#include "journal/journal.h"
#include "journal/undo.h"
#include "pairs/pairfile.h"
#include "report/report.h"
#include "rewrite/batchrun.h"
#include "text/html.h"
#include "text/pattern.h"

#include "base/errors.h"
#include "journal/runlock.h"
#include "rewrite/outcome.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace CommandLine {

namespace {

const char kHelp[]
    = "用法 / Usage:\n"
      "  qinglan-html-replace [路径...]\n"
      "  qinglan-html-replace --pairs 文件 [--filter '*.html;*.htm'] [--recursive]\n"
      "                       [--regex] [--ignore-case] [--whole-word] [--to-utf8]\n"
      "                       [--scope all|text|attr] [--attributes href,src] [--entities]\n"
      "                       [--keep-line-ends]\n"
      "                       [--dry-run] [--report 报告.csv] [--no-wait] [--verbose] 路径...\n"
      "  qinglan-html-replace --to-utf8 [--pairs 文件] [选项...] 路径...\n"
      "  qinglan-html-replace --job 任务文件 [--dry-run] [--report 报告.csv] [--no-wait]\n"
      "  qinglan-html-replace --undo-last [--no-wait]\n"
      "  qinglan-html-replace --list-runs\n"
      "  qinglan-html-replace --undo 替换编号 [--no-wait]\n"
      "  qinglan-html-replace --recover undo|finish|keep [--no-wait]\n"
      "  qinglan-html-replace --help | --version\n"
      "\n"
      "不带选项时打开窗口，并把给出的文档和目录列入当前方式的列表，与拖放到窗口相同\n"
      "（目录按窗口中保存的文件类型和是否包含子目录选取）。\n"
      "Without options the window opens and lists the documents and folders given, as a drop\n"
      "onto it would (folders walked with the window's file types and sub-folder choice).\n"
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
      "  --regex           关键字是正则表达式（Perl 语法），替换内容可用 $1…$99、${名称}、$$。\n"
      "                    Keywords are regular expressions (Perl syntax); replacements may use\n"
      "                    $1…$99, ${name} and $$.\n"
      "  --ignore-case     不区分大小写。 Ignore case.\n"
      "  --whole-word      全字匹配：不匹配单词的一部分（汉字旁不受影响）。\n"
      "                    Whole words only (no effect beside Chinese characters).\n"
      "                    关键字列表第三列（r、i、w 或 -）可为单个关键字另设，优先于这些选项。\n"
      "                    A pair file's third column (r, i, w or -) sets a pair's own options,\n"
      "                    which win over these.\n"
      "  --to-utf8         转换为 UTF-8：其他编码的网页改用 UTF-8 写入，其中的编码声明（<meta\n"
      "                    charset>、http-equiv、XML 声明）改为 UTF-8，其余字节不变；UTF-8\n"
      "                    网页只在有匹配时修改。可不带 --pairs，只做转换。\n"
      "                    Write pages of other charsets in UTF-8, their declarations saying\n"
      "                    UTF-8, every other byte kept; UTF-8 pages change only where a pair\n"
      "                    matches. Without --pairs it only converts.\n"
      "  --scope 范围      替换范围：all 整个文档（默认）、text 仅网页文字（不含标签、注释、\n"
      "                    脚本、样式）、attr 仅属性值。第三列可加 t、a、d 为单个关键字另设。\n"
      "                    Where pairs apply: all the document (default), text a reader sees,\n"
      "                    or attribute values; a pair file's t, a or d sets a pair's own.\n"
      "  --attributes 名称 仅属性值时只替换这些属性（逗号分隔），如 href,src。\n"
      "                    With attr, only these attributes (comma-separated).\n"
      "  --entities        匹配字符实体：网页文字中的 &copy; &#169; 等按其字符匹配。\n"
      "                    In text, keywords also match characters written as references.\n"
      "  --keep-line-ends  保留换行符和BOM：CR LF 和开头的 BOM 保持原样，只有它们会变的网页\n"
      "                    不写入。\n"
      "                    Keep line ends and a byte-order mark as they are; a page only they\n"
      "                    would change is left untouched.\n"
      "  --job 文件        运行窗口中\"保存任务\"存下的任务：其中的目录（文件类型、是否包含子\n"
      "                    目录）、文档、方式、关键字和选项；可加 "
      "--dry-run、--report、--no-wait、\n"
      "                    --verbose，不能再加路径、--pairs 或匹配选项。\n"
      "                    Run a job saved by the window's 保存任务: its folders (file types,\n"
      "                    sub-folders), documents, mode, pairs and options. --dry-run, --report,\n"
      "                    --no-wait and --verbose may be added; paths, --pairs and the\n"
      "                    matching options may not.\n"
      "  --dry-run         只预览，不写入任何文件。 Preview only: write nothing.\n"
      "  --report 文件     把每个文档的结果写成 CSV（UTF-8，带 BOM）。\n"
      "                    Write every document's result as CSV (UTF-8 with a BOM).\n"
      "  --undo-last       撤销上次替换（窗口或命令行的），已被修改的文档不动。\n"
      "                    未完成的替换算作上次替换，只撤销它已替换的文档。\n"
      "                    Undo the last run (the window's or the command line's); documents\n"
      "                    changed since are left alone. A run cut short counts as the last\n"
      "                    run: the documents it reached are put back.\n"
      "  --list-runs       列出保留的替换，每行：替换编号、时间、状态、网页文档数、前几对关键字。\n"
      "                    List the kept runs: RUN-ID, time, state, pages, first pairs.\n"
      "  --undo 替换编号   撤销指定的替换；其后修改了相同网页文档的替换先被撤销。\n"
      "                    Undo the run RUN-ID; later runs on the same pages are undone first.\n"
      "  --recover 方式    处理上次未完成的替换（程序被终止、断电）：undo 撤销已替换部分，\n"
      "                    finish 完成其余部分，keep 保持现状。处理之前，替换会被拒绝。\n"
      "                    Settle a run that was cut short (killed, power lost): undo what it\n"
      "                    replaced, finish the rest, or keep things as they are. Until then\n"
      "                    a run is refused.\n"
      "  --no-wait         另一个替换或撤销（窗口或命令行的）正在进行时立即退出，而不是等它结束。\n"
      "                    When another run or undo (a window's or a command line's) is under\n"
      "                    way, exit at once instead of waiting for it.\n"
      "  --verbose         在标准错误输出跟踪信息（进入的目录等）。\n"
      "                    Print trace lines (the folders entered, ...) on stderr.\n"
      "  --version         显示版本。 Print the version.\n"
      "  路径 / PATH       文档或目录；同一文档只处理一次；不存在的路径报\"不存在\"，不算作文档。\n"
      "                    Documents or folders; each document is processed once; a path that\n"
      "                    does not exist is reported and not counted as a document.\n"
      "\n"
      "每个已修改或出错的文档输出一行，最后一行是汇总。Ctrl+C 或 SIGTERM：不再开始新文档，\n"
      "已开始的做完后退出，可撤销；再按一次立即退出，留下的未完成替换用 --recover 处理。\n"
      "撤销时收到 Ctrl+C 会先做完撤销。\n"
      "退出码：0 全部成功，1 有文档出错、被拒绝或无法读取，或有路径不存在，2 用法错误（包括没有\n"
      "图形显示时要打开窗口），130/143 被 Ctrl+C/SIGTERM 停止。\n"
      "Prints a line per document changed or failed, then a summary. Ctrl+C or SIGTERM: no\n"
      "new document starts, those under way finish, and the run can be undone; a second one\n"
      "exits at once, leaving a run cut short for --recover. An undo finishes first.\n"
      "Exit status: 0 all succeeded, 1 some failed, were refused or could not be read, or a path\n"
      "does not exist, 2 bad usage (also: the window asked for with no display), 130/143\n"
      "stopped by Ctrl+C/SIGTERM.\n";

struct Options
{
    QString pairsFile;
    QString filter;
    bool recursive = false;
    quint8 matching = 0;   // PairFlag bits for every pair without its own
    QByteArray attributes; // for the attribute scope; empty for all
    bool dryRun = false;
    QString report;
    bool undoLast = false;
    bool listRuns = false;
    QString undoId;
    QString recover; // undo, finish or keep
    bool noWait = false;
    bool verbose = false;
    bool toUtf8 = false;
    bool keepLineEnds = false;
    QString job;  // a job file: documents, pairs and options in one
    int mode = 1; // as the journal records it: 2 for a 方式2 job
    QStringList paths;
};

void print(FILE *to, const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), to);
}

int usage(const QString &problem)
{
    print(stderr, problem + QStringLiteral("\n"));
    print(stderr, QStringLiteral("用 --help 查看用法。\n"));
    return 2;
}

// Parses argv; returns -1 to go on, or the exit code.
int parse(int argc, char **argv, Options *options)
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        auto value = [&](QString *into) {
            if (i + 1 >= argc)
                return false;
            *into = QString::fromLocal8Bit(argv[++i]);
            return true;
        };
        if (arg == "--help" || arg == "-h") {
            std::fputs(kHelp, stdout);
            return 0;
        } else if (arg == "--version") {
            print(stdout,
                  QStringLiteral("qinglan-html-replace %1\n").arg(QStringLiteral(QINGLAN_VERSION)));
            return 0;
        } else if (arg == "--verbose") {
            options->verbose = true;
        } else if (arg == "--pairs") {
            if (!value(&options->pairsFile))
                return usage(QStringLiteral("--pairs 缺少文件名。"));
        } else if (arg == "--filter") {
            if (!value(&options->filter))
                return usage(QStringLiteral("--filter 缺少模式。"));
        } else if (arg == "--report") {
            if (!value(&options->report))
                return usage(QStringLiteral("--report 缺少文件名。"));
        } else if (arg == "--recover") {
            if (!value(&options->recover))
                return usage(QStringLiteral("--recover 缺少方式。"));
            if (options->recover != QLatin1String("undo")
                && options->recover != QLatin1String("finish")
                && options->recover != QLatin1String("keep"))
                return usage(QStringLiteral("--recover 只接受 undo、finish 或 keep。"));
        } else if (arg == "--recursive") {
            options->recursive = true;
        } else if (arg == "--regex") {
            options->matching |= PairFlag::Regex;
        } else if (arg == "--ignore-case") {
            options->matching |= PairFlag::IgnoreCase;
        } else if (arg == "--whole-word") {
            options->matching |= PairFlag::WholeWord;
        } else if (arg == "--scope") {
            QString scope;
            if (!value(&scope))
                return usage(QStringLiteral("--scope 缺少范围。"));
            options->matching &= quint8(~PairFlag::Scope);
            if (scope == QLatin1String("text"))
                options->matching |= PairFlag::Text;
            else if (scope == QLatin1String("attr"))
                options->matching |= PairFlag::Attribute;
            else if (scope != QLatin1String("all"))
                return usage(QStringLiteral("--scope 只接受 all、text 或 attr。"));
        } else if (arg == "--attributes") {
            QString names;
            QString bad;
            if (!value(&names))
                return usage(QStringLiteral("--attributes 缺少属性名。"));
            if (!Html::attributeList(names, &options->attributes, &bad))
                return usage(QStringLiteral("--attributes：“%1”不是属性名。").arg(bad));
        } else if (arg == "--entities") {
            options->matching |= PairFlag::Entities;
        } else if (arg == "--dry-run") {
            options->dryRun = true;
        } else if (arg == "--to-utf8") {
            options->toUtf8 = true;
        } else if (arg == "--keep-line-ends") {
            options->keepLineEnds = true;
        } else if (arg == "--job") {
            if (!value(&options->job) || options->job.isEmpty())
                return usage(QStringLiteral("--job 缺少任务文件名。"));
        } else if (arg == "--undo") {
            if (!value(&options->undoId) || options->undoId.isEmpty())
                return usage(
                    QStringLiteral("--undo 缺少替换编号（见 --list-runs）。 --undo needs a "
                                   "RUN-ID."));
        } else if (arg == "--list-runs") {
            options->listRuns = true;
        } else if (arg == "--undo-last") {
            options->undoLast = true;
        } else if (arg == "--no-wait") {
            options->noWait = true;
        } else if (arg == "--") {
            for (++i; i < argc; ++i)
                options->paths << QString::fromLocal8Bit(argv[i]);
        } else if (arg.startsWith('-')) {
            return usage(QStringLiteral("未知选项 %1。").arg(QString::fromLocal8Bit(arg)));
        } else {
            options->paths << QString::fromLocal8Bit(arg);
        }
    }
    const bool others = !options->pairsFile.isEmpty() || !options->paths.isEmpty()
                        || !options->filter.isEmpty() || !options->report.isEmpty()
                        || options->recursive || options->dryRun || options->toUtf8
                        || options->keepLineEnds || !options->job.isEmpty();
    if (options->listRuns || !options->undoId.isEmpty()) {
        if (others || options->undoLast || !options->recover.isEmpty()
            || (options->listRuns && !options->undoId.isEmpty()))
            return usage(
                QStringLiteral("--list-runs 和 --undo 不能与其他参数同用。 --list-runs and "
                               "--undo stand alone."));
        return -1;
    }
    if (options->undoLast) {
        if (others || !options->recover.isEmpty())
            return usage(QStringLiteral("--undo-last 不能与其他参数同用。"));
        return -1;
    }
    if (!options->recover.isEmpty()) {
        if (others)
            return usage(QStringLiteral("--recover 不能与其他参数同用。"));
        return -1;
    }
    if (!options->job.isEmpty()) {
        // The job names its documents, pairs and options; only how to run it may be added.
        QStringList clashing;
        if (!options->pairsFile.isEmpty())
            clashing << QStringLiteral("--pairs");
        if (!options->filter.isEmpty())
            clashing << QStringLiteral("--filter");
        if (options->recursive)
            clashing << QStringLiteral("--recursive");
        if (options->matching & PairFlag::Regex)
            clashing << QStringLiteral("--regex");
        if (options->matching & PairFlag::IgnoreCase)
            clashing << QStringLiteral("--ignore-case");
        if (options->matching & PairFlag::WholeWord)
            clashing << QStringLiteral("--whole-word");
        if (options->toUtf8)
            clashing << QStringLiteral("--to-utf8");
        if (options->keepLineEnds)
            clashing << QStringLiteral("--keep-line-ends");
        if (!options->paths.isEmpty())
            clashing << QStringLiteral("路径");
        if (!clashing.isEmpty())
            return usage(QStringLiteral("--job 与 %1 不能同用：任务文件已定下文档、关键字和选项。")
                             .arg(clashing.join(QStringLiteral("、"))));
        return -1;
    }
    if (options->pairsFile.isEmpty() && !options->toUtf8)
        return usage(QStringLiteral("缺少 --pairs。"));
    if (options->paths.isEmpty())
        return usage(QStringLiteral("没有给出文档或目录。"));
    return -1;
}

// --- Ctrl+C and SIGTERM ---------------------------------------------------------------------
// The handler only notes the first signal and writes a byte to a pipe that the event loop
// watches; a second signal ends the process at once, and the journal then shows a run cut
// short, which the next run or undo settles.

int signalPipe[2] = {-1, -1};
volatile sig_atomic_t firstSignal = 0;

void onSignal(int signo)
{
    if (firstSignal != 0)
        ::_exit(128 + signo);
    firstSignal = signo;
    const int saved = errno;
    const char byte = 0;
    if (::write(signalPipe[1], &byte, 1) < 0) {
        // Full of earlier bytes: the loop wakes for those.
    }
    errno = saved;
}

void watchSignals()
{
    // Without the pipe the signals keep their default: the process ends, and the run is
    // settled as one cut short.
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

// Calls react on the event loop once the first signal has come.
std::unique_ptr<QSocketNotifier> onFirstSignal(const std::function<void()> &react)
{
    if (signalPipe[0] < 0)
        return nullptr;
    auto notifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    QSocketNotifier *watch = notifier.get();
    QObject::connect(watch, &QSocketNotifier::activated, watch, [watch, react] {
        char bytes[16];
        while (::read(signalPipe[0], bytes, sizeof bytes) > 0) {
        }
        watch->setEnabled(false);
        react();
    });
    return notifier;
}

// For the long loops that prepare the pairs before the event loop runs.
bool signalled()
{
    return firstSignal != 0;
}

QString cancelled()
{
    return QStringLiteral("已取消，未修改任何文档。\n");
}

// --- one run or undo at a time ---------------------------------------------------------------

// Takes the run lock, waiting while another run or undo holds it (or, with --no-wait, giving
// up). Returns -1 once it is held, else the exit code.
int takeRunLock(RunLock *lock, bool noWait)
{
    if (lock->tryLock())
        return -1;
    if (noWait) {
        print(stderr, RunLock::busyText() + QStringLiteral("\n"));
        return 1;
    }
    print(stderr, QStringLiteral("另一个替换或撤销正在进行，等它结束后继续……\n"));
    for (;;) {
        // The signal pipe wakes the wait at once; the lock is tried a few times a second.
        struct pollfd watch = {signalPipe[0], POLLIN, 0};
        ::poll(&watch, signalPipe[0] < 0 ? 0 : 1, 100);
        if (firstSignal != 0) {
            print(stderr, cancelled());
            return 128 + firstSignal;
        }
        if (lock->tryLock())
            return -1;
    }
}

// --- runs cut short ---------------------------------------------------------------------------

QString startedAt(const QString &folder)
{
    const QString name = QFileInfo(folder).fileName();
    const QDateTime at = QDateTime::fromString(name.left(18), QStringLiteral("yyyyMMdd-HHmmsszzz"));
    return at.isValid() ? at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : name;
}

QString describe(const InterruptedRun &cut)
{
    return QStringLiteral("%1 开始的替换未完成：%2 个网页文档中已替换 %3 个")
        .arg(startedAt(cut.folder()))
        .arg(cut.record().jobs.size())
        .arg(cut.reached());
}

// Before a run: a run cut short must be settled first. Returns -1 when there is none, else
// the exit code.
int refuseIfInterrupted()
{
    Undo::cleanUpInterruptedUndos();
    InterruptedRun cut;
    if (!cut.find())
        return -1;
    const int removed = cut.removeStrayTemps();
    QString text = describe(cut) + QStringLiteral("。本次未替换任何文档。\n");
    if (removed > 0)
        text += QStringLiteral("已删除它留在文档旁的 %1 个临时文件。\n").arg(removed);
    text += QStringLiteral("请先处理它：--recover undo 撤销已替换部分，--recover finish "
                           "完成其余部分，--recover keep 保持现状。\n");
    print(stderr, text);
    return 1;
}

// --- undo -----------------------------------------------------------------------------------

// Undoes the run of folder, as the window's undo does. Half an undo would need settling
// again, so the first signal lets it finish; a second one ends it at once, and the next undo
// goes on where it stopped.
int undoRun(QCoreApplication &app, const QString &folder)
{
    Undo undo(folder);
    if (!undo.load()) {
        print(stderr, QStringLiteral("无法读取撤销记录：%1\n").arg(folder));
        return 1;
    }
    const auto notice = onFirstSignal([] {
        print(stderr, QStringLiteral("\n撤销进行中，做完后退出；再按一次 Ctrl+C 立即退出。\n"));
    });
    // Off the main thread, so the event loop sees the signal.
    std::unique_ptr<QThread> worker(QThread::create([&undo] {
        undo.examine();
        undo.apply(false); // a document deleted since stays deleted unless the user says so
    }));
    QObject::connect(worker.get(), &QThread::finished, &app, &QCoreApplication::quit);
    worker->start();
    app.exec();
    worker->wait();
    for (const QString &path : undo.modified())
        print(stdout, QStringLiteral("已被修改，未撤销\t%1\n").arg(path));
    for (const QString &path : undo.deleted())
        print(stdout, QStringLiteral("已被删除，未恢复\t%1\n").arg(path));
    for (const QString &failure : undo.failures())
        print(stdout, QStringLiteral("出错\t%1\n").arg(failure));
    const Status finished = undo.finish();
    print(stdout, QStringLiteral("已撤销 %1 个文档\n").arg(undo.restored()));
    if (!finished) {
        const QString folder = QDir::toNativeSeparators(undo.record().folder);
        print(stderr, QStringLiteral("无法写入撤销记录（%1）：这次撤销未被记下。%2\n")
                          .arg(folder, finished.cause(folder)));
    }
    const bool clean
        = undo.modified().isEmpty() && undo.deleted().isEmpty() && undo.failures().isEmpty();
    return finished.ok() && clean ? 0 : 1;
}

// Undoes the newest run, as the window's undo button does; a run cut short is the newest,
// and only the documents it reached go back.
int undoLast(QCoreApplication &app)
{
    Undo::cleanUpInterruptedUndos();
    QString folder;
    {
        InterruptedRun cut;
        if (cut.find()) {
            cut.removeStrayTemps();
            folder = cut.folder();
            print(stdout, QStringLiteral("%1 开始的替换未完成，撤销它已替换的部分。\n")
                              .arg(startedAt(folder)));
        }
    } // lets go of the run's folder for the undo, which settles it
    if (folder.isEmpty())
        folder = Undo::lastUndoable();
    if (folder.isEmpty()) {
        print(stderr, QStringLiteral("没有可撤销的替换。\n"));
        return 1;
    }
    return undoRun(app, folder);
}

// --list-runs: one line per kept run, oldest first.
int listRuns()
{
    const QVector<RunSummary> runs = RunHistory::list();
    if (runs.isEmpty())
        print(stdout, QStringLiteral("没有保留的替换。\n"));
    for (const RunSummary &run : runs)
        print(stdout,
              QStringLiteral("%1\t%2\t%3\t%4 个网页文档\t%5\n")
                  .arg(run.id, RunHistory::timeText(run.time), RunHistory::stateText(run.state))
                  .arg(run.pages)
                  .arg(RunHistory::pairsText(run.pairs)));
    return 0;
}

// --undo RUN-ID: as the history window's undo, later runs on the same pages first.
int undoChosen(QCoreApplication &app, const QString &id)
{
    Undo::cleanUpInterruptedUndos();
    RunSummary run;
    if (!RunHistory::find(id, &run)) {
        print(stderr, QStringLiteral("没有编号为 %1 的替换（见 --list-runs）。\n").arg(id));
        return 1;
    }
    if (!run.undoable()) {
        print(stderr, QStringLiteral("替换 %1 %2，不能撤销。\n")
                          .arg(id, run.state == RunSummary::Undone
                                       ? QStringLiteral("已撤销")
                                       : QStringLiteral("未完成（先用 --recover 处理）")));
        return 1;
    }
    const QVector<RunSummary> first = RunHistory::undoneFirst(run, RunHistory::list());
    int code = 0;
    for (const RunSummary &later : first) {
        print(stdout, QStringLiteral("先撤销其后修改了相同网页文档的替换 %1\n").arg(later.id));
        code = qMax(code, undoRun(app, later.folder));
        if (firstSignal != 0)
            return 128 + firstSignal;
    }
    print(stdout, QStringLiteral("撤销替换 %1\n").arg(id));
    return qMax(code, undoRun(app, run.folder));
}

// --- the run --------------------------------------------------------------------------------

// missing: how many of the paths given do not exist; they make the exit status 1.
int runJobs(QCoreApplication &app, const QVector<RunJob> &jobs, const Options &options,
            int missing = 0)
{
    if (firstSignal != 0) {
        print(stderr, cancelled());
        return 128 + firstSignal;
    }
    // A real run is journaled like the window's, so it can be undone; a document whose old
    // bytes cannot be kept is left as it was, and a journal that cannot begin touches none.
    std::shared_ptr<Journal> journal;
    if (!options.dryRun && Journal::enabled()) {
        journal = std::make_shared<Journal>();
        const Status begun = journal->begin(jobs, options.mode);
        if (!begun) {
            print(stderr, Journal::cannotBeginText(begun) + QLatin1Char('\n'));
            return 1;
        }
    }
    BatchRun batch(jobs);
    batch.setDryRun(options.dryRun);
    if (journal)
        batch.setJournal(journal);
    const bool terminal = ::isatty(STDERR_FILENO);
    QObject::connect(&batch, &BatchRun::progress, &app, [terminal](int k, int n) {
        if (terminal)
            print(stderr, QStringLiteral("\r替换中... %1/%2").arg(k).arg(n));
    });
    QObject::connect(&batch, &BatchRun::finished, &app, &QCoreApplication::quit);
    // As the window's stop button: no new document starts, those under way are put in place
    // and the journal says where the run stopped.
    int stoppedBy = 0;
    const auto notice = onFirstSignal([&batch, &stoppedBy] {
        stoppedBy = firstSignal;
        print(stderr, QStringLiteral("\n正在停止：已开始的文档做完后退出；再按一次 Ctrl+C "
                                     "立即退出。\n"));
        batch.stop();
    });
    batch.start();
    app.exec();
    batch.wait();
    if (terminal)
        print(stderr, QStringLiteral("\r\033[K"));
    // Stopped before any document was taken up, while the pairs were still being prepared.
    const auto untouched
        = [](const BatchRun::Result &result) { return result.outcome == DocumentOutcome::Pending; };
    if (stoppedBy != 0
        && std::all_of(batch.results().cbegin(), batch.results().cend(), untouched)) {
        print(stderr, cancelled());
        return 128 + stoppedBy;
    }

    const RunReport report = RunReport::of(batch, options.dryRun);
    for (int i = 0; i < report.jobs.size(); ++i) {
        const BatchRun::Result &result = report.results.at(i);
        const ReportState state = reportState(result);
        const QString word = reportStateText(state, options.dryRun);
        const QString &path = report.jobs.at(i).path;
        if (state == ReportState::Failed || state == ReportState::NotReached) {
            print(stdout, QStringLiteral("%1\t%2\t%3\n").arg(word, path, result.reason));
        } else if (state == ReportState::Changes && result.converted) {
            print(
                stdout,
                QStringLiteral("%1\t%2\t%3\n").arg(word, path, reportNote(result, options.dryRun)));
        } else if (state == ReportState::Changes) {
            print(stdout, QStringLiteral("%1\t%2\n").arg(word, path));
        }
    }
    const ReportTotals totals = reportTotals(report);
    const int failed = totals.failed + totals.notReached;
    QString summary = QStringLiteral("共 %1 个文档：%2 %3 个，无变化 %4 个，出错 %5 个")
                          .arg(report.jobs.size())
                          .arg(reportStateText(ReportState::Changes, options.dryRun))
                          .arg(totals.changes)
                          .arg(totals.noMatch + totals.unchanged)
                          .arg(failed);
    if (missing > 0)
        summary += QStringLiteral("；%1 个路径不存在").arg(missing);
    print(stdout, summary + QStringLiteral("\n"));
    std::fflush(stdout);
    if (stoppedBy != 0)
        print(stderr, QStringLiteral("替换已停止，%1 个网页文档未处理；可用 --undo-last 撤销。\n")
                          .arg(totals.notReached));
    if (!options.report.isEmpty()) {
        QSaveFile file(options.report);
        errno = 0;
        if (!file.open(QIODevice::WriteOnly) || !writeReportCsv(report, &file) || !file.commit()) {
            print(stderr, QStringLiteral("无法写入报告 %1：%2\n")
                              .arg(options.report, fileErrorText(options.report, errno)));
            return stoppedBy != 0 ? 128 + stoppedBy : 1;
        }
    }
    const Status ended = batch.journalEnded();
    if (!ended) {
        const QString folder = QDir::toNativeSeparators(journal->folder());
        print(stderr, QStringLiteral("无法写入撤销记录（%1）：这次替换如何结束未被记下，"
                                     "下次运行时会当作未完成的替换。%2\n")
                          .arg(folder, ended.cause(folder)));
    }
    if (stoppedBy != 0)
        return 128 + stoppedBy;
    return failed > 0 || missing > 0 || !ended.ok() ? 1 : 0;
}

// A job's options as a run takes them: references count in 仅网页文字 only.
quint8 jobMatching(const JobFile::Job &job)
{
    return job.matching & PairFlag::Text ? job.matching : job.matching & ~PairFlag::Entities;
}

// Names what the walk left out, runs the jobs, and fails a run that did not look at
// everything the user asked for.
int runFound(QCoreApplication &app, const WalkResult &found, const QVector<RunJob> &jobs,
             const Options &options, int missing)
{
    for (const QString &name : qAsConst(found.badNames))
        print(stderr, QStringLiteral("跳过（文件名无法识别）\t%1\n").arg(name));
    for (const QString &name : qAsConst(found.longPaths))
        print(stderr, QStringLiteral("跳过（路径过长）\t%1\n").arg(name));
    for (const QString &name : qAsConst(found.unreadable))
        print(stderr, QStringLiteral("跳过（无法读取）\t%1\n").arg(name));
    const int code = runJobs(app, jobs, options, missing);
    const bool leftOut
        = !found.badNames.isEmpty() || !found.longPaths.isEmpty() || !found.unreadable.isEmpty();
    return code == 0 && leftOut ? 1 : code;
}

// --recover: what the window's box at start-up offers for a run cut short.
int recover(QCoreApplication &app, const Options &options)
{
    Undo::cleanUpInterruptedUndos();
    auto cut = std::make_unique<InterruptedRun>();
    if (!cut->find()) {
        print(stderr, QStringLiteral("没有未完成的替换。\n"));
        return 1;
    }
    cut->removeStrayTemps();
    const QString folder = cut->folder();
    if (options.recover == QLatin1String("undo")) {
        print(stdout,
              QStringLiteral("%1 开始的替换未完成，撤销它已替换的部分。\n").arg(startedAt(folder)));
        cut.reset(); // the undo takes the run's folder, and settles the run
        return undoRun(app, folder);
    }
    const QString what = describe(*cut);
    const QVector<RunJob> remaining
        = options.recover == QLatin1String("finish") ? cut->remainingJobs() : QVector<RunJob>();
    if (firstSignal != 0) {
        print(stderr, cancelled()); // still to settle
        return 128 + firstSignal;
    }
    // Settled before anything else happens, so a crash now does not leave it to settle again.
    const Status settled = cut->settle();
    if (!settled) {
        print(stderr,
              QStringLiteral("无法写入撤销记录：%1。%2\n").arg(folder, settled.cause(folder)));
        return 1;
    }
    if (options.recover == QLatin1String("keep")) {
        print(stdout, QStringLiteral("%1；已保持现状，可用 --undo-last 撤销。\n").arg(what));
        return 0;
    }
    print(stdout, QStringLiteral("%1；完成其余 %2 个。\n").arg(what).arg(remaining.size()));
    if (remaining.isEmpty())
        return 0;
    return runJobs(app, remaining, options);
}

// A job file's run: its folders walked with their own filters, its documents, pairs and options,
// as the window runs the job once opened.
int runJobFile(QCoreApplication &app, Options options, RunLock *lock)
{
    JobFile::Job job;
    QString error;
    if (!JobFile::read(options.job, &job, &error))
        return usage(QStringLiteral("%1：%2").arg(options.job, error));
    options.mode = job.mode;

    QVector<RunJob> jobs;
    int missing = 0;
    WalkResult found;
    if (job.mode == 1) {
        if (job.pairs.isEmpty() && !job.toUtf8)
            return usage(QStringLiteral("%1：任务中没有关键字。").arg(options.job));
        const PairFlags flags
            = effectiveFlags(job.pairs.size(), jobMatching(job), job.own, job.attributes);
        error = Replace::checkPairs(job.pairs, flags, nullptr, nullptr, signalled);
        if (!error.isEmpty())
            return usage(QStringLiteral("%1：%2").arg(options.job, error));
        const auto there = [&missing](const QString &path) {
            if (QFileInfo::exists(path))
                return true;
            print(stderr, QStringLiteral("不存在\t%1\n").arg(path));
            ++missing;
            return false;
        };
        for (const JobFile::Folder &folder : qAsConst(job.folders)) {
            if (there(folder.path))
                collectItems({CollectItem{folder.path, true}}, FileFilter(folder.filter),
                             !folder.subFolders, &found);
        }
        QVector<CollectItem> files;
        for (const QString &file : qAsConst(job.files)) {
            if (there(file))
                files.append(CollectItem{file, false});
        }
        collectItems(files, FileFilter(), true, &found);
        dropListed({}, {}, &found); // each document once
        for (const QString &path : qAsConst(found.paths))
            jobs.append(RunJob{path, QString(), job.pairs, flags, job.toUtf8, job.keepLineEnds});
    } else {
        // The matrix's columns are the documents, as the window lists them.
        const PairFlags flags
            = effectiveFlags(job.matrix.rows.size(), jobMatching(job), {}, job.attributes);
        for (int i = 0; i < job.matrix.documents.size(); ++i) {
            PairList pairs;
            for (const QStringList &row : qAsConst(job.matrix.rows))
                pairs.append(qMakePair(row.value(0), row.value(i + 1)));
            error = Replace::checkPairs(pairs, flags);
            if (!error.isEmpty())
                return usage(QStringLiteral("%1：%2（文档：%3）")
                                 .arg(options.job, error, job.matrix.documents.at(i)));
            jobs.append(RunJob{job.matrix.documents.at(i), QString(), pairs, flags, job.toUtf8,
                               job.keepLineEnds});
        }
    }

    if (!options.dryRun) {
        int code = takeRunLock(lock, options.noWait);
        if (code < 0)
            code = refuseIfInterrupted();
        if (code >= 0)
            return code;
    }
    return runFound(app, found, jobs, options, missing);
}

} // namespace

bool wanted(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0)
            return false;
        if (std::strncmp(argv[i], "--", 2) == 0 || std::strcmp(argv[i], "-h") == 0)
            return true;
    }
    return false;
}

QStringList windowPaths(const QStringList &arguments)
{
    QStringList paths;
    bool ended = false; // by "--": what follows is a path, whatever it looks like
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (!ended && argument == QLatin1String("--")) {
            ended = true;
            continue;
        }
        paths << QDir::cleanPath(QDir::current().absoluteFilePath(argument));
    }
    return paths;
}

int refuseWindowWithoutDisplay(int argc, char **argv)
{
    // Qt's own choice of platform, on the command line or in the environment, is Qt's to try.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0)
            return -1;
    }
    if (!qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        || qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        return -1;
    const QCoreApplication app(argc, argv); // for the locale's charset of the line
    print(stderr,
          QStringLiteral("没有图形显示（DISPLAY 和 WAYLAND_DISPLAY 均未设置），无法打开窗口；"
                         "在命令行替换需要 --pairs，用法见 --help。\n"));
    return 2;
}

int run(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The window and the command line share one journal, whatever the program file's name.
    QCoreApplication::setApplicationName(QStringLiteral("qinglan-html-replace"));
    Options options;
    const int parsed = parse(argc, argv, &options);
    if (parsed >= 0)
        return parsed;
    // The window keeps its trace; a command line's output is its result lines, the trace
    // only on request. QT_LOGGING_RULES still wins over both.
    QLoggingCategory::setFilterRules(options.verbose ? QStringLiteral("qinglan.trace.debug=true")
                                                     : QStringLiteral("qinglan.trace.debug=false"));
    watchSignals();
    // Held until the process ends: one run or undo at a time, across windows and command lines.
    RunLock lock;
    if (options.listRuns)
        return listRuns();
    if (!options.undoId.isEmpty()) {
        const int waited = takeRunLock(&lock, options.noWait);
        return waited >= 0 ? waited : undoChosen(app, options.undoId);
    }
    if (options.undoLast || !options.recover.isEmpty()) {
        const int waited = takeRunLock(&lock, options.noWait);
        if (waited >= 0)
            return waited;
        return options.undoLast ? undoLast(app) : recover(app, options);
    }

    if (!options.job.isEmpty())
        return runJobFile(app, options, &lock);

    PairList pairs;
    PairFlags own;
    QString error;
    // A conversion may go without pairs.
    if (!options.pairsFile.isEmpty() && !PairFile::read(options.pairsFile, &pairs, &error, &own))
        return usage(QStringLiteral("%1：%2").arg(options.pairsFile, error));
    if (pairs.isEmpty() && !options.pairsFile.isEmpty())
        return usage(QStringLiteral("%1：没有关键字。").arg(options.pairsFile));
    // A pattern that does not compile stops the run before any document is touched.
    const PairFlags flags = effectiveFlags(pairs.size(), options.matching, own, options.attributes);
    error = Replace::checkPairs(pairs, flags, nullptr, nullptr, signalled);
    if (!error.isEmpty())
        return usage(QStringLiteral("%1：%2").arg(options.pairsFile, error));

    // A preview writes nothing and needs no lock.
    if (!options.dryRun) {
        int code = takeRunLock(&lock, options.noWait);
        if (code < 0)
            code = refuseIfInterrupted();
        if (code >= 0)
            return code;
    }

    // A path that is not there is said so, and is no document: nothing to read or count.
    QVector<CollectItem> items;
    int missing = 0;
    for (const QString &path : qAsConst(options.paths)) {
        if (QFileInfo::exists(path)) {
            items << CollectItem{path, true};
        } else {
            print(stderr, QStringLiteral("不存在\t%1\n").arg(path));
            ++missing;
        }
    }
    WalkResult found;
    collectItems(items, FileFilter(options.filter), !options.recursive, &found);
    dropListed({}, {}, &found); // each document once
    QVector<RunJob> jobs;
    for (const QString &path : qAsConst(found.paths))
        jobs.append(RunJob{path, QString(), pairs, flags, options.toUtf8, options.keepLineEnds});
    return runFound(app, found, jobs, options, missing);
}

} // namespace CommandLine
