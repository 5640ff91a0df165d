// Tests of documents collected beside the window: it answers while a folder is walked, what
// would clash with the addition waits for it, and a cancelled addition changes nothing.
#include "widget.h"

#include "collect/addition.h"
#include "collect/collection.h"
#include "driver.h"
#include "journal/journal.h"
#include "tables.h"
#include "testwindow.h"

#include <QAction>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTabWidget>
#include <QTableWidget>
#include <QtTest>

class TestCollect : public QObject
{
    Q_OBJECT

private slots:
    void windowAnswersWhileAFolderIsCollected_data();
    void windowAnswersWhileAFolderIsCollected();
    void cancelLeavesTheListAsBefore_data();
    void cancelLeavesTheListAsBefore();
    void ergodicAppendsTheFolderWalk();
    void dataFolderIsWalkedAroundAndNamed_data();
    void dataFolderIsWalkedAroundAndNamed();
};

namespace {

// Holds the next collection once it has found its first document, until released.
struct HeldWalk
{
    QSemaphore held;
    QSemaphore go;

    HeldWalk()
    {
        Collection::setHoldForTests([this] {
            held.release();
            go.acquire();
        });
    }
    ~HeldWalk()
    {
        Collection::setHoldForTests({});
        go.release(100); // a failed test must not leave the walk, and the window, waiting
    }
    bool reached() { return held.tryAcquire(1, 10000); }
    // Lets the held walk go on; later walks are not held.
    void release()
    {
        Collection::setHoldForTests({});
        go.release();
    }
};

// The file names in the list of mode 0 (方式1) or the matrix's columns (方式2).
QStringList listedNames(const TestWindow &t, int mode)
{
    return mode == 0 ? columnTexts(t.ui.list1, 0) : headerTexts(t.ui.matrix).mid(1);
}

// A folder of documents, one the default filter leaves out, in an order the walk sorts.
QString makeSite(const TestWindow &t)
{
    for (const char *name : {"d.html", "B.html", "a.html", "c.htm"})
        writeFile(t.dir.filePath(QStringLiteral("site/") + QLatin1String(name)), "<p>x</p>");
    return t.dir.filePath(QStringLiteral("site"));
}

void modes()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("方式1") << 0;
    QTest::newRow("方式2") << 1;
}

} // namespace

void TestCollect::windowAnswersWhileAFolderIsCollected_data()
{
    modes();
}

void TestCollect::windowAnswersWhileAFolderIsCollected()
{
    QFETCH(int, mode);
    TestWindow t;
    t.ui.modes->setCurrentIndex(mode);
    QVERIFY(dropFiles(t.w, {t.doc(QStringLiteral("old.html"), "<p>old</p>")}));
    const QString site = makeSite(t);
    HeldWalk walk;

    // The call returns while the walk is held: no loop of its own waits for it.
    t.w->listPaths({site});
    QVERIFY(walk.reached());
    QVERIFY(t.w->isCollecting());
    QTRY_COMPARE(t.ui.summary(mode)->text(), QStringLiteral("正在查找文档……已找到 1 个"));
    QVERIFY(t.ui.cancelAdd(mode)->isVisible());

    // Whatever reads or replaces the lists waits; a run ending meanwhile does not free them.
    QVERIFY(QMetaObject::invokeMethod(t.w, "setWidgetEnabled", Q_ARG(bool, true)));
    for (QPushButton *button : {t.ui.start, t.ui.preview, t.ui.openJob, t.ui.saveJob, t.ui.list1Add,
                                t.ui.list1Adds, t.ui.list2Add, t.ui.list2Adds})
        QVERIFY2(!button->isEnabled(), qPrintable(button->objectName()));
    QVERIFY(!t.ui.matrixImport->isEnabled());
    QVERIFY(!dropFiles(t.w, {t.doc(QStringLiteral("late.html"), "<p>late</p>")}));

    // A click is handled mid-walk: the list empties now, and the walk's documents, counted
    // against the list as it was, join the emptied one.
    QTest::mouseClick(mode == 0 ? t.ui.list1Clear : t.ui.list2Clear, Qt::LeftButton);
    QCOMPARE(listedNames(t, mode), QStringList());
    QVERIFY(t.w->isCollecting());

    walk.release();
    QVERIFY(waitForCollection(t.w));
    QCOMPARE(listedNames(t, mode), (QStringList{"a.html", "B.html", "d.html"}));
    QVERIFY2(t.ui.summary(mode)->text().contains(QStringLiteral("本次加入 3 个")),
             qPrintable(t.ui.summary(mode)->text()));
    QVERIFY(!t.ui.cancelAdd(mode)->isVisible());
    for (QPushButton *button :
         {t.ui.start, t.ui.preview, t.ui.openJob, t.ui.saveJob, t.ui.list1Adds, t.ui.list2Adds})
        QVERIFY2(button->isEnabled(), qPrintable(button->objectName()));
    QVERIFY(t.ui.matrixImport->isEnabled());
}

