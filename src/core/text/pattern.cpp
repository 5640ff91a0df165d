// Pairs matched through PCRE2 (with its JIT) on the document's UTF-8: regular expressions,
// and exact text that ignores case or keeps to whole words, escaped into a pattern.
#include "text/pattern.h"

#include "text/utf8.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cctype>
#include <new>
#include <vector>

namespace Replace {

namespace {

// Bounds on one search, so a pattern that backtracks without end costs a page, not the run.
const uint32_t kMatchLimit = 10000000;
const uint32_t kDepthLimit = 1000000;
const size_t kJitStackStart = 32 * 1024;
const size_t kJitStackMost = 4 * 1024 * 1024;

// A letter or digit that whole words do not run into. Chinese and Japanese text has no spaces
// between words, so a Han or kana character never cuts a word.
const char kWordChar[] = "(?![\\p{Han}\\p{Hiragana}\\p{Katakana}])[\\p{L}\\p{N}_]";

// Not between two word characters: the start and the end of a whole-word match.
QByteArray wordBoundary()
{
    return QByteArray("(?:(?<!") + kWordChar + ")|(?!" + kWordChar + "))";
}

QByteArray escapedLiteral(const QByteArray &text)
{
    QByteArray out;
    out.reserve(text.size() * 2);
    for (const char c : text) {
        const uchar u = uchar(c);
        // A backslash before any ASCII character that is not a letter or digit makes it literal.
        if (u < 0x80
            && !((u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z')))
            out += '\\';
        out += c;
    }
    return out;
}

// The verbs such as (*UCP) or (*CRLF) that are only allowed at the very start of a pattern.
int leadingVerbs(const QByteArray &pattern)
{
    int at = 0;
    while (pattern.mid(at, 2) == "(*") {
        int end = at + 2;
        while (end < pattern.size()
               && (std::isupper(uchar(pattern.at(end))) || std::isdigit(uchar(pattern.at(end)))
                   || pattern.at(end) == '_' || pattern.at(end) == '='))
            ++end;
        if (end >= pattern.size() || pattern.at(end) != ')')
            break;
        at = end + 1;
    }
    return at;
}

QString pcreMessage(int code)
{
    PCRE2_UCHAR buffer[256];
    if (pcre2_get_error_message(code, buffer, sizeof buffer) < 0)
        return QStringLiteral("错误 %1").arg(code);
    return QString::fromUtf8(reinterpret_cast<const char *>(buffer));
}

struct Piece
{
    QByteArray text; // copied as it is
    int group = -1;  // else a captured group
};

} // namespace

struct Pattern::Private
{
    pcre2_code *code = nullptr;
    pcre2_match_context *context = nullptr;
    pcre2_jit_stack *stack = nullptr;
    pcre2_match_data *match = nullptr;
    std::vector<Piece> pieces;
    bool carried = true;

    ~Private()
    {
        pcre2_match_data_free(match);
        pcre2_match_context_free(context);
        pcre2_jit_stack_free(stack);
        pcre2_code_free(code);
    }

    // A regular expression's replacement: $1…$99, ${name} or ${12}, $$ and the escapes
    // \n \t \r \\; anything else is itself.
    bool parseReplacement(const QByteArray &with, QString *error)
    {
        uint32_t groups = 0;
        pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &groups);
        QByteArray text;
        auto flush = [&] {
            if (!text.isEmpty())
                pieces.push_back(Piece{text, -1});
            text.clear();
        };
        for (int i = 0; i < with.size(); ++i) {
            const char c = with.at(i);
            const char next = i + 1 < with.size() ? with.at(i + 1) : '\0';
            if (c == '\\') {
                const char *escape = next == 'n'    ? "\n"
                                     : next == 't'  ? "\t"
                                     : next == 'r'  ? "\r"
                                     : next == '\\' ? "\\"
                                                    : nullptr;
                if (escape) {
                    text += escape;
                    ++i;
                } else {
                    text += c;
                }
                continue;
            }
            if (c != '$' || i + 1 == with.size()) {
                text += c;
                continue;
            }
            if (next == '$') {
                text += '$';
                ++i;
                continue;
            }
            int group = -1;
            QByteArray name;
            int end = i + 1;
            if (std::isdigit(uchar(next))) {
                // Two digits where the pattern has that many groups, else one: "$10" with one
                // group is group 1 and a zero.
                group = next - '0';
                end = i + 2;
                if (end < with.size() && std::isdigit(uchar(with.at(end)))) {
                    const int two = group * 10 + (with.at(end) - '0');
                    if (uint32_t(two) <= groups) {
                        group = two;
                        ++end;
                    }
                }
            } else if (next == '{') {
                const int close = with.indexOf('}', i + 2);
                if (close < 0) {
                    *error = QStringLiteral("替换内容中的“${”没有闭合的“}”（“$”本身请写作$$）");
                    return false;
                }
                name = with.mid(i + 2, close - i - 2);
                end = close + 1;
                bool number = false;
                group = name.toInt(&number);
                if (!number) {
                    group = pcre2_substring_number_from_name(
                        code, reinterpret_cast<PCRE2_SPTR>(name.constData()));
                    if (group < 0) {
                        *error = QStringLiteral("替换内容中的${%1}没有对应的命名分组")
                                     .arg(QString::fromUtf8(name));
                        return false;
                    }
                }
            } else {
                text += c;
                continue;
            }
            if (group < 0 || uint32_t(group) > groups) {
                *error = QStringLiteral(
                             "替换内容引用了第%1组，但表达式只有%2个分组（“$”本身请写作$$）")
                             .arg(group)
                             .arg(groups);
                return false;
            }
            flush();
            pieces.push_back(Piece{QByteArray(), group});
            i = end - 1;
        }
        flush();
        return true;
    }

    bool giveReplacement(const char *data, const PCRE2_SIZE *ovector, int captured, Sink &out) const
    {
        for (const Piece &piece : pieces) {
            if (piece.group < 0) {
                if (!out.take(piece.text.constData(), piece.text.size()))
                    return false;
            } else if (piece.group < captured) {
                const PCRE2_SIZE from = ovector[2 * piece.group];
                const PCRE2_SIZE to = ovector[2 * piece.group + 1];
                // A group that took no part in the match gives nothing.
                if (from != PCRE2_UNSET && to > from
                    && !out.take(data + from, qsizetype(to - from)))
                    return false;
            }
        }
        return true;
    }
};

Pattern::Pattern()
    : d(new Private)
{}

Pattern::~Pattern() = default;

std::unique_ptr<Pattern> Pattern::compile(const QString &keyword, const QString &replacement,
                                          quint8 flags, QString *error, int *offset)
{
    const QByteArray key = keyword.toUtf8();
    const bool regex = flags & PairFlag::Regex;
    QByteArray source = regex ? key : escapedLiteral(key);
    uint32_t options = PCRE2_UTF | PCRE2_NEVER_BACKSLASH_C;
    if (regex)
        options |= PCRE2_MULTILINE; // ^ and $ at every line, . stops at a line break
    if (flags & PairFlag::IgnoreCase)
        options |= PCRE2_CASELESS; // in UTF mode: Unicode simple case folding
    pcre2_compile_context *compileContext = pcre2_compile_context_create(nullptr);
    pcre2_set_newline(compileContext, PCRE2_NEWLINE_LF);
    struct ContextFree
    {
        pcre2_compile_context *context;
        ~ContextFree() { pcre2_compile_context_free(context); }
    } contextFree{compileContext};

    auto build = [&](const QByteArray &text, int *code, PCRE2_SIZE *at) {
        return pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text.constData()), size_t(text.size()),
                             options, code, at, compileContext);
    };
    int code = 0;
    PCRE2_SIZE at = 0;
    // The expression alone first, so its message and offset are its own.
    pcre2_code *compiled = build(source, &code, &at);
    if (compiled && (flags & PairFlag::WholeWord)) {
        pcre2_code_free(compiled);
        const int verbs = leadingVerbs(source);
        const QByteArray head = source.left(verbs) + wordBoundary() + "(?:" + source.mid(verbs);
        const QByteArray tail = "\\E)" + wordBoundary(); // \E closes an open \Q
        compiled = build(head + tail, &code, &at);
        if (!compiled) // a comment of (?x) that runs to the end: close it first
            compiled = build(head + "\n" + tail, &code, &at);
        at = 0;
    }
    if (!compiled) {
        *error = pcreMessage(code);
        *offset = QString::fromUtf8(source.constData(), int(qMin<PCRE2_SIZE>(at, source.size())))
                      .size();
        return nullptr;
    }

