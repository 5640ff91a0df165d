// Which charset a document is written in, and the way from its bytes to UTF-8 and back.
#include "text/charset.h"

#include "text/gb18030.h"
#include "text/replace.h"
#include "text/utf8.h"

#include <QTextCodec>

#include <uchardet/uchardet.h>

#ifdef QINGLAN_SSE2
#include <emmintrin.h>
#endif

#include <climits>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace Charset {

namespace {

// Conversions go in slices of this many bytes, so each stays in the processor's cache.
const qsizetype kSlice = 64 * 1024;
// The browsers' prescan looks no further.
const qsizetype kPrescanBytes = 1024;
// A conversion puts right the declarations of the head, which may reach past the prescan.
const qsizetype kDeclarationBytes = 64 * 1024;
// The detector's verdict settles once it has seen this much; the rest only costs time.
const qsizetype kDetectorBytes = 256 * 1024;
// Fewer non-ASCII bytes than this and the detector guesses: figures in bench_charset.
const qsizetype kDetectorMinNonAscii = 40;

struct Entry
{
    const char *name;  // as reports show it
    const char *codec; // as Qt knows it; null for a charset left alone
    const char *labels;
};

// The labels browsers accept for each charset, space-separated. GBK and GB2312 pages are
// read and written as GB18030, the superset every GBK byte sequence means the same in.
// clang-format off
const Entry kEntries[] = {
    {"UTF-8", "UTF-8", "unicode-1-1-utf-8 unicode11utf8 unicode20utf8 utf-8 utf8 x-unicode20utf8"},
    {"GB18030", "GB18030", "chinese csgb2312 csiso58gb231280 gb2312 gb_2312 gb_2312-80 gbk "
                           "iso-ir-58 x-gbk gb18030"},
    {"Big5", "Big5", "big5 big5-hkscs cn-big5 csbig5 x-x-big5"},
    {"Shift_JIS", "Shift_JIS", "csshiftjis ms932 ms_kanji shift-jis shift_jis sjis windows-31j "
                               "x-sjis"},
    {"EUC-JP", "EUC-JP", "cseucpkdfmtjapanese euc-jp x-euc-jp"},
    {"EUC-KR", "windows-949", "cseuckr csksc56011987 euc-kr iso-ir-149 korean ks_c_5601-1987 "
                              "ks_c_5601-1989 ksc5601 ksc_5601 windows-949"},
    {"windows-1252", "windows-1252", "ansi_x3.4-1968 ascii cp1252 cp819 csisolatin1 ibm819 "
                                     "iso-8859-1 iso-ir-100 iso8859-1 iso88591 iso_8859-1 "
                                     "iso_8859-1:1987 l1 latin1 us-ascii windows-1252 x-cp1252 "
                                     "x-user-defined"},
    {"windows-1250", "windows-1250", "cp1250 windows-1250 x-cp1250"},
    {"windows-1251", "windows-1251", "cp1251 windows-1251 x-cp1251"},
    {"windows-1253", "windows-1253", "cp1253 windows-1253 x-cp1253"},
    {"windows-1254", "windows-1254", "cp1254 csisolatin5 iso-8859-9 iso-ir-148 iso8859-9 iso88599 "
                                     "iso_8859-9 iso_8859-9:1989 l5 latin5 windows-1254 x-cp1254"},
    {"windows-1255", "windows-1255", "cp1255 windows-1255 x-cp1255"},
    {"windows-1256", "windows-1256", "cp1256 windows-1256 x-cp1256"},
    {"windows-1257", "windows-1257", "cp1257 windows-1257 x-cp1257"},
    {"windows-1258", "windows-1258", "cp1258 windows-1258 x-cp1258"},
    {"windows-874", "windows-874", "dos-874 iso-8859-11 iso8859-11 iso885911 tis-620 windows-874"},
    {"ISO-8859-2", "ISO-8859-2", "csisolatin2 iso-8859-2 iso-ir-101 iso8859-2 iso88592 iso_8859-2 "
                                 "iso_8859-2:1987 l2 latin2"},
    {"ISO-8859-3", "ISO-8859-3", "csisolatin3 iso-8859-3 iso-ir-109 iso8859-3 iso88593 iso_8859-3 "
                                 "iso_8859-3:1988 l3 latin3"},
    {"ISO-8859-4", "ISO-8859-4", "csisolatin4 iso-8859-4 iso-ir-110 iso8859-4 iso88594 iso_8859-4 "
                                 "iso_8859-4:1988 l4 latin4"},
    {"ISO-8859-5", "ISO-8859-5", "csisolatincyrillic cyrillic iso-8859-5 iso-ir-144 iso8859-5 "
                                 "iso88595 iso_8859-5 iso_8859-5:1988"},
    {"ISO-8859-6", "ISO-8859-6", "arabic asmo-708 csiso88596e csiso88596i csisolatinarabic "
                                 "ecma-114 iso-8859-6 iso-8859-6-e iso-8859-6-i iso-ir-127 "
                                 "iso8859-6 iso88596 iso_8859-6 iso_8859-6:1987"},
    {"ISO-8859-7", "ISO-8859-7", "csisolatingreek ecma-118 elot_928 greek greek8 iso-8859-7 "
                                 "iso-ir-126 iso8859-7 iso88597 iso_8859-7 iso_8859-7:1987 "
                                 "sun_eu_greek"},
    {"ISO-8859-8", "ISO-8859-8", "csiso88598e csisolatinhebrew hebrew iso-8859-8 iso-8859-8-e "
                                 "iso-ir-138 iso8859-8 iso88598 iso_8859-8 iso_8859-8:1988 visual "
                                 "csiso88598i iso-8859-8-i logical"},
    {"ISO-8859-10", "ISO-8859-10", "csisolatin6 iso-8859-10 iso-ir-157 iso8859-10 iso885910 l6 "
                                   "latin6"},
    {"ISO-8859-13", "ISO-8859-13", "iso-8859-13 iso8859-13 iso885913"},
    {"ISO-8859-14", "ISO-8859-14", "iso-8859-14 iso8859-14 iso885914"},
    {"ISO-8859-15", "ISO-8859-15", "csisolatin9 iso-8859-15 iso8859-15 iso885915 iso_8859-15 l9"},
    {"ISO-8859-16", "ISO-8859-16", "iso-8859-16"},
    {"KOI8-R", "KOI8-R", "cskoi8r koi koi8 koi8-r koi8_r"},
    {"KOI8-U", "KOI8-U", "koi8-ru koi8-u"},
    {"IBM866", "IBM866", "866 cp866 csibm866 ibm866"},
    {"macintosh", "macintosh", "csmacintosh mac macintosh x-mac-roman"},
    {"x-mac-cyrillic", "x-mac-cyrillic", "x-mac-cyrillic x-mac-ukrainian"},
    // A page that says UTF-16 but whose markup could be read at all is not UTF-16.
    {"UTF-16LE", "UTF-16LE", "csunicode iso-10646-ucs-2 ucs-2 unicode unicodefeff utf-16 "
                             "utf-16le"},
    {"UTF-16BE", "UTF-16BE", "unicodefffe utf-16be"},
    // Escape-sequence charsets: their text is made of ASCII bytes, so neither the pairs nor a
    // replacement can go in as bytes.
    {"ISO-2022-JP", nullptr, "csiso2022jp iso-2022-jp"},
    {"ISO-2022-KR", nullptr, "csiso2022kr iso-2022-kr"},
    {"ISO-2022-CN", nullptr, "iso-2022-cn iso-2022-cn-ext"},
    {"HZ-GB-2312", nullptr, "hz-gb-2312"},
};
// clang-format on

bool isSpace(char c)
{
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c;
}

const Entry *entryForLabel(QByteArray label)
{
    label = label.trimmed().toLower();
    // strstr sees a label only up to a NUL, which the comparison below would then run past.
    if (label.isEmpty() || label.contains(' ') || label.contains('\0'))
        return nullptr;
    for (const Entry &entry : kEntries) {
        const char *at = std::strstr(entry.labels, label.constData());
        while (at) {
            const char *end = at + label.size();
            if ((at == entry.labels || at[-1] == ' ') && (*end == ' ' || *end == '\0'))
                return &entry;
            at = std::strstr(end, label.constData());
        }
    }
    return nullptr;
}

bool startsWithNoCase(const char *p, const char *end, const char *word)
{
    for (; *word; ++p, ++word) {
        if (p == end || lower(*p) != *word)
            return false;
    }
    return true;
}

// The prescan's reader of one attribute of a tag; false when the tag ended or the bytes did.
// *valueAt, if given, is where the value's bytes start.
bool nextAttribute(const char *&p, const char *end, QByteArray *name, QByteArray *value,
                   const char **valueAt = nullptr)
{
    name->clear();
    value->clear();
    while (p < end && (isSpace(*p) || *p == '/'))
        ++p;
    if (p == end || *p == '>')
        return false;
    for (;; ++p) {
        if (p == end)
            return false;
        if (*p == '=' && !name->isEmpty()) {
            ++p;
            break;
        }
        if (isSpace(*p)) {
            while (p < end && isSpace(*p))
                ++p;
            if (p == end)
                return false;
            if (*p != '=')
                return true;
            ++p;
            break;
        }
        if (*p == '/' || *p == '>')
            return true;
        name->append(lower(*p));
    }
    while (p < end && isSpace(*p))
        ++p;
    if (p == end)
        return false;
    if (valueAt)
        *valueAt = (*p == '"' || *p == '\'') ? p + 1 : p;
    if (*p == '"' || *p == '\'') {
        const char quote = *p;
        for (++p; p < end; ++p) {
            if (*p == quote) {
                ++p;
                return true;
            }
            value->append(lower(*p));
        }
        return false;
    }
    if (*p == '>')
        return true;
    for (; p < end && !isSpace(*p) && *p != '>'; ++p)
        value->append(lower(*p));
    return p < end;
}

// The charset named in a content="text/html; charset=…" value, or empty; *offset, if
// given, is where it starts in content.
QByteArray charsetInContent(const QByteArray &content, int *offset = nullptr)
{
    const char *p = content.constData();
    const char *const end = p + content.size();
    for (;;) {
        const char *at = p;
        while (at < end && !startsWithNoCase(at, end, "charset"))
            ++at;
        if (at == end)
            return QByteArray();
        p = at + 7;
        while (p < end && isSpace(*p))
            ++p;
        if (p == end || *p != '=')
            continue;
        ++p;
        while (p < end && isSpace(*p))
            ++p;
        if (p == end)
            return QByteArray();
        if (offset)
            *offset = int(p - content.constData()) + (*p == '"' || *p == '\'' ? 1 : 0);
        if (*p == '"' || *p == '\'') {
            const char *close
                = static_cast<const char *>(std::memchr(p + 1, *p, size_t(end - p - 1)));
            return close ? QByteArray(p + 1, int(close - p - 1)) : QByteArray();
        }
        const char *stop = p;
        while (stop < end && !isSpace(*stop) && *stop != ';')
            ++stop;
        return QByteArray(p, int(stop - p));
    }
}

// The encoding an XML declaration at the very start names, or empty; *at, if given, is
// where it starts.
QByteArray xmlEncoding(const char *p, const char *end, const char **at = nullptr)
{
    if (!startsWithNoCase(p, end, "<?xml"))
        return QByteArray();
    const char *close = p;
    while (close < end && *close != '>')
        ++close;
    for (const char *word = p + 5; word + 8 <= close; ++word) {
        if (std::memcmp(word, "encoding", 8) != 0)
            continue;
        const char *q = word + 8;
        while (q < close && isSpace(*q))
            ++q;
        if (q == close || *q != '=')
            continue;
        ++q;
        while (q < close && isSpace(*q))
            ++q;
        if (q == close || (*q != '"' && *q != '\''))
            return QByteArray();
        const char *stop = static_cast<const char *>(std::memchr(q + 1, *q, size_t(close - q - 1)));
        if (at)
            *at = q + 1;
        return stop ? QByteArray(q + 1, int(stop - q - 1)) : QByteArray();
    }
    return QByteArray();
}

// Index of the first byte at or above 0x80, or size. Pure ASCII pages are read whole, so
// this must keep up with the UTF-8 check it stands in for.
qsizetype firstNonAscii(const char *data, qsizetype size)
{
    qsizetype i = 0;
#ifdef QINGLAN_SSE2
    for (; size - i >= 64; i += 64) {
        const auto *p = reinterpret_cast<const __m128i *>(data + i);
        const __m128i any
            = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(p), _mm_loadu_si128(p + 1)),
                           _mm_or_si128(_mm_loadu_si128(p + 2), _mm_loadu_si128(p + 3)));
        if (_mm_movemask_epi8(any) != 0)
            break;
    }
