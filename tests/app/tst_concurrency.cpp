// One run or undo at a time across command lines and the window, Ctrl+C and SIGTERM on the
// command line, and the command line settling a run cut short: real processes, real files.
#include "widget.h"

#include "journal/journal.h"
#include "journal/runlock.h"
#include "rewrite/batchrun.h"

#include "driver.h"
#include "testenv.h"
#include "testwindow.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QtTest>

#include <memory>

#include <signal.h>

class TestConcurrency : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void secondCommandWaitsForTheFirst_data();
    void secondCommandWaitsForTheFirst();
    void windowRefusesWhileTheCommandLineRuns();
    void signalStopsTheRun_data();
    void signalStopsTheRun();
    void signalStopsThePreparation_data();
    void signalStopsThePreparation();
    void runCutShortIsSettledNextTime_data();
    void runCutShortIsSettledNextTime();
};

namespace {

// The clash users saw was on 2,000 pages; the other cases need fewer to show their fault.
const int kClashPages = 2000;
const int kPages = 600;
const int kHoldFrom = 200; // the run waits once the pages before this one are taken
const QString kWaiting = QStringLiteral("另一个替换或撤销正在进行，等它结束后继续");

// The journal the window of this test uses, seen by the program as its own.
QString dataHome()
{
    return QDir::homePath() + QStringLiteral("/.qttest/share");
}

// The program, started as a user's shell would; with a hold, it waits at kHoldFrom until
// release() (see QINGLAN_TEST_HOLD in src/run/batchrun.cpp); with preparing, it waits in the
// preparation of its pairs until it is stopped, and creates that file there.
class Command
{
public:
    explicit Command(const QStringList &args, const QString &hold = QString(),
                     const QString &preparing = QString())
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome());
        if (!hold.isEmpty())
            env.insert(QStringLiteral("QINGLAN_TEST_HOLD"),
                       QStringLiteral("%1:%2").arg(kHoldFrom).arg(hold));
        if (!preparing.isEmpty())
            env.insert(QStringLiteral("QINGLAN_TEST_HOLD_PREPARE"), preparing);
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(QINGLAN_PROGRAM), args);
        process.waitForStarted();
    }
    ~Command()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
    bool finish()
    {
        if (process.state() != QProcess::NotRunning && !process.waitForFinished(120000))
            return false;
        code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        return true;
    }
    QString out() { return output += QString::fromUtf8(process.readAllStandardOutput()); }
    QString err() { return errors += QString::fromUtf8(process.readAllStandardError()); }
    bool running() const { return process.state() != QProcess::NotRunning; }
    void signal(int signo) { ::kill(pid_t(process.processId()), signo); }

    QProcess process;
    int code = -1;

private:
    QString output;
    QString errors;
};

// A command run to its end.
struct Ran
{
    int code;
    QString out;
    QString err;
};

Ran program(const QStringList &args)
{
    Command command(args);
    if (!command.finish())
        return {-1, QString(), QStringLiteral("timed out")};
    return {command.code, command.out(), command.err()};
}

const QByteArray kBefore = "<p>foo</p>\n";
const QByteArray kFooBar = "<p>bar</p>\n";
const QByteArray kBoth = "<div>bar</p>\n";

QStringList makePages(const ScopedWorkDir &dir, int count = kPages)
{
    QStringList paths;
    for (int i = 0; i < count; ++i)
        paths << dir.doc(QStringLiteral("site/%1/%2.html").arg(i % 10).arg(i),
                         kBefore + QByteArray::number(i));
    return paths;
}

// How many pages hold that text, followed by their own number.
int pagesWith(const QStringList &paths, const QByteArray &text)
{
    int count = 0;
    for (int i = 0; i < paths.size(); ++i)
        count += readFile(paths.at(i)) == text + QByteArray::number(i);
    return count;
}

