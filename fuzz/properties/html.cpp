// The tokenizer's stretches and the scoped pairs that trust them.
#include "properties.h"

#include "common.h"
#include "text/engine.h"
#include "text/html.h"
#include "text/utf8.h"

#include <vector>

namespace FuzzProperty {

namespace {

// In order, not empty, apart and inside the page; an attribute's name before its value.
QString checkStretches(const std::vector<Html::Stretch> &list, qsizetype size)
{
    qsizetype end = 0;
    for (const Html::Stretch &s : list) {
        if (s.begin < end || s.end <= s.begin || s.end > size)
            return QStringLiteral("stretch [%1, %2) after %3 in %4 bytes")
                .arg(s.begin)
                .arg(s.end)
                .arg(end)
                .arg(size);
        if (s.kind == Html::StretchKind::Attribute
            && (s.nameBegin < end || s.nameEnd <= s.nameBegin || s.nameEnd > s.begin))
            return QStringLiteral("attribute name [%1, %2) for value at %3")
                .arg(s.nameBegin)
                .arg(s.nameEnd)
                .arg(s.begin);
        end = s.end;
    }
    return QString();
}

bool sameStretches(const std::vector<Html::Stretch> &a, const std::vector<Html::Stretch> &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].begin != b[i].begin || a[i].end != b[i].end || a[i].kind != b[i].kind)
            return false;
    return true;
}

// The reader a piece at a time, with the limits the input picks.
QString checkReader(const QByteArray &page, const std::vector<Html::Stretch> &whole, Random &random)
{
    Html::StretchReader reader(page.constData(), page.size());
    std::vector<Html::Stretch> pieces;
    qsizetype limit = 0;
    for (int calls = 0; !reader.atEnd(); ++calls) {
        if (calls > page.size() + 2)
            return QStringLiteral("the reader does not come to an end");
        limit += 1 + random.below(64);
        const size_t before = pieces.size();
        const qsizetype upTo = reader.next(limit, &pieces);
        for (size_t i = before; i < pieces.size(); ++i)
            if (pieces[i].end > upTo)
                return QStringLiteral("stretch ends at %1, past %2").arg(pieces[i].end).arg(upTo);
        if (before > 0 && pieces.size() > before && pieces[before].begin < pieces[before - 1].end)
            return QStringLiteral("stretches of two calls overlap");
    }
    if (!sameStretches(pieces, whole))
        return QStringLiteral("the reader gives %1 stretches, the whole page %2")
            .arg(pieces.size())
            .arg(whole.size());
    return QString();
}

// out must be the page with only the bytes of the stretches changed: the gaps between them
// appear in order, the first at the start and the last at the end.
QString checkGapsKept(const QByteArray &page, const std::vector<Html::Stretch> &scope,
                      const QByteArray &out, bool sameLengths)
{
    std::vector<QByteArray> gaps;
    qsizetype at = 0;
    for (const Html::Stretch &s : scope) {
        gaps.push_back(page.mid(int(at), int(s.begin - at)));
        at = s.end;
    }
    gaps.push_back(page.mid(int(at)));
    if (sameLengths) {
        // Replacements as long as their keywords: every byte outside keeps its place.
        if (out.size() != page.size())
            return QStringLiteral("%1 bytes became %2 with replacements of the same length")
                .arg(page.size())
                .arg(out.size());
        qsizetype from = 0;
        for (size_t i = 0; i < gaps.size(); ++i) {
            const qsizetype to = i < scope.size() ? scope[i].begin : page.size();
            if (out.mid(int(from), int(to - from)) != gaps[i])
                return QStringLiteral("the bytes [%1, %2) outside the scope changed")
                    .arg(from)
                    .arg(to);
            if (i < scope.size())
                from = scope[i].end;
        }
        return QString();
    }
    const QByteArray &first = gaps.front();
    const QByteArray &last = gaps.back();
    if (gaps.size() == 1)
        return out == page ? QString() : QStringLiteral("a page without scope changed");
    if (!out.startsWith(first) || !out.endsWith(last) || out.size() < first.size() + last.size())
        return QStringLiteral("the start or the end outside the scope changed");
    const int stop = out.size() - last.size();
    int from = first.size();
    for (size_t i = 1; i + 1 < gaps.size(); ++i) {
        const int found = out.indexOf(gaps[i], from);
        if (found < 0 || found + gaps[i].size() > stop)
            return QStringLiteral("the markup «%1» before stretch %2 is gone")
                .arg(shown(gaps[i]))
                .arg(i);
        from = found + gaps[i].size();
    }
    return QString();
}

} // namespace

