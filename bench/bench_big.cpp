// One big page through the command line, side by side with perl -pi: time and peak memory.
//
//   bench_big [--mb N] [--pairs rare|common] [--rounds R] [--dir DIR] [--program PATH]
//
// The page (N MB of Chinese HTML lines, LF ends, no byte-order mark, fixed seed) and its
// copies live in DIR (default /tmp); nothing is kept. --pairs rare: one pair whose keyword
// occurs once near the end; common: 20 pairs that each match on most lines. Each round
// copies the page afresh for both tools, runs them in alternating order, checks that their
// outputs are byte-identical, and takes wall time and peak memory (the child's maxrss, as
// /usr/bin/time -f %M gives it). The summary gives medians, the ratio ours / perl and the
// processor times (which a disk shared with other work disturbs less).
#include "stats.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Run
{
    double seconds = 0;
    double processor = 0; // user and system seconds
    long peakKb = 0;
    bool ok = false;
};

// Runs argv with HOME set to home (the journal goes there), output discarded.
Run runChild(const QStringList &args, const QByteArray &home)
{
    Run run;
    QElapsedTimer timer;
    timer.start();
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<QByteArray> bytes;
        for (const QString &arg : args)
            bytes.push_back(arg.toLocal8Bit());
        std::vector<char *> argv;
        for (QByteArray &arg : bytes)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        ::setenv("HOME", home.constData(), 1);
        ::setenv("XDG_DATA_HOME", (home + "/data").constData(), 1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage;
    ::wait4(pid, &status, 0, &usage);
    run.seconds = timer.nsecsElapsed() / 1e9;
    run.peakKb = usage.ru_maxrss;
    run.processor = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec
                    + usage.ru_stime.tv_usec / 1e6;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

bool copyFile(const QString &from, const QString &to)
{
    QFile::remove(to);
    const int in = ::open(QFile::encodeName(from).constData(), O_RDONLY);
    const int out = ::open(QFile::encodeName(to).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    struct stat info;
    bool ok = in >= 0 && out >= 0 && ::fstat(in, &info) == 0;
    for (off_t left = ok ? info.st_size : 0; ok && left > 0;) {
        const ssize_t n = ::sendfile(out, in, nullptr, size_t(left));
        ok = n > 0;
        left -= n;
    }
    ::close(in);
    ::close(out);
    return ok;
}

bool sameFiles(const QString &a, const QString &b)
{
    QFile x(a);
    QFile y(b);
    if (!x.open(QIODevice::ReadOnly) || !y.open(QIODevice::ReadOnly) || x.size() != y.size())
        return false;
    while (!x.atEnd()) {
        if (x.read(1 << 20) != y.read(1 << 20))
            return false;
    }
    return true;
}

const char *const kWords[]
    = {"青岚", "网站", "产品", "新闻", "联系我们", "首页", "关于", "服务", "客户", "技术",
       "支持", "下载", "中心", "公司", "简介",     "地址", "电话", "邮箱", "版权", "所有"};

// Lines of markup and Chinese text until size bytes; the rare keyword once near the end.
bool writePage(const QString &path, qint64 size, const QByteArray &rare)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QRandomGenerator random(23);
    QByteArray block;
    qint64 written = 0;
    bool rarePut = false;
    while (written < size) {
        QByteArray line = "<p class=\"item\">";
        for (int w = 0; w < 8; ++w) {
            line += kWords[random.bounded(20)];
            line += ' ';
            line += QByteArray::number(random.bounded(100000));
            line += ' ';
        }
        line += "</p>\n";
        if (!rarePut && written > size - size / 10) {
            line = "<p>" + rare + "</p>\n" + line;
            rarePut = true;
        }
        block += line;
        if (block.size() > (1 << 20)) {
            if (file.write(block) != block.size())
                return false;
            written += block.size();
            block.clear();
        }
    }
    return file.write(block) == block.size();
}

} // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each round as it ends
    qint64 mb = 200;
    QString mode = "rare";
    int rounds = 5;
    QString base = "/tmp";
    QString program = QString::fromLocal8Bit(argv[0]);
    program = program.left(program.lastIndexOf('/') + 1) + "../qinglan-html-replace";
    for (int i = 1; i + 1 < argc; i += 2) {
        const QByteArray arg = argv[i];
        if (arg == "--mb")
            mb = atoll(argv[i + 1]);
        else if (arg == "--pairs")
            mode = argv[i + 1];
        else if (arg == "--rounds")
            rounds = atoi(argv[i + 1]);
        else if (arg == "--dir")
            base = argv[i + 1];
        else if (arg == "--program")
            program = argv[i + 1];
    }
    QTemporaryDir dir(base + "/bench_big-XXXXXX");
    const QString page = dir.filePath("page.html");
    const QString ours = dir.filePath("ours.html");
    const QString theirs = dir.filePath("perl.html");
    const QString pairFile = dir.filePath("pairs.txt");
    const QByteArray home = QFile::encodeName(dir.filePath("home"));
    QDir().mkpath(dir.filePath("home"));

    const QByteArray rare = "青岚旧址-7c1f";
    QByteArray pairsText;
    QByteArray perl;
    if (mode == "rare") {
        pairsText = rare + "\t青岚新址\n";
        perl = "s/\\Q" + rare + "\\E/青岚新址/g;";
    } else {
        for (int k = 0; k < 20; ++k) {
            const QByteArray with = "词" + QByteArray::number(k);
            pairsText += QByteArray(kWords[k]) + '\t' + with + '\n';
            perl += "s/\\Q" + QByteArray(kWords[k]) + "\\E/" + with + "/g;";
        }
    }
    QFile pairs(pairFile);
    if (!pairs.open(QIODevice::WriteOnly) || pairs.write(pairsText) != pairsText.size())
        return 1;
    pairs.close();
    if (!writePage(page, mb << 20, rare)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(page));
        return 1;
    }

    std::vector<double> ourTimes, perlTimes, ratios;
    std::vector<double> ourPeaks, perlPeaks;
    std::vector<double> ourProcessor, perlProcessor;
    for (int round = 0; round < rounds; ++round) {
        if (!copyFile(page, ours) || !copyFile(page, theirs))
            return 1;
        QDir(dir.filePath("home/data")).removeRecursively(); // last round's journal
        Run a, b;
        const QStringList ourArgs{program, "--pairs", pairFile, ours};
        const QStringList perlArgs{"perl", "-pi", "-e", QString::fromUtf8(perl), theirs};
        if (round % 2 == 0) {
            a = runChild(ourArgs, home);
            b = runChild(perlArgs, home);
        } else {
            b = runChild(perlArgs, home);
            a = runChild(ourArgs, home);
        }
        if (!a.ok || !b.ok || !sameFiles(ours, theirs)) {
            std::fprintf(stderr, "round %d: %s\n", round,
                         !a.ok   ? "ours failed"
                         : !b.ok ? "perl failed"
                                 : "outputs differ");
            return 1;
        }
        ourTimes.push_back(a.seconds);
        perlTimes.push_back(b.seconds);
        ratios.push_back(a.seconds / b.seconds);
        ourProcessor.push_back(a.processor);
        perlProcessor.push_back(b.processor);
        ourPeaks.push_back(a.peakKb / 1024.0);
        perlPeaks.push_back(b.peakKb / 1024.0);
        std::printf("round %d: ours %.3f s %.0f MB, perl %.3f s %.0f MB\n", round, a.seconds,
                    a.peakKb / 1024.0, b.seconds, b.peakKb / 1024.0);
    }
    std::printf("%lld MB page, %s pairs, %d rounds (medians): ours %.3f s peak %.0f MB; "
                "perl -pi %.3f s peak %.0f MB; ours/perl %.2f (speed %.2fx); processor time "
                "%.3f s against %.3f s\n",
                mb, qPrintable(mode), rounds, median(ourTimes), median(ourPeaks), median(perlTimes),
                median(perlPeaks), median(ratios), 1 / median(ratios), median(ourProcessor),
                median(perlProcessor));
    return 0;
}
