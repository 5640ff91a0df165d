// Pairs kept to the page's text or attribute values against the same pairs in the whole
// document: the engine alone on a 10 MB page of site markup, in memory, rounds alternating.
// With a folder argument its *.html pages (e.g. a site kept by bench_run --keep) are joined
// into the page; without, pages like the site generator's are made here. --only N (0 whole
// document, 1 text, 2 attributes, 3 text with references) runs one kind alone, for a profile.
// Last, one tag of 100,000 attributes in the attributes' scope, and SVG 100,000 elements deep.
#include "text/engine.h"
#include "text/html.h"

#include "stats.h"
#include "textgen.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>
#include <ctime>

namespace {

class CountingSink : public Replace::Sink
{
public:
    bool take(const char *, qsizetype size) override
    {
        bytes += size;
        return true;
    }
    qint64 bytes = 0;
};

QByteArray generatedPage(QRandomGenerator &random)
{
    QByteArray doc
        = "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n"
          "<title>青岚科技 - "
          + randomChinese(random)
          + "</title>\n<link rel=\"stylesheet\" href=\"http://static.qinglan-tech.com/"
            "css/main.css\">\n<script>var qinglanStats = {site: 'qinglan-tech'};"
            "</script>\n<style>.qinglan-nav{color:#333}</style>\n</head>\n<body>\n"
            "<div class=\"qinglan-nav\"><ul><li><a href=\"/index.html\">首页</a></li>"
            "<li><a href=\"/about/\">关于我们</a></li></ul></div>\n<!-- 青岚科技 2019 -->\n";
    for (int p = 0; p < 40; ++p) {
        doc += "<p class=\"text\">";
        for (int s = 0; s < 6; ++s) {
            doc += randomChinese(random);
            if (random.bounded(3) == 0)
                doc += "青岚科技";
            if (random.bounded(4) == 0)
                doc += "<a href=\"http://www.qinglan-tech.com/news/"
                       + QByteArray::number(random.bounded(5000)) + ".html\" title=\""
                       + randomWord(random) + "\">" + randomChinese(random) + "</a>";
            if (random.bounded(5) == 0)
                doc += " " + randomWord(random) + " &nbsp;";
        }
        doc += "</p>\n";
    }
    doc += "<img src=\"/images/qinglan-logo.png\" alt=\"青岚科技\">\n<div "
           "class=\"footer\">Copyright "
           "&copy; 2019 青岚科技有限公司 <a "
           "href=\"http://www.qinglan-tech.com\">www.qinglan-tech.com"
           "</a></div>\n</body>\n</html>\n";
    return doc;
}

QByteArray makePage(const QString &folder, qsizetype size)
{
    QByteArray page;
    if (!folder.isEmpty()) {
        QDirIterator it(folder, {QStringLiteral("*.html")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext() && page.size() < size) {
            QFile file(it.next());
            if (file.open(QIODevice::ReadOnly))
                page += file.readAll();
        }
    }
    QRandomGenerator random(7);
    while (page.size() < size)
        page += generatedPage(random);
    return page;
}

// The thread's processor time: on a machine shared with other work, wall time also counts the
// time the thread waited for a core.
double cpuSeconds()
{
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + now.tv_nsec / 1e9;
}

double secondsFor(Replace::Engine &engine, const QByteArray &page, qint64 *out, double *cpu)
{
    CountingSink sink;
    QElapsedTimer timer;
    const double cpuStart = cpuSeconds();
    timer.start();
    engine.run(page.constData(), page.size(), sink);
    *cpu = cpuSeconds() - cpuStart;
    *out = sink.bytes;
    return timer.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    int only = -1;
    const int onlyAt = args.indexOf(QStringLiteral("--only"));
    if (onlyAt > 0 && onlyAt + 1 < args.size()) {
        only = args.at(onlyAt + 1).toInt();
        args.erase(args.begin() + onlyAt, args.begin() + onlyAt + 2);
    }
    const QByteArray page = makePage(args.size() > 1 ? args.at(1) : QString(), 10 << 20);
    PairList pairs;
    const char *const list[][2] = {
        {"青岚科技", "青山科技"},
        {"有限公司", "股份有限公司"},
        {"qinglan-tech", "qinglan-net"},
        {"关于我们", "公司简介"},
        {"首页", "网站首页"},
        {"Copyright", "版权"},
        {"新闻中心", "新闻资讯"},
        {".html", ".htm"},
        {"2019", "2026"},
        {"static.", "cdn."},
    };
    for (const auto &pair : list)
        pairs.append(qMakePair(QString::fromUtf8(pair[0]), QString::fromUtf8(pair[1])));

    Replace::Engine whole(pairs, effectiveFlags(pairs.size(), 0));
    Replace::Engine text(pairs, effectiveFlags(pairs.size(), PairFlag::Text));
    Replace::Engine attribute(pairs, effectiveFlags(pairs.size(), PairFlag::Attribute));
    Replace::Engine entities(pairs,
                             effectiveFlags(pairs.size(), PairFlag::Text | PairFlag::Entities));
    // The tokenizer is timed in the same rounds: what finding the stretches again before
    // every pair would cost, against finding them once and moving them by what changed.
    std::vector<Html::Stretch> stretches;
    std::vector<double> times[5];
    std::vector<double> cpuTimes[5];
    qint64 out = 0;
    const int rounds = 15;
    Replace::Engine *engines[] = {&whole, &text, &attribute, &entities};
    for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i < 4; ++i) {
            double cpu = 0;
            times[i].push_back(only < 0 || only == i ? secondsFor(*engines[i], page, &out, &cpu)
                                                     : 0);
            cpuTimes[i].push_back(cpu);
        }
        QElapsedTimer timer;
        const double cpuStart = cpuSeconds();
        timer.start();
        stretches.clear();
        Html::stretches(page.constData(), page.size(), &stretches);
        times[4].push_back(timer.nsecsElapsed() / 1e9);
        cpuTimes[4].push_back(cpuSeconds() - cpuStart);
    }
    const double mb = page.size() / 1e6;
    const double tokenize = median(times[4]);
    std::printf("page %.1f MB, %zu stretches, tokenizer alone %.1f ms (%.0f MB/s), processor "
                "time %.1f ms\n",
                mb, stretches.size(), tokenize * 1e3, mb / tokenize, median(cpuTimes[4]) * 1e3);
    const char *names[] = {"whole document", "text", "attributes", "text, references"};
    const double base = median(times[0]);
    const double cpuBase = median(cpuTimes[0]);
    for (int i = 0; i < 4; ++i) {
        const double t = median(times[i]);
        if (t == 0)
            continue;
        const double cpu = median(cpuTimes[i]);
        std::printf("%-18s %7.1f ms %7.0f MB/s  speed %.2fx the whole document; processor time "
                    "%.1f ms, %.2fx\n",
                    names[i], t * 1e3, mb / t, base / t, cpu * 1e3, cpuBase / cpu);
    }
    std::printf("stretches found again before each of the %d pairs: %.1f ms of tokenizer\n",
                int(pairs.size()), tokenize * 1e3 * pairs.size());

