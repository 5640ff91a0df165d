// Pair lists and mode-2 matrices kept as files: reading and writing, with no widget involved.
#include "pairs/pairfile.h"

#include "base/errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextCodec>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace PairFile {

namespace {

// formatCsv writes these titles and parseCsv skips a first record equal to them cell for cell. If
// the wording changes, the header of files already written reads as a pair.
const QString kCsvHeaderKeyword = QStringLiteral("被替换关键字");
const QString kCsvHeaderReplacement = QStringLiteral("预替换内容");
const QString kCsvHeaderOptions = QStringLiteral("选项");
// Only written, by formatMatrix: parseMatrix starts at the second header cell and accepts anything
// in the first.
const QString kMatrixHeader = QStringLiteral("关键字");

// line counts from 1. The text goes in last, so a "%1" that it quotes from the file is not taken
// for a placeholder.
QString lineError(int line, const QString &text)
{
    return QStringLiteral("第%1行：%2").arg(line).arg(text);
}

// A strict decode: one undecodable character refuses the whole input. *text is overwritten even
// when the result is false.
bool decodeWith(QTextCodec *codec, const QByteArray &bytes, QString *text)
{
    // codecForName gives null when Qt has no codec of that name; this counts as a failed decode.
    if (!codec)
        return false;
    // remainingChars catches a character cut off at the end of the bytes, such as the odd last
    // byte of a UTF-16 file.
    QTextCodec::ConverterState state;
    *text = codec->toUnicode(bytes.constData(), bytes.size(), &state);
    // Not every codec counts what it could not decode; all of them put U+FFFD in its place.
    return state.invalidChars == 0 && state.remainingChars == 0
           && !text->contains(QChar::ReplacementCharacter);
}

// Checked by bytes (they come back the same): a U+FFFD that the file really holds is still
// UTF-8. A pair file is small, so the round trip costs nothing worth a faster check.
bool isUtf8(const QByteArray &bytes, QString *text)
{
    // The mark is stepped over here, so both the decoding and the comparison start behind it.
    const int bom = bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    // Only the one mark goes: QString::fromUtf8 would drop a U+FEFF that follows it too.
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    *text = QTextCodec::codecForMib(106)->toUnicode(bytes.constData() + bom, bytes.size() - bom,
                                                    &state);
    // A bad byte decodes to U+FFFD, which encodes as EF BF BD, so the result differs from the
    // input: a lone C4 comes back as three bytes. Sizes are compared first, which keeps memcmp
    // inside both arrays. Empty input passes as UTF-8.
    const QByteArray back = text->toUtf8();
    return back.size() == bytes.size() - bom
           && std::memcmp(back.constData(), bytes.constData() + bom, size_t(back.size())) == 0;
}

// Spreadsheets on Chinese Windows save CSV in GBK unless told otherwise, and "Unicode text" in
// UTF-16 with a byte-order mark; everything else is expected to be UTF-8.
bool decode(const QByteArray &bytes, QString *text, QString *error, bool unifyLineEnds = true)
{
    // isUtf8 drops UTF-8's mark, and a U+FEFF after it is the first keyword's: this program
    // writes such a list behind a mark. GB18030's mark (84 31 95 33) reads as U+FEFF, and a
    // UTF-16 file may carry one more behind the mark its codec drops.
    bool decoded;
    // Remembers which branch decoded the text, since a leading U+FEFF is removed below only when
    // it was not read as UTF-8.
    bool utf8 = false;
    // FF and FE never occur in UTF-8, so testing for these marks first cannot take a UTF-8 file
    // away from the next branch.
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        decoded = decodeWith(QTextCodec::codecForUtfText(bytes), bytes, text);
    } else if (isUtf8(bytes, text)) {
        // isUtf8 has already filled *text.
        decoded = utf8 = true;
    } else {
        // GB18030 contains GBK. It comes last because many UTF-8 byte sequences are also valid GBK
        // and would decode without an error into the wrong characters. It replaces what isUtf8
        // left in *text.
        decoded = decodeWith(QTextCodec::codecForName("GB18030"), bytes, text);
    }
    if (!decoded) {
        *error = QStringLiteral("文件既不是UTF-8编码也不是GBK编码，无法读取。");
        return false;
    }
    if (!utf8 && text->startsWith(QChar(0xFEFF)))
        text->remove(0, 1);
    const int nul = text->indexOf(QChar(0));
    if (nul >= 0) {
        *error = lineError(text->leftRef(nul).count(QLatin1Char('\n')) + 1,
                           QStringLiteral("含有NUL字符，这不是文本文件。"));
        return false;
    }
    // parseCsv and parseMatrix pass false: parseCsvRecords recognises all three line ends itself
    // and has to see those inside quotes unchanged.
    if (unifyLineEnds) {
        // CR LF has to go first. Replacing single CRs first would turn each CR LF into two LFs,
        // and the line numbers in parseText's errors would run ahead of the file.
        text->replace(QLatin1String("\r\n"), QLatin1String("\n"));
        text->replace(QLatin1Char('\r'), QLatin1Char('\n'));
    }
    return true;
}

