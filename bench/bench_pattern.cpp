// Pairs with matching options against perl -pi and sd: a regular expression with a group,
// and exact keywords ignoring case, on one generated page.
//
//   bench_pattern [--dir FOLDER] [--size MB] [--repeats N]
//
// Each round runs the program's worker (read, decide the charset, the pairs, write beside,
// sync, rename; in a child process), perl -pi and, for the expression, sd, one after the
// other on fresh copies of the same page; all must give the same bytes. Figures are the
// medians of the rounds' times and of the rounds' ratios. sd (Debian's package "sd") is
// only the benchmark's need; without it its column says so.
#include "rewrite/document.h"
#include "stats.h"
#include "textgen.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iterator>
#include <vector>

namespace {

// Times each replacement case in a child copy of this program, in perl and, where the case has
// arguments for it, in sd, then checks that the results are byte for byte equal. main writes one
// source page, and both timing functions copy it over the same work file before they start a
// process, so no run sees another's output. The worker's first output is the reference for the
// case. Parent and child share nothing but the command line: the child gets an index into cases()
// and answers with seconds on standard output.
const char *const kWorkerSwitch = "--worker";

// A link to the old host with one group, written so Perl, PCRE2 and sd's Rust syntax agree.
const char kLinkPattern[] = "href=\"http://old\\.example\\.com/([a-z0-9/]+)\\.html\"";
// The slash after $1 ends the group number. A link path news/a2019.html has news/a2019 as its
// group and comes out as news/a2019/.
const char kLinkReplacement[] = "href=\"https://example.com/$1/\"";

// Exact keywords that a page writes in any case.
const char *const kCaseless[][2] = {
    {"old-qinglan.cn", "qinglan.cn"},
    {"copyright", "版权"},
    {"webmaster", "站长"},
    {"contact us", "联系我们"},
    {"powered by oldcms", "本站"},
    {"all rights reserved", "保留所有权利"},
    {"e-mail:", "邮箱："},
    {"tel:", "电话："},
    {"home page", "首页"},
    {"site map", "网站地图"},
};

// pairs and flags run in parallel, one flag for each pair. The perl and sd arguments must express
// the same replacement as the pairs, or the byte comparison in main fails.
struct Case
{
    QString name;
    PairList pairs;
    PairFlags flags;
    QStringList perl; // arguments before the file
    QStringList sd;   // empty: sd cannot say it in one run
};

// The position in this list is the case's identity: timeWorker passes it as a number and runWorker
// looks it up in a list built afresh, so the order must not depend on anything that differs
// between the two processes.
QVector<Case> cases()
{
    QVector<Case> all;
    // Braces delimit the perl substitution because the pattern is full of slashes; a brace in the
    // pattern would need care. The two-argument arg() fills both places in one pass, so the
    // inserted pattern is not searched for place markers.
    Case regex{QStringLiteral("regex, one group"),
               {qMakePair(QString::fromUtf8(kLinkPattern), QString::fromUtf8(kLinkReplacement))},
               {PairFlag::Regex},
               {QStringLiteral("-pi"), QStringLiteral("-e"),
                QStringLiteral("s{%1}{%2}g")
                    .arg(QString::fromUtf8(kLinkPattern), QString::fromUtf8(kLinkReplacement))},
               {QString::fromUtf8(kLinkPattern), QString::fromUtf8(kLinkReplacement)}};
    all << regex;
    Case caseless{QStringLiteral("ignore case, 10 keys"), {}, {}, {}, {}};
    QByteArray script;
    for (const auto &pair : kCaseless) {
        caseless.pairs << qMakePair(QString::fromUtf8(pair[0]), QString::fromUtf8(pair[1]));
        caseless.flags << PairFlag::IgnoreCase;
        QByteArray key;
        // Gives each character that is not a letter or digit a backslash, so that "e-mail:"
        // becomes e\-mail\: and a dot matches just a dot. The cast to uchar keeps the argument in
        // the range isalnum accepts.
        for (const char c : QByteArray(pair[0])) {
            if (!std::isalnum(uchar(c)))
                key += '\\';
            key += c;
        }
        // The replacement goes in unescaped, so a new one must not hold a slash, $, @ or
        // backslash. Perl runs the ten substitutions in order on each line, each on the text the
        // previous one left.
        script += "s/" + key + "/" + pair[1] + "/gi;";
    }
    caseless.perl
        = QStringList{QStringLiteral("-pi"), QStringLiteral("-e"), QString::fromUtf8(script)};
    all << caseless;
    // The first key alone, which sd can do in one run through its inline (?i) switch. The key is
    // spelled out by hand in both tools' arguments and has to change together with the first entry
    // of kCaseless.
    Case single{QStringLiteral("ignore case, 1 key"),
                {caseless.pairs.first()},
                {PairFlag::IgnoreCase},
                {QStringLiteral("-pi"), QStringLiteral("-e"),
                 QStringLiteral("s/old\\-qinglan\\.cn/qinglan.cn/gi")},
                {QStringLiteral("(?i)old-qinglan\\.cn"), QStringLiteral("qinglan.cn")}};
    all << single;
    return all;
}

// Markup with a link to the old host on about one line in ten and the caseless keywords
// planted in random case.
QByteArray generatePage(qint64 bytes)
{
    // The fixed seed repeats the same sequence of draws, so runs of the same size are comparable.
    QRandomGenerator random(20261216);
    QByteArray doc = "<!DOCTYPE html>\n<html>\n<head><meta charset=\"utf-8\"></head>\n<body>\n";
    auto word = [&] { return randomWord(random); };
    auto chinese = [&] { return randomChinese(random); };
    // Lines are added whole, so the page ends a little above the requested size.
    while (doc.size() < bytes) {
        QByteArray line;
        switch (random.bounded(4)) {
        case 0:
            line = "<div class=\"" + word() + "\"><p>" + chinese() + " " + word() + "</p></div>";
            break;
        case 1:
            line = "<a href=\"/" + word() + "/" + word() + ".html\">" + chinese() + "</a>";
            break;
        case 2:
            line = "<li><span>" + word() + " " + word() + "</span> " + chinese() + "</li>";
            break;
        default:
            line = "    <p>" + chinese() + chinese() + "</p>";
            break;
        }
        if (random.bounded(10) == 0)
            line += "<a href=\"http://old.example.com/" + word() + "/" + word() + "2019.html\">"
                    + chinese() + "</a>";
        // This draw is independent of the one for the link, so a line can carry both, one of them,
        // or neither.
        if (random.bounded(10) == 0) {
            QByteArray key = kCaseless[random.bounded(int(std::size(kCaseless)))][0];
            for (char &c : key)
                if (random.bounded(2))
                    c = char(std::toupper(uchar(c)));
            line += " " + key + " ";
        }
        doc += line + '\n';
    }
    return doc + "</body>\n</html>\n";
}

// Child: the run's per-document step on one page, as one worker does it.
int runWorker(const QString &path, int which)
{
    // Copied out of the temporary list, and before the clock starts, so building the cases is not
    // counted.
    const Case c = cases().at(which);
    QElapsedTimer timer;
    timer.start();
    DocumentRewriter rewriter;
    std::vector<StagedDocument> batch(1);
    // Staging and committing are separate steps: the commit runs only if staging reports
    // Rewritten, and the outcome is then read again from the batch entry, because the commit has
    // the last word.
    DocumentOutcome outcome = rewriter.stage(path, DocumentRewriter::documentKey(path), c.pairs,
                                             &batch[0], QByteArray(), c.flags);
    if (outcome == DocumentOutcome::Rewritten) {
        commitBatch(batch);
        outcome = batch[0].outcome;
    }
    // The one number timeWorker parses. It leaves out process start, which timeTool's figure for
    // perl and sd includes.
    std::printf("%.6f\n", timer.nsecsElapsed() / 1e9);
    return outcome == DocumentOutcome::Rewritten ? 0 : 1;
}

// QFile::copy refuses to overwrite, so the previous round's file has to go first. A failed remove
// shows up as a failed copy.
bool freshCopy(const QString &from, const QString &to)
{
    QFile::remove(to);
    return QFile::copy(from, to);
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns the child's own figure in seconds, or -1 on failure. Only standard error is forwarded,
// since standard output carries the figure.
double timeWorker(const QString &source, const QString &work, int which)
{
    if (!freshCopy(source, work))
        return -1;
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QString::fromLatin1(kWorkerSwitch), work, QString::number(which)});
    if (!child.waitForFinished(-1) || child.exitCode() != 0)
        return -1;
    return child.readAllStandardOutput().trimmed().toDouble();
}

