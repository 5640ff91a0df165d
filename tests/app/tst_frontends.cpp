// Both front ends of one program: a run and a job through the command line and the same by
// hand in the window give the same bytes, one version, and paths alone open the window with
// them listed.
#include "cli.h"
#include "widget.h"
#include "windowpaths.h"

#include "driver.h"
#include "job/jobfile.h"
#include "journal/journal.h"
#include "program.h"
#include "tables.h"
#include "testenv.h"
#include "testwindow.h"

#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

class TestFrontEnds : public QObject
{
    Q_OBJECT

private slots:
    void runsLikeTheWindow();
    void versionIsTheWindows();
    void pathsWithoutPairsOpenTheWindow_data();
    void pathsWithoutPairsOpenTheWindow();
    void windowStartsWithThePathsListed();
    void jobRunsAsTheWindowWould();
    void relativeRunUndoneFromTheWindowsHistory_data();
    void relativeRunUndoneFromTheWindowsHistory();
};

void TestFrontEnds::runsLikeTheWindow()
{
    QTemporaryDir dir;
    makeSite(dir.filePath("cli"));
    makeSite(dir.filePath("window"));
    QVERIFY(writeFile(dir.filePath("pairs.txt"), "old\tnew\n旧\t新\n"));

    const Result result = program({"--pairs", dir.filePath("pairs.txt"), "--recursive", "--filter",
                                   "*.html", dir.filePath("cli"), dir.filePath("cli/index.html")});

    QCOMPARE(result.code, 0);
    QVERIFY2(
        result.out.endsWith(QStringLiteral("共 4 个文档：已修改 3 个，无变化 1 个，出错 0 个\n")),
        qPrintable(result.out));
    QVERIFY(result.out.contains(QStringLiteral("已修改\t") + dir.filePath("cli/news/a.html")));
    QVERIFY(!result.out.contains(QStringLiteral("b.html")));

    // The same pages through the window, added as a folder with its sub-folders would be.
    TestWindow win;
    QStringList pages;
    for (const QString &name :
         QStringList{"index.html", "news/a.html", "news/b.html", "news/deep/c.html"})
        pages << dir.filePath(QStringLiteral("window/") + name);
    QVERIFY(dropFiles(win.w, pages));
    typePair(win.ui.key, 0, "old", "new");
    typePair(win.ui.key, 1, "旧", "新");
    QTest::mouseClick(win.ui.start, Qt::LeftButton);
    QTRY_COMPARE(win.ui.start->text(), kRunDoneText);

    QCOMPARE(contents(dir.filePath("cli")), contents(dir.filePath("window")));
    QCOMPARE(readFile(dir.filePath("cli/news/a.html")),
             QByteArray("<meta charset=gbk><p>\xd0\xc2new</p>"));
    QCOMPARE(readFile(dir.filePath("cli/about.htm")), QByteArray("<p>old</p>"));
}

void TestFrontEnds::versionIsTheWindows()
{
    TestWindow win;
    const QRegularExpressionMatch shown
        = QRegularExpression(QStringLiteral(" V([0-9.]+) ")).match(win.w->windowTitle());
    QVERIFY2(shown.hasMatch(), qPrintable(win.w->windowTitle()));

    const Result result = program({"--version"});

    QCOMPARE(result.code, 0);
    QCOMPARE(result.out, QStringLiteral("qinglan-html-replace %1\n").arg(shown.captured(1)));
    QCOMPARE(result.err, QString());
}

void TestFrontEnds::pathsWithoutPairsOpenTheWindow_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("options");  // the mode's stored options, as INI text
    QTest::addColumn<QStringList>("args"); // relative to the working folder
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QString>("summary");

    QTest::newRow("folder with sub-folders and two types, a file of any kind, a missing path")
        << 0 << "[check]\nc1=1\n[filter]\nf1=\"*.html;*.htm\"\n"
        << QStringList{"site/", "site/style.css", "gone.html"}
        << QStringList{"site/about.htm",   "site/index.html",       "site/news/a.html",
                       "site/news/b.html", "site/news/deep/c.html", "site/style.css"}
        << "共 6 个文档；本次加入 6 个，跳过 1 个不符合文件类型（*.css 1）";
    QTest::newRow("mode 2, its own folder only, and \"--\" before a path")
        << 1 << "[check]\nc2=0\n"
        << QStringList{"--", "site/news/../", "site/index.html"} << QStringList{"site/index.html"}
        << "共 1 个文档；本次加入 1 个，跳过 2 个不符合文件类型（*.css 1，*.htm 1），1 "
           "个已在列表中";
}

