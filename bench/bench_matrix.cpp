// Mode 2 at scale: a folder of many documents added, a matrix of as many imported through the
// window, then run, with the longest pause of the window during each.
//
//   bench_matrix [--docs N] [--keywords K] [--repeat R] [--base DIR] [--linger S]
//
// Each round starts a fresh window, adds the documents' folder with 添加目录 (answering the
// dialog from inside its own loop, as a user would), clears the list, imports the matrix file
// (the 导入关键字 action, answered the same way) and runs it with the start button. The
// documents are small pages that hold every keyword once. --linger keeps the window up S seconds
// after each import, to look at it (on a real display: QT_QPA_PLATFORM=xcb).
#include "driver.h"
#include "handles.h"
#include "pausemeter.h"
#include "stats.h"
#include "widget.h"

#include "pairs/pairfile.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

struct Figures
{
    double addMs = 0;
    double addPauseMs = 0;
    int added = 0;
    double importMs = 0;
    double importPauseMs = 0;
    double runMs = 0;
    double runPauseMs = 0;
    int columns = 0;
    bool done = false;
};

QString keyword(int k)
{
    return QStringLiteral("关键字%1号").arg(k);
}

// Writes the documents and the matrix file that names them; false on a write failure.
bool generate(const QString &root, int documents, int keywords, QString *matrixFile)
{
    PairFile::Matrix matrix;
    QByteArray page = "<html><body>\n";
    for (int k = 0; k < keywords; ++k)
        page += "<p>" + keyword(k).toUtf8() + "</p>\n";
    page += "</body></html>\n";
    QDir().mkpath(root + QStringLiteral("/site"));
    for (int d = 0; d < documents; ++d) {
        const QString path = root + QStringLiteral("/site/page%1.html").arg(d);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(page) != page.size())
            return false;
        matrix.documents << path;
    }
    for (int k = 0; k < keywords; ++k) {
        QStringList row{keyword(k)};
        for (int d = 0; d < documents; ++d)
            row << QStringLiteral("新%1-%2").arg(k).arg(d);
        matrix.rows << row;
    }
    *matrixFile = root + QStringLiteral("/matrix.csv");
    QString error;
    if (!PairFile::writeMatrix(*matrixFile, matrix, &error)) {
        std::printf("cannot write the matrix: %s\n", qPrintable(error));
        return false;
    }
    return true;
}

// Answers the next file dialog with path from inside its own loop, as a user would; started
// is called just before the dialog is accepted. The returned timer must live until then.
std::unique_ptr<QTimer> answerFileDialog(const QString &path, std::function<void()> started)
{
    auto answer = std::make_unique<QTimer>();
    answer->setInterval(5);
    QTimer *timer = answer.get();
    QObject::connect(timer, &QTimer::timeout, [timer, path, started] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        timer->stop();
        dialog->setDirectory(QFileInfo(path).absolutePath());
        dialog->selectFile(path);
        started();
        static_cast<QDialog *>(dialog)->accept();
    });
    answer->start();
    return answer;
}

// Adds folder to mode 2 through its folder dialog; the figures of the addition.
void addFolder(Widget *window, const QString &folder, Figures *figures)
{
    const WindowHandles ui(window);
    PauseMeter meter;
    QElapsedTimer clock;
    const auto answer = answerFileDialog(folder, [&] {
        meter.restart();
        clock.start();
    });
    QTest::mouseClick(ui.list2Adds, Qt::LeftButton);
    // The folder is walked beside the window; the addition is over when its columns are in.
    while (window->isCollecting())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    figures->addMs = clock.nsecsElapsed() / 1e6;
    figures->addPauseMs = meter.finish();
    figures->added = ui.matrix->columnCount() - 1;
}