void TestCollect::cancelLeavesTheListAsBefore_data()
{
    modes();
}

void TestCollect::cancelLeavesTheListAsBefore()
{
    QFETCH(int, mode);
    TestWindow t;
    t.ui.modes->setCurrentIndex(mode);
    QVERIFY(dropFiles(t.w, {t.doc(QStringLiteral("old.html"), "<p>old</p>")}));
    const QStringList names = listedNames(t, mode);
    QLabel *line = t.ui.summary(mode);
    const QString text = line->text();
    const QString toolTip = line->toolTip();
    const int columns = t.ui.matrix->columnCount();
    const QString site = makeSite(t);
    HeldWalk walk;

    t.w->listPaths({site});
    QVERIFY(walk.reached());
    QTest::mouseClick(t.ui.cancelAdd(mode), Qt::LeftButton);
    walk.release();
    QVERIFY(waitForCollection(t.w));

    QCOMPARE(listedNames(t, mode), names);
    QCOMPARE(t.ui.matrix->columnCount(), columns);
    QCOMPARE(line->text(), text);
    QCOMPARE(line->toolTip(), toolTip);
    QVERIFY(!t.ui.cancelAdd(mode)->isVisible());
    QVERIFY(t.ui.start->isEnabled());
    QVERIFY(t.ui.list1Adds->isEnabled() && t.ui.list2Adds->isEnabled());

    // The next addition is whole again.
    t.w->listPaths({site});
    QVERIFY(waitForCollection(t.w));
    QCOMPARE(listedNames(t, mode), names + QStringList({"a.html", "B.html", "d.html"}));
}

// The window's own entry to the walk, called by name: it appends to the list it is handed.
void TestCollect::ergodicAppendsTheFolderWalk()
{
    TestWindow t;
    const QString site = t.dir.filePath("site");
    QVERIFY(writeFile(site + "/a.html", "a"));
    QVERIFY(writeFile(site + "/sub/b.html", "b"));
    QVERIFY(writeFile(site + "/c.css", "c"));
    for (const bool onlyRoot : {true, false}) {
        QStringList list{"kept"};
        QVERIFY(QMetaObject::invokeMethod(t.w, "ergodic", Qt::DirectConnection,
                                          Q_ARG(QString, site), Q_ARG(QStringList *, &list),
                                          Q_ARG(bool, onlyRoot)));
        QStringList expected{"kept", site + "/a.html"};
        if (!onlyRoot)
            expected << site + "/sub/b.html";
        QCOMPARE(list, expected);
    }
}

void TestCollect::dataFolderIsWalkedAroundAndNamed_data()
{
    modes();
}

void TestCollect::dataFolderIsWalkedAroundAndNamed()
{
    QFETCH(int, mode);
    TestWindow t;
    t.ui.modes->setCurrentIndex(mode);
    const QString site = makeSite(t);
    // The program's data folder, dropped through a link to it and by a page-like file in it.
    const QString data = QFileInfo(Journal::root()).path();
    QVERIFY(writeFile(Journal::root() + "/x.html", "<p>x</p>"));
    QVERIFY(QFile::link(data, t.dir.filePath("data")));

    t.w->listPaths({site, t.dir.filePath("data"), Journal::root() + "/x.html"});
    QVERIFY(waitForCollection(t.w));

    QCOMPARE(listedNames(t, mode), (QStringList{"a.html", "B.html", "d.html"}));
    const QString line = t.ui.summary(mode)->text();
    QVERIFY2(line.count(avoidedFolderText(QFileInfo(data).canonicalFilePath())) == 1,
             qPrintable(line));
}

QTEST_MAIN(TestCollect)
#include "tst_collect.moc"
