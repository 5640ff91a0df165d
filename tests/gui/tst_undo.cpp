// Undo through the window: every document back byte for byte, edits made since left alone,
// across restarts and runs; stopping, closing mid-run, settling a run that was killed, a run
// that changed nothing, and what an undo killed on the way leaves.
#include "widget.h"

#include "journal/journal.h"
#include "journal/undo.h"

#include "driver.h"
#include "testenv.h"
#include "testwindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDirIterator>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTableWidget>
#include <QtTest>

#include <cstdio>
#include <memory>
#include <optional>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

// Runs replacements over real documents, takes them back, and compares the bytes on disk. The
// journal is the state that runs, windows and processes share: a run that changes something leaves
// a folder there, and an undo takes the last undoable one through load, examine, apply and finish,
// in that order. Window tests queue their answers before the click that opens a box. Two tests
// start this same program again as a child, chosen by an environment variable, and kill it at a
// point where it is held; main therefore looks for a child's role before it runs any test.
class TestUndo : public QObject
{
    Q_OBJECT

private slots:
    void undoPutsEveryDocumentBackWithItsMode();
    void documentEditedSinceIsLeftAndNamed();
    void changedBeforeItsRenameIsLeftAndNamed_data();
    void changedBeforeItsRenameIsLeftAndNamed();
    void undoWorksAfterTheWindowIsOpenedAgain();
    void closingDuringAnUndoWaitsForIt();
    void eachUndoGoesOneRunFurtherBack();
    void runThatChangedNothingIsNoUndoStep();
    void killedUndoLeavesNoTemporaryFiles_data();
    void killedUndoLeavesNoTemporaryFiles();
    void deletedDocumentsComeBackOnlyWhenAgreed_data();
    void deletedDocumentsComeBackOnlyWhenAgreed();
    void longNamesAreRewrittenAndUndone_data();
    void longNamesAreRewrittenAndUndone();
    void unwritableJournalLeavesDocumentsAndSaysWhy();
    void stopLeavesTheRestAndCanBeUndone();
    void closingMidRunAsksFirst_data();
    void closingMidRunAsksFirst();
    void killedRunIsSettledAtTheNextStart_data();
    void killedRunIsSettledAtTheNextStart();

private:
};