// The pair files of the two runs users saw clash.
struct Pairs
{
    explicit Pairs(const ScopedWorkDir &dir)
        : fooBar(dir.filePath(QStringLiteral("foo-bar.txt")))
        , pDiv(dir.filePath(QStringLiteral("p-div.txt")))
    {
        writeFile(fooBar, "foo\tbar\n");
        writeFile(pDiv, "<p>\t<div>\n");
    }
    QString fooBar;
    QString pDiv;
};

// A run held at kHoldFrom with the pages before it in place.
bool heldAtTheHold(Command &run, const QString &hold, const QStringList &pages)
{
    return QTest::qWaitFor([&] { return QFileInfo::exists(hold + QStringLiteral(".held")); }, 60000)
           && QTest::qWaitFor([&] { return pagesWith(pages, kFooBar) == kHoldFrom; }, 60000)
           && run.running();
}

// The signals that stop a command line as its first.
void addSignalRows()
{
    QTest::addColumn<int>("signo");
    QTest::newRow("Ctrl+C") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
}

void release(const QString &hold)
{
    writeFile(hold, QByteArray());
}

} // namespace

void TestConcurrency::initTestCase()
{
    // The window of this test and the program then share one journal, as a user's do.
    QCoreApplication::setApplicationName(QStringLiteral("qinglan-html-replace"));
    QStandardPaths::setTestModeEnabled(true);
    QCOMPARE(Journal::root(), dataHome() + QStringLiteral("/qinglan-html-replace/journal"));
}

void TestConcurrency::secondCommandWaitsForTheFirst_data()
{
    QTest::addColumn<QStringList>("second"); // PDIV: the second pair file, SITE: the pages
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("after"); // every page at the end
    QTest::addColumn<QString>("says");

    QTest::newRow("a run waits, both edits kept")
        << QStringList{"--recursive", "--pairs", "PDIV", "SITE"} << 0 << kBoth
        << QStringLiteral("共 2000 个文档：已修改 2000 个");
    QTest::newRow("an undo waits, then undoes the whole run")
        << QStringList{"--undo-last"} << 0 << kBefore << QStringLiteral("已撤销 2000 个文档\n");
    QTest::newRow("a run with --no-wait gives up")
        << QStringList{"--no-wait", "--recursive", "--pairs", "PDIV", "SITE"} << 1 << kFooBar
        << RunLock::busyText();
    QTest::newRow("an undo with --no-wait gives up")
        << QStringList{"--undo-last", "--no-wait"} << 1 << kFooBar << RunLock::busyText();
}

void TestConcurrency::secondCommandWaitsForTheFirst()
{
    QFETCH(QStringList, second);
    QFETCH(int, code);
    QFETCH(QByteArray, after);
    QFETCH(QString, says);
    ScopedWorkDir dir;
    const QStringList pages = makePages(dir, kClashPages);
    const Pairs pairs(dir);
    const QString site = dir.filePath(QStringLiteral("docs/site"));
    const QString hold = dir.filePath(QStringLiteral("release"));
    second.replaceInStrings(QStringLiteral("PDIV"), pairs.pDiv);
    second.replaceInStrings(QStringLiteral("SITE"), site);

    Command first({"--recursive", "--pairs", pairs.fooBar, site}, hold);
    QVERIFY(heldAtTheHold(first, hold, pages));
    Command next(second);
    if (second.contains(QStringLiteral("--no-wait"))) {
        QVERIFY(next.finish());
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(next.err().contains(kWaiting), 60000);
        QVERIFY(next.running());
    }
    release(hold);
    QVERIFY(first.finish());
    QVERIFY(next.finish());

    QCOMPARE(first.code, 0);
    QVERIFY2(first.out().endsWith(QStringLiteral("共 2000 个文档：已修改 2000 个，无变化 0 个，"
                                                 "出错 0 个\n")),
             qPrintable(first.out()));
    QCOMPARE(next.code, code);
    QVERIFY2((next.out() + next.err()).contains(says), qPrintable(next.out() + next.err()));
    QCOMPARE(pagesWith(pages, after), kClashPages);
    QCOMPARE(strayTemps(dir.path()), QStringList());
}