bool readBytes(const QString &path, QByteArray *bytes, QString *error)
{
    QFile file(path);
    // Cleared so that a value left by an earlier call does not end up in the message if the open
    // fails without setting errno.
    errno = 0;
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("无法打开文件：%1").arg(fileErrorText(path, errno));
        return false;
    }
    *bytes = file.readAll();
    // readAll returns whatever it got before a failure, so only error() tells a partial read from
    // a complete one. An empty file is no error here.
    if (file.error() != QFileDevice::NoError) {
        *error = QStringLiteral("读取文件失败：%1").arg(systemErrorText(errno));
        return false;
    }
    return true;
}

bool writeBytes(const QString &path, const QByteArray &bytes, QString *error)
{
    // QSaveFile writes to a temporary file, and commit() puts it in place of the target. Returning
    // before that discards the temporary file and leaves the old one as it was.
    QSaveFile file(path);
    errno = 0;
    // The order matters: each step runs only if the one before succeeded, so a short write never
    // reaches commit().
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        *error = QStringLiteral("无法写入文件：%1").arg(fileErrorText(path, errno));
        return false;
    }
    return true;
}

// The inverse of splitTextLine: the result holds no raw tab or line break, so a pair stays on one
// line and its fields can be split at tabs.
QString escaped(const QString &field)
{
    QString out;
    out.reserve(field.size() + 8);
    for (const QChar c : field) {
        switch (c.unicode()) {
        // The backslash needs its own escape, or a keyword such as C:\new would read back with a
        // line break in place of \n. Going through the field once keeps the added backslashes from
        // being escaped again.
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Splits one line of the text format at its unescaped tabs, undoing the escapes.
bool splitTextLine(const QString &line, int number, QStringList *fields, QString *error)
{
    // On success at least one field is added, and a tab at the end of the line adds an empty last
    // one: "a", TAB, "b", TAB gives three fields.
    QString field;
    for (int i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (c == QLatin1Char('\t')) {
            *fields << field;
            field.clear();
            continue;
        }
        if (c != QLatin1Char('\\')) {
            field += c;
            continue;
        }
        // Moves on to the character after the backslash, so the loop does not see it again, and
        // stops before reading past the end of the line.
        if (++i == line.size()) {
            *error = lineError(number,
                               QStringLiteral("行末的反斜杠后缺少字符（反斜杠本身请写作\\\\）。"));
            return false;
        }
        switch (line.at(i).unicode()) {
        case '\\':
            field += QLatin1Char('\\');
            break;
        case 't':
            field += QLatin1Char('\t');
            break;
        case 'n':
            field += QLatin1Char('\n');
            break;
        case 'r':
            field += QLatin1Char('\r');
            break;
        // An unknown escape is refused rather than kept as typed, so an unescaped path such as
        // D:\docs is reported instead of guessed at.
        default:
            *error = lineError(number,
                               QStringLiteral("无法识别的转义“\\%1”（只能用\\t、\\n、\\r和\\\\，"
                                              "反斜杠本身请写作\\\\）。")
                                   .arg(line.at(i)));
            return false;
        }
    }
    *fields << field;
    return true;
}

// A spreadsheet's CSV: comma-separated, fields in double quotes may hold commas, quotes
// (doubled) and line breaks. Each record comes with the line it starts on.
struct Record
{
    int line;
    QStringList fields;
};

bool isFieldEnd(QChar c)
{
    return c == QLatin1Char(',') || c == QLatin1Char('\n') || c == QLatin1Char('\r');
}

// Line breaks inside quotes are kept as they are, so that a cell comes back exactly as it
// was written.
bool parseCsvRecords(const QString &text, QVector<Record> *records, QString *error)
{
    // Counts physical lines, so it moves on both at the end of a record and at line breaks inside
    // quotes.
    int line = 1;
    int i = 0;
    const int size = text.size();
    // A line end at the end of the text starts no further record. A comma there does start another
    // field: "a," gives "a" and an empty one.
    while (i < size) {
        Record record{line, {}};
        bool recordDone = false;
        while (!recordDone) {
            QString field;
            // A quote opens a quoted field only as its first character; in a"b it is ordinary
            // text.
            if (i < size && text.at(i) == QLatin1Char('"')) {
                // line goes on counting inside the quotes. An unclosed quote runs to the end of
                // the text, so the error names the line where it opened.
                const int quoteLine = line;
                ++i;
                while (true) {
                    if (i >= size) {
                        *error = lineError(quoteLine, QStringLiteral("引号没有闭合。"));
                        return false;
                    }
                    const QChar c = text.at(i++);
                    if (c == QLatin1Char('"')) {
                        // Two quotes stand for one and the field goes on: "a""b" gives a"b. A
                        // single quote closes the field.
                        if (i < size && text.at(i) == QLatin1Char('"')) {
                            field += c;
                            ++i;
                            continue;
                        }
                        break;
                    }
                    // i is already past c, so text.at(i) is the character after it. A CR followed
                    // by LF is left for the LF to count, which makes CR LF one line.
                    if (c == QLatin1Char('\n')
                        || (c == QLatin1Char('\r')
                            && (i >= size || text.at(i) != QLatin1Char('\n'))))
                        ++line;
                    field += c;
                }
                // Text between the closing quote and the next comma is kept, as spreadsheets do.
                while (i < size && !isFieldEnd(text.at(i)))
                    field += text.at(i++);
            } else {
                while (i < size && !isFieldEnd(text.at(i)))
                    field += text.at(i++);
            }
            record.fields << field;
            if (i < size && text.at(i) == QLatin1Char(',')) {
                ++i;
            } else {
                // The record ends here, either at a line break or at the end of the text, where
                // there is nothing to consume. CR LF is taken as one break; otherwise its LF would
                // count as a line of its own.
                if (i < size) {
                    if (text.at(i) == QLatin1Char('\r') && i + 1 < size
                        && text.at(i + 1) == QLatin1Char('\n'))
                        ++i;
                    ++i;
                    ++line;
                }
                recordDone = true;
            }
        }
        // A row of empty cells is a blank line to a spreadsheet.
        const bool blank = std::all_of(record.fields.cbegin(), record.fields.cend(),
                                       [](const QString &field) { return field.isEmpty(); });
        if (!blank)
            records->append(record);
    }
    return true;
}

// Spreadsheets pad short rows with empty cells up to the widest row.
void dropEmptyTail(QStringList *fields, int keep)
{
    // The first keep cells stay even when empty, because there an empty cell has a meaning: with
    // keep 2, the cells "a", "", "" become "a", "", a keyword whose replacement is empty.
    while (fields->size() > keep && fields->last().isEmpty())
        fields->removeLast();
}

QString csvField(const QString &field)
{
    static const QString special = QStringLiteral(",\"\n\r");
    // Outer spaces are quoted as well, although parseCsvRecords would keep them without quotes.
    bool quote = field.startsWith(QLatin1Char(' ')) || field.endsWith(QLatin1Char(' '));
    for (const QChar c : field)
        quote = quote || special.contains(c);
    if (!quote)
        return field;
    // Works on a copy, since replace() changes the string it is called on.
    return QLatin1Char('"') + QString(field).replace(QLatin1Char('"'), QLatin1String("\"\""))
           + QLatin1Char('"');
}

QByteArray csvBytes(const QVector<QStringList> &rows)
{
    QString text;
    for (const QStringList &row : rows) {
        QStringList fields;
        for (const QString &field : row)
            fields << csvField(field);
        // The last row ends in CR LF too, which parseCsvRecords does not take for another record.
        text += fields.join(QLatin1Char(',')) + QLatin1String("\r\n");
    }
    // The byte-order mark tells spreadsheets on Windows that this is UTF-8, not GBK.
    return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
}

QString badFlags(int line, const QString &text)
{
    return lineError(line,
                     QStringLiteral("第三列“%1”无法识别（只能是字母r、i、w的组合：正则表达式、"
                                    "不区分大小写、全字匹配；或写“-”表示精确匹配；可再加一个"
                                    "替换范围字母：t 仅网页文字、a 仅属性值、d 整个文档）。")
                         .arg(text));
}

// Tells whether a third column is needed at all; false for an empty list.
bool ownFlags(const PairFlags &flags)
{
    return std::any_of(flags.cbegin(), flags.cend(),
                       [](quint8 f) { return (f & (PairFlag::Own | PairFlag::OwnScope)) != 0; });
}

// Unlike the helpers above, true means failure here: *error is set and the caller has to stop.
bool noPairs(const PairList &pairs, QString *error)
{
    if (!pairs.isEmpty())
        return false;
    *error = QStringLiteral("文件中没有任何关键字。");
    return true;
}

} // namespace

bool isCsvPath(const QString &path)
{
    // Only the name decides, for reading and writing alike; the content is not looked at.
    return path.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive);
}

QString flagsText(quint8 flags)
{
    QString text;
    if (flags & PairFlag::Own) {
        if (flags & PairFlag::Regex)
            text += QLatin1Char('r');
        if (flags & PairFlag::IgnoreCase)
            text += QLatin1Char('i');
        if (flags & PairFlag::WholeWord)
            text += QLatin1Char('w');
        // "-" keeps a pair with its own exact matching apart from one with no options, which gives
        // an empty text. The test has to come before the scope letter is added, or Own with a
        // scope would lose its "-".
        if (text.isEmpty())
            text = QStringLiteral("-");
    }
    // The scope stands by itself, with or without the letters before it: Regex and IgnoreCase with
    // Attribute give "ria", a scope alone just "t". With neither Text nor Attribute set it is "d".
    if (flags & PairFlag::OwnScope)
        text += (flags & PairFlag::Text)        ? QLatin1Char('t')
                : (flags & PairFlag::Attribute) ? QLatin1Char('a')
                                                : QLatin1Char('d');
    return text;
}

bool parseFlags(const QString &text, quint8 *flags)
{
    // Case and outer spaces do not count. An empty text succeeds with flags 0, so the pair has no
    // options of its own.
    const QString letters = text.trimmed().toLower();
    *flags = 0;
    // Letters may come in any order, and r, i, w and "-" may repeat. A second scope letter matches
    // no branch and fails, so "rt" passes and "ta" does not. After a failure *flags may hold the
    // letters read so far.
    for (const QChar c : letters) {
        if (c == QLatin1Char('r'))
            *flags |= PairFlag::Own | PairFlag::Regex;
        else if (c == QLatin1Char('i'))
            *flags |= PairFlag::Own | PairFlag::IgnoreCase;
        else if (c == QLatin1Char('w'))
            *flags |= PairFlag::Own | PairFlag::WholeWord;
        else if (c == QLatin1Char('-'))
            *flags |= PairFlag::Own;
        else if (c == QLatin1Char('t') && !(*flags & PairFlag::OwnScope))
            *flags |= PairFlag::OwnScope | PairFlag::Text;
        else if (c == QLatin1Char('a') && !(*flags & PairFlag::OwnScope))
            *flags |= PairFlag::OwnScope | PairFlag::Attribute;
        else if (c == QLatin1Char('d') && !(*flags & PairFlag::OwnScope))
            *flags |= PairFlag::OwnScope;
        else
            return false;
    }
    return true;
}

bool read(const QString &path, PairList *pairs, QString *error, PairFlags *flags)
{
    QByteArray bytes;
    if (!readBytes(path, &bytes, error))
        return false;
    // Both parsers assign *pairs and *flags only at their very end, so a failure at any point
    // leaves the caller's lists alone.
    return isCsvPath(path) ? parseCsv(bytes, pairs, error, flags)
                           : parseText(bytes, pairs, error, flags);
}

bool write(const QString &path, const PairList &pairs, QString *error, const PairFlags &flags)
{
    return writeBytes(path, isCsvPath(path) ? formatCsv(pairs, flags) : formatText(pairs, flags),
                      error);
}

bool parseText(const QByteArray &bytes, PairList *pairs, QString *error, PairFlags *flags)
{
    QString text;
    if (!decode(bytes, &text, error))
        return false;
    const QStringList lines = text.split(QLatin1Char('\n'));
    PairList read;
    PairFlags readFlags;
    read.reserve(lines.size());
    for (int i = 0; i < lines.size(); ++i) {
        const QString &line = lines.at(i);
        // Only an entirely empty line is skipped, and it still counts for the line numbers. A line
        // holding just a space goes on and fails for lack of a tab.
        if (line.isEmpty())
            continue;
        QStringList fields;
        if (!splitTextLine(line, i + 1, &fields, error))
            return false;
        if (fields.size() == 1) {
            *error
                = lineError(i + 1, QStringLiteral("缺少制表符和其后的替换内容（每行写作：关键字、"
                                                  "制表符、替换内容）。"));
            return false;
        }
        if (fields.size() > 3) {
            *error
                = lineError(i + 1, QStringLiteral("含有多个制表符（内容中的制表符请写作\\t）。"));
            return false;
        }
        if (fields.first().isEmpty()) {
            *error = lineError(i + 1, QStringLiteral("被替换关键字为空。"));
            return false;
        }
        // 0 leaves the pair to the options of the run.
        quint8 own = 0;
        if (fields.size() == 3 && !parseFlags(fields.at(2), &own)) {
            *error = badFlags(i + 1, fields.at(2));
            return false;
        }
        read.append(qMakePair(fields.at(0), fields.at(1)));
        // Appended for every pair, with or without options, so that both lists share one index.
        readFlags.append(own);
    }
    if (noPairs(read, error))
        return false;
    *pairs = read;
    // Without any options the list comes back empty rather than full of zeros. Code that takes it
    // by index has to allow for that, as the format functions do with value(i).
    if (flags)
        *flags = ownFlags(readFlags) ? readFlags : PairFlags();
    return true;
}

bool parseCsv(const QByteArray &bytes, PairList *pairs, QString *error, PairFlags *flags)
{
    QString text;
    QVector<Record> records;
    if (!decode(bytes, &text, error, false) || !parseCsvRecords(text, &records, error))
        return false;
    PairList read;
    PairFlags readFlags;
    read.reserve(records.size());
    for (int i = 0; i < records.size(); ++i) {
        Record &record = records[i];
        // Runs before the header test, so a header padded with empty cells still matches. An empty
        // options cell goes too: "a,b," is the same as "a,b".
        dropEmptyTail(&record.fields, 2);
        // Only the first record can be the header; the same words further down are an ordinary
        // pair. As formatCsv writes a header every time, a first pair that looks like one survives
        // the round trip.
        if (i == 0
            && (record.fields == QStringList{kCsvHeaderKeyword, kCsvHeaderReplacement}
                || record.fields
                       == QStringList{kCsvHeaderKeyword, kCsvHeaderReplacement, kCsvHeaderOptions}))
            continue;
        if (record.fields.size() < 2) {
            *error = lineError(record.line, QStringLiteral("只有一列，缺少第二列的替换内容。"));
            return false;
        }
        if (record.fields.size() > 3) {
            *error = lineError(record.line, QStringLiteral("有%1列，关键字列表最多三列"
                                                           "（被替换关键字、预替换内容、选项）。")
                                                .arg(record.fields.size()));
            return false;
        }
        if (record.fields.first().isEmpty()) {
            *error = lineError(record.line, QStringLiteral("被替换关键字为空。"));
            return false;
        }
        quint8 own = 0;
        if (record.fields.size() == 3 && !parseFlags(record.fields.at(2), &own)) {
            *error = badFlags(record.line, record.fields.at(2));
            return false;
        }
        read.append(qMakePair(record.fields.at(0), record.fields.at(1)));
        readFlags.append(own);
    }
    // Also catches a file that holds nothing but the header.
    if (noPairs(read, error))
        return false;
    *pairs = read;
    if (flags)
        *flags = ownFlags(readFlags) ? readFlags : PairFlags();
    return true;
}

QByteArray formatText(const PairList &pairs, const PairFlags &flags)
{
    QString text;
    for (int i = 0; i < pairs.size(); ++i) {
        const auto &pair = pairs.at(i);
        text += escaped(pair.first) + QLatin1Char('\t') + escaped(pair.second);
        // value(i) gives 0 past the end, so flags may be empty or shorter than pairs.
        const QString own = flagsText(flags.value(i));
        if (!own.isEmpty())
            text += QLatin1Char('\t') + own;
        text += QLatin1Char('\n');
    }
    // A first keyword that begins with U+FEFF would read back as the file's mark: a mark in
    // front keeps it.
    if (text.startsWith(QChar(0xFEFF)))
        return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
    return text.toUtf8();
}

QByteArray formatCsv(const PairList &pairs, const PairFlags &flags)
{
    // Two columns, as before, unless a pair has options of its own.
    const bool options = ownFlags(flags);
    QVector<QStringList> rows{{kCsvHeaderKeyword, kCsvHeaderReplacement}};
    if (options)
        rows.first() << kCsvHeaderOptions;
    for (int i = 0; i < pairs.size(); ++i) {
        rows.append({pairs.at(i).first, pairs.at(i).second});
        // A pair without options gets an empty cell, which keeps all rows at the header's width;
        // parseCsv drops it again.
        if (options)
            rows.last() << flagsText(flags.value(i));
    }
    return csvBytes(rows);
}

bool readMatrix(const QString &path, Matrix *matrix, QString *error)
{
    QByteArray bytes;
    if (!readBytes(path, &bytes, error))
        return false;
    // The folder is made absolute, so relative document paths depend on where the CSV lies and not
    // on the working directory.
    return parseMatrix(bytes, QFileInfo(path).absolutePath(), matrix, error);
}

bool writeMatrix(const QString &path, const Matrix &matrix, QString *error)
{
    return writeBytes(path, formatMatrix(matrix), error);
}

bool parseMatrix(const QByteArray &bytes, const QString &folder, Matrix *matrix, QString *error)
{
    QString text;
    QVector<Record> records;
    if (!decode(bytes, &text, error, false) || !parseCsvRecords(text, &records, error))
        return false;
    if (records.isEmpty()) {
        *error = QStringLiteral("文件是空的，缺少表头行（关键字和各文档的完整路径）。");
        return false;
    }
    // Filled here and copied to *matrix only at the end, so a failure leaves the caller's matrix
    // as it was.
    Matrix read;
    QStringList header = records.first().fields;
    // Keeps the first cell, the title of the keyword column, even if it is empty. Empty cells
    // after the last path go, while one between two paths is an error below.
    dropEmptyTail(&header, 1);
    const QDir base(folder);
    for (int column = 1; column < header.size(); ++column) {
        const QString path = header.at(column).trimmed();
        if (path.isEmpty()) {
            *error = lineError(records.first().line,
                               QStringLiteral("表头第%1列的文档路径为空。").arg(column + 1));
            return false;
        }
        // An absolute path keeps its place and a relative one is joined to the folder, then "."
        // and ".." are resolved: "../b.html" in /x/y becomes /x/b.html.
        read.documents << QDir::cleanPath(base.absoluteFilePath(QDir::fromNativeSeparators(path)));
    }
    // One more than the number of documents. A header without any document is accepted, and each
    // row then holds just its keyword.
    const int columns = header.size();
    for (int i = 1; i < records.size(); ++i) {
        Record &record = records[i];
        // Cuts only the padding beyond the header's width, so empty replacements inside it stay.
        // With three columns "k,a,," passes as "k", "a", "", while "k,a" is refused rather than
        // filled up.
        dropEmptyTail(&record.fields, columns);
        if (record.fields.size() != columns) {
            *error = lineError(record.line, QStringLiteral("有%1列，与表头的%2列不符。")
                                                .arg(record.fields.size())
                                                .arg(columns));
            return false;
        }
        if (record.fields.first().isEmpty()) {
            *error = lineError(record.line, QStringLiteral("关键字为空。"));
            return false;
        }
        // Each row has as many cells as the header, so the cell at index c + 1 belongs to
        // documents.at(c). A repeated keyword keeps both its rows.
        read.rows.append(record.fields);
    }
    *matrix = read;
    return true;
}

QByteArray formatMatrix(const Matrix &matrix)
{
    // The title cell shifts the documents by one column, in line with the rows, which begin with
    // their keyword. Row widths are not checked here; parseMatrix refuses a row that does not fit
    // the header.
    QVector<QStringList> rows{QStringList{kMatrixHeader} + matrix.documents};
    rows += matrix.rows;
    return csvBytes(rows);
}

} // namespace PairFile