namespace {

// Gives the permission bits with setuid, setgid and sticky but without the file type, or 0 when
// the path cannot be examined.
uint modeOf(const QString &path)
{
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Looks for a button by its exact text. If there is none the box is rejected, so the test goes on
// and fails at a later comparison instead of hanging.
void clickButton(QWidget *modal, const QString &text)
{
    auto *box = qobject_cast<QMessageBox *>(modal);
    for (QAbstractButton *button : box->buttons()) {
        if (button->text() == text) {
            button->click();
            return;
        }
    }
    box->reject();
}

// Answers a question box with the button of that text, recording its text.
ModalAnswerer::Handler answerWith(QStringList *texts, const QString &button)
{
    // The handler runs later and writes through texts, so the caller's list must still exist by
    // then.
    return [texts, button](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        *texts << (box ? box->text() : modal->windowTitle());
        // Yes and No are found by their role, because Qt's standard buttons may carry translated
        // texts. Other answers are matched by the text on the button.
        if (box && button == QLatin1String("Yes"))
            box->button(QMessageBox::Yes)->click();
        else if (box && button == QLatin1String("No"))
            box->button(QMessageBox::No)->click();
        else
            clickButton(modal, button);
    };
}

// Holds the keyword twice. An untouched document starts with exactly these bytes, which is how the
// tests tell it from a replaced one.
const QByteArray kPage = "<p>青岚科技 old old</p>\n";

// Spreads the documents over ten folders and ends each with its own number, so contents swapped
// between two documents would be noticed. Number 42 becomes many/2/42.html and ends in "42".
QStringList manyDocs(const ScopedWorkDir &dir, int count, int repeat)
{
    QStringList paths;
    for (int i = 0; i < count; ++i)
        paths << dir.doc(QStringLiteral("many/%1/%2.html").arg(i % 10).arg(i),
                         kPage.repeated(repeat) + QByteArray::number(i));
    return paths;
}

} // namespace

void TestUndo::undoPutsEveryDocumentBackWithItsMode()
{
    ScopedWorkDir dir;
    // One document has CRLF line ends and the other a byte order mark, so a restore that
    // normalised either would fail the comparison.
    const QByteArray aBytes = "<p>abc 标题</p>\r\n";
    const QByteArray bBytes = "\xEF\xBB\xBF<p>cab</p>\n";
    const QString a = dir.doc("a.html", aBytes);
    const QString b = dir.doc("sub/b.html", bBytes);
    const QString same = dir.doc("same.html", "<p>nothing here</p>\n");
    QVERIFY(QFile::setPermissions(a, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                         | QFileDevice::ReadGroup));
    // Owner read, write and execute with read for others is 0704; the call above gives 0640.
    // Neither is a usual default, so a mode that was not restored would show.
    QVERIFY(QFile::setPermissions(b, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                         | QFileDevice::ExeOwner | QFileDevice::ReadOther));
    TestWindow win(dir);

    // The second pair works on the result of the first: "cab" becomes "cbb" and then "c标题标题".
    QVERIFY(win.run({a, b, same}, {{"a", "b"}, {"b", "标题"}}));
    QCOMPARE(readFile(b), QByteArray("\xEF\xBB\xBF<p>c标题标题</p>\n")); // its only mark stays
    // The unchanged document costs nothing in the journal.
    JournalRecord record;
    QVERIFY(record.load(Journal::runFolders().value(0)));
    QCOMPARE(record.entries.size(), 2);

    // The first answer agrees to the undo, and the second is for the box that reports its result.
    win.modal.expect(answerYes());
    win.modal.expectBoxes(1);
    QTest::mouseClick(win.ui.undo, Qt::LeftButton);
    QTRY_COMPARE(win.modal.boxes.size(), 1);

    QCOMPARE(boxTexts(win.modal), QStringList{"提示|已撤销上次替换：2 个网页文档已恢复。"});
    QCOMPARE(readFile(a), aBytes);
    QCOMPARE(readFile(b), bBytes);
    // A file put in place by a rename brings its own mode, so equal bytes do not prove that the
    // mode came back.
    QCOMPARE(modeOf(a), 0640u);
    QCOMPARE(modeOf(b), 0704u);
    QVERIFY(win.ui.start->isEnabled());
    QVERIFY(strayTemps(dir.path()).isEmpty());
    QVERIFY(win.modal.unexpected.isEmpty());
}

void TestUndo::documentEditedSinceIsLeftAndNamed()
{
    ScopedWorkDir dir;
    const QString a = dir.doc("a.html", "old a");
    const QString b = dir.doc("b.html", "old b");
    TestWindow win(dir);
    QVERIFY(win.run({a, b}, {{"old", "new"}}));
    // The text still begins with what the run wrote, but the document as a whole differs, and that
    // is enough to leave it alone.
    QVERIFY(writeFile(b, "new b, and my own edit"));

    win.modal.expect(answerYes());
    win.modal.expectBoxes(1);
    QVERIFY(pressShortcut(win.w, "Ctrl+Shift+U"));
    QTRY_COMPARE(win.modal.boxes.size(), 1);

    // The restored document is only counted, while the one left alone is named by its path.
    QCOMPARE(boxTexts(win.modal), QStringList{"警告|已撤销上次替换：1 个网页文档已恢复。\n"
                                              "1 个网页文档已被修改，未撤销：\n"
                                              + b});
    QCOMPARE(readFile(a), QByteArray("old a"));
    QCOMPARE(readFile(b), QByteArray("new b, and my own edit"));
}

void TestUndo::changedBeforeItsRenameIsLeftAndNamed_data()
{
    QTest::addColumn<bool>("deleted");
    QTest::newRow("appended to") << false;
    QTest::newRow("deleted, then made again") << true;
}

void TestUndo::changedBeforeItsRenameIsLeftAndNamed()
{
    QFETCH(bool, deleted);
    ScopedWorkDir dir;
    const QString a = dir.doc("a.html", "old a");
    const QString b = dir.doc("b.html", "old b");
    const QString c = dir.doc("c.html", "old c");
    TestWindow win(dir);
    QVERIFY(win.run({a, b, c}, {{"old", "new"}}));
    // Deleted before examine, so the undo knows b as missing and not as modified.
    if (deleted)
        QVERIFY(QFile::remove(b));
    // c became a pipe: the undo must neither read it nor wait for it.
    QVERIFY(QFile::remove(c));
    const GuardedPipe pipe(c);
    QVERIFY(pipe.made());
    const QByteArray theirs = deleted ? "made again by another program" : "new b and their line";

    Undo undo(Undo::lastUndoable());
    QVERIFY(undo.load());
    undo.examine();
    // Only c counts as modified here: b is either as the run left it or missing, and its real
    // change comes later, in the hook.
    QCOMPARE(undo.modified(), QStringList{c});
    QVERIFY(!pipe.rescued());
    QStringList seen;
    // Between undo's own look at b and its rename: another program's turn.
    undo.setCommitHook([&](const QStringList &targets) {
        seen << targets;
        if (deleted)
            writeFile(b, theirs);
        else {
            // Appending keeps the "new b" of the run, so the result equals theirs.
            QFile file(b);
            if (file.open(QIODevice::Append))
                file.write(" and their line");
        }
    });
    // With true the missing b is restored too, so b reaches the hook in both cases.
    undo.apply(deleted);
    QVERIFY(undo.finish());

    // a and b came to the hook; c had already been ruled out by examine.
    QCOMPARE(seen.size(), 2);
    QCOMPARE(readFile(a), QByteArray("old a"));
    // The other program's bytes win over the undo in both cases.
    QCOMPARE(readFile(b), theirs);
    QCOMPARE(undo.restored(), 1);
    // A change noticed this late is reported as a failure with its reason, unlike c, which is in
    // the modified list.
    QCOMPARE(undo.failures(), QStringList{b + "（撤销期间文档被其他程序修改，未撤销）"});
    QVERIFY(strayTemps(dir.path()).isEmpty());
}

void TestUndo::undoWorksAfterTheWindowIsOpenedAgain()
{
    ScopedWorkDir dir;
    const QString a = dir.doc("a.html", "old a");
    {
        // The first window is gone before the second opens, so the second can know of the run only
        // from the journal.
        TestWindow first(dir);
        QVERIFY(first.run({a}, {{"old", "new"}}));
    }
    QCOMPARE(readFile(a), QByteArray("new a"));

    TestWindow second(dir);
    second.modal.expect(answerYes());
    second.modal.expectBoxes(1);
    QTest::mouseClick(second.ui.undo, Qt::LeftButton);
    QTRY_COMPARE(second.modal.boxes.size(), 1);

    QCOMPARE(readFile(a), QByteArray("old a"));
    QVERIFY(second.modal.unexpected.isEmpty()); // no box about an unfinished run
}

void TestUndo::eachUndoGoesOneRunFurtherBack()
{
    ScopedWorkDir dir;
    const QString a = dir.doc("a.html", "x");
    TestWindow win(dir);
    QVERIFY(win.run({a}, {{"x", "xx"}}));
    // Each x of "xx" is replaced again, which gives "xxxx".
    QTest::mouseClick(win.ui.start, Qt::LeftButton); // the same pair again: the usual mistake
    // The document is awaited first, because the button may still show the finished text of the
    // first run.
    QTRY_COMPARE(readFile(a), QByteArray("xxxx"));
    QTRY_COMPARE(win.ui.start->text(), kRunDoneText);
    win.modal.expect(answerYes());
    win.modal.expectBoxes(1);

    QTest::mouseClick(win.ui.undo, Qt::LeftButton);
    QTRY_COMPARE(win.modal.boxes.size(), 1);
    QCOMPARE(readFile(a), QByteArray("xx"));
    win.modal.expect(answerYes());
    // One box reports the second undo. The other answers the third click, which finds nothing to
    // undo and asks no question.
    win.modal.expectBoxes(2);
    QTest::mouseClick(win.ui.undo, Qt::LeftButton);
    QTRY_COMPARE(win.modal.boxes.size(), 2);
    QCOMPARE(readFile(a), QByteArray("x"));
    QTest::mouseClick(win.ui.undo, Qt::LeftButton);
    QTRY_COMPARE(win.modal.boxes.size(), 3);

    QCOMPARE(boxTexts(win.modal).last(), QStringLiteral("提示|没有可撤销的替换。"));
    QCOMPARE(readFile(a), QByteArray("x"));
}

void TestUndo::runThatChangedNothingIsNoUndoStep()
{
    ScopedWorkDir dir;
    const QString a = dir.doc("a.html", "old a");
    {
        TestWindow first(dir);
        QVERIFY(first.run({a}, {{"old", "new"}}));
    }
    TestWindow second(dir);
    QVERIFY(second.run({a}, {{"absent", "x"}}));
    // Still the folder of the first run alone: a run that changed nothing leaves none behind.
    QCOMPARE(Journal::runFolders().size(), 1);

    second.modal.expect(answerYes());
    second.modal.expectBoxes(2);
    QTest::mouseClick(second.ui.undo, Qt::LeftButton);
    QTRY_COMPARE(second.modal.boxes.size(), 1);
    QTest::mouseClick(second.ui.undo, Qt::LeftButton);
    QTRY_COMPARE(second.modal.boxes.size(), 2);

    // The undo reaches the run before it.
    QCOMPARE(boxTexts(second.modal),
             (QStringList{"提示|已撤销上次替换：1 个网页文档已恢复。", "提示|没有可撤销的替换。"}));
    QCOMPARE(readFile(a), QByteArray("old a"));
}

void TestUndo::killedUndoLeavesNoTemporaryFiles_data()
{
    QTest::addColumn<bool>("window"); // the next start, or the next undo on the command line
    QTest::newRow("next start") << true;
    QTest::newRow("next undo") << false;
}

void TestUndo::killedUndoLeavesNoTemporaryFiles()
{
    QFETCH(bool, window);
    ScopedWorkDir dir;
    const QStringList paths = manyDocs(dir, 300, 1);
    {
        TestWindow first(dir);
        QVERIFY(first.run(paths, {{"old", "new"}}));
    }

    // An undo in a child process, blocked once its first batch is written beside the pages.
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // This variable makes main call runChildUndo in the child; the rest of the environment is
    // passed on as it is.
    env.insert("TST_UNDO_CHILD_UNDO", "1");
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(child.waitForStarted());
    // Waits for the word the hook prints. The wait fails after 30 seconds of silence or when the
    // child ends early, so a broken child cannot hang the test.
    while (!child.readAllStandardOutput().contains("blocked"))
        QVERIFY2(child.waitForReadyRead(30000), "the child's undo never got to its renames");
    ::kill(pid_t(child.processId()), SIGKILL);
    // SIGKILL lets the child clean up nothing. Its end is awaited so that the folder no longer
    // changes.
    QVERIFY(child.waitForFinished());
    // Proves that the kill came after the temporary files were written; without them the checks
    // below would show nothing.
    QVERIFY(!strayTemps(dir.path()).isEmpty());

    if (window) {
        TestWindow next(dir);
        // A window clears the leftovers in its own time after opening, hence the wait. In the
        // other case load has done it by the time it returns.
        QTRY_COMPARE(strayTemps(dir.path()), QStringList());
        next.modal.expect(answerYes());
        next.modal.expectBoxes(1);
        QTest::mouseClick(next.ui.undo, Qt::LeftButton);
        QTRY_COMPARE(next.modal.boxes.size(), 1);
        QCOMPARE(boxTexts(next.modal), QStringList{"提示|已撤销上次替换：300 个网页文档已恢复。"});
    } else {
        Undo undo(Undo::lastUndoable());
        QVERIFY(undo.load());
        QCOMPARE(strayTemps(dir.path()), QStringList());
        undo.examine();
        undo.apply(false);
        QVERIFY(undo.finish());
        // All 300 were still to be restored, because the child was blocked before its first
        // rename.
        QCOMPARE(undo.restored(), 300);
    }
    QCOMPARE(strayTemps(dir.path()), QStringList());
    for (int i = 0; i < paths.size(); ++i)
        QCOMPARE(readFile(paths.at(i)), kPage + QByteArray::number(i));
}

void TestUndo::deletedDocumentsComeBackOnlyWhenAgreed_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("restored");
    QTest::newRow("agreed") << "Yes" << true;
    QTest::newRow("declined") << "No" << false;
}

