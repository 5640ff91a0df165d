// The start button's worker against sed -i and perl -pi: speed and peak memory per document.
//
//   bench_rep [--dir FOLDER] [--sizes 1,10,100] [--portable] [--repeats N] [--pages rare,common]
//   bench_rep --paths [--sizes 10]
//
// Two pages: "rare", markup whose keywords occur now and then (short and long keyword
// lists), and "common", markup whose keywords start with bytes found everywhere and match
// on every line. --portable times the worker's steps with the C library's search and the
// plain UTF-8 check instead of the vector loops.
// Each worker run happens in a child process of this program so that its peak memory is its
// own. Every tool works on a fresh copy of the same generated document and must produce the
// same bytes as the worker. Times are medians.
//
// --paths times, in this process, the engine alone on each vector path and chunk size, and
// the UTF-8 check on each path, on both pages.
#include "rewrite/rep.h"
#include "stats.h"
#include "text/engine.h"
#include "text/lineends.h"
#include "text/readbuffer.h"
#include "text/utf8.h"
#include "textgen.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Measures the document worker against perl and sed, or, with --paths, the search engine and the
// UTF-8 check alone in memory. In the first mode main writes a generated page, then for each
// keyword list runs a child copy of this program, perl and sed on fresh copies, and compares the
// bytes they leave. The child reports its time and memory as one line of text that timeWorker
// splits by position. Parent and child agree on the keywords through a list name that pairsFor
// resolves, so the pairs themselves never cross the command line.
const char *const kWorkerSwitch = "--worker";

// Short keys, mostly two to four characters. The rare page plants them through generateDocument,
// so an edit here changes that page as well as the search. perl and sed apply the pairs in list
// order, each to the text left by the one before.
PairList shortPairs()
{
    // Uppercase letters, digits and these words never occur in the generated text on their
    // own: every match is one the generator planted.
    const char *const pairs[][2] = {
        {"Zq", "zq"},
        {"Qx9", "qx"},
        {"Wj", "WJJ"},
        {"Kv4", "kv4"},
        {"ZZ", "Y"},
        {"Qq7", "qq-7"},
        {"JX", "jx"},
        {"Vw2", "V-w2"},
        {"旧版", "新版"},
        {"站长", "管理员"},
        {"备案号", "ICP"},
        {"版权所有", "©"},
        {"客服", "客户服务"},
        {"热线", "电话"},
        {"首页", "主页"},
        {"联系我们", "联系"},
        {"XQ", "xq"},
        {"KZ3", "kz"},
        {"友情链接", "合作伙伴"},
        {"Wq", "wq"},
    };
    PairList list;
    for (const auto &pair : pairs)
        list.append(qMakePair(QString::fromUtf8(pair[0]), QString::fromUtf8(pair[1])));
    return list;
}