    // One tag of 100,000 attributes, every name twice: finding the repeated names must take
    // time in proportion to the tag (comparing every pair of names took 34 s).
    QByteArray tag = "<p";
    for (int twice = 0; twice < 2; ++twice)
        for (int i = 0; i < 50000; ++i)
            tag += (twice ? " A" : " a") + QByteArray::number(i) + "=\"青岚科技\"";
    tag += ">";
    std::vector<double> tagTimes;
    for (int round = 0; round < 5; ++round) {
        double cpu = 0;
        tagTimes.push_back(secondsFor(attribute, tag, &out, &cpu));
    }
    std::printf("one tag of 100,000 attributes (%.1f MB), attributes: %.1f ms\n", tag.size() / 1e6,
                median(tagTimes) * 1e3);

    // SVG 100,000 elements deep, then as many end tags that close nothing.
    const QByteArray deep = "<svg>" + QByteArray("<g>").repeated(100000)
                            + QByteArray("</x>").repeated(100000) + "青岚科技";
    std::vector<double> deepTimes;
    for (int round = 0; round < 5; ++round) {
        double cpu = 0;
        deepTimes.push_back(secondsFor(text, deep, &out, &cpu));
    }
    std::printf("SVG 100,000 elements deep, 100,000 end tags of none, text: %.1f ms\n",
                median(deepTimes) * 1e3);
    return 0;
}
