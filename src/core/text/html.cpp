// The tokenizer's states, walked over the page's bytes: only where each token begins and ends
// is kept, nothing is built. What the tree builder does to the tokenizer (raw text after
// <script>, <style>, <title>…; CDATA only inside <svg> and <math>) is done here too.
#include "html.h"

#include <QHash>

#include <cstring>

namespace Html {

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

bool isAlpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
}

// The bytes that end a tag's name, an attribute's name and an unquoted value, looked up rather
// than compared one by one: the tokenizer spends most of its time in these loops.
struct Classes
{
    bool endsTagName[256] = {};
    bool endsAttributeName[256] = {};
    bool endsUnquotedValue[256] = {};
    Classes()
    {
        for (const char c : {' ', '\t', '\n', '\f', '\r'})
            endsTagName[uchar(c)] = endsAttributeName[uchar(c)] = endsUnquotedValue[uchar(c)]
                = true;
        endsTagName[uchar('/')] = endsTagName[uchar('>')] = true;
        endsAttributeName[uchar('/')] = endsAttributeName[uchar('>')]
            = endsAttributeName[uchar('=')] = true;
        endsUnquotedValue[uchar('>')] = true;
    }
};
const Classes kClasses;

// Whether [p, p + size) is word (lower case) in any case.
bool sameName(const char *p, qsizetype size, const char *word)
{
    const qsizetype length = qsizetype(std::strlen(word));
    if (size != length)
        return false;
    for (qsizetype i = 0; i < size; ++i)
        if (lower(p[i]) != word[i])
            return false;
    return true;
}

bool startsWithCaseless(const char *p, const char *end, const char *word)
{
    for (; *word; ++word, ++p)
        if (p >= end || lower(*p) != lower(*word))
            return false;
    return true;
}

// What the tokenizer reads after a start tag, as the tree builder sets it.
enum class Content { Data, RcData, RawText, ScriptData, PlainText };

Content contentAfter(const char *name, qsizetype size)
{
    if (sameName(name, size, "title") || sameName(name, size, "textarea"))
        return Content::RcData;
    if (sameName(name, size, "style") || sameName(name, size, "xmp")
        || sameName(name, size, "iframe") || sameName(name, size, "noembed")
        || sameName(name, size, "noframes") || sameName(name, size, "noscript"))
        return Content::RawText;
    if (sameName(name, size, "script"))
        return Content::ScriptData;
    if (sameName(name, size, "plaintext"))
        return Content::PlainText;
    return Content::Data;
}

class Tokenizer
{
public:
    Tokenizer(const char *data, qsizetype size, std::vector<Stretch> *out)
        : data(data)
        , end(data + size)
        , out(out)
        , at(data)
        , textAt(data)
    {}

    // Goes on until the stretches found reach past limit, or to the end; gives a place that
    // every stretch found so far ends at or before and no later one begins before.
    const char *run(const char *limit);
    bool atEnd() const { return finished; }
    // Which stretches to give: a run that keeps to one kind spares the others' stores.
    void keep(bool text, bool attribute)
    {
        texts = text;
        attributes = attribute;
    }
    void setOut(std::vector<Stretch> *to) { out = to; }

private:
    struct Tag
    {
        bool endTag = false;
        bool selfClosing = false;
        const char *name = nullptr;
        qsizetype nameSize = 0;
    };

    void add(const char *from, const char *to, StretchKind kind, const char *name = nullptr,
             const char *nameEnd = nullptr)
    {
        if (to <= from || !texts)
            return;
        // Field by field: a whole Stretch built first and copied stalls on its stores.
        Stretch &s = out->emplace_back();
        s.begin = from - data;
        s.end = to - data;
        s.kind = kind;
        s.nameBegin = name ? name - data : 0;
        s.nameEnd = nameEnd ? nameEnd - data : 0;
    }

    void addValue(const char *from, const char *to, const char *name, const char *nameEnd)
    {
        if (!attributes)
            return;
        Stretch &s = out->emplace_back();
        s.begin = from - data;
        s.end = to - data;
        s.kind = StretchKind::Attribute;
        s.nameBegin = name - data;
        s.nameEnd = nameEnd - data;
    }

    bool sameAttribute(const Stretch &a, const Stretch &b) const
    {
        if (a.nameEnd - a.nameBegin != b.nameEnd - b.nameBegin)
            return false;
        for (qsizetype k = 0; k < a.nameEnd - a.nameBegin; ++k)
            if (lower(data[a.nameBegin + k]) != lower(data[b.nameBegin + k]))
                return false;
        return true;
    }