// Long keys, many of them markup with quotes, slashes and dots, which puts the escaping for perl
// and sed to the test. The script tag has an empty replacement, so its matches are deleted.
PairList longPairs()
{
    const char *const pairs[][2] = {
        {"<div class=\"Footer-Links\">", "<nav class=\"footer\">"},
        {"Copyright 2019 Example Corp. All rights reserved",
         "Copyright 2024 Example Corp. All rights reserved"},
        {"本网站所有内容均为原创，转载请注明出处", "本站内容版权归原作者所有"},
        {"<script src=\"/js/Old-Analytics.js\"></script>", ""},
        {"<meta name=\"Keywords\" content=\"旧关键词\">",
         "<meta name=\"keywords\" content=\"新\">"},
        {"http://www.Example.com/Index.html", "https://www.example.com/"},
        {"<span class=\"Hot-Line\">400-800-1234</span>", "<span class=\"hotline\">400-1</span>"},
        {"欢迎光临本公司官方网站，我们竭诚为您服务", "欢迎访问"},
        {"<link rel=\"stylesheet\" href=\"/css/Old.css\">",
         "<link rel=\"stylesheet\" href=\"/n.css\">"},
        {"Powered by OldCMS Version 3.2.1", "Powered by NewCMS"},
        {"<img src=\"/Images/Logo-Old.png\" alt=\"公司标志\">",
         "<img src=\"/logo.svg\" alt=\"标志\">"},
        {"京ICP备12345678号-1 京公网安备11010502030000号", "京ICP备87654321号"},
        {"<a href=\"/About/Index.html\">关于我们</a>", "<a href=\"/about/\">关于</a>"},
        {"Tel: 010-12345678 Fax: 010-87654321", "Tel: 010-11111111"},
        {"<!-- Begin Old Tracking Code -->", "<!-- tracking -->"},
        {"地址：北京市朝阳区某某路一号院二号楼", "地址：北京市海淀区某某路三号"},
        {"<table width=\"100%\" border=\"0\" Cellspacing=\"0\">", "<table class=\"grid\">"},
        {"Last Updated On 2018-06-30 By Webmaster", "Updated 2024"},
        {"<h2 class=\"Section-Title\">新闻中心</h2>", "<h2 class=\"title\">新闻动态</h2>"},
        {"E-mail: Service@Example.com", "E-mail: help@example.com"},
    };
    PairList list;
    for (const auto &pair : pairs)
        list.append(qMakePair(QString::fromUtf8(pair[0]), QString::fromUtf8(pair[1])));
    return list;
}

// Keys for the common page. They must stay in step with the fixed text in generateCommonDocument,
// which spells out k0 to k9, zq, old, menu, more and others to get its matches.
PairList commonPairs()
{
    const char *const pairs[][2] = {
        {"k0", "x0"},     {"k1", "x1"},     {"k2", "x2"},   {"k3", "x3"},    {"k4", "x4"},
        {"k5", "x5"},     {"k6", "x6"},     {"k7", "x7"},   {"k8", "x8"},    {"k9", "x9"},
        {"zq", "qz"},     {"xw", "wx"},     {"ab", "ba"},   {"cd", "dc"},    {"ef", "fe"},
        {"首页", "主页"}, {"下载", "获取"}, {"old", "new"}, {"menu", "nav"}, {"more", "less"},
    };
    PairList list;
    for (const auto &pair : pairs)
        list.append(qMakePair(QString::fromUtf8(pair[0]), QString::fromUtf8(pair[1])));
    return list;
}

// Turns the list name into pairs, in the parent for perl and sed and in the child for the worker.
// An unknown name falls back to the short list.
PairList pairsFor(const QString &kind)
{
    if (kind == QLatin1String("long"))
        return longPairs();
    if (kind == QLatin1String("common"))
        return commonPairs();
    return shortPairs();
}

