// Tests of the window live while it reads files: a pair, matrix or job file that only arrives
// later (a named pipe), the history and the undo question held over the journal, and a run's
// diff whose newer selection wins.
#include "widget.h"

#include "driver.h"
#include "journal/runlock.h"
#include "tables.h"
#include "tasks.h"
#include "testwindow.h"

#include <QAction>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

class TestFileReads : public QObject
{
    Q_OBJECT

private slots:
    void windowAnswersWhileAFileArrives_data();
    void windowAnswersWhileAFileArrives();
    void historyReadsBesideTheWindow();
    void undoAsksAfterReadingBesideTheWindow_data();
    void undoAsksAfterReadingBesideTheWindow();
    void newerDiffWinsOverOneStillReading();
    void aThrowingReadIsNamed();
    void closingFinishesWritesAndLeavesReads_data();
    void closingFinishesWritesAndLeavesReads();
};

namespace {

// Holds every read of the journal the window starts, until released; counts them.
struct HeldRead
{
    QSemaphore held;
    QSemaphore go;
    std::atomic<int> reads{0};

    HeldRead()
    {
        setDiskHoldForTests([this] {
            ++reads;
            held.release();
            go.acquire();
        });
    }
    ~HeldRead()
    {
        go.release(100); // a failed test must not leave a read, and the window, waiting
        setDiskHoldForTests({});
    }
    bool reached() { return held.tryAcquire(1, 10000); }
    // The held reads and any later one go on.
    void release() { go.release(100); }
};

// Whether a timer on the window's thread fires: it does only while that thread is free.
bool windowAnswers()
{
    bool fired = false;
    QTimer::singleShot(0, [&fired] { fired = true; });
    return QTest::qWaitFor([&fired] { return fired; }, 5000);
}

// A handler that presses No in a question box, keeping its title and text.
ModalAnswerer::Handler answerNo(QString *asked)
{
    return [asked](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        *asked = box ? box->windowTitle() + '|' + box->text() : QStringLiteral("not a box");
        if (box)
            box->button(QMessageBox::No)->click();
        else
            modal->close();
    };
}

// Ends a pipe a read waits on, if one does, as a writer that writes nothing.
void endPipe(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0)
        ::close(fd);
}

enum class Opened { PairFile, MatrixFile, JobFile };

} // namespace

Q_DECLARE_METATYPE(Opened)

void TestFileReads::windowAnswersWhileAFileArrives_data()
{
    QTest::addColumn<Opened>("opened");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("asks"); // whether replacing the listed document is asked first
    QTest::addColumn<QStringList>("rows");

    QTest::newRow("关键字列表") << Opened::PairFile << "pairs.txt" << QByteArray("旧\t新\na\tb\n")
                                << 0 << false << QStringList{"旧|新", "a|b", "|"};
    QTest::newRow("矩阵") << Opened::MatrixFile << "m.csv"
                          << QByteArray("关键字,docs/a.html\r\n旧,新\r\n") << 1 << true
                          << QStringList{"旧|新", "|"};
    QTest::newRow("任务文件")
        << Opened::JobFile << "job.json"
        << QByteArray(R"({"format": "qinglan-html-replace job", "version": 1, "mode": 1,)"
                      R"( "pairs": [{"keyword": "旧", "replacement": "新"}]})")
        << 0 << true << QStringList{"旧|新", "|"};
}