#endif
    const auto *from = reinterpret_cast<const uchar *>(data);
    return i + Replace::asciiRun(from + i, from + size);
}

int utf8Length(uchar lead)
{
    return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// How many bytes of [data, data + size) make whole characters.
qsizetype wholeCharacters(const char *data, qsizetype size)
{
    for (qsizetype back = 1; back <= qMin<qsizetype>(4, size); ++back) {
        const uchar byte = uchar(data[size - back]);
        if ((byte & 0xC0) == 0x80)
            continue;
        return utf8Length(byte) > back ? size - back : size;
    }
    return size;
}

QTextCodec *codecFor(const Entry &entry)
{
    return QTextCodec::codecForName(entry.codec);
}

Decision utf8(Source source, int bomSize = 0)
{
    Decision decision;
    decision.kind = Kind::Utf8;
    decision.source = source;
    decision.name = QStringLiteral("UTF-8");
    decision.bomSize = bomSize;
    return decision;
}

Decision undecided(const QString &reason, const QString &name = QString())
{
    Decision decision;
    decision.reason = reason;
    decision.name = name;
    return decision;
}

Decision legacy(const Entry &entry, Source source, int bomSize = 0)
{
    QTextCodec *codec = codecFor(entry);
    if (!codec)
        return undecided(QStringLiteral("不支持%1编码，未修改").arg(QLatin1String(entry.name)));
    Decision decision;
    decision.kind = Kind::Legacy;
    decision.source = source;
    decision.codec = codec;
    decision.name = QLatin1String(entry.name);
    decision.bomSize = bomSize;
    decision.keepBom = bomSize > 0;
    return decision;
}

QString inconsistent()
{
    return QStringLiteral("编码不一致，未修改");
}

QString unrecognised()
{
    return QStringLiteral("无法识别编码");
}

// uchardet 0.0.7 gives a name and no confidence: its answer counts only where the page has
// enough non-ASCII text for it to have weighed (and the round trip confirms it later).
// data: the page from its first non-ASCII byte on (a long ASCII head tells it nothing).
const Entry *detect(const char *data, qsizetype size)
{
    const qsizetype sample = qMin(size, kDetectorBytes);
    qsizetype nonAscii = 0;
    for (qsizetype i = 0; i < sample; ++i)
        nonAscii += uchar(data[i]) >= 0x80;
    if (nonAscii < kDetectorMinNonAscii)
        return nullptr;
    std::unique_ptr<uchardet, void (*)(uchardet_t)> detector(uchardet_new(), uchardet_delete);
    if (!detector || uchardet_handle_data(detector.get(), data, size_t(sample)) != 0)
        return nullptr;
    uchardet_data_end(detector.get());
    QByteArray answer(uchardet_get_charset(detector.get()));
    // Its name for windows-949, the EUC-KR browsers read.
    if (answer == "UHC")
        answer = "windows-949";
    const Entry *entry = entryForLabel(answer);
    // UTF-8 was ruled out before; UTF-16 without a mark is not a web page.
    if (!entry || !entry->codec || std::strncmp(entry->name, "UTF-", 4) == 0)
        return nullptr;
    return entry;
}

} // namespace