// Markup whose keywords start with bytes that are everywhere in HTML ('<', 'a', 'c', 'e',
// 'm', 'o') and match on every line: links to an old host, menus, downloads.
QByteArray generateCommonDocument(qint64 bytes)
{
    // A fixed seed, so that runs of the same size draw the same sequence.
    QRandomGenerator random(20241216);
    // A few of these hold a keyword: "ab", "ef", "xw".
    const char *const words[]
        = {"about", "title", "home",  "effect", "list",   "view",  "user",   "date",
           "item",  "text",  "page",  "link",   "light",  "style", "sort",   "panel",
           "icon",  "form",  "xwing", "back",   "index",  "news",  "首页图", "新闻",
           "文章",  "列表",  "联系",  "服务",   "static", "event", "coded",  "button"};
    const int wordCount = int(sizeof words / sizeof *words);
    QByteArray doc;
    // The extra 512 bytes leave room for the line that crosses the limit and for the closing tags,
    // so the buffer need not grow at the end.
    doc.reserve(int(bytes + 512));
    doc += "<!DOCTYPE html>\n<html>\n<head><meta charset=\"utf-8\"><title>首页</title></head>\n"
           "<body>\n";
    // Joins count random words with single spaces.
    auto text = [&](int count) {
        QByteArray t;
        for (int i = 0; i < count; ++i) {
            if (i)
                t += ' ';
            t += words[random.bounded(wordCount)];
        }
        return t;
    };
    while (doc.size() < bytes) {
        const QByteArray number = QByteArray::number(random.bounded(1000));
        const QByteArray key = "k" + QByteArray::number(random.bounded(10));
        QByteArray line;
        // Each branch writes at least one keyword outright, so a match on the line does not depend
        // on the random words. With key k3, the first branch gives class ck3, which turns into
        // cx3, next to matches for old, 首页, menu, more and 下载.
        switch (random.bounded(5)) {
        case 0:
            line = "<div class=\"c" + key + "\"><a href=\"https://old.example.com/首页/" + number
                   + ".html\">menu</a> more text 下载 " + text(3) + "</div>";
            break;
        case 1:
            line = "<li><a href=\"/" + key + "/" + number + ".html\" title=\"" + text(2) + "\">"
                   + text(2) + "</a></li>";
            break;
        case 2:
            line = "<p class=\"" + text(1) + "\">" + text(6) + " 下载 " + key + "</p>";
            break;
        case 3:
            line = "<span class=\"" + text(1) + "\">" + text(4) + " zq-" + number + "</span>";
            break;
        default:
            line = "<td><span>" + text(2) + "</span></td><td><a href=\"http://old.example.com/"
                   + number + "\">" + text(2) + "</a></td>";
            break;
        }
        doc += line;
        doc += '\n';
    }
    doc += "</body>\n</html>\n";
    return doc;
}

// An HTML-like page: lowercase markup, English words and Chinese text on lines of 60 to
// 200 bytes, with the keywords of both pair lists planted now and then.
QByteArray generateDocument(qint64 bytes)
{
    QRandomGenerator random(20240611);
    // Both lists are planted in the one page, so the short and the long run read the same document
    // and each finds its own keys in it.
    const PairList planted = shortPairs() + longPairs();
    QByteArray doc;
    doc.reserve(int(bytes + 512));
    doc += "<!DOCTYPE html>\n<html>\n<head><meta charset=\"utf-8\"><title>页面</title></head>\n"
           "<body>\n";
    auto word = [&] { return randomWord(random); };
    auto chinese = [&] { return randomChinese(random); };
    while (doc.size() < bytes) {
        QByteArray line;
        switch (random.bounded(5)) {
        case 0:
            line = "<div class=\"" + word() + "\"><p>" + chinese() + " " + word() + " " + word()
                   + chinese() + "</p></div>";
            break;
        case 1:
            line = "<a href=\"/" + word() + "/" + word() + ".html\" title=\"" + chinese() + "\">"
                   + chinese() + "</a>";
            break;
        case 2:
            line = "<li><span class=\"" + word() + "\">" + word() + " " + word() + " " + word()
                   + "</span> " + chinese() + "</li>";
            break;
        case 3:
            line = "    <p>" + chinese() + chinese() + chinese() + "</p>";
            break;
        default:
            line = "<td>" + word() + "</td><td>" + chinese() + "</td><td>" + word() + " " + word()
                   + "</td>";
            break;
        }
        // About twenty plants per keyword and megabyte.
        if (random.bounded(100) < 9) {
            const QByteArray key = planted.at(int(random.bounded(planted.size()))).first.toUtf8();
            // A random byte offset may fall inside a multibyte character, so it moves right past
            // continuation bytes, which have the top bits 10. For a three-byte character at offset
            // 10, offsets 11 and 12 both move to 13. Splitting a character would make the page
            // invalid UTF-8, which rewritePortably refuses. At the line's end the key is simply
            // appended.
            int at = int(random.bounded(line.size()));
            while (at < line.size() && (uchar(line.at(at)) & 0xC0) == 0x80)
                ++at; // not inside a character
            line = line.left(at) + key + line.mid(at);
        }
        doc += line;
        doc += '\n';
    }
    doc += "</body>\n</html>\n";
    return doc;
}

