// The folder walk behind the folder pickers, timed against find and against the walk the
// program had before it counted what it leaves out; the rebuild of the mode-1 document
// table; and the longest pause of the window while a large folder is added.
//
//   bench_walk [--files N] [--folders M] [--repeat R] [--stall-docs D] [--base DIR]
//
// Generates N files (one in five ".html") spread evenly over M folders, two levels deep, in
// a temporary folder under DIR (default: the system's temporary folder). The walk is the
// same function the folder pickers call; its "Entry Dir" debug lines are dropped by a
// message handler while it is timed, since writing them is not the walk's cost. The walks
// and find run once untimed first, so all see a warm directory cache. The N files are then
// dropped onto the window, and D ".html" documents (default 50,000) are added through the
// real folder dialog; meanwhile a 2 ms timer records the longest gap between its ticks, the
// longest time the window could not answer.
#include "base/trace.h"
#include "collect/walk.h"
#include "driver.h"
#include "handles.h"
#include "pausemeter.h"
#include "stats.h"
#include "widget.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QSet>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double best(const std::vector<double> &values)
{
    return *std::min_element(values.begin(), values.end());
}

// The walk as it was before it counted what it left out: QDir listings, a stat per entry.
void legacyWalk(const QString &path, QStringList *saveList, bool onlyRoot, QSet<QString> *entered)
{
    const QFileInfoList entries = QDir(path).entryInfoList();
    for (const QFileInfo &entry : entries) {
        if (entry.isFile()) {
            const QString filePath = entry.filePath();
            if (filePath.right(5) == QLatin1String(".html"))
                saveList->append(filePath);
            continue;
        }
        if (onlyRoot)
            continue;
        const QString name = entry.fileName();
        if (name == QLatin1String(".") || name == QLatin1String(".."))
            continue;
        const QString canonical = entry.canonicalFilePath();
        if (!canonical.isEmpty()) {
            if (entered->contains(canonical))
                continue;
            entered->insert(canonical);
        }
        const QString absolute = entry.absoluteFilePath();
        qCDebug(lcTrace) << "Entry Dir" << absolute; // off by rule, as for the walk
        legacyWalk(absolute, saveList, false, entered);
    }
}

// Returns every file written, the first of them an ".html" one; allHtml makes every file a
// document.
QStringList generateTree(const QString &root, int files, int folders, bool allHtml = false)
{
    // Top folders of about sqrt(folders) sub-folders each, so the tree is two levels deep.
    int perTop = 1;
    while ((perTop + 1) * (perTop + 1) <= folders)
        ++perTop;
    QStringList dirs;
    for (int top = 0; dirs.size() < folders; ++top) {
        const QString topDir = root + QStringLiteral("/Dir%1").arg(top, 4, 10, QLatin1Char('0'));
        dirs << topDir;
        for (int sub = 0; sub < perTop - 1 && dirs.size() < folders; ++sub)
            dirs << topDir + QStringLiteral("/sub%1").arg(sub, 3, 10, QLatin1Char('0'));
    }
    for (const QString &dir : qAsConst(dirs))
        QDir().mkpath(dir);

    // The other four in five: names that a careless suffix test would take.
    const char *const others[] = {".htm", ".HTML", ".txt", ".shtml"};
    QStringList paths;
    paths.reserve(files);
    for (int i = 0; i < files; ++i) {
        const QString suffix = i % 5 == 0 || allHtml ? QStringLiteral(".html")
                                                     : QString::fromLatin1(others[i % 5 - 1]);
        // Mixed case, so the case-blind sort has work to do.
        const QString name
            = QStringLiteral("%1age%2").arg(i % 2 ? 'P' : 'p').arg(i, 6, 10, QLatin1Char('0'));
        const QString path = dirs.at(i % dirs.size()) + QLatin1Char('/') + name + suffix;
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return {};
        }
        paths << path;
    }
    return paths;
}

// Runs find over root; counts its lines when count is given, else discards them.
double timeFind(const QString &root, int *count = nullptr)
{
    QProcess find;
    if (!count)
        find.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    find.start(QStringLiteral("find"), {root, QStringLiteral("-name"), QStringLiteral("*.html")});
    find.waitForFinished(-1);
    const double ms = timer.nsecsElapsed() / 1e6;
    if (count)
        *count = find.readAllStandardOutput().count('\n');
    return ms;
}

double timeWalk(const QString &root, int *count = nullptr)
{
    WalkResult found;
    QElapsedTimer timer;
    timer.start();
    walkDocuments(root, FileFilter(), false, &found);
    const double ms = timer.nsecsElapsed() / 1e6;
    if (count)
        *count = found.paths.size();
    return ms;
}

double timeLegacyWalk(const QString &root, int *count = nullptr)
{
    QStringList list;
    QSet<QString> entered{QFileInfo(root).canonicalFilePath()};
    QElapsedTimer timer;
    timer.start();
    legacyWalk(root, &list, false, &entered);
    const double ms = timer.nsecsElapsed() / 1e6;
    if (count)
        *count = list.size();
    return ms;
}

