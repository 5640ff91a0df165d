// Many exact-text pairs (a mapping table of old addresses and names to new ones) against one
// perl alternation built from the same pairs, and a whole site with 2,000 pairs against the
// same site with its 20.
//
//   bench_pairs page [--mb M] [--rounds R] [--peer PROGRAM]
//       a page of M MB (10) with the first 20, 200 and 2,000 pairs of the table: the worker
//       (read, replace, write beside, sync, rename) against `perl -pi` with
//       s/(k1|k2|...)/$h{$1}/g; with --peer also this build's command line against PROGRAM's
//       (another build of the program), all in alternating order
//   bench_pairs site DIR [--rounds R] [--peer PROGRAM [--peer-few]]
//       DIR written by `bench_run generate DIR`: the command line over a copy of it with the
//       site's 20 pairs (`bench_run pairs FILE`) and with those and 1,980 rare ones; the
//       peer runs the 2,000 pairs, or with --peer-few the 20 (then compared with this build's)
//   bench_pairs worker PAGE PAIRS N     (the child: one worker on PAGE with N pairs)
//   bench_pairs scan [--mb M]           the engine alone in memory, shared scans against
//                                       one scan per pair, with the automaton's size
//   bench_pairs prepare [--rounds R] [--peer PROGRAM]
//       long lists prepared: 80,000 short pairs, 200,000 long ones (about 100 characters, ASCII
//       and Chinese) and 200,000 addresses of about 100 bytes; reading, checking and building
//       the engine in this process, then the command line's --dry-run over one small page
//       (wall, processor, peak memory), and with --peer PROGRAM's
#include "stats.h"
#include "textgen.h"

#include "pairs/pairfile.h"
#include "rewrite/rep.h"
#include "text/engine.h"
#include "text/pattern.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdarg>
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

// Dispatches on the first argument to one of the benches, or to the child mode that pageBench
// starts through timeWorker. Test data comes from generators with fixed seeds, so runs can be
// compared, and pair lists reach the measured programs as tab-separated files. timeProcess
// measures outside commands from without, while the worker child reports its own seconds on
// standard output. Each bench collects one vector per column and prints medians. The page and site
// benches also take ratios within a round and reverse the order of their steps every other round,
// so drift in the machine's speed does not favour one side.
extern char **environ;

