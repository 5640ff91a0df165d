// One addition of documents collected on a thread of its own.
#include "collect/collection.h"

#include "base/errors.h"

#include <QThread>

namespace {

// Appends what one part's walk found to the whole addition's.
void merge(WalkResult *into, const WalkResult &part)
{
    into->paths << part.paths;
    into->keys << part.keys;
    for (auto it = part.skippedTypes.constBegin(); it != part.skippedTypes.constEnd(); ++it)
        into->skippedTypes[it.key()] += it.value();
    into->badNames << part.badNames;
    into->longPaths << part.longPaths;
    into->unreadable << part.unreadable;
    for (const QString &folder : part.avoided) {
        if (!into->avoided.contains(folder))
            into->avoided << folder;
    }
    into->outsideLinks << part.outsideLinks;
    into->notLocal += part.notLocal;
}

const qint64 kProgressMs = 50;

std::function<void()> &holdForTests()
{
    static std::function<void()> hold;
    return hold;
}

} // namespace

Collection::Collection(QVector<CollectPart> parts, QStringList listed,
                       QHash<QString, QString> aliases, QObject *parent)
    : QObject(parent)
    , partList(std::move(parts))
    , listedPaths(std::move(listed))
    , listedAliases(std::move(aliases))
{}

Collection::~Collection()
{
    if (!started)
        return;
    cancel();
    std::unique_lock<std::mutex> locked(endMutex);
    endCondition.wait(locked, [this] { return ended; });
}

void Collection::start(const Executor &execute)
{
    Q_ASSERT(!started);
    started = true;
    if (execute) {
        execute([this] { runToEnd(); });
        return;
    }
    QThread *thread = QThread::create([this] { runToEnd(); });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

void Collection::runToEnd()
{
    try {
        run();
    } catch (...) {
        // Half a walk is no list to admit: it ends as a cancelled one, with the reason.
        failed = processingErrorText(std::current_exception());
        cancel();
    }
    // Posted while the object surely lives (its destructor waits for the end noted below);
    // dropped by Qt if it is deleted before the event is delivered.
    QMetaObject::invokeMethod(
        this, [this] { emit finished(); }, Qt::QueuedConnection);
    const std::lock_guard<std::mutex> locked(endMutex);
    ended = true;
    endCondition.notify_all();
}

void Collection::cancel()
{
    stop.store(true, std::memory_order_relaxed);
}

bool Collection::cancelled() const
{
    return stop.load(std::memory_order_relaxed);
}

bool Collection::running() const
{
    const std::lock_guard<std::mutex> locked(endMutex);
    return started && !ended;
}

void Collection::setHoldForTests(std::function<void()> hold)
{
    holdForTests() = std::move(hold);
}

void Collection::run()
{
    int before = 0; // documents of the parts already walked
    WalkControl control;
    control.stop = &stop;
    control.avoid = avoid;
    const std::function<void()> hold = holdForTests();
    control.found = [this, &before, &hold](int documents) {
        const bool first = before + documents == 1;
        if (first || !sinceProgress.isValid() || sinceProgress.elapsed() >= kProgressMs) {
            sinceProgress.start();
            emit progress(before + documents);
        }
        if (first && hold)
            hold();
    };
    for (const CollectPart &part : partList) {
        WalkResult one;
        collectItems(part.items, part.filter, part.onlyRoot, &one, &control);
        merge(&walked, one);
        before = walked.paths.size();
        if (cancelled())
            return;
    }
    // A document that two parts both give is a duplicate like one listed already.
    fresh = walked;
    dropped = dropListed(listedPaths, listedAliases, &fresh);
}
