// Line and character differences of one document through Debian's dtl.
#include "report/diff.h"

#include "text/charset.h"

#include <QTextCodec>

#include <dtl/dtl.hpp>

#include <string>
#include <vector>

namespace {

// Past this a line is cut after its tag ends; past the second, a changed line is marked whole.
const int kLongLine = 2000;
const int kMaxCharDiff = 20000;
// Unchanged runs this short between two changes belong to the change, so a replaced word
// shows as one span rather than a scatter of letters.
const int kJoinGap = 2;

struct Unit
{
    int number;
    QString text;
};

QString decode(const QByteArray &bytes, const QString &charset)
{
    // The codec the run itself used (EUC-KR pages are read as windows-949); a UTF-8 page is
    // written in the locale's encoding, named as Qt names it.
    QTextCodec *codec = Charset::codecForCharset(charset);
    if (!codec)
        codec = QTextCodec::codecForName(charset.toLatin1());
    if (!codec)
        codec = QTextCodec::codecForName("UTF-8");
    // Drops a byte-order mark: the notes tell of it, lines should not.
    return codec->toUnicode(bytes);
}

std::vector<Unit> units(const QString &text)
{
    std::vector<Unit> result;
    const QVector<QStringRef> lines = text.splitRef(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        QStringRef line = lines.at(i);
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        // The text after a final line end is no line of its own.
        if (i == lines.size() - 1 && line.isEmpty() && i > 0)
            break;
        if (line.size() <= kLongLine) {
            result.push_back(Unit{i + 1, line.toString()});
            continue;
        }
        int from = 0;
        while (from < line.size()) {
            int end = line.indexOf(QLatin1Char('>'), from + 1);
            end = end < 0 ? line.size() : end + 1;
            result.push_back(Unit{i + 1, line.mid(from, end - from).toString()});
            from = end;
        }
    }
    return result;
}

void addSpan(QVector<DiffSpan> &spans, int at)
{
    if (!spans.isEmpty() && spans.last().start + spans.last().length == at)
        ++spans.last().length;
    else
        spans.append(DiffSpan{at, 1});
}

// Marks the characters that differ between a removed line and the added line it became.
void markChanges(DiffLine &removed, DiffLine &added)
{
    const std::u16string a(reinterpret_cast<const char16_t *>(removed.text.utf16()),
                           size_t(removed.text.size()));
    const std::u16string b(reinterpret_cast<const char16_t *>(added.text.utf16()),
                           size_t(added.text.size()));
    if (a.size() + b.size() > size_t(kMaxCharDiff)) {
        removed.spans = {DiffSpan{0, removed.text.size()}};
        added.spans = {DiffSpan{0, added.text.size()}};
        return;
    }
    dtl::Diff<char16_t, std::u16string> diff(a, b);
    diff.onHuge();
    diff.compose();
    const auto sequence = diff.getSes().getSequence();
    // Runs of one kind, so short common runs between changes can join them.
    struct Run
    {
        int type;
        long long beforeStart, afterStart, length;
    };
    std::vector<Run> runs;
    for (const auto &element : sequence) {
        const auto &info = element.second;
        if (!runs.empty() && runs.back().type == info.type) {
            ++runs.back().length;
            continue;
        }
        runs.push_back(Run{info.type, info.beforeIdx - 1, info.afterIdx - 1, 1});
    }
    for (size_t i = 0; i < runs.size(); ++i) {
        const Run &run = runs[i];
        const bool joined
            = run.type == dtl::SES_COMMON && run.length <= kJoinGap && i > 0 && i + 1 < runs.size();
        if (run.type == dtl::SES_DELETE || joined)
            for (long long k = 0; k < run.length; ++k)
                addSpan(removed.spans, int(run.beforeStart + k));
        if (run.type == dtl::SES_ADD || joined)
            for (long long k = 0; k < run.length; ++k)
                addSpan(added.spans, int(run.afterStart + k));
    }
}

} // namespace

