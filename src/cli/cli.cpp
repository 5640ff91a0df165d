// The command line: reads a pair list, collects documents like a folder pick, runs the batch
// and prints what it did, with no display needed.
#include "cli.h"

#include "collect/addition.h"
#include "collect/walk.h"
#include "job/jobfile.h"
#include "journal/history.h"
#include "journal/journal.h"
#include "ops/runops.h"
#include "ops/undochain.h"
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
#include <atomic>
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
      "                       [--dry-run] [--report 报告.csv] [--no-wait] [--prune-ok]\n"
      "                       [--verbose] 路径...\n"
      "  qinglan-html-replace --to-utf8 [--pairs 文件] [选项...] 路径...\n"
      "  qinglan-html-replace --job 任务文件 [--dry-run] [--report 报告.csv] [--no-wait]\n"
      "                       [--prune-ok]\n"
      "  qinglan-html-replace --undo-last [--no-wait]\n"
      "  qinglan-html-replace --list-runs\n"
      "  qinglan-html-replace --undo 替换编号 [--no-wait]\n"
      "  qinglan-html-replace --recover undo|finish|keep [--no-wait] [--prune-ok]\n"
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
      "                    用 - 从标准输入读取。 \"-\" reads it from standard input.\n"
      "  --pair 关键字 替换内容\n"
      "                    直接给出一对（可重复），代替 --pairs。\n"
      "                    One pair given directly (repeatable), instead of --pairs.\n"
      "  --filter 模式     目录中取哪些文件，模式以 ; 或空格分隔，默认 *.html。\n"
      "                    Which files of a folder to take, patterns separated by ; or spaces;\n"
      "                    default *.html.\n"
      "  -r, --recursive   包含子目录文件。 Include the files of sub-folders.\n"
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
      "  --follow-links    跟随符号链接，无论指向何处。默认只修改指向给出的目录或文档之内的\n"
      "                    链接目标（列在目标名下，只处理一次）；指向之外的跳过并列出。\n"
      "                    Follow symbolic links wherever they lead. By default a link's target\n"
      "                    is rewritten only inside the folders and documents given (listed once,\n"
      "                    under the target); a link leading elsewhere is skipped and named.\n"
      "  --keep-links      有其他硬链接的网页原地写入，所有链接都看到新内容；这些网页不再\n"
      "                    原子替换（中途断电可能留下写了一半的网页，可撤销）。默认替换后\n"
      "                    链接分离，并列出。\n"
      "                    Write pages with other hard links in place, so every link sees the\n"
      "                    edit; such pages are no longer replaced atomically (a crash may leave\n"
      "                    one half written; the run can still be undone). By default their\n"
      "                    links split, and they are named.\n"
      "  --job 文件        运行窗口中\"保存任务\"存下的任务：其中的目录（文件类型、是否包含子\n"
      "                    目录）、文档、方式、关键字和选项；可加 "
      "--dry-run、--report、--no-wait、\n"
      "                    --verbose、--follow-links、--keep-links，不能再加路径、--pairs 或\n"
      "                    匹配选项。\n"
      "                    Run a job saved by the window's 保存任务: its folders (file types,\n"
      "                    sub-folders), documents, mode, pairs and options. --dry-run, --report,\n"
      "                    --no-wait and --verbose may be added; paths, --pairs and the\n"
      "                    matching options may not.\n"
      "  -n, --dry-run     只预览，不写入任何文件。 Preview only: write nothing.\n"
      "  --report 文件     把每个文档的结果写成 CSV（UTF-8，带 BOM）；- 为标准输出。\n"
      "                    Write every document's result as CSV (UTF-8 with a BOM); - for\n"
      "                    standard output, in place of the result lines.\n"
      "  -q, --quiet       不输出结果行和汇总，只用退出码说明结果（错误仍输出）。\n"
      "                    No result lines and no summary: the exit status says it (errors\n"
      "                    are still printed).\n"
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
      "  --prune-ok        撤销记录只保留最近的替换（默认 20 次、1 GB，可在窗口的替换历史中\n"
      "                    设置）。替换会因此删除仍可撤销的较早替换时，没有此选项则拒绝替换\n"
      "                    （退出码 1），有此选项则在标准错误输出说明后继续。最近一次替换的\n"
      "                    撤销记录总是保留。\n"
      "                    The journal keeps the last runs only (20 and 1 GB unless set in the\n"
      "                    window's 替换历史). A run that would drop an older run that can still\n"
      "                    be undone is refused (exit status 1) unless given this; with it the\n"
      "                    runs dropped are named on stderr. The last run's undo is always kept.\n"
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
    bool pruneOk = false; // a run may drop older runs' undo
    bool verbose = false;
    bool toUtf8 = false;
    bool keepLineEnds = false;
    bool followLinks = false; // links taken wherever they lead
    bool keepLinks = false;   // pages with other hard links written in place
    QStringList roots;        // what the run was asked for: links may lead inside it
    QString job;              // a job file: documents, pairs and options in one
    int mode = 1;             // as the journal records it: 2 for a 方式2 job
    QStringList paths;
    PairList inlinePairs; // --pair OLD NEW, in order
    bool quiet = false;   // no line per page and no summary: the exit status says it
    // Given on the command line, so that a job (which holds its own) can refuse them.
    bool scopeGiven = false;
    bool attributesGiven = false;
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
        QByteArray arg(argv[i]);
        // --option=value as well as --option value.
        QByteArray attached;
        bool hasAttached = false;
        const int equals = arg.indexOf('=');
        if (arg.startsWith("--") && equals > 2) {
            attached = arg.mid(equals + 1);
            arg.truncate(equals);
            hasAttached = true;
        }
        auto value = [&](QString *into) {
            if (hasAttached) {
                *into = QString::fromLocal8Bit(attached);
                hasAttached = false;
                return true;
            }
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
        } else if (arg == "--recursive" || arg == "-r") {
            options->recursive = true;
        } else if (arg == "--quiet" || arg == "-q") {
            options->quiet = true;
        } else if (arg == "--pair") {
            QString keyword;
            QString replacement;
            if (!value(&keyword) || i + 1 >= argc)
                return usage(QStringLiteral("--pair 需要两个参数：关键字和替换内容。"));
            replacement = QString::fromLocal8Bit(argv[++i]);
            if (keyword.isEmpty())
                return usage(QStringLiteral("--pair 的关键字为空。"));
            options->inlinePairs.append(qMakePair(keyword, replacement));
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
            options->scopeGiven = true;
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
            options->attributesGiven = true;
        } else if (arg == "--entities") {
            options->matching |= PairFlag::Entities;
        } else if (arg == "--dry-run" || arg == "-n") {
            options->dryRun = true;
        } else if (arg == "--to-utf8") {
            options->toUtf8 = true;
        } else if (arg == "--keep-line-ends") {
            options->keepLineEnds = true;
        } else if (arg == "--follow-links") {
            options->followLinks = true;
        } else if (arg == "--keep-links") {
            options->keepLinks = true;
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
        } else if (arg == "--prune-ok") {
            options->pruneOk = true;
        } else if (arg == "--") {
            for (++i; i < argc; ++i)
                options->paths << QString::fromLocal8Bit(argv[i]);
        } else if (arg.startsWith('-') && arg != "-") {
            return usage(QStringLiteral("未知选项 %1。").arg(QString::fromLocal8Bit(arg)));
        } else {
            options->paths << QString::fromLocal8Bit(arg);
        }
        if (hasAttached)
            return usage(
                QStringLiteral("%1 不带值（“=”后面的部分）。").arg(QString::fromLocal8Bit(arg)));
    }
    const bool others = !options->pairsFile.isEmpty() || !options->inlinePairs.isEmpty()
                        || !options->paths.isEmpty() || !options->filter.isEmpty()
                        || !options->report.isEmpty() || options->recursive || options->dryRun
                        || options->toUtf8 || options->keepLineEnds || options->followLinks
                        || options->keepLinks || !options->job.isEmpty();
    if (options->listRuns || !options->undoId.isEmpty()) {
        if (others || options->undoLast || !options->recover.isEmpty() || options->pruneOk
            || (options->listRuns && !options->undoId.isEmpty()))
            return usage(
                QStringLiteral("--list-runs 和 --undo 不能与其他参数同用。 --list-runs and "
                               "--undo stand alone."));
        return -1;
    }
    if (options->undoLast) {
        if (others || !options->recover.isEmpty() || options->pruneOk)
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
        if (!options->inlinePairs.isEmpty())
            clashing << QStringLiteral("--pair");
        if (options->scopeGiven)
            clashing << QStringLiteral("--scope");
        if (options->attributesGiven)
            clashing << QStringLiteral("--attributes");
        if (options->matching & PairFlag::Entities)
            clashing << QStringLiteral("--entities");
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
    if (options->pairsFile.isEmpty() && options->inlinePairs.isEmpty() && !options->toUtf8)
        return usage(QStringLiteral("缺少 --pairs。"));
    if (!options->pairsFile.isEmpty() && !options->inlinePairs.isEmpty())
        return usage(QStringLiteral("--pairs 与 --pair 不能同用。"));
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
    if (noWait || !lock->failure().ok()) {
        print(stderr, lock->refusalText() + QStringLiteral("\n"));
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
        if (!lock->failure().ok()) {
            print(stderr, lock->refusalText() + QStringLiteral("\n"));
            return 1;
        }
    }
}