void TestUndo::deletedDocumentsComeBackOnlyWhenAgreed()
{
    QFETCH(QString, answer);
    QFETCH(bool, restored);
    ScopedWorkDir dir;
    const QString a = dir.doc("a.html", "old a");
    const QString gone = dir.doc("gone/b.html", "old b");
    TestWindow win(dir);
    QVERIFY(win.run({a, gone}, {{"old", "new"}}));
    // The folder goes with its document, so a restore has to make the folder again too.
    QVERIFY(QDir(dir.filePath("docs/gone")).removeRecursively());
    QStringList questions;
    win.modal.expect(answerYes());
    // The order of the answers matters: first the undo itself, then the question about deleted
    // documents, then the report.
    win.modal.expect(answerWith(&questions, answer));
    win.modal.expectBoxes(1);

    QTest::mouseClick(win.ui.undo, Qt::LeftButton);
    QTRY_COMPARE(win.modal.boxes.size(), 1);

    QCOMPARE(questions,
             QStringList{"1 个网页文档在替换后已被删除：\n" + gone + "\n是否恢复它们？"});
    // The answer concerns only the deleted document; this one comes back either way.
    QCOMPARE(readFile(a), QByteArray("old a"));
    QCOMPARE(QFileInfo::exists(gone), restored);
    if (restored)
        QCOMPARE(readFile(gone), QByteArray("old b"));
}