QString charsetForLabel(const QByteArray &label, bool *supported)
{
    const Entry *entry = entryForLabel(label);
    if (supported)
        *supported = entry && entry->codec;
    return entry ? QLatin1String(entry->name) : QString();
}

QTextCodec *codecForCharset(const QString &name)
{
    for (const Entry &entry : kEntries) {
        if (entry.codec && name == QLatin1String(entry.name))
            return codecFor(entry);
    }
    return nullptr;
}

// The prescan's walk over the start of a page: comments skipped, the attributes of other tags
// read past, each <meta> handed to onMeta positioned after its name. onMeta returns true to
// end the walk; stopAtBody ends it at <body.
template<typename OnMeta>
void walkMetas(const char *p, const char *const end, bool stopAtBody, OnMeta onMeta)
{
    QByteArray name;
    QByteArray value;
    while (p < end) {
        if (*p != '<') {
            ++p;
            continue;
        }
        if (startsWithNoCase(p, end, "<!--")) {
            const char *close = p + 2;
            while (close + 3 <= end && std::memcmp(close, "-->", 3) != 0)
                ++close;
            p = close + 3 <= end ? close + 3 : end;
            continue;
        }
        if (stopAtBody && startsWithNoCase(p, end, "<body") && p + 5 < end
            && (isSpace(p[5]) || p[5] == '>' || p[5] == '/'))
            return;
        if (startsWithNoCase(p, end, "<meta") && p + 5 < end && (isSpace(p[5]) || p[5] == '/')) {
            p += 5;
            if (onMeta(p))
                return;
            ++p;
            continue;
        }
        const bool closing = p + 1 < end && p[1] == '/';
        const char *letter = p + (closing ? 2 : 1);
        if (letter < end
            && ((*letter >= 'a' && *letter <= 'z') || (*letter >= 'A' && *letter <= 'Z'))) {
            p = letter;
            while (p < end && !isSpace(*p) && *p != '>')
                ++p;
            while (nextAttribute(p, end, &name, &value)) {
            }
            ++p;
            continue;
        }
        if (p + 1 < end && (p[1] == '!' || p[1] == '/' || p[1] == '?')) {
            const void *close = std::memchr(p, '>', size_t(end - p));
            p = close ? static_cast<const char *>(close) + 1 : end;
            continue;
        }
        ++p;
    }
}