// Adds folder through the mode-1 folder dialog, sub-folders included; returns the longest
// pause of the window from the moment the dialog is accepted until the table is filled.
double longestPauseAddingFolder(Widget *window, const QString &folder, int *rows)
{
    const WindowHandles ui(window);
    PauseMeter meter;
    // Answers the dialog from inside its own event loop, as a user would.
    QTimer answer;
    answer.setInterval(5);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        answer.stop();
        for (QCheckBox *box : dialog->findChildren<QCheckBox *>())
            box->setChecked(true);
        dialog->setDirectory(folder);
        dialog->selectFile(folder);
        meter.restart();
        static_cast<QDialog *>(dialog)->accept();
    });
    answer.start();
    QTest::mouseClick(ui.list1Adds, Qt::LeftButton);
    *rows = ui.list1->rowCount();
    return meter.finish();
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The walk's trace lines would cost more than the walk.
    QLoggingCategory::setFilterRules(QStringLiteral("qinglan.trace.debug=false"));
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    int files = 100000;
    int folders = 5000;
    int repeat = 5;
    int stallDocs = 50000;
    QString base = QDir::tempPath();
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--files"))
            files = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--folders"))
            folders = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--repeat"))
            repeat = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--stall-docs"))
            stallDocs = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--base"))
            base = args[i + 1];
    }
    if (files < 1 || folders < 1 || repeat < 1) {
        std::fprintf(stderr, "usage: bench_walk [--files N] [--folders M] [--repeat R] "
                             "[--base DIR]\n");
        return 2;
    }

    QTemporaryDir work(base + QStringLiteral("/bench_walk-XXXXXX"));
    const QString root = work.filePath(QStringLiteral("tree"));
    QElapsedTimer timer;
    timer.start();
    const QStringList paths = generateTree(root, files, folders);
    if (paths.isEmpty())
        return 1;
    std::printf("tree: %d files, %d folders under %s (written in %.1f s)\n", files, folders,
                qPrintable(root), timer.elapsed() / 1000.0);

    int walkCount = 0;
    int legacyCount = 0;
    int findCount = 0;
    timeFind(root, &findCount);
    timeWalk(root, &walkCount);
    timeLegacyWalk(root, &legacyCount);
    std::printf("documents: walk %d, earlier walk %d, find %d%s\n", walkCount, legacyCount,
                findCount, walkCount == findCount && legacyCount == findCount ? "" : "  MISMATCH");

    std::vector<double> walkMs, legacyMs, findMs;
    for (int i = 0; i < repeat; ++i) {
        findMs.push_back(timeFind(root));
        walkMs.push_back(timeWalk(root));
        legacyMs.push_back(timeLegacyWalk(root));
    }
    const double ratio = median(walkMs) / median(findMs);
    const double legacyRatio = median(walkMs) / median(legacyMs);
    std::printf("walk:          median %8.1f ms  best %8.1f ms\n", median(walkMs), best(walkMs));
    std::printf("earlier walk:  median %8.1f ms  best %8.1f ms\n", median(legacyMs),
                best(legacyMs));
    std::printf("find:          median %8.1f ms  best %8.1f ms\n", median(findMs), best(findMs));
    std::printf("walk / find (medians): %.2f  (target: at most 3)  %s\n", ratio,
                ratio <= 3 ? "OK" : "MISSED");
    std::printf("walk / earlier walk (medians): %.2f  (target: at most 1.5)  %s\n", legacyRatio,
                legacyRatio <= 1.5 ? "OK" : "MISSED");

    // The window writes its settings into the working directory when it closes.
    QDir::setCurrent(work.path());
    std::vector<double> rebuildMs;
    {
        Widget window;
        auto *table = WindowHandles(&window).list1;
        QApplication::processEvents();

        // The URLs are the file manager's work, not the window's.
        QList<QUrl> urls;
        urls.reserve(paths.size());
        for (const QString &path : paths)
            urls << QUrl::fromLocalFile(path);
        timer.restart();
        PauseMeter meter;
        if (!dragAndDrop(&window, urls)) {
            std::fprintf(stderr, "the window refused the drop\n");
            return 1;
        }
        const double dropMs = timer.nsecsElapsed() / 1e6;
        const double dropPause = meter.finish();
        const double dropSettledMs = timer.nsecsElapsed() / 1e6;
        std::printf("fill by drop:  %8.1f ms, %8.1f ms until the window is idle (%d rows); "
                    "longest pause %6.1f ms\n",
                    dropMs, dropSettledMs, table->rowCount(), dropPause);

        std::vector<double> settledMs;
        for (int i = 0; i < repeat; ++i) {
            timer.restart();
            QMetaObject::invokeMethod(&window, "addNameList1", Qt::DirectConnection);
            rebuildMs.push_back(timer.nsecsElapsed() / 1e6);
            QApplication::processEvents();
            settledMs.push_back(timer.nsecsElapsed() / 1e6);
        }
        std::printf("rebuild of %d rows: median %8.1f ms (%8.1f ms until idle)  best %8.1f "
                    "ms  (target: under 1000 ms)  %s\n",
                    table->rowCount(), median(rebuildMs), median(settledMs), best(rebuildMs),
                    median(settledMs) < 1000 ? "OK" : "MISSED");
    }

    if (stallDocs > 0) {
        const QString big = work.filePath(QStringLiteral("big"));
        timer.restart();
        if (generateTree(big, stallDocs, std::max(1, stallDocs / 100), true).isEmpty())
            return 1;
        std::printf("tree: %d documents under %s (written in %.1f s)\n", stallDocs, qPrintable(big),
                    timer.elapsed() / 1000.0);
        timeWalk(big);
        std::vector<double> pauses;
        int rows = 0;
        for (int i = 0; i < repeat; ++i) {
            Widget window;
            QApplication::processEvents();
            pauses.push_back(longestPauseAddingFolder(&window, big, &rows));
        }
        std::printf("longest pause adding %d documents through the folder dialog: median %6.1f "
                    "ms  worst %6.1f ms  (target: at most 300 ms)  %s\n",
                    rows, median(pauses), *std::max_element(pauses.begin(), pauses.end()),
                    median(pauses) <= 300 ? "OK" : "MISSED");
    }
    QDir::setCurrent(QDir::rootPath());
    return 0;
}