// The arguments become the window's list as a drop of them would: the mode's filter and
// sub-folder choice, each document once, and nothing for a path that is not there.
void TestFrontEnds::pathsWithoutPairsOpenTheWindow()
{
    QFETCH(int, mode);
    QFETCH(QString, options);
    QFETCH(QStringList, args);
    QFETCH(QStringList, listed);
    QFETCH(QString, summary);
    ScopedWorkDir work;
    makeSite(work.filePath("site"));
    QVERIFY(writeFile(work.filePath(mode == 0 ? "qxhCf" : "qxwCf"), options.toUtf8()));
    QByteArrayList argv{"qinglan-html-replace"};
    for (const QString &arg : qAsConst(args))
        argv << arg.toLocal8Bit();
    QVector<char *> pointers;
    for (QByteArray &arg : argv)
        pointers << arg.data();
    QVERIFY(!CommandLine::wanted(pointers.size(), pointers.data()));
    TestWindow win(work);
    win.ui.modes->setCurrentIndex(mode);

    win.w->listPaths(windowPaths(QStringList{"qinglan-html-replace"} + args));
    QVERIFY(waitForCollection(win.w)); // walked beside the window
    QStringList expected;
    for (const QString &path : qAsConst(listed))
        expected << work.filePath(path);
    if (mode == 0) {
        QCOMPARE(rowTooltips(win.ui.list1), expected);
    } else {
        QStringList names;
        for (const QString &path : qAsConst(listed))
            names << QFileInfo(path).fileName();
        QCOMPARE(headerTexts(win.ui.matrix).mid(1), names);
    }
    QCOMPARE(win.ui.summary(mode)->text(), summary);
}

