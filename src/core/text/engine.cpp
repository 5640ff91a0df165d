// Each pair is a stage that the text streams through a chunk at a time, so every chunk is
// searched by all pairs while it is still in the processor's cache. Exact-text pairs in a
// row that cannot disturb each other's matches are one stage that looks for all their
// keywords in one scan (a mapping table of thousands of pairs is mostly one stage). A stage copies
// only where its pair matches; elsewhere it hands its input on untouched. Between chunks a stage
// holds back at most a keyword's length less one byte: the start of a match the next
// chunk may complete.
#include "text/engine.h"

#include "text/pattern.h"
#include "text/readbuffer.h"
#include "text/scoped.h"
#include "text/search.h"
#include "text/utf8.h"

#include <QtGlobal>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace Replace {

namespace {

const qsizetype kDefaultChunk = 64 * 1024; // measured: 32 to 256 KB run alike, 1 MB slower
// The texts between pattern steps larger than this are let go after each page.
const qsizetype kKeptText = 32 * 1024 * 1024;
// Matches taken from the search at a time.
const int kBatch = 64;
// The fewest pairs that share a scan.
const int kSharedFrom = 8;

// Growable scratch memory that is never cleared: a stage writes before it reads.
class Buffer
{
public:
    Buffer() = default;
    Buffer(Buffer &&other) noexcept
        : bytes(other.bytes)
        , room(other.room)
    {
        other.bytes = nullptr;
        other.room = 0;
    }
    Buffer &operator=(Buffer &&other) noexcept
    {
        std::swap(bytes, other.bytes);
        std::swap(room, other.room);
        return *this;
    }
    ~Buffer() { std::free(bytes); }

    char *data() const { return bytes; }
    qsizetype capacity() const { return room; }
    // Room for at least wanted bytes, keeping the first kept.
    void reserve(qsizetype wanted, qsizetype kept)
    {
        if (wanted <= room)
            return;
        const qsizetype grown = qMax(wanted, room + room / 2);
        char *moved = nullptr;
        if (kept > 0) {
            moved = static_cast<char *>(std::realloc(bytes, size_t(grown)));
        } else {
            std::free(bytes);
            bytes = nullptr;
            room = 0;
            moved = static_cast<char *>(std::malloc(size_t(grown)));
        }
        if (!moved)
            throw std::bad_alloc();
        bytes = moved;
        room = grown;
    }

private:
    char *bytes = nullptr;
    qsizetype room = 0;
};

// Buffers of finished engines, kept for the next document: fresh memory costs a page fault
// per 4 KB, more than scanning it does. Bounded, so a large page's buffers are let go.
class BufferPool
{
public:
    Buffer take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (kept.empty())
            return Buffer();
        Buffer buffer = std::move(kept.back());
        kept.pop_back();
        return buffer;
    }
    void giveBack(Buffer buffer)
    {
        if (buffer.capacity() == 0 || buffer.capacity() > kLargest)
            return;
        std::lock_guard<std::mutex> lock(mutex);
        if (kept.size() < kMost)
            kept.push_back(std::move(buffer));
    }

private:
    static const qsizetype kLargest = 1024 * 1024;
    static const size_t kMost = 16;
    std::mutex mutex;
    std::vector<Buffer> kept;
};

BufferPool &pool()
{
    static BufferPool instance;
    return instance;
}

// What a stage hands on: a run of its input as it was, until the first match makes it copy
// everything into its output buffer.
class Output
{
public:
    Output(const char *input, Buffer *buffer)
        : input(input)
        , buffer(buffer)
    {}

