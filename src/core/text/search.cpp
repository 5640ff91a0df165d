// Keyword search: the C library's memchr for one byte; for longer keywords a vector filter
// on the keyword's first and last byte, which stays fast where the first byte is common in
// markup and memmem's shift tables gain little. Matches come out in batches, so text with a
// match on every line does not pay for a fresh start of the scan after each one. A set of
// keywords is one automaton whose idle state skips, with a vector filter, the bytes that
// start none of them.
#include "text/search.h"

#include <QtAlgorithms>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "text/vectors.h"

#ifdef QINGLAN_SSE2
#include <emmintrin.h>
#endif
#ifdef QINGLAN_AVX2
#include <immintrin.h>
#endif

namespace Replace {

namespace {

// Where a scan stands: the next start it may report, and the matches it has reported.
struct Scan
{
    const char *hay;
    const char *needle;
    qsizetype len;
    qsizetype *hits;
    int most;
    int count = 0;

    // Whether the keyword is at a start whose first and last byte are known to match.
    bool middleMatches(qsizetype at) const
    {
        for (qsizetype k = 1; k + 1 < len; ++k) {
            if (hay[at + k] != needle[k])
                return false;
        }
        return true;
    }
    // Records a match; true when the batch is full.
    bool hit(qsizetype at)
    {
        hits[count++] = at;
        return count == most;
    }
};

// Starts from i to last whose first and last bytes are in mask (bit b for start i + b,
// width bits) go through one by one; matches skip the starts they cover. Gives the next
// start to look at, or -1 with a full batch.
template<typename Mask>
inline qsizetype takeCandidates(Scan &scan, qsizetype i, Mask mask, int width)
{
    while (mask) {
        const qsizetype at = i + qCountTrailingZeroBits(mask);
        if (!scan.middleMatches(at)) {
            mask &= mask - 1;
            continue;
        }
        const qsizetype next = at + scan.len;
        if (scan.hit(at))
            return -1;
        if (next - i >= width)
            return next;
        mask &= ~Mask(0) << (next - i);
    }
    return i + width;
}

#ifdef QINGLAN_AVX2
QINGLAN_TARGET_AVX2 qsizetype scanAvx2(Scan &scan, qsizetype i, qsizetype last)
{
    const __m256i first = _mm256_set1_epi8(scan.needle[0]);
    const __m256i final = _mm256_set1_epi8(scan.needle[scan.len - 1]);
    const char *const hay = scan.hay;
    const qsizetype shift = scan.len - 1;
    auto candidates = [&](const char *at) QINGLAN_TARGET_AVX2 {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at + shift));
        return _mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(b, final));
    };
    while (i + 63 <= last) {
        const __m256i low = candidates(hay + i);
        const __m256i high = candidates(hay + i + 32);
        const __m256i any = _mm256_or_si256(low, high);
        if (_mm256_testz_si256(any, any)) {
            i += 64;
            continue;
        }
        const quint64 mask
            = uint(_mm256_movemask_epi8(low)) | quint64(uint(_mm256_movemask_epi8(high))) << 32;
        i = takeCandidates(scan, i, mask, 64);
        if (i < 0)
            return -1;
    }
    return i;
}
#endif

#ifdef QINGLAN_SSE2
qsizetype scanSse2(Scan &scan, qsizetype i, qsizetype last)
{
    const __m128i first = _mm_set1_epi8(scan.needle[0]);
    const __m128i final = _mm_set1_epi8(scan.needle[scan.len - 1]);
    const qsizetype shift = scan.len - 1;
    while (i + 15 <= last) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(scan.hay + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(scan.hay + i + shift));
        const uint mask = uint(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, final))));
        if (!mask) {
            i += 16;
            continue;
        }
        i = takeCandidates(scan, i, mask, 16);
        if (i < 0)
            return -1;
    }
    return i;
}
#endif

