// A test's surroundings: its own working folder, files, and running as nobody.
#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

// Makes a fresh temporary folder the working directory for as long as it lives, so the
// settings files of one test never reach another test or the checkout; run journals go to
// Qt's test location, emptied at both ends.
class ScopedWorkDir
{
public:
    ScopedWorkDir();
    ~ScopedWorkDir();
    QString path() const { return dir.path(); }
    QString filePath(const QString &name) const { return dir.filePath(name); }
    // Writes a document under docs/ and returns its path.
    QString doc(const QString &name, const QByteArray &content) const;

private:
    QTemporaryDir dir;
    QString previous;
};

// Whether this process runs as root, whose writes no file permission stops.
bool runningAsRoot();

// Runs the given test function of this test executable again in a child process as the
// unprivileged user nobody. Returns the child's exit code; its output goes to *output.
int rerunAsNobody(const QString &testFunction, QString *output);

// First thing in a test about file permissions, which root ignores: as root, runs the test
// function again as nobody and passes or fails with that run.
#define RUN_AS_NOBODY_IF_ROOT()                                                                    \
    do {                                                                                           \
        if (runningAsRoot()) {                                                                     \
            QString nobodyOutput;                                                                  \
            const int nobodyCode = rerunAsNobody(QTest::currentTestFunction(), &nobodyOutput);     \
            QVERIFY2(nobodyCode == 0, qPrintable(nobodyOutput));                                   \
            return;                                                                                \
        }                                                                                          \
    } while (false)

// For as long as it lives, this user may start no further thread or process (a soft limit of
// one; meant for a test run as nobody). It lifts the limit again on leaving: a sanitizer's
// leak check at exit needs a thread of its own.
class NoNewThreads
{
public:
    NoNewThreads();
    ~NoNewThreads();
    bool ok() const { return set; }

private:
    bool set = false;
    unsigned long previous = 0;
};

// Writes bytes to a file, creating its folder; returns false on failure.
bool writeFile(const QString &path, const QByteArray &bytes);
QByteArray readFile(const QString &path);
// Every temporary file a run or an undo left under root.
QStringList strayTemps(const QString &root);

// A named pipe at path for as long as it lives. Should the code under test block reading
// it, a writer comes after timeoutMs and closes at once, so the read ends and the test
// fails (rescued()) instead of hanging.
class GuardedPipe
{
public:
    explicit GuardedPipe(const QString &path, int timeoutMs = 10000);
    ~GuardedPipe();
    bool made() const { return ok; }
    QString path() const { return where; }
    // Whether some reader was waiting on the pipe and had to be let go.
    bool rescued() const { return freed; }

private:
    QString where;
    bool ok = false;
    bool done = false;
    std::atomic<bool> freed{false};
    std::mutex mutex;
    std::condition_variable ended;
    std::thread rescuer;
};