// Keywords are matched literally: every ASCII character that is not a letter or a digit
// gets a backslash, which both tools read as the character itself.
QByteArray perlLiteral(const QString &text)
{
    QByteArray out;
    for (char c : text.toUtf8()) {
        const uchar u = uchar(c);
        // The test for ASCII comes first, so bytes of Chinese text pass through untouched and
        // isalnum is not asked about them. The slash is escaped too, which matters because it
        // delimits the substitution: "</a>" becomes \<\/a\>. Escaped $ and @ are not expanded as
        // variables.
        if (u < 0x80 && !std::isalnum(u) && c != '_')
            out += '\\';
        out += c;
    }
    return out;
}

// Reads one figure in kilobytes from the process's status file, for example 30000 from "VmHWM:
// 30000 kB". Returns -1 if the file cannot be opened or has no such field.
qint64 statusKb(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // The colon makes the whole field name match, not just the beginning of a longer one.
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Hands the engine's output to the new file, as the worker does.
class FileSink : public Replace::Sink
{
public:
    // Keeps a reference only, so the file must outlive the sink.
    explicit FileSink(QSaveFile &out)
        : out(out)
    {}
    // A partial write counts as a failure, which the engine learns from the return value.
    bool take(const char *data, qsizetype size) override { return out.write(data, size) == size; }

private:
    QSaveFile &out;
};

// The worker's steps for a UTF-8 locale, with the portable search and check.
bool rewritePortably(const QString &path, const PairList &pairs)
{
    // The whole document is held in memory and the descriptor is closed before the same path is
    // replaced.
    Replace::ReadBuffer bytes;
    {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        struct stat info;
        // The steps depend on each other from left to right: the size is valid only after fstat
        // succeeds, and the buffer must have that size before it is filled.
        const bool read
            = fd >= 0 && ::fstat(fd, &info) == 0 && bytes.resize(info.st_size) && bytes.fill(fd);
        if (fd >= 0)
            ::close(fd);
        if (!read)
            return false;
    }
    // Text that is not valid UTF-8, or that holds a NUL byte, is turned down before an output file
    // is opened.
    if (!Replace::isValidUtf8(bytes.data(), bytes.size(), Replace::Vectors::Portable)
        || std::memchr(bytes.data(), '\0', size_t(bytes.size())))
        return false;
    // The length may change here, so the engine gets the returned size and not bytes.size().
    const qsizetype size = Replace::normaliseLineEnds(bytes.data(), bytes.size());
    // QSaveFile writes to a temporary file and puts it in place on commit. Each return before that
    // leaves the document as it was.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    Replace::Engine engine(pairs, Replace::Vectors::Portable);
    FileSink sink(out);
    // The order matters: commit comes last and is skipped if the run fails or carried() is false,
    // so an incomplete result does not replace the document.
    return engine.run(bytes.data(), size, sink) && engine.carried() && out.commit();
}

// Child: one worker on one document, on a thread of its own as in a run.
int runWorker(const QString &path, const QString &kind, bool portable)
{
    // Built before the baseline is read, so the pair list counts as part of the start and not of
    // the worker's own memory.
    const PairList pairs = pairsFor(kind);
    // VmHWM is the highest resident size the process has reached so far, and it does not fall when
    // memory is freed. The difference between this reading and the one after the run is what the
    // work added to the peak.
    const qint64 baseline = statusKb("VmHWM");
    QElapsedTimer timer;
    timer.start();
    Rep::Outcome outcome = Rep::Outcome::Pending;
    if (portable) {
        // The portable path reports just success or failure, so Unreadable stands here for a
        // failure of any step.
        outcome = rewritePortably(path, pairs) ? Rep::Outcome::Rewritten : Rep::Outcome::Unreadable;
    } else {
        // start and wait put the work on the object's thread and block until it ends, so the time
        // includes starting the thread and the outcome is read after it is done.
        Rep rep(path, pairs);
        rep.start();
        rep.wait();
        outcome = rep.outcome();
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    // Seconds, peak, baseline and outcome. timeWorker takes the first three by position, so a
    // change of order has to be made in both places.
    std::printf("%.6f %lld %lld %d\n", seconds, statusKb("VmHWM"), baseline, int(outcome));
    return outcome == Rep::Outcome::Rewritten ? 0 : 1;
}

// A negative time marks a run that failed, which is also the state before a run. The memory fields
// are filled for the worker and stay 0 for perl and sed.
struct Timing
{
    double seconds = -1;
    qint64 peakKb = 0;
    qint64 baselineKb = 0;
};

// The old file is removed first because QFile::copy does not overwrite.
bool freshCopy(const QString &from, const QString &to)
{
    QFile::remove(to);
    return QFile::copy(from, to);
}

// A file that cannot be opened reads as empty, which then differs from the expected bytes.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Standard output is captured for the figures while errors go through to the terminal. The child
// needs exactly these four arguments, because main recognises a worker by the argument count as
// well as the switch.
Timing timeWorker(const QString &source, const QString &work, const QString &kind, bool portable)
{
    Timing t;
    if (!freshCopy(source, work))
        return t;
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QString::fromLatin1(kWorkerSwitch), work, kind,
                 portable ? QStringLiteral("portable") : QStringLiteral("wide")});
    if (!child.waitForFinished(-1) || child.exitCode() != 0)
        return t;
    const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
    // value() gives an empty field if the line is too short, which then reads as 0 and not as an
    // out-of-range access.
    t.seconds = fields.value(0).toDouble();
    t.peakKb = fields.value(1).toLongLong();
    t.baselineKb = fields.value(2).toLongLong();
    return t;
}

