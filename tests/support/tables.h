// Reads the window's tables and lists back as text, for the tests to compare.
#pragma once

#include <QMetaType>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QVector>

class QTableWidget;

// One cell edit in a table-driven test: text entered into (row, column).
struct Edit
{
    int row;
    int column;
    QString text;
};
using Edits = QVector<Edit>;
Q_DECLARE_METATYPE(Edits)

// The warning of the keyword table and the matrix for text below an empty keyword, in the
// "title|text" form of boxTexts().
inline const QString kOrderBox = QStringLiteral("警告|上一条[被替换关键字]为空,请补充!");

// Each row as its cells joined by "|"; a cell without an item shows as "-".
QStringList rowTexts(const QTableWidget *table);
// One column from the top; a cell without an item reads as empty.
QStringList columnTexts(const QTableWidget *table, int column);
// The horizontal header; a column without a header item shows as "<default>".
QStringList headerTexts(const QTableWidget *table);

// The centre of the row's first cell, where a user points at the row.
QPoint rowCentre(const QTableWidget *table, int row);
// The tooltip that moving the mouse onto the row brings up, or "<no tooltip>".
QString hoverRow(QTableWidget *table, int row);
// hoverRow() for every row.
QStringList rowTooltips(QTableWidget *table);

// The names the document lists show for paths.
QStringList fileNames(const QStringList &paths);
// count copies of text.
QStringList repeated(const QString &text, int count);