QByteArray declaredLabel(const char *data, qsizetype size)
{
    const char *p = data;
    const char *const end = data + qMin(size, kPrescanBytes);
    QByteArray fallback = xmlEncoding(p, end);
    if (!entryForLabel(fallback))
        fallback.clear();
    QByteArray found;
    walkMetas(p, end, false, [&](const char *&at) {
        QByteArray name;
        QByteArray value;
        QList<QByteArray> seen;
        bool gotPragma = false;
        int needPragma = -1; // unknown
        QByteArray charset;
        while (nextAttribute(at, end, &name, &value)) {
            if (seen.contains(name))
                continue;
            seen.append(name);
            if (name == "http-equiv") {
                gotPragma = gotPragma || value == "content-type";
            } else if (name == "content") {
                const QByteArray label = charsetInContent(value);
                if (!label.isEmpty() && entryForLabel(label) && charset.isEmpty()) {
                    charset = label;
                    needPragma = 1;
                }
            } else if (name == "charset") {
                charset = entryForLabel(value) ? value : QByteArray();
                needPragma = 0;
            }
        }
        if (needPragma < 0 || (needPragma == 1 && !gotPragma) || charset.isEmpty())
            return false;
        found = charset.trimmed().toLower();
        return true;
    });
    return found.isEmpty() ? fallback.trimmed().toLower() : found;
}