    // From just after the tag's name to just after its '>', or to the end: true when the tag
    // was emitted. Attribute values are added only then.
    bool tagRest(const char *&p, Tag &tag);
    const char *comment(const char *p);
    const char *untilGreater(const char *p);
    // In RCDATA and RAWTEXT: the '<' of the end tag named name, or the end.
    const char *appropriateEnd(const char *p, const char *name, qsizetype size);
    const char *scriptEnd(const char *p);
    bool isAppropriateEnd(const char *p, const char *name, qsizetype size);

    const char *data;
    const char *end;
    std::vector<Stretch> *out;
    int foreign = 0; // depth of <svg> and <math>
    std::vector<Stretch> pending;
    // Where run stopped: the next byte and where the current run of text began.
    const char *at;
    const char *textAt;
    bool finished = false;
    bool texts = true;
    bool attributes = true;
};

const char *Tokenizer::untilGreater(const char *p)
{
    const void *found = std::memchr(p, '>', size_t(end - p));
    return found ? static_cast<const char *>(found) + 1 : end;
}

// p just after "<!--".
const char *Tokenizer::comment(const char *p)
{
    // comment start and comment start dash: "<!-->" and "<!--->" end at once.
    if (p < end && *p == '>')
        return p + 1;
    if (p + 1 < end && p[0] == '-' && p[1] == '>')
        return p + 2;
    int dashes = 0; // 0 in comment, 1 comment end dash, 2 comment end, 3 comment end bang
    for (; p < end; ++p) {
        const char c = *p;
        if (dashes == 0) {
            if (c == '-')
                dashes = 1;
        } else if (dashes == 1) {
            dashes = c == '-' ? 2 : 0;
        } else if (dashes == 2) {
            if (c == '>')
                return p + 1;
            if (c == '!')
                dashes = 3;
            else if (c != '-')
                dashes = 0;
        } else {
            if (c == '>')
                return p + 1;
            dashes = c == '-' ? 1 : 0;
        }
    }
    return end;
}

bool Tokenizer::isAppropriateEnd(const char *p, const char *name, qsizetype size)
{
    // p at '<' of "</name" followed by space, '/' or '>'.
    if (end - p < size + 3 || p[1] != '/')
        return false;
    for (qsizetype i = 0; i < size; ++i)
        if (lower(p[2 + i]) != lower(name[i]))
            return false;
    const char after = p[2 + size];
    return after == '/' || after == '>' || isSpace(after);
}

const char *Tokenizer::appropriateEnd(const char *p, const char *name, qsizetype size)
{
    while (p < end) {
        const void *found = std::memchr(p, '<', size_t(end - p));
        if (!found)
            return end;
        p = static_cast<const char *>(found);
        if (isAppropriateEnd(p, name, size))
            return p;
        ++p;
    }
    return end;
}

// The script data states with their escaped and double-escaped forms; p just after the start
// tag. Gives the '<' of the ending "</script" or the end.
const char *Tokenizer::scriptEnd(const char *p)
{
    enum State { Plain, Escaped, EscapedDash, EscapedDashDash, Double, DoubleDash, DoubleDashDash };
    State state = Plain;
    while (p < end) {
        const char c = *p;
        switch (state) {
        case Plain: {
            const void *found = std::memchr(p, '<', size_t(end - p));
            if (!found)
                return end;
            p = static_cast<const char *>(found);
            if (isAppropriateEnd(p, "script", 6))
                return p;
            if (end - p >= 4 && p[1] == '!' && p[2] == '-' && p[3] == '-') {
                // script data escape start dash, then escaped dash dash
                state = EscapedDashDash;
                p += 4;
                continue;
            }
            ++p;
            continue;
        }
        case Escaped:
        case EscapedDash:
        case EscapedDashDash:
            if (c == '-') {
                state = state == Escaped ? EscapedDash : EscapedDashDash;
            } else if (c == '<') {
                if (isAppropriateEnd(p, "script", 6))
                    return p;
                state = Escaped;
                // script data double escape start: letters, then space, '/' or '>'
                const char *q = p + 1;
                while (q < end && isAlpha(*q))
                    ++q;
                if (q < end && q > p + 1 && (isSpace(*q) || *q == '/' || *q == '>')
                    && sameName(p + 1, q - p - 1, "script"))
                    state = Double;
                p = q;
                continue;
            } else if (c == '>' && state == EscapedDashDash) {
                state = Plain;
            } else {
                state = Escaped;
            }
            break;
        case Double:
        case DoubleDash:
        case DoubleDashDash:
            if (c == '-') {
                state = state == Double ? DoubleDash : DoubleDashDash;
            } else if (c == '<') {
                state = Double;
                // script data double escape end: "</script" and space, '/' or '>'
                if (p + 1 < end && p[1] == '/') {
                    const char *q = p + 2;
                    while (q < end && isAlpha(*q))
                        ++q;
                    if (q < end && (isSpace(*q) || *q == '/' || *q == '>')
                        && sameName(p + 2, q - p - 2, "script"))
                        state = Escaped;
                    p = q;
                    continue;
                }
            } else if (c == '>' && state == DoubleDashDash) {
                state = Plain;
            } else {
                state = Double;
            }
            break;
        }
        ++p;
    }
    return end;
}

