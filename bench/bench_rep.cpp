// The start button's worker against sed -i and perl -pi: speed and peak memory per document.
//
//   bench_rep [--dir FOLDER] [--sizes 1,10,100] [--portable]
//
// --portable times the worker with its AVX2 paths turned off.
// Each worker run happens in a child process of this program so that its peak memory is its
// own. Every tool works on a fresh copy of the same generated document and must produce the
// same bytes as the worker.
#include "run/rep.h"
#include "run/replace.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace {

const char *const kWorkerSwitch = "--worker";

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

// An HTML-like page: lowercase markup, English words and Chinese text on lines of 60 to
// 200 bytes, with the keywords of both pair lists planted now and then.
QByteArray generateDocument(qint64 bytes)
{
    QRandomGenerator random(20240611);
    const PairList planted = shortPairs() + longPairs();
    QByteArray doc;
    doc.reserve(int(bytes + 512));
    doc += "<!DOCTYPE html>\n<html>\n<head><meta charset=\"utf-8\"><title>页面</title></head>\n"
           "<body>\n";
    auto word = [&] {
        QByteArray w;
        const int length = 3 + int(random.bounded(7));
        for (int i = 0; i < length; ++i)
            w += char('a' + random.bounded(26));
        return w;
    };
    auto chinese = [&] {
        QString text;
        const int length = 4 + int(random.bounded(20));
        for (int i = 0; i < length; ++i)
            text += QChar(0x4E00 + random.bounded(0x9FA5 - 0x4E00));
        if (random.bounded(3) == 0)
            text += QStringLiteral("，");
        return text.toUtf8();
    };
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
        if (u < 0x80 && !std::isalnum(u) && c != '_')
            out += '\\';
        out += c;
    }
    return out;
}

QByteArray sedPattern(const QString &text)
{
    QByteArray out;
    for (char c : text.toUtf8()) {
        if (QByteArray("\\/.*[]^$").contains(c))
            out += '\\';
        out += c;
    }
    return out;
}

QByteArray sedReplacement(const QString &text)
{
    QByteArray out;
    for (char c : text.toUtf8()) {
        if (c == '\\' || c == '/' || c == '&')
            out += '\\';
        out += c;
    }
    return out;
}

qint64 statusKb(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Child: one worker on one document, on a thread of its own as in a run.
int runWorker(const QString &path, const QString &kind, bool portable)
{
    Replace::setWideVectorsEnabled(!portable);
    const PairList pairs = kind == QLatin1String("long") ? longPairs() : shortPairs();
    const qint64 baseline = statusKb("VmHWM");
    Rep rep(path, pairs);
    QElapsedTimer timer;
    timer.start();
    rep.start();
    rep.wait();
    const double seconds = timer.nsecsElapsed() / 1e9;
    std::printf("%.6f %lld %lld %d\n", seconds, statusKb("VmHWM"), baseline, int(rep.outcome()));
    return rep.outcome() == Rep::Outcome::Rewritten ? 0 : 1;
}

struct Timing
{
    double seconds = -1;
    qint64 peakKb = 0;
    qint64 baselineKb = 0;
};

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
    t.seconds = fields.value(0).toDouble();
    t.peakKb = fields.value(1).toLongLong();
    t.baselineKb = fields.value(2).toLongLong();
    return t;
}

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

QStringList sedArguments(const PairList &pairs)
{
    QStringList args{QStringLiteral("-i")};
    for (const auto &pair : pairs)
        args << QStringLiteral("-e")
             << QString::fromUtf8("s/" + sedPattern(pair.first) + "/" + sedReplacement(pair.second)
                                  + "/g");
    return args;
}

QStringList perlArguments(const PairList &pairs)
{
    QByteArray script;
    for (const auto &pair : pairs)
        script += "s/" + perlLiteral(pair.first) + "/" + perlLiteral(pair.second) + "/g;";
    return {QStringLiteral("-pi"), QStringLiteral("-e"), QString::fromUtf8(script)};
}