    // Input bytes [from, from + size).
    void pass(qsizetype from, qsizetype size)
    {
        if (size <= 0)
            return;
        if (!copying) {
            if (viewSize == 0)
                viewStart = from;
            if (viewStart + viewSize == from) {
                viewSize += size;
                return;
            }
            startCopying();
        }
        append(input + from, size);
    }
    // Bytes from elsewhere: a replacement or bytes held back from the last chunk.
    void insert(const char *data, qsizetype size)
    {
        if (size <= 0)
            return;
        if (!copying)
            startCopying();
        append(data, size);
    }
    void reserve(qsizetype size)
    {
        if (copying)
            buffer->reserve(size, written);
        else
            planned = qMax(planned, size);
    }
    bool copied() const { return copying; }
    const char *data() const { return copying ? buffer->data() : input + viewStart; }
    qsizetype size() const { return copying ? written : viewSize; }

private:
    void startCopying()
    {
        copying = true;
        buffer->reserve(qMax(planned, viewSize + 256), 0);
        if (viewSize > 0)
            std::memcpy(buffer->data(), input + viewStart, size_t(viewSize));
        written = viewSize;
    }
    void append(const char *data, qsizetype size)
    {
        if (written + size > buffer->capacity())
            buffer->reserve(written + size, written);
        std::memcpy(buffer->data() + written, data, size_t(size));
        written += size;
    }

    const char *input;
    Buffer *buffer;
    bool copying = false;
    qsizetype viewStart = 0;
    qsizetype viewSize = 0;
    qsizetype written = 0;
    qsizetype planned = 0;
};

// Where a stage's output is.
enum class Place {
    Input,     // where its input was, changed in place or not at all
    Buffer,    // in the buffer it was given
    Elsewhere, // in memory of the stage's own
};

// One pair, or several that one scan applies with the result of applying them in turn.
struct Stage
{
    struct Member
    {
        QByteArray with;
        int pair;     // index in the pairs given
        bool carried; // whether any encoding can carry the replacement
        qint64 matches = 0;
    };

    Stage(const Finder &finder, const QByteArray &with, int pair, bool carried)
        : finder(new Finder(finder))
        , longest(finder.needle().size())
        , shrinks(with.size() <= longest)
    {
        members.push_back(Member{with, pair, carried});
    }
    Stage(std::unique_ptr<KeywordSet> keywords, std::vector<Member> group)
        : set(std::move(keywords))
        , members(std::move(group))
        , longest(set->longest())
        , shrinks(true)
    {
        for (size_t k = 0; k < members.size(); ++k)
            shrinks = shrinks && members[k].with.size() <= set->length(int(k));
    }

    std::unique_ptr<Finder> finder;  // one keyword
    std::unique_ptr<KeywordSet> set; // or several, members in the same order
    std::vector<Member> members;
    qsizetype longest;
    bool shrinks;                 // no replacement is longer than its keyword
    QByteArray held;              // input not yet decided: a start of a keyword at the chunk's end
    const char *heldAt = nullptr; // where the held bytes lie in the document, if they do
    QByteArray joined; // held bytes and a short input, for an input shorter than the keyword

    qsizetype lengthOf(int key) const { return set ? set->length(key) : longest; }
    // Calls take(member, where) for each match from from on, in order, with from still at
    // the text before the match; counts it, and moves from past it.
    template<typename Take>
    void forEachMatch(const char *in, qsizetype size, qsizetype &from, Take take)
    {
        qsizetype hits[kBatch];
        int which[kBatch];
        for (int found = kBatch; found == kBatch;) {
            found = findAll(in, size, from, hits, which, kBatch);
            for (int k = 0; k < found; ++k) {
                Member &member = members[size_t(which[k])];
                take(member, hits[k]);
                ++member.matches;
                from = hits[k] + lengthOf(which[k]);
            }
        }
    }
    // Like Finder::findAll, with the member of each match in which.
    int findAll(const char *in, qsizetype size, qsizetype from, qsizetype *hits, int *which,
                int most) const
    {
        if (set)
            return set->findAll(in, size, from, hits, which, most);
        const int found = finder->findAll(in, size, from, hits, most);
        std::fill(which, which + found, 0);
        return found;
    }

