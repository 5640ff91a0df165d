// File names that do not survive decoding and paths past the system's limit, as the window
// meets them: counted and shown under the list, never turned into another file's path.
#include "widget.h"

#include "driver.h"
#include "tables.h"
#include "testenv.h"
#include "testwindow.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QTextCodec>
#include <QtTest>

#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

class TestNamesShown : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void decoyTreeNeverRewritesAnotherFile_data();
    void decoyTreeNeverRewritesAnotherFile();
    void everyKindOfSkipIsCounted();
};

namespace {

// Files are made and read by their bytes: Qt's own calls would decode the names first.
bool writeRaw(const QByteArray &path, const QByteArray &bytes)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    return ::close(fd) == 0 && ok;
}

QByteArray readRaw(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDONLY);
    if (fd < 0)
        return "<unreadable>";
    QByteArray bytes(4096, '\0');
    const ssize_t got = ::read(fd, bytes.data(), size_t(bytes.size()));
    ::close(fd);
    bytes.resize(got < 0 ? 0 : int(got));
    return bytes;
}

QUrl rawUrl(const QByteArray &path)
{
    return QUrl::fromEncoded("file://" + path.toPercentEncoding("/"));
}

// Folders of 200-character names, deep enough that a file in the deepest one has a path past
// the system's limit while the folder itself can still be listed. Returns the deepest
// folder's path in bytes.
QByteArray makeDeepFolder(const QByteArray &root, const QByteArray &fileName)
{
    QByteArray path = root;
    int fd = ::open(root.constData(), O_RDONLY | O_DIRECTORY);
    // The deepest folder ends a few bytes short of the limit, so only the file is past it.
    const int folderLength = PATH_MAX - 1 - fileName.size() + 2;
    while (path.size() < folderLength) {
        const QByteArray part(qMin(200, folderLength - path.size() - 1), 'd');
        ::mkdirat(fd, part.constData(), 0755);
        const int inner = ::openat(fd, part.constData(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = inner;
        path += '/' + part;
    }
    const int file = ::openat(fd, fileName.constData(), O_WRONLY | O_CREAT, 0644);
    ::close(file);
    ::close(fd);
    return path;
}

// QTemporaryDir removes by decoded names and by whole paths, so it leaves behind undecodable
// names and what lies past the path limit; rm removes both, pass or fail.
struct RemoveWithRm
{
    QString path;
    ~RemoveWithRm() { QProcess::execute("rm", {"-rf", path}); }
};

// Answers the next folder dialog with folder, sub-folders included.
void chooseFolder(ModalAnswerer *modal, const QString &folder)
{
    modal->expect([folder](QWidget *m) {
        auto *dialog = qobject_cast<QFileDialog *>(m);
        if (!dialog) {
            m->close();
            return;
        }
        for (QCheckBox *box : dialog->findChildren<QCheckBox *>())
            box->setChecked(true);
        dialog->setDirectory(folder);
        dialog->selectFile(folder);
        static_cast<QDialog *>(dialog)->accept();
    });
}

} // namespace

void TestNamesShown::initTestCase()
{
    // What counts as undecodable depends on the locale's encoding; Linux file managers and
    // this program's users have UTF-8.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
}

void TestNamesShown::decoyTreeNeverRewritesAnotherFile_data()
{
    QTest::addColumn<QString>("route");
    QTest::addColumn<bool>("realListed");

    QTest::newRow("folder dialog") << "folder" << true;
    QTest::newRow("drop of the files") << "drop" << true;
    // The file dialog shows the three as one name: which one was meant cannot be told.
    QTest::newRow("file dialog") << "files" << false;
}

void TestNamesShown::decoyTreeNeverRewritesAnotherFile()
{
    QFETCH(QString, route);
    QFETCH(bool, realListed);
    ScopedWorkDir dir;
    const QByteArray site = QFile::encodeName(dir.filePath("site"));
    QVERIFY(QDir().mkpath(dir.filePath("site")));
    const RemoveWithRm cleanup{dir.filePath("site")};
    // Two GBK-style names that decode to the same text as a third, real name beside them.
    const QByteArray ff = site + "/x\xff.html";
    const QByteArray fe = site + "/x\xfe.html";
    const QByteArray real = site + "/x\xef\xbf\xbd.html";
    QVERIFY(writeRaw(ff, "ff A"));
    QVERIFY(writeRaw(fe, "fe A"));
    QVERIFY(writeRaw(real, "real A"));
    TestWindow win(dir);

    if (route == QLatin1String("drop")) {
        QVERIFY(dragAndDrop(win.w, {rawUrl(ff), rawUrl(real), rawUrl(fe)}));
    } else if (route == QLatin1String("folder")) {
        chooseFolder(&win.modal, QFile::decodeName(site));
        QTest::mouseClick(win.ui.list1Adds, Qt::LeftButton);
        QCOMPARE(win.modal.pending(), 0);
    } else {
        win.modal.expect([&](QWidget *m) {
            auto *dialog = qobject_cast<QFileDialog *>(m);
            if (!dialog) {
                m->close();
                return;
            }
            dialog->setDirectory(QFile::decodeName(site));
            dialog->selectFile(QFile::decodeName(real));
            static_cast<QDialog *>(dialog)->accept();
        });
        QTest::mouseClick(win.ui.list1Add, Qt::LeftButton);
        QCOMPARE(win.modal.pending(), 0);
    }
    QCOMPARE(win.modal.unexpected, QStringList());
    QVERIFY(waitForCollection(win.w)); // what was picked is walked beside the window

    const QString site16 = QFile::decodeName(site);
    if (!realListed) {
        QCOMPARE(win.ui.list1->rowCount(), 0);
        QCOMPARE(win.ui.summary1->text(),
                 QStringLiteral("共 0 个文档；本次加入 0 个，1 个文件名无法识别"
                                "（鼠标停在此行可看名单）"));
        QVERIFY2(win.ui.summary1->toolTip().contains(site16 + "/x\\x"),
                 qPrintable(win.ui.summary1->toolTip()));
        QCOMPARE(readRaw(real), QByteArray("real A"));
        return;
    }
    QCOMPARE(rowTooltips(win.ui.list1), QStringList{QFile::decodeName(real)});
    QCOMPARE(win.ui.summary1->text(),
             QStringLiteral("共 1 个文档；本次加入 1 个，2 个文件名无法识别"
                            "（鼠标停在此行可看名单）"));
    QVERIFY2(win.ui.summary1->toolTip().contains(site16 + "/x\\xFF.html")
                 && win.ui.summary1->toolTip().contains(site16 + "/x\\xFE.html"),
             qPrintable(win.ui.summary1->toolTip()));

    typePair(win.ui.key, 0, "A", "AB");
    QVERIFY(pressShortcut(win.w, "Ctrl+Shift+H"));
    QTRY_COMPARE(win.ui.start->text(), kRunDoneText);

    // The real document once, under its own name; the others untouched.
    QCOMPARE(readRaw(real), QByteArray("real AB"));
    QCOMPARE(readRaw(ff), QByteArray("ff A"));
    QCOMPARE(readRaw(fe), QByteArray("fe A"));
}

void TestNamesShown::everyKindOfSkipIsCounted()
{
    ScopedWorkDir dir;
    const QString site = dir.filePath("site");
    const RemoveWithRm cleanup{site};
    QVERIFY(writeFile(site + "/a.html", "a"));
    QVERIFY(writeFile(site + "/b.htm", "b"));
    QVERIFY(writeFile(site + "/sub/c.html", "c"));
    QVERIFY(writeRaw(QFile::encodeName(site) + "/bad\xff.html", "bad"));
    const QByteArray deep = makeDeepFolder(QFile::encodeName(site + "/sub"), "far.html");
    QVERIFY(deep.size() < PATH_MAX - 1);
    QVERIFY(deep.size() + QByteArray("/far.html").size() >= PATH_MAX);
    TestWindow win(dir);
    QVERIFY(dropFiles(win.w, {site + "/a.html"}));

    chooseFolder(&win.modal, site);
    QTest::mouseClick(win.ui.list1Adds, Qt::LeftButton);
    QCOMPARE(win.modal.pending(), 0);
    QVERIFY(waitForCollection(win.w));

    QCOMPARE(rowTooltips(win.ui.list1), (QStringList{site + "/a.html", site + "/sub/c.html"}));
    QCOMPARE(win.ui.summary1->text(),
             QStringLiteral("共 2 个文档；本次加入 1 个，跳过 1 个不符合文件类型（*.htm 1），"
                            "1 个文件名无法识别，1 个路径过长，1 个已在列表中"
                            "（鼠标停在此行可看名单）"));
    const QString tip = win.ui.summary1->toolTip();
    QVERIFY2(tip.contains(site + "/bad\\xFF.html"), qPrintable(tip));
    QVERIFY2(tip.contains(QFile::decodeName(deep) + "/far.html"), qPrintable(tip.left(300)));
}

QTEST_MAIN(TestNamesShown)
#include "tst_namesshown.moc"