qsizetype findPortable(const char *hay, qsizetype size, qsizetype from, const char *needle,
                       qsizetype len)
{
    if (size - from < len)
        return -1;
    if (len == 1) {
        const void *hit = std::memchr(hay + from, needle[0], size_t(size - from));
        return hit ? static_cast<const char *>(hit) - hay : -1;
    }
#if defined(__GLIBC__) || defined(__APPLE__) || defined(__FreeBSD__)
    const void *hit = memmem(hay + from, size_t(size - from), needle, size_t(len));
    return hit ? static_cast<const char *>(hit) - hay : -1;
#else
    const char *const end = hay + size;
    const char *hit
        = std::search(hay + from, end, std::boyer_moore_horspool_searcher(needle, needle + len));
    return hit == end ? -1 : hit - hay;
#endif
}

// Whether one of x and y holds the other, or a proper end of one is a start of the other.
bool near(const QByteArray &x, const QByteArray &y)
{
    if (x.contains(y) || y.contains(x))
        return true;
    const auto endStartsOther = [](const QByteArray &first, const QByteArray &second) {
        const qsizetype n = first.size();
        const char *const bytes = first.constData();
        for (qsizetype p = qMax<qsizetype>(1, n - second.size() + 1); p < n; ++p) {
            const void *at = std::memchr(bytes + p, second.at(0), size_t(n - p));
            if (!at)
                return false;
            p = static_cast<const char *>(at) - bytes;
            if (std::memcmp(bytes + p, second.constData(), size_t(n - p)) == 0)
                return true;
        }
        return false;
    };
    return endStartsOther(x, y) || endStartsOther(y, x);
}

} // namespace

// The states nearest the start (in breadth-first order) are rows of transitions, each entry
// already the next state: a row's offset, a whole keyword from firstTerminal on (keyword entry -
// firstTerminal, after which the scan starts afresh: no keyword continues another), or from
// firstSparse on a deeper state. A deeper state keeps only its trie's edges and the state to
// fall back to: rows for all of them cost a row per keyword byte, gigabytes for a long list of
// long keywords, while text seldom goes that deep.
struct KeywordSet::Automaton
{
    quint8 classOf[256]; // bytes that no keyword holds share class 0
    bool starts[256];    // bytes that start some keyword
    // The vector filter: each keyword is in one of eight buckets (a bit); a place may start
    // a keyword of a bucket when the nibbles of its byte and of the next two are all in the
    // bucket's tables (three bytes: one whole Chinese character). Lets a few others by,
    // never a start.
    alignas(16) quint8 low[3][16];
    alignas(16) quint8 high[3][16];
    quint32 classes = 1;
    quint32 firstTerminal = 0;
    quint32 firstSparse = 0;
    std::vector<quint32> next;
    std::vector<quint32> depth; // per row: the length of text the state stands for
    // Per deeper state: its edges [edgesFrom[s], edgesFrom[s + 1]), fallback and depth.
    std::vector<quint32> edgesFrom;
    std::vector<quint32> fallback;
    std::vector<quint32> sparseDepth;
    std::vector<quint8> edgeClass;
    std::vector<quint32> edgeTarget;

    bool isTerminal(quint32 state) const { return state >= firstTerminal && state < firstSparse; }
    // The next state from a state that is not a whole keyword.
    quint32 step(quint32 state, quint32 byteClass) const
    {
        while (state >= firstSparse) {
            const quint32 s = state - firstSparse;
            for (quint32 e = edgesFrom[s]; e < edgesFrom[s + 1]; ++e) {
                if (edgeClass[e] == byteClass)
                    return edgeTarget[e];
            }
            state = fallback[s];
        }
        return next[state + byteClass];
    }
    quint32 depthOf(quint32 state) const
    {
        return state >= firstSparse ? sparseDepth[state - firstSparse] : depth[state / classes];
    }
};