QVector<LabelSpan> declarationSpans(const char *data, qsizetype size)
{
    QVector<LabelSpan> spans;
    const char *p = data;
    const char *const end = data + qMin(size, kDeclarationBytes);
    // Only a known label is the page's word on its charset; quotes and spaces stay around it.
    const auto add = [&](const char *at, const QByteArray &label) {
        if (!entryForLabel(label))
            return;
        qsizetype from = 0;
        qsizetype to = label.size();
        while (from < to && isSpace(label.at(int(from))))
            ++from;
        while (to > from && isSpace(label.at(int(to - 1))))
            --to;
        spans.append({qsizetype(at - data) + from, to - from});
    };
    const char *xmlAt = nullptr;
    const QByteArray xml = xmlEncoding(p, end, &xmlAt);
    if (xmlAt)
        add(xmlAt, xml);
    walkMetas(p, end, true, [&](const char *&at) {
        QByteArray name;
        QByteArray value;
        bool gotPragma = false;
        const char *contentAt = nullptr;
        QByteArray contentLabel;
        const char *charsetAt = nullptr;
        QByteArray charsetLabel;
        const char *valueAt = nullptr;
        while (nextAttribute(at, end, &name, &value, &valueAt)) {
            if (name == "http-equiv") {
                gotPragma = gotPragma || value == "content-type";
            } else if (name == "content" && !contentAt) {
                int offset = 0;
                contentLabel = charsetInContent(value, &offset);
                if (!contentLabel.isEmpty())
                    contentAt = valueAt + offset;
            } else if (name == "charset" && !charsetAt) {
                charsetLabel = value;
                charsetAt = valueAt;
            }
        }
        if (charsetAt)
            add(charsetAt, charsetLabel);
        if (contentAt && gotPragma)
            add(contentAt, contentLabel);
        return false;
    });
    return spans;
}

QByteArray withUtf8Declaration(const char *data, qsizetype size, qsizetype *limit)
{
    const QVector<LabelSpan> spans = declarationSpans(data, size);
    QByteArray head;
    qsizetype from = 0;
    for (const LabelSpan &span : spans) {
        head.append(data + from, int(span.at - from));
        // In the label's own case: "gb2312" becomes "utf-8", "GB2312" "UTF-8".
        bool upper = false;
        for (qsizetype i = 0; i < span.size; ++i)
            upper = upper || (data[span.at + i] >= 'A' && data[span.at + i] <= 'Z');
        head.append(upper ? "UTF-8" : "utf-8");
        from = span.at + span.size;
    }
    *limit = from;
    return head;
}

namespace {

bool startsWithNoCase(const char *data, qsizetype size, qsizetype at, const char *word)
{
    const qsizetype length = qsizetype(std::strlen(word));
    if (size - at < length)
        return false;
    for (qsizetype i = 0; i < length; ++i) {
        char c = data[at + i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != word[i])
            return false;
    }
    return true;
}

// Whether the tag name at (after "<") is name, ended by a space, "/" or ">".
bool tagNamed(const char *data, qsizetype size, qsizetype at, const char *name)
{
    if (!startsWithNoCase(data, size, at, name))
        return false;
    const qsizetype end = at + qsizetype(std::strlen(name));
    return end < size
           && (data[end] == '>' || data[end] == '/' || data[end] == ' ' || data[end] == '\t'
               || data[end] == '\n' || data[end] == '\r' || data[end] == '\f');
}

} // namespace

qsizetype utf8DeclarationPlace(const char *data, qsizetype size)
{
    // Within the part a prescan reads: a <head> further on is none a browser finds first.
    const qsizetype scan = qMin<qsizetype>(size, 64 * 1024);
    for (qsizetype at = 0; at + 1 < scan; ++at) {
        if (data[at] != '<')
            continue;
        if (tagNamed(data, scan, at + 1, "body"))
            break;
        if (tagNamed(data, scan, at + 1, "head")) {
            const void *end = std::memchr(data + at, '>', size_t(scan - at));
            if (end)
                return static_cast<const char *>(end) - data + 1;
            break;
        }
    }
    qsizetype at = 0;
    for (;;) {
        while (at < size
               && (data[at] == ' ' || data[at] == '\t' || data[at] == '\n' || data[at] == '\r'
                   || data[at] == '\f'))
            ++at;
        const char *close = nullptr;
        if (startsWithNoCase(data, size, at, "<!--"))
            close = "-->";
        else if (startsWithNoCase(data, size, at, "<!doctype")
                 || startsWithNoCase(data, size, at, "<?"))
            close = ">";
        if (!close)
            return at;
        const QByteArray rest
            = QByteArray::fromRawData(data + at, int(qMin<qsizetype>(size - at, INT_MAX)));
        const int found = rest.indexOf(close, 2);
        if (found < 0)
            return at;
        at += found + qsizetype(std::strlen(close));
    }
}

