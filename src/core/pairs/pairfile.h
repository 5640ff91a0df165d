// Pair lists and mode-2 matrices kept as files: reading and writing, with no widget involved,
// so that the window and the command line share them.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include "pairs/job.h"

namespace PairFile {

// A file whose name ends in ".csv" (any case) is CSV: two columns, keyword and replacement, an
// optional header row "被替换关键字,预替换内容". Any other file is text: one pair a line,
// keyword TAB replacement, with the escapes \t \n \r and \\. Both are read as UTF-8 (with or
// without a byte-order mark), UTF-16 with a byte-order mark, or else GBK; CR LF and CR end
// lines like LF, and blank lines are skipped. On failure *error tells why in Chinese and names
// the line that is wrong; *pairs is then left as it was.
//
// Either format may give a pair a third column of its own options: the letters r (regular
// expression), i (ignore case) and w (whole word) in any order, or "-" for exact text. Such a
// pair keeps its options whatever the run's are (PairFlag::Own in *flags, one entry per pair);
// an empty or missing third column leaves the pair to the run's options. The CSV header may
// name it "选项".
bool read(const QString &path, PairList *pairs, QString *error, PairFlags *flags = nullptr);
// Writes text, or CSV (UTF-8 with a byte-order mark, CR LF, the header row) for a ".csv" name.
// The file is replaced only once it is written completely.
bool write(const QString &path, const PairList &pairs, QString *error,
           const PairFlags &flags = PairFlags());

bool isCsvPath(const QString &path);

// The two formats on bytes, for read() and write() and for tests.
bool parseText(const QByteArray &bytes, PairList *pairs, QString *error,
               PairFlags *flags = nullptr);
bool parseCsv(const QByteArray &bytes, PairList *pairs, QString *error, PairFlags *flags = nullptr);
QByteArray formatText(const PairList &pairs, const PairFlags &flags = PairFlags());
QByteArray formatCsv(const PairList &pairs, const PairFlags &flags = PairFlags());

// A pair's own options as the third column writes them ("ri", "-"); empty without PairFlag::Own.
QString flagsText(quint8 flags);
// The third column read back; false when it holds anything else.
bool parseFlags(const QString &text, quint8 *flags);

// The mode-2 matrix: one row per keyword, the keyword first and then its replacement in each
// document, in the order of documents.
struct Matrix
{
    QStringList documents;
    QVector<QStringList> rows;
};

// CSV whose header row holds "关键字" and the documents' full paths. Relative paths in a
// header are taken from the CSV file's folder.
bool readMatrix(const QString &path, Matrix *matrix, QString *error);
bool writeMatrix(const QString &path, const Matrix &matrix, QString *error);
bool parseMatrix(const QByteArray &bytes, const QString &folder, Matrix *matrix, QString *error);
QByteArray formatMatrix(const Matrix &matrix);

} // namespace PairFile