bool Tokenizer::tagRest(const char *&p, Tag &tag)
{
    // Values go straight to the output and are taken back if the tag is dropped.
    const size_t first = out->size();
    const auto dropped = [this, first] {
        out->resize(first);
        return false;
    };
    for (;;) {
        // before attribute name (and after attribute name, after a quoted value)
        while (p < end && isSpace(*p))
            ++p;
        if (p >= end)
            return dropped();
        if (*p == '>') {
            ++p;
            break;
        }
        if (*p == '/') {
            // self-closing start tag: '>' closes, anything else is taken again as above
            ++p;
            if (p < end && *p == '>') {
                tag.selfClosing = true;
                ++p;
                break;
            }
            continue;
        }
        // attribute name: a leading '=' is part of it
        const char *name = p;
        ++p;
        while (p < end && !kClasses.endsAttributeName[uchar(*p)])
            ++p;
        const char *nameEnd = p;
        while (p < end && isSpace(*p))
            ++p;
        if (p >= end)
            return dropped();
        if (*p != '=')
            continue; // no value: after attribute name goes on as before attribute name
        ++p;
        while (p < end && isSpace(*p))
            ++p;
        if (p >= end)
            return dropped();
        const char quote = *p;
        if (quote == '>') {
            ++p; // missing value: the tag ends
            break;
        }
        if (quote == '"' || quote == '\'') {
            const char *value = ++p;
            const void *found = std::memchr(p, quote, size_t(end - p));
            if (!found)
                return dropped();
            p = static_cast<const char *>(found);
            addValue(value, p, name, nameEnd);
            ++p;
            // after attribute value (quoted): space, '/', '>' or, missing the space, a name
            continue;
        }
        const char *value = p;
        while (p < end && !kClasses.endsUnquotedValue[uchar(*p)])
            ++p;
        if (p >= end)
            return dropped();
        addValue(value, p, name, nameEnd);
    }
    if (tag.endTag) {
        dropped();
        return true;
    }
    // Empty values and names seen before in the tag (a browser keeps the first) are left out;
    // most tags have neither.
    bool plain = true;
    for (size_t i = first; i < out->size() && plain; ++i) {
        const Stretch &s = (*out)[i];
        plain = s.end > s.begin;
        for (size_t j = first; j < i && plain; ++j)
            plain = !sameAttribute((*out)[j], s);
    }
    if (plain)
        return true;
    pending.assign(out->begin() + qsizetype(first), out->end());
    out->resize(first);
    for (size_t i = 0; i < pending.size(); ++i) {
        const Stretch &s = pending[i];
        bool repeated = false;
        for (size_t j = 0; j < i && !repeated; ++j)
            repeated = sameAttribute(pending[j], s);
        if (!repeated && s.end > s.begin)
            out->push_back(s);
    }
    return true;
}