namespace {

// decide() from what it asks of a page: head, its first bytes (at least the prescan's);
// ascii, whether the page is all ASCII; valid(), whether it is valid UTF-8 (asked only when
// needed: the check costs a pass); sample, the page from its first non-ASCII byte on.
template<typename Valid>
Decision decideFrom(const char *head, qsizetype headSize, bool ascii, const Valid &valid,
                    const char *sample, qsizetype sampleSize)
{
    const auto starts = [&](const char *mark, qsizetype length) {
        return headSize >= length && std::memcmp(head, mark, size_t(length)) == 0;
    };
    if (starts("\xEF\xBB\xBF", 3))
        return valid() ? utf8(Source::ByteOrderMark, 3) : undecided(inconsistent(), "UTF-8");
    if (starts("\xFF\xFE", 2))
        return legacy(*entryForLabel("utf-16le"), Source::ByteOrderMark, 2);
    if (starts("\xFE\xFF", 2))
        return legacy(*entryForLabel("utf-16be"), Source::ByteOrderMark, 2);
    if (starts("\x84\x31\x95\x33", 4))
        return legacy(*entryForLabel("gb18030"), Source::ByteOrderMark, 4);

    // Most pages are UTF-8 with Chinese text, found within the first bytes.
    const bool isValid = ascii || valid();
    if (isValid && !ascii)
        return utf8(Source::Content);

    const QByteArray label = declaredLabel(head, headSize);
    if (!label.isEmpty()) {
        const Entry *entry = entryForLabel(label);
        // The prescan only returns labels it knows.
        Q_ASSERT(entry);
        if (!entry->codec)
            return undecided(QStringLiteral("不支持%1编码，未修改").arg(QLatin1String(entry->name)),
                             QLatin1String(entry->name));
        // Bytes a page could declare UTF-16 in are not UTF-16.
        if (std::strncmp(entry->name, "UTF-", 4) == 0)
            return isValid ? utf8(Source::Declaration) : undecided(inconsistent(), "UTF-8");
        return legacy(*entry, Source::Declaration);
    }
    if (isValid)
        return utf8(Source::Default);
    if (const Entry *entry = detect(sample, sampleSize))
        return legacy(*entry, Source::Detector);
    return undecided(unrecognised());
}

} // namespace

Decision decide(const char *data, qsizetype size)
{
    const qsizetype skip = firstNonAscii(data, size);
    return decideFrom(
        data, size, skip == size, [&] { return Replace::isValidUtf8(data, size); }, data + skip,
        size - skip);
}

void Decider::add(const char *data, qsizetype size)
{
    if (head.size() < kPrescanBytes)
        head.append(data, int(qMin(size, kPrescanBytes - head.size())));
    const qsizetype skip = ascii ? firstNonAscii(data, size) : 0;
    if (skip < size)
        ascii = false;
    if (!ascii && sample.size() < kDetectorBytes)
        sample.append(data + skip, int(qMin(size - skip, kDetectorBytes - sample.size())));
    if (!valid)
        return;
    if (!cut.isEmpty()) {
        // The character cut short at the last piece's end, completed from this one.
        const int wanted = utf8Length(uchar(cut.at(0)));
        const int n = int(qMin<qsizetype>(wanted - cut.size(), size));
        cut.append(data, n);
        data += n;
        size -= n;
        if (cut.size() < wanted)
            return;
        valid = Replace::isValidUtf8(cut.constData(), cut.size());
        cut.clear();
    }
    const qsizetype whole = wholeCharacters(data, size);
    valid = valid && Replace::isValidUtf8(data, whole);
    cut = QByteArray(data + whole, int(size - whole));
}

Decision Decider::decision(bool complete) const
{
    return decideFrom(
        head.constData(), head.size(), ascii,
        [this, complete] { return valid && (cut.isEmpty() || !complete); }, sample.constData(),
        sample.size());
}

struct Decoder::Private
{
    explicit Private(Decision &decision)
        : decision(decision)
    {}

    Decision &decision;
    QString failed;
    bool gb18030 = false;
    bool first = true;
    bool euroTwoBytes = false;
    QByteArray cut; // GB18030: a character the last piece cut short
    QTextCodec::ConverterState in{QTextCodec::IgnoreHeader};
    QTextCodec::ConverterState out{QTextCodec::IgnoreHeader};
    QByteArray pending; // bytes decoded but not yet given back by the encoder
    QString carry;      // the first half of a surrogate pair the slice ended in

    bool refuse(QString *reason, const QString &why)
    {
        *reason = why;
        return false;
    }
    bool addGb18030(const char *data, qsizetype size, bool last, QByteArray *utf8, QString *reason);
};

Decoder::Decoder(Decision &decision)
    : d(new Private(decision))
{
    Q_ASSERT(decision.kind == Kind::Legacy && decision.codec);
    // A detector's guess that does not hold is no charset at all.
    d->failed = decision.source == Source::Detector ? unrecognised() : inconsistent();
    d->gb18030 = decision.name == QLatin1String("GB18030");
    if (d->gb18030)
        decision.euroByte = false;
}