// The program itself: paths alone start the window (here on the offscreen platform), which
// walks the folder, names the missing path, and stays up until it is closed.
void TestFrontEnds::windowStartsWithThePathsListed()
{
    QTemporaryDir dir;
    makeSite(dir.filePath("site"));
    QVERIFY(writeFile(dir.filePath("qxhCf"), "[check]\nc1=1\n"));
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath("data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath("config"));
    child.setProcessEnvironment(env);
    child.setWorkingDirectory(dir.path());
    QString err;
    connect(&child, &QProcess::readyReadStandardError, this,
            [&] { err += QString::fromLocal8Bit(child.readAllStandardError()); });

    child.start(QStringLiteral(QINGLAN_PROGRAM), {"site", "gone"});

    QVERIFY(child.waitForStarted());
    // The window's trace is on, as it always was: the walk of the deepest folder shows it listed.
    QTRY_VERIFY2_WITH_TIMEOUT(
        err.contains(QStringLiteral("Entry Dir \"%1\"").arg(dir.filePath("site/news/deep"))),
        qPrintable(err), 30000);
    QTRY_VERIFY2(err.contains(QStringLiteral("不存在\t%1").arg(dir.filePath("gone"))),
                 qPrintable(err));
    QCOMPARE(child.state(), QProcess::Running);
    child.kill();
    QVERIFY(child.waitForFinished());
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
}

void TestFrontEnds::jobRunsAsTheWindowWould()
{
    QTemporaryDir dir;
    makeSite(dir.filePath("cli"));
    makeSite(dir.filePath("window"));
    QVERIFY(writeFile(dir.filePath("cli/single.txt"), "old\r\n"));
    QVERIFY(writeFile(dir.filePath("window/single.txt"), "old\r\n"));
    // A job as 保存任务 writes it: a folder with its filter and sub-folders, a single file
    // (relative to the job's folder), pairs and the options.
    JobFile::Job job;
    job.folders = {{dir.filePath("cli"), "*.html;*.htm", true}};
    job.files = QStringList{"cli/single.txt"};
    job.pairs = {{"OLD", "new"}, {"旧", "新"}};
    job.matching = PairFlag::IgnoreCase;
    job.keepLineEnds = true;
    QString error;
    QVERIFY2(JobFile::write(dir.filePath("job.json"), job, &error), qPrintable(error));

    const Result preview = program({"--job", dir.filePath("job.json"), "--dry-run"});
    QCOMPARE(preview.code, 0);
    QVERIFY2(
        preview.out.endsWith(QStringLiteral("共 6 个文档：会修改 5 个，无变化 1 个，出错 0 个\n")),
        qPrintable(preview.out + preview.err));
    const Result result = program({"--job", dir.filePath("job.json")});

    QCOMPARE(result.code, 0);
    QVERIFY2(
        result.out.endsWith(QStringLiteral("共 6 个文档：已修改 5 个，无变化 1 个，出错 0 个\n")),
        qPrintable(result.out + result.err));
    QCOMPARE(readFile(dir.filePath("cli/index.html")), QByteArray("<p>new 新公司</p>\r\n"));
    QCOMPARE(readFile(dir.filePath("cli/single.txt")), QByteArray("new\r\n"));

    // The same by hand in the window.
    TestWindow win;
    QStringList pages;
    for (const QString &name : QStringList{"index.html", "about.htm", "news/a.html", "news/b.html",
                                           "news/deep/c.html", "single.txt"})
        pages << dir.filePath(QStringLiteral("window/") + name);
    QVERIFY(dropFiles(win.w, pages));
    typePair(win.ui.key, 0, "OLD", "new");
    typePair(win.ui.key, 1, "旧", "新");
    win.ui.caseSensitive1->setChecked(false);
    win.ui.keepLineEnds->setChecked(true);
    QTest::mouseClick(win.ui.start, Qt::LeftButton);
    QTRY_COMPARE(win.ui.start->text(), kRunDoneText);

    QCOMPARE(contents(dir.filePath("cli")), contents(dir.filePath("window")));
}

void TestFrontEnds::relativeRunUndoneFromTheWindowsHistory_data()
{
    QTest::addColumn<QString>("from"); // the run's working folder, below the test's
    QTest::addColumn<QString>("named");
    QTest::newRow("site") << "x"
                          << "site";
    QTest::newRow("./site/") << "x"
                             << "./site/";
    QTest::newRow(".") << "x/site"
                       << ".";
    QTest::newRow("../x/site") << "y"
                               << "../x/site";
}

// A run the command line was given a relative folder for, undone from the window's 替换历史,
// whose working folder is another: every page back, the run 已撤销.
void TestFrontEnds::relativeRunUndoneFromTheWindowsHistory()
{
    QFETCH(QString, from);
    QFETCH(QString, named);
    ScopedWorkDir work; // the window's working folder, not the run's
    QTemporaryDir dir;
    makeSite(dir.filePath("x/site"));
    QVERIFY(QDir().mkpath(dir.filePath("y")));
    QVERIFY(writeFile(dir.filePath("pairs.txt"), "old\tnew\n"));
    const auto before = contents(dir.filePath("x/site"));
    // The window and the program share one journal, as a user's do: the window's, in the
    // test mode of a home of this test's own, under the program's name.
    QTemporaryDir home;
    const QByteArray homeBefore = qgetenv("HOME");
    const QString nameBefore = QCoreApplication::applicationName();
    qputenv("HOME", QFile::encodeName(home.path()));
    QCoreApplication::setApplicationName(QStringLiteral("qinglan-html-replace"));
    const auto restore = qScopeGuard([&] {
        qputenv("HOME", homeBefore);
        QCoreApplication::setApplicationName(nameBefore);
    });
    const QString dataHome = home.filePath(QStringLiteral(".qttest/share"));
    QCOMPARE(Journal::root(), dataHome + QStringLiteral("/qinglan-html-replace/journal"));
    const Result run = program({"--pairs", dir.filePath("pairs.txt"), "--recursive", named},
                               dataHome, dir.filePath(from));
    QCOMPARE(run.code, 0);
    QVERIFY(contents(dir.filePath("x/site")) != before);

    TestWindow win(work);
    QTest::mouseClick(win.ui.history, Qt::LeftButton);
    QTRY_VERIFY(HistoryHandles::find(win.w) && HistoryHandles::find(win.w)->isVisible());
    HistoryHandles history(HistoryHandles::find(win.w));
    QTRY_VERIFY(history.rows() >= 1); // newest first: the run just made
    QCOMPARE(history.cell(0, 1), QStringLiteral("「old」→「new」"));
    QCOMPARE(history.cell(0, 2), QStringLiteral("3"));
    history.table->selectRow(0);
    win.modal.expect(answerYes());
    win.modal.expectBoxes(1);
    QTest::mouseClick(history.undoChosen, Qt::LeftButton);
    QTRY_COMPARE(win.modal.boxes.size(), 1);
    QCOMPARE(boxTexts(win.modal),
             QStringList{QStringLiteral("提示|已撤销 1 次替换：3 个网页文档已恢复。")});
    QCOMPARE(contents(dir.filePath("x/site")), before);
    QTRY_COMPARE(history.cell(0, 3), QStringLiteral("已撤销"));
    QCOMPARE(win.modal.unexpected, QStringList());
}

QTEST_MAIN(TestFrontEnds)
#include "tst_frontends.moc"