void TestUndo::longNamesAreRewrittenAndUndone_data()
{
    QTest::addColumn<int>("length");
    QTest::newRow("249 bytes") << 249;
    // 255 bytes is the usual limit for a file name, so a temporary name made by lengthening this
    // one would not fit.
    QTest::newRow("255 bytes") << 255;
}

void TestUndo::longNamesAreRewrittenAndUndone()
{
    QFETCH(int, length);
    ScopedWorkDir dir;
    // Three bytes a character: the limit is in bytes, not characters.
    const QString stem = QString((length - 5) / 3, QChar(0x9875)) + QString((length - 5) % 3, 'x');
    // The ending takes 5 bytes. For 249 the stem has 244, which is 81 characters of three bytes
    // and one x; for 255 it has 250, which is 83 characters and one x.
    const QString path = dir.doc(stem + ".html", "old");
    QCOMPARE(QFile::encodeName(QFileInfo(path).fileName()).size(), length);
    TestWindow win(dir);

    QVERIFY(win.run({path}, {{"old", "new"}}));
    QCOMPARE(readFile(path), QByteArray("new"));
    win.modal.expect(answerYes());
    win.modal.expectBoxes(1);
    QTest::mouseClick(win.ui.undo, Qt::LeftButton);
    QTRY_COMPARE(win.modal.boxes.size(), 1);

    QCOMPARE(readFile(path), QByteArray("old"));
    QVERIFY(win.modal.unexpected.isEmpty());
}