void TestConcurrency::windowRefusesWhileTheCommandLineRuns()
{
    ScopedWorkDir dir;
    const QStringList pages = makePages(dir);
    const Pairs pairs(dir);
    const QString hold = dir.filePath(QStringLiteral("release"));
    Command run({"--recursive", "--pairs", pairs.fooBar, dir.filePath(QStringLiteral("docs/site"))},
                hold);
    QVERIFY(heldAtTheHold(run, hold, pages));
    TestWindow win(dir);
    QVERIFY(dropFiles(win.w, pages));
    typePair(win.ui.key, 0, "<p>", "<div>");
    win.modal.expectBoxes(3);

    // A preview writes nothing and needs no lock; the run it offers does.
    QTest::mouseClick(win.ui.preview, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(ResultsHandles::find(win.w) && ResultsHandles::find(win.w)->isVisible()
                                 && win.ui.start->isEnabled(),
                             60000);
    QTest::mouseClick(ResultsHandles(ResultsHandles::find(win.w)).runAll, Qt::LeftButton);
    QTest::mouseClick(win.ui.start, Qt::LeftButton);
    QTest::mouseClick(win.ui.undo, Qt::LeftButton);
    QTRY_COMPARE(win.modal.boxes.size(), 3);

    const QString busy = QStringLiteral("提示|") + RunLock::busyText();
    QCOMPARE(boxTexts(win.modal), QStringList({busy, busy, busy}));
    QVERIFY(win.ui.start->isEnabled());
    QVERIFY(win.ui.undo->isEnabled());
    QCOMPARE(win.ui.start->text(), QStringLiteral("开始替换(CTRL+SHIFT+H)"));
    release(hold);
    QVERIFY(run.finish());
    QCOMPARE(run.code, 0);
    QCOMPARE(pagesWith(pages, kFooBar), kPages); // the window started nothing

    // Once the command line is done the window runs, and lets go of the lock when it ends.
    QTest::mouseClick(win.ui.start, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(win.ui.start->text(), kRunDoneText, 60000);
    QCOMPARE(pagesWith(pages, kBoth), kPages);
    const Ran undone = program({"--undo-last", "--no-wait"});
    QCOMPARE(undone.code, 0);
    QCOMPARE(pagesWith(pages, kFooBar), kPages);
    QVERIFY(win.modal.unexpected.isEmpty());
}

void TestConcurrency::signalStopsTheRun_data()
{
    addSignalRows();
}

void TestConcurrency::signalStopsTheRun()
{
    QFETCH(int, signo);
    ScopedWorkDir dir;
    const QStringList pages = makePages(dir);
    const Pairs pairs(dir);
    const QString hold = dir.filePath(QStringLiteral("release"));
    Command run({"--recursive", "--pairs", pairs.fooBar, dir.filePath(QStringLiteral("docs/site"))},
                hold);
    QVERIFY(heldAtTheHold(run, hold, pages));

    run.signal(signo);
    QTRY_VERIFY_WITH_TIMEOUT(run.err().contains(QStringLiteral("正在停止")), 60000);
    release(hold); // the pages under way finish; no new one starts
    QVERIFY(run.finish());

    QCOMPARE(run.code, 128 + signo);
    const int replaced = pagesWith(pages, kFooBar);
    QCOMPARE(replaced + pagesWith(pages, kBefore), kPages);
    // Only the pages under way when it stopped were put in place after the hold.
    QVERIFY2(replaced >= kHoldFrom && replaced <= kHoldFrom + BatchRun::defaultWorkerCount(),
             qPrintable(QString::number(replaced)));
    QVERIFY2(run.err().contains(
                 QStringLiteral("替换已停止，%1 个网页文档未处理").arg(kPages - replaced)),
             qPrintable(run.err()));
    QCOMPARE(strayTemps(dir.path()), QStringList());
    QCOMPARE(readFile(Journal::runFolders().value(0) + QStringLiteral("/end")),
             QByteArray(Journal::kStopped));

    // A stopped run is no run cut short: the next run is not refused, and undo takes it back.
    const Ran undone = program({"--undo-last"});
    QCOMPARE(undone.code, 0);
    QVERIFY2(undone.out == QStringLiteral("已撤销 %1 个文档\n").arg(replaced),
             qPrintable(undone.out + undone.err));
    QCOMPARE(pagesWith(pages, kBefore), kPages);
}

void TestConcurrency::signalStopsThePreparation_data()
{
    addSignalRows();
}

void TestConcurrency::signalStopsThePreparation()
{
    // The first signal while a long pair list is still being prepared ends the run there,
    // with no page touched and no run to undo.
    QFETCH(int, signo);
    ScopedWorkDir dir;
    const QStringList pages = makePages(dir, 20);
    const Pairs pairs(dir);
    const int runs = Journal::runFolders().size();
    const QString preparing = dir.filePath(QStringLiteral("preparing"));
    Command run({"--recursive", "--pairs", pairs.fooBar, dir.filePath(QStringLiteral("docs/site"))},
                QString(), preparing);
    QVERIFY(QTest::qWaitFor([&] { return QFileInfo::exists(preparing); }, 60000));

    run.signal(signo);
    QVERIFY(run.finish());

    QCOMPARE(run.code, 128 + signo);
    QVERIFY2(run.err().endsWith(QStringLiteral("已取消，未修改任何文档。\n")),
             qPrintable(run.err()));
    QCOMPARE(run.out(), QString());
    QCOMPARE(pagesWith(pages, kBefore), pages.size());
    QCOMPARE(strayTemps(dir.path()), QStringList());
    QCOMPARE(Journal::runFolders().size(), runs);
}

void TestConcurrency::runCutShortIsSettledNextTime_data()
{
    QTest::addColumn<bool>("twoSignals"); // else kill -9
    QTest::addColumn<QString>("settle");

    QTest::newRow("kill -9, then --undo-last") << false << "--undo-last";
    QTest::newRow("kill -9, a run refused, then --recover finish") << false << "finish";
    QTest::newRow("two Ctrl+C, then --recover keep") << true << "keep";
    QTest::newRow("kill -9, then --recover undo") << false << "undo";
    QTest::newRow("kill -9, then the window's box holds the lock") << false << "window";
}

void TestConcurrency::runCutShortIsSettledNextTime()
{
    QFETCH(bool, twoSignals);
    QFETCH(QString, settle);
    ScopedWorkDir dir;
    const QStringList pages = makePages(dir);
    const Pairs pairs(dir);
    const QString site = dir.filePath(QStringLiteral("docs/site"));
    const QString hold = dir.filePath(QStringLiteral("release"));
    {
        Command run({"--recursive", "--pairs", pairs.fooBar, site}, hold);
        QVERIFY(heldAtTheHold(run, hold, pages));
        if (twoSignals) {
            run.signal(SIGINT);
            QTRY_VERIFY_WITH_TIMEOUT(run.err().contains(QStringLiteral("正在停止")), 60000);
            run.signal(SIGINT); // at once, with pages staged and not yet in place
            QVERIFY(run.finish());
            QCOMPARE(run.code, 130);
        } else {
            run.signal(SIGKILL);
            QVERIFY(run.finish());
        }
    }
    QCOMPARE(pagesWith(pages, kFooBar), kHoldFrom);
    QVERIFY(!strayTemps(dir.path()).isEmpty()); // the held pages' new content

    QByteArray after = kBefore;
    if (settle == QLatin1String("--undo-last") || settle == QLatin1String("undo")) {
        const Ran undone
            = program(settle == QLatin1String("undo") ? QStringList{"--recover", "undo"}
                                                      : QStringList{"--undo-last"});
        QCOMPARE(undone.code, 0);
        QVERIFY2(undone.out.contains(QStringLiteral("开始的替换未完成，撤销它已替换的部分。\n"))
                     && undone.out.endsWith(QStringLiteral("已撤销 %1 个文档\n").arg(kHoldFrom)),
                 qPrintable(undone.out + undone.err));
    } else if (settle == QLatin1String("finish")) {
        const Ran refused = program({"--recursive", "--pairs", pairs.pDiv, site});
        QCOMPARE(refused.code, 1);
        QVERIFY2(refused.err.contains(
                     QStringLiteral("%1 个网页文档中已替换 %2 个").arg(kPages).arg(kHoldFrom))
                     && refused.err.contains(QStringLiteral("--recover finish")),
                 qPrintable(refused.err));
        QCOMPARE(pagesWith(pages, kFooBar), kHoldFrom); // the refused run wrote nothing
        QCOMPARE(strayTemps(dir.path()), QStringList());
        const Ran finished = program({"--recover", "finish"});
        QCOMPARE(finished.code, 0);
        QVERIFY2(finished.out.endsWith(QStringLiteral("共 %1 个文档：已修改 %1 个，无变化 0 个，"
                                                      "出错 0 个\n")
                                           .arg(kPages - kHoldFrom)),
                 qPrintable(finished.out + finished.err));
        after = kFooBar;
    } else if (settle == QLatin1String("keep")) {
        const Ran kept = program({"--recover", "keep"});
        QCOMPARE(kept.code, 0);
        QVERIFY2(kept.out.contains(QStringLiteral("已保持现状")), qPrintable(kept.out));
        QCOMPARE(pagesWith(pages, kFooBar), kHoldFrom);
        // Kept, it is settled: a run goes ahead, and undo goes back one run at a time.
        QCOMPARE(program({"--pairs", pairs.pDiv, "--recursive", site}).code, 0);
        QCOMPARE(program({"--undo-last"}).code, 0);
        const Ran undone = program({"--undo-last"});
        QCOMPARE(undone.code, 0);
        QCOMPARE(undone.out, QStringLiteral("已撤销 %1 个文档\n").arg(kHoldFrom));
    } else {
        {
            // While another holds the lock, the window does not offer to settle the run.
            RunLock other;
            QVERIFY(other.tryLock() && other.isLocked());
            const TestWindow early(dir);
            QCoreApplication::processEvents(); // the check queued at start-up
            QVERIFY(early.modal.unexpected.isEmpty());
        }
        // The box is up, holding the lock: the command line is refused until it is answered.
        TestWindow win(dir); // its check at start-up is queued: the answers come in time
        Ran whileAsked{-1, {}, {}};
        win.modal.expect([&whileAsked](QWidget *box) {
            whileAsked = program({"--undo-last", "--no-wait"});
            for (QAbstractButton *button : qobject_cast<QMessageBox *>(box)->buttons())
                if (button->text() == QStringLiteral("撤销已替换部分"))
                    button->click();
        });
        win.modal.expectBoxes(1);
        QTRY_COMPARE_WITH_TIMEOUT(win.modal.boxes.size(), 1, 60000);
        QCOMPARE(whileAsked.code, 1);
        QVERIFY2(whileAsked.err.contains(RunLock::busyText()), qPrintable(whileAsked.err));
        QCOMPARE(boxTexts(win.modal), QStringList{QStringLiteral("提示|已撤销上次替换：%1 "
                                                                 "个网页文档已恢复。")
                                                      .arg(kHoldFrom)});
    }
    QCOMPARE(pagesWith(pages, after), kPages);
    QCOMPARE(strayTemps(dir.path()), QStringList());
    // Settled: nothing is left to recover.
    const Ran again = program({"--recover", "keep"});
    QCOMPARE(again.code, 1);
    QVERIFY2(again.err.contains(QStringLiteral("没有未完成的替换")), qPrintable(again.err));
}

QTEST_MAIN(TestConcurrency)
#include "tst_concurrency.moc"