void TestFileReads::windowAnswersWhileAFileArrives()
{
    QFETCH(Opened, opened);
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(int, mode);
    QFETCH(bool, asks);
    QFETCH(QStringList, rows);
    TestWindow t;
    t.doc("a.html", "<p>旧</p>");
    t.ui.modes->setCurrentIndex(mode);
    QVERIFY(dropFiles(t.w, {t.dir.filePath("docs/a.html")}));
    // A named pipe: its read waits until the test writes it.
    const QString pipe = t.dir.filePath(name);
    QCOMPARE(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);

    // A failed test leaves no read waiting on the pipe.
    const auto unblock = qScopeGuard([&pipe] { endPipe(pipe); });

    t.modal.expect(chooseInFileDialog(pipe));
    {
        // Were the read on the window's thread, the click would never return: the pipe ends
        // after ten seconds then, and the read is found done below.
        std::promise<void> returned;
        std::thread watchdog([&pipe, done = returned.get_future()] {
            if (done.wait_for(std::chrono::seconds(10)) == std::future_status::timeout)
                endPipe(pipe);
        });
        if (opened == Opened::PairFile)
            QTest::mouseClick(t.ui.keyImport, Qt::LeftButton);
        else if (opened == Opened::MatrixFile)
            t.ui.matrixImport->trigger();
        else
            QTest::mouseClick(t.ui.openJob, Qt::LeftButton);
        returned.set_value();
        watchdog.join();
    }
    QCOMPARE(t.modal.pending(), 0);

    // The click has returned with the file unread, and the window answers.
    QVERIFY(t.w->isBusyWithFile());
    QVERIFY(windowAnswers());
    // What would meet the read waits for it; a run ending meanwhile does not free it.
    QVERIFY(QMetaObject::invokeMethod(t.w, "setWidgetEnabled", Q_ARG(bool, true)));
    for (QPushButton *button : {t.ui.start, t.ui.preview, t.ui.openJob, t.ui.saveJob,
                                t.ui.keyImport, t.ui.keyExport, t.ui.list1Add, t.ui.list2Add})
        QVERIFY2(!button->isEnabled(), qPrintable(button->objectName()));
    QVERIFY(!t.ui.matrixImport->isEnabled());
    QVERIFY(!t.ui.matrixExport->isEnabled());
    QVERIFY(!t.ui.key->isEnabled());
    QVERIFY(!t.ui.matrix->isEnabled());
    // The start is refused: nothing runs, no box.
    QTest::mouseClick(t.ui.start, Qt::LeftButton);
    QTest::keyClick(t.w, Qt::Key_H, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(!t.ui.start->text().contains(QStringLiteral("替换中")));
    QCOMPARE(readFile(t.dir.filePath("docs/a.html")), QByteArray("<p>旧</p>"));

    if (asks)
        t.modal.expect(answerYes());
    QFile writer(pipe);
    QVERIFY(writer.open(QIODevice::WriteOnly));
    QCOMPARE(writer.write(bytes), bytes.size());
    writer.close();
    QVERIFY(waitForFileWork(t.w));
    QCOMPARE(t.modal.pending(), 0);
    QVERIFY(waitForCollection(t.w)); // a job's lists are collected after
    QCOMPARE(rowTexts(mode == 0 ? t.ui.key : t.ui.matrix), rows);
    for (QPushButton *button : {t.ui.start, t.ui.preview, t.ui.openJob, t.ui.saveJob,
                                t.ui.keyImport, t.ui.keyExport, t.ui.list1Add, t.ui.list2Add})
        QVERIFY2(button->isEnabled(), qPrintable(button->objectName()));
    QVERIFY(t.ui.matrixImport->isEnabled());
    QVERIFY(t.ui.key->isEnabled());
    QVERIFY(t.ui.matrix->isEnabled());
    QCOMPARE(t.modal.unexpected, QStringList());
}

void TestFileReads::historyReadsBesideTheWindow()
{
    TestWindow t;
    QVERIFY(t.run({t.doc("a.html", "old")}, {{"old", "new"}}));
    HeldRead read;

    QTest::mouseClick(t.ui.history, Qt::LeftButton);
    QVERIFY(read.reached());
    HistoryHandles history(HistoryHandles::find(t.w));
    QVERIFY(history.dialog->isVisible());
    QVERIFY(windowAnswers());
    QVERIFY(history.reading->isVisible());
    QCOMPARE(history.reading->text(), QStringLiteral("正在读取替换历史……"));
    QCOMPARE(history.rows(), 0);
    QVERIFY(!history.undoChosen->isEnabled());
    // Asked again twice while it reads: one more read after this one, never two at once.
    QTest::mouseClick(t.ui.history, Qt::LeftButton);
    QTest::mouseClick(t.ui.history, Qt::LeftButton);
    QCOMPARE(read.reads.load(), 1);

    read.release();
    QTRY_COMPARE(history.rows(), 1);
    QVERIFY(!history.reading->isVisible());
    QCOMPARE(history.cell(0, 1), QStringLiteral("「old」→「new」"));
    QVERIFY(history.undoChosen->isEnabled());
    QCOMPARE(read.reads.load(), 2);
    QCOMPARE(t.modal.unexpected, QStringList());
}

void TestFileReads::undoAsksAfterReadingBesideTheWindow_data()
{
    QTest::addColumn<bool>("fromHistory");
    QTest::addColumn<QString>("title");
    QTest::newRow("撤销上次替换") << false << QStringLiteral("撤销上次替换");
    QTest::newRow("撤销所选替换") << true << QStringLiteral("撤销所选替换");
}

void TestFileReads::undoAsksAfterReadingBesideTheWindow()
{
    QFETCH(bool, fromHistory);
    QFETCH(QString, title);
    TestWindow t;
    const QString page = t.doc("a.html", "old");
    QVERIFY(t.run({page}, {{"old", "new"}}));
    QPushButton *undo = t.ui.undo;
    if (fromHistory) {
        QTest::mouseClick(t.ui.history, Qt::LeftButton);
        HistoryHandles history(HistoryHandles::find(t.w));
        QTRY_COMPARE(history.rows(), 1);
        undo = history.undoChosen;
    }
    HeldRead read;

    QTest::mouseClick(undo, Qt::LeftButton);
    QVERIFY(read.reached());
    QVERIFY(windowAnswers());
    // Under the lock, and nothing that would start a run or an undo meanwhile.
    QVERIFY(!RunLock().tryLock());
    for (QPushButton *button : {t.ui.start, t.ui.undo, undo})
        QVERIFY2(!button->isEnabled(), qPrintable(button->objectName()));

    QString asked;
    t.modal.expect(answerNo(&asked));
    read.release();
    QTRY_VERIFY(!asked.isEmpty());
    QVERIFY2(asked.startsWith(title + QStringLiteral("|将撤销这次替换：\n")), qPrintable(asked));
    QCOMPARE(readFile(page), QByteArray("new"));
    QVERIFY(RunLock().tryLock());
    for (QPushButton *button : {t.ui.start, t.ui.undo, undo})
        QVERIFY2(button->isEnabled(), qPrintable(button->objectName()));

    // Closed while the read ends: no question after, the lock goes with the window.
    QTest::mouseClick(undo, Qt::LeftButton);
    t.close();
    QVERIFY(RunLock().tryLock());
    QCOMPARE(t.modal.handled, 1); // the first question only
    QCOMPARE(t.modal.unexpected, QStringList());
}

void TestFileReads::newerDiffWinsOverOneStillReading()
{
    TestWindow t;
    const QString a = t.doc("a.html", "<p>alpha old</p>\n");
    const QString b = t.doc("b.html", "<p>beta old</p>\n");
    QVERIFY(t.run({a, b}, {{"old", "new"}}));
    HeldRead read;

    QTest::mouseClick(t.ui.report, Qt::LeftButton);
    ResultsHandles results(ResultsHandles::find(t.w));
    QVERIFY(read.reached()); // the first row is chosen as the window opens
    QCOMPARE(results.diffNotes->text(), QStringLiteral("正在读取……"));
    results.table->selectRow(1);
    QVERIFY(read.reached());
    QCOMPARE(results.diffNotes->text(), QStringLiteral("正在读取……"));
    QVERIFY(windowAnswers());

    read.release();
    QTRY_VERIFY(results.diffText->toPlainText().contains("beta new"));
    // Whichever read ended last, the older one's diff never shows.
    QTRY_VERIFY(Tasks::idle());
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QVERIFY(results.diffText->toPlainText().contains("beta new"));
    QVERIFY(!results.diffText->toPlainText().contains("alpha"));
    QCOMPARE(t.modal.unexpected, QStringList());
}

void TestFileReads::aThrowingReadIsNamed()
{
    TestWindow t;
    const QString path = t.doc("pairs.txt", "old\tnew\n");
    setDiskHoldForTests([] { throw std::runtime_error("磁盘读取中断"); });
    const auto unhold = qScopeGuard([] { setDiskHoldForTests({}); });
    t.modal.expect(chooseInFileDialog(path));
    t.modal.expectBoxes();
    QTest::mouseClick(t.ui.keyImport, Qt::LeftButton);
    // Said as what it was, not as a read that failed for no known reason.
    QTRY_COMPARE(t.modal.boxes.size(), 1);
    QCOMPARE(t.modal.boxes.at(0).text, QStringLiteral("处理时出错：磁盘读取中断"));
    QTRY_VERIFY(t.ui.keyImport->isEnabled());
    QVERIFY(t.ui.start->isEnabled());
    QCOMPARE(t.modal.unexpected, QStringList());
}

void TestFileReads::closingFinishesWritesAndLeavesReads_data()
{
    QTest::addColumn<bool>("saving"); // else a run's journal is beginning (pruning older runs)
    QTest::newRow("导出关键字") << true;
    QTest::newRow("开始替换") << false;
}

void TestFileReads::closingFinishesWritesAndLeavesReads()
{
    QFETCH(bool, saving);
    Tasks::reopenForTests();
    TestWindow t;
    const QString page = t.doc("a.html", "old");
    QVERIFY(dropFiles(t.w, {page}));
    typePair(t.ui.key, 0, "old", "new");
    const QString path = t.dir.filePath("pairs.txt");

    // The history's read is held until the test ends; the write only until the window closes.
    QSemaphore readHeld, readGo, writeHeld;
    std::atomic<bool> readLeft{false};
    std::atomic<int> holds{0};
    setDiskHoldForTests([&] {
        if (holds++ == 0) {
            readHeld.release();
            readLeft = !readGo.tryAcquire(1, 20000);
            return;
        }
        writeHeld.release();
        while (!Tasks::closing())
            std::this_thread::yield();
    });
    const auto unhold = qScopeGuard([&readGo] {
        readGo.release();
        setDiskHoldForTests({});
    });
    QTest::mouseClick(t.ui.history, Qt::LeftButton);
    QVERIFY(readHeld.tryAcquire(1, 10000));
    if (saving) {
        t.modal.expect(chooseInFileDialog(path));
        QTest::mouseClick(t.ui.keyExport, Qt::LeftButton);
    } else {
        QTest::mouseClick(t.ui.start, Qt::LeftButton);
    }
    QVERIFY(writeHeld.tryAcquire(1, 10000));
    if (!saving) // the run is under way for the window: closing asks first
        t.modal.expect(answerYes());

    QVERIFY(t.w->close());
    // The close did not wait for the read, which is still held; the write is done.
    QVERIFY(!readLeft);
    QVERIFY(!t.w->isVisible());
    if (saving) {
        QVERIFY2(readFile(path).contains("old\tnew"), readFile(path).constData());
        QCOMPARE(QDir(t.dir.path()).entryList({"pairs.txt?*"}, QDir::Files | QDir::Hidden),
                 QStringList());
    } else {
        // The journal began, the run was stopped at once: each page whole, and once the
        // program has ended, the lock free.
        const QByteArray now = readFile(page);
        QVERIFY2(now == "old" || now == "new", now.constData());
        t.close();
        RunLock lock;
        QVERIFY(lock.tryLock());
        QCOMPARE(QDir(t.dir.filePath("docs")).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"a.html"});
    }
    QCOMPARE(t.modal.unexpected, QStringList());
}

QTEST_MAIN(TestFileReads)
#include "tst_filereads.moc"