    // Runs the pairs over held + [in, in + size); the result is in *outData until the next
    // feed. With last, the input is complete and nothing is held back. writable says that the
    // input is the engine's own to change.
    Place feed(const char *in, qsizetype size, bool original, bool writable, bool last,
               Buffer *buffer, QByteArray *joint, const char **outData, qsizetype *outSize)
    {
        const qsizetype length = longest;
        if (original && heldAt && heldAt + held.size() == in) {
            // The held bytes are still where they were, in the document, just before the
            // input: take them as its start rather than copy both.
            in = heldAt;
            size += held.size();
            held.clear();
        }
        heldAt = nullptr;
        bool joinedInput = false;
        if (!held.isEmpty() && size < length) {
            // Too short to decide the held bytes on its own: join and go on as one input.
            joined = held;
            joined.append(in, int(size));
            held.clear();
            in = joined.constData();
            size = joined.size();
            joinedInput = true;
            writable = false;
        }
        if (writable && held.isEmpty() && shrinks) {
            feedInPlace(const_cast<char *>(in), size, last, outSize);
            *outData = in;
            return Place::Input;
        }
        Output out(in, buffer);
        out.reserve(size + held.size() + 256);
        qsizetype from = 0;
        if (!held.isEmpty()) {
            // A match starting in the held bytes ends within the input's first length - 1.
            *joint = held;
            joint->append(in, int(length - 1));
            qsizetype at = -1;
            int key = 0;
            if (findAll(joint->constData(), joint->size(), 0, &at, &key, 1) == 1
                && at < held.size()) {
                Member &member = members[size_t(key)];
                out.insert(held.constData(), at);
                out.insert(member.with.constData(), member.with.size());
                ++member.matches;
                from = at + lengthOf(key) - held.size();
            } else {
                out.insert(held.constData(), held.size());
            }
            held.clear();
        }
        forEachMatch(in, size, from, [&](Member &member, qsizetype at) {
            out.pass(from, at - from);
            out.insert(member.with.constData(), member.with.size());
        });
        const qsizetype end = last ? size : holdBack(in, from, size);
        if (original && !joinedInput && end < size)
            heldAt = in + end;
        out.pass(from, end - from);
        *outData = out.data();
        *outSize = out.size();
        if (out.copied())
            return Place::Buffer;
        return joinedInput ? Place::Elsewhere : Place::Input;
    }

    // Replacements no longer than their keywords fit where the keywords were: the text only
    // moves up behind the read position, and not at all for ones of the same length.
    void feedInPlace(char *in, qsizetype size, bool last, qsizetype *outSize)
    {
        qsizetype from = 0;
        qsizetype write = 0;
        forEachMatch(in, size, from, [&](Member &member, qsizetype at) {
            if (write != from)
                std::memmove(in + write, in + from, size_t(at - from));
            write += at - from;
            std::memcpy(in + write, member.with.constData(), size_t(member.with.size()));
            write += member.with.size();
        });
        const qsizetype end = last ? size : holdBack(in, from, size);
        if (write != from)
            std::memmove(in + write, in + from, size_t(end - from));
        *outSize = write + end - from;
    }

    // Keeps the longest tail of [from, size) that the next input could turn into a match;
    // gives where it starts.
    qsizetype holdBack(const char *in, qsizetype from, qsizetype size)
    {
        qsizetype end = size;
        if (set) {
            end = size - set->openTail(in, size, from);
        } else {
            const QByteArray &key = finder->needle();
            for (qsizetype start = qMax(from, size - key.size() + 1); start < size; ++start) {
                if (in[start] == key.at(0)
                    && std::memcmp(in + start, key.constData(), size_t(size - start)) == 0) {
                    end = start;
                    break;
                }
            }
        }
        held = QByteArray(in + end, int(size - end));
        return end;
    }
};