    std::unique_ptr<Pattern> pattern(new Pattern);
    Private *d = pattern->d.get();
    d->code = compiled;
    const QByteArray with = replacement.toUtf8();
    d->carried = isWellFormed(replacement);
    if (regex) {
        if (!d->parseReplacement(with, error)) {
            *offset = -1;
            return nullptr;
        }
    } else if (!with.isEmpty()) {
        d->pieces.push_back(Piece{with, -1});
    }
    // Without the JIT (a system that forbids it) the interpreter does the same, more slowly.
    pcre2_jit_compile(compiled, PCRE2_JIT_COMPLETE);
    d->context = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(d->context, kMatchLimit);
    pcre2_set_depth_limit(d->context, kDepthLimit);
    d->stack = pcre2_jit_stack_create(kJitStackStart, kJitStackMost, nullptr);
    if (d->stack)
        pcre2_jit_stack_assign(d->context, nullptr, d->stack);
    d->match = pcre2_match_data_create_from_pattern(compiled, nullptr);
    if (!d->context || !d->match)
        throw std::bad_alloc();
    return pattern;
}

Pattern::Result Pattern::replace(const char *data, qsizetype size, Sink &out, qint64 *matches)
{
    const auto subject = reinterpret_cast<PCRE2_SPTR>(data);
    const PCRE2_SIZE length = PCRE2_SIZE(size);
    PCRE2_SIZE start = 0;
    PCRE2_SIZE copied = 0;
    uint32_t retry = 0; // after an empty match: a longer one at the same place, or move on
    bool found = false;
    for (;;) {
        const int rc = pcre2_match(d->code, subject, length, start, retry | PCRE2_NO_UTF_CHECK,
                                   d->match, d->context);
        if (rc == PCRE2_ERROR_NOMATCH) {
            if (!retry || start >= length)
                break;
            // One character on, as Perl does: an empty match never repeats in place.
            ++start;
            while (start < length && (uchar(data[start]) & 0xC0) == 0x80)
                ++start;
            retry = 0;
            continue;
        }
        if (rc < 0)
            return Result::Limit; // the limits, or memory: nothing is half done
        const PCRE2_SIZE *ovector = pcre2_get_ovector_pointer(d->match);
        const PCRE2_SIZE from = ovector[0];
        // \K in a lookahead can put the end before the start; such a match replaces nothing.
        const PCRE2_SIZE to = qMax(ovector[0], ovector[1]);
        if ((from > copied && !out.take(data + copied, qsizetype(from - copied)))
            || !d->giveReplacement(data, ovector, rc, out))
            return Result::Refused;
        ++*matches;
        found = true;
        copied = to;
        start = to;
        if (from == to) {
            if (to >= length)
                break;
            retry = PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED;
        } else {
            retry = 0;
        }
    }
    if (!found)
        return Result::Unchanged;
    if (length > copied && !out.take(data + copied, qsizetype(length - copied)))
        return Result::Refused;
    return Result::Replaced;
}

bool Pattern::carried() const
{
    return d->carried;
}

QString checkPairs(const PairList &pairs, const PairFlags &flags, int *pair, QSet<QString> *passed,
                   const StopCheck &stop)
{
    for (int i = 0; i < pairs.size() && i < flags.size(); ++i) {
        if (stop && i % kStopEvery == 0 && stop())
            return QString();
        if (!(flags.at(i) & PairFlag::Matching) || pairs.at(i).first.isEmpty()
            || !isWellFormed(pairs.at(i).first))
            continue;
        // Only a regular expression's replacement can be wrong, and only through $ or \.
        const QString &with = pairs.at(i).second;
        const bool replacementMatters
            = (flags.at(i) & PairFlag::Regex) && with.contains(QLatin1Char('$'));
        const QString key = QString::number(flags.at(i)) + QLatin1Char('\0') + pairs.at(i).first
                            + (replacementMatters ? QLatin1Char('\0') + with : QString());
        if (passed && passed->contains(key))
            continue;
        QString error;
        int offset = -1;
        if (Pattern::compile(pairs.at(i).first, with, flags.at(i), &error, &offset)) {
            if (passed)
                passed->insert(key);
            continue;
        }
        if (pair)
            *pair = i;
        const QString number = QString::number(i + 1);
        if (offset < 0)
            return QStringLiteral("第 %1 对（%2）：%3").arg(number, pairs.at(i).first, error);
        return QStringLiteral("第 %1 对的正则表达式“%2”有误（偏移 %3）：%4")
            .arg(number, pairs.at(i).first, QString::number(offset), error);
    }
    return QString();
}

} // namespace Replace