namespace {

// Rows for at most this many entries per keyword byte, and at least the first state's.
const size_t kRowEntriesPerByte = 2;

std::shared_ptr<const KeywordSet::Automaton> compile(const QVector<QByteArray> &keywords)
{
    auto a = std::make_shared<KeywordSet::Automaton>();
    std::memset(a->classOf, 0, sizeof a->classOf);
    std::memset(a->starts, 0, sizeof a->starts);
    std::memset(a->low, 0, sizeof a->low);
    std::memset(a->high, 0, sizeof a->high);
    size_t bytes = 0;
    for (const QByteArray &key : keywords) {
        bytes += size_t(key.size());
        const uchar first = uchar(key.at(0));
        a->starts[first] = true;
        // Keywords that start alike share a bucket, so a bucket's tables stay narrow.
        const uchar second = key.size() > 1 ? uchar(key.at(1)) : 0;
        const uchar third = key.size() > 2 ? uchar(key.at(2)) : 0;
        const quint8 bucket = quint8(1u << ((first * 7u + second * 5u + third * 3u) >> 2 & 7));
        for (int at = 0; at < 3; ++at) {
            const uchar byte = uchar(key.size() > at ? key.at(at) : 0);
            for (int n = 0; n < 16; ++n) {
                // A shorter keyword takes any byte after it.
                if (key.size() <= at || (byte & 15) == n)
                    a->low[at][n] |= bucket;
                if (key.size() <= at || (byte >> 4) == n)
                    a->high[at][n] |= bucket;
            }
        }
        for (char c : key) {
            if (!a->classOf[uchar(c)])
                a->classOf[uchar(c)] = quint8(a->classes++);
        }
    }
    const quint32 classes = a->classes;
    const quint32 none = ~0u;

    // The trie as lists of children; node 0 is the root.
    std::vector<quint32> firstChild(1, none), sibling(1, none);
    std::vector<quint8> classOfNode(1, 0);
    std::vector<qint32> keyOf(1, -1);
    firstChild.reserve(bytes + 1);
    sibling.reserve(bytes + 1);
    classOfNode.reserve(bytes + 1);
    keyOf.reserve(bytes + 1);
    for (int k = 0; k < keywords.size(); ++k) {
        quint32 node = 0;
        for (char c : keywords.at(k)) {
            const quint8 byteClass = a->classOf[uchar(c)];
            quint32 child = firstChild[node];
            while (child != none && classOfNode[child] != byteClass)
                child = sibling[child];
            if (child == none) {
                child = quint32(keyOf.size());
                firstChild.push_back(none);
                sibling.push_back(firstChild[node]);
                classOfNode.push_back(byteClass);
                keyOf.push_back(-1);
                firstChild[node] = child;
            }
            node = child;
        }
        keyOf[node] = k;
    }
    const size_t nodes = keyOf.size();

    // Breadth first, so that a state's fallback, which is shorter, comes before it; the
    // first rows are rows of transitions.
    std::vector<quint32> order, depth(nodes, 0), place(nodes, 0);
    order.reserve(nodes);
    order.push_back(0);
    for (size_t at = 0; at < order.size(); ++at) {
        for (quint32 child = firstChild[order[at]]; child != none; child = sibling[child]) {
            place[child] = quint32(order.size());
            depth[child] = depth[order[at]] + 1;
            order.push_back(child);
        }
    }
    const size_t rows = qBound<size_t>(1, kRowEntriesPerByte * bytes / classes, nodes);
    a->firstTerminal = quint32(rows * classes);
    a->firstSparse = a->firstTerminal + quint32(keywords.size());
    const auto stateOf = [&](quint32 node) {
        if (keyOf[node] >= 0)
            return a->firstTerminal + quint32(keyOf[node]);
        return place[node] < rows ? place[node] * classes
                                  : a->firstSparse + place[node] - quint32(rows);
    };

    a->next.assign(rows * classes, 0);
    a->depth.resize(rows);
    const size_t sparse = nodes - rows;
    a->edgesFrom.reserve(sparse + 1);
    a->fallback.assign(sparse, 0);
    a->sparseDepth.resize(sparse);
    a->edgeClass.reserve(nodes - 1);
    a->edgeTarget.reserve(nodes - 1);
    std::vector<quint32> fail(nodes, 0); // as states
    for (size_t at = 0; at < nodes; ++at) {
        const quint32 node = order[at];
        if (at < rows) {
            quint32 *row = &a->next[at * classes];
            if (at > 0)
                std::memcpy(row, &a->next[fail[node]], classes * sizeof(quint32));
            for (quint32 child = firstChild[node]; child != none; child = sibling[child])
                row[classOfNode[child]] = stateOf(child);
            a->depth[at] = depth[node];
        } else {
            a->edgesFrom.push_back(quint32(a->edgeClass.size()));
            for (quint32 child = firstChild[node]; child != none; child = sibling[child]) {
                a->edgeClass.push_back(classOfNode[child]);
                a->edgeTarget.push_back(stateOf(child));
            }
            a->fallback[at - rows] = fail[node];
            a->sparseDepth[at - rows] = depth[node];
        }
        // A child falls back to where the node's fallback goes on the child's byte; never to a
        // whole keyword, since none holds another.
        for (quint32 child = firstChild[node]; child != none; child = sibling[child])
            fail[child] = at == 0 ? 0 : a->step(fail[node], classOfNode[child]);
    }
    a->edgesFrom.push_back(quint32(a->edgeClass.size()));
    return a;
}

// Keywords of the sets alive, so that workers building the same set share one: a sweep for
// sets let go when the map has doubled since the last, so a list of many small sets does not
// walk the map once for each.
struct BuiltSets
{
    std::mutex mutex;
    std::map<QByteArray, std::weak_ptr<const KeywordSet::Automaton>> built;
    size_t sweepAt = 64;
};

} // namespace