// Before a run: a run cut short must be settled first. Returns -1 when there is none, else
// the exit code.
int refuseIfCutShort()
{
    const QString text = Recovery::blockingText();
    if (text.isEmpty())
        return -1;
    print(stderr, text);
    return 1;
}

// --- undo -----------------------------------------------------------------------------------

// Undoes the runs the request means, as the window's undo does. Half an undo would need
// settling again, so the first signal lets the run under way finish and starts no later one; a
// second ends it at once, and the next undo goes on where it stopped.
int undoRuns(QCoreApplication &app, const UndoRequest &request)
{
    if (!request.refusal.isEmpty()) {
        print(stderr, request.refusal + QLatin1Char('\n'));
        return 1;
    }
    UndoChain chain(request.folders);
    std::atomic<bool> stop{false};
    bool unreadable = false;
    const auto notice = onFirstSignal([&stop] {
        stop = true;
        print(stderr, QStringLiteral("\n撤销进行中，做完后退出；再按一次 Ctrl+C 立即退出。\n"));
    });
    // Off the main thread, so the event loop sees the signal. What it throws is said, not
    // fatal: the runs it did not reach stay undoable.
    QString thrown;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        try {
            while (!stop) {
                const UndoChain::Step step = chain.loadNext();
                if (step == UndoChain::Step::Done)
                    break;
                if (step == UndoChain::Step::Unreadable) {
                    unreadable = true;
                    break;
                }
                // A page deleted since stays deleted: the command line cannot ask.
                chain.apply(false);
            }
        } catch (...) {
            thrown = processingErrorText(std::current_exception());
        }
    }));
    for (const QString &note : request.notes)
        print(stdout, note + QLatin1Char('\n'));
    QObject::connect(worker.get(), &QThread::finished, &app, &QCoreApplication::quit);
    worker->start();
    app.exec();
    worker->wait();
    for (const QString &path : chain.modified())
        print(stdout, QStringLiteral("已被修改，未撤销\t%1\n").arg(path));
    for (const QString &path : chain.notRestored())
        print(stdout, QStringLiteral("已被删除，未恢复\t%1\n").arg(path));
    for (const QString &failure : chain.failures())
        print(stdout, QStringLiteral("出错\t%1\n").arg(failure));
    if (!thrown.isEmpty())
        print(stdout, QStringLiteral("出错\t%1\n").arg(thrown));
    print(stdout, QStringLiteral("已撤销 %1 个文档\n").arg(chain.restored()));
    for (const QString &line : chain.unrecorded())
        print(stderr, line + QLatin1Char('\n'));
    if (unreadable) {
        print(stderr, UndoChain::unreadableText(chain.current()) + QLatin1Char('\n'));
        return 1;
    }
    if (stop && chain.pending())
        return 128 + firstSignal;
    return chain.clean() && chain.notRestored().isEmpty() && thrown.isEmpty() ? 0 : 1;
}