Figures round(const QString &matrixFile, int timeoutSeconds, int lingerSeconds)
{
    Figures figures;
    Widget window;
    window.show();
    const WindowHandles ui(&window);
    ui.modes->setCurrentIndex(1);
    QApplication::processEvents();

    addFolder(&window, QFileInfo(matrixFile).absolutePath() + QStringLiteral("/site"), &figures);
    QTest::mouseClick(ui.list2Clear, Qt::LeftButton);

    PauseMeter meter;
    QElapsedTimer clock;
    const auto answer = answerFileDialog(matrixFile, [&] {
        meter.restart();
        clock.start();
    });
    ui.matrixImport->trigger();
    // The file is read beside the window; the import is over when the action is back.
    while (!ui.matrixImport->isEnabled())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    figures.importMs = clock.nsecsElapsed() / 1e6;
    figures.importPauseMs = meter.finish();
    figures.columns = ui.matrix->columnCount();
    QElapsedTimer lingering;
    lingering.start();
    while (lingering.elapsed() < lingerSeconds * 1000)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);

    meter.restart();
    clock.start();
    QTest::mouseClick(ui.start, Qt::LeftButton);
    QElapsedTimer limit;
    limit.start();
    while (ui.start->text() != kRunDoneText && limit.elapsed() < timeoutSeconds * 1000)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    figures.runMs = clock.nsecsElapsed() / 1e6;
    figures.runPauseMs = meter.finish();
    figures.done = ui.start->text() == kRunDoneText;
    return figures;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("qinglan.trace.debug=false"));
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    int documents = 2000;
    int keywords = 50;
    int repeat = 3;
    int linger = 0;
    QString base;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--docs"))
            documents = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--keywords"))
            keywords = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--repeat"))
            repeat = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--linger"))
            linger = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--base"))
            base = args[i + 1];
    }
    const std::unique_ptr<QTemporaryDir> temp(
        base.isEmpty() ? new QTemporaryDir
                       : new QTemporaryDir(base + QStringLiteral("/bench_matrix-XXXXXX")));
    QString matrixFile;
    if (!temp->isValid() || !generate(temp->path(), documents, keywords, &matrixFile))
        return 1;
    // The window's settings files and the rounds' journal stay out of the user's own.
    QDir::setCurrent(temp->path());
    qputenv("XDG_DATA_HOME", QFile::encodeName(temp->filePath(QStringLiteral("data"))));
    std::printf("bench_matrix: %d documents x %d keywords, %d round(s)\n", documents, keywords,
                repeat);

    std::vector<double> adds, addPauses, imports, importPauses, runs, runPauses;
    for (int r = 1; r <= repeat; ++r) {
        const Figures f = round(matrixFile, 600, linger);
        std::printf("round %d: folder addition %.0f ms (longest pause %.0f ms, %d documents); "
                    "import %.0f ms (longest pause %.0f ms, %d columns); run %.0f ms "
                    "(longest pause %.0f ms)%s\n",
                    r, f.addMs, f.addPauseMs, f.added, f.importMs, f.importPauseMs, f.columns,
                    f.runMs, f.runPauseMs, f.done ? "" : " DID NOT FINISH");
        if (f.added != documents || f.columns != documents + 1 || !f.done)
            return 2;
        adds.push_back(f.addMs);
        addPauses.push_back(f.addPauseMs);
        imports.push_back(f.importMs);
        importPauses.push_back(f.importPauseMs);
        runs.push_back(f.runMs);
        runPauses.push_back(f.runPauseMs);
    }
    std::printf("median: folder addition %.0f ms, longest pause %.0f ms; import %.0f ms, longest "
                "pause %.0f ms; run %.0f ms, longest pause %.0f ms\n",
                median(adds), median(addPauses), median(imports), median(importPauses),
                median(runs), median(runPauses));
    std::printf("targets: import <= 1000 ms -> %s; pauses <= 100 ms: addition %s, import %s, "
                "run %s\n",
                median(imports) <= 1000 ? "met" : "MISSED",
                median(addPauses) <= 100 ? "met" : "MISSED",
                median(importPauses) <= 100 ? "met" : "MISSED",
                median(runPauses) <= 100 ? "met" : "MISSED");
    return 0;
}