KeywordSet::KeywordSet(const QVector<QByteArray> &keywords, Vectors vectors)
    : path(resolve(vectors))
{
    QByteArray all;
    for (const QByteArray &key : keywords) {
        Q_ASSERT(!key.isEmpty());
        lengths.append(key.size());
        maxLength = qMax(maxLength, qsizetype(key.size()));
        all += key;
        all += '\xFF'; // in no valid UTF-8 keyword
    }
    // The workers of a run build the same sets at the same time: one builds, the others
    // wait for it and share its tables.
    static BuiltSets sets;
    std::lock_guard<std::mutex> lock(sets.mutex);
    if (sets.built.size() >= sets.sweepAt) {
        for (auto at = sets.built.begin(); at != sets.built.end();)
            at = at->second.expired() ? sets.built.erase(at) : std::next(at);
        sets.sweepAt = qMax<size_t>(64, 2 * sets.built.size());
    }
    std::weak_ptr<const Automaton> &slot = sets.built[all];
    automaton = slot.lock();
    if (!automaton) {
        automaton = compile(keywords);
        slot = automaton;
    }
}

KeywordSet::~KeywordSet() = default;

namespace {

// The first place from i on whose byte may start a keyword, or size.
qsizetype skipIdle(const KeywordSet::Automaton &a, const uchar *hay, qsizetype i, qsizetype size)
{
    while (i < size && !a.starts[hay[i]])
        ++i;
    return i;
}

#ifdef QINGLAN_AVX2
QINGLAN_TARGET_AVX2 inline __m256i table(const quint8 *sixteen)
{
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i *>(sixteen)));
}

// The buckets of the 32 bytes at at whose nibbles are in the tables.
QINGLAN_TARGET_AVX2 inline __m256i buckets(const uchar *at, __m256i low, __m256i high)
{
    const __m256i nibble = _mm256_set1_epi8(0x0f);
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at));
    return _mm256_and_si256(
        _mm256_shuffle_epi8(low, _mm256_and_si256(v, nibble)),
        _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble)));
}

// Six table lookups by nibble per place (its byte and the next two), 32 places at a time.
QINGLAN_TARGET_AVX2 qsizetype skipIdleAvx2(const KeywordSet::Automaton &a, const uchar *hay,
                                           qsizetype i, qsizetype size)
{
    const __m256i low0 = table(a.low[0]), high0 = table(a.high[0]);
    const __m256i low1 = table(a.low[1]), high1 = table(a.high[1]);
    const __m256i low2 = table(a.low[2]), high2 = table(a.high[2]);
    const __m256i zero = _mm256_setzero_si256();
    while (i + 34 <= size) {
        const __m256i both = _mm256_and_si256(
            _mm256_and_si256(buckets(hay + i, low0, high0), buckets(hay + i + 1, low1, high1)),
            buckets(hay + i + 2, low2, high2));
        const uint idle = uint(_mm256_movemask_epi8(_mm256_cmpeq_epi8(both, zero)));
        if (idle != 0xffffffffu)
            return i + qCountTrailingZeroBits(~idle);
        i += 32;
    }
    return skipIdle(a, hay, i, size);
}
#endif

} // namespace

