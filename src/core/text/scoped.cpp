// A run of consecutive pairs with the same kind of scope shares one look at the page: its
// stretches are found on the text as it stands before the first of them. Pairs in the whole
// document go through an ordinary engine over the whole text.
#include "scoped.h"

#include "text/html.h"

#include <QByteArray>

#include <cstring>

namespace Replace {

namespace {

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

} // namespace

struct ScopedRun::Group
{
    bool scoped = false;
    std::unique_ptr<Engine> whole; // pairs in the whole document
    std::unique_ptr<Engine> text;  // pairs kept to text, or null when none is
    std::unique_ptr<Engine> attribute;
    // In text holding references, pairs go one at a time: each exact-text pair that matches
    // through references by itself, the others through their own engine.
    std::vector<int> textPairs;
    std::vector<std::unique_ptr<Engine>> single; // by pair index, for textPairs only
    bool entities = false;
};

ScopedRun::ScopedRun(const PairList &pairs, const PairFlags &flags, Vectors vectors)
    : pairs(pairs)
    , flags(flags)
{
    counts.fill(0, pairs.size());
    const auto scopeOf
        = [&](int i) { return i < flags.size() ? flags.at(i) & PairFlag::Scope : 0; };
    // The pairs of the list, with every pair that is not chosen emptied (and so skipped), so
    // that the engines' counts keep the pairs' places.
    const auto only = [&](auto chosen) {
        PairList masked = pairs;
        PairFlags matching(pairs.size(), 0);
        bool any = false;
        for (int i = 0; i < pairs.size(); ++i) {
            if (chosen(i)) {
                any = any || !pairs.at(i).first.isEmpty();
                matching[i] = i < flags.size() ? flags.at(i) & PairFlag::Matching : 0;
            } else {
                masked[i].first.clear();
            }
        }
        return any ? std::make_unique<Engine>(masked, matching, vectors) : nullptr;
    };
    for (int first = 0; first < pairs.size();) {
        const bool scoped = scopeOf(first) != 0;
        int last = first + 1;
        while (last < pairs.size() && (scopeOf(last) != 0) == scoped)
            ++last;
        auto group = std::make_unique<Group>();
        group->scoped = scoped;
        const auto inGroup = [first, last](int i) { return i >= first && i < last; };
        if (!scoped) {
            group->whole = only(inGroup);
        } else {
            group->text = only([&](int i) { return inGroup(i) && (scopeOf(i) & PairFlag::Text); });
            group->attribute
                = only([&](int i) { return inGroup(i) && (scopeOf(i) & PairFlag::Attribute); });
            group->single.resize(size_t(pairs.size()));
            for (int i = first; i < last; ++i) {
                if (!(scopeOf(i) & PairFlag::Text))
                    continue;
                group->textPairs.push_back(i);
                const quint8 f = flags.at(i);
                if ((f & PairFlag::Entities) && !(f & PairFlag::Matching))
                    group->entities = true;
                else
                    group->single[size_t(i)] = only([i](int j) { return j == i; });
            }
        }
        groups.push_back(std::move(group));
        first = last;
    }
}

ScopedRun::~ScopedRun() = default;

bool ScopedRun::runOn(Engine &engine, const char *data, qsizetype size, QByteArray *out)
{
    AppendSink sink(out);
    if (!engine.run(data, size, sink)) {
        limit = limit || engine.limitExceeded();
        return false;
    }
    carried = carried && engine.carried();
    const QVector<qint64> &found = engine.counts();
    for (int i = 0; i < found.size(); ++i)
        counts[i] += qMax<qint64>(0, found.at(i));
    return true;
}

// One exact-text pair over text whose references are decoded first: a match must begin and
// end where a character (or a whole reference) does; it is written as the replacement, the
// rest as it was.
void ScopedRun::entityReplace(int pair, const char *data, qsizetype size, QByteArray *out)
{
    QByteArray decoded;
    std::vector<qsizetype> starts;
    Html::decodeReferences(data, size, false, &decoded, &starts);
    const QByteArray keyword = pairs.at(pair).first.toUtf8();
    const QByteArray replacement = pairs.at(pair).second.toUtf8();
    qsizetype written = 0; // source bytes already handed on
    int from = 0;
    for (;;) {
        const int at = decoded.indexOf(keyword, from);
        if (at < 0)
            break;
        const qsizetype stop = at + keyword.size();
        if (starts[size_t(at)] < 0 || starts[size_t(stop)] < 0) {
            from = at + 1; // part of a reference: not a match
            continue;
        }
        out->append(data + written, int(starts[size_t(at)] - written));
        out->append(replacement);
        written = starts[size_t(stop)];
        ++counts[pair];
        from = int(stop);
    }
    out->append(data + written, int(size - written));
}

bool ScopedRun::runGroup(Group &group, const char *data, qsizetype size, QByteArray *out)
{
    if (!group.scoped)
        return group.whole ? runOn(*group.whole, data, size, out)
                           : (out->append(data, int(size)), true);
    std::vector<Html::Stretch> stretches;
    Html::stretches(data, size, &stretches);
    qsizetype done = 0;
    QByteArray pieces[2];
    for (const Html::Stretch &s : stretches) {
        Engine *engine = nullptr;
        if (s.kind == Html::StretchKind::Attribute) {
            if (group.attribute
                && Html::attributeListed(data + s.nameBegin, s.nameEnd - s.nameBegin,
                                         flags.attributes))
                engine = group.attribute.get();
        } else {
            engine = group.text.get();
        }
        if (!engine && !(group.entities && s.kind == Html::StretchKind::Text))
            continue;
        out->append(data + done, int(s.begin - done));
        done = s.end;
        const char *from = data + s.begin;
        const qsizetype length = s.end - s.begin;
        if (s.kind != Html::StretchKind::Text || !group.entities
            || !std::memchr(from, '&', size_t(length))) {
            if (!engine)
                out->append(from, int(length));
            else if (!runOn(*engine, from, length, out))
                return false;
            continue;
        }
        // References may matter: the pairs one at a time.
        pieces[0] = QByteArray(from, int(length));
        for (int pair : group.textPairs) {
            pieces[1].clear();
            if (group.single[size_t(pair)]) {
                if (!runOn(*group.single[size_t(pair)], pieces[0].constData(), pieces[0].size(),
                           &pieces[1]))
                    return false;
            } else {
                entityReplace(pair, pieces[0].constData(), pieces[0].size(), &pieces[1]);
            }
            pieces[0].swap(pieces[1]);
        }
        out->append(pieces[0]);
    }
    out->append(data + done, int(size - done));
    return true;
}

bool ScopedRun::run(const char *data, qsizetype size, Sink &sink, QVector<qint64> *counted,
                    bool *carriedOut, bool *changed, bool *limitExceeded)
{
    counts.fill(0);
    carried = true;
    limit = false;
    QByteArray texts[2];
    const char *in = data;
    qsizetype inSize = size;
    int next = 0;
    bool ok = true;
    for (auto &group : groups) {
        QByteArray &out = texts[next];
        out.clear();
        out.reserve(int(inSize + inSize / 8 + 4096));
        if (!runGroup(*group, in, inSize, &out)) {
            ok = false;
            break;
        }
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
    if (!ok)
        return false;
    return inSize == 0 || sink.take(in, inSize);
}

} // namespace Replace
