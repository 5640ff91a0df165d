// The preview button against the start button on one site, through the same window.
//
//   bench_preview SITE [--repeat R]
//
// SITE is a folder of pages, for example one written by "bench_run generate". Each round
// restores a pristine copy, previews it, then runs it for real, and records the wall time of
// each, the longest the window went without handling events, and the memory the window held.
#include "driver.h"
#include "handles.h"
#include "stats.h"
#include "widget.h"

#include <QApplication>
#include <QDialog>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// A few of the run benchmark's pairs, one feeding another.
const char *const kPairs[][2] = {
    {"青岚科技", "青岚网络科技"}, {"Copyright 2019", "Copyright 2024"},
    {"联系电话", "服务热线"},     {"关于我们", "公司简介"},
    {"有限公司", "股份有限公司"}, {"公司简介", "企业简介"},
    {"首页", "网站首页"},         {"<!--ad-->", ""},
};

long residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return 0;
}

struct Sample
{
    double ms = 0;
    double stallMs = 0;
    long peakKb = 0; // above the resident size before
};

// Waits for done while the event loop runs, noting the longest gap between timer ticks
// and the largest resident size.
Sample measure(const std::function<bool()> &done)
{
    Sample sample;
    const long before = residentKb();
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    QTimer tick;
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        sample.stallMs = std::max(sample.stallMs, double(now - last));
        last = now;
        sample.peakKb = std::max(sample.peakKb, residentKb() - before);
    });
    tick.start();
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    sample.ms = double(clock.nsecsElapsed()) / 1e6;
    return sample;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: bench_preview SITE [--repeat R]\n");
        return 2;
    }
    const QString site = args.at(1);
    const int at = args.indexOf(QStringLiteral("--repeat"));
    const int repeat = at > 0 ? args.value(at + 1).toInt() : 3;
    QTemporaryDir work;
    const QString copy = work.filePath(QStringLiteral("site"));

    // Failure boxes of the real run are closed as they come.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
            box->accept();
    });
    closer.start(50);

    std::vector<double> previewMs, runMs, previewStall, runStall, previewKb, runKb;
    for (int round = 0; round < repeat; ++round) {
        QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), copy});
        QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-r"), site, copy});
        QStringList paths;
        QDirIterator it(copy, {QStringLiteral("*.html")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            paths << it.next();
        paths.sort();

        Widget w;
        dropFiles(&w, paths);
        const WindowHandles ui(&w);
        int row = 0;
        for (const auto &pair : kPairs)
            typePair(ui.key, row++, QString::fromUtf8(pair[0]), QString::fromUtf8(pair[1]));

        ui.preview->click();
        const Sample p = measure([&] {
            QDialog *dialog = ResultsHandles::find(&w);
            return dialog && dialog->isVisible();
        });
        ui.start->click();
        const Sample r = measure([&] { return ui.start->text() == kRunDoneText; });
        std::printf("round %d: %d documents  preview %.0f ms (stall %.0f ms, +%ld KB)  "
                    "run %.0f ms (stall %.0f ms, +%ld KB)\n",
                    round + 1, int(paths.size()), p.ms, p.stallMs, p.peakKb, r.ms, r.stallMs,
                    r.peakKb);
        std::fflush(stdout);
        previewMs.push_back(p.ms);
        runMs.push_back(r.ms);
        previewStall.push_back(p.stallMs);
        runStall.push_back(r.stallMs);
        previewKb.push_back(double(p.peakKb));
        runKb.push_back(double(r.peakKb));
    }
    std::printf("median of %d: preview %.0f ms, run %.0f ms; longest stall preview %.0f ms, run "
                "%.0f ms; memory preview +%.0f KB, run +%.0f KB\n",
                repeat, median(previewMs), median(runMs), median(previewStall), median(runStall),
                median(previewKb), median(runKb));
    return 0;
}
