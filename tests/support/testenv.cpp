// A test's surroundings: its own working folder, files, and running as nobody.
#include "testenv.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include "journal/journal.h"
#include "rewrite/document.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

ScopedWorkDir::ScopedWorkDir()
    : previous(QDir::currentPath())
{
    QDir::setCurrent(dir.path());
    // Run journals go to a test folder of this executable, empty for every test.
    QStandardPaths::setTestModeEnabled(true);
    // Test mode must be on before the root is asked for, or the removal would aim at the user's
    // real journals.
    QDir(Journal::root()).removeRecursively();
}

ScopedWorkDir::~ScopedWorkDir()
{
    QDir(Journal::root()).removeRecursively();
    // The body runs before the members are destroyed, so the process has left the temporary folder
    // when dir deletes it.
    QDir::setCurrent(previous);
}

QString ScopedWorkDir::doc(const QString &name, const QByteArray &content) const
{
    const QString path = dir.filePath(QStringLiteral("docs/") + name);
    writeFile(path, content);
    return path;
}

bool runningAsRoot()
{
    // The effective user decides file access, not the real one.
    return ::geteuid() == 0;
}

int rerunAsNobody(const QString &testFunction, QString *output)
{
    // The build folder may sit where nobody cannot reach it (under /root, say): run a copy.
    QTemporaryDir binDir;
    const QString binary
        = binDir.filePath(QFileInfo(QCoreApplication::applicationFilePath()).fileName());
    if (!QFile::copy(QCoreApplication::applicationFilePath(), binary))
        return -1;
    // A temporary folder is open to its owner alone; nobody needs to read and enter it to start
    // the copy.
    QFile::setPermissions(binDir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                             | QFile::ReadOther | QFile::ExeOther);
    QFile::setPermissions(binary,
                          QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);

    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.setWorkingDirectory(QDir::tempPath());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The caller's home and runtime folder belong to another user, so the child gets a home it can
    // write to and no runtime folder.
    env.insert(QStringLiteral("HOME"), QDir::tempPath());
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(env);
    // Clearing the supplementary groups matters as much as the ids, since a group kept from root
    // could still grant access. setpriv replaces itself with the test binary, so kill() below
    // reaches the test itself.
    child.start(QStringLiteral("setpriv"),
                {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                 QStringLiteral("--clear-groups"), QStringLiteral("--"), binary, testFunction});
    if (!child.waitForFinished(120000)) {
        child.kill();
        child.waitForFinished();
    }
    if (output)
        *output = QString::fromLocal8Bit(child.readAll());
    // A child that crashed or was killed after the timeout counts as -1, so it can't pass for a
    // clean exit.
    return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
}

NoNewThreads::NoNewThreads()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NPROC, &limit) != 0)
        return;
    previous = limit.rlim_cur;
    // The limit counts all threads and processes of the user, and this running thread already
    // fills it, so starting another fails. Only the soft limit drops; lowering the hard one would
    // keep an unprivileged process from raising it again.
    limit.rlim_cur = 1;
    set = ::setrlimit(RLIMIT_NPROC, &limit) == 0;
}

NoNewThreads::~NoNewThreads()
{
    rlimit limit{};
    // Nothing is restored unless the constructor's change took hold. The limits are read again so
    // that the hard one is passed back as it stands.
    if (set && ::getrlimit(RLIMIT_NPROC, &limit) == 0) {
        limit.rlim_cur = previous;
        ::setrlimit(RLIMIT_NPROC, &limit);
    }
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // Opening for writing alone empties an existing file, and a short write counts as failure.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A file that can't be opened reads as empty, just like an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList strayTemps(const QString &root)
{
    QStringList found;
    // Hidden files are included so that a name starting with a dot is found too.
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (it.fileName().startsWith(QLatin1String(kTempPrefix)))
            found << path;
    }
    return found;
}

GuardedPipe::GuardedPipe(const QString &path, int timeoutMs)
    : where(path)
{
    // mkfifo() fails when the path already exists; then no thread starts and the destructor has
    // nothing to join.
    ok = ::mkfifo(QFile::encodeName(path).constData(), 0644) == 0;
    if (!ok)
        return;
    rescuer = std::thread([this, timeoutMs] {
        std::unique_lock<std::mutex> lock(mutex);
        auto wait = std::chrono::milliseconds(timeoutMs);
        // wait_for() returns true as soon as done is set and false when the time runs out. With
        // the default timeout the first rescue comes after 10 seconds, then one every 100 ms, as a
        // reader may open the pipe late or more than once. Without O_NONBLOCK the open would block
        // until a reader came, and the destructor's join with it.
        while (!ended.wait_for(lock, wait, [this] { return done; })) {
            // Opens only while a reader has the pipe open (or waits to): it then sees the end.
            const int fd = ::open(QFile::encodeName(where).constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                freed = true;
                ::close(fd);
            }
            wait = std::chrono::milliseconds(100);
        }
    });
}

GuardedPipe::~GuardedPipe()
{
    {
        // Setting done under the mutex keeps the thread from missing the wake-up between its check
        // and its sleep. The lock ends before the join, because the thread needs the mutex to
        // wake.
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    ended.notify_all();
    if (rescuer.joinable())
        rescuer.join();
}
