/*
 * Runs the built program as a child process and returns its exit code and both output streams, and
 * lays out and reads back the folders such a run can work on. The site makers write pages below a
 * root, program() takes that root through its arguments or working folder, and contents() collects
 * the bytes by relative path for comparison. File access goes through the helpers of testenv.h.
 */
#include "program.h"

#include "testenv.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

Result program(const QStringList &args, const QString &dataHome, const QString &workingFolder)
{
    QProcess child;
    if (!workingFolder.isEmpty())
        child.setWorkingDirectory(workingFolder);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    // The journal of undo goes to a folder of this test's own.
    static QTemporaryDir shared;
    // The static folder outlives the call, so runs without a dataHome share one journal and a
    // later run can undo an earlier one.
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome.isEmpty() ? shared.path() : dataHome);
    child.setProcessEnvironment(env);
    child.start(QStringLiteral(QINGLAN_PROGRAM), args);
    Result result;
    // The early return leaves code at -1 and both texts empty. The second wait lets the killed
    // child end before its QProcess is destroyed.
    if (!child.waitForFinished(60000)) {
        child.kill();
        child.waitForFinished();
        return result;
    }
    result.code = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    result.out = QString::fromUtf8(child.readAllStandardOutput());
    result.err = QString::fromUtf8(child.readAllStandardError());
    return result;
}

void makeSite(const QString &root)
{
    writeFile(root + "/index.html", "<p>old 旧公司</p>\r\n");
    writeFile(root + "/about.htm", "<p>old</p>");
    writeFile(root + "/news/a.html", "<meta charset=gbk><p>" + QByteArray("\xbe\xc9") + "old</p>");
    writeFile(root + "/news/b.html", "<p>nothing</p>");
    writeFile(root + "/news/deep/c.html", "old old");
    writeFile(root + "/style.css", "old");
}

bool makeTwoPageSite(const QString &root)
{
    return writeFile(root + "/site/a.html", "<p>old</p>")
           && writeFile(root + "/site/b.html", "<p>old</p>")
           && writeFile(root + "/pairs.txt", "old\tnew\n");
}

QMap<QString, QByteArray> contents(const QString &root)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // With root "/tmp/x", the file "/tmp/x/news/a.html" gets the key "/news/a.html"; a root
        // ending in a slash would lose that leading slash.
        files.insert(path.mid(root.size()), readFile(path));
    }
    return files;
}