// --list-runs: one line per kept run, oldest first.
int listRuns()
{
    const QVector<RunSummary> runs = RunHistory::list();
    if (runs.isEmpty())
        print(stdout, QStringLiteral("没有保留的替换。\n"));
    for (const RunSummary &run : runs)
        print(stdout, QStringLiteral("%1\t%2\t%3\t%4 个网页文档\t%5\n")
                          .arg(run.id, RunHistory::timeText(run.time), RunHistory::stateText(run))
                          .arg(run.pages)
                          .arg(RunHistory::pairsText(run.pairs)));
    return 0;
}

// --- the run --------------------------------------------------------------------------------

// Result lines name each page as the user named the folder or file it came from ("site",
// ".", "../x/site"), joined with the part below it: one form for every line of a run,
// whatever absolute form the run and its journal keep.
class ShownPaths
{
public:
    void addRoot(const QString &named)
    {
        roots.append(qMakePair(QFileInfo(named).absoluteFilePath(), named));
    }
    QString operator()(const QString &path) const
    {
        const QPair<QString, QString> *best = nullptr;
        for (const auto &root : roots) {
            const QString &absolute = root.first;
            const bool below = path == absolute
                               || (path.startsWith(absolute)
                                   && (absolute.endsWith(QLatin1Char('/'))
                                       || path.at(absolute.size()) == QLatin1Char('/')));
            if (below && (!best || absolute.size() > best->first.size()))
                best = &root;
        }
        if (!best)
            return path;
        if (path == best->first)
            return best->second;
        const int cut = best->first.size() + (best->first.endsWith(QLatin1Char('/')) ? 0 : 1);
        const QString tail = path.mid(cut);
        return best->second.endsWith(QLatin1Char('/')) ? best->second + tail
                                                       : best->second + QLatin1Char('/') + tail;
    }

private:
    QVector<QPair<QString, QString>> roots; // absolute, as named
};