// The whole text between the steps of the pairs: in memory that costs few page faults
// (huge pages), since each step writes a page's worth.
class TextBuffer : public Sink
{
public:
    TextBuffer() = default;
    TextBuffer(const TextBuffer &) = delete;
    TextBuffer &operator=(const TextBuffer &) = delete;
    ~TextBuffer() override { std::free(bytes); }

    bool take(const char *data, qsizetype size) override
    {
        if (used + size > room)
            reserve(qMax(used + size, room + room / 2));
        std::memcpy(bytes + used, data, size_t(size));
        used += size;
        return true;
    }
    void clear() { used = 0; }
    void reserve(qsizetype wanted)
    {
        if (wanted <= room)
            return;
        char *grown = allocateDocumentMemory(wanted);
        if (!grown)
            throw std::bad_alloc();
        if (used > 0)
            std::memcpy(grown, bytes, size_t(used));
        std::free(bytes);
        bytes = grown;
        room = wanted;
    }
    // Gives large memory back rather than keep it for the next page.
    void release(qsizetype keep)
    {
        if (room > keep) {
            std::free(bytes);
            bytes = nullptr;
            used = room = 0;
        }
    }
    const char *data() const { return bytes; }
    qsizetype size() const { return used; }

private:
    char *bytes = nullptr;
    qsizetype used = 0;
    qsizetype room = 0;
};

// A pair matched through PCRE2.
struct PatternStage
{
    std::unique_ptr<Pattern> pattern;
    int pair;
    qint64 matches = 0;
};

// With patterns among the pairs the work goes in steps: a run of exact-text stages that
// streams, or one pattern over the whole text.
struct Step
{
    int first; // the first stage of a run, or the pattern
    int count; // stages in the run; 0 for a pattern
};

// Where a list's exact-text pairs begin a new scan, worked out once for all the workers of a
// run: the grouping is most of preparing a long list, and each worker builds its own engine.
// A worker that finds the list being grouped waits for it rather than group it too.
class Groupings
{
public:
    using Breaks = std::vector<bool>; // per pair: a new group begins before it
    struct Entry
    {
        PairList pairs;
        PairFlags flags;
        std::weak_ptr<const Breaks> breaks;
        bool building = true;
    };

    // The breaks of a list grouped before, or null with *building set: the caller groups it
    // and calls publish, or abandon if it gives up.
    std::shared_ptr<const Breaks> find(const PairList &pairs, const PairFlags &flags,
                                       const StopCheck &stop, std::shared_ptr<Entry> *building);
    void publish(const std::shared_ptr<Entry> &entry, std::shared_ptr<const Breaks> breaks);
    void abandon(const std::shared_ptr<Entry> &entry);

    // Lets go of the lists no engine uses any more (and of their pairs).
    void sweep()
    {
        std::lock_guard<std::mutex> lock(mutex);
        sweepLocked();
    }

private:
    void sweepLocked()
    {
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                                     [](const std::shared_ptr<Entry> &entry) {
                                         return !entry->building && entry->breaks.expired();
                                     }),
                      entries.end());
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::shared_ptr<Entry>> entries;
};

std::shared_ptr<const Groupings::Breaks> Groupings::find(const PairList &pairs,
                                                         const PairFlags &flags,
                                                         const StopCheck &stop,
                                                         std::shared_ptr<Entry> *building)
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        sweepLocked(); // few long lists are alive at once
        std::shared_ptr<Entry> same;
        for (const std::shared_ptr<Entry> &entry : entries) {
            if (entry->pairs == pairs && entry->flags == flags)
                same = entry;
        }
        if (!same) {
            *building = std::make_shared<Entry>(Entry{pairs, flags, {}, true});
            entries.push_back(*building);
            return nullptr;
        }
        if (!same->building)
            return same->breaks.lock();
        if (stop && stop())
            throw Cancelled();
        changed.wait_for(lock, std::chrono::milliseconds(50));
    }
}