int KeywordSet::findAll(const char *hay, qsizetype size, qsizetype from, qsizetype *hits,
                        int *which, int most) const
{
    const Automaton &a = *automaton;
    const uchar *const text = reinterpret_cast<const uchar *>(hay);
    const quint32 *const next = a.next.data();
    const quint32 terminal = a.firstTerminal;
    int count = 0;
    quint32 state = 0;
    qsizetype i = from;
    while (count < most) {
        if (state == 0) {
#ifdef QINGLAN_AVX2
            i = path == Vectors::Avx2 ? skipIdleAvx2(a, text, i, size) : skipIdle(a, text, i, size);
#else
            i = skipIdle(a, text, i, size);
#endif
        }
        if (i >= size)
            break;
        const quint32 byteClass = a.classOf[text[i++]];
        state = state < terminal ? next[state + byteClass] : a.step(state, byteClass);
        if (a.isTerminal(state)) {
            const int key = int(state - terminal);
            hits[count] = i - lengths.at(key);
            which[count++] = key;
            state = 0;
        }
    }
    return count;
}

qsizetype KeywordSet::openTail(const char *hay, qsizetype size, qsizetype from) const
{
    const Automaton &a = *automaton;
    quint32 state = 0;
    for (qsizetype i = qMax(from, size - maxLength + 1); i < size; ++i) {
        state = a.step(state, a.classOf[uchar(hay[i])]);
        if (a.isTerminal(state))
            state = 0; // not when [from, size) holds no keyword
    }
    return qsizetype(a.depthOf(state));
}

bool KeywordSet::canShareScan(const QByteArray &a, const QByteArray &with, const QByteArray &b)
{
    if (near(a, b))
        return false;
    // Taking a out joins the text around it, which may spell b.
    if (with.isEmpty())
        return b.size() < 2;
    return !near(with, b);
}

namespace {

// Hashes, open addressing, 32 bits of each: the standard set's node per entry cost more than
// the checks, and a hash alike by chance only keeps a pair out of a group.
class HashSet
{
public:
    void insert(quint64 hash)
    {
        if ((used + 1) * 2 > slots.size())
            grow();
        place(shorten(hash));
    }
    // Many at once: room first, then each slot fetched a few turns ahead, since a large set
    // misses the cache on nearly every one.
    void insertAll(const std::vector<quint64> &hashes)
    {
        while ((used + hashes.size()) * 2 > slots.size())
            grow();
        const size_t ahead = 8;
        for (size_t k = 0; k < hashes.size(); ++k) {
            if (k + ahead < hashes.size())
                __builtin_prefetch(&slots[spread(shorten(hashes[k + ahead]))]);
            place(shorten(hashes[k]));
        }
    }
    bool contains(quint64 hash) const
    {
        if (slots.empty())
            return false;
        const quint32 key = shorten(hash);
        for (size_t at = spread(key); slots[at] != 0; at = (at + 1) & (slots.size() - 1)) {
            if (slots[at] == key)
                return true;
        }
        return false;
    }
    // Empty again, keeping the memory of a small set or of one that was well used: a long
    // list makes groups by the thousand, mostly alike in size.
    void clear()
    {
        if (slots.size() > kKept && used * 8 < slots.size())
            std::vector<quint32>().swap(slots);
        else
            std::fill(slots.begin(), slots.end(), 0);
        used = 0;
    }

private:
    static quint32 shorten(quint64 hash)
    {
        const quint32 key = quint32((hash * 0x9E3779B97F4A7C15ull) >> 32);
        return key + (key == 0); // 0 marks a free slot
    }
    size_t spread(quint32 key) const
    {
        return size_t((quint64(key) * 0xff51afd7ed558ccdull) >> 24) & (slots.size() - 1);
    }
    void place(quint32 key)
    {
        size_t at = spread(key);
        while (slots[at] != 0 && slots[at] != key)
            at = (at + 1) & (slots.size() - 1);
        if (slots[at] == 0) {
            slots[at] = key;
            ++used;
        }
    }
    static const size_t kKept = 16384;

