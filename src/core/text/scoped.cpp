// A run of consecutive pairs with a scope shares one look at the page: its stretches are found
// on the text as it stands before the first of them. The text then goes through those pairs in
// pieces cut between stretches (so no piece splits a match), each piece through every pair in
// turn while it is still in the processor's cache: an exact-text pair searches the whole piece
// at once and keeps the matches that lie inside one of its stretches. Pairs in the whole
// document go through an ordinary engine over the whole text.
#include "scoped.h"

#include "text/html.h"
#include "text/pattern.h"
#include "text/search.h"
#include "text/utf8.h"

#include <QByteArray>

#include <algorithm>
#include <cstring>

namespace Replace {

namespace {

// Measured like the engine's chunks: the pairs' passes over a piece stay in the cache.
const qsizetype kPieceBytes = 16 * 1024;
const int kBatch = 64;

class AppendSink : public Sink
{
public:
    explicit AppendSink(QByteArray *out)
        : out(out)
    {}
    bool take(const char *data, qsizetype size) override
    {
        out->append(data, int(size));
        return true;
    }

private:
    QByteArray *out;
};

enum : quint8 {
    kText = 1,      // text with character references
    kPlainText = 2, // after <plaintext>: references as written
    kAttribute = 4,
};

} // namespace

struct ScopedRun::Span
{
    qsizetype begin;
    qsizetype end;
    quint8 kind;
    bool amp; // holds a '&': pairs that match through references take it apart
};

// Bytes [begin, end) of the text become the pair's replacement, or with textAt >= 0 the bytes
// at textAt in the scratch of whole stretches rewritten.
struct ScopedRun::Edit
{
    qsizetype begin;
    qsizetype end;
    size_t span;
    qsizetype textAt;
    qsizetype textSize;
};

struct ScopedRun::Pair
{
    int index;
    quint8 kinds;  // the span kinds it applies to
    bool entities; // exact text that also matches through references in text
    std::unique_ptr<Finder> finder;
    QByteArray with;
    bool withCarried = true;
    std::unique_ptr<Pattern> pattern; // a pair with matching options, stretch by stretch
};

struct ScopedRun::Group
{
    bool scoped = false;
    std::unique_ptr<Engine> whole; // pairs in the whole document
    std::vector<Pair *> pairs;     // scoped pairs, in order
    bool text = false;
    bool attribute = false;
    bool entities = false;
};

ScopedRun::ScopedRun(const PairList &pairs, const PairFlags &flags, Vectors vectors)
    : pairs(pairs)
    , flags(flags)
{
    counts.fill(0, pairs.size());
    const auto flagsOf = [&](int i) -> quint8 { return i < flags.size() ? flags.at(i) : 0; };
    for (int first = 0; first < pairs.size();) {
        const bool scoped = (flagsOf(first) & PairFlag::Scope) != 0;
        int last = first + 1;
        while (last < pairs.size() && ((flagsOf(last) & PairFlag::Scope) != 0) == scoped)
            ++last;
        auto group = std::make_unique<Group>();
        group->scoped = scoped;
        if (!scoped) {
            // The pairs of the list with every other pair emptied (and so skipped), so that the
            // engine's counts keep the pairs' places.
            PairList masked = pairs;
            PairFlags matching(pairs.size(), 0);
            bool any = false;
            for (int i = 0; i < pairs.size(); ++i) {
                if (i >= first && i < last) {
                    any = any || !pairs.at(i).first.isEmpty();
                    matching[i] = flagsOf(i) & PairFlag::Matching;
                } else {
                    masked[i].first.clear();
                }
            }
            if (any)
                group->whole = std::make_unique<Engine>(masked, matching, vectors);
        }
        for (int i = first; i < last && scoped; ++i) {
            const auto &pair = pairs.at(i);
            // As the engine: an empty keyword or half a surrogate pair never matches.
            if (pair.first.isEmpty() || !isWellFormed(pair.first))
                continue;
            const quint8 f = flagsOf(i);
            auto scopedPair = std::make_unique<Pair>();
            scopedPair->index = i;
            scopedPair->kinds
                = (f & PairFlag::Text) ? quint8(kText | kPlainText) : quint8(kAttribute);
            if (f & PairFlag::Matching) {
                QString error;
                int offset = 0;
                scopedPair->pattern = Pattern::compile(pair.first, pair.second,
                                                       f & PairFlag::Matching, &error, &offset);
                if (!scopedPair->pattern)
                    continue;
            } else {
                scopedPair->finder = std::make_unique<Finder>(pair.first.toUtf8(), vectors);
                scopedPair->with = pair.second.toUtf8();
                scopedPair->withCarried = isWellFormed(pair.second);
                scopedPair->entities = (f & PairFlag::Entities) && (f & PairFlag::Text);
            }
            group->text = group->text || (f & PairFlag::Text);
            group->attribute = group->attribute || (f & PairFlag::Attribute);
            group->entities = group->entities || scopedPair->entities;
            group->pairs.push_back(scopedPair.get());
            scopedPairs.push_back(std::move(scopedPair));
        }
        groups.push_back(std::move(group));
        first = last;
    }
}

ScopedRun::~ScopedRun() = default;

bool ScopedRun::runOn(Engine &engine, const char *data, qsizetype size, Sink &out)
{
    if (!engine.run(data, size, out)) {
        limit = limit || engine.limitExceeded();
        return false;
    }
    carried = carried && engine.carried();
    const QVector<qint64> &found = engine.counts();
    for (int i = 0; i < found.size(); ++i)
        counts[i] += qMax<qint64>(0, found.at(i));
    return true;
}

namespace {

// One exact-text pair over text whose references are decoded first: a match must begin and
// end where a character (or a whole reference) does; it is written as the replacement, the
// rest as it was. Gives the matches.
qint64 entityReplace(const QByteArray &keyword, const QByteArray &replacement, const char *data,
                     qsizetype size, const char *decoded, qsizetype decodedSize,
                     const qsizetype *starts, QByteArray *out)
{
    const QByteArray text = QByteArray::fromRawData(decoded, int(decodedSize));
    qint64 matches = 0;
    qsizetype written = 0; // source bytes already handed on
    int from = 0;
    for (;;) {
        const int at = text.indexOf(keyword, from);
        if (at < 0)
            break;
        const qsizetype stop = at + keyword.size();
        if (starts[at] < 0 || starts[stop] < 0) {
            from = at + 1; // part of a reference: not a match
            continue;
        }
        out->append(data + written, int(starts[at] - written));
        out->append(replacement);
        written = starts[stop];
        ++matches;
        from = int(stop);
    }
    out->append(data + written, int(size - written));
    return matches;
}

} // namespace

const ScopedRun::Decoded &ScopedRun::decoded(size_t span, const char *data, qsizetype size)
{
    Decoded &d = decodings[span];
    if (d.at < 0) {
        d.at = decodedText.size();
        d.startsAt = qsizetype(decodedStarts.size());
        Html::decodeReferences(data, size, false, &decodedText, &decodedStarts);
        d.size = decodedText.size() - d.at;
    }
    return d;
}

// The edits of one pair over [data, data + size) into edits, in order.
bool ScopedRun::findEdits(Pair &pair, const char *data, qsizetype size, const Span *spans, size_t n)
{
    edits.clear();
    spanEdits.clear();
    QByteArray &arena = spanText;
    arena.clear();
    qint64 matches = 0;
    if (pair.pattern || pair.entities) {
        // Stretch by stretch: a pattern's edges are the stretch's; references are decoded in
        // stretches that hold them.
        for (size_t k = 0; k < n; ++k) {
            const Span &s = spans[k];
            if (!(s.kind & pair.kinds))
                continue;
            const qsizetype before = arena.size();
            qint64 found = 0;
            if (pair.pattern) {
                AppendSink sink(&arena);
                switch (pair.pattern->replace(data + s.begin, s.end - s.begin, sink, &found)) {
                case Pattern::Result::Limit:
                    limit = true;
                    return false;
                case Pattern::Result::Refused:
                    return false;
                case Pattern::Result::Unchanged:
                    continue;
                case Pattern::Result::Replaced:
                    break;
                }
            } else if (s.kind == kText && s.amp) {
                // Decoded once per stretch for all pairs, looked at only where it matches.
                const Decoded &d = decoded(k, data + s.begin, s.end - s.begin);
                const char *text = decodedText.constData() + d.at;
                if (pair.finder->find(text, d.size, 0) < 0)
                    continue;
                found = entityReplace(pair.finder->needle(), pair.with, data + s.begin,
                                      s.end - s.begin, text, d.size,
                                      decodedStarts.data() + d.startsAt, &arena);
            } else {
                continue; // the search below
            }
            if (found == 0) {
                arena.resize(int(before));
                continue;
            }
            matches += found;
            spanEdits.push_back(Edit{s.begin, s.end, k, before, arena.size() - before});
        }
        if (pair.pattern) {
            edits.swap(spanEdits);
            counts[pair.index] += matches;
            carried = carried && (matches == 0 || pair.pattern->carried());
            return true;
        }
    }

    // The search over the whole piece, its hits walked together with the stretches.
    const Finder &finder = *pair.finder;
    const qsizetype length = finder.needle().size();
    const auto eligible = [&pair](const Span &s) {
        return (s.kind & pair.kinds) && !(pair.entities && s.kind == kText && s.amp);
    };
    // The first stretch from k on that ends at or after end and that the pair applies to:
    // galloping, as hits are mostly far apart in stretches.
    const auto advance = [&](size_t k, qsizetype end) {
        if (k < n && spans[k].end < end) {
            size_t step = 1;
            while (k + step < n && spans[k + step].end < end)
                step *= 2;
            k = size_t(std::partition_point(spans + k + step / 2, spans + qMin(k + step, n),
                                            [end](const Span &s) { return s.end < end; })
                       - spans);
        }
        while (k < n && !eligible(spans[k]))
            ++k;
        return k;
    };
    size_t k = 0;
    qsizetype from = 0;
    qsizetype hits[kBatch];
    for (;;) {
        k = advance(k, from + length);
        while (k < n && spans[k].end - qMax(from, spans[k].begin) < length)
            k = advance(k + 1, from + length);
        if (k == n)
            break;
        from = qMax(from, spans[k].begin);
        const int found = finder.findAll(data, size, from, hits, kBatch);
        bool again = false;
        for (int h = 0; h < found && !again; ++h) {
            const qsizetype at = hits[h];
            k = advance(k, at + length);
            if (k == n)
                break;
            if (at >= spans[k].begin) {
                edits.push_back(Edit{at, at + length, k, -1, 0});
                ++matches;
                from = at + length;
            } else if (at + length > spans[k].begin) {
                // The hit reaches into the stretch from outside: the stretch is searched on
                // its own from its start, as a match must not begin outside it.
                from = spans[k].begin;
                again = true;
            } else {
                from = at + length;
            }
        }
        if (k == n || (found < kBatch && !again))
            break;
    }
    if (!spanEdits.empty()) {
        const size_t middle = edits.size();
        edits.insert(edits.end(), spanEdits.begin(), spanEdits.end());
        std::inplace_merge(edits.begin(), edits.begin() + qsizetype(middle), edits.end(),
                           [](const Edit &a, const Edit &b) { return a.begin < b.begin; });
    }
    counts[pair.index] += matches;
    carried = carried && (matches == 0 || pair.withCarried);
    return true;
}

bool ScopedRun::runPiece(Group &group, const char *data, qsizetype size, Span *spans, size_t n,
                         Sink &out)
{
    const char *text = data;
    qsizetype textSize = size;
    int own = -1; // which of pieces holds the text, once a pair changed it
    if (group.entities) {
        decodings.assign(n, Decoded());
        decodedText.clear();
        decodedStarts.clear();
    }
    if (group.entities)
        for (size_t k = 0; k < n; ++k)
            spans[k].amp
                = spans[k].kind == kText
                  && std::memchr(text + spans[k].begin, '&', size_t(spans[k].end - spans[k].begin));
    for (Pair *pair : group.pairs) {
        if (!findEdits(*pair, text, textSize, spans, n))
            return false;
        if (edits.empty())
            continue;
        qsizetype grown = textSize;
        bool shorter = true;
        for (Edit &e : edits) {
            if (e.textAt < 0)
                e.textSize = pair->with.size();
            grown += e.textSize - (e.end - e.begin);
            shorter = shorter && e.textSize <= e.end - e.begin;
        }
        // A text of our own takes replacements no longer than what they replace in place:
        // the bytes move up behind the read position, and not at all for equal lengths.
        const bool inPlace = own >= 0 && shorter;
        QByteArray &to = pieces[inPlace ? own : (own + 1) % 2];
        if (!inPlace)
            to.resize(int(grown));
        char *const base = to.data();
        char *write = base;
        qsizetype written = 0;
        qsizetype delta = 0;
        size_t k = edits.front().span;
        for (const Edit &edit : edits) {
            // Stretches before the edit's move by what changed so far; the edit's own keeps
            // its start and takes in what its edits change.
            for (; k < edit.span; ++k) {
                spans[k].begin += delta;
                spans[k].end += delta;
            }
            if (k == edit.span) {
                spans[k].begin += delta;
                spans[k].end += delta;
                ++k;
            }
            const qsizetype gap = edit.begin - written;
            if (write != base + written || !inPlace)
                std::memmove(write, text + written, size_t(gap));
            write += gap;
            const char *with
                = edit.textAt < 0 ? pair->with.constData() : spanText.constData() + edit.textAt;
            std::memcpy(write, with, size_t(edit.textSize));
            write += edit.textSize;
            written = edit.end;
            const qsizetype change = edit.textSize - (edit.end - edit.begin);
            delta += change;
            spans[edit.span].end += change;
        }
        for (; k < n && delta != 0; ++k) {
            spans[k].begin += delta;
            spans[k].end += delta;
        }
        if (write != base + written || !inPlace)
            std::memmove(write, text + written, size_t(textSize - written));
        write += textSize - written;
        if (inPlace)
            to.resize(int(write - base));
        text = to.constData();
        textSize = to.size();
        own = inPlace ? own : (own + 1) % 2;
        if (group.entities)
            for (const Edit &edit : edits) {
                // A replacement may bring or take a '&'.
                Span &s = spans[edit.span];
                decodings[edit.span].at = -1;
                s.amp
                    = s.kind == kText && std::memchr(text + s.begin, '&', size_t(s.end - s.begin));
            }
    }
    return textSize == 0 || out.take(text, textSize);
}

bool ScopedRun::runGroup(Group &group, const char *data, qsizetype size, Sink &out)
{
    if (!group.scoped)
        return group.whole ? runOn(*group.whole, data, size, out)
                           : (size == 0 || out.take(data, size));
    if (group.pairs.empty())
        return size == 0 || out.take(data, size);
    // Pieces of about kPieceBytes, each ending between stretches, tokenized as they go.
    Html::StretchReader reader(data, size, group.text, group.attribute);
    qsizetype start = 0;
    while (start < size) {
        stretches.clear();
        qsizetype stop = start;
        for (qsizetype limit = start + kPieceBytes; stop == start && !reader.atEnd();
             limit += kPieceBytes)
            stop = reader.next(limit, &stretches);
        if (reader.atEnd())
            stop = size;
        allSpans.clear();
        for (const Html::Stretch &s : stretches) {
            if (s.kind == Html::StretchKind::Attribute) {
                if (group.attribute
                    && Html::attributeListed(data + s.nameBegin, s.nameEnd - s.nameBegin,
                                             flags.attributes))
                    allSpans.push_back(Span{s.begin - start, s.end - start, kAttribute, false});
            } else if (group.text) {
                allSpans.push_back(Span{s.begin - start, s.end - start,
                                        s.kind == Html::StretchKind::Text ? kText : kPlainText,
                                        false});
            }
        }
        if (allSpans.empty()) {
            if (!out.take(data + start, stop - start))
                return false;
        } else if (!runPiece(group, data + start, stop - start, allSpans.data(), allSpans.size(),
                             out)) {
            return false;
        }
        start = stop;
    }
    return true;
}

bool ScopedRun::run(const char *data, qsizetype size, Sink &sink, QVector<qint64> *counted,
                    bool *carriedOut, bool *changed, bool *limitExceeded)
{
    counts.fill(0);
    carried = true;
    limit = false;
    const char *in = data;
    qsizetype inSize = size;
    int next = 0;
    bool ok = true;
    for (size_t i = 0; i < groups.size() && ok; ++i) {
        if (i + 1 == groups.size()) {
            ok = runGroup(*groups[i], in, inSize, sink);
            break;
        }
        QByteArray &out = texts[next];
        out.clear();
        out.reserve(int(inSize + inSize / 8 + 4096));
        AppendSink append(&out);
        ok = runGroup(*groups[i], in, inSize, append);
        in = out.constData();
        inSize = out.size();
        next ^= 1;
    }
    *counted = counts;
    *carriedOut = carried;
    *limitExceeded = limit;
    *changed = false;
    for (qint64 c : counts)
        *changed = *changed || c > 0;
    return ok;
}

} // namespace Replace