void Groupings::publish(const std::shared_ptr<Entry> &entry, std::shared_ptr<const Breaks> breaks)
{
    std::lock_guard<std::mutex> lock(mutex);
    entry->breaks = breaks;
    entry->building = false;
    changed.notify_all();
}

void Groupings::abandon(const std::shared_ptr<Entry> &entry)
{
    std::lock_guard<std::mutex> lock(mutex);
    entries.erase(std::remove(entries.begin(), entries.end(), entry), entries.end());
    changed.notify_all();
}

Groupings &groupings()
{
    static Groupings instance;
    return instance;
}

// Lists this long are grouped once per run; shorter ones cost less than the bookkeeping.
const int kSharedGrouping = 4096;

} // namespace

struct Engine::Private
{
    std::vector<Stage> stages;
    std::vector<PatternStage> patterns;
    std::vector<Step> steps; // empty: all stages in one pass
    TextBuffer texts[2];     // what the steps hand on
    bool limitExceeded = false;
    QVector<qint64> counts;
    bool carried = true;
    bool changed = false;
    qsizetype chunk = kDefaultChunk;
    // Two, so a stage never writes over the input it reads: the stage before wrote it.
    Buffer buffers[2];
    QByteArray joint;
    std::unique_ptr<ScopedRun> scoped;               // when a pair keeps to a scope of the page
    std::shared_ptr<const Groupings::Breaks> breaks; // kept while the engine lives: see Groupings

    // Streams [data, data + size) through count stages from first on into sink; complete
    // says no more text follows.
    bool runStages(int first, int count, const char *data, qsizetype size, Sink &sink,
                   bool complete = true);
    void resetStages();
    // The stages' matches into counts, changed and carried.
    void collectStages();

    ~Private()
    {
        pool().giveBack(std::move(buffers[0]));
        pool().giveBack(std::move(buffers[1]));
    }
};

Engine::Engine(const PairList &pairs)
    : Engine(pairs, Vectors::Best)
{}

Engine::Engine(const PairList &pairs, Vectors vectors)
    : Engine(pairs, PairFlags(), vectors)
{}

Engine::Engine(const PairList &pairs, const PairFlags &flags, Vectors vectors)
    : Engine(pairs, flags, vectors, Scans::Best)
{}