    void grow()
    {
        std::vector<quint32> old(qMax<size_t>(1024, slots.size() * 2), 0);
        old.swap(slots);
        used = 0;
        for (quint32 key : old) {
            if (key != 0)
                place(key);
        }
    }

    std::vector<quint32> slots;
    size_t used = 0;
};

} // namespace

// Texts are known by a polynomial hash of their bytes (mod 2^64) and their length; a hash
// alike by chance only keeps a pair out of a group.
struct ScanGroup::Private
{
    static constexpr quint64 kBase = 0x100000001b3ull;

    std::string joined;           // every keyword and replacement of the group, 0xFF after each
    HashSet wholes, starts, ends; // the texts, their starts, their ends
    HashSet grams;                // every kGram bytes in a row of the texts
    HashSet heads;                // the first kGram bytes of the texts that long
    static constexpr qsizetype kGram = 8;
    std::vector<qsizetype> lengths; // of the texts, each once: shorter than kGram
    std::vector<qsizetype> longer;  // and the others
    std::vector<quint64> powers{1};
    std::vector<quint64> prefix;  // admits' hashes of a keyword's starts, kept for the next
    std::vector<quint64> scratch; // addText's hashes of one kind, before they go in
    bool deletes = false;         // a replacement is empty

    static quint64 keyOf(quint64 hash, qsizetype length)
    {
        return hash + quint64(length) * 0x9E3779B97F4A7C15ull;
    }
    void powersUpTo(qsizetype length)
    {
        length = qMax(length, kGram);
        while (qsizetype(powers.size()) <= length)
            powers.push_back(powers.back() * kBase);
    }
    void addText(const QByteArray &text)
    {
        const qsizetype n = text.size();
        const uchar *bytes = reinterpret_cast<const uchar *>(text.constData());
        powersUpTo(n);
        joined.append(text.constData(), size_t(n));
        joined += '\xFF'; // in no valid UTF-8 keyword
        quint64 hash = 0;
        scratch.clear();
        for (qsizetype l = 1; l <= n; ++l) {
            hash = hash * kBase + bytes[l - 1];
            scratch.push_back(keyOf(hash, l));
            if (l == kGram)
                heads.insert(hash);
        }
        starts.insertAll(scratch);
        wholes.insert(keyOf(hash, n));
        quint64 gram = 0;
        scratch.clear();
        for (qsizetype i = 0; i < n; ++i) {
            gram = gram * kBase + bytes[i];
            if (i >= kGram)
                gram -= bytes[i - kGram] * powers[kGram];
            if (i >= kGram - 1)
                scratch.push_back(gram);
        }
        grams.insertAll(scratch);
        std::vector<qsizetype> &alike = n < kGram ? lengths : longer;
        if (std::find(alike.begin(), alike.end(), n) == alike.end())
            alike.push_back(n);
        hash = 0;
        scratch.clear();
        for (qsizetype i = n - 1; i >= 0; --i) {
            hash += bytes[i] * powers[size_t(n - 1 - i)];
            scratch.push_back(keyOf(hash, n - i));
        }
        ends.insertAll(scratch);
    }
};

ScanGroup::ScanGroup()
    : d(new Private)
{}

ScanGroup::~ScanGroup() = default;