const char *Tokenizer::run(const char *limit)
{
    // In locals while running: members would be written back at every byte.
    const char *p = at;
    const char *text = textAt;
    while (p < end) {
        if (p >= limit) {
            at = p;
            textAt = text;
            return text;
        }
        const void *found = std::memchr(p, '<', size_t(end - p));
        if (!found)
            break;
        const char *open = static_cast<const char *>(found);
        p = open + 1;
        if (p >= end)
            break; // a '<' at the end is text
        const char c = *p;
        if (c == '!') {
            add(text, open, StretchKind::Text);
            ++p;
            if (end - p >= 2 && p[0] == '-' && p[1] == '-') {
                p = comment(p + 2);
            } else if (startsWithCaseless(p, end, "doctype")) {
                p = untilGreater(p);
            } else if (foreign > 0 && end - p >= 7 && std::memcmp(p, "[CDATA[", 7) == 0) {
                const char *q = p + 7;
                p = end;
                for (; q + 3 <= end; ++q)
                    if (q[0] == ']' && q[1] == ']' && q[2] == '>') {
                        p = q + 3;
                        break;
                    }
            } else {
                p = untilGreater(p); // bogus comment, CDATA in HTML content too
            }
            text = p;
            continue;
        }
        if (c == '?') {
            add(text, open, StretchKind::Text);
            p = untilGreater(p);
            text = p;
            continue;
        }
        Tag tag;
        if (c == '/') {
            if (p + 1 >= end)
                break; // "</" at the end is text
            if (p[1] == '>') {
                add(text, open, StretchKind::Text);
                p += 2;
                text = p;
                continue;
            }
            if (!isAlpha(p[1])) {
                add(text, open, StretchKind::Text);
                p = untilGreater(p + 1); // bogus comment
                text = p;
                continue;
            }
            tag.endTag = true;
            ++p;
        } else if (!isAlpha(c)) {
            continue; // the '<' is text
        }
        add(text, open, StretchKind::Text);
        tag.name = p;
        while (p < end && !kClasses.endsTagName[uchar(*p)])
            ++p;
        tag.nameSize = p - tag.name;
        if (!tagRest(p, tag)) {
            text = end; // the page ends inside the tag: neither text nor attributes
            break;
        }
        text = p;
        if (tag.endTag) {
            if (foreign > 0
                && (sameName(tag.name, tag.nameSize, "svg")
                    || sameName(tag.name, tag.nameSize, "math")))
                --foreign;
            continue;
        }
        if (sameName(tag.name, tag.nameSize, "svg") || sameName(tag.name, tag.nameSize, "math")) {
            if (!tag.selfClosing)
                ++foreign;
            continue;
        }
        if (foreign > 0)
            continue;
        const Content content = contentAfter(tag.name, tag.nameSize);
        if (content == Content::Data)
            continue;
        if (content == Content::PlainText) {
            add(p, end, StretchKind::PlainText);
            text = p = end;
            break;
        }
        const char *close = content == Content::ScriptData
                                ? scriptEnd(p)
                                : appropriateEnd(p, tag.name, tag.nameSize);
        if (content == Content::RcData)
            add(p, close, StretchKind::Text);
        text = p = close;
    }
    add(text, end, StretchKind::Text);
    at = textAt = end;
    finished = true;
    return end;
}

struct Entity
{
    const char *name;
    const char *text;
};

const Entity kEntities[] = {
#include "entities.inc"
};

const QHash<QByteArray, QByteArray> &entityTable()
{
    static const QHash<QByteArray, QByteArray> table = [] {
        QHash<QByteArray, QByteArray> built;
        for (const Entity &e : kEntities)
            built.insert(QByteArray(e.name), QByteArray(e.text));
        return built;
    }();
    return table;
}

