// The engine three ways: on the whole page, fed in pieces, and a plain pair-by-pair reference.
#include "properties.h"

#include "common.h"
#include "text/engine.h"

#include <QVector>

#include <algorithm>

namespace FuzzProperty {

namespace {

// The page's characters: letters with case partners that fold alike (ß ẞ, σ ς Σ, k K and
// the Kelvin sign), digits, underscores and spaces that make or break words, Han and kana
// that never continue a word, and markup.
const uint kAlphabet[]
    = {'a',    'A',    'b',    'B',  'k',    'K',   0x212A, ' ',   '_', '1', 0xE9, 0xC9,
       0x4E2D, 0x3042, 0x30A2, 0xDF, 0x1E9E, 0x3C3, 0x3C2,  0x3A3, '<', '&', '\n', 'a'};
const int kLetters = int(sizeof kAlphabet / sizeof *kAlphabet);

bool isWordChar(uint c)
{
    const QChar::Script script = QChar::script(c);
    if (script == QChar::Script_Han || script == QChar::Script_Hiragana
        || script == QChar::Script_Katakana)
        return false;
    return c == '_' || QChar::isLetterOrNumber(c);
}

bool sameChar(uint a, uint b, bool ignoreCase)
{
    return a == b || (ignoreCase && QChar::toCaseFolded(a) == QChar::toCaseFolded(b));
}

// Not between two word characters: where a whole-word match may begin or end.
bool atBoundary(const QVector<uint> &text, int at)
{
    return at == 0 || at == text.size() || !isWordChar(text.at(at - 1)) || !isWordChar(text.at(at));
}

// Each pair in turn over the text as the ones before left it, leftmost matches first.
QByteArray reference(const QString &page, const PairList &pairs, const PairFlags &flags,
                     QVector<qint64> *counts)
{
    QVector<uint> text = page.toUcs4();
    counts->fill(0, pairs.size());
    for (int i = 0; i < pairs.size(); ++i) {
        const QVector<uint> key = pairs.at(i).first.toUcs4();
        const QVector<uint> with = pairs.at(i).second.toUcs4();
        const quint8 f = flags.value(i);
        if (key.isEmpty())
            continue;
        QVector<uint> out;
        int at = 0;
        while (at < text.size()) {
            bool match = at + key.size() <= text.size();
            for (int j = 0; match && j < key.size(); ++j)
                match = sameChar(text.at(at + j), key.at(j), f & PairFlag::IgnoreCase);
            if (match && (f & PairFlag::WholeWord))
                match = atBoundary(text, at) && atBoundary(text, at + key.size());
            if (match) {
                out += with;
                at += key.size();
                ++(*counts)[i];
            } else {
                out += text.at(at++);
            }
        }
        text = out;
        // Replacements that hold their keyword grow the page pair after pair: past a size
        // that says nothing more, the input is left.
        if (text.size() > (1 << 16))
            return QByteArray();
    }
    const QByteArray result = QString::fromUcs4(text.constData(), text.size()).toUtf8();
    return result.isNull() ? QByteArray("") : result; // null says the input was left
}

struct Run
{
    QByteArray bytes;
    QVector<qint64> counts;
    bool changed = false;
};

QString differs(const char *what, const Run &run, const QByteArray &expected,
                const QVector<qint64> &counts)
{
    if (run.bytes != expected)
        return QStringLiteral("%1 gives «%2», the reference «%3»")
            .arg(QLatin1String(what), shown(run.bytes), shown(expected));
    if (run.counts != counts)
        return QStringLiteral("%1 counts differ from the reference").arg(QLatin1String(what));
    return QString();
}

} // namespace

// First byte: how many pairs (up to 16 exact, 4 otherwise), whether all are exact text, the seed of
// the piece sizes; three bytes a pair (matching, keyword, replacement); the rest the page, a
// character of the alphabet a byte.
QString engine(const QByteArray &bytes)
{
    Input input(bytes);
    const quint8 choice = input.byte();
    const bool exactOnly = choice & 16;
    // Up to 16 exact pairs, enough for a shared scan; fewer patterns, each a costly compile.
    const int pairCount = 1 + (choice & (exactOnly ? 15 : 3));
    Random random(choice);
    QByteArray pairBytes = input.take(3 * pairCount);
    pairBytes.resize(3 * pairCount);
    QString page;
    for (char c : input.rest())
        page += QString::fromUcs4(&kAlphabet[uchar(c) % kLetters], 1);
    if (page.isEmpty())
        page = QStringLiteral("aK_ σ");

    static const char *const kWith[] = {"", "x", "中", "ΣΣ", "a a", "<&>", "_k", "\n"};
    PairList pairs;
    PairFlags flags;
    for (int i = 0; i < pairCount; ++i) {
        const uchar how = uchar(pairBytes.at(3 * i));
        const uchar where = uchar(pairBytes.at(3 * i + 1));
        const uchar with = uchar(pairBytes.at(3 * i + 2));
        const QString keyword = page.mid(where * page.size() / 256, 1 + (how >> 4) % 5);
        QString replacement = QString::fromUtf8(kWith[with % 8]);
        if (with & 8)
            replacement = page.mid(with * page.size() / 256, (with >> 4) % 4);
        pairs.append(qMakePair(keyword, replacement));
        flags.append(exactOnly ? 0 : quint8(how & (PairFlag::IgnoreCase | PairFlag::WholeWord)));
    }
    if (exactOnly)
        flags.clear();

    const QByteArray utf8 = page.toUtf8();
    QVector<qint64> counts;
    const QByteArray expected = reference(page, pairs, flags, &counts);
    if (expected.isNull())
        return QString();

    const auto runWith = [&](Replace::Engine &engine) {
        CollectingSink sink;
        engine.run(utf8.constData(), utf8.size(), sink);
        return Run{sink.bytes, engine.counts(), engine.changed()};
    };
    Replace::Engine best(pairs, flags);
    const Run whole = runWith(best);
    QString failure = differs("the engine", whole, expected, counts);
    const bool matched = std::any_of(counts.begin(), counts.end(), [](qint64 n) { return n > 0; });
    if (failure.isEmpty() && whole.changed != matched)
        failure = QStringLiteral("changed() is %1").arg(whole.changed);
    if (!failure.isEmpty())
        return failure;

    // Small chunks, each pair scanning on its own, the plain C++ search.
    Replace::Engine plain(pairs, flags, Replace::Vectors::Portable, Replace::Scans::PerPair);
    plain.setChunkBytes(1 + random.below(64));
    failure = differs("the engine in small chunks", runWith(plain), expected, counts);
    if (!failure.isEmpty())
        return failure;
    Replace::Engine shared(pairs, flags, Replace::Vectors::Best, Replace::Scans::Shared);
    failure = differs("the shared scan", runWith(shared), expected, counts);
    if (!failure.isEmpty())
        return failure;

    if (!best.streams()) {
        if (exactOnly)
            return QStringLiteral("exact pairs that do not stream");
        return QString();
    }
    best.begin();
    CollectingSink sink;
    for (int at = 0; at < utf8.size();) {
        const int n
            = qMin(utf8.size() - at, random.below(3) ? 1 + random.below(8) : random.below(200));
        if (!best.feed(utf8.constData() + at, n, sink))
            return QStringLiteral("feed() refused");
        at += n;
    }
    if (!best.finish(sink))
        return QStringLiteral("finish() refused");
    return differs("the engine fed in pieces", Run{sink.bytes, best.counts(), best.changed()},
                   expected, counts);
}

} // namespace FuzzProperty