// The time covers the tool's start and exit as well as its work, unlike the worker's, which the
// child takes inside its own process.
Timing timeTool(const QString &source, const QString &work, const QString &program,
                const QStringList &arguments)
{
    Timing t;
    if (!freshCopy(source, work))
        return t;
    QProcess tool;
    tool.setProcessChannelMode(QProcess::ForwardedChannels);
    QElapsedTimer timer;
    timer.start();
    tool.start(program, arguments + QStringList{work});
    if (!tool.waitForFinished(-1) || tool.exitStatus() != QProcess::NormalExit
        || tool.exitCode() != 0)
        return t;
    t.seconds = timer.nsecsElapsed() / 1e9;
    return t;
}

// One -e expression for each pair, in list order, so sed applies them one after the other to each
// line as the perl script does.
QStringList sedArguments(const PairList &pairs)
{
    QStringList args{QStringLiteral("-i")};
    for (const auto &pair : pairs)
        args << QStringLiteral("-e") << QString::fromUtf8(sedExpression(pair.first, pair.second));
    return args;
}

// Builds a single script; the pairs k0 to x0 and k1 to x1 give s/k0/x0/g;s/k1/x1/g; as its start.
QStringList perlArguments(const PairList &pairs)
{
    QByteArray script;
    for (const auto &pair : pairs)
        script += "s/" + perlLiteral(pair.first) + "/" + perlLiteral(pair.second) + "/g;";
    return {QStringLiteral("-pi"), QStringLiteral("-e"), QString::fromUtf8(script)};
}

