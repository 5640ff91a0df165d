// The matrix's cell texts kept beside its table.
#include "matrixtexts.h"

#include "tablecells.h"

#include <QAbstractItemModel>
#include <QTableWidget>

// Mirrors the table's texts by listening to its model's signals. Nothing is mirrored until assign
// hands over a full set of rows; from then on each slot applies the same edit to the copy, and a
// change it cannot follow drops the copy. While the copy is invalid the slots return early, so
// only another assign starts the mirroring again.
MatrixTexts::MatrixTexts(QTableWidget *table)
    : QObject(table)
    , table(table)
{
    QAbstractItemModel *model = table->model();
    connect(model, &QAbstractItemModel::dataChanged, this, &MatrixTexts::cellChanged);
    connect(model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex &, int first, int last) {
                if (isValid)
                    rows.insert(first, last - first + 1, QStringList());
            });
    connect(model, &QAbstractItemModel::rowsRemoved, this,
            [this](const QModelIndex &, int first, int last) {
                if (isValid)
                    rows.remove(first, last - first + 1);
            });
    connect(model, &QAbstractItemModel::columnsInserted, this,
            [this](const QModelIndex &, int first, int last) {
                if (!isValid)
                    return;
                for (QStringList &row : rows) {
                    // With two texts, an insertion at column 2 appends an empty one, while one at
                    // column 3 changes nothing.
                    if (first > row.size())
                        continue; // past its last text: empty already
                    for (int column = first; column <= last; ++column)
                        row.insert(first, QString());
                }
            });
    connect(model, &QAbstractItemModel::columnsRemoved, this,
            [this](const QModelIndex &, int first, int last) {
                if (!isValid)
                    return;
                for (QStringList &row : rows) {
                    // The end is clamped because a row may stop short of the removed range: with
                    // three texts, removing columns 2 to 5 erases index 2 alone.
                    if (first < row.size())
                        row.erase(row.begin() + first,
                                  row.begin() + qMin(int(row.size()), last + 1));
                }
            });
    connect(model, &QAbstractItemModel::modelReset, this, &MatrixTexts::invalidate);
    connect(model, &QAbstractItemModel::layoutChanged, this, &MatrixTexts::invalidate);
    connect(model, &QAbstractItemModel::rowsMoved, this, &MatrixTexts::invalidate);
    connect(model, &QAbstractItemModel::columnsMoved, this, &MatrixTexts::invalidate);
}

void MatrixTexts::assign(QVector<QStringList> texts)
{
    rows = std::move(texts);
    // One list per table row is needed, since text() indexes rows unchecked; the table must
    // therefore have its final row count before this call.
    rows.resize(table->rowCount());
    isValid = true;
}

void MatrixTexts::invalidate()
{
    isValid = false;
    rows.clear();
}

void MatrixTexts::cellChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight)
{
    if (!isValid)
        return;
    // A cell typed, or given a new item: the copy follows. A block set at once was set
    // without a notice per cell, so its texts are not known here.
    if (topLeft != bottomRight || topLeft.row() >= rows.size()) {
        invalidate();
        return;
    }
    QStringList &row = rows[topLeft.row()];
    const QString text = cellText(table, topLeft.row(), topLeft.column());
    if (topLeft.column() >= row.size()) {
        // Nothing is stored, as a column past the row's end reads as empty anyway.
        if (text.isEmpty())
            return;
        // A text typed in column 3 of a row holding one text first pads columns 1 and 2, so that
        // the append lands at index 3.
        while (row.size() < topLeft.column())
            row << QString();
        row << text;
        return;
    }
    row[topLeft.column()] = text;
}