void appendUtf8(QByteArray *out, uint code)
{
    if (code < 0x80) {
        out->append(char(code));
    } else if (code < 0x800) {
        out->append(char(0xC0 | (code >> 6)));
        out->append(char(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out->append(char(0xE0 | (code >> 12)));
        out->append(char(0x80 | ((code >> 6) & 0x3F)));
        out->append(char(0x80 | (code & 0x3F)));
    } else {
        out->append(char(0xF0 | (code >> 18)));
        out->append(char(0x80 | ((code >> 12) & 0x3F)));
        out->append(char(0x80 | ((code >> 6) & 0x3F)));
        out->append(char(0x80 | (code & 0x3F)));
    }
}

// What a numeric reference stands for once the tokenizer has checked it.
uint numericCode(quint64 code)
{
    static const ushort kWindows1252[32]
        = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
           0x2039, 0x0152, 0x8D,   0x017D, 0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
           0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0xFFFD;
    if (code >= 0x80 && code <= 0x9F)
        return kWindows1252[code - 0x80];
    return uint(code);
}

bool isAlnum(char c)
{
    return isAlpha(c) || (c >= '0' && c <= '9');
}

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

} // namespace

void stretches(const char *data, qsizetype size, std::vector<Stretch> *out)
{
    Tokenizer(data, size, out).run(data + size);
}

struct StretchReader::Private
{
    Private(const char *data, qsizetype size)
        : data(data)
        , tokenizer(data, size, nullptr)
    {}
    const char *data;
    Tokenizer tokenizer;
};

StretchReader::StretchReader(const char *data, qsizetype size, bool texts, bool attributes)
    : d(new Private(data, size))
{
    d->tokenizer.keep(texts, attributes);
}

StretchReader::~StretchReader() = default;

qsizetype StretchReader::next(qsizetype limit, std::vector<Stretch> *out)
{
    d->tokenizer.setOut(out);
    return d->tokenizer.run(d->data + limit) - d->data;
}

bool StretchReader::atEnd() const
{
    return d->tokenizer.atEnd();
}

bool attributeListed(const char *name, qsizetype size, const QByteArray &list)
{
    if (list.isEmpty())
        return true;
    qsizetype from = 0;
    while (from <= list.size()) {
        qsizetype to = list.indexOf(',', int(from));
        if (to < 0)
            to = list.size();
        if (sameName(name, size, QByteArray(list.constData() + from, int(to - from)).constData()))
            return true;
        from = to + 1;
    }
    return false;
}

bool attributeList(const QString &text, QByteArray *list, QString *bad)
{
    list->clear();
    QString spaced = text;
    spaced.replace(QChar(0xFF0C), QLatin1Char(' ')).replace(QLatin1Char(','), QLatin1Char(' '));
    for (const QString &name : spaced.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QByteArray bytes = name.toLower().toUtf8();
        // A NUL would end the name early where attributeListed compares it.
        for (const char c : bytes) {
            if (c == '"' || c == '\'' || c == '=' || c == '<' || c == '>' || c == '/' || c == '\0'
                || isSpace(c)) {
                *bad = name;
                return false;
            }
        }
        if (!list->isEmpty())
            list->append(',');
        list->append(bytes);
    }
    return true;
}

void decodeReferences(const char *data, qsizetype size, bool inAttribute, QByteArray *out,
                      std::vector<qsizetype> *starts)
{
    const QHash<QByteArray, QByteArray> &table = entityTable();
    auto mark = [&](qsizetype source, qsizetype before) {
        if (!starts)
            return;
        for (qsizetype i = before; i < out->size(); ++i)
            starts->push_back(i == before ? source : -1);
    };
    qsizetype i = 0;
    while (i < size) {
        const qsizetype before = out->size();
        if (data[i] != '&') {
            // The run up to the next reference at once.
            const void *amp = std::memchr(data + i, '&', size_t(size - i));
            const qsizetype stop = amp ? static_cast<const char *>(amp) - data : size;
            out->append(data + i, int(stop - i));
            if (starts)
                for (qsizetype k = i; k < stop; ++k)
                    starts->push_back(k);
            i = stop;
            continue;
        }
        qsizetype j = i + 1;
        if (j < size && data[j] == '#') {
            ++j;
            const bool hex = j < size && (data[j] == 'x' || data[j] == 'X');
            if (hex)
                ++j;
            const qsizetype digits = j;
            quint64 code = 0;
            while (j < size && (hex ? isHex(data[j]) : (data[j] >= '0' && data[j] <= '9'))) {
                const char d = lower(data[j]);
                const int v = d <= '9' ? d - '0' : d - 'a' + 10;
                if (code <= 0x10FFFF)
                    code = code * (hex ? 16 : 10) + quint64(v);
                ++j;
            }
            if (j == digits) {
                out->append('&'); // no digits: taken as written
                mark(i, before);
                ++i;
                continue;
            }
            if (j < size && data[j] == ';')
                ++j;
            appendUtf8(out, numericCode(code));
            mark(i, before);
            i = j;
            continue;
        }
        // named: the longest name in the table that the text starts with
        qsizetype k = j;
        while (k < size && k - j < 32 && isAlnum(data[k]))
            ++k;
        if (k < size && data[k] == ';')
            ++k;
        const QByteArray *found = nullptr;
        qsizetype length = k - j;
        for (; length > 0; --length) {
            auto it = table.constFind(QByteArray::fromRawData(data + j, int(length)));
            if (it != table.constEnd()) {
                found = &it.value();
                break;
            }
        }
        if (found && data[j + length - 1] != ';' && inAttribute && j + length < size
            && (isAlnum(data[j + length]) || data[j + length] == '='))
            found = nullptr; // in an attribute a name without ';' before more letters stays
        if (!found) {
            out->append('&');
            mark(i, before);
            ++i;
            continue;
        }
        out->append(*found);
        mark(i, before);
        i = j + length;
    }
    if (starts)
        starts->push_back(size);
}

} // namespace Html