// Room for a run's journal: an undo it would cost is named, and taken only when the user said
// so beforehand with --prune-ok. True when the run must not start.
bool refusePruning(const Pruning &pruning, const Options &options)
{
    if (!pruning.losesUndo())
        return false;
    print(stderr, pruning.notice() + QLatin1Char('\n'));
    if (options.pruneOk)
        return false;
    print(stderr, QStringLiteral("%1。本次未替换任何文档；加 --prune-ok 确认删除并替换。\n")
                      .arg(pruning.limits().text()));
    return true;
}

// missing: how many of the paths given do not exist; they make the exit status 1.
int runJobs(QCoreApplication &app, const QVector<RunJob> &jobs, const Options &options,
            int missing = 0, const ShownPaths &shown = ShownPaths())
{
    if (firstSignal != 0) {
        print(stderr, cancelled());
        return 128 + firstSignal;
    }
    // A real run is journaled like the window's, so it can be undone; a document whose old
    // bytes cannot be kept is left as it was, and a journal that cannot begin touches none.
    std::shared_ptr<Journal> journal;
    if (!options.dryRun) {
        const Pruning pruning = RunStart::pruning();
        if (refusePruning(pruning, options))
            return 1;
        RunStart start = RunStart::begin(jobs, options.mode, pruning);
        if (start.refused()) {
            print(stderr, start.refusal + QLatin1Char('\n'));
            return 1;
        }
        journal = std::move(start.journal);
    }
    BatchRun batch(jobs);
    batch.setDryRun(options.dryRun);
    batch.setRoots(options.roots);
    batch.setFollowLinks(options.followLinks);
    batch.setKeepLinks(options.keepLinks);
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
    // The report on the standard output takes the place of the lines.
    const bool lines = !options.quiet && options.report != QLatin1String("-");
    for (int i = 0; lines && i < report.jobs.size(); ++i) {
        const BatchRun::Result &result = report.results.at(i);
        const ReportState state = reportState(result);
        const QString word = reportStateText(state, options.dryRun);
        const QString path = shown(report.jobs.at(i).path);
        // After a stop the pages not reached are counted, not listed (unless asked for).
        if (state == ReportState::NotReached && stoppedBy != 0 && !options.verbose)
            continue;
        if (state == ReportState::Failed || state == ReportState::NotReached) {
            print(stdout, QStringLiteral("%1\t%2\t%3\n").arg(word, path, result.reason));
        } else if (state == ReportState::Changes
                   && (result.converted || result.hardLinked
                       || result.outcome == DocumentOutcome::SameDocument)) {
            print(
                stdout,
                QStringLiteral("%1\t%2\t%3\n").arg(word, path, reportNote(result, options.dryRun)));
        } else if (state == ReportState::Changes) {
            print(stdout, QStringLiteral("%1\t%2\n").arg(word, path));
        }
    }
    const ReportTotals totals = reportTotals(report);
    const int stoppedBefore = stoppedBy != 0 ? totals.notReached : 0; // 停止 left them
    const int failed = totals.failed + totals.notReached - stoppedBefore;
    QString summary = QStringLiteral("共 %1 个文档：%2 %3 个，无变化 %4 个，出错 %5 个")
                          .arg(report.jobs.size())
                          .arg(reportStateText(ReportState::Changes, options.dryRun))
                          .arg(totals.changes)
                          .arg(totals.noMatch + totals.unchanged)
                          .arg(failed);
    if (stoppedBefore > 0)
        summary += QStringLiteral("，未处理 %1 个").arg(stoppedBefore);
    if (missing > 0)
        summary += QStringLiteral("；%1 个路径不存在").arg(missing);
    if (lines)
        print(stdout, summary + QStringLiteral("\n"));
    std::fflush(stdout);
    if (stoppedBy != 0)
        print(stderr, QStringLiteral("替换已停止，%1 个网页文档未处理；可用 --undo-last 撤销。\n")
                          .arg(totals.notReached));
    if (options.report == QLatin1String("-")) {
        QFile out;
        if (!out.open(stdout, QIODevice::WriteOnly) || !writeReportCsv(report, &out)) {
            print(stderr, QStringLiteral("无法写入报告到标准输出。\n"));
            return stoppedBy != 0 ? 128 + stoppedBy : 1;
        }
    } else if (!options.report.isEmpty()) {
        QSaveFile file(options.report);
        errno = 0;
        if (!file.open(QIODevice::WriteOnly) || !writeReportCsv(report, &file) || !file.commit()) {
            print(stderr, QStringLiteral("无法写入报告 %1：%2\n")
                              .arg(options.report, fileErrorText(options.report, errno)));
            return stoppedBy != 0 ? 128 + stoppedBy : 1;
        }
    }
    const Status ended = batch.journalEnded();
    if (!ended)
        print(stderr, RunTexts::endNotNoted(journal->folder(), ended) + QLatin1Char('\n'));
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
             const Options &options, int missing, const ShownPaths &shown)
{
    for (const QString &name : qAsConst(found.badNames))
        print(stderr, QStringLiteral("跳过（文件名无法识别）\t%1\n").arg(name));
    for (const QString &name : qAsConst(found.longPaths))
        print(stderr, QStringLiteral("跳过（路径过长）\t%1\n").arg(name));
    for (const QString &name : qAsConst(found.unreadable))
        print(stderr, QStringLiteral("跳过（无法读取）\t%1\n").arg(name));
    for (const QString &folder : qAsConst(found.avoided))
        print(stderr, avoidedFolderText(folder) + QLatin1Char('\n'));
    for (const QString &name : qAsConst(found.outsideLinks))
        print(stderr, QStringLiteral("%1\t%2\n")
                          .arg(documentOutcomeText(DocumentOutcome::LinkOutside), shown(name)));
    // What the choices left out is said once, so a run of 10 pages out of 298 is no surprise.
    if (found.skippedFolders > 0)
        print(stderr, QStringLiteral("跳过 %1 个子文件夹（%2）\n")
                          .arg(found.skippedFolders)
                          .arg(options.job.isEmpty() ? QStringLiteral("未加 --recursive")
                                                     : QStringLiteral("任务未包含子目录")));
    if (!found.skippedTypes.isEmpty()) {
        QStringList types = found.skippedTypes.keys();
        std::sort(types.begin(), types.end());
        int count = 0;
        QStringList each;
        for (const QString &type : qAsConst(types)) {
            count += found.skippedTypes.value(type);
            each << QStringLiteral("%1 %2")
                        .arg(type.isEmpty() ? QStringLiteral("无扩展名") : type)
                        .arg(found.skippedTypes.value(type));
        }
        print(stderr, QStringLiteral("跳过 %1 个不符合筛选的文件（%2）\n")
                          .arg(count)
                          .arg(each.join(QStringLiteral("、"))));
    }
    if (jobs.isEmpty() && missing == 0) {
        print(stderr,
              QStringLiteral("没有找到文档：给出的目录中没有符合筛选（%1）的文件。\n")
                  .arg(options.filter.isEmpty() ? QStringLiteral("*.html") : options.filter));
        return 1;
    }
    const int code = runJobs(app, jobs, options, missing, shown);
    const bool leftOut = !found.badNames.isEmpty() || !found.longPaths.isEmpty()
                         || !found.unreadable.isEmpty() || !found.outsideLinks.isEmpty();
    return code == 0 && leftOut ? 1 : code;
}