// Returns the median time, or -1 as soon as one run failed. Over the runs it also keeps the
// highest peak and the lowest baseline, so the growth printed later is the widest gap: peaks of
// 30000 and 31000 with baselines of 9000 and 8800 give 22200 KB. The pointers may be null, as for
// perl and sed. It needs at least one run, which the choice of repeats in main ensures.
double median(const QVector<Timing> &runs, qint64 *peakKb, qint64 *baselineKb)
{
    std::vector<double> seconds;
    for (const Timing &t : runs) {
        if (t.seconds < 0)
            return -1;
        seconds.push_back(t.seconds);
        if (peakKb)
            *peakKb = std::max(*peakKb, t.peakKb);
        // Zero means no baseline has been stored yet, so the first run's value is taken whatever
        // it is.
        if (baselineKb && (*baselineKb == 0 || t.baselineKb < *baselineKb))
            *baselineKb = t.baselineKb;
    }
    std::sort(seconds.begin(), seconds.end());
    const size_t n = seconds.size();
    return n % 2 ? seconds[n / 2] : (seconds[n / 2 - 1] + seconds[n / 2]) / 2;
}

// Discards the output so that --paths times the engine without file writes. It adds up the sizes
// and reads one byte of each piece.
class NullSink : public Replace::Sink
{
public:
    bool take(const char *data, qsizetype size) override
    {
        total += size;
        // An empty piece has no last byte, so the earlier one is kept.
        last = size ? data[size - 1] : last;
        return true;
    }
    qint64 total = 0;
    char last = 0;
};

// Runs the work repeats times, at least once, and returns the middle time. For an even count this
// is the upper of the two middle values, not their mean as in median(): of four runs it returns
// the third fastest.
template<typename Work>
double medianSeconds(int repeats, Work work)
{
    std::vector<double> seconds;
    for (int r = 0; r < repeats; ++r) {
        QElapsedTimer timer;
        timer.start();
        work();
        seconds.push_back(timer.nsecsElapsed() / 1e9);
    }
    std::sort(seconds.begin(), seconds.end());
    return seconds[seconds.size() / 2];
}