Engine::Engine(const PairList &pairs, const PairFlags &flags, Vectors vectors, Scans scans,
               const StopCheck &stop)
    : d(new Private)
{
    d->counts.fill(0, pairs.size());
    for (const quint8 f : flags)
        if (f & PairFlag::Scope) {
            d->scoped = std::make_unique<ScopedRun>(pairs, flags, vectors);
            return;
        }
    // Exact-text pairs in a row that one scan can apply; see closeGroup.
    std::vector<Stage::Member> group;
    QVector<QByteArray> keys;
    ScanGroup gathered;
    // A long list another engine grouped is not grouped again.
    std::shared_ptr<Groupings::Entry> building;
    std::shared_ptr<Groupings::Breaks> breaking;
    if (scans != Scans::PerPair && pairs.size() >= kSharedGrouping) {
        d->breaks = groupings().find(pairs, flags, stop, &building);
        if (building)
            breaking = std::make_shared<Groupings::Breaks>(size_t(pairs.size()), false);
    }
    struct Abandon
    {
        std::shared_ptr<Groupings::Entry> &entry;
        ~Abandon()
        {
            if (entry)
                groupings().abandon(entry);
        }
    } abandon{building};
    const auto addStage = [this](Stage &&stage) {
        if (!d->steps.empty() && d->steps.back().count > 0)
            ++d->steps.back().count;
        else
            d->steps.push_back(Step{int(d->stages.size()), 1});
        d->stages.push_back(std::move(stage));
    };
    // A few pairs scan faster one after another with the vector search than as one
    // automaton (bench_pairs scan, 10 MB: 5 pairs 9-15 ms one by one, 16-22 ms shared; 10
    // pairs 19-26 and 17-23 ms): a group shorter than kSharedFrom keeps a stage per pair.
    const auto closeGroup = [&] {
        if (group.size() > 1 && (scans == Scans::Shared || int(group.size()) >= kSharedFrom)) {
            addStage(Stage(std::make_unique<KeywordSet>(keys, vectors), std::move(group)));
        } else {
            for (size_t k = 0; k < group.size(); ++k)
                addStage(Stage(Finder(keys.at(int(k)), vectors), group[k].with, group[k].pair,
                               group[k].carried));
        }
        group.clear();
        keys.clear();
        gathered.clear();
    };
    for (int i = 0; i < pairs.size(); ++i) {
        if (stop && i % kStopEvery == 0 && stop())
            throw Cancelled();
        const auto &pair = pairs.at(i);
        // Half a surrogate pair cannot occur in text decoded from valid UTF-8.
        if (pair.first.isEmpty() || !isWellFormed(pair.first))
            continue;
        const quint8 matching = i < flags.size() ? flags.at(i) & PairFlag::Matching : 0;
        if (matching) {
            QString error;
            int offset = 0;
            std::unique_ptr<Pattern> pattern
                = Pattern::compile(pair.first, pair.second, matching, &error, &offset);
            if (!pattern)
                continue;
            closeGroup();
            d->steps.push_back(Step{int(d->patterns.size()), 0});
            d->patterns.push_back(PatternStage{std::move(pattern), i});
            continue;
        }
        const QByteArray key = pair.first.toUtf8();
        const QByteArray with = pair.second.toUtf8();
        if (d->breaks) {
            if (d->breaks->at(size_t(i)))
                closeGroup();
        } else if (scans == Scans::PerPair || !gathered.admits(key)) {
            closeGroup();
            if (breaking)
                (*breaking)[size_t(i)] = true;
        }
        if (scans != Scans::PerPair && !d->breaks)
            gathered.add(key, with);
        keys.append(key);
        group.push_back(Stage::Member{with, i, isWellFormed(pair.second)});
    }
    closeGroup();
    if (d->patterns.empty())
        d->steps.clear();
    if (building) {
        d->breaks = breaking;
        groupings().publish(building, breaking);
        building.reset();
    }
}

Engine::~Engine()
{
    if (d->breaks) {
        d->breaks.reset();
        groupings().sweep();
    }
}

bool Engine::run(const char *data, qsizetype size, Sink &sink)
{
    d->counts.fill(0);
    d->carried = true;
    d->changed = false;
    d->limitExceeded = false;
    if (d->scoped)
        return d->scoped->run(data, size, sink, &d->counts, &d->carried, &d->changed,
                              &d->limitExceeded);
    d->resetStages();
    for (PatternStage &pattern : d->patterns)
        pattern.matches = 0;
    bool taken = true;
    if (d->steps.empty()) {
        taken = d->runStages(0, int(d->stages.size()), data, size, sink);
    } else {
        int next = 0; // which of the two texts the next step writes
        for (size_t i = 0; i < d->steps.size() && taken; ++i) {
            const Step &step = d->steps.at(i);
            const bool last = i + 1 == d->steps.size();
            TextBuffer &out = d->texts[next];
            if (!last) {
                // Room for some growth up front: no copy as the text grows, and memory that
                // the next page finds in place.
                out.clear();
                out.reserve(size + size / 8 + 4096);
            }
            Sink &to = last ? sink : static_cast<Sink &>(out);
            if (step.count > 0) {
                taken = d->runStages(step.first, step.count, data, size, to);
            } else {
                PatternStage &stage = d->patterns.at(size_t(step.first));
                switch (stage.pattern->replace(data, size, to, &stage.matches)) {
                case Pattern::Result::Limit:
                    d->limitExceeded = true;
                    return false;
                case Pattern::Result::Refused:
                    taken = false;
                    continue;
                case Pattern::Result::Unchanged:
                    // The text goes on as it is, where it is.
                    if (last)
                        taken = size == 0 || sink.take(data, size);
                    continue;
                case Pattern::Result::Replaced:
                    break;
                }
            }
            if (last)
                break;
            data = out.data();
            size = out.size();
            next ^= 1;
        }
        // A large page's texts go back to the system rather than wait for the next page.
        for (TextBuffer &text : d->texts)
            text.release(kKeptText);
        for (const PatternStage &stage : d->patterns) {
            d->counts[stage.pair] = stage.matches;
            d->changed = d->changed || stage.matches > 0;
            d->carried = d->carried && (stage.pattern->carried() || stage.matches == 0);
        }
    }
    d->collectStages();
    return taken;
}