namespace {

// Number of pairs table() makes. page() draws keyword indexes up to this bound, so the list handed
// to it must hold at least this many pairs.
const int kTable = 2000;

// Declared apart from its definition to carry the format attribute, which lets the compiler check
// the arguments of each call against its format string.
void say(const char *format, ...) __attribute__((format(printf, 1, 2)));
void say(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
    // Flushed after each call, so a finished row shows at once even when the output goes to a pipe
    // or a file and the next row takes minutes.
    std::fflush(stdout);
}

// The table: addresses and model names, old to new, none part of another.
PairList table()
{
    // The fixed seed gives the same list on each call. A shorter list taken with mid(0, count) is
    // therefore the same prefix from run to run.
    QRandomGenerator random(2300);
    PairList pairs;
    for (int i = 0; i < kTable; ++i) {
        const QString word = QString::fromLatin1(randomWord(random));
        // Odd entries are addresses and even ones model names, so the first 20 pairs hold ten of
        // each. The index is part of the keyword and keeps keywords apart when a random word
        // repeats: word abc at index 4 gives 【abc 4型】, replaced by 【abc 新4型】.
        if (i % 2)
            pairs.append(qMakePair(
                QStringLiteral("https://old.example.com/产品/%1-%2.html").arg(word).arg(i),
                QStringLiteral("https://www.example.cn/p/%1/").arg(i)));
        else
            pairs.append(qMakePair(QStringLiteral("【%1 %2型】").arg(word).arg(i),
                                   QStringLiteral("【%1 新%2型】").arg(word).arg(i)));
    }
    return pairs;
}

// HTML-like lines; every 50th holds a keyword of the table, half of them one of its first 20.
QByteArray page(qsizetype bytes, const PairList &pairs)
{
    QRandomGenerator random(2301);
    QByteArray text = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"></head><body>\n";
    for (int line = 0; text.size() < bytes; ++line) {
        if (line % 50 == 0) {
            // The second draw covers the whole table, first 20 included, so those get slightly
            // more than half: 0.5 + 0.5 * 20 / 2000 = 0.505 of the keyword lines. A run with only
            // 20 pairs still finds work, and the other 1,980 each stay rare.
            const int k = random.bounded(2) ? int(random.bounded(20)) : int(random.bounded(kTable));
            text += "<p><a href=\"/x\">" + pairs.at(k).first.toUtf8() + "</a></p>\n";
        } else if (line % 3 == 0) {
            // These addresses share the long start of the table's address keywords. A search
            // cannot dismiss them at the first bytes and has to read on to the random part.
            text += "<li><a href=\"https://old.example.com/产品/" + randomWord(random) + "-"
                    + QByteArray::number(random.bounded(100000)) + ".html\">"
                    + randomChinese(random) + "</a></li>\n";
        } else {
            text += "<p>" + randomChinese(random) + " " + randomWord(random) + " "
                    + randomWord(random) + "</p>\n";
        }
    }
    // The loop stops at the first line that reaches the wanted size, so the page is a little
    // larger than asked for; pageBench prints the real size.
    return text + "</body></html>\n";
}

// Replaces the whole file, since opening for writing alone truncates it. A short write counts as
// failure just as a failed open does.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A file that cannot be opened gives the same empty bytes as an empty file, and readPairs then
// returns an empty list.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// One pair per line, keyword and replacement parted by a tab. Nothing is escaped, so neither text
// may hold a tab or a line break.
QByteArray pairFile(const PairList &pairs)
{
    QByteArray text;
    for (const auto &pair : pairs)
        text += pair.first.toUtf8() + '\t' + pair.second.toUtf8() + '\n';
    return text;
}

// Reads what pairFile writes, up to most pairs. The first tab ends the keyword, and further tabs
// stay in the replacement.
PairList readPairs(const QString &path, int most)
{
    PairList pairs;
    for (const QByteArray &line : readFile(path).split('\n')) {
        // Greater than zero leaves out lines without a tab (-1) and lines with an empty keyword
        // (0). The empty piece that split returns after the last line break falls under the first
        // case.
        const int tab = line.indexOf('\t');
        if (tab > 0 && pairs.size() < most)
            pairs.append(
                qMakePair(QString::fromUtf8(line.left(tab)), QString::fromUtf8(line.mid(tab + 1))));
    }
    return pairs;
}

// Makes a single-quoted Perl string of UTF-8 bytes. Inside such quotes only the quote and the
// backslash are special, so it's becomes 'it\'s', and $ or @ need no care.
QByteArray perlQuoted(const QString &text)
{
    QByteArray out = "'";
    for (char c : text.toUtf8()) {
        if (c == '\'' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "'";
}

// s/(k1|k2|...)/$h{$1}/g, the longer keyword first where one starts another.
QByteArray perlScript(const PairList &pairs)
{
    // With -p Perl repeats the script's body for each input line. The BEGIN block runs once, so
    // the hash and the compiled expression are not rebuilt per line.
    QByteArray script = "BEGIN { %h = (";
    for (const auto &pair : pairs)
        script += perlQuoted(pair.first) + " => " + perlQuoted(pair.second) + ",\n";
    // Perl takes the first alternative that matches, not the longest, hence the sort by falling
    // length: with keys ab and abc, the text abc must meet abc first. quotemeta keeps the dots and
    // slashes of addresses literal.
    script += "); $re = join '|', map quotemeta, sort { length($b) <=> length($a) } keys %h;"
              " $re = qr/($re)/; }\ns/$re/$h{$1}/g;\n";
    return script;
}

// timeProcess fills all the fields, timeWorker only seconds and ok. ok starts out false, so a
// process that could not be started counts as a failed run.
struct Timing
{
    double seconds = 0;
    double cpu = 0;
    long peakKb = 0;
    bool ok = false;
};

// A child's wall time, processor time and peak memory.
Timing timeProcess(const QStringList &command, const QByteArray &dataHome = QByteArray())
{
    std::vector<QByteArray> args;
    for (const QString &arg : command)
        args.push_back(arg.toLocal8Bit());
    std::vector<char *> argv;
    // By reference, because the pointers must lead into the arrays held by args. A copy's buffer
    // would be gone before the spawn. args, and envs below, must live until posix_spawnp returns.
    for (QByteArray &arg : args)
        argv.push_back(arg.data());
    // posix_spawnp finds the end of the arguments, and of the environment further down, by a null
    // pointer.
    argv.push_back(nullptr);
    std::vector<QByteArray> envs;
    // The inherited XDG_DATA_HOME is dropped in any case, so the child never sees two of them.
    // With an empty dataHome it gets none at all, even if this process has one.
    for (char **e = environ; *e; ++e) {
        if (!QByteArray(*e).startsWith("XDG_DATA_HOME="))
            envs.push_back(*e);
    }
    if (!dataHome.isEmpty())
        envs.push_back("XDG_DATA_HOME=" + dataHome);
    std::vector<char *> envp;
    for (QByteArray &e : envs)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both output streams of the child are discarded, which keeps its messages out of the result
    // table and the terminal's speed out of its time.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    Timing t;
    QElapsedTimer timer;
    // Started before the spawn, so the wall time includes creating and loading the process, unlike
    // the figure of the worker child.
    timer.start();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        return t;
    int status = 0;
    rusage usage{};
    // wait4 reports the usage of this one child. getrusage with RUSAGE_CHILDREN would add up the
    // children waited for so far and give the largest peak among them.
    wait4(pid, &status, 0, &usage);
    t.seconds = timer.nsecsElapsed() / 1e9;
    // User and system time together, microseconds scaled to seconds: 1 s 250000 us and 0 s 500000
    // us give 1 + 750000 / 1e6 = 1.75.
    t.cpu = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec
            + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // Linux gives ru_maxrss in kilobytes, so the benches divide by 1024 for the megabytes they
    // print.
    t.peakKb = usage.ru_maxrss;
    // A child ended by a signal is not WIFEXITED and counts as failed, as does a nonzero exit
    // code.
    t.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    posix_spawn_file_actions_destroy(&actions);
    return t;
}

// The child: one worker, timed from inside (the process's start is not the worker's).
int worker(const QString &path, const QString &pairsPath, int count)
{
    // Read before the timer starts, so parsing the pair file is not part of the worker's figure.
    const PairList pairs = readPairs(pairsPath, count);
    QElapsedTimer timer;
    timer.start();
    Rep rep(path, pairs);
    rep.start();
    rep.wait();
    // timeWorker parses the whole standard output as one number, so nothing else may be printed in
    // this mode.
    std::printf("%.6f\n", timer.nsecsElapsed() / 1e9);
    return rep.outcome() == Rep::Outcome::Rewritten ? 0 : 1;
}

// Runs this same program in worker mode and takes the seconds it prints. Starting the child costs
// time, but that does not enter the figure. The wait has no time limit.
Timing timeWorker(const QString &self, const QString &path, const QString &pairsPath, int count)
{
    QProcess child;
    child.start(self, {QStringLiteral("worker"), path, pairsPath, QString::number(count)});
    Timing t;
    t.ok = child.waitForFinished(-1) && child.exitCode() == 0;
    t.seconds = child.readAllStandardOutput().trimmed().toDouble();
    return t;
}

// Returns the word after name, or otherwise when name is absent or is the last argument. The word
// is taken as it stands, even if it is itself an option.
QString option(const QStringList &args, const QString &name, const QString &otherwise)
{
    const int at = args.indexOf(name);
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : otherwise;
}

int pageBench(const QStringList &args)
{
    // The shift turns megabytes into bytes: 10 becomes 10485760.
    const qsizetype bytes = option(args, QStringLiteral("--mb"), QStringLiteral("10")).toLongLong()
                            << 20;
    const int rounds = option(args, QStringLiteral("--rounds"), QStringLiteral("7")).toInt();
    const QString peer = option(args, QStringLiteral("--peer"), QString());
    const QString self = QCoreApplication::applicationFilePath();
    const QString program = QCoreApplication::applicationDirPath() + "/../qinglan-html-replace";
    QTemporaryDir dir;
    const PairList pairs = table();
    const QByteArray source = page(bytes, pairs);
    const QString work = dir.filePath(QStringLiteral("page.html"));
    const QString data = dir.filePath(QStringLiteral("data"));
    say("page %.1f MB; keywords of the first 20 pairs on every 100th line, the others rare\n",
        source.size() / 1048576.0);
    say("pairs  worker s  perl s  worker/perl  same   this cli s  peer cli s  this/peer\n");
    for (const int count : {20, 200, 2000}) {
        const PairList used = pairs.mid(0, count);
        const QString pairsPath = dir.filePath(QStringLiteral("pairs%1.txt").arg(count));
        const QString scriptPath = dir.filePath(QStringLiteral("pairs%1.pl").arg(count));
        if (!writeFile(pairsPath, pairFile(used)) || !writeFile(scriptPath, perlScript(used)))
            return 1;
        std::vector<double> mine, perl, ratio, cli, peerCli, cliRatio;
        bool same = true;
        for (int round = 0; round < rounds; ++round) {
            // Step numbers stand for 0 the worker, 1 Perl, 2 this build's command line and 3 the
            // peer's, which is skipped without --peer.
            for (int step = 0; step < 4; ++step) {
                // Even rounds go 0, 1, 2, 3 and odd ones 3, 2, 1, 0. Round 0 must go forwards,
                // because the comparison with Perl needs the worker's output saved first.
                const int which = round % 2 ? 3 - step : step; // alternating order
                if (which >= 2 && peer.isEmpty())
                    continue;
                // Each step changes the page in place, so it is written anew every time. Otherwise
                // the next contestant would find the keywords already replaced.
                if (!writeFile(work, source))
                    return 1;
                QFile::remove(data + "/lock");
                Timing t;
                if (which == 0)
                    t = timeWorker(self, work, pairsPath, count);
                else if (which == 1)
                    t = timeProcess(
                        {QStringLiteral("perl"), QStringLiteral("-pi"), scriptPath, work});
                else
                    t = timeProcess(
                        {which == 2 ? program : peer, QStringLiteral("--pairs"), pairsPath, work},
                        data.toLocal8Bit());
                if (!t.ok) {
                    say("step %d failed\n", which);
                    return 1;
                }
                (which == 0   ? mine
                 : which == 1 ? perl
                 : which == 2 ? cli
                              : peerCli)
                    .push_back(t.seconds);
                // Only the first round's result is kept, as the input is the same in each round.
                // Perl's output is then compared with it byte for byte.
                if (round == 0 && which == 0)
                    writeFile(dir.filePath(QStringLiteral("mine.html")), readFile(work));
                if (round == 0 && which == 1)
                    same = same
                           && readFile(work) == readFile(dir.filePath(QStringLiteral("mine.html")));
            }
            // The ratio is taken between runs of the same round, and the median is then taken over
            // these ratios. It can differ from the quotient of the two medians in the same row.
            ratio.push_back(mine.back() / perl.back());
            if (!peer.isEmpty())
                cliRatio.push_back(cli.back() / peerCli.back());
            QDir(data).removeRecursively(); // the journals of the command line runs
        }
        say("%5d  %8.3f  %6.3f  %11.2f  %-4s   %10.3f  %10.3f  %9.3f\n", count, median(mine),
            median(perl), median(ratio), same ? "yes" : "NO", median(cli), median(peerCli),
            median(cliRatio));
    }
    return 0;
}

int siteBench(const QStringList &args)
{
    const QString site = args.value(2);
    const int rounds = option(args, QStringLiteral("--rounds"), QStringLiteral("3")).toInt();
    const QString peer = option(args, QStringLiteral("--peer"), QString());
    const bool peerFew = args.contains(QStringLiteral("--peer-few"));
    const QString program = QCoreApplication::applicationDirPath() + "/../qinglan-html-replace";
    // Put next to the site rather than in the system's temporary directory, so that the copies
    // normally lie on the same file system as the site.
    QTemporaryDir dir(site + "/../bench-pairs-XXXXXX");
    const QString few = dir.filePath(QStringLiteral("pairs20.txt"));
    const QString many = dir.filePath(QStringLiteral("pairs2000.txt"));
    // The site's own pairs come from bench_run, which must lie in the same directory as this
    // program.
    if (QProcess::execute(QCoreApplication::applicationDirPath() + "/bench_run",
                          {QStringLiteral("pairs"), few})
        != 0)
        return 1;
    PairList all = readPairs(few, 20);
    const int own = all.size();
    // Fills the list up to kTable pairs: with 20 of the site's own, 1,980 come from the table. The
    // site's pairs stay in front.
    all += table().mid(0, kTable - own);
    if (!writeFile(many, pairFile(all)))
        return 1;
    const QString work = dir.filePath(QStringLiteral("site"));
    const QString data = dir.filePath(QStringLiteral("data"));
    say("site %s; command line, 20 pairs against 2,000 (the same 20 and 1,980 rare ones)\n",
        qPrintable(site));
    say("round  20 pairs s (MB)  2,000 pairs s (MB)  ratio  processor s (20, 2,000, ratio)%s\n",
        peer.isEmpty() ? ""
        : peerFew      ? "   peer 20 s (MB)"
                       : "   peer 2,000 s (MB)");
    std::vector<double> ratio, fewSeconds, manySeconds, fewKb, manyKb, peerSeconds, cpuRatio;
    std::vector<double> peerRatio, peerCpuRatio;
    for (int round = 0; round < rounds; ++round) {
        Timing t[3];
        for (int step = 0; step < 3; ++step) {
            // 0 is this build with the few pairs, 1 this build with the many, 2 the peer. Odd
            // rounds run them backwards.
            const int which = round % 2 ? 2 - step : step;
            if (which == 2 && peer.isEmpty())
                continue;
            // The old copy has to go first: cp -r into a directory that exists would put the site
            // inside it instead of replacing it. The data directory is emptied too, so no run
            // starts with what an earlier one left there.
            QDir(work).removeRecursively();
            QDir(data).removeRecursively();
            if (QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-r"), site, work}) != 0)
                return 1;
            // Writes the fresh copy out to disk before the timer starts, so that the run is not
            // charged for cp's pending writes.
            QProcess::execute(QStringLiteral("sync"), {});
            const bool fewPairs = which == 0 || (which == 2 && peerFew);
            t[which] = timeProcess({which == 2 ? peer : program, QStringLiteral("--pairs"),
                                    fewPairs ? few : many, QStringLiteral("--recursive"), work},
                                   data.toLocal8Bit());
            if (!t[which].ok) {
                say("step %d failed\n", which);
                return 1;
            }
        }
        ratio.push_back(t[1].seconds / t[0].seconds);
        cpuRatio.push_back(t[1].cpu / t[0].cpu);
        fewSeconds.push_back(t[0].seconds);
        manySeconds.push_back(t[1].seconds);
        fewKb.push_back(t[0].peakKb);
        manyKb.push_back(t[1].peakKb);
        peerSeconds.push_back(t[2].seconds);
        // t[0] is this build with 20 pairs, so this quotient compares equal work only when the
        // peer ran the 20 as well. Below 1 means this build was faster.
        peerRatio.push_back(t[0].seconds / t[2].seconds);
        peerCpuRatio.push_back(t[0].cpu / t[2].cpu);
        say("%5d  %7.3f (%5.1f)  %9.3f (%5.1f)  %5.2f  %5.3f %5.3f %5.2f", round + 1, t[0].seconds,
            t[0].peakKb / 1024.0, t[1].seconds, t[1].peakKb / 1024.0, ratio.back(), t[0].cpu,
            t[1].cpu, cpuRatio.back());
        if (!peer.isEmpty())
            say("   %7.3f (%5.1f)", t[2].seconds, t[2].peakKb / 1024.0);
        if (peerFew)
            say("  this/peer %5.3f, processor %5.3f", peerRatio.back(), peerCpuRatio.back());
        say("\n");
    }
    say("median  %6.3f (%5.1f)  %9.3f (%5.1f)  %5.2f              %5.2f", median(fewSeconds),
        median(fewKb) / 1024, median(manySeconds), median(manyKb) / 1024, median(ratio),
        median(cpuRatio));
    if (!peer.isEmpty())
        say("   %7.3f", median(peerSeconds));
    if (peerFew)
        say("          this/peer %5.3f, processor %5.3f", median(peerRatio), median(peerCpuRatio));
    say("\n");
    return 0;
}

// Counts and drops the engine's output, which keeps disk and buffer costs out of the scan figures.
class NullSink : public Replace::Sink
{
public:
    bool take(const char *, qsizetype size) override
    {
        bytes += size;
        return true;
    }
    qint64 bytes = 0;
};

int scanBench(const QStringList &args)
{
    const qsizetype bytes = option(args, QStringLiteral("--mb"), QStringLiteral("10")).toLongLong()
                            << 20;
    const PairList pairs = table();
    const QByteArray text = page(bytes, pairs);
    say("pairs  build ms  shared ms  per pair ms\n");
    for (const int count : {2, 5, 10, 20, 50, 200, 2000}) {
        double took[3] = {0, 0, 0};
        // Way 0 times shared scans and way 1 one scan per pair. Way 2 builds one more shared
        // engine only to time its construction, which goes to took[0]; the other two go to took[1]
        // and took[2].
        for (int way = 0; way < 3; ++way) {
            std::vector<double> times;
            QElapsedTimer timer;
            timer.start();
            Replace::Engine engine(pairs.mid(0, count), PairFlags(), Replace::Vectors::Best,
                                   way == 1 ? Replace::Scans::PerPair : Replace::Scans::Shared);
            if (way == 2) {
                took[0] = timer.nsecsElapsed() / 1e6;
                continue;
            }
            // One scan per pair at 2,000 pairs is measured once, so that figure is a single
            // sample. The others are medians of five runs over the same engine.
            for (int round = 0; round < (count > 200 && way == 1 ? 1 : 5); ++round) {
                NullSink sink;
                // Restarted here so that building the engine, which the timer has covered until
                // now, stays out of the scan time.
                timer.restart();
                engine.run(text.constData(), text.size(), sink);
                times.push_back(timer.nsecsElapsed() / 1e6);
            }
            took[way + 1] = median(times);
        }
        say("%5d  %8.1f  %9.1f  %11.1f\n", count, took[0], took[1], took[2]);
    }
    return 0;
}

// count pairs of one kind: "short" (a word and a number), "long" (about 100 characters) or
// "addresses" (about 100 bytes, sharing their start).
PairList longList(const QString &kind, int count)
{
    // The seed is fixed and a short pair draws one word, so the 80,000 short pairs are exactly the
    // first 80,000 of the 200,000.
    QRandomGenerator random(2302);
    PairList pairs;
    pairs.reserve(count);
    for (int i = 0; i < count; ++i) {
        const QString word = QString::fromLatin1(randomWord(random));
        if (kind == QLatin1String("short")) {
            pairs.append(
                qMakePair(QStringLiteral("%1%2").arg(word).arg(i), QStringLiteral("新%1").arg(i)));
            continue;
        }
        QString key;
        QString with;
        if (kind == QLatin1String("long")) {
            // Whole pieces are added until 90 characters are reached, so the length varies a
            // little above that. One piece in three, on average, is Chinese.
            while (key.size() < 90)
                key += QString::fromUtf8(random.bounded(3) ? randomWord(random) + ' '
                                                           : randomChinese(random));
            while (with.size() < 90)
                with += QString::fromLatin1(randomWord(random) + ' ');
        } else {
            for (int n = 0; n < 8; ++n)
                key += QString::fromLatin1(randomWord(random));
            with = QStringLiteral("https://www.example.cn/p/%1/%2/").arg(i).arg(word);
            // The joined random words become the path of the address, so all keywords of this kind
            // agree up to the same point and differ only after it.
            key = QStringLiteral("https://old.example.com/产品/%1/%2.html").arg(key).arg(i);
        }
        // The index at the end keeps two keywords apart even if their random text came out the
        // same. An address thus ends in its number twice, as in 7.html7.
        pairs.append(qMakePair(key + QString::number(i), with));
    }
    return pairs;
}

int prepareBench(const QStringList &args)
{
    const int rounds = option(args, QStringLiteral("--rounds"), QStringLiteral("3")).toInt();
    const QString peer = option(args, QStringLiteral("--peer"), QString());
    const QString program = QCoreApplication::applicationDirPath() + "/../qinglan-html-replace";
    QTemporaryDir dir;
    const QString site = dir.filePath(QStringLiteral("site"));
    QDir().mkpath(site);
    // One short page, so the command line's time is nearly all start-up and preparing the list.
    if (!writeFile(site + "/index.html", "<p>旧公司 old 1 https://old.example.com/</p>\n"))
        return 1;
    say("list               read s  check s  engine s  command line s (processor s, MB)%s\n",
        peer.isEmpty() ? "" : "  peer s (processor s, MB)");
    // The short kind comes in two sizes, which shows how the cost grows from 80,000 to 200,000
    // pairs. The count is part of the file name, so the two lists do not overwrite each other.
    const struct
    {
        const char *kind;
        int count;
    } lists[] = {{"short", 80000}, {"short", 200000}, {"long", 200000}, {"addresses", 200000}};
    for (const auto &list : lists) {
        const QString path
            = dir.filePath(QStringLiteral("%1-%2.txt").arg(list.kind).arg(list.count));
        if (!writeFile(path, pairFile(longList(QLatin1String(list.kind), list.count))))
            return 1;
        std::vector<double> read, check, engine, line, lineCpu, linePeak, other, otherCpu,
            otherPeak;
        for (int round = 0; round < rounds; ++round) {
            QElapsedTimer timer;
            timer.start();
            PairList pairs;
            PairFlags own;
            QString error;
            if (!PairFile::read(path, &pairs, &error, &own))
                return 1;
            read.push_back(timer.nsecsElapsed() / 1e9);
            timer.restart();
            // The flags depend on the number of pairs and on those read from the file. The check
            // and the engine must get the same ones, or the check would not speak for the engine
            // that is built.
            const PairFlags flags = effectiveFlags(pairs.size(), 0, own);
            if (!Replace::checkPairs(pairs, flags).isEmpty())
                return 1;
            check.push_back(timer.nsecsElapsed() / 1e9);
            timer.restart();
            {
                // The engine lives only in this inner block, so its destructor runs before the
                // timer is read and the figure covers building and tearing down.
                const Replace::Engine built(pairs, flags);
            }
            engine.push_back(timer.nsecsElapsed() / 1e9);
            const QStringList command{QStringLiteral("--pairs"), path, QStringLiteral("--dry-run"),
                                      site};
            const Timing t = timeProcess(QStringList{program} + command);
            if (!t.ok)
                return 1;
            line.push_back(t.seconds);
            lineCpu.push_back(t.cpu);
            linePeak.push_back(t.peakKb / 1024.0);
            if (!peer.isEmpty()) {
                const Timing p = timeProcess(QStringList{peer} + command);
                // A failed peer run is noted as -1 and the bench goes on, while a failure of this
                // build ends it. A peer that fails in each round therefore shows -1.00 seconds.
                other.push_back(p.ok ? p.seconds : -1);
                otherCpu.push_back(p.cpu);
                otherPeak.push_back(p.peakKb / 1024.0);
            }
        }
        say("%-9s %7d  %6.2f  %7.2f  %8.2f  %6.2f (%5.2f, %4.0f)", list.kind, list.count,
            median(read), median(check), median(engine), median(line), median(lineCpu),
            median(linePeak));
        if (!peer.isEmpty())
            say("  %6.2f (%5.2f, %4.0f)", median(other), median(otherCpu), median(otherPeak));
        say("\n");
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Must exist before the benches run, since they find their companion programs through the
    // application's path.
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    // value() gives an empty string when there is no argument, so a bare call falls through to the
    // usage text.
    const QString mode = args.value(1);
    // Exactly five words: program, mode, page, pair file and count. The mode is left out of the
    // usage text, and a call with another number of words ends there with exit code 1.
    if (mode == QLatin1String("worker") && args.size() == 5)
        return worker(args.at(2), args.at(3), args.at(4).toInt());
    if (mode == QLatin1String("page"))
        return pageBench(args);
    if (mode == QLatin1String("site") && args.size() >= 3)
        return siteBench(args);
    if (mode == QLatin1String("scan"))
        return scanBench(args);
    if (mode == QLatin1String("prepare"))
        return prepareBench(args);
    say("usage: bench_pairs page [--mb M] [--rounds R] [--peer PROGRAM]\n"
        "       bench_pairs site DIR [--rounds R] [--peer PROGRAM [--peer-few]]\n"
        "       bench_pairs scan [--mb M]\n"
        "       bench_pairs prepare [--rounds R] [--peer PROGRAM]\n");
    return 1;
}