Decoder::~Decoder() = default;

bool Decoder::Private::addGb18030(const char *data, qsizetype size, bool last, QByteArray *utf8,
                                  QString *reason)
{
    // Most legacy pages: straight to UTF-8 with the codec's table.
    QTextCodec *const codec = decision.codec;
    const qsizetype before = utf8->size();
    const bool nul = std::memchr(data, '\0', size_t(size)) != nullptr;
    qsizetype consumed = 0;
    if (!cut.isEmpty()) {
        // The cut character, completed from this piece (four bytes at most).
        const qsizetype n = qMin<qsizetype>(4, size);
        QByteArray joint = cut + QByteArray::fromRawData(data, int(n));
        qsizetype used = 0;
        if (!Gb18030::toUtf8(codec, joint.constData(), joint.size(), utf8, &decision.euroByte,
                             &euroTwoBytes, last && n == size ? nullptr : &used))
            return refuse(reason, failed);
        if (last && n == size)
            used = joint.size();
        if (used < cut.size()) { // still cut: the piece was shorter than the character
            cut = joint.mid(int(used));
            return true;
        }
        data += used - cut.size();
        size -= used - cut.size();
        cut.clear();
    }
    if (!Gb18030::toUtf8(codec, data, size, utf8, &decision.euroByte, &euroTwoBytes,
                         last ? nullptr : &consumed))
        return refuse(reason, failed);
    if (!last)
        cut = QByteArray(data + consumed, int(size - consumed));
    if (first && utf8->size() > before) {
        first = false;
        if (utf8->mid(int(before), 3).startsWith("\xEF\xBB\xBF")) // a second mark
            return refuse(reason, failed);
    }
    if (nul)
        return refuse(reason, QStringLiteral("含有NUL字节"));
    return true;
}

bool Decoder::add(const char *data, qsizetype size, bool last, QByteArray *utf8, QString *reason)
{
    if (d->gb18030)
        return d->addGb18030(data, size, last, utf8, reason);
    QTextCodec *const codec = d->decision.codec;
    for (qsizetype from = 0; from < size; from += kSlice) {
        const qsizetype n = qMin(kSlice, size - from);
        QString text = d->carry + codec->toUnicode(data + from, int(n), &d->in);
        d->carry.clear();
        const bool end = last && from + n == size;
        if (!end && !text.isEmpty() && text.at(text.size() - 1).isHighSurrogate()) {
            d->carry = text.back();
            text.chop(1);
        }
        // Decoding and encoding again must give back exactly the document's bytes.
        d->pending.append(data + from, int(n));
        const QByteArray back = codec->fromUnicode(text.constData(), text.size(), &d->out);
        if (d->in.invalidChars != 0 || d->out.invalidChars != 0 || back.size() > d->pending.size()
            || std::memcmp(back.constData(), d->pending.constData(), size_t(back.size())) != 0
            || !Replace::isWellFormed(text))
            return d->refuse(reason, d->failed);
        d->pending.remove(0, back.size());
        if (text.contains(QChar(0)))
            return d->refuse(reason, QStringLiteral("含有NUL字节"));
        // A second mark would read as the UTF-8 one that line-end handling drops.
        if (d->first && text.startsWith(QChar(QChar::ByteOrderMark)))
            return d->refuse(reason, d->failed);
        // A piece too short for a character leaves the page's first character to the next.
        d->first = d->first && text.isEmpty();
        const QByteArray piece = text.toUtf8();
        if (piece.size() > std::numeric_limits<int>::max() - 64 - utf8->size())
            throw std::bad_alloc(); // too large to hold in memory as UTF-8
        utf8->append(piece);
    }
    if (last && (!d->pending.isEmpty() || d->in.remainingChars != 0))
        return d->refuse(reason, d->failed);
    return true;
}

bool toUtf8(Decision &decision, const char *data, qsizetype size, QByteArray *utf8, QString *reason)
{
    const char *const begin = data + decision.bomSize;
    const qsizetype length = size - decision.bomSize;
    // resize(0) keeps the room reserved for an earlier document; clear() would free it.
    utf8->resize(0);
    utf8->reserve(
        int(qMin<qsizetype>(length + length / 2 + 4, std::numeric_limits<int>::max() - 64)));
    return Decoder(decision).add(begin, length, true, utf8, reason);
}

struct EncodingSink::Private
{
    Replace::Sink &next;
    QTextCodec *codec;
    QString name;
    QByteArray bom = QByteArray();
    bool verify = true;
    bool direct = false; // GB18030 without QString
    QByteArray encoded;
    QTextCodec::ConverterState encoding{QTextCodec::IgnoreHeader};
    QTextCodec::ConverterState back{QTextCodec::IgnoreHeader};
    char held[4] = {};
    int heldSize = 0;
    bool started = false;
    bool euroByte = false;
};

