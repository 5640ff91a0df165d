// Pair lists and mode-2 matrices kept as files: reading and writing, with no widget involved,
// so that the window and the command line share them.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include "run/job.h"

namespace PairFile {

// A file whose name ends in ".csv" (any case) is CSV: two columns, keyword and replacement, an
// optional header row "被替换关键字,预替换内容". Any other file is text: one pair a line,
// keyword TAB replacement, with the escapes \t \n \r and \\. Both are read as UTF-8 (with or
// without a byte-order mark), UTF-16 with a byte-order mark, or else GBK; CR LF and CR end
// lines like LF, and blank lines are skipped. On failure *error tells why in Chinese and names
// the line that is wrong; *pairs is then left as it was.
bool read(const QString &path, PairList *pairs, QString *error);
// Writes text, or CSV (UTF-8 with a byte-order mark, CR LF, the header row) for a ".csv" name.
// The file is replaced only once it is written completely.
bool write(const QString &path, const PairList &pairs, QString *error);

bool isCsvPath(const QString &path);

// The two formats on bytes, for read() and write() and for tests.
bool parseText(const QByteArray &bytes, PairList *pairs, QString *error);
bool parseCsv(const QByteArray &bytes, PairList *pairs, QString *error);
QByteArray formatText(const PairList &pairs);
QByteArray formatCsv(const PairList &pairs);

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