bool ScanGroup::admits(const QByteArray &keyword) const
{
    const qsizetype m = keyword.size();
    if (d->joined.empty())
        return true;
    if (d->deletes && m >= 2)
        return false;
    const_cast<Private &>(*d).powersUpTo(m);
    const std::vector<quint64> &powers = d->powers;
    std::vector<quint64> &prefix = d->prefix;
    prefix.assign(size_t(m) + 1, 0);
    for (qsizetype l = 1; l <= m; ++l)
        prefix[size_t(l)] = prefix[size_t(l - 1)] * Private::kBase + uchar(keyword.at(l - 1));
    const auto hashOf = [&](qsizetype from, qsizetype to) {
        return prefix[size_t(to)] - prefix[size_t(from)] * powers[size_t(to - from)];
    };
    for (qsizetype l = 1; l < m; ++l) {
        // A text ends with the keyword's start, or starts with its end.
        if (d->ends.contains(Private::keyOf(hashOf(0, l), l))
            || d->starts.contains(Private::keyOf(hashOf(m - l, m), l)))
            return false;
    }
    // A text of the group holds the keyword: only where each kGram bytes in a row of it are in
    // one, which the keywords of a table mostly miss in their own part.
    bool inText = true;
    for (qsizetype i = 0; inText && i + Private::kGram <= m; ++i)
        inText = d->grams.contains(hashOf(i, i + Private::kGram));
    if (inText
        && findPortable(d->joined.data(), qsizetype(d->joined.size()), 0, keyword.constData(), m)
               >= 0)
        return false;
    // The keyword holds a text: a short one anywhere, a longer one only where the text's first
    // kGram bytes are, so a group of texts of many lengths costs no look-up per length and place.
    const auto holds = [&](qsizetype i, const std::vector<qsizetype> &lengths) {
        for (const qsizetype length : lengths) {
            if (i + length <= m
                && d->wholes.contains(Private::keyOf(hashOf(i, i + length), length)))
                return true;
        }
        return false;
    };
    for (qsizetype i = 0; i < m; ++i) {
        if (holds(i, d->lengths))
            return false;
        if (i + Private::kGram <= m && d->heads.contains(hashOf(i, i + Private::kGram))
            && holds(i, d->longer))
            return false;
    }
    return true;
}

void ScanGroup::add(const QByteArray &keyword, const QByteArray &with)
{
    d->addText(keyword);
    if (with.isEmpty())
        d->deletes = true;
    else
        d->addText(with);
}

void ScanGroup::clear()
{
    d->joined.clear();
    for (HashSet *set : {&d->wholes, &d->starts, &d->ends, &d->grams, &d->heads})
        set->clear();
    d->lengths.clear();
    d->longer.clear();
    d->deletes = false;
}

Finder::Finder(const QByteArray &needle, Vectors vectors)
    : key(needle)
    , path(resolve(vectors))
{
    Q_ASSERT(!key.isEmpty());
}

qsizetype Finder::find(const char *hay, qsizetype size, qsizetype from) const
{
    qsizetype at = -1;
    return findAll(hay, size, from, &at, 1) == 1 ? at : -1;
}

int Finder::findAll(const char *hay, qsizetype size, qsizetype from, qsizetype *hits,
                    int most) const
{
    const qsizetype len = key.size();
    const char *const needle = key.constData();
    if (len == 1 || path == Vectors::Portable) {
        int count = 0;
        while (count < most) {
            const qsizetype at = findPortable(hay, size, from, needle, len);
            if (at < 0)
                break;
            hits[count++] = at;
            from = at + len;
        }
        return count;
    }
    Scan scan{hay, needle, len, hits, most};
    const qsizetype last = size - len; // last possible start
    qsizetype i = from;
#ifdef QINGLAN_AVX2
    if (path == Vectors::Avx2 && i >= 0)
        i = scanAvx2(scan, i, last);
#endif
#ifdef QINGLAN_SSE2
    if (i >= 0)
        i = scanSse2(scan, i, last);
#endif
    // The few starts the vector loops leave.
    for (; i >= 0 && i <= last; ++i) {
        if (hay[i] == needle[0] && hay[i + len - 1] == needle[len - 1] && scan.middleMatches(i)) {
            if (scan.hit(i))
                break;
            i += len - 1;
        }
    }
    return scan.count;
}

} // namespace Replace