double best(const QVector<Timing> &runs, qint64 *peakKb, qint64 *baselineKb)
{
    double fastest = -1;
    for (const Timing &t : runs) {
        if (t.seconds < 0)
            return -1;
        if (fastest < 0 || t.seconds < fastest)
            fastest = t.seconds;
        if (peakKb)
            *peakKb = std::max(*peakKb, t.peakKb);
        if (baselineKb && (*baselineKb == 0 || t.baselineKb < *baselineKb))
            *baselineKb = t.baselineKb;
    }
    return fastest;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 5 && args.at(1) == QLatin1String(kWorkerSwitch))
        return runWorker(args.at(2), args.at(3), args.at(4) == QLatin1String("portable"));

    QString folder = QDir::tempPath();
    QList<int> sizes{1, 10, 100};
    bool portable = false;
    for (int i = 1; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--portable")) {
            portable = true;
        } else if (args.at(i) == QLatin1String("--dir") && i + 1 < args.size()) {
            folder = args.at(++i);
        } else if (args.at(i) == QLatin1String("--sizes") && i + 1 < args.size()) {
            sizes.clear();
            for (const QString &size : args.at(++i).split(QLatin1Char(',')))
                sizes << size.toInt();
        }
    }
    QTemporaryDir dir(folder + QStringLiteral("/bench_rep-XXXXXX"));
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot create a folder in %s\n", qPrintable(folder));
        return 2;
    }

    QTextStream out(stdout);
    out << "folder " << dir.path() << "; worker " << (portable ? "without" : "with")
        << " AVX2 paths; best of 5 runs (3 at 100 MB); MB = 10^6 bytes\n";
    out << "size   keys   worker MB/s  peak MB (doc x)  over start (doc x)  perl MB/s  sed MB/s"
           "  worker/perl  worker/sed  same output\n";
    out.flush();
    bool allSame = true;
    for (int megabytes : qAsConst(sizes)) {
        const qint64 bytes = qint64(megabytes) * 1000 * 1000;
        const QString source = dir.filePath(QStringLiteral("source-%1.html").arg(megabytes));
        {
            QFile file(source);
            if (!file.open(QIODevice::WriteOnly) || file.write(generateDocument(bytes)) < 0) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(source));
                return 2;
            }
        }
        const qint64 docBytes = QFileInfo(source).size();
        const int repeats = megabytes >= 100 ? 3 : 5;
        for (const QString &kind : {QStringLiteral("short"), QStringLiteral("long")}) {
            const PairList pairs = kind == QLatin1String("long") ? longPairs() : shortPairs();
            const QString work = dir.filePath(QStringLiteral("work.html"));
            QVector<Timing> worker, perl, sed;
            QByteArray expected;
            bool same = true;
            for (int r = 0; r < repeats; ++r) {
                worker << timeWorker(source, work, kind, portable);
                if (r == 0)
                    expected = contents(work);
                perl << timeTool(source, work, QStringLiteral("perl"), perlArguments(pairs));
                same = same && contents(work) == expected;
                sed << timeTool(source, work, QStringLiteral("sed"), sedArguments(pairs));
                same = same && contents(work) == expected;
            }
            same = same && expected != contents(source);
            allSame = allSame && same;
            qint64 peakKb = 0;
            qint64 baselineKb = 0;
            const double w = best(worker, &peakKb, &baselineKb);
            const double p = best(perl, nullptr, nullptr);
            const double s = best(sed, nullptr, nullptr);
            if (w < 0 || p < 0 || s < 0) {
                std::fprintf(stderr, "a run failed at %d MB, %s keywords\n", megabytes,
                             qPrintable(kind));
                return 1;
            }
            const double mb = docBytes / 1e6;
            out << QString::asprintf("%4d   %-5s  %11.0f  %6.1f (%4.2f)    %6.1f (%4.2f)    "
                                     "%9.0f  %8.0f  %11.2f  %10.2f  %s\n",
                                     megabytes, qPrintable(kind), mb / w, peakKb * 1024 / 1e6,
                                     peakKb * 1024.0 / docBytes, (peakKb - baselineKb) * 1024 / 1e6,
                                     (peakKb - baselineKb) * 1024.0 / docBytes, mb / p, mb / s,
                                     p / w, s / w, same ? "yes" : "NO");
            out.flush();
        }
        QFile::remove(source);
    }
    return allSame ? 0 : 1;
}