// The first byte picks the scopes and how many pairs, each pair's keyword is a piece of the
// page (two bytes: where, how long) and its replacement one of a few that stress markup;
// the rest is the page.
QString html(const QByteArray &bytes)
{
    Input input(bytes);
    const quint8 choice = input.byte();
    const int pairCount = 1 + ((choice >> 4) & 3);
    quint8 pairBytes[4][3];
    for (int i = 0; i < pairCount; ++i)
        for (quint8 &b : pairBytes[i])
            b = input.byte();
    const QByteArray raw = input.rest();

    std::vector<Html::Stretch> whole;
    Html::stretches(raw.constData(), raw.size(), &whole);
    QString failure = checkStretches(whole, raw.size());
    Random random(choice);
    if (failure.isEmpty())
        failure = checkReader(raw, whole, random);
    if (!failure.isEmpty())
        return failure;

    // The engine takes valid UTF-8 only.
    const QByteArray page
        = Replace::isValidUtf8(raw.constData(), raw.size()) ? raw : validUtf8(raw);
    if (page.isEmpty())
        return QString();
    const QString text = QString::fromUtf8(page);
    static const char *const kWith[] = {"", "X", "<b>", "&amp;", "\"'", "中文", "&", "--"};
    const bool entities = choice & 4;
    const QByteArray attributes = (choice & 8) ? QByteArray("href,title") : QByteArray();
    PairList pairs;
    PairFlags flags;
    flags.attributes = attributes;
    bool sameLengths = !entities;
    bool texts = false;
    bool values = false;
    for (int i = 0; i < pairCount; ++i) {
        const int at = pairBytes[i][0] * text.size() / 256;
        const QString keyword = text.mid(at, 1 + pairBytes[i][1] % 6);
        const quint8 w = pairBytes[i][2];
        QString with;
        if (w < 8) {
            with = QString::fromUtf8(kWith[w]);
        } else {
            // A replacement of the keyword's length, made of letters that are no markup.
            with.fill(QLatin1Char("xyz"[w % 3]), keyword.toUtf8().size());
        }
        sameLengths = sameLengths && w >= 8;
        // One scope per pair, both scopes somewhere when the bits say so.
        const bool attribute = (i % 2 == 0) ? (choice & 1) : (choice & 2);
        pairs.append(qMakePair(keyword, with));
        flags.append(quint8((attribute ? PairFlag::Attribute : PairFlag::Text)
                            | (entities ? PairFlag::Entities : 0)));
        texts = texts || !attribute;
        values = values || attribute;
    }

    std::vector<Html::Stretch> scope;
    std::vector<Html::Stretch> all;
    Html::stretches(page.constData(), page.size(), &all);
    for (const Html::Stretch &s : all) {
        const bool isText = s.kind != Html::StretchKind::Attribute;
        if ((isText && texts)
            || (!isText && values
                && Html::attributeListed(page.constData() + s.nameBegin, s.nameEnd - s.nameBegin,
                                         attributes)))
            scope.push_back(s);
    }
    Replace::Engine engine(pairs, flags);
    CollectingSink sink;
    if (!engine.run(page.constData(), page.size(), sink))
        return QStringLiteral("the engine refused a page with exact pairs");
    failure = checkGapsKept(page, scope, sink.bytes, sameLengths);
    if (failure.isEmpty() && !engine.changed() && sink.bytes != page)
        return QStringLiteral("nothing changed, yet the page is not the same");
    return failure;
}

} // namespace FuzzProperty