namespace {

// The refusal for text that codec cannot carry, naming the first character it lacks so the
// user knows what to change in the replacement.
QString unencodable(QTextCodec *codec, const QString &charset, const QString &text)
{
    for (int i = 0; i < text.size(); ++i) {
        const int length = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QString one = text.mid(i, length);
        QTextCodec::ConverterState out(QTextCodec::IgnoreHeader);
        const QByteArray bytes = codec->fromUnicode(one.constData(), one.size(), &out);
        QTextCodec::ConverterState back(QTextCodec::IgnoreHeader);
        if (out.invalidChars != 0
            || codec->toUnicode(bytes.constData(), bytes.size(), &back) != one)
            return QStringLiteral("替换内容中的「%1」无法用 %2 表示").arg(one, charset);
        i += length - 1;
    }
    return QStringLiteral("替换内容含 %1 无法表示的字符").arg(charset);
}

} // namespace

EncodingSink::EncodingSink(const Decision &decision, Replace::Sink &next)
    : d(new Private{next, decision.codec, decision.name, {}, true, false, {}})
{
    Q_ASSERT(decision.kind == Kind::Legacy && decision.codec);
    if (decision.keepBom) {
        const QChar mark(QChar::ByteOrderMark);
        QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
        d->bom = d->codec->fromUnicode(&mark, 1, &state);
    }
    d->direct = d->name == QLatin1String("GB18030");
    d->euroByte = decision.euroByte;
    if (d->direct)
        d->encoded.reserve(int(2 * kSlice)); // a slice at its largest, kept from slice to slice
    // These carry every character there is (tested): nothing to check by decoding back.
    d->verify = d->name != QLatin1String("GB18030") && !d->name.startsWith(QLatin1String("UTF-"));
}

EncodingSink::~EncodingSink()
{
    delete d;
}

void EncodingSink::setEuroByte(bool euroByte)
{
    d->euroByte = euroByte;
}

bool EncodingSink::pass(const char *data, qsizetype size)
{
    if (!d->started) {
        d->started = true;
        if (!d->bom.isEmpty() && !d->next.take(d->bom.constData(), d->bom.size()))
            return false;
    }
    return size == 0 || d->next.take(data, size);
}

bool EncodingSink::encode(const char *data, qsizetype size)
{
    while (size > 0) {
        const qsizetype n = size <= kSlice ? size : wholeCharacters(data, kSlice);
        if (d->direct) {
            d->encoded.resize(0); // keeps its room
            if (!Gb18030::fromUtf8(d->codec, data, n, &d->encoded, d->euroByte)) {
                failure = QStringLiteral("替换内容含 %1 无法表示的字符").arg(d->name);
                return false;
            }
            if (!pass(d->encoded.constData(), d->encoded.size()))
                return false;
            data += n;
            size -= n;
            continue;
        }
        // UTF-8 (MIB 106), not QString::fromUtf8, which drops a U+FEFF that starts the piece
        // as a mark.
        QTextCodec::ConverterState keep(QTextCodec::IgnoreHeader);
        const QString text = QTextCodec::codecForMib(106)->toUnicode(data, int(n), &keep);
        const QByteArray bytes = d->codec->fromUnicode(text.constData(), text.size(), &d->encoding);
        bool carried = d->encoding.invalidChars == 0;
        // Encoders put "?" or a look-alike for what they lack; only what decodes back was
        // carried.
        if (carried && d->verify) {
            carried = d->codec->toUnicode(bytes.constData(), bytes.size(), &d->back) == text
                      && d->back.remainingChars == 0;
        }
        if (!carried) {
            failure = unencodable(d->codec, d->name, text);
            return false;
        }
        if (!pass(bytes.constData(), bytes.size()))
            return false;
        data += n;
        size -= n;
    }
    return true;
}

bool EncodingSink::take(const char *data, qsizetype size)
{
    if (!failure.isEmpty())
        return false;
    if (d->heldSize > 0) {
        const int wanted = utf8Length(uchar(d->held[0]));
        const int n = int(qMin<qsizetype>(wanted - d->heldSize, size));
        std::memcpy(d->held + d->heldSize, data, size_t(n));
        d->heldSize += n;
        data += n;
        size -= n;
        if (d->heldSize < wanted)
            return true;
        d->heldSize = 0;
        if (!encode(d->held, wanted))
            return false;
    }
    const qsizetype whole = wholeCharacters(data, size);
    if (!encode(data, whole))
        return false;
    d->heldSize = int(size - whole);
    std::memcpy(d->held, data + whole, size_t(d->heldSize));
    return true;
}

bool EncodingSink::finish()
{
    if (!failure.isEmpty())
        return false;
    if (d->heldSize > 0) {
        // The engine only gives whole characters: a cut one would be lost text.
        failure = QStringLiteral("替换结果不完整，未修改");
        return false;
    }
    return pass(nullptr, 0);
}

} // namespace Charset
