// The window's start with a large run cut short in the journal: how long the window goes
// without answering (its longest pause) before the box that offers to settle the run, and
// how long the box takes to come.
//
//   bench_startup [--docs N] [--rounds R]      N pages (50,000), R starts of the window (5)
//   bench_startup cli ARGS...                  the program's command line (the killed child)
//
// A command-line run over N pages is held after N - 10 documents and killed, as a crash
// would; each round then starts a fresh window on a copy of that journal (finding the run
// hashes every page it reached), measures, and answers 保持现状.
#include "cli.h"
#include "pausemeter.h"
#include "stats.h"
#include "widget.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

bool writeSite(const QString &dir, int docs)
{
    for (int i = 0; i < docs; ++i) {
        const QString sub = QStringLiteral("%1/d%2").arg(dir).arg(i / 1000);
        if (i % 1000 == 0 && !QDir().mkpath(sub))
            return false;
        QFile page(QStringLiteral("%1/p%2.html").arg(sub).arg(i));
        if (!page.open(QIODevice::WriteOnly))
            return false;
        page.write(QByteArrayLiteral("<html><head><title>青岚</title></head><body><p>青岚 ")
                   + QByteArray::number(i) + QByteArrayLiteral(" 旧公司</p></body></html>\n"));
    }
    return true;
}

// A command-line run of every page, killed once it is held near the end.
bool makeInterruptedRun(const QString &site, const QString &pairs, int docs)
{
    const QString release = site + QStringLiteral("/../release");
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QINGLAN_TEST_HOLD"),
               QStringLiteral("%1:%2").arg(docs - 10).arg(release));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("cli"), QStringLiteral("--pairs"), pairs,
                 QStringLiteral("--recursive"), site});
    if (!child.waitForStarted())
        return false;
    while (!QFileInfo::exists(release + QStringLiteral(".held"))) {
        if (child.waitForFinished(100))
            return false; // ended without reaching the hold
    }
    child.kill();
    child.waitForFinished();
    return true;
}

bool copyTree(const QString &from, const QString &to)
{
    return QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), from, to}) == 0;
}

struct Round
{
    double pauseMs = 0;
    double boxMs = 0;
};

Round startWindow()
{
    Round round;
    PauseMeter meter;
    QElapsedTimer clock;
    clock.start();
    Widget window;
    window.show();
    meter.restart();
    bool boxSeen = false;
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || boxSeen)
            return;
        boxSeen = true;
        round.boxMs = clock.nsecsElapsed() / 1e6;
        round.pauseMs = meter.finish();
        box->reject(); // 保持现状
    });
    poll.start();
    while (!boxSeen)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return round;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "cli") == 0) {
        std::vector<char *> args{argv[0]};
        args.insert(args.end(), argv + 2, argv + argc);
        return CommandLine::run(int(args.size()), args.data());
    }
    int docs = 50000;
    int rounds = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--docs") == 0)
            docs = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::atoi(argv[i + 1]);
    }
    QTemporaryDir work;
    // The journal, the settings and the site all live in the work folder.
    qputenv("HOME", QFile::encodeName(work.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(work.path() + QStringLiteral("/data")));
    QDir::setCurrent(work.path());
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qinglan-html-replace"));
    const QString site = work.path() + QStringLiteral("/site");
    const QString pairs = work.path() + QStringLiteral("/pairs.txt");
    QFile pairFile(pairs);
    if (!pairFile.open(QIODevice::WriteOnly) || pairFile.write("旧公司\t新公司\n") < 0
        || !writeSite(site, docs)) {
        std::fprintf(stderr, "cannot write the site in %s\n", qPrintable(work.path()));
        return 1;
    }
    pairFile.close();
    std::printf("pages: %d; making the interrupted run...\n", docs);
    std::fflush(stdout);
    if (!makeInterruptedRun(site, pairs, docs)) {
        std::fprintf(stderr, "the command line ended before it was held\n");
        return 1;
    }
    const QString data = work.path() + QStringLiteral("/data");
    const QString kept = work.path() + QStringLiteral("/data-kept");
    if (!copyTree(data, kept))
        return 1;
    std::vector<double> pauses;
    std::vector<double> boxes;
    for (int r = 0; r < rounds; ++r) {
        QDir(data).removeRecursively();
        if (!copyTree(kept, data))
            return 1;
        const Round round = startWindow();
        pauses.push_back(round.pauseMs);
        boxes.push_back(round.boxMs);
        std::printf("round %d: longest pause %.1f ms, box after %.0f ms\n", r + 1, round.pauseMs,
                    round.boxMs);
        std::fflush(stdout);
    }
    std::printf("median of %d rounds: longest pause %.1f ms (target < 100 ms), box after %.0f ms\n",
                rounds, median(pauses), median(boxes));
    return 0;
}