DocumentDiff diffDocument(const QByteArray &oldBytes, const QString &oldCharset,
                          const QByteArray &newBytes, const QString &newCharset, int context,
                          int maxHunks)
{
    DocumentDiff result;
    result.identical = oldBytes == newBytes;

    const bool oldBom = oldBytes.startsWith("\xEF\xBB\xBF");
    const bool newBom = newBytes.startsWith("\xEF\xBB\xBF");
    if (oldBom && !newBom)
        result.notes << QStringLiteral("开头的BOM（EF BB BF）将删除");
    else if (!oldBom && newBom)
        result.notes << QStringLiteral("开头将加上BOM（EF BB BF）");
    const int oldCrLf = oldBytes.count("\r\n");
    const int newCrLf = newBytes.count("\r\n");
    if (oldCrLf > newCrLf)
        result.notes << QStringLiteral("%1 处 CR LF 换行将改为 LF").arg(oldCrLf - newCrLf);
    else if (newCrLf > oldCrLf)
        result.notes << QStringLiteral("%1 处 LF 换行将改为 CR LF").arg(newCrLf - oldCrLf);
    if (QString::compare(oldCharset, newCharset, Qt::CaseInsensitive) != 0)
        result.notes << QStringLiteral("编码将由 %1 改为 %2").arg(oldCharset, newCharset);
    // Read from the bytes, as a browser's prescan reads them: said whether or not the diff
    // shows the line.
    if (Charset::declaredLabel(oldBytes.constData(), oldBytes.size()).isEmpty()
        && !Charset::declaredLabel(newBytes.constData(), newBytes.size()).isEmpty())
        result.notes << QStringLiteral("添加编码声明");
    if (result.identical)
        return result;

    const std::vector<Unit> before = units(decode(oldBytes, oldCharset));
    const std::vector<Unit> after = units(decode(newBytes, newCharset));
    std::vector<QString> a;
    std::vector<QString> b;
    a.reserve(before.size());
    b.reserve(after.size());
    for (const Unit &unit : before)
        a.push_back(unit.text);
    for (const Unit &unit : after)
        b.push_back(unit.text);
    dtl::Diff<QString> diff(a, b);
    diff.onHuge();
    diff.compose();
    const auto sequence = diff.getSes().getSequence();

    // Every element of the script as a line; hunks are the changed ones with their context.
    std::vector<DiffLine> lines;
    lines.reserve(sequence.size());
    for (const auto &element : sequence) {
        const auto &info = element.second;
        DiffLine line;
        if (info.type == dtl::SES_ADD) {
            const Unit &unit = after[size_t(info.afterIdx - 1)];
            line = DiffLine{DiffLine::Added, unit.number, unit.text, {}};
            ++result.addedLines;
        } else {
            const Unit &unit = before[size_t(info.beforeIdx - 1)];
            line = DiffLine{info.type == dtl::SES_DELETE ? DiffLine::Removed : DiffLine::Context,
                            unit.number,
                            unit.text,
                            {}};
            if (info.type == dtl::SES_DELETE)
                ++result.removedLines;
        }
        lines.push_back(std::move(line));
    }

    // Pairs the removed and added lines of each change block for their character spans.
    for (size_t i = 0; i < lines.size();) {
        if (lines[i].kind == DiffLine::Context) {
            ++i;
            continue;
        }
        size_t end = i;
        std::vector<size_t> removed;
        std::vector<size_t> added;
        for (; end < lines.size() && lines[end].kind != DiffLine::Context; ++end)
            (lines[end].kind == DiffLine::Removed ? removed : added).push_back(end);
        for (size_t k = 0; k < removed.size() || k < added.size(); ++k) {
            if (k < removed.size() && k < added.size())
                markChanges(lines[removed[k]], lines[added[k]]);
            else if (k < removed.size())
                lines[removed[k]].spans = {DiffSpan{0, lines[removed[k]].text.size()}};
            else
                lines[added[k]].spans = {DiffSpan{0, lines[added[k]].text.size()}};
        }
        i = end;
    }

    const long long count = static_cast<long long>(lines.size());
    long long i = 0;
    while (i < count) {
        if (lines[size_t(i)].kind == DiffLine::Context) {
            ++i;
            continue;
        }
        const long long first = qMax<long long>(0, i - context);
        long long last = i; // the last changed line of the hunk
        for (long long j = i + 1; j < count && j <= last + 2 * context + 1; ++j)
            if (lines[size_t(j)].kind != DiffLine::Context)
                last = j;
        const long long end = qMin(count, last + context + 1);
        if (result.hunks.size() < maxHunks) {
            QVector<DiffLine> hunk;
            hunk.reserve(int(end - first));
            for (long long j = first; j < end; ++j)
                hunk.append(lines[size_t(j)]);
            result.hunks.append(hunk);
        } else {
            ++result.hiddenHunks;
        }
        i = end;
    }
    return result;
}
