// The tokenizer's states, walked over the page's bytes: only where each token begins and ends
// is kept, nothing is built. What the tree builder does to the tokenizer (raw text after
// <script>, <style>, <title>…; foreign content in <svg> and <math> until a tag of HTML breaks
// out of it; a frameset's dropped text) is done here too, with a small stack of the foreign
// elements open in place of the tree. Server blocks are taken out of the page where there
// are any, as the server takes them out before a browser sees it.
#include "html.h"

#include "text/serverblocks.h"

#include <QHash>
#include <QSet>

#include <algorithm>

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

bool oneOf(const char *name, qsizetype size, std::initializer_list<const char *> words)
{
    for (const char *word : words)
        if (sameName(name, size, word))
            return true;
    return false;
}

// The start tags that end foreign content (font only with color, face or size).
bool breaksOut(const char *name, qsizetype size)
{
    return oneOf(name, size,
                 {"b",       "big",   "blockquote", "body",   "br",     "center", "code", "dd",
                  "div",     "dl",    "dt",         "em",     "embed",  "h1",     "h2",   "h3",
                  "h4",      "h5",    "h6",         "head",   "hr",     "i",      "img",  "li",
                  "listing", "menu",  "meta",       "nobr",   "ol",     "p",      "pre",  "ruby",
                  "s",       "small", "span",       "strong", "strike", "sub",    "sup",  "table",
                  "tt",      "u",     "ul",         "var"});
}

// The start tags after which a <frameset> no longer replaces the body.
bool endsFramesetOk(const char *name, qsizetype size)
{
    return oneOf(name, size,
                 {"body",    "pre",    "listing", "li",   "dd",       "dt",    "button", "applet",
                  "marquee", "object", "table",   "area", "br",       "embed", "img",    "image",
                  "keygen",  "wbr",    "input",   "hr",   "textarea", "xmp",   "iframe", "select"});
}

QByteArray lowerName(const char *name, qsizetype size)
{
    QByteArray lowered(name, int(size));
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), lower);
    return lowered;
}