// The clock starts after the copy and covers the tool's start, work and exit. Returns -1 if the
// tool did not start, crashed or gave a nonzero exit code.
double timeTool(const QString &source, const QString &work, const QString &program,
                const QStringList &arguments)
{
    if (!freshCopy(source, work))
        return -1;
    QProcess tool;
    tool.setProcessChannelMode(QProcess::ForwardedChannels);
    QElapsedTimer timer;
    timer.start();
    tool.start(program, arguments + QStringList{work});
    if (!tool.waitForFinished(-1) || tool.exitStatus() != QProcess::NormalExit
        || tool.exitCode() != 0)
        return -1;
    return timer.nsecsElapsed() / 1e9;
}

// Takes its argument by value because it sorts it. An even count gives the mean of the middle two:
// 4, 1, 3, 2 gives 2.5.
double medianOf(std::vector<double> values)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Must come before the option loop, or the child would start a benchmark of its own.
    if (args.size() == 4 && args.at(1) == QLatin1String(kWorkerSwitch))
        return runWorker(args.at(2), args.at(3).toInt());

    QString folder = QDir::tempPath();
    int megabytes = 10;
    int repeats = 7;
    for (int i = 1; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--dir") && i + 1 < args.size())
            folder = args.at(++i);
        else if (args.at(i) == QLatin1String("--size") && i + 1 < args.size())
            megabytes = args.at(++i).toInt();
        else if (args.at(i) == QLatin1String("--repeats") && i + 1 < args.size())
            repeats = args.at(++i).toInt();
    }
    QTemporaryDir dir(folder + QStringLiteral("/bench_pattern-XXXXXX"));
    const QString source = dir.filePath(QStringLiteral("source.html"));
    const QString work = dir.filePath(QStringLiteral("work.html"));
    {
        // The inner scope closes the file, which flushes it before its size is read and copies are
        // made.
        QFile file(source);
        if (!dir.isValid() || !file.open(QIODevice::WriteOnly)
            || file.write(generatePage(qint64(megabytes) * 1000 * 1000)) < 0) {
            std::fprintf(stderr, "cannot write a page in %s\n", qPrintable(folder));
            return 2;
        }
    }
    const double mb = QFileInfo(source).size() / 1e6;
    const QString sd = QStandardPaths::findExecutable(QStringLiteral("sd"));

    QTextStream out(stdout);
    out << QString::asprintf("page %.1f MB; median of %d rounds; sd %s\n", mb, repeats,
                             sd.isEmpty() ? "not installed" : "installed");
    out << "case                    worker MB/s  perl MB/s  sd MB/s  worker/perl  worker/sd  "
           "same output\n";
    out.flush();
    bool allSame = true;
    const QVector<Case> all = cases();
    for (int which = 0; which < all.size(); ++which) {
        const Case &c = all.at(which);
        const bool withSd = !sd.isEmpty() && !c.sd.isEmpty();
        std::vector<double> worker, perl, sdTimes, perlRatio, sdRatio;
        QByteArray expected;
        bool same = true;
        for (int r = 0; r < repeats; ++r) {
            // The worker goes first in a round, and its output is read before perl's fresh copy
            // replaces the work file.
            const double w = timeWorker(source, work, which);
            if (r == 0)
                expected = contents(work);
            else
                same = same && contents(work) == expected;
            const double p = timeTool(source, work, QStringLiteral("perl"), c.perl);
            same = same && contents(work) == expected;
            // Stays 0 when sd is skipped, so the failure test below does not take the gap for a
            // failed run.
            double s = 0;
            if (withSd) {
                s = timeTool(source, work, sd, c.sd);
                same = same && contents(work) == expected;
            }
            if (w < 0 || p < 0 || s < 0) {
                std::fprintf(stderr, "a run failed: %s\n", qPrintable(c.name));
                return 1;
            }
            worker.push_back(w);
            perl.push_back(p);
            // Ratios are taken within a round, where both runs met similar conditions. With perl
            // at 0.50 s and the worker at 0.25 s this is 2, so above 1 the worker is faster.
            perlRatio.push_back(p / w);
            if (withSd) {
                sdTimes.push_back(s);
                sdRatio.push_back(s / w);
            }
        }
        // Equal outputs prove little if nobody changed the page, so a result identical to the
        // source counts as a failure.
        same = same && expected != contents(source);
        allSame = allSame && same;
        out << QString::asprintf(
            "%-22s  %11.0f  %9.0f  %7s  %11.2f  %9s  %s\n", qPrintable(c.name),
            mb / medianOf(worker), mb / medianOf(perl),
            withSd ? qPrintable(QString::number(mb / medianOf(sdTimes), 'f', 0)) : "-",
            medianOf(perlRatio),
            withSd ? qPrintable(QString::number(medianOf(sdRatio), 'f', 2)) : "-",
            same ? "yes" : "NO");
        out.flush();
    }
    // Exit code 1 means differing output or a failed run; 2 means the page could not be written.
    return allSame ? 0 : 1;
}