bool Engine::streams() const
{
    return !d->scoped && d->patterns.empty();
}

void Engine::begin()
{
    Q_ASSERT(streams());
    d->counts.fill(0);
    d->carried = true;
    d->changed = false;
    d->limitExceeded = false;
    d->resetStages();
}

bool Engine::feed(const char *data, qsizetype size, Sink &sink)
{
    // The last piece's memory may hold this one now: held bytes are taken as copies.
    for (Stage &stage : d->stages)
        stage.heldAt = nullptr;
    return size == 0 || d->runStages(0, int(d->stages.size()), data, size, sink, false);
}

bool Engine::finish(Sink &sink)
{
    for (Stage &stage : d->stages)
        stage.heldAt = nullptr;
    const bool taken = d->runStages(0, int(d->stages.size()), "", 0, sink);
    d->collectStages();
    return taken;
}

void Engine::Private::resetStages()
{
    for (Stage &stage : stages) {
        for (Stage::Member &member : stage.members)
            member.matches = 0;
        stage.held.clear();
        stage.heldAt = nullptr;
    }
}

void Engine::Private::collectStages()
{
    for (const Stage &stage : stages) {
        for (const Stage::Member &member : stage.members) {
            counts[member.pair] = member.matches;
            changed = changed || member.matches > 0;
            carried = carried && (member.carried || member.matches == 0);
        }
    }
}

bool Engine::Private::runStages(int first, int count, const char *data, qsizetype size, Sink &sink,
                                bool complete)
{
    if (count == 0)
        return size == 0 || sink.take(data, size);
    if (buffers[0].capacity() == 0) {
        buffers[0] = pool().take();
        buffers[1] = pool().take();
    }

    bool taken = true;
    for (qsizetype offset = 0; taken;) {
        const qsizetype length = qMin(chunk, size - offset);
        const bool end = offset + length == size;
        const bool last = complete && end;
        const char *piece = data + offset;
        qsizetype pieceSize = length;
        int inBuffer = -1;    // which buffer holds the piece, if any
        bool original = true; // whether the piece is part of the document as given
        for (int i = first; i < first + count; ++i) {
            Stage &stage = stages[size_t(i)];
            const int target = inBuffer == 0 ? 1 : 0;
            switch (stage.feed(piece, pieceSize, original, inBuffer >= 0, last, &buffers[target],
                               &joint, &piece, &pieceSize)) {
            case Place::Input:
                break;
            case Place::Buffer:
                inBuffer = target;
                original = false;
                break;
            case Place::Elsewhere:
                inBuffer = -1;
                original = false;
                break;
            }
        }
        if (pieceSize > 0)
            taken = sink.take(piece, pieceSize);
        if (end)
            break;
        offset += length;
    }
    return taken;
}

bool Engine::carried() const
{
    return d->carried;
}

const QVector<qint64> &Engine::counts() const
{
    return d->counts;
}

bool Engine::changed() const
{
    return d->changed;
}

bool Engine::limitExceeded() const
{
    return d->limitExceeded;
}

void Engine::setChunkBytes(qsizetype bytes)
{
    d->chunk = qMax<qsizetype>(1, bytes);
}

} // namespace Replace