// --recover: what the window's box at start-up offers for a run cut short.
int recover(QCoreApplication &app, const Options &options)
{
    Recovery cut;
    if (!cut.find()) {
        print(stderr, QStringLiteral("没有未完成的替换。\n"));
        return 1;
    }
    const QString what = cut.description();
    if (firstSignal != 0) {
        print(stderr, cancelled()); // still to settle
        return 128 + firstSignal;
    }
    const Recovery::Choice choice
        = options.recover == QLatin1String("undo")     ? Recovery::Choice::UndoReached
          : options.recover == QLatin1String("finish") ? Recovery::Choice::FinishRest
                                                       : Recovery::Choice::Keep;
    // Finishing is a run: refused before the choice is noted, so it can be given again.
    if (choice == Recovery::Choice::FinishRest && !options.pruneOk
        && refusePruning(RunStart::pruning(), options))
        return 1;
    const Status settled = cut.settle(choice);
    if (!settled) {
        print(stderr, Recovery::notSettledText(cut.folder(), settled) + QLatin1Char('\n'));
        return 1;
    }
    switch (choice) {
    case Recovery::Choice::UndoReached: {
        UndoRequest request;
        request.folders << cut.folder();
        request.notes << QStringLiteral("%1 开始的替换未完成，撤销它已替换的部分。")
                             .arg(RunTexts::startedAt(cut.folder()));
        return undoRuns(app, request);
    }
    case Recovery::Choice::Keep:
        print(stdout, QStringLiteral("%1；已保持现状，可用 --undo-last 撤销。\n").arg(what));
        return 0;
    case Recovery::Choice::FinishRest:
        break;
    }
    print(stdout, QStringLiteral("%1；完成其余 %2 个。\n").arg(what).arg(cut.remaining().size()));
    if (cut.remaining().isEmpty())
        return 0;
    Options finishing = options;
    finishing.mode = cut.mode();
    return runJobs(app, cut.remaining(), finishing);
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
    options.followLinks = options.followLinks || job.followLinks;
    options.keepLinks = options.keepLinks || job.keepLinks;
    WalkControl links;
    links.followLinks = options.followLinks;
    links.avoid = protectedFolders();

    QVector<RunJob> jobs;
    int missing = 0;
    WalkResult found;
    ShownPaths shown;
    if (job.mode == 1) {
        if (job.pairs.isEmpty() && !job.toUtf8)
            return usage(QStringLiteral("%1：任务中没有关键字。").arg(options.job));
        const PairFlags flags
            = effectiveFlags(job.pairs.size(), jobMatching(job), job.own, job.attributes);
        error = Replace::checkPairs(job.pairs, flags, nullptr, nullptr, signalled);
        if (!error.isEmpty())
            return usage(QStringLiteral("%1：%2").arg(options.job, error));
        const auto there = [&missing, &shown, &options](const QString &path) {
            if (QFileInfo::exists(path)) {
                shown.addRoot(path);
                options.roots << path;
                return true;
            }
            print(stderr, QStringLiteral("不存在\t%1\n").arg(path));
            ++missing;
            return false;
        };
        QVector<const JobFile::Folder *> folders;
        for (const JobFile::Folder &folder : qAsConst(job.folders)) {
            if (there(folder.path))
                folders << &folder;
        }
        QVector<CollectItem> files;
        for (const QString &file : qAsConst(job.files)) {
            if (there(file))
                files.append(CollectItem{file, false});
        }
        // Every folder and document of the job is a root for the links of each walk.
        for (const QString &root : qAsConst(options.roots))
            links.roots << QFileInfo(root).canonicalFilePath();
        for (const JobFile::Folder *folder : qAsConst(folders))
            collectItems({CollectItem{folder->path, true}}, FileFilter(folder->filter),
                         !folder->subFolders, &found, &links);
        collectItems(files, FileFilter(), true, &found, &links);
        dropListed({}, {}, &found); // each document once
        for (const QString &path : qAsConst(found.paths))
            jobs.append(RunJob{path, QString(), job.pairs, flags, job.toUtf8, job.keepLineEnds});
    } else {
        // The matrix's columns are the documents, as the window lists them.
        const PairFlags flags
            = effectiveFlags(job.matrix.rows.size(), jobMatching(job), {}, job.attributes);
        found.avoided = dropAvoided(&job.matrix, links.avoid);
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
            code = refuseIfCutShort();
        if (code >= 0)
            return code;
    }
    return runFound(app, found, jobs, options, missing, shown);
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
        return waited >= 0 ? waited : undoRuns(app, UndoRequest::chosen(options.undoId));
    }
    if (options.undoLast || !options.recover.isEmpty()) {
        const int waited = takeRunLock(&lock, options.noWait);
        if (waited >= 0)
            return waited;
        return options.undoLast ? undoRuns(app, UndoRequest::last()) : recover(app, options);
    }

    if (!options.job.isEmpty())
        return runJobFile(app, options, &lock);

    PairList pairs = options.inlinePairs;
    PairFlags own;
    QString error;
    // A conversion may go without pairs. "-" is the standard input, in the text format.
    if (options.pairsFile == QLatin1String("-")) {
        QFile in;
        if (!in.open(stdin, QIODevice::ReadOnly)
            || !PairFile::parseText(in.readAll(), &pairs, &error, &own))
            return usage(QStringLiteral("标准输入：%1").arg(error));
    } else if (!options.pairsFile.isEmpty()
               && !PairFile::read(options.pairsFile, &pairs, &error, &own)) {
        return usage(QStringLiteral("%1：%2").arg(options.pairsFile, error));
    }
    if (pairs.isEmpty() && !options.pairsFile.isEmpty())
        return usage(QStringLiteral("%1：没有关键字。").arg(options.pairsFile));
    // A pattern that does not compile stops the run before any document is touched.
    const PairFlags flags = effectiveFlags(pairs.size(), options.matching, own, options.attributes);
    // Options that only a scope uses are refused where no pair has that scope: they would
    // change nothing.
    const auto anyHas = [&flags](quint8 bit) {
        return std::any_of(flags.begin(), flags.end(), [bit](quint8 f) { return f & bit; });
    };
    if (options.attributesGiven && !anyHas(PairFlag::Attribute))
        return usage(QStringLiteral("--attributes 只用于仅属性值（--scope attr）。"));
    if ((options.matching & PairFlag::Entities) && !anyHas(PairFlag::Text))
        return usage(QStringLiteral("--entities 只用于仅网页文字（--scope text）。"));
    error = Replace::checkPairs(pairs, flags, nullptr, nullptr, signalled);
    if (!error.isEmpty())
        return usage(QStringLiteral("%1：%2").arg(options.pairsFile, error));

    // A preview writes nothing and needs no lock.
    if (!options.dryRun) {
        int code = takeRunLock(&lock, options.noWait);
        if (code < 0)
            code = refuseIfCutShort();
        if (code >= 0)
            return code;
    }

    // A path that is not there is said so, and is no document: nothing to read or count.
    QVector<CollectItem> items;
    int missing = 0;
    ShownPaths shown;
    for (const QString &path : qAsConst(options.paths)) {
        if (QFileInfo::exists(path)) {
            items << CollectItem{path, true};
            shown.addRoot(path);
            options.roots << path;
        } else {
            print(stderr, QStringLiteral("不存在\t%1\n").arg(path));
            ++missing;
        }
    }
    WalkResult found;
    WalkControl links;
    links.followLinks = options.followLinks;
    links.avoid = protectedFolders();
    collectItems(items, FileFilter(options.filter), !options.recursive, &found, &links);
    dropListed({}, {}, &found); // each document once
    QVector<RunJob> jobs;
    for (const QString &path : qAsConst(found.paths))
        jobs.append(RunJob{path, QString(), pairs, flags, options.toUtf8, options.keepLineEnds});
    return runFound(app, found, jobs, options, missing, shown);
}

} // namespace CommandLine