void TestUndo::unwritableJournalLeavesDocumentsAndSaysWhy()
{
    RUN_AS_NOBODY_IF_ROOT();
    ScopedWorkDir dir;
    const QString a = dir.doc("a.html", "old a");
    QVERIFY(QDir().mkpath(Journal::root()));
    // The folder can be read and entered, but nothing can be created in it.
    QVERIFY(QFile::setPermissions(Journal::root(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    TestWindow win(dir);
    win.modal.expectBoxes(1);

    QVERIFY(dropFiles(win.w, {a}));
    typePair(win.ui.key, 0, "old", "new");
    QTest::mouseClick(win.ui.start, Qt::LeftButton);
    QTRY_COMPARE(win.modal.boxes.size(), 1);
    // After the refusal the window must be ready for another try.
    QTRY_VERIFY(win.ui.start->isEnabled());

    // One message naming the file and the system's reason: the run lock, which lives in the
    // journal's folder, cannot be made there. Before any document is touched.
    const QStringList texts = boxTexts(win.modal);
    QCOMPARE(
        texts,
        QStringList{
            QStringLiteral("警告|无法锁定撤销记录（%1/lock）：没有权限").arg(Journal::root())});
    QCOMPARE(readFile(a), QByteArray("old a"));
    QVERIFY(strayTemps(dir.path()).isEmpty());
    // Gives write permission back, so that the folder can be used and removed again after this
    // test.
    QFile::setPermissions(Journal::root(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

void TestUndo::stopLeavesTheRestAndCanBeUndone()
{
    ScopedWorkDir dir;
    const QStringList paths = manyDocs(dir, 3000, 20);
    TestWindow win(dir);
    QVERIFY(dropFiles(win.w, paths));
    typePair(win.ui.key, 0, "old", "new");
    win.modal.expectBoxes(1);
    // Stopped once the run has reached its hundredth document, however fast the machine.
    const QString release = dir.path() + QStringLiteral("/release");
    // The value is a document count and a path. At that count the run creates the path with
    // ".held" added, and then waits until the path itself exists.
    qputenv("QINGLAN_TEST_HOLD", QFile::encodeName(QStringLiteral("100:") + release));

    QTest::mouseClick(win.ui.start, Qt::LeftButton);
    QVERIFY(win.ui.stop->isEnabled());
    QVERIFY(!win.ui.start->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(release + QStringLiteral(".held")), 60000);
    // Taken out of the environment once the run is held, so that it cannot hold a later run in
    // this process.
    qunsetenv("QINGLAN_TEST_HOLD");
    // Stop is pressed while the run is held and only then is the run released; the other way round
    // it might finish first.
    QTest::mouseClick(win.ui.stop, Qt::LeftButton);
    QVERIFY(writeFile(release, ""));
    QTRY_COMPARE_WITH_TIMEOUT(win.ui.start->text(), kRunDoneText, 60000);
    QTRY_COMPARE(win.modal.boxes.size(), 1);

    int untouched = 0;
    // Adds 1 for each document that still starts with the original page.
    for (const QString &path : paths)
        untouched += readFile(path).startsWith(kPage);
    // If this were 0 the stop would have come too late, and the test would prove nothing.
    QVERIFY(untouched > 0);
    QCOMPARE(boxTexts(win.modal),
             QStringList{QStringLiteral("提示|替换已停止，%1 个网页文档未处理。").arg(untouched)});
    QVERIFY(!win.ui.stop->isEnabled());

    win.modal.expect(answerYes());
    win.modal.expectBoxes(1);
    QTest::mouseClick(win.ui.undo, Qt::LeftButton);
    // The second box is the undo's report, as the first told of the stop.
    QTRY_COMPARE_WITH_TIMEOUT(win.modal.boxes.size(), 2, 60000);
    // The documents the run never reached must be unchanged, and those it replaced must be back.
    for (int i = 0; i < paths.size(); ++i)
        QCOMPARE(readFile(paths.at(i)), kPage.repeated(20) + QByteArray::number(i));
}

void TestUndo::closingDuringAnUndoWaitsForIt()
{
    ScopedWorkDir dir;
    const QStringList paths = manyDocs(dir, 3000, 20);
    TestWindow win(dir);
    QVERIFY(win.run(paths, {{"old", "new"}}));

    win.modal.expect(answerYes());
    // The click starts the undo, whose question is answered by the queued yes, and no result is
    // awaited before the window is closed.
    QTest::mouseClick(win.ui.undo, Qt::LeftButton);
    QVERIFY(win.w->close());
    win.close();

    // Whatever the undo reached, every document is whole and no temporary file is left.
    const QByteArray after = QByteArray(kPage).replace("old", "new").repeated(20);
    // How far the undo got depends on the machine, so either content is accepted, but nothing
    // between the two, such as a half-written document.
    for (int i = 0; i < paths.size(); ++i) {
        const QByteArray bytes = readFile(paths.at(i));
        QVERIFY2(bytes == kPage.repeated(20) + QByteArray::number(i)
                     || bytes == after + QByteArray::number(i),
                 qPrintable(paths.at(i)));
    }
    QCOMPARE(strayTemps(dir.path()), QStringList());
}

void TestUndo::closingMidRunAsksFirst_data()
{
    QTest::addColumn<QString>("answer");
    QTest::newRow("stays open") << "No";
    QTest::newRow("closes") << "Yes";
}

void TestUndo::closingMidRunAsksFirst()
{
    QFETCH(QString, answer);
    ScopedWorkDir dir;
    const QStringList paths = manyDocs(dir, 3000, 20);
    QStringList questions;
    {
        TestWindow win(dir);
        QVERIFY(dropFiles(win.w, paths));
        typePair(win.ui.key, 0, "old", "new");
        // Queued before the run starts, because close() asks its question before it returns.
        win.modal.expect(answerWith(&questions, answer));

        QTest::mouseClick(win.ui.start, Qt::LeftButton);
        const bool closed = win.w->close();

        QCOMPARE(questions, QStringList{"替换尚未完成，确定退出？"});
        // close() returns false when the window refuses to close, which is what a No must bring
        // about.
        QCOMPARE(closed, answer == QLatin1String("Yes"));
        // Staying open must not disturb the run: it goes on to its end and replaces every
        // document.
        if (!closed) {
            QTRY_COMPARE_WITH_TIMEOUT(win.ui.start->text(), kRunDoneText, 60000);
            for (const QString &path : paths)
                QVERIFY(!readFile(path).startsWith(kPage));
            return;
        }
    }
    // Every document is whole, and the next start offers to settle the run.
    QVERIFY(strayTemps(dir.path()).isEmpty());
    QStringList offers;
    TestWindow next(dir); // its check at start-up is queued: the answers come in time
    next.modal.expect(answerWith(&offers, QStringLiteral("撤销已替换部分")));
    next.modal.expectBoxes(1);
    QTRY_COMPARE(next.modal.boxes.size(), 1);
    // Only the beginning is compared, as the number replaced before the closing varies.
    QVERIFY(offers.value(0).startsWith(QStringLiteral("上次替换未完成：3000 个网页文档中已替换")));
    for (int i = 0; i < paths.size(); ++i)
        QCOMPARE(readFile(paths.at(i)), kPage.repeated(20) + QByteArray::number(i));
}

void TestUndo::killedRunIsSettledAtTheNextStart_data()
{
    QTest::addColumn<QString>("choice");
    QTest::newRow("undo") << "撤销已替换部分";
    QTest::newRow("finish") << "完成其余部分";
    QTest::newRow("keep") << "保持现状";
}

void TestUndo::killedRunIsSettledAtTheNextStart()
{
    QFETCH(QString, choice);
    ScopedWorkDir dir;
    const QStringList paths = manyDocs(dir, 3000, 100);
    const QByteArray before = kPage.repeated(100);
    // replace() changes the array it is called on, so it works on a copy of kPage.
    const QByteArray after = QByteArray(kPage).replace("old", "new").repeated(100);

    // The window driver in a child process, held after its first 1,000 documents (whatever
    // the machine's speed) and killed there.
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TST_UNDO_CHILD_DOCS", dir.filePath("docs/many"));
    // This file is never created, so the child stays held until it is killed.
    const QString release = dir.filePath("never");
    env.insert("QINGLAN_TEST_HOLD", "1000:" + release);
    child.setProcessEnvironment(env);
    // The offscreen platform lets the child open its window without a display.
    child.start(QCoreApplication::applicationFilePath(), {"-platform", "offscreen"});
    QVERIFY(child.waitForStarted());
    const auto someInPlace = [&] {
        // The list is empty until the child has made its journal folder, so that is checked before
        // first() is used.
        const QStringList runs = Journal::runFolders();
        return QFileInfo::exists(release + ".held") && !runs.isEmpty()
               && readFile(runs.first() + "/manifest").contains("\nO ");
    };
    QVERIFY(QTest::qWaitFor(someInPlace, 60000));
    ::kill(pid_t(child.processId()), SIGKILL);
    QVERIFY(child.waitForFinished());
    int replaced = 0;
    // Keeps each document as the kill left it, to compare with when the choice is to leave things
    // as they are.
    QVector<QByteArray> atKill;
    for (int i = 0; i < paths.size(); ++i) {
        atKill << readFile(paths.at(i));
        // A killed run may leave documents replaced or not, but none in between.
        QVERIFY(atKill.last() == before + QByteArray::number(i)
                || atKill.last() == after + QByteArray::number(i));
        replaced += atKill.last().startsWith(after);
    }
    QVERIFY2(replaced < paths.size(), "the run ended before the kill");

    QStringList offers;
    TestWindow win(dir); // its check at start-up is queued: the answers come in time
    win.modal.expect(answerWith(&offers, choice));
    // Keeping things as they are ends without a further box, so none is queued for it.
    if (choice != QStringLiteral("保持现状"))
        win.modal.expectBoxes(1); // the end of the undo or of the finished run
    QTRY_COMPARE(offers.size(), 1);
    // The offer must give the number really replaced on disk, although the run had no chance to
    // finish its records.
    QCOMPARE(offers.first(), QStringLiteral("上次替换未完成：3000 个网页文档中已替换 %1 个。\n"
                                            "请选择撤销已替换的部分、完成其余部分，或保持现状。")
                                 .arg(replaced));
    // An undo ends with its box and a finished run with the text on the start button; for the
    // third choice there is nothing to wait for.
    if (choice == QStringLiteral("撤销已替换部分"))
        QTRY_COMPARE_WITH_TIMEOUT(win.modal.boxes.size(), 1, 60000);
    else if (choice == QStringLiteral("完成其余部分"))
        QTRY_COMPARE_WITH_TIMEOUT(win.ui.start->text(), kRunDoneText, 60000);

    QVERIFY(strayTemps(dir.path()).isEmpty());
    for (int i = 0; i < paths.size(); ++i) {
        const QByteArray bytes = readFile(paths.at(i));
        if (choice == QStringLiteral("撤销已替换部分"))
            QCOMPARE(bytes, before + QByteArray::number(i));
        else if (choice == QStringLiteral("完成其余部分"))
            QCOMPARE(bytes, after + QByteArray::number(i));
        else
            QCOMPARE(bytes, atKill.at(i));
    }
    if (choice == QStringLiteral("保持现状")) {
        // Settled: not offered again, and undone like any run. The program started again
        // (one answerer: a second window's would race this one's for the boxes).
        win.reopen();
        win.modal.expect(answerYes());
        win.modal.expectBoxes(1);
        QTest::mouseClick(win.ui.undo, Qt::LeftButton);
        QTRY_COMPARE(win.modal.boxes.size(), 1);
        // Still the one offer from before the reopening.
        QCOMPARE(offers.size(), 1);
        for (int i = 0; i < paths.size(); ++i)
            QCOMPARE(readFile(paths.at(i)), before + QByteArray::number(i));
    }
    QVERIFY(win.modal.unexpected.isEmpty());
}

// The child: a window that runs ("old" → "new") over a folder until it is killed.
int runChildWindow(int argc, char **argv)
{
    QApplication app(argc, argv);
    // Test mode moves Qt's standard folders to a separate place, so the child stays out of the
    // user's own data.
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir settings;
    // A fresh current folder keeps whatever the child stores there apart from the parent's files.
    QDir::setCurrent(settings.path());
    QStringList paths;
    QDirIterator it(qEnvironmentVariable("TST_UNDO_CHILD_DOCS"), {"*.html"}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        paths << it.next();
    Widget w;
    if (!dropFiles(&w, paths))
        return 1;
    const WindowHandles ui(&w);
    typePair(ui.key, 0, "old", "new");
    // The click is queued so that it happens once exec() is running. ui is captured by reference
    // and stays alive, since this function does not return before exec() does.
    QTimer::singleShot(0, [&ui] { ui.start->click(); });
    return app.exec();
}

// The child: undoes the last run and blocks before its first rename until it is killed.
int runChildUndo(int argc, char **argv)
{
    // The undo needs no window, so an application object without a GUI is enough.
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    Undo undo(Undo::lastUndoable());
    if (!undo.load())
        return 1;
    undo.examine();
    undo.setCommitHook([](const QStringList &) {
        std::fputs("blocked\n", stdout);
        // Output to a pipe is buffered, so without the flush the parent would never see the word
        // while this process sleeps.
        std::fflush(stdout);
        // pause() returns after a handled signal, so it is called again and again and the renames
        // are never reached.
        for (;;)
            ::pause();
    });
    undo.apply(false);
    // Reached only if the hook did not block, so it counts as a failure.
    return 1;
}

int main(int argc, char **argv)
{
    // Checked before QApplication is created: a child makes an application object of its own, and
    // a process may have only one.
    if (qEnvironmentVariableIsSet("TST_UNDO_CHILD_DOCS"))
        return runChildWindow(argc, argv);
    if (qEnvironmentVariableIsSet("TST_UNDO_CHILD_UNDO"))
        return runChildUndo(argc, argv);
    QApplication app(argc, argv);
    TestUndo test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_undo.moc"