bool onlySpaces(const char *p, const char *end)
{
    for (; p < end; ++p)
        if (!isSpace(*p))
            return false;
    return true;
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
    // How far the tokenizer has read: what it found so far depends on no byte after.
    qsizetype reached() const { return at - data; }
    // Goes on over other bytes that are the same as the page's up to where the current text
    // began: there the tokenizer takes up its work again.
    void moveTo(const char *to, qsizetype size)
    {
        at = textAt = to + (textAt - data);
        data = to;
        end = to + size;
    }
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

    // An attribute as written in the tag; value null for one without a value.
    struct Attribute
    {
        const char *name;
        const char *nameEnd;
        const char *value;
        const char *valueEnd;
    };

    // A foreign element open: what it is to the tree builder.
    enum : quint8 {
        kSvg = 1,        // in SVG's namespace, else MathML's
        kHtmlPoint = 2,  // start tags and text inside go by HTML's rules
        kTextPoint = 4,  // MathML's text integration points: the same but for mglyph, malignmark
        kAnnotation = 8, // <annotation-xml>: an <svg> inside stays SVG
        kCode = 16,      // <script> or <style>: its text is code
    };
    struct Open
    {
        const char *name;
        qsizetype size;
        quint8 kind;
    };

    void add(const char *from, const char *to, StretchKind kind)
    {
        if (to <= from || !texts || hideText)
            return;
        // Field by field: a whole Stretch built first and copied stalls on its stores.
        Stretch &s = out->emplace_back();
        s.begin = from - data;
        s.end = to - data;
        s.kind = kind;
        s.nameBegin = 0;
        s.nameEnd = 0;
    }

    // Text of the data state: until it holds more than spaces a <frameset> may still come.
    void addText(const char *from, const char *to)
    {
        if (framesetOk && to > from)
            framesetOk = onlySpaces(from, to);
        add(from, to, StretchKind::Text);
    }

    void addValue(const Attribute &a)
    {
        Stretch &s = out->emplace_back();
        s.begin = a.value - data;
        s.end = a.valueEnd - data;
        s.kind = StretchKind::Attribute;
        s.nameBegin = a.name - data;
        s.nameEnd = a.nameEnd - data;
    }

    // The values of the tag's attributes but those whose name came before (a browser keeps
    // the first).
    void addValues();
    bool attributeNamed(const char *name, const char **value, const char **valueEnd) const;

    // From just after the tag's name to just after its '>', or to the end: true when the tag
    // was emitted. With record its attributes are kept in attributes.
    bool tagRest(const char *&p, Tag &tag, bool record);
    // What the tag does to the tokenizer's state; gives where the tokenizer goes on.
    const char *afterTag(const Tag &tag, const char *p);
    bool byHtmlRules(const Tag &tag) const;
    void openForeign(const Tag &tag, bool svg);
    void popTo(size_t size);
    void setHidden() { hideText = inFrameset || code > 0; }
    const char *comment(const char *p);
    const char *untilGreater(const char *p);
    // In RCDATA and RAWTEXT: the '<' of the end tag named name, or the end.
    const char *appropriateEnd(const char *p, const char *name, qsizetype size);
    const char *scriptEnd(const char *p);
    bool isAppropriateEnd(const char *p, const char *name, qsizetype size);

    const char *data;
    const char *end;
    std::vector<Stretch> *out;
    std::vector<Attribute> attributesSeen;
    std::vector<Open> stack;          // the foreign elements open, innermost last
    QHash<QByteArray, int> openNames; // how many of them have each name, in lower case
    int code = 0;                     // how many of them are kCode
    bool framesetOk = true;           // no text or tag yet after which <frameset> is ignored
    bool inFrameset = false;
    bool hideText = false;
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

bool Tokenizer::tagRest(const char *&p, Tag &tag, bool record)
{
    attributesSeen.clear();
    for (;;) {
        // before attribute name (and after attribute name, after a quoted value)
        while (p < end && isSpace(*p))
            ++p;
        if (p >= end)
            return false;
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
            return false;
        if (*p != '=') {
            // no value: after attribute name goes on as before attribute name
            if (record)
                attributesSeen.push_back(Attribute{name, nameEnd, nullptr, nullptr});
            continue;
        }
        ++p;
        while (p < end && isSpace(*p))
            ++p;
        if (p >= end)
            return false;
        const char quote = *p;
        if (quote == '>') {
            // missing value: the tag ends, the attribute's value is empty but has no place
            if (record)
                attributesSeen.push_back(Attribute{name, nameEnd, nullptr, nullptr});
            ++p;
            break;
        }
        if (quote == '"' || quote == '\'') {
            const char *value = ++p;
            const void *found = std::memchr(p, quote, size_t(end - p));
            if (!found)
                return false;
            p = static_cast<const char *>(found);
            if (record)
                attributesSeen.push_back(Attribute{name, nameEnd, value, p});
            ++p;
            // after attribute value (quoted): space, '/', '>' or, missing the space, a name
            continue;
        }
        const char *value = p;
        while (p < end && !kClasses.endsUnquotedValue[uchar(*p)])
            ++p;
        if (p >= end)
            return false;
        if (record)
            attributesSeen.push_back(Attribute{name, nameEnd, value, p});
    }
    return true;
}

void Tokenizer::addValues()
{
    const size_t n = attributesSeen.size();
    if (n == 1) {
        if (attributesSeen.front().value)
            addValue(attributesSeen.front());
        return;
    }
    const auto same = [](const Attribute &a, const Attribute &b) {
        return a.nameEnd - a.name == b.nameEnd - b.name
               && std::equal(a.name, a.nameEnd, b.name,
                             [](char x, char y) { return lower(x) == lower(y); });
    };
    // Name by name for the tags of every day; a set of the names seen so far for a tag of
    // many, so that one of a hundred thousand attributes takes no longer than its bytes.
    const size_t kPairwise = 16;
    QSet<QByteArray> seen;
    if (n > kPairwise)
        seen.reserve(int(n));
    for (size_t i = 0; i < n; ++i) {
        const Attribute &a = attributesSeen[i];
        bool repeated = false;
        if (n <= kPairwise) {
            for (size_t j = 0; j < i && !repeated; ++j)
                repeated = same(attributesSeen[j], a);
        } else {
            const int before = seen.size();
            seen.insert(lowerName(a.name, a.nameEnd - a.name));
            repeated = seen.size() == before;
        }
        if (!repeated && a.value)
            addValue(a);
    }
}

bool Tokenizer::attributeNamed(const char *name, const char **value, const char **valueEnd) const
{
    for (const Attribute &a : attributesSeen) {
        if (sameName(a.name, a.nameEnd - a.name, name)) {
            if (value) {
                *value = a.value;
                *valueEnd = a.valueEnd;
            }
            return true; // the first of the name is the one kept
        }
    }
    return false;
}

bool Tokenizer::byHtmlRules(const Tag &tag) const
{
    if (stack.empty())
        return true;
    if (tag.endTag)
        return false;
    const Open &current = stack.back();
    if (current.kind & kHtmlPoint)
        return true;
    if (current.kind & kTextPoint)
        return !sameName(tag.name, tag.nameSize, "mglyph")
               && !sameName(tag.name, tag.nameSize, "malignmark");
    return (current.kind & kAnnotation) && sameName(tag.name, tag.nameSize, "svg");
}

void Tokenizer::openForeign(const Tag &tag, bool svg)
{
    if (tag.selfClosing)
        return;
    const char *name = tag.name;
    const qsizetype size = tag.nameSize;
    quint8 kind = svg ? kSvg : 0;
    if (oneOf(name, size, {"script", "style"})) {
        kind |= kCode;
        ++code;
        setHidden();
    } else if (svg) {
        if (oneOf(name, size, {"foreignobject", "desc", "title"}))
            kind |= kHtmlPoint;
    } else if (oneOf(name, size, {"mi", "mo", "mn", "ms", "mtext"})) {
        kind |= kTextPoint;
    } else if (sameName(name, size, "annotation-xml")) {
        kind |= kAnnotation;
        const char *value = nullptr;
        const char *valueEnd = nullptr;
        if (attributeNamed("encoding", &value, &valueEnd) && value
            && (sameName(value, valueEnd - value, "text/html")
                || sameName(value, valueEnd - value, "application/xhtml+xml")))
            kind |= kHtmlPoint;
    }
    stack.push_back(Open{name, size, kind});
    ++openNames[lowerName(name, size)];
}

void Tokenizer::popTo(size_t size)
{
    for (; stack.size() > size; stack.pop_back()) {
        if (stack.back().kind & kCode)
            --code;
        const auto named = openNames.find(lowerName(stack.back().name, stack.back().size));
        if (--named.value() == 0)
            openNames.erase(named);
    }
    setHidden();
}

const char *Tokenizer::afterTag(const Tag &tag, const char *p)
{
    const char *name = tag.name;
    const qsizetype size = tag.nameSize;
    if (!byHtmlRules(tag)) {
        const bool breakout = tag.endTag
                                  ? sameName(name, size, "br") || sameName(name, size, "p")
                                  : breaksOut(name, size)
                                        || (sameName(name, size, "font")
                                            && (attributeNamed("color", nullptr, nullptr)
                                                || attributeNamed("face", nullptr, nullptr)
                                                || attributeNamed("size", nullptr, nullptr)));
        if (!breakout) {
            if (!tag.endTag) {
                openForeign(tag, stack.back().kind & kSvg);
                return p;
            }
            // Only a name that is open is looked for: an end tag that closes nothing must not
            // walk a deep stack, or a page of them would take the square of its length.
            if (!openNames.contains(lowerName(name, size)))
                return p;
            for (size_t i = stack.size(); i-- > 0;)
                if (stack[i].size == size
                    && std::equal(name, name + size, stack[i].name,
                                  [](char x, char y) { return lower(x) == lower(y); })) {
                    popTo(i);
                    break;
                }
            return p;
        }
        // Back to the integration point or to HTML, where the tag is taken again.
        size_t keep = stack.size();
        while (keep > 0 && !(stack[keep - 1].kind & (kHtmlPoint | kTextPoint)))
            --keep;
        popTo(keep);
    }
    if (tag.endTag) {
        if (framesetOk && sameName(name, size, "br"))
            framesetOk = false;
        return p;
    }
    if (inFrameset) {
        // A frameset takes nothing but frames and <noframes>.
        if (!sameName(name, size, "noframes"))
            return p;
    } else if (framesetOk) {
        if (stack.empty() && sameName(name, size, "frameset")) {
            inFrameset = true;
            setHidden();
            return p;
        }
        if (endsFramesetOk(name, size))
            framesetOk = false;
    }
    if (!inFrameset && (sameName(name, size, "svg") || sameName(name, size, "math"))) {
        openForeign(tag, sameName(name, size, "svg"));
        return p;
    }
    const Content content = contentAfter(name, size);
    if (content == Content::Data)
        return p;
    if (content == Content::PlainText) {
        add(p, end, StretchKind::PlainText);
        return end;
    }
    const char *close
        = content == Content::ScriptData ? scriptEnd(p) : appropriateEnd(p, name, size);
    if (content == Content::RcData)
        add(p, close, StretchKind::Text);
    return close;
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
        const char *lt = static_cast<const char *>(found);
        p = lt + 1;
        if (p >= end)
            break; // a '<' at the end is text
        const char c = *p;
        if (c == '!') {
            addText(text, lt);
            ++p;
            if (end - p >= 2 && p[0] == '-' && p[1] == '-') {
                p = comment(p + 2);
            } else if (startsWithCaseless(p, end, "doctype")) {
                p = untilGreater(p);
            } else if (!stack.empty() && end - p >= 7 && std::memcmp(p, "[CDATA[", 7) == 0) {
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
            addText(text, lt);
            p = untilGreater(p);
            text = p;
            continue;
        }
        Tag tag;
        if (c == '/') {
            if (p + 1 >= end)
                break; // "</" at the end is text
            if (p[1] == '>') {
                addText(text, lt);
                p += 2;
                text = p;
                continue;
            }
            if (!isAlpha(p[1])) {
                addText(text, lt);
                p = untilGreater(p + 1); // bogus comment
                text = p;
                continue;
            }
            tag.endTag = true;
            ++p;
        } else if (!isAlpha(c)) {
            continue; // the '<' is text
        }
        addText(text, lt);
        tag.name = p;
        while (p < end && !kClasses.endsTagName[uchar(*p)])
            ++p;
        tag.nameSize = p - tag.name;
        // Names and values are kept for the values wanted, and in foreign content for the
        // attributes that decide what a <font> or an <annotation-xml> is.
        const bool record = !tag.endTag
                            && (attributes
                                || (!stack.empty()
                                    && (sameName(tag.name, tag.nameSize, "font")
                                        || sameName(tag.name, tag.nameSize, "annotation-xml"))));
        if (!tagRest(p, tag, record)) {
            text = end; // the page ends inside the tag: neither text nor attributes
            break;
        }
        if (record && attributes && !attributesSeen.empty())
            addValues();
        text = p = afterTag(tag, p);
        attributesSeen.clear(); // kept small: the reader keeps a copy of the tokenizer
    }
    addText(text, end);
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
    StretchReader(data, size).next(size, out);
}

// Most pages have no server block: the tokenizer runs on the page itself, and each piece it
// read is searched for a block right after, while it is still in the cache. From the piece
// where one is found on, the tokenizer runs on the page with its blocks taken out (the same
// bytes before that piece), and its stretches are put back in the page's places, cut where a
// block sat inside one.
struct StretchReader::Private
{
    Private(const char *data, qsizetype size)
        : data(data)
        , size(size)
        , tokenizer(data, size, nullptr)
    {}

    // From the piece where the tokenizer stands on: the page without its blocks.
    void takeOutBlocks()
    {
        serverBlocks(data, size, &blocks);
        qsizetype from = 0;
        qsizetype skipped = 0;
        rest.reserve(int(size));
        for (const ServerBlock &b : blocks) {
            rest.append(data + from, int(b.begin - from));
            skipped += b.end - b.begin;
            holes.push_back(Hole{rest.size(), skipped});
            from = b.end;
        }
        rest.append(data + from, int(size - from));
        tokenizer.moveTo(rest.constData(), rest.size());
    }

    // Where a block was: its place in rest, and the bytes of blocks up to and with it.
    struct Hole
    {
        qsizetype at;
        qsizetype skipped;
    };

    // The first hole after offset x of rest (with after, the first at or after it).
    size_t holeAfter(qsizetype x, bool after) const
    {
        return size_t(
            std::partition_point(holes.begin(), holes.end(),
                                 [x, after](const Hole &h) { return after ? h.at < x : h.at <= x; })
            - holes.begin());
    }
    // The page's offset of rest's x as a stretch's start (after the blocks there) or end
    // (before them).
    qsizetype startAt(qsizetype x) const
    {
        const size_t k = holeAfter(x, false);
        return x + (k > 0 ? holes[k - 1].skipped : 0);
    }
    qsizetype endAt(qsizetype x) const
    {
        const size_t k = holeAfter(x, true);
        return x + (k > 0 ? holes[k - 1].skipped : 0);
    }
    // rest's offset of the page's x.
    qsizetype inRest(qsizetype x) const
    {
        const size_t k
            = size_t(std::partition_point(blocks.begin(), blocks.end(),
                                          [x](const ServerBlock &b) { return b.begin < x; })
                     - blocks.begin());
        if (k == 0)
            return x;
        return x < blocks[k - 1].end ? holes[k - 1].at : x - holes[k - 1].skipped;
    }

    void putBack(const Stretch &s, std::vector<Stretch> *out) const
    {
        Stretch piece = s;
        if (s.kind == StretchKind::Attribute) {
            piece.nameBegin = startAt(s.nameBegin);
            piece.nameEnd = endAt(s.nameEnd);
        }
        size_t k = holeAfter(s.begin, false);
        qsizetype shift = k > 0 ? holes[k - 1].skipped : 0;
        if (s.begin == s.end) {
            // An empty value stays one, unless a block is its value.
            if (k == 0 || holes[k - 1].at != s.begin) {
                piece.begin = piece.end = s.begin + shift;
                out->push_back(piece);
            }
            return;
        }
        qsizetype from = s.begin;
        for (; k < holes.size() && holes[k].at < s.end; ++k) {
            if (holes[k].at > from) {
                piece.begin = from + shift;
                piece.end = holes[k].at + shift;
                out->push_back(piece);
            }
            from = holes[k].at;
            shift = holes[k].skipped;
        }
        piece.begin = from + shift;
        piece.end = s.end + shift;
        out->push_back(piece);
    }

    const char *data;
    qsizetype size;
    Tokenizer tokenizer;
    bool compacted = false;
    qsizetype searched = 0; // no block starts before
    std::vector<ServerBlock> blocks;
    std::vector<Hole> holes;
    QByteArray rest;
    std::vector<Stretch> found; // in rest's offsets
};

StretchReader::StretchReader(const char *data, qsizetype size, bool texts, bool attributes)
    : d(new Private(data, size))
{
    d->tokenizer.keep(texts, attributes);
}

StretchReader::~StretchReader() = default;

qsizetype StretchReader::next(qsizetype limit, std::vector<Stretch> *out)
{
    if (!d->compacted) {
        const Tokenizer before = d->tokenizer;
        const size_t given = out->size();
        d->tokenizer.setOut(out);
        const qsizetype cut = d->tokenizer.run(d->data + limit) - d->data;
        const qsizetype reached = d->tokenizer.reached();
        if (!serverBlockStarts(d->data, d->size, d->searched, reached)) {
            d->searched = reached;
            return cut;
        }
        // The piece holds a block: read again from where it began, without the blocks.
        out->resize(given);
        d->tokenizer = before;
        d->compacted = true;
        d->takeOutBlocks();
    }
    d->found.clear();
    d->tokenizer.setOut(&d->found);
    const char *rest = d->rest.constData();
    const qsizetype cut = d->tokenizer.run(rest + d->inRest(limit)) - rest;
    for (const Stretch &s : d->found)
        d->putBack(s, out);
    return d->tokenizer.atEnd() ? d->size : d->endAt(cut);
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
