// One addition of documents collected off the window's thread (on the executor it is given),
// followed and cancelled by the window.
#pragma once

#include "collect/walk.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QStringList>
#include <QVector>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

// Items walked with one filter, as one picker, drop or job folder gives them.
struct CollectPart
{
    QVector<CollectItem> items;
    FileFilter filter;
    bool onlyRoot = true;
};

// Walks the parts in order on a thread, then sorts out what the list given already holds.
// progress and finished arrive in the thread the object lives in; a cancelled collection
// still finishes, with cancelled() true and its results to be thrown away.
class Collection : public QObject
{
    Q_OBJECT

public:
    Collection(QVector<CollectPart> parts, QStringList listed, QHash<QString, QString> aliases,
               QObject *parent = nullptr);
    // Cancels and waits for the walk: nothing outlives the object.
    ~Collection() override;

    // Folders no part's walk enters nor takes a file from (see WalkControl::avoid). Before
    // start.
    void setAvoid(const QStringList &folders) { avoid = folders; }
    // Runs the walk by execute (the caller's pool) or, without one, on a thread of its own.
    using Executor = std::function<void(std::function<void()> work)>;
    void start(const Executor &execute = {});
    void cancel();
    bool cancelled() const;
    bool running() const;
    // Once finished: what ended the walk early ("处理时出错：…"), empty when nothing did. A
    // failed collection counts as cancelled.
    const QString &failure() const { return failed; }

    // For tests: called on the walk's thread once the first document is found, so that a
    // test can hold a walk under way; empty to end it.
    static void setHoldForTests(std::function<void()> hold);

    const QVector<CollectPart> &parts() const { return partList; }
    // The list and aliases the duplicates were counted against.
    const QStringList &listed() const { return listedPaths; }
    const QHash<QString, QString> &aliases() const { return listedAliases; }
    // Once finished: every document of every part in order, and those not yet listed.
    const WalkResult &all() const { return walked; }
    const WalkResult &found() const { return fresh; }
    int duplicates() const { return dropped; }

signals:
    // Documents found so far, at most every 50 ms.
    void progress(int documents);
    void finished();

private:
    void run();
    void runToEnd(); // run, any exception made a failure, then finished posted and the end noted

    const QVector<CollectPart> partList;
    const QStringList listedPaths;
    const QHash<QString, QString> listedAliases;
    QStringList avoid;
    std::atomic<bool> stop{false};
    bool started = false;
    mutable std::mutex endMutex;
    std::condition_variable endCondition;
    bool ended = false; // under endMutex
    WalkResult walked;
    WalkResult fresh;
    int dropped = 0;
    QString failed;
    QElapsedTimer sinceProgress;
};