// The engine alone, in memory, on each vector path and chunk size; and the UTF-8 check.
int timePaths(const QList<int> &sizes, const QStringList &pages, int repeats)
{
    QTextStream out(stdout);
    // The vector path to request from the engine, with the name printed for it.
    const struct
    {
        Replace::Vectors vectors;
        const char *name;
    } paths[] = {{Replace::Vectors::Avx2, "AVX2"},
                 {Replace::Vectors::Sse2, "SSE2"},
                 {Replace::Vectors::Portable, "memchr/memmem"}};
    out << "engine alone, in memory, median of " << repeats << "; MB = 10^6 bytes\n";
    out << "size  page    keys    path            chunk KB   engine MB/s   matches\n";
    for (int megabytes : sizes) {
        const qint64 bytes = qint64(megabytes) * 1000 * 1000;
        for (const QString &page : pages) {
            // The page is generated once for each size and page kind and then shared by the rows
            // below, outside the timed part.
            const QByteArray doc = page == QLatin1String("rare") ? generateDocument(bytes)
                                                                 : generateCommonDocument(bytes);
            const QStringList kinds
                = page == QLatin1String("rare")
                      ? QStringList{QStringLiteral("short"), QStringLiteral("long")}
                      : QStringList{QStringLiteral("common")};
            for (const QString &kind : kinds) {
                for (const auto &path : paths) {
                    for (const qsizetype chunkKb : {32, 64, 128, 256, 1024}) {
                        // Chunk sizes are compared on the AVX2 path alone; the other two run at 64
                        // KB. That makes seven rows for each keyword list: five for AVX2 and one
                        // each for the others.
                        if (path.vectors != Replace::Vectors::Avx2 && chunkKb != 64)
                            continue;
                        // A new engine for each row, built outside the timing, so the figure
                        // leaves out preparing the keywords.
                        Replace::Engine engine(pairsFor(kind), path.vectors);
                        engine.setChunkBytes(chunkKb * 1024);
                        NullSink sink;
                        const double s = medianSeconds(
                            repeats, [&] { engine.run(doc.constData(), doc.size(), sink); });
                        // Adds the engine's separate counts into one figure, which lets rows for
                        // the same page and keywords be checked against each other.
                        qint64 matches = 0;
                        for (qint64 count : engine.counts())
                            matches += count;
                        out << QString::asprintf("%4d  %-6s  %-6s  %-14s  %8lld  %12.0f  %8lld\n",
                                                 megabytes, qPrintable(page), qPrintable(kind),
                                                 path.name, qint64(chunkKb), doc.size() / 1e6 / s,
                                                 matches);
                        out.flush();
                    }
                }
            }
            for (const auto &path : paths) {
                if (path.vectors == Replace::Vectors::Sse2)
                    continue; // no SSE2 check of its own
                // Set by the timed call and printed afterwards, so a page that fails the check is
                // marked in its row and not just timed.
                bool valid = false;
                const double s = medianSeconds(repeats, [&] {
                    valid = Replace::isValidUtf8(doc.constData(), doc.size(), path.vectors);
                });
                out << QString::asprintf(
                    "%4d  %-6s  UTF-8 check, %-14s  %12.0f MB/s%s\n", megabytes, qPrintable(page),
                    path.vectors == Replace::Vectors::Portable ? "plain C++" : path.name,
                    doc.size() / 1e6 / s, valid ? "" : "  NOT VALID");
                out.flush();
            }
        }
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Handled before the options, since the child's arguments would otherwise be read as a request
    // for a benchmark.
    if (args.size() == 5 && args.at(1) == QLatin1String(kWorkerSwitch))
        return runWorker(args.at(2), args.at(3), args.at(4) == QLatin1String("portable"));

    QString folder = QDir::tempPath();
    QList<int> sizes{1, 10, 100};
    QStringList pages{QStringLiteral("rare"), QStringLiteral("common")};
    bool portable = false;
    bool paths = false;
    // Zero means not given. Each mode then picks its own default: 7 for --paths, and 5 or 3 for
    // the comparison.
    int repeatsWanted = 0;
    for (int i = 1; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--portable")) {
            portable = true;
        } else if (args.at(i) == QLatin1String("--paths")) {
            paths = true;
        } else if (args.at(i) == QLatin1String("--dir") && i + 1 < args.size()) {
            folder = args.at(++i);
        } else if (args.at(i) == QLatin1String("--repeats") && i + 1 < args.size()) {
            repeatsWanted = args.at(++i).toInt();
        } else if (args.at(i) == QLatin1String("--pages") && i + 1 < args.size()) {
            pages = args.at(++i).split(QLatin1Char(','));
        } else if (args.at(i) == QLatin1String("--sizes") && i + 1 < args.size()) {
            // The defaults go first, so the sizes given replace them and are not added to them.
            sizes.clear();
            for (const QString &size : args.at(++i).split(QLatin1Char(',')))
                sizes << size.toInt();
        }
    }
    // Leaves before a temporary folder is made, because this mode works in memory. --dir and
    // --portable have no effect on it.
    if (paths)
        return timePaths(sizes, pages, repeatsWanted > 0 ? repeatsWanted : 7);
    // The folder and what is left in it are removed when main returns, also on the error returns
    // below.
    QTemporaryDir dir(folder + QStringLiteral("/bench_rep-XXXXXX"));
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot create a folder in %s\n", qPrintable(folder));
        return 2;
    }

    QTextStream out(stdout);
    out << "folder " << dir.path() << "; worker " << (portable ? "without" : "with")
        << " vector loops; median of " << (repeatsWanted > 0 ? repeatsWanted : 5)
        << " runs (3 from 100 MB on unless --repeats); MB = 10^6 bytes\n";
    out << "size   page    keys    worker MB/s  peak MB (doc x)  over start (doc x)  perl MB/s"
           "  sed MB/s  worker/perl  worker/sed  same output\n";
    out.flush();
    bool allSame = true;
    for (int megabytes : qAsConst(sizes)) {
        const qint64 bytes = qint64(megabytes) * 1000 * 1000;
        for (const QString &page : qAsConst(pages)) {
            const bool common = page == QLatin1String("common");
            const QString source
                = dir.filePath(QStringLiteral("source-%1-%2.html").arg(page).arg(megabytes));
            {
                // The scope closes the file, so the page is on disk in full before its size is
                // taken and the first copy is made.
                QFile file(source);
                if (!file.open(QIODevice::WriteOnly)
                    || file.write(common ? generateCommonDocument(bytes) : generateDocument(bytes))
                           < 0) {
                    std::fprintf(stderr, "cannot write %s\n", qPrintable(source));
                    return 2;
                }
            }
            // The real size is used for the speeds and memory ratios, since the generator runs
            // slightly past the size asked for.
            const qint64 docBytes = QFileInfo(source).size();
            // --repeats wins if positive. Otherwise a 10 MB page gets 5 rounds and a 100 MB page
            // 3.
            const int repeats = repeatsWanted > 0 ? repeatsWanted : megabytes >= 100 ? 3 : 5;
            const QStringList kinds
                = common ? QStringList{QStringLiteral("common")}
                         : QStringList{QStringLiteral("short"), QStringLiteral("long")};
            for (const QString &kind : kinds) {
                const PairList pairs = pairsFor(kind);
                const QString work = dir.filePath(QStringLiteral("work.html"));
                QVector<Timing> worker, perl, sed;
                QByteArray expected;
                bool same = true;
                for (int r = 0; r < repeats; ++r) {
                    // The worker runs first because its output in round 0 is the reference. Each
                    // result must be read before the next call, which replaces the work file with
                    // a fresh copy.
                    worker << timeWorker(source, work, kind, portable);
                    if (r == 0)
                        expected = contents(work);
                    else
                        same = same && contents(work) == expected;
                    perl << timeTool(source, work, QStringLiteral("perl"), perlArguments(pairs));
                    same = same && contents(work) == expected;
                    sed << timeTool(source, work, QStringLiteral("sed"), sedArguments(pairs));
                    same = same && contents(work) == expected;
                }
                // Also demands that the page was changed at all, so that agreement on an untouched
                // copy does not pass.
                same = same && expected != contents(source);
                expected.clear();
                allSame = allSame && same;
                qint64 peakKb = 0;
                qint64 baselineKb = 0;
                const double w = median(worker, &peakKb, &baselineKb);
                const double p = median(perl, nullptr, nullptr);
                const double s = median(sed, nullptr, nullptr);
                // One failed run gives a negative median and ends the whole benchmark, since the
                // ratios would mean nothing.
                if (w < 0 || p < 0 || s < 0) {
                    std::fprintf(stderr, "a run failed at %d MB, %s keywords\n", megabytes,
                                 qPrintable(kind));
                    return 1;
                }
                const double mb = docBytes / 1e6;
                // The status figures count 1024 bytes to the KB while MB here is 10^6 bytes, hence
                // the factor. A peak of 30000 KB prints as 30.7 MB, and as 3.07 times a document
                // of 10 MB. The ratios divide the tool's time by the worker's, so above 1 the
                // worker is faster.
                out << QString::asprintf(
                    "%4d   %-6s  %-6s  %11.0f  %6.1f (%4.2f)    %6.1f (%4.2f)    "
                    "%9.0f  %8.0f  %11.2f  %10.2f  %s\n",
                    megabytes, qPrintable(page), qPrintable(kind), mb / w, peakKb * 1024 / 1e6,
                    peakKb * 1024.0 / docBytes, (peakKb - baselineKb) * 1024 / 1e6,
                    (peakKb - baselineKb) * 1024.0 / docBytes, mb / p, mb / s, p / w, s / w,
                    same ? "yes" : "NO");
                out.flush();
            }
            // Removed once its keyword lists are done, so the folder does not gather a page for
            // each size.
            QFile::remove(source);
        }
    }
    // The exit code lets a script notice differing output, even though the table has been printed
    // in full by then.
    return allSame ? 0 : 1;
}
