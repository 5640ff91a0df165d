// Tests of the settings files when they are not what the program wrote: links, huge files,
// pipes.
#include "widget.h"

#include "testenv.h"
#include "testwindow.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QtTest>

#include <optional>

#include <sys/stat.h>

// Puts a link, a huge file or a pipe where the window keeps its settings, opens a window on that
// folder, and then looks at what is on disk. The tab shown after opening tells whether the file
// was read, since way=1 selects the second tab. Each test keeps its window in an inner block, so
// the window is gone before the files are compared.
class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    void linkIsReadButNeverWrittenThrough_data();
    void linkIsReadButNeverWrittenThrough();
    void linkInUnwritableFolderIsLeftAlone();
    void oversizedOrSpecialFileIsNotRead_data();
    void oversizedOrSpecialFileIsNotRead();
};

namespace {

// Opens the mode-2 folder dialog and cancels it, which stores its two options in qxwCf.
void cancelModeTwoFolderDialog(TestWindow &win)
{
    // The answer is queued before the click, because a modal dialog can hold the click until it is
    // closed.
    win.modal.expect([](QWidget *m) { qobject_cast<QDialog *>(m)->reject(); });
    win.ui.modes->setCurrentIndex(1);
    QTest::mouseClick(win.ui.list2Adds, Qt::LeftButton);
}

// A missing key gives an empty string, which differs from the values the tests expect.
QString stored(const QString &file, const QString &key)
{
    return QSettings(file, QSettings::IniFormat).value(key).toString();
}

} // namespace

void TestSettings::linkIsReadButNeverWrittenThrough_data()
{
    QTest::addColumn<QString>("store");
    QTest::addColumn<QByteArray>("target"); // content of the link's target; empty: dangling
    // The tab expected on opening: 1 where way=1 is read through the link, otherwise 0.
    QTest::addColumn<int>("openTab");
    QTest::addColumn<QStringList>("afterwards"); // "key=value" in the file that replaced it

    // way=1 opens tab 1 and the later switch stores way=0, while c1=1 must be carried over from
    // the target into the new file.
    QTest::newRow("first store, settings behind the link")
        << "qxhCf" << QByteArray("[set]\nway=1\n[check]\nc1=1\n") << 1
        << QStringList{"set/way=0", "set/tt=0", "check/c1=1"};
    QTest::newRow("first store, a page behind the link")
        << "qxhCf" << QByteArray("<html><body>京ICP备08012345号</body></html>\n") << 0
        << QStringList{"set/way=0", "set/tt=0"};
    QTest::newRow("first store, dangling link")
        << "qxhCf" << QByteArray() << 0 << QStringList{"set/way=0", "set/tt=0"};
    // c2=1 comes from the target; the filter is what the cancelled dialog stores.
    QTest::newRow("second store, settings behind the link")
        << "qxwCf" << QByteArray("[check]\nc2=1\n") << 0
        << QStringList{"check/c2=1", "filter/f2=*.html"};
}

void TestSettings::linkIsReadButNeverWrittenThrough()
{
    QFETCH(QString, store);
    QFETCH(QByteArray, target);
    QFETCH(int, openTab);
    QFETCH(QStringList, afterwards);
    ScopedWorkDir dir;
    const QString targetPath = dir.filePath("elsewhere/target.html");
    if (!target.isEmpty())
        QVERIFY(writeFile(targetPath, target));
    QVERIFY(QFile::link(targetPath, dir.filePath(store)));

    {
        TestWindow win(dir);
        QCOMPARE(win.ui.modes->currentIndex(), openTab);
        if (store == QLatin1String("qxwCf"))
            cancelModeTwoFolderDialog(win);
        win.ui.modes->setCurrentIndex(0);
    }

    // A write through a dangling link would create its target, so here the target must still be
    // absent.
    if (target.isEmpty())
        QVERIFY(!QFileInfo::exists(targetPath));
    else
        QCOMPARE(readFile(targetPath), target);
    const QFileInfo now(dir.filePath(store));
    // isFile follows links and would accept a link to a file, hence the separate check for a link.
    QVERIFY(!now.isSymLink());
    QVERIFY(now.isFile());
    for (const QString &pair : afterwards)
        QCOMPARE(stored(now.filePath(), pair.section('=', 0, 0)), pair.section('=', 1));
    // No temporary file is left beside it.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::System).size(),
             QDir(dir.path()).entryList({"qx*"}, QDir::Files | QDir::System).size());
}

void TestSettings::linkInUnwritableFolderIsLeftAlone()
{
    // Root is not held back by permission bits, so the folder would stay writable for it.
    RUN_AS_NOBODY_IF_ROOT();
    // Declared outside the block, so the target outlives the work folder and can be compared at
    // the end.
    QTemporaryDir outside;
    const QString targetPath = outside.filePath("target.html");
    QVERIFY(writeFile(targetPath, "<p>keep</p>"));
    {
        ScopedWorkDir dir;
        QVERIFY(QFile::link(targetPath, dir.filePath("qxhCf")));
        // Without write permission on the folder no entry can be added, renamed or removed, so the
        // link cannot be replaced.
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner));
        {
            TestWindow win(dir);
            win.ui.modes->setCurrentIndex(1);
        }
        QVERIFY(QFileInfo(dir.filePath("qxhCf")).isSymLink());
        // Write permission returns before dir goes out of scope, since its contents could not be
        // deleted without it.
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QCOMPARE(readFile(targetPath), QByteArray("<p>keep</p>"));
}

void TestSettings::oversizedOrSpecialFileIsNotRead_data()
{
    QTest::addColumn<bool>("pipe");
    QTest::newRow("8 MB file") << false;
    QTest::newRow("named pipe") << true;
}

void TestSettings::oversizedOrSpecialFileIsNotRead()
{
    QFETCH(bool, pipe);
    ScopedWorkDir dir;
    const QString store = dir.filePath("qxhCf");
    // Valid settings at the top: were the file read, the window would open on mode 2.
    const QByteArray big = "[set]\nway=1\n" + QByteArray(8 * 1024 * 1024, ';');
    // Opening a pipe to read blocks until a writer comes, so a window that tried it would hang
    // here.
    if (pipe)
        QCOMPARE(::mkfifo(QFile::encodeName(store).constData(), 0644), 0);
    else
        QVERIFY(writeFile(store, big));

    {
        TestWindow win(dir);
        QCOMPARE(win.ui.modes->currentIndex(), 0);
    }

    // Left as it was: not rewritten, not replaced.
    const QFileInfo after(store);
    if (pipe) {
        // A settings file put in the pipe's place would be a regular file.
        QVERIFY(!after.isFile());
        QVERIFY(after.exists());
    } else {
        QCOMPARE(after.size(), qint64(big.size()));
        QCOMPARE(readFile(store), big);
    }
}

QTEST_MAIN(TestSettings)
#include "tst_settings.moc"
